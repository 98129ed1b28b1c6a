#pragma once

#include "editor/NativeFunctions.h"
#include "modulation/ModulationEngine.h"

namespace Varo::Natives
{
// The groups of natives, each in registration order; nativeFunctions() puts them together.

/** The general natives, "sayHello" to "getUndoRedoState". */
std::vector<NativeFunction> generalNatives();

/** "reportJsError". */
NativeFunction scriptErrorNative();

/** "getModulators". */
NativeFunction modulatorListingNative();

/** The LFO and envelope-follower natives, "addModulator" to "getSidechainStatus". */
std::vector<NativeFunction> lfoAndFollowerNatives();

/** The step-sequencer and multi-segment-envelope natives, "addStepSequencer" to "getMSEGValue". */
std::vector<NativeFunction> sequencerAndMsegNatives();

/** The working-preset and edit-mode natives, "createNewPreset" to "setEditMorphPreview". */
std::vector<NativeFunction> editNatives();

/** The name of the undo step of a preset load (from the menu, or of a preset just saved). */
inline const juce::String loadPresetStepName { "Load Preset" };

/** The name of the undo step of an edit of the working preset (one gesture of it). */
juce::String editStepName (int session, int step);

/** True for an undo step of an edit of a working preset that is gone (edit mode left since), and for
    the marks of edits left: undo and redo pass over such steps, which change nothing any more. */
bool isLeftEditStep (VaroAudioProcessor& p, const juce::String& description);

/** True for the mark where an edit began: while a preset is edited, undo and redo go no further. */
bool isEditBeginning (const juce::String& description);

/** Marks the beginning of an edit in the history (EDIT and NEW). */
void markEditBeginning (VaroAudioProcessor& p);

/** Leaving an edit unsaved: takes back every step since its beginning, so that the history is as it
    was at EDIT; the controls other than Morph and the modulators removed meanwhile stay as they are. */
void takeBackUnsavedEdit (VaroAudioProcessor& p);

/** Removes a modulator as a step of the history (an undo puts it back where it was). */
void removeModulatorAsStep (VaroAudioProcessor& p, ModulationEngine::Kind kind, int id);

/** "undoModulatorRemoval" (beyond the Parts): undoes the newest step when it removed this modulator. */
NativeFunction undoModulatorRemovalNative();

/** The natives for the user's own preset files (beyond the Parts): "getUserPresets",
    "renameUserPreset", "deleteUserPreset". */
std::vector<NativeFunction> userPresetNatives();

/** A one-key answer object, and the JSON text of an error the page reads as {"error": message}. */
juce::var makeObject (std::initializer_list<std::pair<const char*, juce::var>> properties);
juce::String errorText (const juce::String& message);
} // namespace Varo::Natives
