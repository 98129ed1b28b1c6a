#pragma once

#include "support/SpectrumSplit.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <complex>
#include <vector>

/** Signal measurements for the host-side tests: levels of known tones, responses from impulse
    responses, analytic biquad responses and sample sanity. Everything in double precision. */
namespace VaroAnalysis
{
struct SampleScan
{
    int nans = 0, infinities = 0, subnormals = 0;
    double maxAbs = 0.0;

    bool clean() const noexcept { return nans == 0 && infinities == 0 && subnormals == 0; }
};

SampleScan scan (const juce::AudioBuffer<float>& buffer);
void accumulate (SampleScan& total, const SampleScan& more);
std::string describe (const SampleScan& s);

double toDb (double linear);
double rms (const float* x, int n);
int argmaxAbs (const float* x, int n);
double maxAbsDifference (const float* a, const float* b, int n);

/** Least-squares fit of sinusoids at the given frequencies (with a DC term) to x[0..n):
    the amplitude of each. Exact for a sum of steady tones, whatever the window length. */
std::vector<double> toneAmplitudes (const float* x, int n, double sampleRate, const std::vector<double>& frequencies);
double toneAmplitude (const float* x, int n, double sampleRate, double frequency);

/** The transfer function at `frequency` of a system whose response to a unit impulse is h[0..n). */
std::complex<double> responseAt (const float* h, int n, double sampleRate, double frequency);

/** Transfer function of a biquad given as { b0, b1, b2, a0, a1, a2 } (not normalised). */
std::complex<double> biquadResponse (const std::array<double, 6>& c, double sampleRate, double frequency);

/** Frequency of the response's extremum (a peak for a boost, a dip for a cut) within
    [low, high], found on a fine logarithmic grid and refined by a parabola. */
double extremumFrequency (const float* h, int n, double sampleRate, double low, double high, bool findPeak);

/** A steady tone with something above it, taken apart: one FFT of x[0..n) with raised-cosine ends
    `taper` samples long, split at `splitHz` into the part below and the part above, each
    transformed back and read between the tapers. */
using VaroTest::Split;
using VaroTest::splitAt;

/** The amplitude of the component at `frequency`, from one Hann-windowed DFT bin over x[0..n):
    exact, and free of a steady tone's leakage beyond its neighbouring bins, when every
    component measured and the tone make whole numbers of cycles in n. */
double windowedToneAmplitude (const float* x, int n, double sampleRate, double frequency);
} // namespace VaroAnalysis
