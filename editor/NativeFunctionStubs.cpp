// Stand-ins for the page's native functions until the full table is in place: the 67 names in
// registration order. Each answers what the real function answers when the page passes too few
// arguments; the read-only preset and undo functions the shipped page needs to start answer for
// real.
#include "editor/NativeFunctions.h"

#include "plugin/PluginProcessor.h"
#include "plugin/PresetChangeAction.h"
#include "presets/PresetJson.h"

namespace Varo
{
namespace
{
    using Args = NativeArguments;
    using Done = NativeCompletion;

    // Builds an entry that ignores the processor and the arguments and completes every call with a
    // copy of the one `answer` captured here. Because the table is built once, an object answer is
    // the same reference-counted object on each call.
    NativeFunction answering (const char* name, juce::var answer)
    {
        return { name, [answer] (VaroAudioProcessor&, const Args&, Done done) { done (answer); } };
    }

    // Builds a JSON-like object for an answer; the var holds the new DynamicObject by reference
    // count, so the caller never deletes it.
    juce::var object (std::initializer_list<std::pair<const char*, juce::var>> properties)
    {
        auto* o = new juce::DynamicObject();
        for (const auto& [key, value] : properties)
            o->setProperty (key, value);
        return juce::var (o);
    }

    // Answers {"canUndo": bool, "canRedo": bool} from the processor's undo manager at the moment
    // of the call.
    juce::var undoState (VaroAudioProcessor& p)
    {
        return object ({ { "canUndo", p.undoManager.canUndo() }, { "canRedo", p.undoManager.canRedo() } });
    }
} // namespace

const std::vector<NativeFunction>& nativeFunctions()
{
    // Built on the first call and then shared by every caller. Entries stay in the order the
    // page's functions are registered in, so a new entry must go at its place in that order, not
    // at the end.
    static const std::vector<NativeFunction> table {
        { "sayHello", [] (VaroAudioProcessor&, const Args& a, Done done) { done ("Hello " + a[0].toString()); } },
        { "getPresetNames", [] (VaroAudioProcessor& p, const Args&, Done done) { done (p.presetManager.getPresetEntries()); } },
        { "getCurrentPresetName", [] (VaroAudioProcessor& p, const Args&, Done done) { done (p.getCurrentPresetName()); } },
        { "getCurrentPresetData", [] (VaroAudioProcessor& p, const Args&, Done done)
          {
              const auto name = p.getCurrentPresetName();
              // With no current preset the page gets a void var (null). Otherwise it gets the
              // preset's JSON as a string, not as a parsed object.
              done (name.isEmpty() ? juce::var() : juce::var (p.presetManager.getPresetJson (name)));
          } },
        { "loadPreset", [] (VaroAudioProcessor& p, const Args& a, Done done)
          {
              // With no argument the answer is the error text itself, a JSON string, rather than a
              // preset.
              if (a.isEmpty())
                  return done (R"({"error": "No preset name provided"})");

              const auto newName = a[0].toString();
              // Transactions on both sides keep the preset change as its own undo step, not merged
              // with the edits made before or after it. The action is given the old and the new
              // name, so undo can go back.
              p.undoManager.beginNewTransaction();
              p.undoManager.perform (new PresetChangeAction (p, p.getCurrentPresetName(), newName), "Load Preset");
              p.undoManager.beginNewTransaction();
              // Answers the JSON of the requested name, even when the action could not load it.
              done (p.presetManager.getPresetJson (newName));
          } },
        { "getBackendLogs", [] (VaroAudioProcessor& p, const Args&, Done done) { done (p.drainBackendLogs()); } },
        { "getModulationSidebarCollapsed", [] (VaroAudioProcessor& p, const Args&, Done done) { done (p.modulationSidebarCollapsed.load()); } },
        answering ("setModulationSidebarCollapsed", {}),
        { "rescanPresets", [] (VaroAudioProcessor& p, const Args&, Done done)
          {
              // The line joins the processor's backend log, which getBackendLogs and
              // sendPageEvents drain, and the answer is the current list of presets.
              p.addBackendLog ("Presets rescanned");
              done (p.presetManager.getPresetEntries());
          } },
        answering ("openUrlInBrowser", false),
        answering ("revealUserPresetsFolder", false),
        { "undo", [] (VaroAudioProcessor& p, const Args&, Done done) { done (p.undoManager.undo()); } },
        { "redo", [] (VaroAudioProcessor& p, const Args&, Done done) { done (p.undoManager.redo()); } },
        { "getUndoRedoState", [] (VaroAudioProcessor& p, const Args&, Done done) { done (undoState (p)); } },

        answering ("getModulators", juce::Array<juce::var>()),

        answering ("addModulator", {}),
        answering ("removeModulator", false),
        answering ("setModulatorConfig", false),
        answering ("addModulatorTarget", false),
        answering ("removeModulatorTarget", false),
        answering ("setModulatorTargetDepth", false),
        answering ("getModulatorLfoValue", {}),
        answering ("hasModulatorsFor", false),
        answering ("getModulationOffsets", object ({ { "morph", 0.0 }, { "gain", 0.0 }, { "q", 0.0 }, { "drive", 0.0 } })),
        answering ("addEnvelopeFollower", {}),
        answering ("removeEnvelopeFollower", false),
        answering ("setEnvelopeFollowerConfig", false),
        answering ("addEnvelopeFollowerTarget", false),
        answering ("removeEnvelopeFollowerTarget", false),
        answering ("setEnvelopeFollowerTargetDepth", false),
        answering ("getEnvelopeFollowerValue", {}),
        { "getSidechainStatus", [] (VaroAudioProcessor& p, const Args&, Done done)
          {
              // Input bus 1 is the sidechain. It counts as connected only when the bus exists and
              // has at least one channel, so a disabled or absent bus answers false.
              const auto* bus = p.getBus (true, 1);
              done (object ({ { "connected", bus != nullptr && bus->getNumberOfChannels() > 0 } }));
          } },

        answering ("addStepSequencer", {}),
        answering ("removeStepSequencer", false),
        answering ("setStepSequencerConfig", false),
        answering ("setStepSequencerStepValue", false),
        answering ("getStepSequencerStepValue", 0.5),
        answering ("addStepSequencerTarget", false),
        answering ("removeStepSequencerTarget", false),
        answering ("setStepSequencerTargetDepth", false),
        answering ("getStepSequencerValue", {}),
        answering ("addMSEG", {}),
        answering ("removeMSEG", false),
        answering ("setMSEGConfig", false),
        answering ("setMSEGPoints", false),
        answering ("addMSEGPoint", false),
        answering ("removeMSEGPoint", false),
        answering ("updateMSEGPoint", false),
        answering ("addMSEGTarget", false),
        answering ("removeMSEGTarget", false),
        answering ("setMSEGTargetDepth", false),
        answering ("getMSEGValue", {}),

        answering ("reportJsError", false),

        answering ("createNewPreset", R"({"error": "Name and numPoints required"})"),
        answering ("getWorkingPreset", "null"),
        answering ("updateEQPoint", false),
        answering ("addState", -1),
        answering ("removeState", false),
        answering ("reorderState", false),
        answering ("saveUserPreset", object ({ { "success", false }, { "error", "No working preset to save" } })),
        answering ("getUserPresetsPath", ""),
        answering ("getEditModeStatus", object ({ { "isEditing", false } })),
        answering ("enterEditMode", {}),
        answering ("exitEditMode", true),
        answering ("renameWorkingPreset", false),
        answering ("setEditStateIndex", false),
        answering ("setEditMorphPreview", false),
    };
    return table;
}
} // namespace Varo
