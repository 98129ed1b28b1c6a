// The one undo history as the page meets it through "undo", "redo" and "getUndoRedoState": while a
// preset is edited they reach the steps made since EDIT and nothing before; leaving unsaved leaves
// the history as it was at EDIT; a change of the states that moves Morph is one step; a removed
// modulator is a step that puts it back where it was.

#include "NativesTestSupport.h"

#include "presets/PresetJson.h"

#include <cmath>

namespace
{
using namespace VaroTest;

/** A control moved as the editor's attachments move one: a transaction of its own, the value
    written into the history as the parameter state's timer writes it. */
void gesture (Varo::VaroAudioProcessor& p, juce::RangedAudioParameter& parameter, float plainValue)
{
    // Opening a transaction first makes each gesture its own undo step instead of joining the one
    // before.
    p.undoManager.beginNewTransaction();
    parameter.beginChangeGesture();
    // setValueNotifyingHost takes a normalised value, so the plain value goes through the
    // parameter's range first; for a switch, 1.0f maps to on.
    parameter.setValueNotifyingHost (parameter.convertTo0to1 (plainValue));
    parameter.endChangeGesture();
    // The copy is discarded; the call writes the value into the value tree now, so the step exists
    // before the caller goes on.
    p.valueTreeState.copyState();
}

// Rounding lets float morph values compare exactly with the whole positions used in the tables.
int morphOf (Varo::VaroAudioProcessor& p) { return juce::roundToInt (p.parameterSet.morph->get()); }
bool on (juce::AudioParameterBool& b) { return b.get(); }
bool canUndo (NativesHarness& n) { return (bool) n.call ("getUndoRedoState")["canUndo"]; }
bool canRedo (NativesHarness& n) { return (bool) n.call ("getUndoRedoState")["canRedo"]; }
// States are written on one line so that two working presets can be compared as strings.
std::string statesOf (const Varo::PresetPtr& preset) { return juce::JSON::toString (Varo::statesToVar (preset->states), true).toStdString(); }

//==============================================================================
struct BeforeEdit
{
    const char* description;
    std::function<void (NativesHarness&)> make;  // one step before EDIT
    std::function<bool (NativesHarness&)> made;  // true while that step is in effect
};

void PrintTo (const BeforeEdit& c, std::ostream* os) { *os << c.description; }

class ReachWhileEditing : public ::testing::TestWithParam<BeforeEdit> {};

TEST_P (ReachWhileEditing, OnlyTheStepsSinceEditOfEveryKindThenTheEarlierOnesAgain)
{
    NativesHarness n;
    n.harness.prepare (48000.0, 256);
    auto& p = n.processor();
    // Morph goes to 114 first, so the history already holds a step below the case's own step.
    gesture (p, *p.parameterSet.morph, 114.0f);
    GetParam().make (n);
    ASSERT_TRUE (GetParam().made (n));
    // Whatever Morph reads after the case's step is what leaving the edit unsaved has to restore.
    const auto morphAtEdit = morphOf (p);

    // Entering edit mode puts every earlier step out of undo's reach, while the case's change
    // stays in effect.
    n.call ("enterEditMode", args ("Top Loop Shaper"));
    EXPECT_FALSE (canUndo (n)) << "nothing made since EDIT";
    EXPECT_FALSE ((bool) n.call ("undo"));
    EXPECT_TRUE (GetParam().made (n));

    // Steps of the edit, of every kind: a pick (Morph), a drag, a switch.
    gesture (p, *p.parameterSet.morph, 127.0f);
    // Sets the gain of point 1 of state 15 to -3, the value the second undo below is checked to
    // take back.
    n.call ("updateEQPoint", args (15, 1, 700.0, 1.0, -3.0, 0.0, "none", 1));
    gesture (p, *p.parameterSet.delta, 1.0f);

    EXPECT_TRUE ((bool) n.call ("undo"));
    EXPECT_FALSE (on (*p.parameterSet.delta));
    EXPECT_TRUE ((bool) n.call ("undo"));
    // After the drag is undone, the gain is more than 0.01 away from -3, whatever it was before.
    EXPECT_GT (std::abs (p.presetManager.getWorkingPreset()->states[15][1].gain + 3.0f), 0.01f);
    EXPECT_TRUE ((bool) n.call ("undo"));
    EXPECT_EQ (morphOf (p), morphAtEdit);
    EXPECT_FALSE (canUndo (n));
    EXPECT_FALSE ((bool) n.call ("undo")) << "the edit's beginning is as far as undo goes";
    EXPECT_TRUE (GetParam().made (n));

    // Redo walks forward in the same order: Morph to 127, the drag, then Delta.
    EXPECT_TRUE ((bool) n.call ("redo"));
    EXPECT_EQ (morphOf (p), 127);
    EXPECT_TRUE ((bool) n.call ("redo"));
    EXPECT_TRUE ((bool) n.call ("redo"));
    EXPECT_TRUE (on (*p.parameterSet.delta));
    EXPECT_FALSE (canRedo (n));

    // Left (unsaved): the switch the user turned on stays on, as a step of its own after the edit;
    // then the step before EDIT.
    n.call ("exitEditMode");
    EXPECT_TRUE (on (*p.parameterSet.delta));
    // Morph returns to its value at EDIT even though the edit left it at 127, while Delta, a
    // switch outside the preset, does not.
    EXPECT_EQ (morphOf (p), morphAtEdit);
    // The first undo after leaving removes Delta's step and the second removes the case's step;
    // the Morph 114 step still lies below them.
    EXPECT_TRUE ((bool) n.call ("undo"));
    EXPECT_FALSE (on (*p.parameterSet.delta));
    EXPECT_TRUE (GetParam().made (n));
    EXPECT_TRUE ((bool) n.call ("undo"));
    EXPECT_FALSE (GetParam().made (n));
}

// Each row makes a different kind of step before EDIT: a switch, a float, a choice set to index 2
// by the plain value 2.0f, and a preset load.
INSTANTIATE_TEST_SUITE_P (Table, ReachWhileEditing, ::testing::Values (
    BeforeEdit { "a switch turned on (HP)",
                 [] (NativesHarness& n) { gesture (n.processor(), *n.processor().parameterSet.highpassEnabled, 1.0f); },
                 [] (NativesHarness& n) { return on (*n.processor().parameterSet.highpassEnabled); } },
    BeforeEdit { "Morph typed (85)",
                 [] (NativesHarness& n) { gesture (n.processor(), *n.processor().parameterSet.morph, 85.0f); },
                 [] (NativesHarness& n) { return morphOf (n.processor()) == 85; } },
    BeforeEdit { "a choice (oversampling 4x)",
                 [] (NativesHarness& n) { gesture (n.processor(), *n.processor().parameterSet.oversamplingFactor, 2.0f); },
                 [] (NativesHarness& n) { return n.processor().parameterSet.oversamplingFactor->getIndex() == 2; } },
    BeforeEdit { "a preset loaded",
                 [] (NativesHarness& n) { n.call ("loadPreset", args ("Resonator")); },
                 [] (NativesHarness& n) { return n.processor().getCurrentPresetName() == "Resonator"; } }));

//==============================================================================
TEST (UnsavedEdits, LeaveTheHistoryAsItWasAtEditWhateverWasDoneMeanwhile)
{
    NativesHarness n;
    n.harness.prepare (48000.0, 256);
    auto& p = n.processor();
    // Two steps before any edit: Morph to 42, then the high-pass switch.
    gesture (p, *p.parameterSet.morph, 42.0f);
    gesture (p, *p.parameterSet.highpassEnabled, 1.0f);

    // Three edits left unsaved, each with picks, a drag and a state added: none leaves a step.
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE (round);
        n.call ("enterEditMode", args ("Top Loop Shaper"));
        gesture (p, *p.parameterSet.morph, 127.0f);
        n.call ("updateEQPoint", args (15, 1, 700.0, 1.0, -3.0, 0.0, "none", 1));
        n.call ("addState", args (true));
        gesture (p, *p.parameterSet.morph, 17.0f);
        // The undo inside the edit leaves a redo step, which also has to be gone after leaving.
        n.call ("undo"); // one step back inside the edit: its redo goes too
        n.call ("exitEditMode");

        EXPECT_EQ (morphOf (p), 42) << "Morph is back where it was at EDIT";
        EXPECT_FALSE (canRedo (n)) << "nothing of the edit can be redone";
        EXPECT_TRUE (canUndo (n));
    }

    // The three edits left no steps behind, so this undo reaches the high-pass step, the next one
    // the Morph 42 step back to 0, and a third finds nothing.
    EXPECT_TRUE ((bool) n.call ("undo"));
    EXPECT_FALSE (on (*p.parameterSet.highpassEnabled)) << "the first undo after the edits takes back the step before them";
    EXPECT_EQ (morphOf (p), 42);
    EXPECT_TRUE ((bool) n.call ("undo"));
    EXPECT_EQ (morphOf (p), 0);
    EXPECT_FALSE ((bool) n.call ("undo"));
}

TEST (UnsavedEdits, AnEditWithoutAStepLeavesEvenTheStepsToRedo)
{
    NativesHarness n;
    n.harness.prepare (48000.0, 256);
    auto& p = n.processor();
    gesture (p, *p.parameterSet.highpassEnabled, 1.0f);
    gesture (p, *p.parameterSet.delta, 1.0f);
    // Undoing Delta leaves one step to undo and one to redo; both lists are kept for the
    // comparison after leaving.
    ASSERT_TRUE ((bool) n.call ("undo"));
    const auto undos = p.undoManager.getUndoDescriptions(), redos = p.undoManager.getRedoDescriptions();

    // Looked at, left: the history is as it was, the Delta step still there to redo.
    n.call ("enterEditMode", args ("Basic 4-Band Morph"));
    // Inside the edit, neither the earlier step to undo nor the one waiting to be redone can be
    // reached.
    EXPECT_FALSE (canUndo (n));
    EXPECT_FALSE (canRedo (n)) << "nothing since EDIT to redo";
    n.call ("exitEditMode");
    EXPECT_EQ (p.undoManager.getUndoDescriptions(), undos);
    EXPECT_EQ (p.undoManager.getRedoDescriptions(), redos);
    EXPECT_TRUE ((bool) n.call ("redo"));
    EXPECT_TRUE (on (*p.parameterSet.delta));

    // With a step, the steps to redo go, as after any new step; the history is as at EDIT otherwise.
    ASSERT_TRUE ((bool) n.call ("undo"));
    n.call ("enterEditMode", args ("Basic 4-Band Morph"));
    // A Morph step made inside the edit: after leaving, Morph reverts, but Delta's redo is gone as
    // after any new step, and the high-pass step can still be undone.
    gesture (p, *p.parameterSet.morph, 127.0f);
    n.call ("exitEditMode");
    EXPECT_FALSE (canRedo (n));
    EXPECT_TRUE ((bool) n.call ("undo"));
    EXPECT_FALSE (on (*p.parameterSet.highpassEnabled));
}

TEST (UnsavedEdits, KeepWhatTheUserChangedOutsideThePresetAsStepsAfterIt)
{
    NativesHarness n;
    n.harness.prepare (48000.0, 256);
    auto& p = n.processor();
    gesture (p, *p.parameterSet.highpassEnabled, 1.0f);
    // The native answers with the new modulator's id, which is then given a gain target directly
    // through the engine.
    const auto lfo = (int) n.call ("addModulator");
    p.modulationEngine.attachLfoTarget (lfo, "gain", 0.5f);

    n.call ("enterEditMode", args ("Basic 4-Band Morph"));
    // Inside the edit: Morph, which the preset holds, then Delta and output gain, which it does
    // not, then a modulator removal.
    gesture (p, *p.parameterSet.morph, 127.0f);
    gesture (p, *p.parameterSet.delta, 1.0f);
    gesture (p, *p.parameterSet.outputGain, -6.0f);
    n.call ("removeModulator", args (lfo));
    n.call ("exitEditMode");

    // Morph goes back; Delta, the output gain and the removal stay, and stay undoable.
    EXPECT_EQ (morphOf (p), 0);
    EXPECT_TRUE (on (*p.parameterSet.delta));
    EXPECT_NEAR (p.parameterSet.outputGain->get(), -6.0f, 0.01f);
    EXPECT_FALSE (p.modulationEngine.findModulator (Varo::ModulationEngine::Kind::lfo, lfo).has_value());

    // Undo order after leaving: the removal first, then Delta and output gain together, then the
    // high-pass step from before EDIT.
    EXPECT_TRUE ((bool) n.call ("undo"));
    EXPECT_TRUE (p.modulationEngine.findModulator (Varo::ModulationEngine::Kind::lfo, lfo).has_value()) << "the removal, first";
    EXPECT_TRUE ((bool) n.call ("undo"));
    EXPECT_FALSE (on (*p.parameterSet.delta));
    EXPECT_NEAR (p.parameterSet.outputGain->get(), 0.0f, 0.01f) << "the controls, as one step";
    EXPECT_TRUE ((bool) n.call ("undo"));
    EXPECT_FALSE (on (*p.parameterSet.highpassEnabled)) << "then what came before EDIT";
    EXPECT_EQ (morphOf (p), 0);
}

TEST (UnsavedEdits, ASavedEditKeepsItsStepsBehindItsLoad)
{
    NativesHarness n;
    n.harness.prepare (48000.0, 256);
    auto& p = n.processor();
    // The edit's Morph move is saved: the working preset is renamed "Kept", saved to the "User"
    // category, and exitEditMode is given the saved name.
    n.call ("enterEditMode", args ("Basic 4-Band Morph"));
    gesture (p, *p.parameterSet.morph, 127.0f);
    n.call ("renameWorkingPreset", args ("Kept"));
    ASSERT_TRUE ((bool) n.call ("saveUserPreset", args ("User"))["success"]);
    n.call ("exitEditMode", args ("Kept"));

    // Unlike leaving unsaved, saving keeps Morph at 127.
    EXPECT_EQ (morphOf (p), 127) << "Morph stays where it was put";
    EXPECT_TRUE ((bool) n.call ("undo"));
    EXPECT_EQ (p.getCurrentPresetName(), "Basic 4-Band Morph") << "the saved preset's selection first";
    EXPECT_TRUE ((bool) n.call ("undo"));
    EXPECT_EQ (morphOf (p), 0) << "then the pick made while editing";
}

//==============================================================================
struct StateChange
{
    const char* description;
    const char* native;
    Args arguments;
    int statesAfter, morphAfter;
};

void PrintTo (const StateChange& c, std::ostream* os) { *os << c.description; }

class StateChangesWithMorph : public ::testing::TestWithParam<StateChange> {};

TEST_P (StateChangesWithMorph, AreOneStepThatUndoTakesBackWhole)
{
    const auto& c = GetParam();
    NativesHarness n;
    n.harness.prepare (48000.0, 256);
    auto& p = n.processor();
    n.call ("enterEditMode", args ("Top Loop Shaper"));
    gesture (p, *p.parameterSet.morph, 42.0f); // state F of 16
    const auto before = p.presetManager.getWorkingPreset();
    ASSERT_EQ (before->states.size(), 16);

    n.call (c.native, c.arguments);
    const auto after = p.presetManager.getWorkingPreset();
    EXPECT_EQ (after->states.size(), c.statesAfter);
    EXPECT_EQ (morphOf (p), c.morphAfter);

    EXPECT_TRUE ((bool) n.call ("undo"));
    // One undo restores both the state list and Morph, so the state change and the Morph move form
    // a single step.
    EXPECT_EQ (statesOf (p.presetManager.getWorkingPreset()), statesOf (before)) << "one undo: the states as they were";
    EXPECT_EQ (morphOf (p), 42) << "and Morph on the state it was on";
    EXPECT_TRUE ((bool) n.call ("redo"));
    EXPECT_EQ (statesOf (p.presetManager.getWorkingPreset()), statesOf (after));
    EXPECT_EQ (morphOf (p), c.morphAfter);
}

// The expected positions fit states spread evenly over 0 to 127, state i of N at i × 127 / (N −
// 1): F, index 5 of 16, sits at 42.3, so 42; after F is removed, index 5 of 15 sits at 45.4, so
// 45; F moved to index 6 of 16 sits at 50.8, so 51; a new 17th state sits at 127.
INSTANTIATE_TEST_SUITE_P (Table, StateChangesWithMorph, ::testing::Values (
    StateChange { "state F removed: Morph on the state that takes its place", "removeState", args (5, true), 15, 45 },
    StateChange { "the last state removed: Morph on the new last", "removeState", args (15, true), 15, 127 },
    StateChange { "a state added: Morph on it", "addState", args (true), 17, 127 },
    StateChange { "state F moved later: Morph follows it", "reorderState", args (5, 6, true), 16, 51 },
    StateChange { "without the page's wish Morph stays (the Part's removeState)", "removeState", args (5), 15, 42 }));

//==============================================================================
TEST (ModulatorRemovals, AreStepsThatPutTheModulatorBackWhereItWasWithItsId)
{
    NativesHarness n;
    n.harness.prepare (48000.0, 256);
    auto& p = n.processor();
    // Five modulators of four kinds; the removals below take their ids to be 1 to 5 in order of
    // creation.
    for (const auto* add : { "addModulator", "addEnvelopeFollower", "addModulator", "addStepSequencer", "addMSEG" })
        n.call (add);
    // Settings for modulator 3, a morph target for it, a step value on the sequencer and a target
    // on the MSEG, so the listing holds settings and targets that every undo has to bring back.
    n.call ("setModulatorConfig", args (3, 3.5, 0, 3, 1, false, 0.25, 2, true));
    n.call ("addModulatorTarget", args (3, "morph", -0.4));
    n.call ("setStepSequencerStepValue", args (4, 0, 0.9));
    n.call ("addMSEGTarget", args (5, "drive", 0.3));
    // The listing of all five, which each undo has to reproduce exactly.
    const auto listing = describe (n.call ("getModulators"));

    struct Removal { const char* native; int id; };
    for (const auto& r : { Removal { "removeModulator", 3 }, Removal { "removeModulator", 1 }, Removal { "removeEnvelopeFollower", 2 },
                           Removal { "removeStepSequencer", 4 }, Removal { "removeMSEG", 5 } })
    {
        SCOPED_TRACE (juce::String (r.native) + " " + juce::String (r.id));
        n.call (r.native, args (r.id));
        const auto without = describe (n.call ("getModulators"));
        // The trailing comma keeps a search for one id from matching a longer id that starts with
        // the same digit.
        EXPECT_EQ (without.find ("\"id\":" + std::to_string (r.id) + ","), std::string::npos);

        EXPECT_TRUE ((bool) n.call ("undo"));
        EXPECT_EQ (describe (n.call ("getModulators")), listing) << "back in its place, with its id, settings and targets";
        EXPECT_TRUE ((bool) n.call ("redo"));
        EXPECT_EQ (describe (n.call ("getModulators")), without);
        // A last undo restores the full set before the next removal, so every round starts from
        // the same listing, and processNoise has to succeed with the modulators restored.
        EXPECT_TRUE ((bool) n.call ("undo"));
        EXPECT_TRUE (n.processNoise());
    }

    // An id no modulator has is no step.
    const auto undos = p.undoManager.getUndoDescriptions();
    // 77 matches no modulator, so the history is left unchanged.
    n.call ("removeModulator", args (77));
    EXPECT_EQ (p.undoManager.getUndoDescriptions(), undos);
}

TEST (ModulatorRemovals, TheOfferTakesBackOnlyTheNewestStep)
{
    NativesHarness n;
    n.harness.prepare (48000.0, 256);
    auto& p = n.processor();
    const auto id = (int) n.call ("addModulator");
    n.call ("addModulatorTarget", args (id, "morph", 0.5));
    n.call ("removeModulator", args (id));

    // Something newer: the offer does nothing; the history moves on as it is.
    gesture (p, *p.parameterSet.morph, 51.0f);
    EXPECT_EQ (describe (n.call ("undoModulatorRemoval", args (id))), "bool:false");
    EXPECT_FALSE (p.modulationEngine.findModulator (Varo::ModulationEngine::Kind::lfo, id).has_value());
    EXPECT_EQ (morphOf (p), 51);

    // Undo takes back the Morph move; then the removal is the newest, and the offer takes it back.
    EXPECT_TRUE ((bool) n.call ("undo"));
    EXPECT_EQ (morphOf (p), 0);
    // Only the removed modulator's id is accepted.
    EXPECT_EQ (describe (n.call ("undoModulatorRemoval", args (id + 1))), "bool:false") << "another modulator's";
    // Once accepted, the offer takes back the removal like an undo: the modulator returns with its
    // morph target, and the step can be redone.
    EXPECT_EQ (describe (n.call ("undoModulatorRemoval", args (id))), "bool:true");
    EXPECT_TRUE (p.modulationEngine.isTargetModulated ("morph"));
    EXPECT_TRUE (canRedo (n)) << "and it can be redone";
}
} // namespace
