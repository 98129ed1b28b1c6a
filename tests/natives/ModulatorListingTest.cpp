// "getModulators": kinds in a fixed order, each element's keys in the listing's order, the stored
// settings (not the runtime copies).

#include "NativesTestSupport.h"

namespace
{
using namespace VaroTest;

// An engine with no modulators lists an empty array, and the second call shows that extra
// arguments of any type still give the same empty listing.
TEST (ModulatorListing, EmptyWithoutModulators)
{
    NativesHarness n;
    EXPECT_EQ (describe (n.call ("getModulators")), "array:[]");
    EXPECT_EQ (describe (n.call ("getModulators", args (1, "x", true))), "array:[]");
}

// One golden listing: kinds LFO, envelope follower, step sequencer, MSEG, whatever the order of
// creation; within a kind the engine's order; every key in its place.
TEST (ModulatorListing, KindsAndKeysInTheirOrder)
{
    NativesHarness n;
    // Kinds are created in the reverse of the listing's kind order, so the golden string below
    // proves the listing groups by kind rather than by id or by creation time.
    const int mseg = n.call ("addMSEG");                 // 1
    const int sequencer = n.call ("addStepSequencer");   // 2
    const int follower = n.call ("addEnvelopeFollower"); // 3
    const int lfoA = n.call ("addModulator");            // 4
    const int lfoB = n.call ("addModulator");            // 5

    // By position, as the listing reads them back: rate 0.0, rateMode 1, syncedNoteValue 4,
    // barCount 8, transportSync false, phaseOffset 0.25, waveform 2, enabled false. A rate of 0.0
    // appears unchanged because the listing shows stored settings, not the clamped runtime copy.
    n.call ("setModulatorConfig", args (lfoB, 0.0, 1, 4, 8, false, 0.25, 2, false));
    // The depth 0.3 is listed as 0.300000011920929, which is 0.3 held as a float and widened to
    // double; -1.0 is exact in both.
    n.call ("addModulatorTarget", args (lfoB, "morph", 0.3));
    n.call ("addModulatorTarget", args (lfoB, "custom", -1.0));
    // By position: stepCount 4, glide 0.5, syncedNoteValue 2, transportSync true, enabled true.
    n.call ("setStepSequencerConfig", args (sequencer, 4, 0.5, 2, true, true));
    // Only step 1 changes, so the listing shows [0.5,0.25,0.5,0.5], with the untouched steps at
    // 0.5.
    n.call ("setStepSequencerStepValue", args (sequencer, 1, 0.25));
    n.call ("addMSEGTarget", args (mseg, "drive", 0.5));

    // Each element opens with id, type and bipolar and ends with targets. Type runs 0 to 3 in the
    // kind order, and here only the LFOs are bipolar. The MSEG shows its default two points, (0,0)
    // and (1,1), with loopMode 1.
    EXPECT_EQ (describe (n.call ("getModulators")),
               "array:["
               R"({"id":4,"type":0,"bipolar":true,"rate":1.0,"rateMode":0,"syncedNoteValue":3,"barCount":1,"transportSync":true,)"
               R"("phaseOffset":0.0,"waveform":0,"enabled":true,"targets":[]},)"
               R"({"id":5,"type":0,"bipolar":true,"rate":0.0,"rateMode":1,"syncedNoteValue":4,"barCount":8,"transportSync":false,)"
               R"("phaseOffset":0.25,"waveform":2,"enabled":false,"targets":[{"targetId":"morph","depth":0.300000011920929},)"
               R"({"targetId":"custom","depth":-1.0}]},)"
               R"({"id":3,"type":1,"bipolar":false,"attackMs":10.0,"releaseMs":100.0,"sensitivity":1.0,"detectionMode":0,)"
               R"("enabled":true,"audioSource":0,"filterEnabled":false,"filterType":0,"filterFrequency":100.0,"targets":[]},)"
               R"({"id":2,"type":2,"bipolar":false,"stepCount":4,"glide":0.5,"syncedNoteValue":2,"transportSync":true,)"
               R"("enabled":true,"stepValues":[0.5,0.25,0.5,0.5],"targets":[]},)"
               R"({"id":1,"type":3,"bipolar":false,"durationMs":1000.0,"syncedNoteValue":5,"tempoSync":false,)"
               R"("transportSync":false,"loopMode":1,"enabled":true,"points":[{"time":0.0,"value":0.0,"curveType":0,)"
               R"("curveTension":0.0},{"time":1.0,"value":1.0,"curveType":0,"curveTension":0.0}],)"
               R"("targets":[{"targetId":"drive","depth":0.5}]})"
               "]");

    // These two ids are checked only through the golden string, not by name.
    juce::ignoreUnused (follower, lfoA);
}

// stepCount lists the count exactly as sent, while stepValues has count clamped to 0..32 entries.
TEST (ModulatorListing, StepValuesFollowTheStoredCount)
{
    NativesHarness n;
    const int id = n.call ("addStepSequencer");

    // Worked pairs: 40 lists 32 values and -3 lists none. The last pair, 32, shows the full array
    // comes back after the count had shrunk to 0.
    for (const auto& [count, listed] : { std::pair { 4, 4 }, std::pair { 40, 32 }, std::pair { 0, 0 }, std::pair { -3, 0 }, std::pair { 32, 32 } })
    {
        n.call ("setStepSequencerConfig", args (id, count, 0.2, 1, false, true));
        // The only modulator is the sequencer, so element 0 is always it.
        const auto element = n.call ("getModulators")[0];
        EXPECT_EQ ((int) element["stepCount"], count);
        EXPECT_EQ (element["stepValues"].size(), listed) << count;
    }
}

TEST (ModulatorListing, RestoredPointsAreListedAsStored)
{
    NativesHarness n;
    // The state is restored straight through the engine, bypassing the natives, with the point
    // times deliberately out of order.
    n.processor().modulationEngine.modulationFromVar (juce::JSON::parse (R"({ "msegs": [ { "id": 7, "points": [
        { "time": 0.8, "value": 0.1 }, { "time": 0.2, "value": 0.2 }, { "time": 0.5, "value": 0.3 } ] } ] })"));

    const auto points = n.call ("getModulators")[0]["points"];
    ASSERT_EQ (points.size(), 3);
    EXPECT_FLOAT_EQ ((float) (double) points[0]["time"], 0.8f);
    EXPECT_FLOAT_EQ ((float) (double) points[1]["time"], 0.2f);
    EXPECT_FLOAT_EQ ((float) (double) points[2]["time"], 0.5f);

    // Sorted by time, the runtime points are 0.2, 0.5 and 0.8, so index 1 holds 0.5 while the
    // listing's index 1 still holds 0.2.
    const auto runtime = n.processor().modulationEngine.getMsegRuntime (7);
    ASSERT_TRUE (runtime.has_value());
    EXPECT_EQ (runtime->points[1].time, 0.5f); // it runs on the sorted copy
}

// Apart from "type", "bipolar" and their kind order, an element is the modulation state's object.
TEST (ModulatorListing, MatchesTheModulationState)
{
    NativesHarness n;
    n.call ("addModulator");
    n.call ("addEnvelopeFollower");
    n.call ("addStepSequencer");
    n.call ("addMSEG");
    // Id 1 is the LFO, the first modulator created, so only the first kind carries non-default
    // settings.
    n.call ("setModulatorConfig", args (1, 3.0, 2, 5, 16, true, 0.75, 1, true));

    const auto listing = n.call ("getModulators");
    const auto state = n.processor().modulationEngine.modulationToVar();
    // These names are in the listing's kind order, and each kind has one element, so listing[i]
    // pairs with state[kinds[i]][0].
    const char* kinds[] = { "lfos", "envelopeFollowers", "stepSequencers", "msegs" };

    for (int i = 0; i < 4; ++i)
    {
        // The element is cloned so that removing keys does not alter the listing's own object. The
        // released pointer is then owned by the var.
        const juce::var element (listing[i].getDynamicObject()->clone().release());
        element.getDynamicObject()->removeProperty ("type");
        element.getDynamicObject()->removeProperty ("bipolar");
        // Comparing describe strings checks the key order as well as the values.
        EXPECT_EQ (describe (element), describe (state[kinds[i]][0])) << kinds[i];
    }
}
} // namespace
