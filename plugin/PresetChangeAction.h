#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace Varo
{
class VaroAudioProcessor;

/** One preset selection in the processor's undo history: perform selects the new name, undo the
    old one (an empty old name clears the selection). A listed preset renamed since (by the page)
    is selected under its new name. */
class PresetChangeAction : public juce::UndoableAction
{
public:
    PresetChangeAction (VaroAudioProcessor& processor, const juce::String& oldPresetName, const juce::String& newPresetName);

    bool perform() override;
    bool undo() override;
    int getSizeInUnits() override { return 1; }

private:
    void followRenames();

    VaroAudioProcessor& processor;
    juce::String oldPresetName;
    juce::String newPresetName;
    int renamesSeen;
};
} // namespace Varo
