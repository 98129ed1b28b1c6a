#include "plugin/PluginProcessor.h"

namespace Varo
{
// A save replaces the listed snapshot of a name; the selection follows it, so that what plays is what
// a reload of the project would play.
void VaroAudioProcessor::refreshSelectedPreset()
{
    const auto name = getCurrentPresetName();

    if (name.isEmpty())
        return;

    const auto listed = presetManager.findPreset (name);

    {
        const std::lock_guard<std::mutex> lock (selectionMutex);

        if (listed == nullptr || listed == currentPreset || currentPresetName != name)
            return;

        currentPreset = listed;
        presetSlot.publish (listed);
    }

    if (canMorphPreset (listed.get()))
        applyMorph (getEffectiveMorph(), false);
}
} // namespace Varo
