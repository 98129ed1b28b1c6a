// The page's general natives: greeting, preset list and loading, backend log, sidebar flag, links,
// the user preset folder, undo and redo, and script errors.

#include "editor/natives/NativeArguments.h"
#include "editor/natives/NativeOutlets.h"
#include "editor/natives/NativeGroups.h"
#include "plugin/PluginProcessor.h"
#include "plugin/PresetChangeAction.h"

#include <algorithm>

namespace Varo::Natives
{
namespace
{
    using Args = const NativeArguments&;

    void sayHello (VaroAudioProcessor&, Args args, NativeCompletion done)
    {
        ArgumentReader in (args);
        const auto name = in.text (0);
        done ("Hello " + (in.ok() ? name : juce::String()));
    }

    void getPresetNames (VaroAudioProcessor& p, Args, NativeCompletion done)
    {
        done (p.presetManager.getPresetEntries());
    }

    void getCurrentPresetName (VaroAudioProcessor& p, Args, NativeCompletion done)
    {
        done (p.getCurrentPresetName());
    }

    void getCurrentPresetData (VaroAudioProcessor& p, Args, NativeCompletion done)
    {
        const auto name = p.getCurrentPresetName();

        if (name.isEmpty())
            done ({});
        else
            done (p.presetManager.getPresetJson (name));
    }

    void loadPreset (VaroAudioProcessor& p, Args args, NativeCompletion done)
    {
        ArgumentReader in (args);
        const auto newName = in.text (0);

        // A name that is not well-formed text would be selected, logged and saved with the project,
        // which could then not be restored: it counts as no name.
        if (in.size() < 1 || ! in.ok())
        {
            done (errorText ("No preset name provided"));
            return;
        }

        const auto oldName = p.getCurrentPresetName();

        // The load is a step of its own: it joins no gesture in progress, and nothing recorded after
        // it (a later gesture, or host automation flushed into the history) joins it.
        p.undoManager.beginNewTransaction();
        p.undoManager.perform (new PresetChangeAction (p, oldName, newName), loadPresetStepName);
        p.undoManager.beginNewTransaction();

        done (p.presetManager.getPresetJson (newName));
    }

    void getBackendLogs (VaroAudioProcessor& p, Args, NativeCompletion done)
    {
        juce::Array<juce::var> lines;

        for (const auto& line : p.drainBackendLogs())
            lines.add (line);

        done (lines);
    }

    void getModulationSidebarCollapsed (VaroAudioProcessor& p, Args, NativeCompletion done)
    {
        done (p.modulationSidebarCollapsed.load());
    }

    void setModulationSidebarCollapsed (VaroAudioProcessor& p, Args args, NativeCompletion done)
    {
        ArgumentReader in (args);

        if (in.size() >= 1)
            p.modulationSidebarCollapsed.store (in.toggle (0));

        done ({});
    }

    void rescanPresets (VaroAudioProcessor& p, Args, NativeCompletion done)
    {
        p.presetManager.rescanUserPresets();
        p.addBackendLog ("Presets rescanned");
        done (p.presetManager.getPresetEntries());
    }

    void openUrlInBrowser (VaroAudioProcessor&, Args args, NativeCompletion done)
    {
        ArgumentReader in (args);
        const auto url = in.textOnly (0);

        if (! url.has_value() || ! isOpenableLink (*url))
        {
            done (false);
            return;
        }

        getLinkOpener().open (*url); // the answer does not depend on what the desktop made of it
        done (true);
    }

    void revealUserPresetsFolder (VaroAudioProcessor&, Args, NativeCompletion done)
    {
        const auto folder = PresetManager::getUserPresetsDirectory();

        if (folder == juce::File())
        {
            done (false); // no per-user folder: nothing is created anywhere
            return;
        }

        PresetManager::createUserPresetsDirectory();
        getLinkOpener().open (folder.getFullPathName());
        done (true);
    }

    // Steps of a preset edit that was left change nothing any more: undo and redo pass over them,
    // so that each press changes something the user can see. While a preset is being edited, undo
    // and redo reach the steps made since the edit began, of every kind, and nothing before it: what
    // plays is the edited copy, which a step from before the edit would not touch.
    bool reachable (VaroAudioProcessor& p, const juce::StringArray& descriptions)
    {
        const auto editing = p.editModeActive.load();

        for (const auto& d : descriptions)
        {
            if (editing && isEditBeginning (d))
                return false;

            if (! isLeftEditStep (p, d))
                return true;
        }

        return false;
    }

    // Parameter changes reach the history on the parameter state's timer: a gesture just made is
    // written in first, so that undo takes back the newest step, not the one before it.
    void writePendingParameterChanges (VaroAudioProcessor& p)
    {
        p.valueTreeState.copyState();
    }

    void undo (VaroAudioProcessor& p, Args, NativeCompletion done)
    {
        writePendingParameterChanges (p);

        if (! reachable (p, p.undoManager.getUndoDescriptions()))
        {
            done (false);
            return;
        }

        while (p.undoManager.canUndo() && isLeftEditStep (p, p.undoManager.getUndoDescription()))
            p.undoManager.undo();

        done (p.undoManager.undo());
    }

    void redo (VaroAudioProcessor& p, Args, NativeCompletion done)
    {
        writePendingParameterChanges (p);

        if (! reachable (p, p.undoManager.getRedoDescriptions()))
        {
            done (false);
            return;
        }

        while (p.undoManager.canRedo() && isLeftEditStep (p, p.undoManager.getRedoDescription()))
            p.undoManager.redo();

        done (p.undoManager.redo());
    }

    void getUndoRedoState (VaroAudioProcessor& p, Args, NativeCompletion done)
    {
        done (makeObject ({ { "canUndo", reachable (p, p.undoManager.getUndoDescriptions()) },
                            { "canRedo", reachable (p, p.undoManager.getRedoDescriptions()) } }));
    }

    juce::String textProperty (const juce::DynamicObject& object, const char* key)
    {
        return toText (object.getProperty (key)).value_or (juce::String());
    }

    void reportJsError (VaroAudioProcessor&, Args args, NativeCompletion done)
    {
        auto* error = args.isEmpty() ? nullptr : args.getReference (0).getDynamicObject();

        if (error == nullptr)
        {
            done (false);
            return;
        }

        auto message = textProperty (*error, "message");
        const auto source = textProperty (*error, "source");
        const auto stack = textProperty (*error, "stack");
        const auto userAgent = textProperty (*error, "userAgent");

        if (source.isNotEmpty())
        {
            const auto line = toInteger (error->getProperty ("line")).value_or (0);
            const auto column = toInteger (error->getProperty ("column")).value_or (0);
            message << "\n  at " << source << ":" << line << ":" << column;
        }

        reportScriptError (message, stack, userAgent);
        done (true);
    }
} // namespace

std::vector<NativeFunction> generalNatives()
{
    return {
        { "sayHello", sayHello },
        { "getPresetNames", getPresetNames },
        { "getCurrentPresetName", getCurrentPresetName },
        { "getCurrentPresetData", getCurrentPresetData },
        { "loadPreset", loadPreset },
        { "getBackendLogs", getBackendLogs },
        { "getModulationSidebarCollapsed", getModulationSidebarCollapsed },
        { "setModulationSidebarCollapsed", setModulationSidebarCollapsed },
        { "rescanPresets", rescanPresets },
        { "openUrlInBrowser", openUrlInBrowser },
        { "revealUserPresetsFolder", revealUserPresetsFolder },
        { "undo", undo },
        { "redo", redo },
        { "getUndoRedoState", getUndoRedoState },
    };
}

NativeFunction scriptErrorNative()
{
    return { "reportJsError", reportJsError };
}
} // namespace Varo::Natives
