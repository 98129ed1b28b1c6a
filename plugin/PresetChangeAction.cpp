#include "plugin/PresetChangeAction.h"

#include "plugin/PluginProcessor.h"

namespace Varo
{
PresetChangeAction::PresetChangeAction (VaroAudioProcessor& p, const juce::String& oldName, const juce::String& newName)
    : processor (p), oldPresetName (oldName), newPresetName (newName)
{
}

bool PresetChangeAction::perform()
{
    processor.loadPresetByName (newPresetName);
    return true;
}

bool PresetChangeAction::undo()
{
    processor.loadPresetByName (oldPresetName);
    return true;
}
} // namespace Varo
