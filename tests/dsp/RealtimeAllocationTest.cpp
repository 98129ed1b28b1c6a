// Counts every heap call the real-time section makes.

#include "plugin/dsp/BandSet.h"
#include "plugin/dsp/EqEngine.h"
#include "plugin/dsp/ProcessingChain.h"
#include "plugin/dsp/SpectrumAnalyser.h"
#include "plugin/dsp/StateMorpher.h"

#include <gtest/gtest.h>
#include <cmath>
#include <vector>

#include "support/HeapCallCounter.h"

namespace
{
using namespace Varo;

// Builds a preset with numStates states of numPoints points each. The first field grows by 1.3 per
// step from 50, shifted by the state, so k = 2 in state 1 gives 50 × 1.3³ ≈ 109.9. The states
// differ, and morphing between them changes every band. Building it may allocate, since it runs
// outside any counter.
std::shared_ptr<const Preset> preset (int numStates, int numPoints)
{
    auto p = std::make_shared<Preset>();
    p->numPoints = numPoints;

    for (int s = 0; s < numStates; ++s)
    {
        juce::Array<EqPoint> points;
        for (int k = 0; k < numPoints; ++k)
            points.add ({ 50.0f * std::pow (1.3f, (float) (k + s)), 0.7f + 0.1f * (float) s, 6.0f - (float) (k % 12),
                          0.3f * (float) (s % 3), (k + s) % 5 });
        p->states.add (points);
    }

    return p;
}

TEST (RealtimeSafety, TheAudioThreadPartsAllocateNothingAfterWarmUp)
{
    // Stereo and mono each get fresh objects, so each count starts from that layout's own warm-up.
    for (int channels : { 2, 1 })
    {
        EqEngine engine;
        engine.oversamplingIndex = 1;
        engine.prepare ({ 48000.0, 512, (juce::uint32) channels });

        SpectrumAnalyser analyser;
        analyser.prepare (48000.0);

        StateMorpher morpher;
        morpher.preset = preset (5, 30);
        morpher.scaleType = 2;
        juce::Array<MorphedBand> morphed;
        // Reserving 64 slots lets morphBands fill up to 64 bands, so this run's 30 never grow the
        // array.
        morphed.ensureStorageAllocated (64);

        BandSet bandSet;
        std::vector<float> spectrum (64);

        // 1500 samples, longer than the prepared 512, so the oversized block below fits in the
        // buffer.
        juce::AudioBuffer<float> buffer (channels, 1500);
        juce::Random rng (11);

        auto fill = [&]
        {
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    buffer.setSample (c, i, rng.nextFloat() - 0.5f);
        };

        auto runBlocks = [&] (int numBlocks)
        {
            for (int blk = 0; blk < numBlocks; ++blk)
            {
                // The morph application a block makes when a request is waiting.
                const int count = morpher.morphBands ((float) ((blk * 7) % 128), morphed);
                bandSet.assignMorph (morphed.data(), count, 1.5f, 1.2f, 0.8f, blk % 11 == 0);
                engine.applyBandSet (bandSet);

                // Changes every 6 blocks through indices 0 to 4: blocks 24 to 29 use index 4, so
                // the 40 warm-up blocks reach every oversampler.
                engine.setOversamplingIndex ((blk / 6) % 5);

                // Including one block longer than prepared, split inside the engine.
                const int n = blk % 13 == 12 ? 1500 : 64 + (blk * 37) % 449;
                engine.process (juce::dsp::AudioBlock<float> (buffer).getSubBlock (0, (size_t) n));

                analyser.pushSamples (buffer.getReadPointer (0), (size_t) n);
                if (blk % 3 == 0)
                    analyser.computeSpectrum (spectrum.data(), spectrum.size());
            }
        };

        fill();
        // The warm-up runs uncounted, so any allocations made on first use happen here.
        runBlocks (40);   // every oversampler visited once

        long calls = 0;
        {
            // Counts only while in scope; the total is read before the counter goes away.
            VaroTest::HeapCallCounter counter;
            runBlocks (200);
            calls = counter.total();
        }

        EXPECT_EQ (calls, 0) << channels << " channels";

        // The detector itself works.
        {
            // Without this check, a counter that saw nothing would pass the zero above.
            VaroTest::HeapCallCounter counter;
            juce::Array<float> grows;
            grows.add (1.0f);
            // Keep the compiler from eliding the allocation it can see is unused.
            asm volatile ("" : : "g" (grows.getRawDataPointer()) : "memory");
            calls = counter.total();
        }

        EXPECT_GT (calls, 0);
    }
}
// Every switch the chain cross-fades, flipped while it plays: the second set of filters, the
// fade buffers and the oversamplers are all ready from preparation.
TEST (RealtimeSafety, TheChainSwitchesWithoutAllocating)
{
    for (int channels : { 2, 1 })
    {
        ProcessingChain chain;
        ChainSettings settings;
        chain.prepare (48000.0, 512, channels, settings);

        auto p = preset (4, 12);
        StateMorpher morpher;
        morpher.preset = p;
        juce::Array<MorphedBand> morphed;
        morphed.ensureStorageAllocated (64);
        BandSet bandSet;
        SpectrumAnalyser in, out;
        in.prepare (48000.0);
        out.prepare (48000.0);

        juce::AudioBuffer<float> buffer (channels, 512);
        juce::Random rng (5);

        auto runBlocks = [&] (int numBlocks)
        {
            for (int blk = 0; blk < numBlocks; ++blk)
            {
                const int count = morpher.morphBands ((float) ((blk * 5) % 128), morphed);
                bandSet.assignMorph (morphed.data(), count, 1.0f, 1.0f, 0.5f, false);
                chain.getEngine().applyBandSet (bandSet);

                // Each switch flips on its own period: bypass is on for blocks 7 to 13 of every
                // 21, delta for 10 to 14 of every 20. The two overlap, and some flips arrive while
                // an earlier fade is still running.
                settings.bypass = (blk / 7) % 3 == 1;
                settings.delta = (blk / 5) % 4 == 2;
                settings.highpassOn = (blk / 3) % 2 == 1;
                settings.lowpassOn = (blk / 4) % 2 == 0;
                settings.highpassSlope = (blk / 2) % 4;
                settings.lowpassSlope = (blk / 3) % 4;
                settings.highpassFreq = 30.0f + (float) ((blk * 97) % 900);
                settings.lowpassFreq = 20000.0f - (float) ((blk * 331) % 15000);
                settings.mix = (blk / 9) % 2 == 0 ? 1.0f : 0.4f;
                settings.inputGain = 0.5f + 0.1f * (float) (blk % 7);
                // Changes every 11 blocks through 0 to 4, a full cycle in 55 blocks, so the 120
                // warm-up blocks visit each index twice.
                settings.oversamplingIndex = (blk / 11) % 5;

                for (int c = 0; c < channels; ++c)
                    for (int i = 0; i < 512; ++i)
                        buffer.setSample (c, i, rng.nextFloat() - 0.5f);

                // Ranges from 32 to 512, never above the prepared length; e.g. block 3 gives 32 +
                // 183 = 215.
                const int n = 32 + (blk * 61) % 481;
                // Both analysers go to the chain, so whatever it does with them falls inside the
                // count.
                chain.process (buffer.getArrayOfWritePointers(), channels, n, settings, { &in, &out });
            }
        };

        runBlocks (120); // every oversampler and every switch visited once

        long calls = 0;
        {
            VaroTest::HeapCallCounter counter;
            runBlocks (300);
            calls = counter.total();
        }

        EXPECT_EQ (calls, 0) << channels << " channels";
    }
}
} // namespace
