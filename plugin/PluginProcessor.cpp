#include "plugin/PluginProcessor.h"

#include "crash/CrashReporter.h"
#include "plugin/VaroConstants.h"

namespace Varo
{
namespace
{
    const juce::Identifier stateType { "STATE" };
} // namespace

const juce::StringArray& VaroAudioProcessor::listenedParameterIds()
{
    static const juce::StringArray ids {
        "morph", "gainScale", "qScale", "driveScale", "inputGain", "outputGain", "mix", "oversamplingFactor",
        "highpassFreq", "lowpassFreq", "highpassSlope", "lowpassSlope", "bypass", "delta", "scaleKey", "scaleType"
    };
    return ids;
}

// The layout is filled by parameterSet before valueTreeState takes it over; undoManager is
// declared after valueTreeState, which only stores its address while being constructed.
VaroAudioProcessor::VaroAudioProcessor (juce::AudioProcessorValueTreeState::ParameterLayout layout)
    : juce::AudioProcessor (BusesProperties()
                              .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                              .withInput ("Sidechain", juce::AudioChannelSet::stereo(), false)
                              .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameterSet (layout),
      valueTreeState (*this, &undoManager, stateType, std::move (layout))
{
    CrashReporter::getInstance().initialiseCrashHandler ("0.2.0", __DATE__);

    for (auto& id : listenedParameterIds())
        valueTreeState.addParameterListener (id, this);
}

VaroAudioProcessor::~VaroAudioProcessor()
{
    for (auto& id : listenedParameterIds())
        valueTreeState.removeParameterListener (id, this);
}

const juce::String VaroAudioProcessor::getName() const { return "Varo Pro"; }

void VaroAudioProcessor::prepareToPlay (double, int) {}

void VaroAudioProcessor::releaseResources() {}

void VaroAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    const auto mainIn = getMainBusNumInputChannels();
    for (auto ch = mainIn; ch < buffer.getNumChannels(); ++ch)
        buffer.clear (ch, 0, buffer.getNumSamples());
}

double VaroAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool VaroAudioProcessor::acceptsMidi() const { return false; }
bool VaroAudioProcessor::producesMidi() const { return false; }
int VaroAudioProcessor::getNumPrograms() { return 1; }
int VaroAudioProcessor::getCurrentProgram() { return 0; }
void VaroAudioProcessor::setCurrentProgram (int) {}

// VST3 hosts list programs by name, and a program without one fails conformance validation.
const juce::String VaroAudioProcessor::getProgramName (int) { return "Default"; }

void VaroAudioProcessor::changeProgramName (int, const juce::String&) {}

void VaroAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = valueTreeState.copyState();
    state.setProperty ("currentPresetName", currentPresetName, nullptr);
    state.setProperty ("editorWidth", editorWidth, nullptr);
    state.setProperty ("editorHeight", editorHeight, nullptr);
    state.setProperty ("modulationSidebarCollapsed", modulationSidebarCollapsed, nullptr);
    state.setProperty ("modulationState", modulationStateText, nullptr);

    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void VaroAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    auto xml = getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr || ! xml->hasTagName (valueTreeState.state.getType()))
        return;

    auto tree = juce::ValueTree::fromXml (*xml);
    currentPresetName = tree.getProperty ("currentPresetName").toString();
    editorWidth = (int) tree.getProperty ("editorWidth", 1024);
    editorHeight = (int) tree.getProperty ("editorHeight", 768);
    modulationSidebarCollapsed = (bool) tree.getProperty ("modulationSidebarCollapsed", true);
    modulationStateText = tree.getProperty ("modulationState").toString();
    valueTreeState.replaceState (tree);
    undoManager.clearUndoHistory();
    stateRestored = true;
}

bool VaroAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto mainOut = layouts.getMainOutputChannelSet();
    if (mainOut != juce::AudioChannelSet::mono() && mainOut != juce::AudioChannelSet::stereo())
        return false;

    if (layouts.getMainInputChannelSet() != mainOut)
        return false;

    if (layouts.inputBuses.size() > 1)
    {
        const auto sidechain = layouts.inputBuses.getReference (1);
        if (sidechain.size() > 0 && sidechain != juce::AudioChannelSet::mono() && sidechain != juce::AudioChannelSet::stereo())
            return false;
    }

    return true;
}

void VaroAudioProcessor::parameterChanged (const juce::String& parameterID, float newValue)
{
    if (parameterID == ParamIDs::morph.getParamID())
        morphValue.store (newValue);
    else if (parameterID == ParamIDs::gainScale.getParamID())
        gainScaleValue.store (newValue);
    else if (parameterID == ParamIDs::qScale.getParamID())
        qScaleValue.store (newValue);
    else if (parameterID == ParamIDs::driveScale.getParamID())
        driveScaleValue.store (newValue);
    else if (parameterID == ParamIDs::scaleKey.getParamID())
        scaleKeyIndex.store ((int) newValue);
    else if (parameterID == ParamIDs::scaleType.getParamID())
        scaleTypeIndex.store ((int) newValue);
}

//==============================================================================
VaroAudioProcessorWrapper::VaroAudioProcessorWrapper()
    : VaroAudioProcessor (juce::AudioProcessorValueTreeState::ParameterLayout {})
{
}

juce::AudioProcessorEditor* VaroAudioProcessorWrapper::createEditor()
{
    return new juce::GenericAudioProcessorEditor (*this);
}

bool VaroAudioProcessorWrapper::hasEditor() const { return true; }
} // namespace Varo

// The plug-in entry: JUCE's VST3 wrapper owns what this returns.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new Varo::VaroAudioProcessorWrapper();
}
