/*
 * Helpers shared by the EQ engine tests. Signal owns planar channel vectors plus a matching
 * pointer table, so a juce::dsp::AudioBlock can view any stretch of it without copying. sines and
 * noise fill Signals with repeatable content. band, bandSet and spreadBands build BandSet values
 * for applyBandSet. prepare selects the oversampler before preparing an engine, processInBlocks
 * feeds a Signal through it block by block, and allFinite checks the result.
 */
#pragma once

#include "plugin/dsp/EqEngine.h"

#include <cmath>
#include <random>
#include <vector>

namespace Varo::test
{
/** A planar multi-channel signal with a block view onto it. */
struct Signal
{
    // Every channel starts zero filled and has the same length. numSamples relies on this by
    // reading channel 0 only.
    Signal (int channels, int samples) : data ((size_t) channels, std::vector<float> ((size_t) samples, 0.0f))
    {
        point();
    }

    // A member-wise copy would leave pointers aimed at the other Signal's vectors, so the table is
    // rebuilt from this copy's own data.
    Signal (const Signal& other) : data (other.data) { point(); }

    Signal& operator= (const Signal& other)
    {
        data = other.data;
        point();
        return *this;
    }

    int numChannels() const { return (int) data.size(); }
    int numSamples() const { return data.empty() ? 0 : (int) data[0].size(); }

    juce::dsp::AudioBlock<float> block (int start, int length)
    {
        // The view starts at sample start in every channel. start + length must lie within
        // numSamples, because nothing here checks it.
        return juce::dsp::AudioBlock<float> (pointers.data(), (size_t) numChannels(), (size_t) start, (size_t) length);
    }

    juce::dsp::AudioBlock<float> block() { return block (0, numSamples()); }

    std::vector<std::vector<float>> data;
    std::vector<float*> pointers;

private:
    // Must run after anything that can reallocate a channel vector, or the blocks would point at
    // freed memory.
    void point()
    {
        pointers.clear();
        for (auto& ch : data)
            pointers.push_back (ch.data());
    }
};

inline Signal sines (int channels, int samples, double rate, std::initializer_list<double> freqs, float amplitude)
{
    Signal s (channels, samples);

    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
        {
            double v = 0.0;
            for (auto f : freqs)
                v += std::sin (2.0 * juce::MathConstants<double>::pi * f * i / rate + 0.3 * c);
            s.data[(size_t) c][(size_t) i] = amplitude * (float) v;
        }

    return s;
}

inline Signal noise (int channels, int samples, float amplitude, unsigned seed = 1)
{
    Signal s (channels, samples);
    // The fixed seed gives the same noise on each run, so tests can compare outputs sample for
    // sample.
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-amplitude, amplitude);

    for (auto& ch : s.data)
        for (auto& v : ch)
            v = dist (rng);

    return s;
}

/** Runs a whole signal through an engine in blocks of the given size. */
inline void processInBlocks (EqEngine& engine, Signal& s, int blockLength)
{
    for (int start = 0; start < s.numSamples(); start += blockLength)
    {
        // The last block takes what is left, e.g. 1000 samples in blocks of 256 run as 256, 256,
        // 256, 232.
        const auto n = juce::jmin (blockLength, s.numSamples() - start);
        engine.process (s.block (start, n));
    }
}

inline BandSetBand band (float freq, float q, float gain, float drive = 0.0f, int32_t a = 0, int32_t b = 0,
                         float blend = 0.0f, int32_t lowerState = 0)
{
    BandSetBand result;
    // The point's last field also takes a, the value of satTypeA.
    result.point = { freq, q, gain, drive, a };
    result.satTypeA = a;
    result.satTypeB = b;
    result.blend = blend;
    result.lowerStateIndex = lowerState;
    return result;
}

inline BandSet bandSet (std::initializer_list<BandSetBand> bands, bool immediate, float driveScale = 1.0f)
{
    BandSet set;
    int i = 0;

    for (const auto& b : bands)
        set.bands[(size_t) i++] = b;

    // numBands is the count of bands actually given. Entries after them keep their defaults.
    set.numBands = i;
    set.immediate = immediate;
    set.driveScale = driveScale;
    return set;
}

/** n bands spread log-wise over 40 Hz..16 kHz with the given gain, q 1.5. */
inline BandSet spreadBands (int n, float gainDb, bool immediate, float drive = 0.0f, float driveScale = 1.0f)
{
    BandSet set;
    set.numBands = n;
    set.immediate = immediate;
    set.driveScale = driveScale;

    for (int i = 0; i < n; ++i)
    {
        // f = 40 · 400^(i/(n−1)), so band 0 sits at 40 Hz and the last at 16 kHz. With n = 1 the
        // single band sits at 40 Hz. Saturation types cycle through 1..4 with B one step ahead of
        // A, e.g. band 3 gets A 4 and B 1.
        const float f = 40.0f * std::pow (400.0f, n > 1 ? (float) i / (float) (n - 1) : 0.0f);
        set.bands[(size_t) i] = band (f, 1.5f, gainDb, drive, 1 + i % 4, 1 + (i + 1) % 4, 0.25f);
    }

    return set;
}

inline void prepare (EqEngine& engine, double rate, int blockSize, int channels, int oversamplingIndex)
{
    // The index is written before prepare, so the engine is prepared with that oversampler
    // selected.
    engine.oversamplingIndex = oversamplingIndex;
    engine.prepare ({ rate, (juce::uint32) blockSize, (juce::uint32) channels });
}

inline bool allFinite (const Signal& s)
{
    for (const auto& ch : s.data)
        for (auto v : ch)
            if (! std::isfinite (v))
                return false;
    return true;
}
} // namespace Varo::test
