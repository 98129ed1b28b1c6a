/*
 * Checks the analyser's 64-band dB read-out and the 5120-sample ring behind it. Tests prepare an
 * analyser for a sample rate, feed it through pushSamples and read levels through computeSpectrum,
 * while inspecting the public bandBins, bandCentres, fifo and writePosition directly. Expected
 * levels lie between a floor of -90 and a ceiling of 0 and carry a tilt of 4.5 dB per octave
 * around 1 kHz. The ring tests push samples without calling prepare at all.
 */
#include "plugin/dsp/SpectrumAnalyser.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <vector>

namespace
{
using Varo::SpectrumAnalyser;

std::vector<float> spectrum (SpectrumAnalyser& a)
{
    // Prefilled with 123 so a band that computeSpectrum left unwritten cannot pass as a real
    // level.
    std::vector<float> out (64, 123.0f);
    a.computeSpectrum (out.data(), out.size());
    return out;
}

// The phase is computed in double for each index, so long signals carry no accumulated float
// error; a freq of rate / 2048 lands exactly on bin 1 of a 2048-point frame.
std::vector<float> sine (double freq, double rate, float amplitude, int n)
{
    std::vector<float> s ((size_t) n);
    for (int i = 0; i < n; ++i)
        s[(size_t) i] = amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * freq * i / rate);
    return s;
}

TEST (SpectrumAnalyser, SilenceReadsMinus90Everywhere)
{
    SpectrumAnalyser fresh;
    fresh.prepare (48000.0);

    // Nothing pushed yet: the ring starts as silence.
    for (auto v : spectrum (fresh))
        EXPECT_EQ (v, -90.0f);

    // 6000 samples exceed the 5120-sample ring, so every slot is overwritten with zero.
    const std::vector<float> zeros (6000, 0.0f);
    fresh.pushSamples (zeros.data(), zeros.size());

    for (auto v : spectrum (fresh))
        EXPECT_EQ (v, -90.0f);
}

struct EmptyBandsCase
{
    double rate;
    std::set<int> empty;
};

class SpectrumBands : public ::testing::TestWithParam<EmptyBandsCase> {};

TEST_P (SpectrumBands, LowBandsWithoutBinsAlwaysReadMinus90)
{
    const auto c = GetParam();
    SpectrumAnalyser a;
    a.prepare (c.rate);

    std::set<int> empty;
    // Band b covers bins from bandBins[b] up to the next band's start, the last band up to 1024,
    // and is empty when its start is not below that end; at 44.1 kHz bands 1 to 6 all start at bin
    // 1, so bands 1 to 5 are empty and band 6 holds bin 1 alone.
    for (int b = 0; b < 64; ++b)
        if (a.bandBins[(size_t) b] >= (b < 63 ? a.bandBins[(size_t) b + 1] : 1024))
            empty.insert (b);

    EXPECT_EQ (empty, c.empty);

    // Loud broadband noise leaves them at -90 while every other band shows it.
    std::vector<float> noise (5120);
    juce::Random rng (5);
    for (auto& v : noise)
        v = rng.nextFloat() * 2.0f - 1.0f;

    a.pushSamples (noise.data(), noise.size());
    const auto levels = spectrum (a);

    for (int b = 0; b < 64; ++b)
    {
        if (c.empty.count (b) > 0)
            EXPECT_EQ (levels[(size_t) b], -90.0f) << b;
        else
            EXPECT_GT (levels[(size_t) b], -90.0f) << b;
    }
}

// The sets differ because the bin width, rate / 2048, is about 21.5 Hz at 44.1 kHz and 23.4 Hz at
// 48 kHz, which changes which low centres share a bin.
INSTANTIATE_TEST_SUITE_P (Rates, SpectrumBands, ::testing::Values (
    EmptyBandsCase { 44100.0, { 1, 2, 3, 4, 5, 7, 8, 9, 11, 12, 14, 16 } },
    EmptyBandsCase { 48000.0, { 0, 2, 3, 4, 5, 6, 8, 9, 10, 12, 13, 15, 18 } }));

TEST (SpectrumBands, FirstAndLastBandsAtCdRate)
{
    SpectrumAnalyser a;
    a.prepare (44100.0);
    EXPECT_EQ (a.bandBins[0], 0);
    EXPECT_EQ (a.bandBins[1], 1);   // band 0 is the DC bin alone
    // 20000 x 2048 / 44100 is about 928.8, truncated to bin 928.
    EXPECT_EQ (a.bandBins[63], 928);
    EXPECT_FLOAT_EQ (a.bandCentres[0], 20.0f);
    EXPECT_NEAR (a.bandCentres[63], 20000.0f, 0.05f);
}

TEST (SpectrumAnalyser, ASinePeaksInTheBandHoldingItsFrequency)
{
    for (double rate : { 44100.0, 48000.0 })
    {
        SpectrumAnalyser a;
        a.prepare (rate);
        const auto s = sine (1000.0, rate, 0.5f, 8000);
        a.pushSamples (s.data(), s.size());

        const auto levels = spectrum (a);
        const auto peak = (int) (std::max_element (levels.begin(), levels.end()) - levels.begin());

        // Band b runs from its centre up to the next band's centre.
        EXPECT_LE (a.bandCentres[(size_t) peak], 1000.0f) << rate;
        EXPECT_GT (a.bandCentres[(size_t) peak + 1], 1000.0f) << rate;
        // Band 35's centre is about 928 Hz and band 36's about 1036 Hz, so 1 kHz falls in band 35
        // at both rates.
        EXPECT_EQ (peak, 35);
    }
}

TEST (SpectrumAnalyser, ABinCentredFullScaleSineReadsZeroBeforeTheTilt)
{
    // At 44.1 kHz band 6 is bin 1 alone.
    const double rate = 44100.0;
    SpectrumAnalyser a;
    a.prepare (rate);
    ASSERT_EQ (a.bandBins[6], 1);
    ASSERT_EQ (a.bandBins[7], 2);

    const auto s = sine (rate / 2048.0, rate, 1.0f, 5120);
    a.pushSamples (s.data(), s.size());

    // Only the tilt remains: band 6's centre is about 38.6 Hz, giving 4.5 x log2 (0.0386), about
    // -21.1 dB.
    EXPECT_NEAR (spectrum (a)[6], 4.5f * std::log2 (a.bandCentres[6] / 1000.0f), 0.05f);
}

TEST (SpectrumAnalyser, LevelsNeverExceedZero)
{
    // Full-scale sines on every bin of a band above 2 kHz: 0 dB before a tilt of more than +4.5.
    const double rate = 48000.0;
    SpectrumAnalyser a;
    a.prepare (rate);
    const size_t band = 45;
    // Band 45's centre is about 2.78 kHz, a tilt of about +6.6 dB, so the summed sines' 0 dB would
    // rise above 0 without the ceiling.
    ASSERT_GT (a.bandCentres[band], 2000.0f);

    std::vector<float> s (5120, 0.0f);
    // Each cosine makes a whole number of cycles per 2048 samples, so it sits centred on its bin
    // in every frame.
    for (int bin = a.bandBins[band]; bin < a.bandBins[band + 1]; ++bin)
        for (size_t i = 0; i < s.size(); ++i)
            s[i] += (float) std::cos (2.0 * juce::MathConstants<double>::pi * bin * (double) i / 2048.0);

    a.pushSamples (s.data(), s.size());
    const auto levels = spectrum (a);
    EXPECT_EQ (levels[band], 0.0f);
    EXPECT_EQ (*std::max_element (levels.begin(), levels.end()), 0.0f);
}

TEST (SpectrumAnalyser, NonFiniteInputReadsAsSilenceNotNaN)
{
    SpectrumAnalyser a;
    a.prepare (48000.0);
    auto s = sine (1000.0, 48000.0, 0.5f, 5120);
    s[100] = std::numeric_limits<float>::quiet_NaN();
    a.pushSamples (s.data(), s.size());

    // A single NaN in the ring turns every band to -90, the band holding the 1 kHz tone included.
    for (auto v : spectrum (a))
        EXPECT_EQ (v, -90.0f);
}

TEST (SpectrumAnalyser, ElementsBeyondTheSixtyFourthAreZeroed)
{
    SpectrumAnalyser a;
    a.prepare (48000.0);
    std::vector<float> out (70, 123.0f);
    a.computeSpectrum (out.data(), out.size());

    for (size_t i = 64; i < 70; ++i)
        EXPECT_EQ (out[i], 0.0f);
}

TEST (SpectrumRing, KeepsOnlyTheLast5120Samples)
{
    SpectrumAnalyser a;
    std::vector<float> ramp (6000);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = (float) i;

    a.pushSamples (ramp.data(), ramp.size());
    // The position advances by the 5120 samples kept, not the 6000 pushed, so slot 0 holds sample
    // 880, the first of the last 5120.
    EXPECT_EQ (a.writePosition, 5120u);

    const float* ring = a.fifo.getChannelPointer (0);
    for (int i = 0; i < 5120; ++i)
        ASSERT_EQ (ring[i], (float) (880 + i));
}

TEST (SpectrumRing, WrapsAroundItsEnd)
{
    SpectrumAnalyser a;
    // writePosition is not reduced modulo 5120: from 5100, 20 samples fill slots 5100 to 5119, the
    // other 80 wrap to slots 0 to 79, and the position ends at 5200.
    a.writePosition = 5100;

    std::vector<float> block (100);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = 1000.0f + (float) i;

    a.pushSamples (block.data(), block.size());
    EXPECT_EQ (a.writePosition, 5200u);

    const float* ring = a.fifo.getChannelPointer (0);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ (ring[5100 + i], 1000.0f + (float) i);
    for (int i = 0; i < 80; ++i)
        EXPECT_EQ (ring[i], 1020.0f + (float) i);
    EXPECT_EQ (ring[80], 0.0f);
}
} // namespace
