// The processor's one undo history as the page's natives shape it. Besides the host's parameter
// gestures and the preset loads it holds the steps of a preset edit (which change nothing once the
// edit is left), a mark where each edit begins and where an unsaved one was taken back, and the
// removals of modulators.
//
// While a preset is edited, undo and redo reach back to the edit's beginning and no further. Leaving
// without saving takes back every step made since, so that the history is as it was at EDIT; what
// the user changed outside the preset (the controls other than Morph, the modulators removed) stays
// as it is, as one step after the edit.

#include "editor/natives/NativeArguments.h"
#include "editor/natives/NativeGroups.h"
#include "plugin/PluginProcessor.h"

#include <utility>
#include <vector>

namespace Varo::Natives
{
namespace
{
    using Kind = ModulationEngine::Kind;

    const juce::String editStepPrefix { "Edit preset " };
    const juce::String beginningSuffix { ":begin" };
    const juce::String takenBackSuffix { ":end" };
    const juce::String removalPrefix { "Remove modulator " };

    juce::String editMarkName (VaroAudioProcessor& p, const juce::String& suffix)
    {
        return editStepPrefix + juce::String (p.presetManager.getWorkingPresetSession()) + suffix;
    }

    /** A step that changes nothing: a mark in the history. */
    class Mark final : public juce::UndoableAction
    {
    public:
        bool perform() override { return true; }
        bool undo() override { return true; }
        int getSizeInUnits() override { return 1; }
    };

    void performMark (VaroAudioProcessor& p, const juce::String& name)
    {
        p.undoManager.beginNewTransaction();
        p.undoManager.perform (new Mark(), name);
        p.undoManager.beginNewTransaction();
    }

    //==============================================================================
    void deleteModulator (ModulationEngine& engine, Kind kind, int id)
    {
        switch (kind)
        {
            case Kind::lfo:              engine.deleteLfo (id); break;
            case Kind::envelopeFollower: engine.deleteEnvelopeFollower (id); break;
            case Kind::stepSequencer:    engine.deleteStepSequencer (id); break;
            case Kind::mseg:             engine.deleteMseg (id); break;
        }
    }

    juce::String removalName (Kind kind, int id)
    {
        return removalPrefix + juce::String ((int) kind) + ":" + juce::String (id);
    }

    /** The kind and id of a removal step's name. */
    std::optional<std::pair<Kind, int>> removalOf (const juce::String& description)
    {
        if (! description.startsWith (removalPrefix))
            return std::nullopt;

        const auto rest = description.substring (removalPrefix.length());
        const auto kind = rest.upToFirstOccurrenceOf (":", false, false).getIntValue();

        if (kind < (int) Kind::lfo || kind > (int) Kind::mseg)
            return std::nullopt;

        return std::make_pair ((Kind) kind, rest.fromFirstOccurrenceOf (":", false, false).getIntValue());
    }

    /** The removal of one modulator. Undone, it puts the modulator back where it stood, settings and
        targets as they were, under its id; redone, it removes it again as it is then. */
    class ModulatorRemoval final : public juce::UndoableAction
    {
    public:
        ModulatorRemoval (VaroAudioProcessor& p, Kind k, int i) : processor (p), kind (k), id (i) {}

        bool perform() override
        {
            auto& engine = processor.modulationEngine;
            placed = engine.findModulator (kind, id);
            deleteModulator (engine, kind, id);

            if (! std::exchange (firstPerform, false) && placed.has_value())
                processor.addBackendLog ("Removed modulator with id: " + juce::String (id) + " (redo)");

            return true;
        }

        bool undo() override
        {
            if (placed.has_value())
            {
                if (const auto back = processor.modulationEngine.reinsertModulator (*placed); back > 0)
                {
                    id = back;
                    processor.addBackendLog ("Restored modulator with id: " + juce::String (id));
                }
            }

            return true; // a failed step would clear the whole history
        }

        int getSizeInUnits() override { return 1; }

    private:
        VaroAudioProcessor& processor;
        const Kind kind;
        int id;
        std::optional<ModulationEngine::Placed> placed;
        bool firstPerform = true;
    };

    //==============================================================================
    void undoModulatorRemoval (VaroAudioProcessor& p, const NativeArguments& args, NativeCompletion done)
    {
        ArgumentReader in (args);
        const auto id = in.integer (0);

        if (refuseCall (in, 1, done))
            return;

        // Only while the removal is the newest step: taking back an older one out of turn would
        // leave its step behind, to put the modulator back a second time. A gesture not yet written
        // into the history is newer.
        p.valueTreeState.copyState();
        const auto removal = p.undoManager.canUndo() ? removalOf (p.undoManager.getUndoDescription()) : std::nullopt;
        done (removal.has_value() && removal->second == id && p.undoManager.undo());
    }
} // namespace

//==============================================================================
juce::String editStepName (int session, int step)
{
    return editStepPrefix + juce::String (session) + ":" + juce::String (step);
}

bool isLeftEditStep (VaroAudioProcessor& p, const juce::String& description)
{
    if (! description.startsWith (editStepPrefix))
        return false;

    const auto session = description.substring (editStepPrefix.length()).upToFirstOccurrenceOf (":", false, false);
    return ! p.editModeActive.load() || session != juce::String (p.presetManager.getWorkingPresetSession());
}

bool isEditBeginning (const juce::String& description)
{
    return description.startsWith (editStepPrefix) && description.endsWith (beginningSuffix);
}

void markEditBeginning (VaroAudioProcessor& p)
{
    // Parameter changes not yet written into the history belong to the steps before the edit.
    p.valueTreeState.copyState();

    // The mark stays the open transaction (every step begins one of its own): an edit left without
    // a step can then take it back as if it had never been made, steps to redo included.
    p.undoManager.beginNewTransaction();
    p.undoManager.perform (new Mark(), editMarkName (p, beginningSuffix));
}

void takeBackUnsavedEdit (VaroAudioProcessor& p)
{
    auto& history = p.undoManager;

    // Parameter changes not yet written into the history belong to the edit's last step.
    p.valueTreeState.copyState();

    // The edit's steps: back to its beginning (all there are when the mark has gone, dropped as the
    // history grew or cleared by a restore: every step left was made since).
    const auto undos = history.getUndoDescriptions();

    // Nothing was done since EDIT: the mark goes, and the steps there were to redo come back.
    if (! undos.isEmpty() && isEditBeginning (undos[0]) && history.undoCurrentTransactionOnly())
        return;

    auto count = undos.size();

    for (int i = 0; i < undos.size(); ++i)
    {
        if (isEditBeginning (undos[i]))
        {
            count = i + 1;
            break;
        }
    }

    const auto& parameters = p.getParameters();
    std::vector<float> values;

    for (auto* parameter : parameters)
        values.push_back (parameter->getValue());

    std::vector<std::pair<Kind, int>> removals; // oldest first

    for (int i = count; --i >= 0;)
        if (const auto removal = removalOf (undos[i]))
            removals.push_back (*removal);

    for (int i = 0; i < count; ++i)
        history.undo();

    // Nothing can redo what was taken back.
    performMark (p, editMarkName (p, takenBackSuffix));

    // The controls the user moved while editing stay where they are (Morph goes back to where it
    // was at EDIT), as one step.
    auto changed = false;

    for (int i = 0; i < parameters.size(); ++i)
    {
        auto* parameter = parameters.getUnchecked (i);

        if (parameter == p.parameterSet.morph || juce::exactlyEqual (parameter->getValue(), values[(size_t) i]))
            continue;

        if (! std::exchange (changed, true))
            history.beginNewTransaction();

        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (values[(size_t) i]);
        parameter->endChangeGesture();
    }

    if (changed)
    {
        p.valueTreeState.copyState();
        history.beginNewTransaction();
    }

    // And so do the modulators removed meanwhile, each removal a step of its own again.
    for (const auto& [kind, id] : removals)
        if (p.modulationEngine.findModulator (kind, id).has_value())
            removeModulatorAsStep (p, kind, id);
}

void removeModulatorAsStep (VaroAudioProcessor& p, ModulationEngine::Kind kind, int id)
{
    if (! p.modulationEngine.findModulator (kind, id).has_value())
    {
        deleteModulator (p.modulationEngine, kind, id); // nothing to take back; the sums are brought up to date
        return;
    }

    p.valueTreeState.copyState();
    p.undoManager.beginNewTransaction();
    p.undoManager.perform (new ModulatorRemoval (p, kind, id), removalName (kind, id));
    p.undoManager.beginNewTransaction();
}

NativeFunction undoModulatorRemovalNative()
{
    return { "undoModulatorRemoval", undoModulatorRemoval };
}
} // namespace Varo::Natives
