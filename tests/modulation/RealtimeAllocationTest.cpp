/*
 * Checks that the ModulationEngine calls made per audio block (setHostPosition,
 * feedEnvelopeFollowers and processModulation) neither allocate nor free heap memory once a full
 * set of modulators is built and has run. A HeapCallCounter counts heap calls while it is in
 * scope. The first test shows it catches an ordinary allocation, so a zero count later carries
 * weight. The main test varies block size, transport state, song position and sidechain presence
 * from block to block.
 */
#include "modulation/ModulationEngine.h"

#include "support/HeapCallCounter.h"

#include <gtest/gtest.h>

namespace
{
using namespace Varo;
using AllocationWatch = VaroTest::HeapCallCounter;

TEST (RealtimeAllocation, TheWatchSeesAnAllocation)
{
    int counted = 0;
    {
        AllocationWatch watch;
        auto* p = new std::vector<float> (100);
        delete p;
        counted = watch.allocations();
    }
    EXPECT_GT (counted, 0);
}

// Creates three each of LFO, envelope follower, step sequencer and Mseg with differing settings,
// each with one or two targets, so every modulator kind is live while the blocks run.
void buildEverything (ModulationEngine& engine)
{
    const char* targets[] = { "morph", "gain", "q", "drive", "cutoff" };

    for (int i = 0; i < 3; ++i)
    {
        const auto lfo = engine.createLfo();
        engine.setLfoConfig (lfo, 2.0f, i, 3, 2, true, 0.1f, i, true);
        engine.attachLfoTarget (lfo, targets[i], 0.5f);
        engine.attachLfoTarget (lfo, targets[4], 0.5f);

        const auto follower = engine.createEnvelopeFollower();
        engine.configureEnvelopeFollower (follower, 5.0f, 80.0f, 1.5f, i % 2, true, i % 2, true, i % 2, 300.0f + 500.0f * (float) i);
        engine.attachEnvelopeFollowerTarget (follower, targets[i + 1], 0.3f);

        const auto seq = engine.createStepSequencer();
        engine.setStepSequencerConfig (seq, 8, 0.3f, i, i == 1, true);
        engine.attachStepSequencerTarget (seq, targets[i], 0.2f);

        const auto mseg = engine.createMseg();
        engine.setMsegConfig (mseg, 700.0f, 4, i == 2, i != 0, i, true);
        engine.setMsegPoints (mseg, { { 0.0f, 0.2f, 1, 0.5f }, { 0.4f, 0.9f, 3, -0.3f }, { 0.7f, 0.1f, 2, 1.0f }, { 1.0f, 0.6f, 4, 0.0f } });
        engine.attachMsegTarget (mseg, targets[3 - i], 0.4f);
    }
}

TEST (RealtimeAllocation, AudioThreadCallsAllocateNothingAfterWarmUp)
{
    ModulationEngine engine;
    engine.prepare (48000.0, 256);
    buildEverything (engine);

    // Longer than prepared on purpose: followers must measure those in chunks.
    std::vector<float> left (4096), right (4096), sideL (4096), sideR (4096);

    for (size_t i = 0; i < left.size(); ++i)
    {
        left[i] = 0.7f * std::sin (0.03f * (float) i);
        right[i] = 0.4f * std::sin (0.11f * (float) i);
        // The sidechain is 0.9 for 8 samples out of every 64, and its right channel is the
        // negative of the left.
        sideL[i] = (i % 64) < 8 ? 0.9f : 0.0f;
        sideR[i] = -sideL[i];
    }

    const float* main[] = { left.data(), right.data() };
    const float* side[] = { sideL.data(), sideR.data() };

    juce::AudioPlayHead::PositionInfo position;
    position.setBpm (128.0);
    position.setIsPlaying (true);

    auto runBlocks = [&] (int count)
    {
        // Block sizes cycle through seven values, including 1, 0 and the full 4096, far beyond the
        // prepared 256.
        const int sizes[] = { 256, 64, 1000, 4096, 1, 0, 333 };
        double seconds = 0.0;

        for (int block = 0; block < count; ++block)
        {
            const auto n = sizes[block % 7];
            // Every 11th block has no song position (-1), every 13th has the transport stopped,
            // and every third block comes without a sidechain.
            position.setPpqPosition (block % 11 == 0 ? -1.0 : block * 0.2);
            position.setIsPlaying (block % 13 != 0);
            engine.setHostPosition (position);

            if (! engine.feedEnvelopeFollowers (main, 2, n, block % 3 == 0 ? nullptr : side, block % 3 == 0 ? 0 : 2))
                return false;

            seconds += n / 48000.0;

            // The modulation advances once at least 1/30 s of audio has built up, and is given the
            // seconds actually gathered. A busy answer also fails the run.
            if (seconds >= 1.0 / 30.0)
            {
                if (engine.processModulation ((float) seconds) == Varo::ModulationTick::busy)
                    return false;

                seconds = 0.0;
            }
        }

        return true;
    };

    // The first 50 blocks run outside the watch, so heap calls made during them are not counted.
    ASSERT_TRUE (runBlocks (50));

    // A configuration change on the message thread between blocks must not leave work for the audio thread.
    engine.configureEnvelopeFollower (2, 1.0f, 200.0f, 1.0f, 1, true, 0, true, 1, 8000.0f);

    int allocated = 0, released = 0;
    bool ran = false;
    {
        AllocationWatch watch;
        ran = runBlocks (400);
        allocated = watch.allocations();
        released = watch.releases();
    }

    ASSERT_TRUE (ran);
    // Neither an allocation nor a release may happen during the 400 watched blocks.
    EXPECT_EQ (allocated, 0);
    EXPECT_EQ (released, 0);
}
} // namespace
