#pragma once

#include "editor/NativeFunctions.h"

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

/** True for an undo step of an edit of a working preset that is gone (edit mode left since): undo
    and redo pass over such steps, which change nothing any more. */
bool isLeftEditStep (VaroAudioProcessor& p, const juce::String& description);

/** A one-key answer object, and the JSON text of an error the page reads as {"error": message}. */
juce::var makeObject (std::initializer_list<std::pair<const char*, juce::var>> properties);
juce::String errorText (const juce::String& message);
} // namespace Varo::Natives
