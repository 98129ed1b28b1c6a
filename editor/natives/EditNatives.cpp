// The natives that create and edit the working preset and switch edit mode. The preset manager
// edits a copy and publishes it as a new snapshot; while edit mode is on the processor plays the
// published snapshot, so the audio thread never sees a preset change under it.

#include "editor/natives/NativeArguments.h"
#include "editor/natives/NativeGroups.h"
#include "plugin/PluginProcessor.h"
#include "presets/PresetJson.h"

namespace Varo::Natives
{
namespace
{
    using Args = const NativeArguments&;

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

        p.presetManager.updatePoint (stateIndex, pointIndex, point);

        // In edit mode the manager has handed the changed working preset to the engine; the morph
        // follows it.
        if (p.editModeActive.load() && p.presetManager.getWorkingPreset() != nullptr)
            p.applyMorph (p.getEffectiveMorph(), false);

        done (true);
    }

    void addState (VaroAudioProcessor& p, Args, NativeCompletion done)
    {
        // What the engine plays now, if the band list is free this instant; never waits for it.
        juce::Array<EqPoint> snapshot;
        p.tryCopyInterpolatedBands (snapshot);

        // An empty snapshot makes the manager copy the first state.
        done (p.presetManager.addState (snapshot));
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

        done (p.presetManager.removeState (index));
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

        done (p.presetManager.moveState (from, to));
    }

    void saveUserPreset (VaroAudioProcessor& p, Args args, NativeCompletion done)
    {
        // The text goes to the manager as sent: it refuses categories that are not well-formed or
        // would lead outside the user preset folder.
        const auto category = (! args.isEmpty() && args.getReference (0).isString()) ? args.getReference (0).toString()
                                                                                     : juce::String ("User");

        p.presetManager.setWorkingPresetModulation (p.modulationEngine.modulationToVar());
        const auto result = p.presetManager.saveWorkingPreset (category);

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

        // An unlisted name (malformed text included) leaves the existing working preset to be edited.
        if (const auto name = in.textOnly (0))
            p.presetManager.enterEditFromListed (*name);

        const auto working = p.presetManager.getWorkingPreset();

        if (working == nullptr)
        {
            done ({});
            return;
        }

        p.editModeActive.exchange (true);
        p.editStateIndex.exchange (0);
        p.morphPreviewEnabled.exchange (false);
        p.modulationSuspended.exchange (true);
        p.setEditPreset (working);
        p.applyMorph (p.getEffectiveMorph(), true);

        p.addBackendLog ("Entered edit mode with live preview for: " + working->name);
        done (editedPresetToVar (*working));
    }

    void exitEditMode (VaroAudioProcessor& p, Args, NativeCompletion done)
    {
        p.editModeActive.exchange (false);
        p.editStateIndex.exchange (0);
        p.morphPreviewEnabled.exchange (false);
        p.modulationSuspended.exchange (false);
        p.clearEditPreset();
        p.presetManager.clearWorkingPreset();
        p.applyMorph (p.getEffectiveMorph(), true);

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
