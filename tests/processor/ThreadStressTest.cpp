/*
 * Drives one processor from three threads at once and checks only that every audio block stays
 * finite and that enough blocks ran. The audio thread loops until the shared stop flag is set, the
 * automation thread makes at most 3000 parameter changes, and the message thread runs 60 rounds of
 * preset actions. The audio thread is stopped last, once automation has joined and 200 blocks were
 * counted or 20 s passed.
 */
#include "ProcessorHarness.h"

#include "plugin/PresetChangeAction.h"

#include <thread>

namespace
{
using namespace VaroTest;

// Every thread a host may use at once: blocks on an audio thread with a modulated morph,
// automation on a second thread, presets, undo/redo and state restores on the message thread.
// Built with -DVARO_TSAN=ON this runs under ThreadSanitizer.
TEST (ThreadStress, AudioAutomationAndMessageThreadsTogether)
{
    Harness h;
    h.processor.modulationEngine.modulationFromVar (juce::JSON::parse (R"({ "lfos": [ { "id": 1, "rate": 5.0,
        "enabled": true, "targets": [ { "targetId": "morph", "depth": 0.5 }, { "targetId": "q", "depth": 0.2 } ] } ] })"));
    h.prepare (48000.0, 128);

    juce::MemoryBlock savedState;
    // Captured after the LFO setup and prepare, so every tenth round below restores that modulated
    // state.
    h.processor.getStateInformation (savedState);

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 128);
        juce::MidiBuffer midi;
        juce::Random random (1);
        while (! stop.load())
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 128; ++i)
                    buffer.setSample (ch, i, 0.3f * (random.nextFloat() * 2.0f - 1.0f));
            h.processor.processBlock (buffer, midi);
            // A failed assertion returns from this lambda only, so the block count stops rising
            // and the main thread waits out the deadline before the final check fails.
            ASSERT_TRUE (allFinite (buffer));
            ++blocks;
        }
    });

    std::thread automation ([&]
    {
        juce::Random random (2);
        const char* ids[] = { "morph", "gainScale", "scaleType", "scaleKey", "oversamplingFactor", "mix" };
        for (int i = 0; i < 3000 && ! stop.load(); ++i)
        {
            // Cycles the six ids, e.g. i = 7 picks "gainScale"; random normalised values sweep
            // each parameter's whole range.
            auto* param = h.processor.valueTreeState.getParameter (ids[i % 6]);
            param->setValueNotifyingHost (random.nextFloat());
        }
    });

    const char* names[] = { "Comb Filter", "Resonator", "Basic 4-Band Morph", "Spectral Freeze" };
    for (int i = 0; i < 60; ++i)
    {
        h.processor.undoManager.beginNewTransaction ("Load Preset");
        h.processor.undoManager.perform (new Varo::PresetChangeAction (h.processor, h.processor.getCurrentPresetName(), names[i % 4]));
        // Undo every fifth round, redo every seventh; i = 0 undoes, redoes and restores in one
        // round.
        if (i % 5 == 0)
            h.processor.undoManager.undo();
        if (i % 7 == 0)
            h.processor.undoManager.redo();
        if (i % 10 == 0)
            h.processor.setStateInformation (savedState.getData(), (int) savedState.getSize());
        juce::ignoreUnused (h.processor.getInterpolatedBands(), h.processor.drainBackendLogs());
        juce::Thread::sleep (1);
    }

    automation.join();
    const auto deadline = juce::Time::getMillisecondCounter() + 20000;
    while (blocks.load() < 200 && juce::Time::getMillisecondCounter() < deadline)
        juce::Thread::sleep (5);
    stop = true;
    audio.join();
    EXPECT_GE (blocks.load(), 200);
}
} // namespace
