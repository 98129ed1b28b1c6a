#pragma once

#include <cstddef>

struct fftwf_plan_s;

namespace Varo
{
/** A forward transform of real samples (FFTW's real-to-complex plan) with its own aligned
    buffers. Construction plans and allocates, so it belongs off the audio thread; perform and
    magnitudes neither allocate nor lock. Instances may be made and destroyed on any threads. */
class RealFft
{
public:
    explicit RealFft (int order);
    ~RealFft();

    RealFft (const RealFft&) = delete;
    RealFft& operator= (const RealFft&) = delete;

    int getSize() const noexcept { return size; }

    /** getSize() samples, read by perform and left as they are. */
    float* input() noexcept { return in; }

    /** Bins 0 to getSize() / 2 as (real, imaginary) pairs, after perform. */
    const float* output() const noexcept { return out; }

    void perform() noexcept;

    /** |X[k]| = sqrt (re^2 + im^2) of bins 0 .. numBins - 1 (numBins at most getSize() / 2 + 1). */
    void magnitudes (float* dest, int numBins) const noexcept;

private:
    int size = 0;
    float* in = nullptr;
    float* out = nullptr;
    fftwf_plan_s* plan = nullptr;
};
} // namespace Varo
