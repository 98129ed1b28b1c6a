// The modulator natives: settings as sent and clamped runtime copies, targets and depths, live
// values, log lines, step values and point lists.

#include "NativesTestSupport.h"

namespace
{
using namespace VaroTest;

/** The listed element of the modulator with this id (the listing shows the stored settings). */
juce::var listed (NativesHarness& n, int id)
{
    const auto listing = n.call ("getModulators");

    for (const auto& element : *listing.getArray())
        if ((int) element["id"] == id)
            return element;

    return {};
}

// Collects the object's property names in their stored order, joined by commas. A var that is not
// an object gives an empty string, so the tests can check both the set of keys in a reading and
// their order.
std::string keysOfObject (const juce::var& object)
{
    juce::StringArray keys;

    if (auto* o = object.getDynamicObject())
        for (const auto& p : o->getProperties())
            keys.add (p.name.toString());

    return keys.joinIntoString (",").toStdString();
}

// Each test gets a fresh harness. The member n must be declared before engine, because engine is
// bound to n's processor when the fixture is constructed.
class ModulatorNatives : public ::testing::Test
{
protected:
    NativesHarness n;
    Varo::ModulationEngine& engine = n.processor().modulationEngine;
};

TEST_F (ModulatorNatives, LfoSettingsAreStoredAsSentAndClampedForTheRun)
{
    const int id = n.call ("addModulator");
    // The arguments by position are (id, rate, rateMode, syncedNoteValue, barCount, transportSync,
    // phaseOffset, waveform, enabled), and the native answers true.
    EXPECT_EQ (describe (n.call ("setModulatorConfig", args (id, 0.0, 2, 12, 0, false, 1.5, 9, true))), "bool:true");

    const auto element = listed (n, id);
    EXPECT_EQ (describe (element), "object:{\"id\":" + std::to_string (id) + R"(,"type":0,"bipolar":true,"rate":0.0,"rateMode":2,)"
                                   R"("syncedNoteValue":12,"barCount":0,"transportSync":false,"phaseOffset":1.5,"waveform":9,)"
                                   R"("enabled":true,"targets":[]})");

    // The runtime copy clamps the low side: rate 0.0 becomes 0.01, syncedNoteValue 12 becomes 7,
    // barCount 0 becomes 1 and phaseOffset 1.5 becomes 1.0. rateMode 2 and waveform 9 pass through
    // unchanged.
    const auto runtime = engine.getLfoRuntime (id);
    ASSERT_TRUE (runtime.has_value());
    EXPECT_EQ (runtime->rate, 0.01f);
    EXPECT_EQ (runtime->rateMode, 2);
    EXPECT_EQ (runtime->syncedNoteValue, 7);
    EXPECT_EQ (runtime->barCount, 1);
    EXPECT_EQ (runtime->phaseOffset, 1.0f);
    EXPECT_EQ (runtime->waveform, 9);

    // Out the other side: rate 20 at most.
    n.call ("setModulatorConfig", args (id, 500.0, 0, -3, 99, true, -0.5, 1, false));
    // Worked values: 500 becomes 20, syncedNoteValue -3 becomes 0, barCount 99 becomes 32 and
    // phaseOffset -0.5 becomes 0.
    EXPECT_EQ (engine.getLfoRuntime (id)->rate, 20.0f);
    EXPECT_EQ (engine.getLfoRuntime (id)->syncedNoteValue, 0);
    EXPECT_EQ (engine.getLfoRuntime (id)->barCount, 32);
    EXPECT_EQ (engine.getLfoRuntime (id)->phaseOffset, 0.0f);
    EXPECT_FALSE (engine.getLfoRuntime (id)->enabled);

    // Saved with the processor: the modulation state keeps bar count and phase offset too.
    const auto state = engine.modulationToVar();
    EXPECT_EQ ((int) state["lfos"][0]["barCount"], 99);
    EXPECT_EQ ((double) state["lfos"][0]["phaseOffset"], -0.5);
}

TEST_F (ModulatorNatives, TargetsDepthsAndTheSums)
{
    const int lfo = n.call ("addModulator");
    const int follower = n.call ("addEnvelopeFollower");

    // Two arguments give an LFO target the depth 0.5; an envelope follower needs all three.
    EXPECT_EQ (describe (n.call ("addModulatorTarget", args (lfo, "morph"))), "bool:true");
    // With only two arguments the follower target is refused with false, and the listing below
    // confirms nothing was added.
    EXPECT_EQ (describe (n.call ("addEnvelopeFollowerTarget", args (follower, "gain"))), "bool:false");
    EXPECT_EQ (describe (listed (n, lfo)["targets"]), R"(array:[{"targetId":"morph","depth":0.5}])");
    EXPECT_EQ (describe (listed (n, follower)["targets"]), "array:[]");
    EXPECT_EQ (describe (n.call ("addEnvelopeFollowerTarget", args (follower, "gain", -0.75))), "bool:true");

    // With no argument the native asks whether any target exists. With an id it asks only about
    // that target.
    EXPECT_EQ (describe (n.call ("hasModulatorsFor")), "bool:true");
    EXPECT_EQ (describe (n.call ("hasModulatorsFor", args ("gain"))), "bool:true");
    EXPECT_EQ (describe (n.call ("hasModulatorsFor", args ("q"))), "bool:false");

    // A depth is set on the exact target id only; the sums are recomputed either way.
    engine.morphOffset = 123.0f;
    // The native answers true even when the case-mismatched id changes nothing.
    EXPECT_EQ (describe (n.call ("setModulatorTargetDepth", args (lfo, "Morph", 0.9))), "bool:true");
    EXPECT_EQ (describe (listed (n, lfo)["targets"]), R"(array:[{"targetId":"morph","depth":0.5}])");
    EXPECT_NE (engine.morphOffset.load(), 123.0f);
    EXPECT_EQ (describe (n.call ("setModulatorTargetDepth", args (lfo, "morph", 2.5))), "bool:true"); // not clamped
    EXPECT_EQ (describe (listed (n, lfo)["targets"]), R"(array:[{"targetId":"morph","depth":2.5}])");
    EXPECT_EQ (describe (n.call ("setEnvelopeFollowerTargetDepth", args (follower, "gain", 0.25))), "bool:true");
    EXPECT_EQ (describe (listed (n, follower)["targets"]), R"(array:[{"targetId":"gain","depth":0.25}])");

    // The offsets as the engine holds them, or zeros while modulation is suspended.
    engine.morphOffset = 0.5f;
    engine.gainOffset = -0.25f;
    EXPECT_EQ (describe (n.call ("getModulationOffsets")), R"(object:{"morph":0.5,"gain":-0.25,"q":0.0,"drive":0.0})");
    // Suspension is a processor flag. The engine's offsets are left as they are, and only the
    // reading reports zeros.
    n.processor().modulationSuspended = true;
    EXPECT_EQ (describe (n.call ("getModulationOffsets")), R"(object:{"morph":0.0,"gain":0.0,"q":0.0,"drive":0.0})");

    EXPECT_EQ (describe (n.call ("removeModulatorTarget", args (lfo, "morph"))), "bool:true");
    EXPECT_EQ (describe (n.call ("hasModulatorsFor")), "bool:false");
}

TEST_F (ModulatorNatives, LogLines)
{
    // Draining first discards the lines the harness wrote while being set up, so the comparison
    // sees only the lines from the calls below.
    n.drainLog();
    const int lfo = n.call ("addModulator");
    n.call ("addModulatorTarget", args (lfo, "q", 0.1));
    n.call ("removeModulatorTarget", args (lfo, "q"));
    n.call ("removeModulator", args (lfo));
    n.call ("removeModulator", args (999)); // no such LFO: logged all the same
    const int follower = n.call ("addEnvelopeFollower");
    n.call ("addEnvelopeFollowerTarget", args (follower, "drive", 0.1));
    n.call ("removeEnvelopeFollowerTarget", args (follower, "drive"));
    n.call ("removeEnvelopeFollower", args (follower));
    const int sequencer = n.call ("addStepSequencer");
    n.call ("addStepSequencerTarget", args (sequencer, "gain", 0.1));   // sequencer and envelope targets
    n.call ("removeStepSequencerTarget", args (sequencer, "gain"));     // write no line
    n.call ("removeStepSequencer", args (sequencer));
    const int mseg = n.call ("addMSEG");
    n.call ("addMSEGTarget", args (mseg, "gain", 0.1));
    // MSEG target additions and removals also write no line, as the expected list shows.
    n.call ("removeMSEGTarget", args (mseg, "gain"));
    n.call ("removeMSEG", args (mseg));
    // The LFO was already removed, and the expected list shows that configuring it writes no line.
    n.call ("setModulatorConfig", args (lfo, 1.0, 0, 3, 1, true, 0.0, 0, true));

    const auto id = [] (int i) { return juce::String (i); };
    // The lines must match exactly and in call order, including the line for the unknown id 999.
    EXPECT_EQ (n.drainLog(), juce::StringArray (std::initializer_list<juce::String> {
        "Added modulator with id: " + id (lfo), "Added target q to modulator " + id (lfo),
        "Removed target q from modulator " + id (lfo), "Removed modulator with id: " + id (lfo), "Removed modulator with id: 999",
        "Added envelope follower with id: " + id (follower), "Added envelope follower target: drive to id: " + id (follower),
        "Removed envelope follower target: drive from id: " + id (follower), "Removed envelope follower with id: " + id (follower),
        "Added step sequencer with id: " + id (sequencer), "Removed step sequencer with id: " + id (sequencer),
        "Added MSEG with id: " + id (mseg), "Removed MSEG with id: " + id (mseg) }));
}

TEST_F (ModulatorNatives, EnvelopeFollowerSettingsAndValues)
{
    const int id = n.call ("addEnvelopeFollower");
    // The full ten-argument form sets audioSource 1, filter on, type 1 and 5000 Hz first. The
    // six-argument call after it must therefore visibly reset them to the defaults listed below.
    n.call ("setEnvelopeFollowerConfig", args (id, 1.0, 50.0, 2.0, 1, true, 1, true, 1, 5000.0));
    EXPECT_EQ (describe (n.call ("setEnvelopeFollowerConfig", args (id, 20.0, 300.0, 1.5, 0, true))), "bool:true");

    // Six arguments: the main input, no detection filter, filter type 0 at 100 Hz.
    EXPECT_EQ (describe (listed (n, id)), "object:{\"id\":" + std::to_string (id) + R"(,"type":1,"bipolar":false,"attackMs":20.0,)"
                                          R"("releaseMs":300.0,"sensitivity":1.5,"detectionMode":0,"enabled":true,"audioSource":0,)"
                                          R"("filterEnabled":false,"filterType":0,"filterFrequency":100.0,"targets":[]})");
    const auto runtime = engine.getEnvelopeFollowerRuntime (id);
    ASSERT_TRUE (runtime.has_value());
    EXPECT_EQ (runtime->audioSource, 0);
    EXPECT_FALSE (runtime->filterEnabled);
    EXPECT_EQ (runtime->filterFrequency, 100.0f);

    // A follower that has heard something, then is switched off: "value" 0, its envelope kept.
    n.harness.prepare (48000.0, 256);
    auto loud = sine (200.0, 48000.0, 48000 / 4, 0.8f);
    n.harness.process (loud);
    const auto envelope = (double) engine.getEnvelopeFollowerValue (id).envelope;
    ASSERT_GT (envelope, 0.1);
    // The native's value is compared exactly with the engine's envelope, so it reports the
    // engine's number without rescaling it.
    EXPECT_EQ ((double) n.call ("getEnvelopeFollowerValue", args (id))["value"], envelope);

    n.call ("setEnvelopeFollowerConfig", args (id, 20.0, 300.0, 1.5, 0, false));
    const auto reading = n.call ("getEnvelopeFollowerValue", args (id));
    EXPECT_EQ (describe (reading["value"]), "double:0");
    EXPECT_EQ ((double) reading["envelope"], envelope);

    // An unknown id is not an error. Both readings come back as zeros with their usual keys.
    EXPECT_EQ (describe (n.call ("getEnvelopeFollowerValue", args (777))), R"(object:{"value":0.0,"envelope":0.0})");
    EXPECT_EQ (describe (n.call ("getModulatorLfoValue", args (777))), R"(object:{"value":0.0,"phase":0.0})");
}

TEST_F (ModulatorNatives, EnvelopeFollowerRuntimeCopiesAreClamped)
{
    const int id = n.call ("addEnvelopeFollower");

    // (attack, release, sensitivity, filter frequency) sent -> run
    const struct { double sent[4]; float run[4]; } table[] = {
        { { 0.0, 0.0, -1.0, 1.0 },             { 0.1f, 1.0f, 0.0f, 20.0f } },
        { { 9000.0, 99999.0, 5.0, 96000.0 },   { 500.0f, 2000.0f, 2.0f, 20000.0f } },
        { { 25.0, 250.0, 1.25, 1500.0 },       { 25.0f, 250.0f, 1.25f, 1500.0f } },
    };

    for (const auto& row : table)
    {
        // The ten-argument form is needed here, because the six-argument one would reset
        // filterFrequency to 100 Hz.
        n.call ("setEnvelopeFollowerConfig", args (id, row.sent[0], row.sent[1], row.sent[2], 1, true, 1, true, 1, row.sent[3]));
        const auto element = listed (n, id);
        // The listing keeps every sent value, out of range or not.
        EXPECT_EQ ((double) element["attackMs"], row.sent[0]);
        EXPECT_EQ ((double) element["releaseMs"], row.sent[1]);
        EXPECT_EQ ((double) element["sensitivity"], row.sent[2]);
        EXPECT_EQ ((double) element["filterFrequency"], row.sent[3]);

        const auto runtime = engine.getEnvelopeFollowerRuntime (id);
        ASSERT_TRUE (runtime.has_value());
        EXPECT_EQ (runtime->attackMs, row.run[0]);
        EXPECT_EQ (runtime->releaseMs, row.run[1]);
        EXPECT_EQ (runtime->sensitivity, row.run[2]);
        EXPECT_EQ (runtime->filterFrequency, row.run[3]);
    }
}

TEST_F (ModulatorNatives, SidechainStatusFollowsTheBusLayout)
{
    // The status is false only for the layout whose fourth prepare argument is 0, and true for
    // both the 2 and 1 layouts.
    n.harness.prepare (48000.0, 256, 2, 0);
    EXPECT_EQ (describe (n.call ("getSidechainStatus")), R"(object:{"connected":false})");
    n.harness.prepare (48000.0, 256, 2, 2);
    EXPECT_EQ (describe (n.call ("getSidechainStatus")), R"(object:{"connected":true})");
    n.harness.prepare (48000.0, 256, 1, 1);
    EXPECT_EQ (describe (n.call ("getSidechainStatus")), R"(object:{"connected":true})");
}

TEST_F (ModulatorNatives, LfoValueAndPhaseAreLive)
{
    const int id = n.call ("addModulator");
    n.call ("setModulatorConfig", args (id, 2.0, 0, 3, 1, false, 0.0, 3, true)); // a saw at 2 Hz, free running
    // Worked number: after 0.1 s at 2 Hz the phase is 2 × 0.1 = 0.2, with a phaseOffset of 0.
    engine.processModulation (0.1f);
    const auto reading = n.call ("getModulatorLfoValue", args (id));
    EXPECT_EQ (keysOfObject (reading), "value,phase");
    EXPECT_NEAR ((double) reading["phase"], 0.2, 1.0e-4);
    // Exact equality shows that the native reads the engine's live LFO value rather than computing
    // its own.
    EXPECT_EQ ((double) reading["value"], (double) engine.getLfoRuntime (id)->value);
}

//==============================================================================
TEST_F (ModulatorNatives, StepSequencerSettingsAndSteps)
{
    const int id = n.call ("addStepSequencer");
    // The arguments by position are (id, stepCount, glide, syncedNoteValue, transportSync,
    // enabled). The stored count stays 40, while the runtime clamps it to 32, glide 1.5 to 1.0 and
    // syncedNoteValue 9 to 7.
    n.call ("setStepSequencerConfig", args (id, 40, 1.5, 9, false, true));
    EXPECT_EQ ((int) listed (n, id)["stepCount"], 40);
    EXPECT_EQ (listed (n, id)["stepValues"].size(), 32);
    EXPECT_EQ (engine.getStepSequencerRuntime (id)->stepCount, 32);
    EXPECT_EQ (engine.getStepSequencerRuntime (id)->glide, 1.0f);
    EXPECT_EQ (engine.getStepSequencerRuntime (id)->syncedNoteValue, 7);

    // Step 12 is playing; eight steps send it back to the first.
    n.call ("setStepSequencerConfig", args (id, 16, 0.0, 1, false, true));
    // Worked number: 12 × 0.125 s = 1.5 s brings the sequencer to the start of step 12, and the
    // extra 0.01 s lands it inside that step.
    engine.processModulation (12 * 0.125f + 0.01f); // a sixteenth at 120 bpm lasts 0.125 s
    // This is an ASSERT so that the reset check below runs only if step 12 was really reached.
    ASSERT_EQ ((int) n.call ("getStepSequencerValue", args (id))["currentStep"], 12);
    n.call ("setStepSequencerConfig", args (id, 8, 0.0, 1, false, true));
    EXPECT_EQ ((int) n.call ("getStepSequencerValue", args (id))["currentStep"], 0);

    // Step values: 0..31 whatever the count, clamped to 0..1 in both copies.
    EXPECT_EQ (describe (n.call ("setStepSequencerStepValue", args (id, 20, -0.2))), "bool:true");
    EXPECT_EQ (describe (n.call ("getStepSequencerStepValue", args (id, 20))), "double:0");
    EXPECT_EQ (engine.getStepSequencerRuntime (id)->stepValues[20], 0.0f);
    n.call ("setStepSequencerStepValue", args (id, 3, 0.75));
    EXPECT_EQ (describe (n.call ("getStepSequencerStepValue", args (id, 3))), "double:0.75");

    // Indices 32 and -1 return true yet change nothing, which the before and after snapshots
    // prove.
    const auto before = n.observe();
    EXPECT_EQ (describe (n.call ("setStepSequencerStepValue", args (id, 32, 0.9))), "bool:true");
    EXPECT_EQ (describe (n.call ("setStepSequencerStepValue", args (id, -1, 0.9))), "bool:true");
    EXPECT_EQ (n.observe(), before);
    // Both an out-of-range index and an unknown id read 0.5.
    EXPECT_EQ (describe (n.call ("getStepSequencerStepValue", args (id, 40))), "double:0.5");
    EXPECT_EQ (describe (n.call ("getStepSequencerStepValue", args (id + 100, 3))), "double:0.5");

    // A disabled sequencer reads 0, with its step and phase.
    engine.processModulation (0.2f);
    n.call ("setStepSequencerConfig", args (id, 8, 0.0, 1, false, false));
    const auto reading = n.call ("getStepSequencerValue", args (id));
    const auto runtime = engine.getStepSequencerRuntime (id);
    EXPECT_EQ (keysOfObject (reading), "value,currentStep,stepPhase");
    EXPECT_EQ (describe (reading["value"]), "double:0");
    EXPECT_EQ (describe (reading["currentStep"]), "int:" + std::to_string (runtime->currentStep));
    EXPECT_GT (runtime->currentStep, 0);
    EXPECT_EQ ((double) reading["stepPhase"], (double) runtime->stepPhase);
    EXPECT_EQ (describe (n.call ("getStepSequencerValue", args (id + 100))), R"(object:{"value":0.0,"currentStep":0,"stepPhase":0.0})");
}

TEST_F (ModulatorNatives, MsegSettings)
{
    const int id = n.call ("addMSEG");
    // The arguments follow the listing's key order: durationMs, syncedNoteValue, tempoSync,
    // transportSync, loopMode, enabled. The runtime raises 5 ms to 10 ms and clamps
    // syncedNoteValue 12 to 7.
    n.call ("setMSEGConfig", args (id, 5.0, 12, false, false, 0, true));
    EXPECT_EQ ((double) listed (n, id)["durationMs"], 5.0);
    EXPECT_EQ (engine.getMsegRuntime (id)->durationMs, 10.0f);
    EXPECT_EQ (engine.getMsegRuntime (id)->syncedNoteValue, 7);

    // A one-shot that has finished stays finished for one-shot settings; a loop restarts it.
    engine.processModulation (0.5f);
    ASSERT_TRUE (engine.getMsegRuntime (id)->finished);
    n.call ("setMSEGConfig", args (id, 5.0, 5, false, false, 0, true));
    EXPECT_TRUE (engine.getMsegRuntime (id)->finished);
    n.call ("setMSEGConfig", args (id, 5.0, 5, false, false, 1, true));
    EXPECT_FALSE (engine.getMsegRuntime (id)->finished);

    EXPECT_EQ (describe (n.call ("getMSEGValue", args (id + 100))), R"(object:{"value":0.0,"phase":0.0,"currentSegment":0})");
    const auto reading = n.call ("getMSEGValue", args (id));
    EXPECT_EQ (keysOfObject (reading), "value,phase,currentSegment");
}

// Builds one point object with the four keys in the listing's order. Curve type and tension
// default to 0.
juce::var point (double time, double value, int curveType = 0, double tension = 0.0)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("time", time);
    o->setProperty ("value", value);
    o->setProperty ("curveType", curveType);
    o->setProperty ("curveTension", tension);
    return juce::var (o);
}

// Prints each runtime point as time/value followed by a space. juce::String drops trailing zeros,
// giving forms such as "0/0.8". The id must exist, because the optional is dereferenced without a
// check.
std::string runtimePoints (const Varo::ModulationEngine& engine, int id)
{
    std::string text;

    const auto runtime = engine.getMsegRuntime (id);

    for (const auto& p : runtime->points)
        text += juce::String (p.time).toStdString() + "/" + juce::String (p.value).toStdString() + " ";

    return text;
}

TEST_F (ModulatorNatives, MsegPointLists)
{
    const int id = n.call ("addMSEG");

    // Empty, or not an array: no settings points, the two default points to run on.
    for (const auto& empty : { juce::var (Args()), juce::var ("points"), juce::var (5) })
    {
        EXPECT_EQ (describe (n.call ("setMSEGPoints", args (id, empty))), "bool:true");
        EXPECT_EQ (describe (listed (n, id)["points"]), "array:[]");
        EXPECT_EQ (runtimePoints (engine, id), "0/0 1/1 ");
    }

    // Descending times: kept so in the settings, sorted and normalised to run on.
    n.call ("setMSEGPoints", args (id, juce::var (Args { point (0.8, 0.1), point (0.5, 0.9, 3, 2.0), point (0.2, 0.4) })));
    EXPECT_EQ (describe (listed (n, id)["points"]),
               R"(array:[{"time":0.800000011920929,"value":0.100000001490116,"curveType":0,"curveTension":0.0},)"
               R"({"time":0.5,"value":0.899999976158142,"curveType":3,"curveTension":2.0},)"
               R"({"time":0.200000002980232,"value":0.400000005960464,"curveType":0,"curveTension":0.0}])");
    EXPECT_EQ (runtimePoints (engine, id), "0/0.4 0.5/0.9 1/0.1 ");
    // The tension 2.0 is stored unchanged but runs as 1.0.
    EXPECT_EQ (engine.getMsegRuntime (id)->points[1].curveTension, 1.0f); // clamped to run on

    // Elements that are not objects are skipped, missing properties read 0, refused numbers drop the point.
    auto* partial = new juce::DynamicObject();
    partial->setProperty ("value", 0.3);
    n.call ("setMSEGPoints", args (id, juce::var (Args { juce::var (7), juce::var (partial), point (0.5, std::nan ("")),
                                                         point (std::numeric_limits<double>::infinity(), 0.5), point (0.6, 0.6, 0, 1.0e300),
                                                         point (1.0, 0.7) })));
    EXPECT_EQ (describe (listed (n, id)["points"]),
               R"(array:[{"time":0.0,"value":0.300000011920929,"curveType":0,"curveTension":0.0},)"
               R"({"time":1.0,"value":0.699999988079071,"curveType":0,"curveTension":0.0}])");

    // At most 64 points, the first ones in the page's order.
    Args many;

    // The times fall from 1.0 in steps of 0.001, so the 64 kept points span 1.0 down to 0.937.
    for (int i = 0; i < 1000; ++i)
        many.add (point (1.0 - i / 1000.0, 0.5));

    n.call ("setMSEGPoints", args (id, juce::var (many)));
    const auto kept = listed (n, id)["points"];
    ASSERT_EQ (kept.size(), 64);
    EXPECT_EQ ((double) kept[0]["time"], 1.0);
    // The time is compared as a float because the settings hold points as floats.
    EXPECT_EQ ((float) (double) kept[63]["time"], (float) (1.0 - 63 / 1000.0));
    EXPECT_EQ (engine.getMsegRuntime (id)->points.size(), 64u);
}

TEST_F (ModulatorNatives, MsegPointEdits)
{
    const int id = n.call ("addMSEG");

    // Two points: nothing is removed, and the settings become the runtime list.
    n.call ("setMSEGPoints", args (id, juce::var (Args { point (0.9, 0.2), point (0.1, 0.8) })));
    // The removal is refused, since two points is the minimum, yet it answers true. The settings
    // are still replaced by the sorted, normalised run list: 0.9/0.2 and 0.1/0.8 become 0/0.8 and
    // 1/0.2.
    EXPECT_EQ (describe (n.call ("removeMSEGPoint", args (id, 0))), "bool:true");
    EXPECT_EQ (runtimePoints (engine, id), "0/0.8 1/0.2 ");
    EXPECT_EQ (describe (listed (n, id)["points"]),
               R"(array:[{"time":0.0,"value":0.800000011920929,"curveType":0,"curveTension":0.0},)"
               R"({"time":1.0,"value":0.200000002980232,"curveType":0,"curveTension":0.0}])");

    // The point is inserted in time order at index 1, and its value 2.0 runs as 1.
    EXPECT_EQ (describe (n.call ("addMSEGPoint", args (id, 0.5, 2.0, 1, -3.0))), "bool:true"); // clamped on the way in
    EXPECT_EQ (runtimePoints (engine, id), "0/0.8 0.5/1 1/0.2 ");
    // The arguments are (id, index, time, value, curveType, tension), and index 1 is the middle
    // point.
    EXPECT_EQ (describe (n.call ("updateMSEGPoint", args (id, 1, 0.25, 0.5, 0, 0.0))), "bool:true");
    EXPECT_EQ (runtimePoints (engine, id), "0/0.8 0.25/0.5 1/0.2 ");
    EXPECT_EQ (describe (n.call ("removeMSEGPoint", args (id, 1))), "bool:true");
    EXPECT_EQ (runtimePoints (engine, id), "0/0.8 1/0.2 ");
    // Index 7 is out of range, so the call answers true and leaves the list unchanged.
    EXPECT_EQ (describe (n.call ("removeMSEGPoint", args (id, 7))), "bool:true");
    EXPECT_EQ (runtimePoints (engine, id), "0/0.8 1/0.2 ");

    // Inserting stops at 64 points.
    for (int i = 0; i < 80; ++i)
        n.call ("addMSEGPoint", args (id, (i + 1) / 100.0, 0.5, 0, 0.0));

    EXPECT_EQ (engine.getMsegRuntime (id)->points.size(), 64u);
}
} // namespace
