/*
 * Measurement helpers for the click tests. peakAboveSplitDb takes the tone amplitude and the peak
 * above the split frequency from splitAt and returns their ratio. lineLevelDb reads one spectral
 * line through a Blackman-Harris window.
 */
#include "ClickMeasure.h"

#include "support/SpectrumSplit.h"

#include <juce_core/juce_core.h>

#include <cmath>
#include <complex>

namespace VaroTest
{
double peakAboveSplitDb (const float* x, int n, double sampleRate, double splitHz, int taper)
{
    const auto split = splitAt (x, n, sampleRate, splitHz, taper);
    // The 1e-30 floors keep the logarithm finite when either part is zero.
    return 20.0 * std::log10 (juce::jmax (split.highPeak, 1.0e-30) / juce::jmax (split.toneAmplitude, 1.0e-30));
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

    // Dividing by the window sum undoes the window's gain, and the factor 2 restores the
    // negative-frequency half, so a sine of amplitude A reads A.
    const double amplitude = 2.0 * std::abs (sum) / windowSum;
    return 20.0 * std::log10 (juce::jmax (amplitude, 1.0e-30) / reference);
}
} // namespace VaroTest
