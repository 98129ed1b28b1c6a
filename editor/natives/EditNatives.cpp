// The natives that create and edit the working preset and switch edit mode. The preset manager
// edits a copy and publishes it as a new snapshot; while edit mode is on the processor plays the
// published snapshot, so the audio thread never sees a preset change under it.

#include "editor/natives/NativeArguments.h"
#include "editor/natives/NativeGroups.h"
#include "plugin/PluginProcessor.h"
#include "plugin/PresetChangeAction.h"
#include "presets/PresetJson.h"

namespace Varo::Natives
{
namespace
{
    using Args = const NativeArguments&;

    /** One step of editing the working preset in the undo history: the preset before and after it.
        Undone or redone, it puts that snapshot back and the engine plays it; once its working
        preset is gone (edit mode left), it does nothing, and the undo natives pass over it. */
    class WorkingPresetStep final : public juce::UndoableAction
    {
    public:
        WorkingPresetStep (VaroAudioProcessor& processorIn, int sessionIn, int stepIn, PresetPtr beforeIn, PresetPtr afterIn)
            : processor (processorIn), session (sessionIn), step (stepIn), before (std::move (beforeIn)), after (std::move (afterIn))
        {
        }

        bool perform() override
        {
            // The first perform is the change the native has just made.
            if (std::exchange (firstPerform, false))
                return true;

            return put (after);
        }

        bool undo() override { return put (before); }

        int getSizeInUnits() override { return 1; }

        juce::UndoableAction* createCoalescedAction (juce::UndoableAction* next) override
        {
            // The calls of one drag are one step.
            auto* later = dynamic_cast<WorkingPresetStep*> (next);

            if (later == nullptr || later->session != session || later->step != step || step < 0)
                return nullptr;

            auto* merged = new WorkingPresetStep (processor, session, step, before, later->after);
            merged->firstPerform = false;
            return merged;
        }

    private:
        bool put (const PresetPtr& snapshot)
        {
            if (processor.presetManager.restoreWorkingPreset (session, snapshot) && processor.editModeActive.load())
                processor.applyMorph (processor.getEffectiveMorph(), false);

            return true; // never fails: a failed step would clear the whole history
        }

        VaroAudioProcessor& processor;
        const int session, step;
        const PresetPtr before, after;
        bool firstPerform = true;
    };

    /** Puts Morph on a state's step (of so many states), as a pick of that state does. */
    void putMorphOnState (VaroAudioProcessor& p, int state, int numStates)
    {
        if (numStates < 2)
            return;

        auto& morph = *p.parameterSet.morph;
        morph.beginChangeGesture();
        morph.setValueNotifyingHost (morph.convertTo0to1 ((float) juce::roundToInt (127.0 * state / (numStates - 1))));
        morph.endChangeGesture();
    }

    /** Records a change of the working preset while editing, as one undo step; calls carrying the
        same step number (one drag) join it. step -1: a step of its own. A state given in
        morphOnState (of the changed list) puts Morph on it within the same step, so that one undo
        takes back both. */
    void recordEditStep (VaroAudioProcessor& p, PresetPtr before, int step, int morphOnState = -1)
    {
        auto after = p.presetManager.getWorkingPreset();

        if (! p.editModeActive.load() || before == nullptr || after == nullptr || before == after)
            return;

        const auto session = p.presetManager.getWorkingPresetSession();
        static std::atomic<int> ownSteps { 0 };
        const auto name = editStepName (session, step >= 0 ? step : -1 - (ownSteps++ & 0x3fffffff));

        if (step < 0 || ! (p.undoManager.canUndo() && p.undoManager.getUndoDescription() == name))
        {
            // Parameter changes not yet written into the history (the state tree takes them on its
            // timer) belong to the step before this one: a Morph moved by a pick, for one.
            p.valueTreeState.copyState();
            p.undoManager.beginNewTransaction (name);
        }

        const auto numStates = after->states.size();
        p.undoManager.perform (new WorkingPresetStep (p, session, step, std::move (before), std::move (after)));

        if (morphOnState >= 0)
        {
            putMorphOnState (p, morphOnState, numStates);
            p.valueTreeState.copyState(); // into this step, now
        }

        // Nothing recorded later (a gesture's values flushed into the history) joins this step.
        if (step < 0)
            p.undoManager.beginNewTransaction();
    }

    /** The page's wish that Morph follow a change of the states (an argument beyond the Part's). */
    bool morphFollows (const NativeArguments& args, int index)
    {
        return index < args.size() && args.getReference (index).isBool() && (bool) args.getReference (index);
    }

    void createNewPreset (VaroAudioProcessor& p, Args args, NativeCompletion done)
    {
        ArgumentReader in (args);
        const auto name = in.text (0);
        const auto numPoints = in.integer (1);

        if (in.size() < 2 || ! in.ok())
        {
            done (errorText ("Name and numPoints required"));
            return;
        }

        if (numPoints < 2 || numPoints > 16)
        {
            done (errorText ("numPoints must be between 2 and 16"));
            return;
        }

        p.presetManager.createWorkingPreset (name, numPoints);
        p.modulationSuspended.exchange (true);

        if (! p.presetManager.hasWorkingPreset())
            done (errorText ("Failed to create preset"));
        else
            done (p.presetManager.getWorkingPresetJson());
    }

    void getWorkingPreset (VaroAudioProcessor& p, Args, NativeCompletion done)
    {
        done (p.presetManager.getWorkingPresetJson());
    }

    void updateEQPoint (VaroAudioProcessor& p, Args args, NativeCompletion done)
    {
        ArgumentReader in (args);
        const auto stateIndex = in.integer (0);
        const auto pointIndex = in.integer (1);
        EqPoint point;
        point.freq = in.number (2);
        point.q = in.number (3);
        point.gain = in.number (4);
        point.drive = in.number (5, 0.0f);
        point.satType = in.has (6) ? satTypeFromString (in.text (6)) : 0;

        if (in.size() < 5 || ! in.ok())
        {
            done (false);
            return;
        }

        const auto before = p.presetManager.getWorkingPreset();
        p.presetManager.updatePoint (stateIndex, pointIndex, point);

        // The page numbers its gestures (a drag, a typed value): each is one undo step.
        if (in.has (7))
        {
            const auto step = in.integer (7);

            if (in.ok() && step >= 0)
                recordEditStep (p, before, step);
        }

        // In edit mode the manager has handed the changed working preset to the engine; the morph
        // follows it.
        if (p.editModeActive.load() && p.presetManager.getWorkingPreset() != nullptr)
            p.applyMorph (p.getEffectiveMorph(), false);

        done (true);
    }

    void addState (VaroAudioProcessor& p, Args args, NativeCompletion done)
    {
        // What the engine plays now, if the band list is free this instant; never waits for it.
        juce::Array<EqPoint> snapshot;
        p.tryCopyInterpolatedBands (snapshot);

        // An empty snapshot makes the manager copy the first state.
        const auto before = p.presetManager.getWorkingPreset();
        const auto index = p.presetManager.addState (snapshot);
        recordEditStep (p, before, -1, index >= 0 && morphFollows (args, 0) ? index : -1);
        done (index);
    }

    void removeState (VaroAudioProcessor& p, Args args, NativeCompletion done)
    {
        ArgumentReader in (args);
        const auto index = in.integer (0);

        if (in.size() < 1 || ! in.ok())
        {
            done (false);
            return;
        }

        const auto before = p.presetManager.getWorkingPreset();
        const auto removed = p.presetManager.removeState (index);
        const auto remaining = before != nullptr ? before->states.size() - 1 : 0;
        recordEditStep (p, before, -1, removed && morphFollows (args, 1) ? juce::jmin (index, remaining - 1) : -1);
        done (removed);
    }

    void reorderState (VaroAudioProcessor& p, Args args, NativeCompletion done)
    {
        ArgumentReader in (args);
        const auto from = in.integer (0);
        const auto to = in.integer (1);

        if (in.size() < 2 || ! in.ok())
        {
            done (false);
            return;
        }

        const auto before = p.presetManager.getWorkingPreset();
        const auto moved = p.presetManager.moveState (from, to);
        recordEditStep (p, before, -1, moved && from != to && morphFollows (args, 2) ? to : -1);
        done (moved);
    }

    void saveUserPreset (VaroAudioProcessor& p, Args args, NativeCompletion done)
    {
        // The text goes to the manager as sent: it refuses categories that are not well-formed or
        // would lead outside the user preset folder.
        const auto category = (! args.isEmpty() && args.getReference (0).isString()) ? args.getReference (0).toString()
                                                                                     : juce::String ("User");

        // Replacing another preset's file takes the user's word: a second call with true.
        const auto replaceConfirmed = args.size() > 1 && args.getReference (1).isBool() && (bool) args.getReference (1);

        if (! replaceConfirmed)
        {
            if (const auto other = p.presetManager.presetReplacedBySave (category); other.isNotEmpty())
            {
                // Nothing is saved: the page asks and calls again. Editing goes on as it was.
                auto* question = new juce::DynamicObject();
                question->setProperty ("success", false);
                question->setProperty ("error", PresetManager::replaceRefusal (other));
                question->setProperty ("replaces", other);
                done (juce::var (question));
                return;
            }
        }

        p.presetManager.setWorkingPresetModulation (p.modulationEngine.modulationToVar());
        const auto result = p.presetManager.saveWorkingPreset (category, replaceConfirmed);

        if (result.wasOk())
            p.refreshSelectedPreset();

        auto* answer = new juce::DynamicObject();
        answer->setProperty ("success", result.wasOk());

        if (result.failed())
            answer->setProperty ("error", result.getErrorMessage());
        else
            answer->setProperty ("path", p.presetManager.getWorkingPresetFile (category).getFullPathName());

        p.modulationSuspended.exchange (false);
        done (juce::var (answer));
    }

    void getUserPresetsPath (VaroAudioProcessor&, Args, NativeCompletion done)
    {
        done (PresetManager::getUserPresetsDirectory().getFullPathName());
    }

    void getEditModeStatus (VaroAudioProcessor& p, Args, NativeCompletion done)
    {
        auto* status = new juce::DynamicObject();
        const auto editing = p.editModeActive.load();
        status->setProperty ("isEditing", editing);

        if (editing)
        {
            if (const auto working = p.presetManager.getWorkingPreset())
                status->setProperty ("presetName", working->name);

            status->setProperty ("stateIndex", p.editStateIndex.load());
        }

        done (juce::var (status));
    }

    void enterEditMode (VaroAudioProcessor& p, Args args, NativeCompletion done)
    {
        ArgumentReader in (args);
        const auto wasEditing = p.editModeActive.load();
        const auto sessionBefore = p.presetManager.getWorkingPresetSession();

        // An unlisted name (malformed text included) leaves the existing working preset to be edited.
        // With none, the preset that plays is edited when it is the one named: it may be listed no
        // more (its file deleted, or a project's preset this machine has no file for), and its sound
        // is still there to be edited and saved.
        if (const auto name = in.textOnly (0))
        {
            if (! p.presetManager.enterEditFromListed (*name) && ! wasEditing && p.presetManager.getWorkingPreset() == nullptr)
                if (const auto playing = p.getCurrentPreset(); playing != nullptr && playing->name == *name)
                    p.presetManager.enterEditFrom (playing.get());
        }

        const auto working = p.presetManager.getWorkingPreset();

        if (working == nullptr)
        {
            done ({});
            return;
        }

        // Undo and redo reach no further back than this, for as long as this working preset is edited.
        if (! wasEditing || p.presetManager.getWorkingPresetSession() != sessionBefore)
            markEditBeginning (p);

        p.editModeActive.exchange (true);
        p.editStateIndex.exchange (0);
        p.morphPreviewEnabled.exchange (false);
        p.modulationSuspended.exchange (true);
        p.setEditPreset (working);
        p.applyMorph (p.getEffectiveMorph(), true);

        p.addBackendLog ("Entered edit mode with live preview for: " + working->name);
        done (editedPresetToVar (*working));
    }

    /** Back to the listed preset's sound: the working preset is dropped and the engine follows Morph again. */
    void leaveEditMode (VaroAudioProcessor& p)
    {
        p.editModeActive.exchange (false);
        p.editStateIndex.exchange (0);
        p.morphPreviewEnabled.exchange (false);
        p.modulationSuspended.exchange (false);
        p.clearEditPreset();
        p.presetManager.clearWorkingPreset();
        p.applyMorph (p.getEffectiveMorph(), true);
    }

    void exitEditMode (VaroAudioProcessor& p, Args args, NativeCompletion done)
    {
        ArgumentReader in (args);

        // Leaving after a save: the saved preset is selected (an undo step, as a load from the
        // menu) while the engine still plays the working preset, which holds the same; so the
        // sound never passes through the preset selected before, and the log ends on what plays.
        if (const auto saved = in.textOnly (0); saved.has_value() && p.presetManager.findPreset (*saved) != nullptr)
        {
            p.addBackendLog ("Exited edit mode");
            const auto oldName = p.getCurrentPresetName();
            p.undoManager.beginNewTransaction();
            p.undoManager.perform (new PresetChangeAction (p, oldName, *saved), loadPresetStepName);
            p.undoManager.beginNewTransaction();

            leaveEditMode (p);
            done (true);
            return;
        }

        // Unsaved: the history goes back to what it was at EDIT, and so does Morph.
        if (p.editModeActive.load())
            takeBackUnsavedEdit (p);

        leaveEditMode (p);
        p.addBackendLog ("Exited edit mode, restored original preset");
        done (true);
    }

    void renameWorkingPreset (VaroAudioProcessor& p, Args args, NativeCompletion done)
    {
        ArgumentReader in (args);
        const auto name = in.textOnly (0);

        if (! name.has_value())
        {
            done (false);
            return;
        }

        p.presetManager.renameWorkingPreset (*name);
        done (true);
    }

    void setEditStateIndex (VaroAudioProcessor& p, Args args, NativeCompletion done)
    {
        ArgumentReader in (args);
        const auto index = in.integer (0);

        if (in.size() < 1 || ! in.ok())
        {
            done (false);
            return;
        }

        p.editStateIndex.exchange (index);
        p.addBackendLog ("Edit state index set to: " + juce::String (index));
        done (true);
    }

    void setEditMorphPreview (VaroAudioProcessor& p, Args args, NativeCompletion done)
    {
        ArgumentReader in (args);

        if (in.size() < 1)
        {
            done (false);
            return;
        }

        const auto enabled = in.toggle (0);
        p.morphPreviewEnabled.exchange (enabled);
        p.addBackendLog (juce::String ("Morph preview ") + (enabled ? "enabled" : "disabled"));

        if (! enabled && p.editModeActive.load())
            p.applyMorph (p.getEffectiveMorph(), false);

        done (true);
    }
} // namespace

std::vector<NativeFunction> editNatives()
{
    return {
        { "createNewPreset", createNewPreset },
        { "getWorkingPreset", getWorkingPreset },
        { "updateEQPoint", updateEQPoint },
        { "addState", addState },
        { "removeState", removeState },
        { "reorderState", reorderState },
        { "saveUserPreset", saveUserPreset },
        { "getUserPresetsPath", getUserPresetsPath },
        { "getEditModeStatus", getEditModeStatus },
        { "enterEditMode", enterEditMode },
        { "exitEditMode", exitEditMode },
        { "renameWorkingPreset", renameWorkingPreset },
        { "setEditStateIndex", setEditStateIndex },
        { "setEditMorphPreview", setEditMorphPreview },
    };
}
} // namespace Varo::Natives
