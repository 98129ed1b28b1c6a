#pragma once

#include <vector>

/** Click measurements for a steady tone through the chain while something moves. */
namespace VaroTest
{
/** The peak of everything above splitHz in x[0..n), relative to the amplitude of what lies
    below it (the tone), in dB: one FFT with raised-cosine ends of `taper` samples, split in two,
    each half transformed back and read between the tapers. A control that glides only reshapes
    the tone (sidebands near it); a step is broadband and shows up here. */
double peakAboveSplitDb (const float* x, int n, double sampleRate, double splitHz, int taper);

/** Level in dB, relative to `reference`, of the component at hz: a Blackman-Harris windowed
    transform of x[0..n) (sidelobes below -92 dB, so a strong tone nearby does not leak in). */
double lineLevelDb (const float* x, int n, double sampleRate, double hz, double reference);
} // namespace VaroTest
