#pragma once

/** A steady tone with something broadband on top, told apart in the spectrum: shared by the
    processor and host suites' click measurements. Plain C++, no JUCE, so both link it. */
namespace VaroTest
{
struct Split
{
    double toneAmplitude = 0.0; // of the part below: sqrt (2 * mean square)
    double highPeak = 0.0;      // the largest magnitude of the part above
};

/** One FFT of x[0..n) with raised-cosine ends `taper` samples long, split at `splitHz` into the
    part below and the part above, each transformed back and read between the tapers. */
Split splitAt (const float* x, int n, double sampleRate, double splitHz, int taper);
} // namespace VaroTest
