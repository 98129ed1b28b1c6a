#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include "crash/CrashReporter.h"
#include "modulation/ModulationEngine.h"
#include "plugin/BackendLog.h"
#include "plugin/Parameters.h"
#include "plugin/SnapshotSlot.h"
#include "plugin/dsp/BandSetMailbox.h"
#include "plugin/dsp/EqEngine.h"
#include "plugin/dsp/SpectrumAnalyser.h"
#include "plugin/dsp/StateMorpher.h"
#include "presets/PresetManager.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace Varo
{
/** The plug-in's audio processor: one instance per insert. Abstract: the wrapper adds the editor.

    Threads. The audio thread is the only one that touches the live processing state (band engine,
    filters, smoothers, dry delay, the audio-side state morpher). Everything else hands its results
    over without blocking it: parameter values through atomics, band sets through a lock-free
    mailbox, presets as immutable snapshots borrowed through hazard-pointer slots, log lines from the
    audio thread through a lock-free ring. See the README's architecture notes. */
class VaroAudioProcessor : public juce::AudioProcessor,
                           public juce::AudioProcessorValueTreeState::Listener,
                           private juce::Timer
{
public:
    explicit VaroAudioProcessor (juce::AudioProcessorValueTreeState::ParameterLayout layout);
    ~VaroAudioProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    using juce::AudioProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlockBypassed;
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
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

    //==============================================================================
    /** "morph" plus the morph sum x 127, held to 0..127; "morph" alone while modulation is suspended. */
    float getEffectiveMorph() const noexcept;

    /** Interpolates the played preset at the morph position, scales it, hands it to the band engine
        (at once, or as ramp targets) and publishes the band list. Any thread. */
    void applyMorph (float morph, bool immediate);

    /** At least two states, numPoints above 0 and every state holding numPoints points. */
    static bool canMorphPreset (const Preset* preset) noexcept;

    /** Selects the first listed preset of this name (an empty name clears the selection). */
    void loadPresetByName (const juce::String& name);

    /** The working preset that the morph plays instead of the selected one (null clears it). */
    void setEditPreset (PresetPtr preset);
    void clearEditPreset();

    void addBackendLog (const juce::String& line);
    juce::StringArray drainBackendLogs();

    juce::String getCurrentPresetName() const;
    PresetPtr getCurrentPreset() const;

    /** The published band list, copied under its lock (blocking: not for the audio thread). */
    juce::Array<EqPoint> getInterpolatedBands() const;

    /** The 16 parameters with a listener, in registration order. */
    static const juce::StringArray& listenedParameterIds();

    //==============================================================================
    ParameterSet parameterSet;
    juce::AudioProcessorValueTreeState valueTreeState;
    juce::UndoManager undoManager;

    std::vector<float> inputSpectrum = std::vector<float> (SpectrumAnalyser::numBands, SpectrumAnalyser::silentLevel);
    std::vector<float> outputSpectrum = std::vector<float> (SpectrumAnalyser::numBands, SpectrumAnalyser::silentLevel);
    juce::SpinLock spectrumLock;
    SpectrumAnalyser inputAnalyser;
    SpectrumAnalyser outputAnalyser;

    PresetManager presetManager;

    std::atomic<int> editorWidth { 1024 };
    std::atomic<int> editorHeight { 768 };
    std::atomic<bool> modulationSidebarCollapsed { true };

    juce::Array<EqPoint> interpolatedBands;
    juce::SpinLock interpolatedBandsLock;
    std::atomic<bool> interpolatedStateChanged { false };
    std::atomic<bool> limiterActive { false };
    std::atomic<float> morphValue { 0.0f };

    ModulationEngine modulationEngine;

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
    std::atomic<int> highpassSlopeIndex { 1 };
    std::atomic<int> lowpassSlopeIndex { 1 };

    std::atomic<bool> stateRestored { false };

    /** The latency the audio path really has now, in samples (for tests and the host tool). */
    int getCurrentEngineLatency() const noexcept { return engineLatency.load(); }

    static constexpr int maxDryDelay = 512;
    static constexpr double controlTickPeriod = 1.0 / 30.0;

    /** Raised when the modulation setup changed; the editor tells the page ("modulatorsChanged"). */
    std::atomic<bool> modulatorsChanged { false };

private:
    using Stage = juce::dsp::ProcessorDuplicator<juce::dsp::IIR::Filter<float>, juce::dsp::IIR::Coefficients<float>>;

    enum class MorphRoute { audio, direct, mailbox };
    MorphRoute currentMorphRoute() const noexcept;

    void timerCallback() override;

    // Morph application, by route.
    void applyMorphOnAudioThread (float morph, bool immediate) noexcept;
    struct MorphScales { float intensity = 1.0f, qFactor = 1.0f, drive = 0.1f; };
    int computeBandSet (StateMorpher& morpher, juce::Array<MorphedBand>& scratch, float morph, bool immediate,
                        BandSet& out, MorphScales& scales) const noexcept;
    void publishBandListFromAudio() noexcept;

    // Block processing.
    void processChunk (juce::AudioBuffer<float>& buffer, int numSamples) noexcept;
    void runModulation (juce::AudioBuffer<float>& buffer, int numSamples) noexcept;
    void applyPendingSettings() noexcept;
    void runCutFilter (bool highpass, bool enabled, const juce::dsp::ProcessContextReplacing<float>& context,
                       int numSamples) noexcept;
    void passThroughDelayed (juce::AudioBuffer<float>& buffer, int numSamples) noexcept;
    void computeSpectraIfDue (int numSamples) noexcept;
    void rememberAudioThread() noexcept;
    bool isAudioThread() const noexcept;
    void setOversamplingLatency (int index);

    CrashReporter::ProcessorScope crashReporterScope;
    BackendLogQueue backendLog;

    // Selection (guarded by selectionMutex; never taken on the audio thread).
    mutable std::mutex selectionMutex;
    juce::String currentPresetName;
    PresetPtr currentPreset;
    SnapshotSlot<Preset> presetSlot;
    SnapshotSlot<Preset> editPresetSlot;

    // Morph application off the audio thread: serialised, handed over through the mailbox.
    std::mutex morphMutex;
    BandSetMailbox bandSetMailbox;

    // Audio-thread state.
    EqEngine eqEngine;
    std::array<Stage, 4> highpassStages;
    std::array<Stage, 4> lowpassStages;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Multiplicative> highpassCutoff { 30.0f };
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Multiplicative> lowpassCutoff { 18000.0f };
    juce::SmoothedValue<float> inputGainSmoothed { 1.0f };
    juce::SmoothedValue<float> outputGainSmoothed { 1.0f };
    juce::SmoothedValue<float> mixSmoothed { 1.0f };
    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::None> dryDelay { maxDryDelay };
    juce::AudioBuffer<float> dryBuffer;
    StateMorpher audioMorpher;
    juce::Array<MorphedBand> audioMorphScratch;
    BandSet audioBandSet;
    juce::Array<EqPoint> audioBandList;
    bool audioBandListPending = false;
    double currentSampleRate = 44100.0;
    int preparedBlockSize = 0;
    int preparedChannels = 0;
    double controlTickSeconds = 0.0;
    double spectrumSeconds = 0.0;
    int appliedOversamplingIndex = -1;
    int appliedDryDelay = 0;
    bool wasBypassed = false;
    bool deltaWasOn = false;
    float deltaRatio = 1.0f;

    // Values the listener hands to the audio thread.
    std::atomic<float> inputGainTarget { 1.0f };
    std::atomic<float> outputGainTarget { 1.0f };
    std::atomic<float> mixTarget { 1.0f };
    std::atomic<float> highpassTarget { 80.0f };
    std::atomic<float> lowpassTarget { 10000.0f };
    std::atomic<int> oversamplingIndexTarget { 1 };
    std::atomic<float> rawDriveScale { 0.1f };
    std::atomic<bool> rawDrivePending { false };

    std::array<std::atomic<float>, EqEngine::numOversamplers + 1> latencyTable {};
    std::atomic<int> engineLatency { 0 };
    std::atomic<int> latencyToReport { -1 };

    std::atomic<juce::Thread::ThreadID> audioThreadId { nullptr };
    std::atomic<juce::Thread::ThreadID> preparingThreadId { nullptr };
    juce::Thread::ThreadID messageThreadId = nullptr;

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
