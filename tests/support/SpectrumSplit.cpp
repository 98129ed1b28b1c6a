/*
 * Splits a sampled signal at a frequency with a zero-padded FFT: taper the edges, transform, clear
 * one side of the split in each of two copies, transform both back, and measure only the untapered
 * middle. The low copy yields the amplitude of a sine with the same mean square, the high copy its
 * largest absolute sample.
 */
#include "support/SpectrumSplit.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

namespace VaroTest
{
namespace
{
    // The same values as juce::MathConstants<double>.
    constexpr double pi = static_cast<double> (3.141592653589793238L);
    constexpr double twoPi = static_cast<double> (2 * 3.141592653589793238L);

    void fftInPlace (std::vector<std::complex<double>>& x)
    {
        const size_t n = x.size();

        // Bit-reversal reordering, which needs n to be a power of two; j counts in reversed bit
        // order, so for n = 8, i = 1 swaps with j = 4.
        for (size_t i = 1, j = 0; i < n; ++i)
        {
            size_t bit = n >> 1;
            for (; (j & bit) != 0; bit >>= 1)
                j ^= bit;
            j ^= bit;
            if (i < j)
                std::swap (x[i], x[j]);
        }

        // Radix-2 butterflies, merging blocks of length len / 2 into blocks of length len.
        for (size_t len = 2; len <= n; len <<= 1)
        {
            const auto w = std::polar (1.0, -twoPi / (double) len);

            for (size_t start = 0; start < n; start += len)
            {
                std::complex<double> wk (1.0, 0.0);

                for (size_t k = 0; k < len / 2; ++k, wk *= w)
                {
                    const auto a = x[start + k];
                    const auto b = x[start + k + len / 2] * wk;
                    x[start + k] = a + b;
                    x[start + k + len / 2] = a - b;
                }
            }
        }
    }
} // namespace

Split splitAt (const float* x, int n, double sampleRate, double splitHz, int taper)
{
    // The smallest power of two at least n, e.g. n = 1000 gives 1024; the padding stays zero.
    size_t size = 1;
    while (size < (size_t) n)
        size <<= 1;

    std::vector<std::complex<double>> spectrum (size);

    for (int i = 0; i < n; ++i)
    {
        const int edge = std::min (i, n - 1 - i);
        // A raised-cosine ramp over the first and last taper samples; with taper 0 every edge
        // passes the test, so the division is never reached.
        const double w = edge >= taper ? 1.0 : 0.5 - 0.5 * std::cos (pi * edge / taper);
        spectrum[(size_t) i] = w * (double) x[i];
    }

    fftInPlace (spectrum);

    // Bins k and size - k are the two halves of one real frequency.
    const size_t splitBin = (size_t) std::ceil (splitHz * (double) size / sampleRate);
    // At 48000 Hz, size 1024 and splitHz 1000, splitBin is ceil(21.33) = 22: bins 0 to 21 and
    // their mirrors stay in low only.
    auto low = spectrum, high = spectrum;

    for (size_t k = 0; k < size; ++k)
    {
        // Folds bin k and bin size - k onto one frequency; bin 0 folds to 0.
        const size_t folded = std::min (k, size - k);
        (folded < splitBin ? high : low)[k] = 0.0;
    }

    // The inverse transform through the forward one: conj (fft (conj (X))) / size.
    auto inverse = [size] (std::vector<std::complex<double>>& v)
    {
        for (auto& c : v) c = std::conj (c);
        fftInPlace (v);
        for (auto& c : v) c = std::conj (c) / (double) size;
    };
    inverse (low);
    inverse (high);

    double lowSquares = 0.0;
    Split result;

    for (int i = taper; i < n - taper; ++i)
    {
        lowSquares += std::norm (low[(size_t) i].real());
        result.highPeak = std::max (result.highPeak, std::abs (high[(size_t) i].real()));
    }

    // The root of twice the mean square is a sine's peak: RMS 0.1414 gives 0.2. The max keeps the
    // divisor at least 1 when n <= 2 * taper.
    result.toneAmplitude = std::sqrt (2.0 * lowSquares / (double) std::max (1, n - 2 * taper));
    return result;
}
} // namespace VaroTest
