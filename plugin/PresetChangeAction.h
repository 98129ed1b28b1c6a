#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace Varo
{
class VaroAudioProcessor;

/** One preset selection in the processor's undo history: perform selects the new name, undo the
    old one (an empty old name clears the selection). */
class PresetChangeAction : public juce::UndoableAction
{
public:
    PresetChangeAction (VaroAudioProcessor& processor, const juce::String& oldPresetName, const juce::String& newPresetName);

    bool perform() override;
    bool undo() override;
    int getSizeInUnits() override { return 1; }

private:
    VaroAudioProcessor& processor;
    juce::String oldPresetName;
    juce::String newPresetName;
};
} // namespace Varo
