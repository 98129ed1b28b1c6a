// The natives on the message thread while an audio thread processes with an LFO driving the morph
// and a host automates from a third thread. Built with -DVARO_TSAN=ON this runs under
// ThreadSanitizer (scripts/tsan.sh).

#include "NativesTestSupport.h"

#include <atomic>
#include <thread>

namespace
{
using namespace VaroTest;

// Builds count random points from a fixed seed, so each round sends a different but reproducible
// list; curveType is drawn from 0..4 and curveTension from [-1, 1).
juce::var pointList (int count, int seed)
{
    juce::Random random (seed);
    Args points;

    for (int i = 0; i < count; ++i)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("time", random.nextDouble());
        o->setProperty ("value", random.nextDouble());
        o->setProperty ("curveType", random.nextInt (5));
        o->setProperty ("curveTension", random.nextDouble() * 2.0 - 1.0);
        points.add (juce::var (o));
    }

    return points;
}

TEST (NativesThreadStress, EditingAndModulatorNativesWhileAudioRuns)
{
    NativesHarness n;
    auto& p = n.processor();
    // Modulators and targets are set up before prepare and before any other thread starts, so the
    // audio thread begins with an LFO on morph and q and a follower on gain.
    const int lfo = n.call ("addModulator");
    n.call ("setModulatorConfig", args (lfo, 7.0, 0, 3, 1, false, 0.0, 0, true));
    n.call ("addModulatorTarget", args (lfo, "morph", 0.5));
    n.call ("addModulatorTarget", args (lfo, "q", 0.2));
    const int follower = n.call ("addEnvelopeFollower");
    n.call ("addEnvelopeFollowerTarget", args (follower, "gain", 0.3));
    n.harness.prepare (48000.0, 128);

    // stop ends both worker loops; the counters are atomics because the audio thread writes them
    // while this thread reads them after the loop.
    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::atomic<int> badBlocks { 0 };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 128);
        juce::MidiBuffer midi;
        juce::Random random (1);

        while (! stop.load())
        {
            // Fresh noise at ±0.3 every block gives the envelope follower and the bands a changing
            // signal.
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 128; ++i)
                    buffer.setSample (ch, i, 0.3f * (random.nextFloat() * 2.0f - 1.0f));

            p.processBlock (buffer, midi);

            if (! allFinite (buffer))
                ++badBlocks;

            ++blocks;
        }
    });

    std::thread automation ([&]
    {
        juce::Random random (2);
        auto* morph = p.valueTreeState.getParameter ("morph");
        auto* sharpness = p.valueTreeState.getParameter ("qScale");

        // Alternates morph and qScale changes, at most 2000 of them, and ends early once stop is
        // set.
        for (int i = 0; i < 2000 && ! stop.load(); ++i)
        {
            (i % 2 == 0 ? morph : sharpness)->setValueNotifyingHost (random.nextFloat());
            std::this_thread::yield();
        }
    });

    const char* presets[] = { "Resonator", "Comb Filter", "Basic 4-Band Morph", "Spectral Freeze" };
    juce::Random random (3);

    // 120 rounds of native calls on this thread, racing the audio and automation threads; the
    // modulo tests spread the rarer calls, e.g. round 0 creates a preset, enters edit mode on a
    // named preset, undoes and rescans.
    for (int i = 0; i < 120; ++i)
    {
        // Editing: a working preset played in edit mode, changed point by point and state by state.
        if (i % 11 == 0)
            n.call ("createNewPreset", args ("Stress", 2 + i % 15));

        // Every fifth round enters edit mode on a named factory preset; the other rounds pass no
        // name.
        n.call ("enterEditMode", i % 5 == 0 ? args (presets[i % 4]) : Args());

        for (int k = 0; k < 4; ++k)
            n.call ("updateEQPoint", args (random.nextInt (3), random.nextInt (16), 20.0 + random.nextDouble() * 15000.0,
                                            0.2 + random.nextDouble() * 5.0, random.nextDouble() * 24.0 - 12.0,
                                            random.nextDouble(), "tanh"));

        n.call ("addState");
        n.call ("reorderState", args (0, 1));
        n.call ("removeState", args (2));
        n.call ("setEditMorphPreview", args (false));

        if (i % 10 == 3)
            n.call ("saveUserPreset", args ("Stress"));

        if (i % 7 == 0)
            n.call ("exitEditMode");

        // Modulators: settings, targets, depths, points, live values and the listing.
        n.call ("setModulatorConfig", args (lfo, 1.0 + random.nextDouble() * 10.0, 0, 3, 1, false, 0.0, random.nextInt (4), true));
        n.call ("setModulatorTargetDepth", args (lfo, "morph", random.nextDouble()));
        // An MSEG and a step sequencer are added every round but removed only every third round,
        // so their number grows during the run.
        const int extra = n.call ("addMSEG");
        n.call ("addMSEGTarget", args (extra, "drive", 0.4));
        n.call ("setMSEGPoints", args (extra, pointList (64, i)));
        n.call ("updateMSEGPoint", args (extra, 1, 0.3, 0.7, 3, 0.5));
        const int sequencer = n.call ("addStepSequencer");
        n.call ("addStepSequencerTarget", args (sequencer, "morph", 0.2));
        // i % 32 walks the step index over 0..31.
        n.call ("setStepSequencerStepValue", args (sequencer, i % 32, random.nextDouble()));
        n.call ("setEnvelopeFollowerConfig", args (follower, 5.0, 80.0, 1.0, i % 2, true));
        n.call ("getModulatorLfoValue", args (lfo));
        n.call ("getMSEGValue", args (extra));
        n.call ("getStepSequencerValue", args (sequencer));
        n.call ("getEnvelopeFollowerValue", args (follower));
        n.call ("getModulationOffsets");
        n.call ("getModulators");

        if (i % 3 == 0)
        {
            n.call ("removeMSEG", args (extra));
            n.call ("removeStepSequencer", args (sequencer));
        }

        // Presets and history beside it.
        if (i % 4 == 0)
            n.call ("loadPreset", args (presets[(i / 4) % 4]));

        if (i % 9 == 0)
            n.call ("undo");

        if (i % 20 == 0)
            n.call ("rescanPresets");

        n.call ("getBackendLogs");
        juce::ignoreUnused (p.getInterpolatedBands());
        std::this_thread::yield();
    }

    // Waits up to 20 seconds for at least 300 audio blocks, so the audio thread has run enough
    // blocks; the deadline keeps a stalled audio thread from hanging the test, and the EXPECT
    // below then fails.
    automation.join();
    const auto deadline = juce::Time::getMillisecondCounter() + 20000;

    while (blocks.load() < 300 && juce::Time::getMillisecondCounter() < deadline)
        juce::Thread::sleep (5);

    // stop is set only after the wait, then the audio thread is joined; automation was joined
    // earlier because it ends by itself.
    stop = true;
    audio.join();
    EXPECT_GE (blocks.load(), 300);
    // Any non-finite sample in any block fails the test.
    EXPECT_EQ (badBlocks.load(), 0);
}
} // namespace
