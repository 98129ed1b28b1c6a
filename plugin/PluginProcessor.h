#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include "plugin/Parameters.h"
#include "presets/Preset.h"

#include <atomic>
#include <memory>
#include <vector>

namespace Varo
{
/** The plug-in's audio processor: one instance per insert. Abstract: the wrapper adds the editor. */
class VaroAudioProcessor : public juce::AudioProcessor,
                           public juce::AudioProcessorValueTreeState::Listener
{
public:
    explicit VaroAudioProcessor (juce::AudioProcessorValueTreeState::ParameterLayout layout);
    ~VaroAudioProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    using juce::AudioProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    void parameterChanged (const juce::String& parameterID, float newValue) override;

    /** The 16 parameters with a listener, in registration order. */
    static const juce::StringArray& listenedParameterIds();

    // Members in declaration order (see the architecture notes in the README).
    ParameterSet parameterSet;
    juce::AudioProcessorValueTreeState valueTreeState;
    juce::UndoManager undoManager;

    std::vector<float> inputSpectrum = std::vector<float> (64, -90.0f);
    std::vector<float> outputSpectrum = std::vector<float> (64, -90.0f);
    juce::SpinLock spectrumLock;

    juce::String currentPresetName;
    std::shared_ptr<const Preset> currentPreset;

    int editorWidth = 1024;
    int editorHeight = 768;
    bool modulationSidebarCollapsed = true;
    juce::String modulationStateText;

    juce::Array<EqPoint> interpolatedBands;
    juce::SpinLock interpolatedBandsLock;
    std::atomic<bool> interpolatedStateChanged { false };
    std::atomic<bool> limiterActive { false };
    std::atomic<float> morphValue { 0.0f };

    std::atomic<bool> modulationSuspended { false };
    std::atomic<bool> presetChanged { false };
    std::atomic<bool> editModeActive { false };
    std::atomic<int> editStateIndex { 0 };
    std::atomic<bool> morphPreviewEnabled { false };

    std::atomic<float> gainScaleValue { 1.0f };
    std::atomic<float> qScaleValue { 0.0f };
    std::atomic<float> driveScaleValue { 0.1f };
    std::atomic<int> scaleKeyIndex { 0 };
    std::atomic<int> scaleTypeIndex { 0 };

    bool stateRestored = false;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VaroAudioProcessor)
};

/** The class the plug-in entry creates: the processor plus its editor. */
class VaroAudioProcessorWrapper final : public VaroAudioProcessor
{
public:
    VaroAudioProcessorWrapper();

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
};
} // namespace Varo
