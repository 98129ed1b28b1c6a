/*
 * Tests ModulationEngine, which holds LFOs, envelope followers, step sequencers and MSEGs under
 * one id counter, each with a stored config and a separate clamped runtime copy. When a modulator
 * is attached to a target id that exactly matches morph, gain, q or drive, its value × depth is
 * added into that atomic sum. processModulation reports each tick as idle, modulating, released or
 * busy. Deleting, detaching or changing a depth updates the sums at once, and setHostPosition
 * filters tempo and position before the modulators use them. The last test makes edits on one
 * thread while another plays the audio thread's role.
 */
#include "modulation/ModulationEngine.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace
{
using Varo::ModulationEngine;
using Varo::ModulationTick;

/** A free-running saw LFO whose value after a 1 s tick is 2 x rate - 1. */
int addSawLfo (ModulationEngine& engine, float rateHz)
{
    const auto id = engine.createLfo();
    engine.setLfoConfig (id, rateHz, 0, 3, 1, false, 0.0f, 3, true);
    return id;
}

// Reads the sum named by target; any name other than the first three reads drive, so callers pass
// only the four sum names.
float sumFor (const ModulationEngine& engine, const std::string& target)
{
    if (target == "morph") return engine.morphOffset.load();
    if (target == "gain")  return engine.gainOffset.load();
    if (target == "q")     return engine.qOffset.load();
    return engine.driveOffset.load();
}

//==============================================================================
TEST (ModulationEngine, IdsAreSharedByAllKindsAndNeverReused)
{
    // One counter serves all four kinds and starts at 1; deleting 4 and creating again gives 5,
    // not 4.
    ModulationEngine engine;
    EXPECT_EQ (engine.createLfo(), 1);
    EXPECT_EQ (engine.createEnvelopeFollower(), 2);
    EXPECT_EQ (engine.createStepSequencer(), 3);
    EXPECT_EQ (engine.createMseg(), 4);

    engine.deleteMseg (4);
    EXPECT_EQ (engine.createMseg(), 5);

    // Deletion looks only within its own kind, so deleteLfo on the follower's id changes neither
    // list.
    engine.deleteLfo (2);   // only a follower has id 2
    EXPECT_EQ (engine.getLfoConfigs().size(), 1u);
    EXPECT_EQ (engine.getEnvelopeFollowerConfigs().size(), 1u);
}

TEST (ModulationEngine, CreateUsesEachKindsDefaults)
{
    ModulationEngine engine;
    engine.createLfo();
    engine.createEnvelopeFollower();
    engine.createStepSequencer();
    engine.createMseg();

    // Defaults differ by kind: the LFO starts transport-synced while the sequencer and MSEG do
    // not, and the MSEG starts with two points and loop mode 1.
    const auto lfo = engine.getLfoConfigs().at (0);
    EXPECT_FLOAT_EQ (lfo.rate, 1.0f);
    EXPECT_EQ (lfo.syncedNoteValue, 3);
    EXPECT_EQ (lfo.barCount, 1);
    EXPECT_TRUE (lfo.transportSync);
    EXPECT_TRUE (lfo.enabled);

    const auto follower = engine.getEnvelopeFollowerConfigs().at (0);
    EXPECT_FLOAT_EQ (follower.attackMs, 10.0f);
    EXPECT_FLOAT_EQ (follower.releaseMs, 100.0f);
    EXPECT_FLOAT_EQ (follower.filterFrequency, 100.0f);

    const auto sequencer = engine.getStepSequencerConfigs().at (0);
    EXPECT_EQ (sequencer.stepCount, 16);
    EXPECT_FLOAT_EQ (sequencer.glide, 0.2f);
    EXPECT_EQ (sequencer.syncedNoteValue, 1);
    EXPECT_FALSE (sequencer.transportSync);

    const auto mseg = engine.getMsegConfigs().at (0);
    EXPECT_EQ (mseg.points.size(), 2u);
    EXPECT_FALSE (mseg.tempoSync);
    EXPECT_FALSE (mseg.transportSync);
    EXPECT_EQ (mseg.loopMode, 1);
    EXPECT_EQ (mseg.syncedNoteValue, 5);
}

TEST (ModulationEngine, AttachKeepsTheFirstDepthAndDetachRemovesTheTarget)
{
    ModulationEngine engine;
    const auto id = engine.createStepSequencer();
    // The second attach for gain is ignored: it neither updates the depth nor adds a duplicate.
    // Targets keep their attach order.
    engine.attachStepSequencerTarget (id, "gain", 0.5f);
    engine.attachStepSequencerTarget (id, "gain", 0.8f);
    engine.attachStepSequencerTarget (id, "cutoff", 0.3f);

    auto targets = engine.getStepSequencerConfigs().at (0).targets;
    ASSERT_EQ (targets.size(), 2u);
    EXPECT_EQ (targets[0].targetId, "gain");
    EXPECT_FLOAT_EQ (targets[0].depth, 0.5f);
    EXPECT_EQ (targets[1].targetId, "cutoff");

    engine.detachStepSequencerTarget (id, "gain");
    targets = engine.getStepSequencerConfigs().at (0).targets;
    ASSERT_EQ (targets.size(), 1u);
    EXPECT_EQ (targets[0].targetId, "cutoff");
}

TEST (ModulationEngine, TwoModulatorsOnOneTargetAddUp)
{
    ModulationEngine engine;
    const auto a = addSawLfo (engine, 0.75f);    // saw at phase 0.75: 0.5
    const auto b = addSawLfo (engine, 0.375f);   // saw at phase 0.375: -0.25
    engine.attachLfoTarget (a, "morph", 1.0f);
    engine.attachLfoTarget (b, "morph", 0.5f);

    // The morph sum is each value times its depth: 0.5 × 1 + (-0.25) × 0.5 = 0.375. Gain has
    // nothing attached, so it stays 0.
    ASSERT_EQ (engine.processModulation (1.0f), ModulationTick::modulating);
    EXPECT_NEAR (engine.morphOffset.load(), 0.375f, 1e-6f);
    EXPECT_EQ (engine.gainOffset.load(), 0.0f);
}

struct TargetCase { const char* targetId; const char* summedInto; };

class ModulationTargets : public ::testing::TestWithParam<TargetCase> {};

TEST_P (ModulationTargets, OnlyTheFourExactIdsReachASum)
{
    const auto c = GetParam();
    ModulationEngine engine;
    const auto id = engine.createStepSequencer();
    // A zero-length tick leaves the sequencer at 0.5, so depth 0.5 puts 0.25 into the one matching
    // sum.
    engine.setStepSequencerConfig (id, 16, 0.0f, 1, false, true);
    engine.attachStepSequencerTarget (id, c.targetId, 0.5f);
    engine.processModulation (0.0f);   // value 0.5

    for (const char* sum : { "morph", "gain", "q", "drive" })
        EXPECT_FLOAT_EQ (sumFor (engine, sum), std::string (sum) == c.summedInto ? 0.25f : 0.0f) << c.targetId << " -> " << sum;

    // Ids that differ by case or by a trailing space reach no sum, yet they still count as
    // modulated and are stored unchanged.
    EXPECT_TRUE (engine.isTargetModulated (c.targetId));
    EXPECT_EQ (engine.getStepSequencerConfigs().at (0).targets.at (0).targetId, c.targetId);
}

INSTANTIATE_TEST_SUITE_P (Table, ModulationTargets, ::testing::Values (
    TargetCase { "morph", "morph" }, TargetCase { "gain", "gain" }, TargetCase { "q", "q" }, TargetCase { "drive", "drive" },
    TargetCase { "Morph", "" }, TargetCase { "morph ", "" }, TargetCase { "Q", "" }, TargetCase { "cutoff", "" },
    TargetCase { "", "" }));

TEST (ModulationEngine, DisabledModulatorAddsNothingAndDepthZeroStillCounts)
{
    ModulationEngine engine;
    const auto id = engine.createStepSequencer();
    // A depth of 0 still marks q as modulated. Depth 1 is set before disabling, so the zero sum
    // after the next tick comes from the disable and not from the depth.
    engine.attachStepSequencerTarget (id, "q", 0.0f);
    EXPECT_TRUE (engine.isTargetModulated ("q"));

    engine.setStepSequencerTargetDepth (id, "q", 1.0f);
    engine.setStepSequencerConfig (id, 16, 0.0f, 1, false, false);
    engine.processModulation (0.0f);
    EXPECT_FALSE (engine.isTargetModulated ("q"));
    EXPECT_EQ (engine.qOffset.load(), 0.0f);
}

TEST (ModulationEngine, NonFiniteDepthContributesNothing)
{
    ModulationEngine engine;
    const auto a = engine.createStepSequencer();
    const auto b = engine.createStepSequencer();
    // A NaN depth adds nothing, so the sum is b's 0.5 × 1; replacing it with infinity leaves the
    // sum at 0.5 too.
    engine.attachStepSequencerTarget (a, "drive", std::numeric_limits<float>::quiet_NaN());
    engine.attachStepSequencerTarget (b, "drive", 1.0f);
    engine.processModulation (0.0f);
    EXPECT_FLOAT_EQ (engine.driveOffset.load(), 0.5f);

    engine.setStepSequencerTargetDepth (a, "drive", std::numeric_limits<float>::infinity());
    EXPECT_FLOAT_EQ (engine.driveOffset.load(), 0.5f);
}

TEST (ModulationEngine, DeletingTheOnlyModulatorZeroesItsSumAtOnce)
{
    ModulationEngine engine;
    const auto id = engine.createStepSequencer();
    engine.attachStepSequencerTarget (id, "drive", 1.0f);
    engine.processModulation (0.0f);
    ASSERT_FLOAT_EQ (engine.driveOffset.load(), 0.5f);

    // The sum drops to 0 inside the delete call, before any further tick.
    engine.deleteStepSequencer (id);
    EXPECT_EQ (engine.driveOffset.load(), 0.0f);
}

TEST (ModulationEngine, TargetDepthEditsMatchExactlyAndRecomputeTheSums)
{
    ModulationEngine engine;
    const auto id = engine.createStepSequencer();
    engine.attachStepSequencerTarget (id, "gain", 1.0f);
    engine.processModulation (0.0f);

    // Matching is exact, so Gain edits nothing. The edit for gain with -2 recomputes at once to
    // 0.5 × -2 = -1, and the stored depth is not clamped.
    engine.setStepSequencerTargetDepth (id, "Gain", 3.0f);
    EXPECT_FLOAT_EQ (engine.gainOffset.load(), 0.5f);

    engine.setStepSequencerTargetDepth (id, "gain", -2.0f);
    EXPECT_FLOAT_EQ (engine.gainOffset.load(), -1.0f);
    EXPECT_FLOAT_EQ (engine.getStepSequencerConfigs().at (0).targets.at (0).depth, -2.0f);
}

//==============================================================================
// How a target stops being driven; each must be reported once so the processor re-applies the morph.
struct ReleaseCase { const char* name; std::function<void (ModulationEngine&, int)> stop; };

class ModulationRelease : public ::testing::TestWithParam<ReleaseCase> {};

// Each way of stopping must clear the flag and the sum at once, then report released on the next
// tick only and idle after it; before the stop, the mask holds just gainTargetBit.
TEST_P (ModulationRelease, LastDriverGoingAwayIsReportedOnceAtTheNextTick)
{
    ModulationEngine engine;
    const auto id = addSawLfo (engine, 0.75f);
    engine.attachLfoTarget (id, "gain", 1.0f);
    ASSERT_EQ (engine.processModulation (1.0f), ModulationTick::modulating);
    ASSERT_TRUE (engine.isTargetModulated ("gain"));
    ASSERT_EQ (engine.getModulatedTargetMask(), Varo::gainTargetBit);

    GetParam().stop (engine, id);

    EXPECT_FALSE (engine.isTargetModulated ("gain"));
    EXPECT_EQ (engine.gainOffset.load(), 0.0f);
    EXPECT_EQ (engine.processModulation (0.05f), ModulationTick::released);
    EXPECT_EQ (engine.processModulation (0.05f), ModulationTick::idle);
}

// Delete, detach and restore from an empty var act at once, while the disable takes effect at the
// following recomputation. Each instance is named after its row.
INSTANTIATE_TEST_SUITE_P (Ways, ModulationRelease, ::testing::Values (
    ReleaseCase { "delete", [] (ModulationEngine& e, int id) { e.deleteLfo (id); } },
    ReleaseCase { "detach", [] (ModulationEngine& e, int id) { e.detachLfoTarget (id, "gain"); } },
    ReleaseCase { "disable", [] (ModulationEngine& e, int id)
                  {
                      e.setLfoConfig (id, 0.75f, 0, 3, 1, false, 0.0f, 3, false);
                      e.feedEnvelopeFollowers (nullptr, 0, 0, nullptr, 0);   // the next block's recomputation
                  } },
    ReleaseCase { "restore", [] (ModulationEngine& e, int) { e.modulationFromVar (juce::var()); } }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST (ModulationEngine, TickIsIdleWithoutDriversAndModulatingWhileOneRemains)
{
    ModulationEngine engine;
    EXPECT_EQ (engine.processModulation (0.05f), ModulationTick::idle);

    const auto a = addSawLfo (engine, 1.0f);
    const auto b = addSawLfo (engine, 1.0f);
    engine.attachLfoTarget (a, "morph", 1.0f);
    engine.attachLfoTarget (b, "q", 1.0f);
    EXPECT_EQ (engine.processModulation (0.05f), ModulationTick::modulating);

    // Deleting a leaves b driving q, so the tick stays modulating and the mask holds only
    // qTargetBit.
    engine.deleteLfo (a);
    EXPECT_EQ (engine.processModulation (0.05f), ModulationTick::modulating);
    EXPECT_EQ (engine.getModulatedTargetMask(), Varo::qTargetBit);
}

//==============================================================================
TEST (ModulationEngine, LfoSettingsAreStoredAsReceivedAndClampedForRunning)
{
    ModulationEngine engine;
    const auto id = engine.createLfo();
    // Note value 12, zero bars, offset 1.5 and waveform 9 are stored as sent; the runtime copy
    // clamps them as the Lfo tests do and keeps waveform 9.
    engine.setLfoConfig (id, 0.0f, 2, 12, 0, false, 1.5f, 9, true);

    const auto config = engine.getLfoConfigs().at (0);
    EXPECT_EQ (config.rate, 0.0f);
    EXPECT_EQ (config.syncedNoteValue, 12);
    EXPECT_EQ (config.barCount, 0);
    EXPECT_EQ (config.phaseOffset, 1.5f);
    EXPECT_EQ (config.waveform, 9);

    const auto runtime = *engine.getLfoRuntime (id);
    EXPECT_FLOAT_EQ (runtime.rate, 0.01f);
    EXPECT_EQ (runtime.syncedNoteValue, 7);
    EXPECT_EQ (runtime.barCount, 1);
    EXPECT_FLOAT_EQ (runtime.phaseOffset, 1.0f);
    EXPECT_EQ (runtime.waveform, 9);
}

TEST (ModulationEngine, EnvelopeFollowerSettingsAreStoredAsReceivedAndClampedForRunning)
{
    ModulationEngine engine;
    const auto id = engine.createEnvelopeFollower();
    // Attack, release, sensitivity and filter frequency are stored as sent. The runtime raises
    // attack to 0.1 ms and caps release at 2000 ms, sensitivity at 2 and the frequency at 20000.
    engine.configureEnvelopeFollower (id, 0.01f, 5000.0f, 3.0f, 1, true, 1, true, 1, 30000.0f);

    const auto config = engine.getEnvelopeFollowerConfigs().at (0);
    EXPECT_EQ (config.attackMs, 0.01f);
    EXPECT_EQ (config.releaseMs, 5000.0f);
    EXPECT_EQ (config.sensitivity, 3.0f);
    EXPECT_EQ (config.filterFrequency, 30000.0f);

    const auto runtime = *engine.getEnvelopeFollowerRuntime (id);
    EXPECT_FLOAT_EQ (runtime.attackMs, 0.1f);
    EXPECT_FLOAT_EQ (runtime.releaseMs, 2000.0f);
    EXPECT_FLOAT_EQ (runtime.sensitivity, 2.0f);
    EXPECT_FLOAT_EQ (runtime.filterFrequency, 20000.0f);
    EXPECT_EQ (runtime.audioSource, 1);
    EXPECT_EQ (runtime.detectionMode, 1);
}

TEST (ModulationEngine, PrepareReachesEveryFollowerAndDeletingOneKeepsTheOthers)
{
    ModulationEngine engine;
    const auto first = engine.createEnvelopeFollower();
    const auto second = engine.createEnvelopeFollower();
    engine.configureEnvelopeFollower (second, 10.0f, 100.0f, 1.0f, 0, true, 0, true, 1, 3000.0f);
    // prepare reaches both followers; 480 samples at 48000 Hz is a 10 ms RMS window.
    engine.prepare (48000.0, 256);

    EXPECT_EQ (engine.getEnvelopeFollowerRuntime (first)->rmsWindowSize, 480);
    EXPECT_EQ (engine.getEnvelopeFollowerRuntime (second)->rmsWindowSize, 480);

    // Deleting the first follower leaves the second's runtime intact, keeping its 3000 detection
    // frequency and the prepared sample rate.
    engine.deleteEnvelopeFollower (first);
    const auto survivor = *engine.getEnvelopeFollowerRuntime (second);
    EXPECT_FLOAT_EQ (survivor.detectionFrequency, 3000.0f);
    EXPECT_DOUBLE_EQ (survivor.sampleRate, 48000.0);
}

TEST (ModulationEngine, StepSequencerEdits)
{
    ModulationEngine engine;
    const auto id = engine.createStepSequencer();

    engine.setStepSequencerConfig (id, 40, 0.0f, 1, false, true);
    EXPECT_EQ (engine.getStepSequencerConfigs().at (0).stepCount, 40);
    EXPECT_EQ (engine.getStepSequencerRuntime (id)->stepCount, 32);

    // 1.5 s of ticking lands on step 12; once the count is cut to 8, the current step reads 0.
    engine.processModulation (12 * 0.125f);   // 8 steps a second at 120 bpm
    ASSERT_EQ (engine.getStepSequencerValue (id).currentStep, 12);
    engine.setStepSequencerConfig (id, 8, 0.0f, 1, false, true);
    EXPECT_EQ (engine.getStepSequencerValue (id).currentStep, 0);

    // A negative step value reads back as 0 in both the settings and the runtime.
    engine.setStepSequencerStepValue (id, 3, -0.2f);
    EXPECT_EQ (engine.getStepSequencerStepValue (id, 3), 0.0f);
    EXPECT_EQ (engine.getStepSequencerRuntime (id)->stepValues[3], 0.0f);

    engine.setStepSequencerStepValue (id, 20, 0.9f);   // beyond the count: stored all the same
    EXPECT_FLOAT_EQ (engine.getStepSequencerStepValue (id, 20), 0.9f);

    // These calls assert nothing; the test only needs them to return.
    for (int badIndex : { 32, -1 })
        engine.setStepSequencerStepValue (id, badIndex, 0.1f);

    engine.setStepSequencerStepValue (id, 4, std::numeric_limits<float>::quiet_NaN());
    // 0.5 is read back for a NaN value, for index 40 and for an unknown id.
    EXPECT_FLOAT_EQ (engine.getStepSequencerStepValue (id, 4), 0.5f);
    EXPECT_FLOAT_EQ (engine.getStepSequencerStepValue (id, 40), 0.5f);
    EXPECT_FLOAT_EQ (engine.getStepSequencerStepValue (id + 100, 0), 0.5f);

    // Once disabled, the sequencer's value reads 0 after the next tick.
    engine.setStepSequencerConfig (id, 8, 0.0f, 1, false, false);
    engine.processModulation (0.05f);
    EXPECT_EQ (engine.getStepSequencerValue (id).value, 0.0f);
}

TEST (ModulationEngine, MsegConfigClampsAndRestartsAFinishedOneShotOnlyForLoopingModes)
{
    ModulationEngine engine;
    const auto id = engine.createMseg();
    // A 5 ms duration is stored, but the runtime raises it to 10 ms; with loop mode 0, half a
    // second finishes the run.
    engine.setMsegConfig (id, 5.0f, 5, false, false, 0, true);
    EXPECT_EQ (engine.getMsegConfigs().at (0).durationMs, 5.0f);
    EXPECT_FLOAT_EQ (engine.getMsegRuntime (id)->durationMs, 10.0f);

    engine.processModulation (0.5f);
    ASSERT_TRUE (engine.getMsegRuntime (id)->finished);

    // A finished run stays finished while loop mode stays 0, even with a longer duration;
    // switching to loop mode 1 restarts it.
    engine.setMsegConfig (id, 1000.0f, 5, false, false, 0, true);
    EXPECT_TRUE (engine.getMsegRuntime (id)->finished);

    engine.setMsegConfig (id, 1000.0f, 5, false, false, 1, true);
    EXPECT_FALSE (engine.getMsegRuntime (id)->finished);
}

//==============================================================================
TEST (ModulationEngine, MsegPointListsKeepWhatWasSentAndRunSorted)
{
    ModulationEngine engine;
    const auto id = engine.createMseg();

    // The settings keep the points unsorted and unclamped. The runtime sorts them by time, pins
    // the first to 0 and the last to 1, and clamps tension 3 to 1.
    engine.setMsegPoints (id, { { 0.9f, 0.2f, 1, 3.0f }, { 0.1f, 0.7f, 0, 0.0f } });
    auto settings = engine.getMsegConfigs().at (0).points;
    ASSERT_EQ (settings.size(), 2u);
    EXPECT_EQ (settings[0].time, 0.9f);
    EXPECT_EQ (settings[0].curveTension, 3.0f);

    auto runtime = engine.getMsegRuntime (id)->points;
    ASSERT_EQ (runtime.size(), 2u);
    EXPECT_EQ (runtime[0].time, 0.0f);
    EXPECT_EQ (runtime[0].value, 0.7f);
    EXPECT_EQ (runtime[1].time, 1.0f);
    EXPECT_EQ (runtime[1].curveTension, 1.0f);

    // An empty list empties the settings, but the runtime keeps its previous two points.
    engine.setMsegPoints (id, {});
    EXPECT_TRUE (engine.getMsegConfigs().at (0).points.empty());
    EXPECT_EQ (engine.getMsegRuntime (id)->points.size(), 2u);
}

TEST (ModulationEngine, SetMsegPointsKeepsTheFirst64)
{
    ModulationEngine engine;
    const auto id = engine.createMseg();
    std::vector<Varo::MsegPoint> points;

    // Each point's value equals its index, so a last kept value of 63 shows the first 64 survive.
    for (int i = 0; i < 70; ++i)
        points.push_back ({ (float) i / 69.0f, (float) i, 0, 0.0f });

    engine.setMsegPoints (id, points);
    const auto settings = engine.getMsegConfigs().at (0).points;
    ASSERT_EQ (settings.size(), 64u);
    EXPECT_EQ (settings.back().value, 63.0f);
    EXPECT_EQ (engine.getMsegRuntime (id)->points.size(), 64u);
}

TEST (ModulationEngine, MsegPointInsertMoveAndRemove)
{
    ModulationEngine engine;
    const auto id = engine.createMseg();

    // In the runtime, value 2 clamps to 1 and tension -4 clamps to -1; the settings gain the point
    // too.
    engine.insertMsegPoint (id, { 0.5f, 2.0f, 3, -4.0f });
    auto runtime = engine.getMsegRuntime (id)->points;
    ASSERT_EQ (runtime.size(), 3u);
    EXPECT_EQ (runtime[1].time, 0.5f);
    EXPECT_EQ (runtime[1].value, 1.0f);
    EXPECT_EQ (runtime[1].curveTension, -1.0f);
    EXPECT_EQ (engine.getMsegConfigs().at (0).points.size(), 3u);

    // Time 1.2 clamps to 1 in the runtime, so two points share time 1.
    engine.moveMsegPoint (id, 1, { 1.2f, 0.5f, 0, 0.0f });
    runtime = engine.getMsegRuntime (id)->points;
    ASSERT_EQ (runtime.size(), 3u);
    EXPECT_EQ (runtime[0].time, 0.0f);
    EXPECT_EQ (runtime[1].time, 1.0f);
    EXPECT_EQ (runtime[2].time, 1.0f);
    EXPECT_EQ (engine.getMsegConfigs().at (0).points[1].time, 1.2f);   // the settings keep what was sent

    // Index 7 does not exist, so nothing changes.
    engine.moveMsegPoint (id, 7, { 0.3f, 0.3f, 0, 0.0f });
    EXPECT_EQ (engine.getMsegConfigs().at (0).points.size(), 3u);

    // Removing index 1 leaves two points, so the next removal is refused, and the settings follow
    // the runtime.
    engine.removeMsegPoint (id, 1);
    EXPECT_EQ (engine.getMsegRuntime (id)->points.size(), 2u);
    engine.removeMsegPoint (id, 0);   // never below two points
    EXPECT_EQ (engine.getMsegRuntime (id)->points.size(), 2u);
    EXPECT_EQ (engine.getMsegConfigs().at (0).points.size(), 2u);
}

TEST (ModulationEngine, MsegInsertRefusesThe65thPointButResyncsTheSettings)
{
    ModulationEngine engine;
    const auto id = engine.createMseg();

    // Seventy inserts stop at 64 in the runtime, and the settings are resynced to the same 64.
    for (int i = 0; i < 70; ++i)
        engine.insertMsegPoint (id, { 0.5f, 0.5f, 0, 0.0f });

    EXPECT_EQ (engine.getMsegRuntime (id)->points.size(), 64u);
    EXPECT_EQ (engine.getMsegConfigs().at (0).points.size(), 64u);
}

TEST (ModulationEngine, LiveValuesAreZeroForUnknownIds)
{
    ModulationEngine engine;
    // Unknown ids give zeroed readings, and getMsegRuntime gives an empty optional.
    const auto mseg = engine.getMsegValue (42);
    EXPECT_EQ (mseg.value, 0.0f);
    EXPECT_EQ (mseg.phase, 0.0f);
    EXPECT_EQ (mseg.currentSegment, 0);
    EXPECT_EQ (engine.getLfoValue (42).phase, 0.0f);
    EXPECT_EQ (engine.getEnvelopeFollowerValue (42).envelope, 0.0f);
    EXPECT_EQ (engine.getStepSequencerValue (42).currentStep, 0);
    EXPECT_FALSE (engine.getMsegRuntime (42).has_value());
}

TEST (ModulationEngine, LiveValuesReportTheRuntimeOutputs)
{
    ModulationEngine engine;
    const auto lfo = addSawLfo (engine, 0.75f);
    const auto mseg = engine.createMseg();
    // After 0.25 s, the 0.75 Hz saw is at phase 0.1875 with value -0.625; the default MSEG reads
    // phase 0.25 and value 0.25 in its first segment.
    engine.processModulation (0.25f);

    const auto lfoReading = engine.getLfoValue (lfo);
    EXPECT_FLOAT_EQ (lfoReading.phase, 0.1875f);
    EXPECT_FLOAT_EQ (lfoReading.value, 2.0f * 0.1875f - 1.0f);

    const auto msegReading = engine.getMsegValue (mseg);
    EXPECT_FLOAT_EQ (msegReading.phase, 0.25f);
    EXPECT_FLOAT_EQ (msegReading.value, 0.25f);
    EXPECT_EQ (msegReading.currentSegment, 0);
}

TEST (ModulationEngine, DisabledFollowerReadsZeroButReportsItsEnvelope)
{
    ModulationEngine engine;
    const auto id = engine.createEnvelopeFollower();
    // A 0.1 ms attack lets 512 samples of 0.6 bring the envelope near 0.6. After disabling, the
    // output value reads 0 while the envelope is still reported.
    engine.configureEnvelopeFollower (id, 0.1f, 2000.0f, 1.0f, 0, true, 0, false, 0, 100.0f);
    const std::vector<float> loud (512, 0.6f);
    const float* channels[] = { loud.data() };
    engine.feedEnvelopeFollowers (channels, 1, 512, nullptr, 0);

    engine.configureEnvelopeFollower (id, 0.1f, 2000.0f, 1.0f, 0, false, 0, false, 0, 100.0f);
    const auto reading = engine.getEnvelopeFollowerValue (id);
    EXPECT_EQ (reading.value, 0.0f);
    EXPECT_NEAR (reading.envelope, 0.6f, 1e-3f);
}

//==============================================================================
struct TransportCase { double bpm; double ppq; double expectedBpm; double expectedPpq; };

class ModulationHostPosition : public ::testing::TestWithParam<TransportCase> {};

TEST_P (ModulationHostPosition, KeepsOnlyUsableTempoAndPosition)
{
    const auto c = GetParam();
    ModulationEngine engine;
    juce::AudioPlayHead::PositionInfo position;
    position.setBpm (c.bpm);
    position.setPpqPosition (c.ppq);
    position.setIsPlaying (true);
    engine.setHostPosition (position);

    // Tempo falls back to 120 when it is zero, negative or non-finite. A non-finite position
    // becomes -1, the value the Lfo tests treat as no position, and finite positions pass through.
    EXPECT_EQ (engine.bpm.load(), c.expectedBpm);
    EXPECT_EQ (engine.ppqPosition.load(), c.expectedPpq);
    EXPECT_TRUE (engine.isPlaying.load());
}

INSTANTIATE_TEST_SUITE_P (Table, ModulationHostPosition, ::testing::Values (
    TransportCase { 90.0, 3.5, 90.0, 3.5 },
    TransportCase { 0.0, 3.5, 120.0, 3.5 },
    TransportCase { -10.0, 3.5, 120.0, 3.5 },
    TransportCase { std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(), 120.0, -1.0 },
    TransportCase { std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::infinity(), 120.0, -1.0 }));

TEST (ModulationEngine, TempoWrittenDirectlyAsZeroOrNaNStillGivesFiniteSums)
{
    ModulationEngine engine;
    const auto lfo = engine.createLfo();
    engine.setLfoConfig (lfo, 1.0f, 1, 3, 1, true, 0.0f, 0, true);
    engine.attachLfoTarget (lfo, "morph", 1.0f);
    const auto seq = engine.createStepSequencer();
    engine.attachStepSequencerTarget (seq, "morph", 1.0f);
    const auto mseg = engine.createMseg();
    engine.setMsegConfig (mseg, 1000.0f, 5, false, true, 2, true);
    engine.attachMsegTarget (mseg, "morph", 1.0f);
    // Writing the atomics directly skips setHostPosition's fallback, so the modulators see each
    // bad tempo as written. Ticks must never report busy, and morph must stay finite.
    engine.isPlaying = true;
    engine.ppqPosition = 5.5;

    for (double bpm : { 0.0, -1.0, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN() })
    {
        engine.bpm = bpm;

        for (int tick = 0; tick < 4; ++tick)
            ASSERT_NE (engine.processModulation (1.0f / 30.0f), ModulationTick::busy);

        EXPECT_TRUE (std::isfinite (engine.morphOffset.load())) << "bpm " << bpm;
    }
}

//==============================================================================
// Edits on one thread while another plays the audio thread's part; run under ThreadSanitizer for races.
TEST (ModulationEngine, EditsWhileTheAudioThreadRunsNeverBlockOrCorrupt)
{
    ModulationEngine engine;
    engine.prepare (48000.0, 128);
    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 }, busy { 0 };

    // The audio thread feeds two channels to the followers and ticks in a loop. Busy results are
    // only tallied; only a non-finite sum or no completed block fails the test.
    std::thread audio ([&]
    {
        const std::vector<float> signal (128, 0.5f);
        const float* channels[] = { signal.data(), signal.data() };

        while (running.load())
        {
            if (! engine.feedEnvelopeFollowers (channels, 2, 128, channels, 2))
                ++busy;

            if (engine.processModulation (1.0f / 30.0f) == ModulationTick::busy)
                ++busy;

            // Checked after every block; abort ends the run at the first non-finite sum.
            for (auto* sum : { &engine.morphOffset, &engine.gainOffset, &engine.qOffset, &engine.driveOffset })
                if (! std::isfinite (sum->load()))
                    std::abort();

            ++blocks;
        }
    });

    const auto deadline = juce::Time::getMillisecondCounter() + 300;

    // Runs for at least 300 ms and at least 50 rounds, whichever ends later.
    for (int round = 0; juce::Time::getMillisecondCounter() < deadline || round < 50; ++round)
    {
        const auto lfo = engine.createLfo();
        const auto follower = engine.createEnvelopeFollower();
        const auto seq = engine.createStepSequencer();
        const auto mseg = engine.createMseg();
        engine.attachLfoTarget (lfo, "morph", 0.5f);
        engine.attachEnvelopeFollowerTarget (follower, "gain", 1.0f);
        engine.attachStepSequencerTarget (seq, "q", 0.3f);
        engine.attachMsegTarget (mseg, "drive", 0.2f);
        engine.configureEnvelopeFollower (follower, 1.0f, 50.0f, 1.0f, round % 2, true, round % 2, true, 0, 500.0f);
        engine.setMsegPoints (mseg, { { 0.5f, 0.2f, 1, 0.5f }, { 0.0f, 1.0f, 3, 0.0f } });
        engine.insertMsegPoint (mseg, { 0.25f, 0.75f, 2, 0.0f });
        engine.setLfoTargetDepth (lfo, "morph", 0.25f);

        // Every third round round-trips the whole state through a var. Every fifth re-prepares
        // with alternating rates and 64, 128 or 192 sample blocks (round 5: 48000 Hz, 64 + 2 × 64
        // = 192). Every fourth clears everything.
        if (round % 3 == 0)
            engine.modulationFromVar (engine.modulationToVar());

        if (round % 5 == 0)
            engine.prepare (round % 2 == 0 ? 44100.0 : 48000.0, 64 + round % 3 * 64);

        // LFOs and sequencers are deleted each round, while followers and MSEGs build up until the
        // next clear.
        engine.deleteLfo (lfo);
        engine.deleteStepSequencer (seq);

        if (round % 4 == 0)
            engine.modulationFromVar ({});
    }

    running = false;
    audio.join();
    // Confirms the audio thread completed at least one block.
    EXPECT_GT (blocks.load(), 0);
}
} // namespace
