// The plug-in's entry: the processor class a host instantiates, with the editor it shows. This is
// the one place in plugin/ that knows the editor; the processor itself does not.
#include "editor/PluginEditor.h"
#include "plugin/PluginProcessor.h"

namespace Varo
{
VaroAudioProcessorWrapper::VaroAudioProcessorWrapper()
    : VaroAudioProcessor (juce::AudioProcessorValueTreeState::ParameterLayout {})
{
}

juce::AudioProcessorEditor* VaroAudioProcessorWrapper::createEditor()
{
    return new VaroAudioProcessorEditor (*this);
}

bool VaroAudioProcessorWrapper::hasEditor() const { return true; }
} // namespace Varo

// JUCE's VST3 wrapper owns what this returns.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new Varo::VaroAudioProcessorWrapper();
}
