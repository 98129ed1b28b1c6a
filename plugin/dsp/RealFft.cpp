#include "plugin/dsp/RealFft.h"

#include "plugin/dsp/Vec4.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <new>

namespace Varo
{
namespace
{
    // FFTW's planner and plan destruction are not thread-safe; executing plans is. The library
    // is linked into this module privately, so this lock covers every planner call it sees.
    std::mutex& plannerLock()
    {
        static std::mutex lock;
        return lock;
    }
} // namespace

RealFft::RealFft (int order) : size (1 << order)
{
    in = fftwf_alloc_real ((size_t) size);
    out = reinterpret_cast<float*> (fftwf_alloc_complex ((size_t) size / 2 + 1));

    if (in == nullptr || out == nullptr)
    {
        fftwf_free (in);
        fftwf_free (out);
        throw std::bad_alloc();
    }

    {
        // Measured once per process and size (later plans reuse what the planner learnt):
        // about a quarter faster than an estimated plan for the analysers' 2048 points.
        const std::lock_guard<std::mutex> lock (plannerLock());
        plan = fftwf_plan_dft_r2c_1d (size, in, reinterpret_cast<fftwf_complex*> (out), FFTW_MEASURE);
    }

    if (plan == nullptr)
    {
        fftwf_free (in);
        fftwf_free (out);
        throw std::bad_alloc();
    }

    // Planning by measurement scribbles on the buffers.
    std::fill (in, in + size, 0.0f);
    std::fill (out, out + size + 2, 0.0f);
}

RealFft::~RealFft()
{
    {
        const std::lock_guard<std::mutex> lock (plannerLock());
        fftwf_destroy_plan (plan);
    }

    fftwf_free (in);
    fftwf_free (out);
}

void RealFft::perform() noexcept
{
    fftwf_execute (plan);
}

void RealFft::magnitudes (float* dest, int numBins) const noexcept
{
    using namespace simd;
    int k = 0;

    for (; k + 4 <= numBins; k += 4)
    {
        const auto a = load (out + 2 * k);
        const auto b = load (out + 2 * k + 4);
        const auto re = evenLanes (a, b);
        const auto im = oddLanes (a, b);
        store (dest + k, squareRoot (re * re + im * im));
    }

    for (; k < numBins; ++k)
        dest[k] = std::sqrt (out[2 * k] * out[2 * k] + out[2 * k + 1] * out[2 * k + 1]);
}
} // namespace Varo
