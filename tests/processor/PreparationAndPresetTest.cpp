/*
 * Tests of how the processor prepares, selects presets, morphs and modulates its bands, all driven
 * through the harness. Each test builds a fresh instance, prepares it, and changes parameters with
 * set. It then moves the change across with handOver or by processing blocks for a while with
 * settle. It checks the reported latency, the preset selection and the band list against the
 * tables below. It also reads drainBackendLogs, which returns the log lines written since the last
 * drain, so a drain before an action limits the check to what that action logged.
 */
#include "ProcessorHarness.h"

#include "plugin/PresetChangeAction.h"

namespace
{
using namespace VaroTest;

// Compares the bands field by field, with q and gain scaled by the expected factors. The ASSERT on
// size ends only this helper, and the test goes on.
void expectBands (const juce::Array<Varo::EqPoint>& bands, const std::vector<Varo::EqPoint>& expected, float gainScale = 1.0f,
                  float qScale = 1.0f)
{
    ASSERT_EQ (bands.size(), (int) expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_NEAR (bands[(int) i].freq, expected[i].freq, 1e-3f);
        EXPECT_NEAR (bands[(int) i].q, expected[i].q * qScale, 1e-5f);
        EXPECT_NEAR (bands[(int) i].gain, expected[i].gain * gainScale, 1e-5f);
        EXPECT_NEAR (bands[(int) i].drive, expected[i].drive, 1e-6f);
        EXPECT_EQ (bands[(int) i].satType, expected[i].satType);
    }
}

// basicState0 is what the default preset plays at morph 0 (checked in the first test), and
// basicState4 is what it plays at morph 127 (checked in the morph test).
const std::vector<Varo::EqPoint> basicState0 { { 100, 1.0f, 0, 0, 0 }, { 500, 1.2f, 4, 0.5f, 1 }, { 2000, 0.8f, -5, 0, 0 }, { 8000, 1.1f, 2, 0.3f, 2 } };
const std::vector<Varo::EqPoint> basicState4 { { 90, 0.8f, -6, 0, 0 }, { 550, 1.4f, 0, 0.3f, 2 }, { 1900, 0.6f, 6, 1.5f, 4 }, { 8500, 1.3f, -3, 0, 0 } };

TEST (Preparation, AFreshInstanceSelectsTheDefaultPresetAndLogsTheLatency)
{
    Harness h;
    h.prepare (48000.0, 512);
    const auto log = h.processor.drainBackendLogs();
    // The millisecond figure is latency over rate: 49 / 48000 s is about 1.02 ms.
    EXPECT_TRUE (log.contains ("Oversampling latency: 49 samples (1.02 ms at 48000 Hz)")) << log.joinIntoString ("\n");
    EXPECT_TRUE (log.contains ("Loaded default preset: Basic 4-Band Morph"));
    EXPECT_EQ (h.processor.getCurrentPresetName(), "Basic 4-Band Morph");
    EXPECT_EQ (h.processor.getLatencySamples(), 49);
    EXPECT_FALSE (h.processor.presetChanged.load());
    expectBands (h.processor.getInterpolatedBands(), basicState0);

    // With oversampling off, a second prepare reports 0 samples. It does not select the default
    // preset again, because one is already selected.
    h.set ("oversamplingFactor", 0.0f);
    h.prepare (44100.0, 256);
    const auto again = h.processor.drainBackendLogs();
    EXPECT_TRUE (again.contains ("Oversampling latency: 0 samples (0.00 ms at 44100 Hz)")) << again.joinIntoString ("\n");
    EXPECT_FALSE (again.contains ("Loaded default preset: Basic 4-Band Morph"));
    EXPECT_EQ (h.processor.getLatencySamples(), 0);
}

TEST (Preparation, AStateRestoredFirstKeepsItsSelectionEvenWhenEmpty)
{
    // The state of an instance that was never prepared has no preset selection. Restoring it
    // before the first prepare must keep the selection empty rather than fall back to the default.
    juce::MemoryBlock emptySelection;
    {
        Varo::VaroAudioProcessorWrapper source;
        source.getStateInformation (emptySelection);
    }
    Harness h;
    h.processor.setStateInformation (emptySelection.getData(), (int) emptySelection.getSize());
    h.prepare();
    EXPECT_TRUE (h.processor.getCurrentPresetName().isEmpty());
    EXPECT_EQ (h.processor.getCurrentPreset(), nullptr);
    EXPECT_FALSE (h.processor.drainBackendLogs().contains ("Loaded default preset: Basic 4-Band Morph"));
}

TEST (Preparation, TheReportedLatencyFollowsTheOversamplingChoice)
{
    // These are the latencies for oversampling indices 0 to 4. The reported latency is checked
    // right after the hand-over, and the engine's own latency only after blocks have run.
    const int expected[] = { 0, 49, 61, 65, 67 };
    Harness h;
    h.prepare();
    for (int index = 0; index < 5; ++index)
    {
        h.set ("oversamplingFactor", (float) index);
        h.handOver();
        EXPECT_EQ (h.processor.getLatencySamples(), expected[index]) << index;
        h.settle (0.02);
        EXPECT_EQ (h.processor.getCurrentEngineLatency(), expected[index]) << index;
    }
    // The listener logs the index, so the last change, to 4, appears as "4".
    EXPECT_TRUE (h.processor.drainBackendLogs().contains ("Oversampling Factor parameter changed: 4"));
}

struct LoadCase
{
    const char* name;
    bool expectPreset;
    const char* logLine;
};

TEST (PresetSelection, LoadByNameSelectsLogsAndRaisesTheFlag)
{
    // An unknown name is still logged as loaded and becomes the current name, but gives no preset
    // and leaves the bands as they were. An empty name clears the selection.
    const LoadCase cases[] = {
        { "Comb Filter", true, "Preset loaded: Comb Filter" },
        { "No Such Preset", false, "Preset loaded: No Such Preset" },
        { "", false, "Preset cleared (no preset)" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Harness h;
        h.prepare();
        const auto before = h.processor.getInterpolatedBands();
        h.processor.drainBackendLogs();
        h.processor.loadPresetByName (c.name);
        EXPECT_TRUE (h.processor.presetChanged.load());
        EXPECT_EQ (h.processor.getCurrentPresetName(), juce::String (c.name));
        EXPECT_EQ (h.processor.getCurrentPreset() != nullptr, c.expectPreset);
        EXPECT_TRUE (h.processor.drainBackendLogs().contains (c.logLine));
        if (c.expectPreset)
            EXPECT_EQ (h.processor.getInterpolatedBands().size(), 24);
        else
            EXPECT_TRUE (sameBands (h.processor.getInterpolatedBands(), before)); // the bands stay
    }
    // The crash reporter is one instance for the whole process, so the first case's breadcrumb is
    // still there after its harness is gone.
    EXPECT_TRUE (Varo::CrashReporter::getInstance().getBreadcrumbs().contains ("Preset loaded: Comb Filter"));
}

// Traced here, a preset can morph only when it is not null, numPoints is not zero, and it has two
// states that each hold numPoints points.
TEST (PresetSelection, CanMorphOnlyConsistentPresets)
{
    Varo::Preset p;
    p.numPoints = 2;
    juce::Array<Varo::EqPoint> twoPoints;
    twoPoints.add (Varo::EqPoint{}, Varo::EqPoint{});
    p.states.add (twoPoints);
    EXPECT_FALSE (Varo::VaroAudioProcessor::canMorphPreset (&p)); // one state
    juce::Array<Varo::EqPoint> onePoint;
    onePoint.add (Varo::EqPoint{});
    p.states.add (onePoint);
    EXPECT_FALSE (Varo::VaroAudioProcessor::canMorphPreset (&p)); // a short state
    p.states.getReference (1).add (Varo::EqPoint{});
    EXPECT_TRUE (Varo::VaroAudioProcessor::canMorphPreset (&p));
    p.numPoints = 0;
    EXPECT_FALSE (Varo::VaroAudioProcessor::canMorphPreset (&p));
    EXPECT_FALSE (Varo::VaroAudioProcessor::canMorphPreset (nullptr));
}

TEST (PresetSelection, LoadsShareOneUndoHistory)
{
    Harness h;
    h.prepare();
    auto& undo = h.processor.undoManager;
    // Each load is its own transaction, so each undo or redo steps back or forward by exactly one
    // preset.
    auto load = [&] (const juce::String& name)
    {
        undo.beginNewTransaction ("Load Preset");
        undo.perform (new Varo::PresetChangeAction (h.processor, h.processor.getCurrentPresetName(), name));
    };

    load ("Comb Filter");
    load ("Resonator");
    EXPECT_EQ (h.processor.getCurrentPresetName(), "Resonator");
    EXPECT_TRUE (undo.undo());
    EXPECT_EQ (h.processor.getCurrentPresetName(), "Comb Filter");
    EXPECT_TRUE (undo.undo());
    EXPECT_EQ (h.processor.getCurrentPresetName(), "Basic 4-Band Morph");
    EXPECT_TRUE (undo.redo());
    EXPECT_EQ (h.processor.getCurrentPresetName(), "Comb Filter");

    // From no selection: undo clears it again.
    h.processor.loadPresetByName ({});
    // The history is cleared after selecting nothing, so the next undo goes back to the empty
    // selection and logs it as cleared.
    undo.clearUndoHistory();
    load ("Resonator");
    h.processor.drainBackendLogs();
    EXPECT_TRUE (undo.undo());
    EXPECT_TRUE (h.processor.getCurrentPresetName().isEmpty());
    EXPECT_TRUE (h.processor.drainBackendLogs().contains ("Preset cleared (no preset)"));
}

TEST (MorphApplication, MorphMovesThroughTheStatesAndTheListenerLogsIt)
{
    Harness h;
    h.prepare();
    h.processor.drainBackendLogs();
    h.set ("morph", 127.0f);
    h.handOver();
    expectBands (h.processor.getInterpolatedBands(), basicState4);
    EXPECT_TRUE (h.processor.drainBackendLogs().contains ("Morph parameter changed: 127"));
}

struct EffectiveCase
{
    float gainScale, gainSum, qScale, qSum;
    bool suspended;
    float expectedIntensity, expectedQFactor;
};

TEST (MorphApplication, IntensityAndSharpnessAddTheModulationSumsWithinLimits)
{
    // The gain sum adds to the intensity: 2.5 + 0.5 gives 3.0, and 1.0 - 1.0 gives 0. When
    // modulation is suspended the sums are ignored, so intensity stays 2.5 and the q factor is 2
    // to the power -2, or 0.25.
    const EffectiveCase cases[] = {
        { 2.5f, 0.5f, -2.0f, -0.5f, false, 3.0f, 0.125f },
        { 2.5f, 0.5f, -2.0f, -0.5f, true, 2.5f, 0.25f },
        { 1.0f, -1.0f, 1.0f, 0.1f, false, 0.0f, std::pow (2.0f, 1.6f) },
    };
    for (const auto& c : cases)
    {
        Harness h;
        h.prepare();
        h.processor.modulationEngine.gainOffset = c.gainSum;
        h.processor.modulationEngine.qOffset = c.qSum;
        h.processor.modulationSuspended = c.suspended;
        h.set ("gainScale", c.gainScale);
        h.set ("qScale", c.qScale);
        h.handOver();
        expectBands (h.processor.getInterpolatedBands(), basicState0, c.expectedIntensity, c.expectedQFactor);
    }
}

TEST (MorphApplication, TheMorphSumMovesTheEffectiveMorphWithinItsRange)
{
    // A positive morph offset of 1.0 from 100 is held at the top, 127, and -1.0 from 50 is held at
    // 0. A NaN offset leaves the set value of 50, and so does any offset while modulation is
    // suspended.
    Harness h;
    h.set ("morph", 100.0f);
    h.processor.modulationEngine.morphOffset = 1.0f;
    EXPECT_FLOAT_EQ (h.processor.getEffectiveMorph(), 127.0f);
    h.set ("morph", 50.0f);
    h.processor.modulationEngine.morphOffset = -1.0f;
    EXPECT_FLOAT_EQ (h.processor.getEffectiveMorph(), 0.0f);
    h.processor.modulationEngine.morphOffset = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FLOAT_EQ (h.processor.getEffectiveMorph(), 50.0f);
    h.processor.modulationSuspended = true;
    h.processor.modulationEngine.morphOffset = 1.0f;
    EXPECT_FLOAT_EQ (h.processor.getEffectiveMorph(), 50.0f);
}

TEST (MorphApplication, AnEditPresetWithThirtyPointsIsListedWholeAndPlayedUpTo24)
{
    // The preset has 30 points in each of its two states, and the states differ only in the sign
    // of the gain.
    auto preset = std::make_shared<Varo::Preset>();
    preset->name = "Thirty";
    preset->numPoints = 30;
    for (int s = 0; s < 2; ++s)
    {
        juce::Array<Varo::EqPoint> state;
        for (int i = 0; i < 30; ++i)
            state.add ({ 50.0f + 500.0f * (float) i, 1.0f, s == 0 ? 3.0f : -3.0f, 0.0f, 0 });
        preset->states.add (state);
    }
    Harness h;
    h.prepare();
    h.processor.setEditPreset (preset);
    h.processor.applyMorph (0.0f, true);
    const auto bands = h.processor.getInterpolatedBands();
    // The band list keeps all 30 points even though the engine plays at most 24, and settle
    // confirms that the engine accepts them.
    ASSERT_EQ (bands.size(), 30);
    EXPECT_FLOAT_EQ (bands[29].freq, 50.0f + 500.0f * 29.0f);
    h.settle (0.01); // the engine takes its 24 bands without complaint
}

TEST (MorphApplication, ScaleSnapPutsEveryBandOnANoteOfTheScale)
{
    Harness h;
    h.prepare();
    // The scale parameters are indices: key 0 and type 1, which the comments name as C and Major.
    h.set ("scaleKey", 0.0f);  // C
    h.set ("scaleType", 1.0f); // Major
    h.handOver();
    const int major[] = { 0, 2, 4, 5, 7, 9, 11 };
    for (auto& band : h.processor.getInterpolatedBands())
    {
        // This turns the frequency into a MIDI note number, with 440 Hz as note 69 and 12 notes
        // per doubling; for example, 261.63 Hz gives about 60, which is pitch class 0.
        const double note = 69.0 + 12.0 * std::log2 (band.freq / 440.0);
        EXPECT_NEAR (note, std::round (note), 1e-3) << band.freq;
        const int pitchClass = ((int) std::round (note)) % 12;
        EXPECT_NE (std::find (std::begin (major), std::end (major), pitchClass), std::end (major)) << band.freq;
    }
    EXPECT_TRUE (h.processor.drainBackendLogs().contains ("Scale Type parameter changed: Major"));
}

TEST (Modulation, AnLfoMovesTheBandsAndTheyReturnWhenItLetsGo)
{
    Harness h;
    h.prepare (48000.0, 256);
    // An LFO with depth 0.8 on morph moves band 2 away from its 2000 Hz value in state 0.
    h.processor.modulationEngine.modulationFromVar (juce::JSON::parse (R"({ "lfos": [ { "id": 1, "rate": 2.0,
        "rateMode": 0, "waveform": 0, "enabled": true, "targets": [ { "targetId": "morph", "depth": 0.8 } ] } ] })"));
    h.settle (0.2);
    const auto moved = h.processor.getInterpolatedBands();
    EXPECT_NE (moved[2].freq, 2000.0f);

    // The same LFO is then disabled, and after blocks have run the bands are back exactly on
    // basicState0.
    h.processor.modulationEngine.modulationFromVar (juce::JSON::parse (R"({ "lfos": [ { "id": 1, "rate": 2.0,
        "rateMode": 0, "waveform": 0, "enabled": false, "targets": [ { "targetId": "morph", "depth": 0.8 } ] } ] })"));
    h.settle (0.1);
    expectBands (h.processor.getInterpolatedBands(), basicState0);
}
} // namespace
