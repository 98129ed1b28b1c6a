/*
 * Tests how a modulation engine saves its state to a juce::var and restores it. modulationToVar
 * writes four arrays: lfos, envelopeFollowers, stepSequencers and msegs. modulationFromVar
 * rebuilds each modulator's stored config, its clamped runtime copy and the next id from such a
 * var. The helpers turn text into a var, render an engine's state as one-line JSON and list an
 * object's keys in order, while buildFullSetup fills every kind with non-default and out-of-range
 * values for round-trip comparison. Table-driven suites cover target forms, id recovery and
 * malformed shapes; later tests cover non-finite numbers, integer clamping, per-kind bounds and
 * unknown keys kept as text.
 */
#include "modulation/ModulationEngine.h"
#include "support/IdentifierPool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
using Varo::ModulationEngine;

// Reads UTF-8 JSON text; text JUCE cannot parse gives a void var, which the shape and
// malformed-text tests feed to the engine on purpose.
juce::var parse (const char* json)
{
    return juce::JSON::parse (juce::String::fromUTF8 (json));
}

juce::String toText (const ModulationEngine& engine)
{
    // The true argument asks JUCE for one-line output, so comparing two engines' text checks key
    // order, number formatting and every value at once.
    return juce::JSON::toString (engine.modulationToVar(), true);
}

// Needs an object var, since getDynamicObject gives null for arrays and primitives; keys come back
// in the order they were set, which the key-order test relies on.
std::vector<std::string> keysOf (const juce::var& object)
{
    std::vector<std::string> keys;

    for (auto& property : object.getDynamicObject()->getProperties())
        keys.push_back (property.name.toString().toStdString());

    return keys;
}

/** Every kind, every key away from its default, some settings out of the runtime range. */
void buildFullSetup (ModulationEngine& e)
{
    // Arguments in order are rate, rateMode, syncedNoteValue, barCount, transportSync,
    // phaseOffset, waveform and enabled, as the assertions after the round trip show; a rate of 0
    // is kept in the config but the runtime copy raises it to 0.01.
    const auto lfo = e.createLfo();
    e.setLfoConfig (lfo, 0.0f, 2, 9, 4, true, 0.25f, 2, false);
    e.attachLfoTarget (lfo, "morph", 0.5f);
    e.attachLfoTarget (lfo, "cutoff", -0.3f);

    const auto lfo2 = e.createLfo();
    e.setLfoConfig (lfo2, 3.5f, 1, 5, 1, false, 0.75f, 1, true);
    e.attachLfoTarget (lfo2, "gain", 1.0f);

    const auto follower = e.createEnvelopeFollower();
    // A 30000 Hz filter frequency is saved as given, while the follower's runtime copy holds
    // 20000.
    e.configureEnvelopeFollower (follower, 0.01f, 5000.0f, 3.0f, 1, false, 1, true, 1, 30000.0f);
    e.attachEnvelopeFollowerTarget (follower, "q", 0.7f);

    const auto seq = e.createStepSequencer();
    e.setStepSequencerConfig (seq, 4, 0.6f, 2, true, false);

    for (int i = 0; i < 4; ++i)
        e.setStepSequencerStepValue (seq, i, 0.1f * (float) (i + 1));

    // Step 10 lies past the four steps in use, so the value is held here but never saved; the
    // restored engine shows 0.5 there.
    e.setStepSequencerStepValue (seq, 10, 0.9f);
    e.attachStepSequencerTarget (seq, "drive", 0.25f);

    const auto seq2 = e.createStepSequencer();
    // A step count of 40 is saved as 40, but the runtime uses 32 steps and 32 step values are
    // written.
    e.setStepSequencerConfig (seq2, 40, 0.0f, 0, false, true);

    const auto mseg = e.createMseg();
    e.setMsegConfig (mseg, 2500.0f, 6, true, true, 2, false);
    // Points are time, value, curve type and tension, given out of time order; the runtime copy
    // starts with the 0.9 value and holds the 2.0 tension as 1.0.
    e.setMsegPoints (mseg, { { 0.8f, 0.1f, 1, 0.5f }, { 0.2f, 0.9f, 3, -0.5f }, { 0.5f, 0.4f, 4, 2.0f } });
    e.attachMsegTarget (mseg, "morph", 1.0f);
    // Target ids differ by case only, and both are kept as separate targets.
    e.attachMsegTarget (mseg, "Morph", 0.1f);
}

//==============================================================================
TEST (ModulationState, EmptyEngineWritesFourEmptyArraysAndReadsBackEmpty)
{
    ModulationEngine engine;
    const auto state = engine.modulationToVar();
    // The four keys always appear, even when every array is empty, and in this fixed order.
    EXPECT_EQ (keysOf (state), (std::vector<std::string> { "lfos", "envelopeFollowers", "stepSequencers", "msegs" }));

    for (auto& property : state.getDynamicObject()->getProperties())
    {
        ASSERT_TRUE (property.value.isArray());
        EXPECT_EQ (property.value.size(), 0);
    }

    ModulationEngine fresh;
    fresh.modulationFromVar (state);
    // With nothing restored the id counter starts over at 1.
    EXPECT_EQ (fresh.getNextId(), 1);
    EXPECT_EQ (toText (fresh), toText (engine));
}

TEST (ModulationState, EverySettingSurvivesATextRoundTripIntoAFreshEngine)
{
    ModulationEngine engine;
    buildFullSetup (engine);
    const auto text = toText (engine);

    ModulationEngine fresh;
    fresh.modulationFromVar (juce::JSON::parse (text));
    EXPECT_EQ (toText (fresh), text);
    // buildFullSetup made six modulators with ids 1 to 6 on a fresh engine, so the next id is one
    // above the largest.
    EXPECT_EQ (fresh.getNextId(), 7);

    const auto lfos = fresh.getLfoConfigs();
    ASSERT_EQ (lfos.size(), 2u);
    EXPECT_EQ (lfos[0].rate, 0.0f);
    EXPECT_EQ (lfos[0].rateMode, 2);
    EXPECT_EQ (lfos[0].syncedNoteValue, 9);
    EXPECT_EQ (lfos[0].barCount, 4);
    EXPECT_EQ (lfos[0].phaseOffset, 0.25f);
    EXPECT_EQ (lfos[0].waveform, 2);
    EXPECT_FALSE (lfos[0].enabled);
    ASSERT_EQ (lfos[0].targets.size(), 2u);
    EXPECT_EQ (lfos[0].targets[1].targetId, "cutoff");
    EXPECT_EQ (lfos[0].targets[1].depth, -0.3f);
    EXPECT_EQ (lfos[1].phaseOffset, 0.75f);

    // The config keeps the saved rate of 0 while the runtime copy holds 0.01; barCount and
    // phaseOffset pass through unchanged.
    const auto lfoRuntime = *fresh.getLfoRuntime (lfos[0].id);
    EXPECT_EQ (lfoRuntime.barCount, 4);
    EXPECT_FLOAT_EQ (lfoRuntime.phaseOffset, 0.25f);
    EXPECT_FLOAT_EQ (lfoRuntime.rate, 0.01f);

    const auto follower = fresh.getEnvelopeFollowerConfigs().at (0);
    EXPECT_EQ (follower.attackMs, 0.01f);
    EXPECT_EQ (follower.releaseMs, 5000.0f);
    EXPECT_EQ (follower.sensitivity, 3.0f);
    EXPECT_EQ (follower.detectionMode, 1);
    EXPECT_FALSE (follower.enabled);
    EXPECT_EQ (follower.audioSource, 1);
    EXPECT_TRUE (follower.filterEnabled);
    EXPECT_EQ (follower.filterType, 1);
    EXPECT_EQ (follower.filterFrequency, 30000.0f);
    // Config and runtime differ here: 30000 is stored, 20000 is used.
    EXPECT_FLOAT_EQ (fresh.getEnvelopeFollowerRuntime (follower.id)->filterFrequency, 20000.0f);

    const auto sequencers = fresh.getStepSequencerConfigs();
    ASSERT_EQ (sequencers.size(), 2u);
    EXPECT_EQ (sequencers[0].stepCount, 4);
    EXPECT_EQ (sequencers[0].glide, 0.6f);
    EXPECT_TRUE (sequencers[0].transportSync);
    EXPECT_FLOAT_EQ (sequencers[0].stepValues[3], 0.4f);
    EXPECT_EQ (sequencers[0].stepValues[10], 0.5f);   // only the steps in use travel
    EXPECT_EQ (sequencers[1].stepCount, 40);
    // The config keeps 40 steps while the runtime is held to 32.
    EXPECT_EQ (fresh.getStepSequencerRuntime (sequencers[1].id)->stepCount, 32);

    const auto mseg = fresh.getMsegConfigs().at (0);
    EXPECT_EQ (mseg.durationMs, 2500.0f);
    EXPECT_EQ (mseg.syncedNoteValue, 6);
    EXPECT_TRUE (mseg.tempoSync);
    EXPECT_EQ (mseg.loopMode, 2);
    ASSERT_EQ (mseg.points.size(), 3u);
    EXPECT_EQ (mseg.points[0].time, 0.8f);
    EXPECT_EQ (mseg.points[2].curveTension, 2.0f);
    EXPECT_EQ (mseg.targets.at (1).targetId, "Morph");

    // Runtime points are compared separately because they are reordered and clamped, unlike the
    // stored points above.
    const auto msegRuntime = fresh.getMsegRuntime (mseg.id)->points;
    EXPECT_EQ (msegRuntime[0].value, 0.9f);
    EXPECT_EQ (msegRuntime[1].time, 0.5f);
    EXPECT_EQ (msegRuntime[1].curveTension, 1.0f);
    EXPECT_EQ (msegRuntime[2].time, 1.0f);
}

TEST (ModulationState, KeysComeInTheDocumentedOrderWithTheirTypes)
{
    ModulationEngine engine;
    buildFullSetup (engine);
    const auto state = engine.modulationToVar();

    const auto lfo = state["lfos"][0];
    EXPECT_EQ (keysOf (lfo), (std::vector<std::string> { "id", "rate", "rateMode", "syncedNoteValue", "barCount", "transportSync",
                                                         "phaseOffset", "waveform", "enabled", "targets" }));
    // Integer settings are written as ints and continuous ones as doubles even when whole, such as
    // a rate of 0.0, so their JSON form stays stable.
    EXPECT_TRUE (lfo["id"].isInt());
    EXPECT_TRUE (lfo["rate"].isDouble());
    EXPECT_TRUE (lfo["barCount"].isInt());
    EXPECT_TRUE (lfo["phaseOffset"].isDouble());
    EXPECT_TRUE (lfo["transportSync"].isBool());

    const auto target = lfo["targets"][0];
    EXPECT_EQ (keysOf (target), (std::vector<std::string> { "targetId", "depth" }));
    EXPECT_TRUE (target["targetId"].isString());
    EXPECT_TRUE (target["depth"].isDouble());

    EXPECT_EQ (keysOf (state["envelopeFollowers"][0]),
               (std::vector<std::string> { "id", "attackMs", "releaseMs", "sensitivity", "detectionMode", "enabled",
                                           "audioSource", "filterEnabled", "filterType", "filterFrequency", "targets" }));

    const auto seq = state["stepSequencers"][0];
    EXPECT_EQ (keysOf (seq), (std::vector<std::string> { "id", "stepCount", "glide", "syncedNoteValue", "transportSync",
                                                         "enabled", "stepValues", "targets" }));
    EXPECT_EQ (seq["stepValues"].size(), 4);
    EXPECT_TRUE (seq["stepValues"][0].isDouble());
    // A step count of 40 writes 32 step values, matching the runtime's limit.
    EXPECT_EQ (state["stepSequencers"][1]["stepValues"].size(), 32);

    const auto mseg = state["msegs"][0];
    EXPECT_EQ (keysOf (mseg), (std::vector<std::string> { "id", "durationMs", "syncedNoteValue", "tempoSync", "transportSync",
                                                          "loopMode", "enabled", "points", "targets" }));
    EXPECT_EQ (keysOf (mseg["points"][0]), (std::vector<std::string> { "time", "value", "curveType", "curveTension" }));
    EXPECT_TRUE (mseg["points"][0]["curveType"].isInt());
    EXPECT_EQ ((double) mseg["points"][0]["time"], (double) 0.8f);   // the float widened, not a shorter decimal
}

TEST (ModulationState, NegativeStepCountWritesNoStepValues)
{
    ModulationEngine engine;
    const auto id = engine.createStepSequencer();
    // With a step count of -3 there are no steps in use, so nothing is written, not even one
    // value.
    engine.setStepSequencerConfig (id, -3, 0.0f, 1, false, true);
    EXPECT_EQ (engine.modulationToVar()["stepSequencers"][0]["stepValues"].size(), 0);
}

//==============================================================================
TEST (ModulationState, LfoAbsentKeysTakeTheReadersDefaults)
{
    ModulationEngine engine;
    // Only the id is given, so every other key takes the reader's default.
    engine.modulationFromVar (parse (R"({"lfos": [{"id": 7}]})"));

    const auto lfo = engine.getLfoConfigs().at (0);
    EXPECT_EQ (lfo.id, 7);
    EXPECT_EQ (lfo.rate, 0.0f);
    EXPECT_EQ (lfo.rateMode, 0);
    // The reader's default note value is 3 and its bar count is 1, not zero like the other absent
    // settings.
    EXPECT_EQ (lfo.syncedNoteValue, 3);
    EXPECT_EQ (lfo.barCount, 1);
    EXPECT_FALSE (lfo.transportSync);
    EXPECT_EQ (lfo.phaseOffset, 0.0f);
    EXPECT_EQ (lfo.waveform, 0);
    EXPECT_FALSE (lfo.enabled);
    EXPECT_TRUE (lfo.targets.empty());
    // The next id is 8 because the only restored id is 7.
    EXPECT_FLOAT_EQ (engine.getLfoRuntime (7)->rate, 0.01f);
    EXPECT_EQ (engine.getNextId(), 8);
}

TEST (ModulationState, EnvelopeFollowerAbsentKeysTakeTheReadersDefaults)
{
    ModulationEngine engine;
    // prepare runs before the restore, so the restored follower's runtime is sized at 48 kHz.
    engine.prepare (48000.0, 256);
    engine.modulationFromVar (parse (R"({"envelopeFollowers": [{"id": 2}]})"));

    const auto follower = engine.getEnvelopeFollowerConfigs().at (0);
    // Absent times and sensitivity read as 0 and filterFrequency as 100 in the config; the runtime
    // copy then raises attack to 0.1 and release to 1.0.
    EXPECT_EQ (follower.attackMs, 0.0f);
    EXPECT_EQ (follower.releaseMs, 0.0f);
    EXPECT_EQ (follower.sensitivity, 0.0f);
    EXPECT_EQ (follower.filterFrequency, 100.0f);
    EXPECT_FALSE (follower.enabled);

    const auto runtime = *engine.getEnvelopeFollowerRuntime (2);
    EXPECT_FLOAT_EQ (runtime.attackMs, 0.1f);
    EXPECT_FLOAT_EQ (runtime.releaseMs, 1.0f);
    EXPECT_EQ (runtime.rmsWindowSize, 480);   // prepared at the engine's rate
}

TEST (ModulationState, StepSequencerAbsentKeysTakeTheReadersDefaults)
{
    ModulationEngine engine;
    engine.modulationFromVar (parse (R"({"stepSequencers": [{"id": 3}]})"));

    const auto seq = engine.getStepSequencerConfigs().at (0);
    // Absent stepCount is stored as 0, yet the runtime keeps at least one step, and every stored
    // step value defaults to 0.5.
    EXPECT_EQ (seq.stepCount, 0);
    EXPECT_EQ (seq.glide, 0.0f);
    EXPECT_EQ (seq.syncedNoteValue, 0);
    EXPECT_FALSE (seq.enabled);

    for (auto v : seq.stepValues)
        EXPECT_EQ (v, 0.5f);

    const auto runtime = *engine.getStepSequencerRuntime (3);
    EXPECT_EQ (runtime.stepCount, 1);
    EXPECT_EQ (runtime.value, 0.5f);
    EXPECT_EQ (runtime.currentStep, 0);
}

TEST (ModulationState, MsegAbsentKeysTakeTheReadersDefaults)
{
    ModulationEngine engine;
    engine.modulationFromVar (parse (R"({"msegs": [{"id": 4}]})"));

    const auto mseg = engine.getMsegConfigs().at (0);
    // No points in the config, so an empty points array is written; the runtime still has two
    // points and a 10 ms duration.
    EXPECT_TRUE (mseg.points.empty());
    EXPECT_EQ (mseg.durationMs, 0.0f);
    EXPECT_EQ (mseg.loopMode, 0);
    EXPECT_FALSE (mseg.tempoSync);
    EXPECT_EQ (engine.modulationToVar()["msegs"][0]["points"].size(), 0);

    const auto runtime = *engine.getMsegRuntime (4);
    EXPECT_EQ (runtime.points.size(), 2u);
    EXPECT_FLOAT_EQ (runtime.durationMs, 10.0f);
}

TEST (ModulationState, StepValuesFillFromTheFrontAndIgnoreExtras)
{
    // Builds 40 step values 0.00, 0.01, ... 0.39 for one sequencer; a second sequencer gives
    // stepValues as a number instead of an array.
    juce::String json ("{\"stepSequencers\": [{\"id\": 1, \"stepCount\": 40, \"stepValues\": [");

    for (int i = 0; i < 40; ++i)
        json << (i > 0 ? ", " : "") << juce::String (i / 100.0);

    json << "]}, {\"id\": 2, \"stepValues\": 7}]}";

    ModulationEngine engine;
    engine.modulationFromVar (juce::JSON::parse (json));
    const auto sequencers = engine.getStepSequencerConfigs();
    // Only the first 32 of the 40 values are read, so index 31 holds 0.31, and 32 values are
    // written back.
    EXPECT_FLOAT_EQ (sequencers[0].stepValues[31], 0.31f);
    EXPECT_EQ (engine.modulationToVar()["stepSequencers"][0]["stepValues"].size(), 32);
    // A non-array stepValues is ignored, leaving the 0.5 default.
    EXPECT_EQ (sequencers[1].stepValues[0], 0.5f);
}

// One LFO object as JSON text, with the (targetId, depth) pairs the restore should produce.
struct TargetsCase { const char* lfoJson; std::vector<std::pair<std::string, float>> expected; };

class ModulationStateTargets : public ::testing::TestWithParam<TargetsCase> {};

TEST_P (ModulationStateTargets, ReadsTheArrayOrTheSingleTargetForm)
{
    const auto& c = GetParam();
    ModulationEngine engine;
    // Wraps the case in an lfos array to make a whole state.
    engine.modulationFromVar (parse ((std::string ("{\"lfos\": [") + c.lfoJson + "]}").c_str()));

    const auto targets = engine.getLfoConfigs().at (0).targets;
    ASSERT_EQ (targets.size(), c.expected.size()) << c.lfoJson;

    for (size_t i = 0; i < targets.size(); ++i)
    {
        EXPECT_EQ (targets[i].targetId, c.expected[i].first);
        EXPECT_FLOAT_EQ (targets[i].depth, c.expected[i].second);
    }
}

// A lone targetId/depth pair is read only when targets is absent; an empty targetId gives no
// target; a missing depth reads as 0; inside a targets array non-objects are skipped, entries
// without an id are kept with an empty id, and repeated ids are all kept.
INSTANTIATE_TEST_SUITE_P (Table, ModulationStateTargets, ::testing::Values (
    TargetsCase { R"({"id": 1, "targetId": "morph", "depth": 0.5})", { { "morph", 0.5f } } },
    TargetsCase { R"({"id": 1, "targetId": "morph", "depth": 0.5, "targets": []})", {} },
    TargetsCase { R"({"id": 1, "targetId": ""})", {} },
    TargetsCase { R"({"id": 1, "targetId": "gain"})", { { "gain", 0.0f } } },
    TargetsCase { R"({"id": 1, "targets": [{"targetId": "q", "depth": 0.2}, 5, {"depth": 0.1}, {"targetId": "q", "depth": 0.3}]})",
                  { { "q", 0.2f }, { "", 0.1f }, { "q", 0.3f } } }));

// One state, the next id expected after restoring it and the number of LFOs it should yield.
struct IdCase { const char* json; int expectedNextId; size_t expectedLfos; };

class ModulationStateIds : public ::testing::TestWithParam<IdCase> {};

TEST_P (ModulationStateIds, NextIdLiesAboveEveryRestoredId)
{
    const auto& c = GetParam();
    ModulationEngine engine;
    engine.modulationFromVar (parse (c.json));
    EXPECT_EQ (engine.getNextId(), c.expectedNextId) << c.json;
    EXPECT_EQ (engine.getLfoConfigs().size(), c.expectedLfos);
    // The next creation of any kind takes the expected next id, here through a step sequencer.
    EXPECT_EQ (engine.createStepSequencer(), c.expectedNextId);
}

// Ids from all kinds count (9 gives 10); duplicates are both kept; negative ids leave the counter
// at 1; a numeric string reads as a number; 2147483647 and 1e300 both leave the next id at
// 2147483647 rather than wrapping; an empty object gives 1.
INSTANTIATE_TEST_SUITE_P (Table, ModulationStateIds, ::testing::Values (
    IdCase { R"({"lfos": [{"id": 3}], "msegs": [{"id": 9}]})", 10, 1 },
    IdCase { R"({"lfos": [{"id": 7}, {"id": 7}]})", 8, 2 },
    IdCase { R"({"lfos": [{"id": -4}, {"id": -1}]})", 1, 2 },
    IdCase { R"({"lfos": [{"id": "12"}]})", 13, 1 },
    IdCase { R"({"lfos": [{"id": 2147483647}]})", 2147483647, 1 },
    IdCase { R"({"lfos": [{"id": 1e300}]})", 2147483647, 1 },
    IdCase { R"({})", 1, 0 }));

// One state, followed by how many modulators of each kind should survive its restore.
struct ShapeCase { const char* json; size_t lfos, followers, sequencers, msegs; };

class ModulationStateShapes : public ::testing::TestWithParam<ShapeCase> {};

TEST_P (ModulationStateShapes, ReadsWhatItCanAndSkipsTheRest)
{
    const auto& c = GetParam();
    // The engine starts full, so each case also shows that a restore replaces everything rather
    // than merging into it.
    ModulationEngine engine;
    buildFullSetup (engine);
    engine.modulationFromVar (parse (c.json));

    EXPECT_EQ (engine.getLfoConfigs().size(), c.lfos) << c.json;
    EXPECT_EQ (engine.getEnvelopeFollowerConfigs().size(), c.followers);
    EXPECT_EQ (engine.getStepSequencerConfigs().size(), c.sequencers);
    EXPECT_EQ (engine.getMsegConfigs().size(), c.msegs);
}

// A bare top-level array is read as the LFO list; an lfos key holding an object gives no LFOs; an
// mseg without an id is still made; non-object entries are skipped; primitives, null, malformed
// and empty text restore nothing.
INSTANTIATE_TEST_SUITE_P (Table, ModulationStateShapes, ::testing::Values (
    ShapeCase { R"([{"id": 1}, {"id": 2}])", 2, 0, 0, 0 },
    ShapeCase { R"({"lfos": {"id": 1}, "envelopeFollowers": [{"id": 2}], "msegs": [{}]})", 0, 1, 0, 1 },
    ShapeCase { R"({"lfos": [1, "x", {"id": 5}, [], null]})", 1, 0, 0, 0 },
    ShapeCase { "42", 0, 0, 0, 0 },
    ShapeCase { R"("text")", 0, 0, 0, 0 },
    ShapeCase { "null", 0, 0, 0, 0 },
    ShapeCase { R"({"lfos": [{"id": 1}, )", 0, 0, 0, 0 },     // malformed text parses to nothing
    ShapeCase { "", 0, 0, 0, 0 }));

TEST (ModulationState, MalformedTextLeavesAnEmptyWorkingEngine)
{
    ModulationEngine engine;
    buildFullSetup (engine);
    // A tick first, so offsets are non-zero before the failed restore has to reset them.
    engine.processModulation (0.1f);
    engine.modulationFromVar (parse (R"({"lfos": [{"id": 1, "rate": )"));

    // The failed restore still clears the modulators, the offsets and the id counter.
    EXPECT_EQ (engine.getNextId(), 1);
    EXPECT_EQ (engine.morphOffset.load(), 0.0f);
    EXPECT_EQ (engine.gainOffset.load(), 0.0f);

    const auto id = engine.createLfo();
    EXPECT_EQ (id, 1);
    // A fresh LFO with morph depth 0.5 drives morphOffset to 0.5 after one 0.1 tick, so the
    // cleared engine works normally.
    engine.setLfoConfig (id, 1.0f, 0, 3, 1, false, 0.0f, 2, true);
    engine.attachLfoTarget (id, "morph", 0.5f);
    EXPECT_EQ (engine.processModulation (0.1f), Varo::ModulationTick::modulating);
    EXPECT_FLOAT_EQ (engine.morphOffset.load(), 0.5f);
}

TEST (ModulationState, RestoreRecomputesTheSumsAndRestartsTheModulators)
{
    ModulationEngine engine;
    const auto lfo = engine.createLfo();
    engine.setLfoConfig (lfo, 0.75f, 0, 3, 1, false, 0.0f, 3, true);
    engine.attachLfoTarget (lfo, "gain", 1.0f);
    engine.processModulation (1.0f);
    // The gain offset is 0.5 after one tick, so the restore below has a non-zero sum to clear.
    ASSERT_FLOAT_EQ (engine.gainOffset.load(), 0.5f);

    engine.modulationFromVar (parse (R"({"lfos": [{"id": 1, "rate": 0.75, "waveform": 3, "enabled": true}],
                                         "stepSequencers": [{"id": 2, "enabled": true, "stepCount": 4,
                                                             "targets": [{"targetId": "morph", "depth": 0.6}]}]})"));
    // Sums are recomputed as part of the restore, without waiting for a tick: the restored LFO has
    // no targets, so gain drops to 0; the sequencer's default step value 0.5 times depth 0.6 gives
    // the morph offset of 0.3.
    EXPECT_EQ (engine.gainOffset.load(), 0.0f);
    EXPECT_FLOAT_EQ (engine.morphOffset.load(), 0.3f);
    // The LFO restarts at phase 0 rather than keeping the phase it had reached.
    EXPECT_EQ (engine.getLfoValue (1).phase, 0.0f);
}
//==============================================================================
TEST (ModulationState, NumbersThatAreNotFiniteReadAsAbsentAndSurviveASave)
{
    ModulationEngine engine;
    // Strings naming nan or inf and literals past the double range such as 1e400 arrive as
    // non-finite numbers, each of which must read as if the key were absent.
    engine.modulationFromVar (parse (R"({
        "lfos": [{"id": "inf", "rate": "nan", "syncedNoteValue": 1e400, "phaseOffset": 1e400, "barCount": "-2147483648",
                  "enabled": "-2147483648", "targets": [{"targetId": "morph", "depth": -1e400}]}],
        "envelopeFollowers": [{"id": 4, "attackMs": "nan", "filterFrequency": 1e400}],
        "stepSequencers": [{"id": 2, "stepCount": 4, "glide": "-inf", "stepValues": [0.25, "nan", 1e400, 0.75]}],
        "msegs": [{"id": 3, "durationMs": "inf", "points": [{"time": "nan", "value": 1e999, "curveTension": "-inf"}]}]})"));

    const auto lfo = engine.getLfoConfigs().at (0);
    // A non-finite id reads as 0, and syncedNoteValue falls back to its default of 3.
    EXPECT_EQ (lfo.id, 0);
    EXPECT_EQ (lfo.rate, 0.0f);
    EXPECT_EQ (lfo.syncedNoteValue, 3);
    EXPECT_EQ (lfo.phaseOffset, 0.0f);
    EXPECT_EQ (lfo.barCount, std::numeric_limits<int>::min());   // finite: stored as read, the runtime clamps it
    // The string "-2147483648" is a finite number, so enabled reads as true from a non-zero value.
    EXPECT_TRUE (lfo.enabled);
    ASSERT_EQ (lfo.targets.size(), 1u);
    EXPECT_EQ (lfo.targets[0].depth, 0.0f);

    const auto follower = engine.getEnvelopeFollowerConfigs().at (0);
    EXPECT_EQ (follower.attackMs, 0.0f);
    EXPECT_EQ (follower.filterFrequency, 100.0f);

    const auto sequencer = engine.getStepSequencerConfigs().at (0);
    EXPECT_EQ (sequencer.glide, 0.0f);
    EXPECT_EQ (sequencer.stepValues[0], 0.25f);
    // Non-finite step values take the 0.5 default while finite neighbours keep their values.
    EXPECT_EQ (sequencer.stepValues[1], 0.5f);
    EXPECT_EQ (sequencer.stepValues[2], 0.5f);
    EXPECT_EQ (sequencer.stepValues[3], 0.75f);

    const auto mseg = engine.getMsegConfigs().at (0);
    EXPECT_EQ (mseg.durationMs, 0.0f);
    ASSERT_EQ (mseg.points.size(), 1u);
    // Each non-finite point field reads as 0 but the point itself is kept.
    EXPECT_EQ (mseg.points[0].time, 0.0f);
    EXPECT_EQ (mseg.points[0].value, 0.0f);
    EXPECT_EQ (mseg.points[0].curveTension, 0.0f);

    engine.processModulation (0.1f);
    // Even with these extremes the offsets stay finite after a tick.
    EXPECT_TRUE (std::isfinite (engine.morphOffset.load()));

    ModulationEngine restored;
    restored.modulationFromVar (parse (toText (engine).toRawUTF8()));
    // What was read saves and restores to identical text, so no non-finite value reaches the
    // output.
    EXPECT_EQ (toText (restored), toText (engine));
}

TEST (ModulationState, IntegersBeyondTheIntRangeAreHeldToIt)
{
    ModulationEngine engine;
    // Integer literals beyond 32 bits, and a numeric string, are held to the int range rather than
    // wrapped.
    engine.modulationFromVar (parse (R"({"lfos": [{"id": 123456789012345678901234567890, "waveform": -99999999999999999999,
                                                   "rateMode": "99999999999"}]})"));
    const auto lfo = engine.getLfoConfigs().at (0);
    EXPECT_EQ (lfo.id, std::numeric_limits<int>::max());
    EXPECT_EQ (lfo.waveform, std::numeric_limits<int>::min());
    EXPECT_EQ (lfo.rateMode, std::numeric_limits<int>::max());
    // The next id stays at the int maximum rather than wrapping past it.
    EXPECT_EQ (engine.getNextId(), std::numeric_limits<int>::max());
}
} // namespace

namespace
{
// The engine makes no more modulators or targets than a saved state may hold, so that whatever the
// page builds restores: a full setup of 64 of each kind with 64 targets each comes back whole.
TEST (ModulationBounds, TheEngineMakesNoMoreThanAStateRestores)
{
    // One creator per kind, so the same loop checks the per-kind limit for all four kinds.
    Varo::ModulationEngine engine;
    const std::function<int()> creators[] = { [&] { return engine.createLfo(); }, [&] { return engine.createEnvelopeFollower(); },
                                              [&] { return engine.createStepSequencer(); }, [&] { return engine.createMseg(); } };
    std::vector<int> firstIds;

    for (const auto& create : creators)
    {
        for (int i = 0; i < Varo::maxModulatorsPerKind; ++i)
        {
            const auto id = create();
            // A created modulator always gets a positive id; 0 marks a refused creation.
            ASSERT_GT (id, 0);

            if (i == 0)
                firstIds.push_back (id);
        }

        EXPECT_EQ (create(), 0); // the 65th of the kind is not made
    }

    // The loop runs one more time than the limit allows, so the last target is refused and the
    // count stays at the limit.
    for (int t = 0; t <= Varo::maxTargetsPerModulator; ++t)
        engine.attachLfoTarget (firstIds[0], "target " + std::to_string (t), 0.1f);

    EXPECT_EQ (engine.getLfoConfigs().size(), (size_t) Varo::maxModulatorsPerKind);
    EXPECT_EQ (engine.getMsegConfigs().size(), (size_t) Varo::maxModulatorsPerKind);
    EXPECT_EQ (engine.getLfoConfigs()[0].targets.size(), (size_t) Varo::maxTargetsPerModulator);

    const auto saved = engine.modulationToVar();
    // modulationStateProblem returns an empty string for a state within every bound, and its text
    // is printed on failure.
    EXPECT_TRUE (Varo::modulationStateProblem (saved).isEmpty()) << Varo::modulationStateProblem (saved);

    Varo::ModulationEngine restored;
    // Goes through text so the full-size state is also checked after a parse.
    restored.modulationFromVar (juce::JSON::parse (juce::JSON::toString (saved)));
    EXPECT_EQ (restored.getStepSequencerConfigs().size(), (size_t) Varo::maxModulatorsPerKind);
    EXPECT_EQ (restored.getLfoConfigs()[0].targets.size(), (size_t) Varo::maxTargetsPerModulator);
}

TEST (ModulationBounds, AStateBeyondABoundRestoresNothing)
{
    // Builds one LFO state with n targets named t0, t1 and so on, each with depth 0.1.
    const auto manyTargets = [] (int n)
    {
        juce::String targets;
        for (int i = 0; i < n; ++i)
            targets << (i > 0 ? ", " : "") << "{\"targetId\": \"t" << i << "\", \"depth\": 0.1}";
        return "{\"lfos\": [{\"id\": 1, \"targets\": [" + targets + "]}]}";
    };

    const auto at64 = manyTargets (64), at65 = manyTargets (65);
    // 64 targets restore the LFO; 65 break a bound and restore nothing at all.
    const std::pair<juce::String, size_t> cases[] = { { at64, 1 }, { at65, 0 } };

    for (const auto& [json, lfos] : cases)
    {
        Varo::ModulationEngine engine;
        // An LFO made before the restore shows that even an over-bound state clears what was there
        // before it.
        engine.createLfo();
        engine.modulationFromVar (juce::JSON::parse (json));
        EXPECT_EQ (engine.getLfoConfigs().size(), lfos);
    }
}

// Keys this version does not read, at the top and in a modulator, come back from a restore and a
// save exactly as with names JUCE's parser pooled, yet none of their names reaches the pool.
TEST (ModulationState, UnknownKeysStayTextFromRestoreToSave)
{
    // Builds a state with an unknown top-level key holding a nested unknown key and a mixed array,
    // an unknown key inside an LFO, an empty msegs array and a top-level waveform key.
    const auto stateWith = [] (const std::string& outer, const std::string& inner, const std::string& inModulator)
    {
        return R"({")" + outer + R"(": {")" + inner + R"(": [1, 2.5, {"id": 3}]}, "lfos": [{"id": 1, "rate": 0.5, ")" + inModulator
               + R"(": "x", "enabled": true}], "msegs": [], "waveform": 2})";
    };

    // With names JUCE's parser pools, as the engine has always written them back.
    ModulationEngine pooled;
    pooled.modulationFromVar (parse (stateWith ("outer", "inner", "mine").c_str()));
    // The text written after restoring from a plain JUCE parse, used as the reference.
    const auto expected = toText (pooled);

    VaroTest::holdPoolStill();
    // A fresh Uuid makes the names unique to this run, so they cannot already be in the pool and
    // the final pool check means something.
    const auto run = juce::Uuid().toDashedString().toStdString();
    const auto outer = "outer-" + run, inner = "inner-" + run, mine = "mine-" + run;
    const auto text = stateWith (outer, inner, mine);
    // The state is parsed with the engine's own name list instead of JUCE's parser; the result is
    // an optional that holds nothing when parsing fails.
    const auto read = Varo::Platform::parseJsonBytes (text.data(), text.size(), Varo::modulationJsonNames());
    ASSERT_TRUE (read.has_value());

    ModulationEngine engine;
    // Starts at -1 so the check below also proves the restore wrote this count.
    int notKept = -1;
    engine.modulationFromVar (*read, &notKept);
    EXPECT_EQ (notKept, 0);
    const auto written = toText (engine);

    // Output must match the pooled reference, with the run-specific names swapped in, in both
    // compact and multi-line spacing.
    for (const auto* spacing : { "compact", "multi-line" })
    {
        SCOPED_TRACE (spacing);
        const auto format = juce::String (spacing) == "compact" ? juce::JSON::FormatOptions{}.withSpacing (juce::JSON::Spacing::none)
                                                                : juce::JSON::FormatOptions{};
        EXPECT_EQ (juce::JSON::toString (engine.modulationToVar(), format),
                   juce::JSON::toString (pooled.modulationToVar(), format).replace ("outer", outer).replace ("inner", inner).replace ("mine", mine));
    }

    // Restored from what it wrote, it writes the same again.
    const auto again = Varo::Platform::parseJsonText (written, Varo::modulationJsonNames());
    ModulationEngine restored;
    // Restores from the engine's own text, parsed the same way as before.
    restored.modulationFromVar (*again);
    EXPECT_EQ (toText (restored), written);

    // The unknown names must still be missing from the identifier pool after restoring and saving.
    for (const auto& name : { outer, inner, mine })
        EXPECT_FALSE (VaroTest::identifierPoolHolds (name)) << name;

    EXPECT_TRUE (expected.contains ("\"waveform\": 2")) << "a name the format knows, unknown at the top, is kept too";
}
} // namespace
