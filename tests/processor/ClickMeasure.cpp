#include "ClickMeasure.h"

#include <juce_core/juce_core.h>

#include <cmath>
#include <complex>

namespace VaroTest
{
namespace
{
    void fftInPlace (std::vector<std::complex<double>>& x)
    {
        const size_t n = x.size();

        for (size_t i = 1, j = 0; i < n; ++i)
        {
            size_t bit = n >> 1;
            for (; (j & bit) != 0; bit >>= 1)
                j ^= bit;
            j ^= bit;
            if (i < j)
                std::swap (x[i], x[j]);
        }

        for (size_t len = 2; len <= n; len <<= 1)
        {
            const auto w = std::polar (1.0, -juce::MathConstants<double>::twoPi / (double) len);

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

double peakAboveSplitDb (const float* x, int n, double sampleRate, double splitHz, int taper)
{
    size_t size = 1;
    while (size < (size_t) n)
        size <<= 1;

    std::vector<std::complex<double>> spectrum (size);

    for (int i = 0; i < n; ++i)
    {
        const int edge = juce::jmin (i, n - 1 - i);
        const double w = edge >= taper ? 1.0 : 0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * edge / taper);
        spectrum[(size_t) i] = w * (double) x[i];
    }

    fftInPlace (spectrum);

    // Bins k and size - k are the two halves of one real frequency.
    const size_t splitBin = (size_t) std::ceil (splitHz * (double) size / sampleRate);
    auto low = spectrum, high = spectrum;

    for (size_t k = 0; k < size; ++k)
    {
        const size_t folded = juce::jmin (k, size - k);
        (folded < splitBin ? high : low)[k] = 0.0;
    }

    auto inverse = [size] (std::vector<std::complex<double>>& v)
    {
        for (auto& c : v) c = std::conj (c);
        fftInPlace (v);
        for (auto& c : v) c = std::conj (c) / (double) size;
    };
    inverse (low);
    inverse (high);

    double lowSquares = 0.0, highPeak = 0.0;

    for (int i = taper; i < n - taper; ++i)
    {
        lowSquares += std::norm (low[(size_t) i].real());
        highPeak = juce::jmax (highPeak, std::abs (high[(size_t) i].real()));
    }

    const double toneAmplitude = std::sqrt (2.0 * lowSquares / (double) (n - 2 * taper));
    return 20.0 * std::log10 (juce::jmax (highPeak, 1.0e-30) / juce::jmax (toneAmplitude, 1.0e-30));
}

double lineLevelDb (const float* x, int n, double sampleRate, double hz, double reference)
{
    const double a[] = { 0.35875, 0.48829, 0.14128, 0.01168 };
    std::complex<double> sum;
    double windowSum = 0.0;

    for (int i = 0; i < n; ++i)
    {
        const double phase = juce::MathConstants<double>::twoPi * i / (double) (n - 1);
        const double w = a[0] - a[1] * std::cos (phase) + a[2] * std::cos (2.0 * phase) - a[3] * std::cos (3.0 * phase);
        windowSum += w;
        sum += w * (double) x[i] * std::polar (1.0, -juce::MathConstants<double>::twoPi * hz * i / sampleRate);
    }

    const double amplitude = 2.0 * std::abs (sum) / windowSum;
    return 20.0 * std::log10 (juce::jmax (amplitude, 1.0e-30) / reference);
}
} // namespace VaroTest
