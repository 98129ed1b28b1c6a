/*
 * Records one preset selection as an undoable step: perform loads the new name and undo the old
 * one, each first bringing both stored names up to date with the preset manager's renames since
 * the count last recorded.
 */
#include "plugin/PresetChangeAction.h"

#include "plugin/PluginProcessor.h"

namespace Varo
{
PresetChangeAction::PresetChangeAction (VaroAudioProcessor& p, const juce::String& oldName, const juce::String& newName)
    : processor (p), oldPresetName (oldName), newPresetName (newName), renamesSeen (p.presetManager.getRenameCount())
{
}

void PresetChangeAction::followRenames()
{
    oldPresetName = processor.presetManager.nameAfterRenames (oldPresetName, renamesSeen);
    newPresetName = processor.presetManager.nameAfterRenames (newPresetName, renamesSeen);
    // The count is taken after both names are updated, so the next perform or undo only applies
    // renames made after this point.
    renamesSeen = processor.presetManager.getRenameCount();
}

bool PresetChangeAction::perform()
{
    followRenames();
    processor.loadPresetByName (newPresetName);
    return true;
}

bool PresetChangeAction::undo()
{
    followRenames();
    processor.loadPresetByName (oldPresetName);
    return true;
}
} // namespace Varo
