#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include "crash/CrashReporter.h"
#include "modulation/ModulationEngine.h"
#include "plugin/BackendLog.h"
#include "plugin/Parameters.h"
#include "plugin/SnapshotSlot.h"
#include "plugin/dsp/BandSet.h"
#include "plugin/dsp/EqEngine.h"
#include "plugin/dsp/ProcessingChain.h"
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

    Threads. Whichever thread runs processBlock is the only one that touches the live processing
    state (band engine, filters, smoothers, dry delay, the audio-side state morpher); hosts move
    processing between threads, so no thread is singled out. Everything else only records what it
    wants: parameter values and morph requests in atomics, presets as immutable snapshots borrowed
    through hazard-pointer slots, log lines from process threads through a lock-free ring. At the
    start of each block the processing thread plays the newest request. See the README's
    architecture notes. */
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

    /** Asks for the played preset at this morph position, scaled, at once or ramped: the next block
        plays it (the newest request wins, whichever thread made it). The band list is published
        before this returns. Not for a thread that processes audio: the listener and the control
        tick only record their requests. */
    void applyMorph (float morph, bool immediate);

    /** The message thread's share of the hand-over (the processor's timer runs it): tells the host
        the latency of the chosen oversampling, brings the published band list up to the newest
        request, frees presets no block uses any more and keeps spare crash-signal stacks ready. */
    void publishPendingChanges();

    /** Has the message thread run the hand-over soon. The processor's timer runs only while there
        is such work and while an editor is open, so an idle instance posts nothing to the message
        queue. Any thread but one that processes audio (starting a timer locks and allocates). */
    void requestMessageThreadWork();

    /** True while the processor's timer runs (it stops itself once the work is done). */
    bool isHandOverScheduled() const;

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

    /** The published band list into out, if its lock is free this instant (never waits; out's room
        is reserved before the lock is tried): false, and out left empty, when it is busy. */
    bool tryCopyInterpolatedBands (juce::Array<EqPoint>& out) const;

    /** The 16 parameters with a listener, in registration order. */
    static const juce::StringArray& listenedParameterIds();

    //==============================================================================
    ParameterSet parameterSet;
    juce::AudioProcessorValueTreeState valueTreeState;

private:
    /** The parameter state starts its own timer as it is made: stopped here at once, before the slow
        work that follows (the analysers' transform plans, the crash reporter, the factory presets).
        See startParameterFlushLocked. */
    struct ParameterFlushHold
    {
        explicit ParameterFlushHold (juce::AudioProcessorValueTreeState& state);
    };
    ParameterFlushHold parameterFlushHold { valueTreeState };

public:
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

    /** Editors that exist now: the spectra are computed only while there is one. */
    int getNumOpenEditors() const noexcept { return openEditors.load(); }

    /** Held by every editor for its whole life: it counts the editor as open. */
    class EditorPresence
    {
    public:
        /** On the message thread: the hand-over runs at the editor's pace while it is open. */
        explicit EditorPresence (VaroAudioProcessor& p) : processor (p)
        {
            ++processor.openEditors;
            processor.requestMessageThreadWork();
        }

        ~EditorPresence() { --processor.openEditors; }

    private:
        VaroAudioProcessor& processor;
        JUCE_DECLARE_NON_COPYABLE (EditorPresence)
    };

    /** What the engine plays now (tests): band count and the active bank's ramp targets. */
    juce::Array<EqPoint> getEngineBandTargets() const;
    float getEngineDriveScale() const noexcept { return chain.getEngine().driveScale; }

    static constexpr int maxDryDelay = ProcessingChain::maxDryDelay;
    static constexpr double controlTickPeriod = 1.0 / 30.0;

    //==============================================================================
    /** After a save changed the list: when it now holds another preset under the selected name, the
        selection takes that one (no log line, no preset-changed event) and the morph follows with
        ramps. A selected preset that has left the list stays selected as it was. Not for the audio thread. */
    void refreshSelectedPreset();

    /** A listed preset was renamed (its file, from the page): when it is the one selected, the
        selection takes the new name and the renamed snapshot, which plays the same, and the page hears
        of it as of a selection (no log line, no undo step). Not for the audio thread. */
    void followRenamedPreset (const juce::String& oldName, const juce::String& newName);

    /** The preset manager's own log lines (user preset files it skipped) go to the backend log. */
    PresetManager::LogRoute presetLogRoute { presetManager, [this] (const juce::String& line) { addBackendLog (line); } };

    /** Raised when the modulation setup changed; the editor tells the page ("modulatorsChanged"). */
    std::atomic<bool> modulatorsChanged { false };

    /** Raised by a state restore: an open editor takes the restored size (within its limits). */
    std::atomic<bool> editorSizeRestored { false };

private:
    /** The preset a restored state carries ("currentPresetJson") when it reads as a preset of this
        name within a preset's bounds; null otherwise (with a log line when there was one). */
    PresetPtr carriedPreset (const juce::var& carried, const juce::String& name);

    void timerCallback() override;

    /** Lets the parameter state's timer run from now on (once; with handOverMutex held). It copies
        parameter values into the tree, where the undo history and parameterTreeWatch see them. An
        instance that is only made, asked about and deleted (a host's scan, a validator) has no use
        for it, and a slow construction would otherwise leave its first tick queued in the host's
        run loop when the host deletes the instance. So it waits for the first preparation, editor,
        restore or other message-thread work; a saved state is flushed by copyState in any case. */
    void startParameterFlushLocked();

    /** The same for a preparation, after which the next tick waits the parameter state's slowest
        pace. Hosts prepare an instance right before they use it, and validators right before they
        delete it: no block has run yet, so no value has come from a process thread, and a tick now
        would only be a message queued while the host is busy with the instance. A host that
        prepares again and again loses nothing by the pause: each preparation reports the latency,
        and an open editor keeps the pace it has. */
    void startParameterFlushAfterPreparationLocked();
    static constexpr int parameterFlushPauseAfterPreparationMs = 500;

    /** Parameter values reach the parameter state's tree on the message thread (its own timer
        copies them there, slowing down while nothing changes): a value that arrives there, whichever
        thread set it, hands over. This is how a change made on a process thread (host automation, a
        latency change) gets to the message thread without that thread posting. */
    struct ParameterTreeWatch final : juce::ValueTree::Listener
    {
        explicit ParameterTreeWatch (VaroAudioProcessor& p) : processor (p) {}
        void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override { processor.handOverFromParameterState(); }
        void valueTreeRedirected (juce::ValueTree&) override { processor.handOverFromParameterState(); }
        VaroAudioProcessor& processor;
    };

    /** On the message thread (the parameter state's own tick) the hand-over runs there and then, so
        that automation wakes no timer besides the parameter state's: every message is one a host
        may find queued as it deletes the instance. Telling the host of a new latency waits for the
        processor's tick, outside the parameter state's lock; so does a change seen on another thread
        (a host's save or restore thread copies values into the tree too). */
    void handOverFromParameterState();

    /** The chosen oversampling's latency is not the one the host was told (once prepared). */
    bool isLatencyReportDue() const noexcept;

    // Morph requests: recorded by any thread, played by the processing thread at block start.
    juce::uint32 requestMorph (float morph, bool immediate) noexcept;
    void playRequestedMorph() noexcept;
    void publishBandList (float morph, juce::uint32 sequence);
    bool publishIfNewest (juce::Array<EqPoint>& list, juce::uint32 sequence, bool swapIn) noexcept;
    struct MorphScales { float intensity = 1.0f, qFactor = 1.0f, drive = 0.1f; };
    MorphScales effectiveScales() const noexcept;
    float effectiveDrive() const noexcept;
    int computeBandSet (StateMorpher& morpher, juce::Array<MorphedBand>& scratch, float morph, bool immediate,
                        BandSet& out, MorphScales& scales) const noexcept;
    void publishBandListFromAudio() noexcept;

    // Block processing.
    void processChunk (juce::AudioBuffer<float>& buffer, int numSamples) noexcept;
    void runModulation (juce::AudioBuffer<float>& buffer, int numSamples) noexcept;
    void applyPendingSettings() noexcept;
    ChainSettings chainSettings (bool hostBypass) const noexcept;
    void runChain (juce::AudioBuffer<float>& buffer, int numSamples, bool hostBypass) noexcept;
    void computeSpectraIfDue (int numSamples) noexcept;
    void beginProcessing() noexcept;

    CrashReporter::ProcessorScope crashReporterScope;
    BackendLogQueue backendLog;

    // Selection (guarded by selectionMutex; never taken on the audio thread).
    mutable std::mutex selectionMutex;
    juce::String currentPresetName;
    PresetPtr currentPreset;
    SnapshotSlot<Preset> presetSlot;
    SnapshotSlot<Preset> editPresetSlot;

    // Requests: a sequence number (high 32 bits) and the morph position's bits (low 32 bits). A
    // pending "at once" stays pending until a block plays it, whatever follows it.
    std::atomic<juce::uint64> morphRequest { 0 };
    std::atomic<bool> morphImmediatePending { false };

    // Band lists computed off the processing thread (serialised; never taken by a process thread).
    std::mutex morphMutex;
    juce::uint32 publishedSequence = 0; // guarded by interpolatedBandsLock

    // Audio-thread state.
    ProcessingChain chain;
    StateMorpher audioMorpher;
    juce::Array<MorphedBand> audioMorphScratch;
    BandSet audioBandSet;
    juce::Array<EqPoint> audioBandList;
    juce::uint32 audioBandListSequence = 0;
    juce::uint32 playedSequence = 0;
    bool audioBandListPending = false;
    double currentSampleRate = 44100.0;
    int preparedBlockSize = 0;
    int preparedChannels = 0;
    double controlTickSeconds = 0.0;
    double spectrumSeconds = 0.0;

    // Values the listener hands to the audio thread.
    std::atomic<float> inputGainTarget { 1.0f };
    std::atomic<float> outputGainTarget { 1.0f };
    std::atomic<float> mixTarget { 1.0f };
    std::atomic<float> highpassTarget { 80.0f };
    std::atomic<float> lowpassTarget { 10000.0f };
    std::atomic<int> oversamplingIndexTarget { 1 };
    std::atomic<bool> drivePending { false };

    std::array<std::atomic<float>, EqEngine::numOversamplers + 1> latencyTable {};
    std::atomic<int> engineLatency { 0 };
    std::atomic<int> openEditors { 0 };

    // The processor's timer is started and stopped under this lock only (requests come from the
    // message thread and from hosts' restore threads).
    mutable std::mutex handOverMutex;
    bool handOverRequested = false; // guarded by handOverMutex
    bool parameterFlushStarted = false; // guarded by handOverMutex
    ParameterTreeWatch parameterTreeWatch { *this };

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
