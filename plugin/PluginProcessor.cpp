#include "plugin/PluginProcessor.h"

#include "plugin/PresetChangeAction.h"
#include "plugin/SavedStateReader.h"
#include "plugin/VaroConstants.h"
#include "platform/JsonInput.h"
#include "presets/PresetJson.h"
#include "presets/UserPresetFiles.h"
#include "platform/crash/SignalHandlers.h"

#include <cmath>
#include <cstring>

namespace Varo
{
namespace
{
    const juce::Identifier stateType { "STATE" };
    constexpr int bandListCapacity = 256;

    float finiteOr (float value, float fallback) noexcept { return std::isfinite (value) ? value : fallback; }

    juce::uint32 floatBits (float value) noexcept
    {
        juce::uint32 bits;
        std::memcpy (&bits, &value, sizeof bits);
        return bits;
    }

    float bitsToFloat (juce::uint32 bits) noexcept
    {
        float value;
        std::memcpy (&value, &bits, sizeof value);
        return value;
    }

    // Sequence numbers wrap; a difference below half the range means "not older".
    bool isNotOlder (juce::uint32 sequence, juce::uint32 than) noexcept
    {
        return (juce::int32) (sequence - than) >= 0;
    }

    float limitEffective (float value, float low, float high) noexcept
    {
        return value < low ? low : juce::jmin (value, high);
    }

    int choiceIndex (float value, int numChoices) noexcept
    {
        return std::isfinite (value) ? (int) juce::jlimit (0.0f, (float) (numChoices - 1), value) : 0;
    }

    // Hosts may send blocks longer than they announced: those are processed in prepared-size pieces,
    // each a view on the host's buffer (no allocation for up to 16 channels).
    template <typename Fn>
    void forEachChunk (juce::AudioBuffer<float>& buffer, int preparedBlockSize, Fn&& fn)
    {
        const int total = buffer.getNumSamples();
        const int chunk = preparedBlockSize > 0 ? preparedBlockSize : total;
        const int numChannels = juce::jmin (16, buffer.getNumChannels());

        for (int start = 0; start < total; start += chunk)
        {
            const int n = juce::jmin (chunk, total - start);
            float* channels[16] = {};
            for (int ch = 0; ch < numChannels; ++ch)
                channels[ch] = buffer.getWritePointer (ch, start);
            juce::AudioBuffer<float> view (channels, numChannels, n);
            fn (view, n);
        }
    }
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

    presetManager.loadFactoryPresets();
    presetManager.onWorkingPresetChanged = [this] (PresetPtr working)
    {
        if (editModeActive.load())
            editPresetSlot.publish (std::move (working));
    };

    interpolatedBands.ensureStorageAllocated (bandListCapacity);
    audioBandList.ensureStorageAllocated (bandListCapacity);
    audioMorphScratch.ensureStorageAllocated (bandListCapacity);

    for (auto& id : listenedParameterIds())
        valueTreeState.addParameterListener (id, this);

    // No timer runs from here, neither ours nor the parameter state's: an instance that is made and
    // deleted posts nothing to the host's message queue (a host's run loop may deliver a message to an
    // instance it is deleting). Work asks for the timers.
    valueTreeState.state.addListener (&parameterTreeWatch);
}

VaroAudioProcessor::~VaroAudioProcessor()
{
    // Once destruction has begun this instance posts nothing more to the message thread: hosts
    // delete instances from a message, and some hosts still deliver a message of ours that was
    // queued in the same round to a run loop they have deleted with the instance. The parameter
    // state's timer is a private base of it; stopping it here is all that is done with it.
    valueTreeState.state.removeListener (&parameterTreeWatch);
    {
        const std::lock_guard<std::mutex> lock (handOverMutex);
        handOverRequested = false;
        stopTimer();
    }
    ((juce::Timer&) valueTreeState).stopTimer();

    for (auto& id : listenedParameterIds())
        valueTreeState.removeParameterListener (id, this);
}

const juce::String VaroAudioProcessor::getName() const { return "Varo Pro"; }

//==============================================================================
void VaroAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    const int channels = juce::jmax (getTotalNumInputChannels(), getTotalNumOutputChannels());
    if (channels == 0)
        return;

    const int mainChannels = juce::jlimit (1, 2, getMainBusNumOutputChannels());
    const int blockSize = juce::jmax (1, samplesPerBlock);
    currentSampleRate = sampleRate;
    preparedBlockSize = blockSize;
    preparedChannels = mainChannels;

    oversamplingIndexTarget.store (parameterSet.oversamplingFactor->getIndex());
    highpassSlopeIndex.store (parameterSet.highpassSlope->getIndex());
    lowpassSlopeIndex.store (parameterSet.lowpassSlope->getIndex());
    highpassTarget.store (parameterSet.highpassFreq->get());
    lowpassTarget.store (parameterSet.lowpassFreq->get());
    inputGainTarget.store (decibelsToGain (parameterSet.inputGain->get()));
    outputGainTarget.store (decibelsToGain (parameterSet.outputGain->get()));
    mixTarget.store (parameterSet.mix->get() / 100.0f);

    chain.prepare (sampleRate, blockSize, mainChannels, chainSettings (false));
    auto& engine = chain.getEngine();
    for (int i = 0; i <= EqEngine::numOversamplers; ++i)
        latencyTable[(size_t) i].store (engine.getLatencySamplesFor (i));

    const float latency = engine.getLatencySamples();
    engineLatency.store ((int) latency);
    if ((int) latency != getLatencySamples())
        setLatencySamples ((int) latency);
    Platform::prepareAlternateSignalStacks();

    {
        const std::lock_guard<std::mutex> lock (handOverMutex);
        startParameterFlushAfterPreparationLocked();
    }

    addBackendLog ("Oversampling latency: " + juce::String (latency) + " samples ("
                   + juce::String (latency * 1000.0 / sampleRate, 2) + " ms at " + juce::String (sampleRate) + " Hz)");

    modulationEngine.prepare (sampleRate, blockSize);

    inputAnalyser.prepare (sampleRate);
    outputAnalyser.prepare (sampleRate);

    controlTickSeconds = 0.0;
    spectrumSeconds = 0.0;

    drivePending.store (false);
    engine.driveScale = effectiveDrive();

    if (auto preset = getCurrentPreset())
    {
        applyMorph (morphValue.load(), true);
    }
    else if (! stateRestored.load())
    {
        if (auto fallback = presetManager.findPreset (defaultPresetName))
        {
            {
                const std::lock_guard<std::mutex> lock (selectionMutex);
                currentPresetName = fallback->name;
                currentPreset = fallback;
            }
            presetSlot.publish (fallback);
            applyMorph (morphValue.load(), true);
            addBackendLog ("Loaded default preset: " + fallback->name);
        }
    }

    // Nothing processes while the host prepares: the engine starts with the newest request.
    morphImmediatePending.store (true);
    playRequestedMorph();
    publishBandListFromAudio();
}

void VaroAudioProcessor::releaseResources() {}

//==============================================================================
float VaroAudioProcessor::getEffectiveMorph() const noexcept
{
    const float morph = morphValue.load();
    if (modulationSuspended.load())
        return morph;

    const float effective = morph + modulationEngine.morphOffset.load() * 127.0f;
    return std::isfinite (effective) ? limitEffective (effective, 0.0f, 127.0f) : morph;
}

bool VaroAudioProcessor::canMorphPreset (const Preset* preset) noexcept
{
    return StateMorpher::canMorph (preset);
}

int VaroAudioProcessor::computeBandSet (StateMorpher& morpher, juce::Array<MorphedBand>& scratch, float morph,
                                        bool immediate, BandSet& out, MorphScales& scales) const noexcept
{
    morpher.scaleKey = scaleKeyIndex.load();
    morpher.scaleType = scaleTypeIndex.load();

    const int count = morpher.morphBands (morph, scratch);
    if (count <= 0)
        return 0;

    scales = effectiveScales();
    out.assignMorph (scratch.getRawDataPointer(), count, scales.intensity, scales.qFactor, scales.drive, immediate);
    return count;
}

// The parameters plus the modulation offsets, within their limits; a non-finite effective value
// falls back to the parameter.
VaroAudioProcessor::MorphScales VaroAudioProcessor::effectiveScales() const noexcept
{
    const float gainParam = gainScaleValue.load();
    const float qParam = qScaleValue.load();

    float intensity = gainParam, sharpness = qParam;
    if (! modulationSuspended.load())
    {
        intensity = finiteOr (limitEffective (gainParam + modulationEngine.gainOffset.load() * 3.0f, 0.0f, 3.0f), gainParam);
        sharpness = finiteOr (limitEffective (qParam + modulationEngine.qOffset.load() * 6.0f, -3.0f, 3.0f), qParam);
    }

    MorphScales scales;
    scales.intensity = intensity;
    scales.qFactor = std::pow (2.0f, sharpness);
    scales.drive = effectiveDrive();
    return scales;
}

float VaroAudioProcessor::effectiveDrive() const noexcept
{
    const float driveParam = driveScaleValue.load();
    if (modulationSuspended.load())
        return driveParam;
    return finiteOr (limitEffective (driveParam + modulationEngine.driveOffset.load() * 3.0f, 0.0f, 3.0f), driveParam);
}

juce::uint32 VaroAudioProcessor::requestMorph (float morph, bool immediate) noexcept
{
    // The flag goes up before the request, so the block that plays the request sees it.
    if (immediate)
        morphImmediatePending.store (true);

    auto current = morphRequest.load();
    juce::uint64 next;
    do
    {
        const auto sequence = (juce::uint32) (current >> 32) + 1;
        next = ((juce::uint64) sequence << 32) | floatBits (morph);
    }
    while (! morphRequest.compare_exchange_weak (current, next));

    return (juce::uint32) (next >> 32);
}

void VaroAudioProcessor::applyMorph (float morph, bool immediate)
{
    publishBandList (morph, requestMorph (morph, immediate));
}

// Off the processing thread: the band list of this request, computed with a state morpher of this
// thread, replaces the published one unless a newer request has been published meanwhile.
void VaroAudioProcessor::publishBandList (float morph, juce::uint32 sequence)
{
    const std::lock_guard<std::mutex> lock (morphMutex);

    StateMorpher morpher;
    morpher.preset = presetSlot.get();
    morpher.editPreset = editPresetSlot.get();
    juce::Array<MorphedBand> scratch;
    BandSet set;
    MorphScales scales;
    const int count = computeBandSet (morpher, scratch, morph, false, set, scales);
    if (count <= 0)
        return;

    juce::Array<EqPoint> list;
    list.ensureStorageAllocated (juce::jmax (count, bandListCapacity));
    for (int i = 0; i < count; ++i)
    {
        const auto& m = scratch.getReference (i);
        list.add ({ m.freq, m.q * scales.qFactor, m.gain * scales.intensity, m.drive, m.satType });
    }

    const juce::SpinLock::ScopedLockType sl (interpolatedBandsLock);
    publishIfNewest (list, sequence, true);
}

bool VaroAudioProcessor::publishIfNewest (juce::Array<EqPoint>& list, juce::uint32 sequence, bool swapIn) noexcept
{
    if (! isNotOlder (sequence, publishedSequence))
        return false;

    if (swapIn)
    {
        interpolatedBands.swapWith (list);
    }
    else
    {
        // Both arrays keep storage for bandListCapacity points, so this copy does not allocate.
        interpolatedBands.clearQuick();
        interpolatedBands.addArray (list);
    }

    publishedSequence = sequence;
    interpolatedStateChanged.store (true);
    return true;
}

// The one place that decides what the engine plays: the newest request, at once when any request
// since the last one played asked for that.
void VaroAudioProcessor::playRequestedMorph() noexcept
{
    const bool immediate = morphImmediatePending.exchange (false);
    const auto request = morphRequest.load();
    const auto sequence = (juce::uint32) (request >> 32);
    if (! immediate && sequence == playedSequence)
        return;

    playedSequence = sequence;
    const float morph = bitsToFloat ((juce::uint32) request);

    // Presets are borrowed, never owned, here: the slots keep them alive while marked in use.
    audioMorpher.preset = PresetPtr (PresetPtr(), presetSlot.acquire());
    audioMorpher.editPreset = PresetPtr (PresetPtr(), editPresetSlot.acquire());

    const auto* played = audioMorpher.editPreset != nullptr ? audioMorpher.editPreset.get() : audioMorpher.preset.get();
    if (played == nullptr || played->numPoints > bandListCapacity)
        return; // more points than the storage reserved for this thread: leave the bands as they are

    MorphScales scales;
    const int count = computeBandSet (audioMorpher, audioMorphScratch, morph, immediate, audioBandSet, scales);
    if (count <= 0)
        return;

    chain.getEngine().applyBandSet (audioBandSet);

    audioBandList.clearQuick();
    for (int i = 0; i < juce::jmin (count, bandListCapacity); ++i)
    {
        const auto& m = audioMorphScratch.getReference (i);
        audioBandList.add ({ m.freq, m.q * scales.qFactor, m.gain * scales.intensity, m.drive, m.satType });
    }
    audioBandListSequence = sequence;
    audioBandListPending = true;
}

void VaroAudioProcessor::publishBandListFromAudio() noexcept
{
    if (! audioBandListPending)
        return;

    const juce::SpinLock::ScopedTryLockType sl (interpolatedBandsLock);
    if (! sl.isLocked())
        return; // busy: try again next block

    publishIfNewest (audioBandList, audioBandListSequence, false);
    audioBandListPending = false;
}

void VaroAudioProcessor::publishPendingChanges()
{
    // The host hears of a latency change from here: reporting it posts a message to the wrapper.
    if (isLatencyReportDue())
    {
        const int index = juce::jlimit (0, EqEngine::numOversamplers, oversamplingIndexTarget.load());
        setLatencySamples ((int) latencyTable[(size_t) index].load());
    }

    // A request recorded by the listener is published by the next block; without blocks (the
    // transport stopped, say) the band list would stay behind.
    const auto request = morphRequest.load();
    const auto sequence = (juce::uint32) (request >> 32);
    bool behind;
    {
        const juce::SpinLock::ScopedLockType sl (interpolatedBandsLock);
        behind = sequence != publishedSequence;
    }
    if (behind)
        publishBandList (bitsToFloat ((juce::uint32) request), sequence);

    presetSlot.reclaim();
    editPresetSlot.reclaim();
    Platform::prepareAlternateSignalStacks();
}

bool VaroAudioProcessor::isLatencyReportDue() const noexcept
{
    const int index = juce::jlimit (0, EqEngine::numOversamplers, oversamplingIndexTarget.load());
    return preparedChannels > 0 && (int) latencyTable[(size_t) index].load() != getLatencySamples();
}

void VaroAudioProcessor::handOverFromParameterState()
{
    if (juce::MessageManager::existsAndIsCurrentThread() && ! isLatencyReportDue())
        publishPendingChanges();
    else
        requestMessageThreadWork();
}

juce::Array<EqPoint> VaroAudioProcessor::getEngineBandTargets() const
{
    juce::Array<EqPoint> bands;
    const auto& engine = chain.getEngine();
    const auto& bank = engine.banks[(size_t) engine.activeBank];
    for (int i = 0; i < engine.numBands; ++i)
    {
        const auto& b = bank.bands[(size_t) i];
        bands.add ({ b.freq.getTargetValue(), b.q.getTargetValue(), b.gain.getTargetValue(), b.drive.getTargetValue(), 0 });
    }
    return bands;
}

//==============================================================================
void VaroAudioProcessor::loadPresetByName (const juce::String& name)
{
    if (name.isEmpty())
    {
        addBackendLog ("Preset cleared (no preset)");
        {
            const std::lock_guard<std::mutex> lock (selectionMutex);
            currentPresetName = {};
            currentPreset = nullptr;
        }
        presetSlot.publish (nullptr);
    }
    else
    {
        auto found = presetManager.findPreset (name);
        {
            const std::lock_guard<std::mutex> lock (selectionMutex);
            currentPresetName = name;
            currentPreset = found;
        }
        presetSlot.publish (found);

        const auto line = "Preset loaded: " + name;
        addBackendLog (line);
        CrashReporter::getInstance().addBreadcrumb (line);

        if (canMorphPreset (found.get()))
            applyMorph (morphValue.load(), true);
    }

    presetChanged.store (true);
    requestMessageThreadWork(); // frees the replaced preset once no block plays it
}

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

void VaroAudioProcessor::followRenamedPreset (const juce::String& oldName, const juce::String& newName)
{
    const auto listed = presetManager.findPreset (newName);

    {
        const std::lock_guard<std::mutex> lock (selectionMutex);

        if (currentPresetName != oldName || listed == nullptr)
            return;

        currentPresetName = newName;
        currentPreset = listed;
        presetSlot.publish (listed);
    }

    presetChanged.store (true);
    requestMessageThreadWork(); // frees the replaced snapshot once no block plays it
}

void VaroAudioProcessor::setEditPreset (PresetPtr preset)
{
    editPresetSlot.publish (std::move (preset));
}

void VaroAudioProcessor::clearEditPreset()
{
    editPresetSlot.publish (nullptr);
}

juce::String VaroAudioProcessor::getCurrentPresetName() const
{
    const std::lock_guard<std::mutex> lock (selectionMutex);
    return currentPresetName;
}

PresetPtr VaroAudioProcessor::getCurrentPreset() const
{
    const std::lock_guard<std::mutex> lock (selectionMutex);
    return currentPreset;
}

juce::Array<EqPoint> VaroAudioProcessor::getInterpolatedBands() const
{
    const juce::SpinLock::ScopedLockType sl (interpolatedBandsLock);
    return interpolatedBands;
}

bool VaroAudioProcessor::tryCopyInterpolatedBands (juce::Array<EqPoint>& out) const
{
    out.clearQuick();
    out.ensureStorageAllocated (bandListCapacity);

    const juce::SpinLock::ScopedTryLockType sl (interpolatedBandsLock);
    if (! sl.isLocked())
        return false;

    out.addArray (interpolatedBands);
    return true;
}

void VaroAudioProcessor::addBackendLog (const juce::String& line)
{
    backendLog.add (line);
}

juce::StringArray VaroAudioProcessor::drainBackendLogs()
{
    return backendLog.drain();
}

//==============================================================================
VaroAudioProcessor::ParameterFlushHold::ParameterFlushHold (juce::AudioProcessorValueTreeState& state)
{
    ((juce::Timer&) state).stopTimer();
}

void VaroAudioProcessor::startParameterFlushLocked()
{
    if (parameterFlushStarted)
        return;

    parameterFlushStarted = true;
    ((juce::Timer&) valueTreeState).startTimerHz (10); // the rate the parameter state starts at
}

void VaroAudioProcessor::startParameterFlushAfterPreparationLocked()
{
    // Restarting a running timer is only safe on the thread its own callback runs on; elsewhere a
    // running one is left as it is. With an editor open it keeps its pace (the page's undo steps).
    const bool mayRestart = juce::MessageManager::existsAndIsCurrentThread() && openEditors.load() == 0;

    if (parameterFlushStarted && ! mayRestart)
        return;

    parameterFlushStarted = true;
    ((juce::Timer&) valueTreeState).startTimer (parameterFlushPauseAfterPreparationMs);
}

void VaroAudioProcessor::requestMessageThreadWork()
{
    const std::lock_guard<std::mutex> lock (handOverMutex);
    handOverRequested = true;
    startParameterFlushLocked();

    // Started once: starting a running timer again would put its next tick off, and the parameter
    // state asks at every value it copies.
    if (! isTimerRunning())
        startTimer (juce::roundToInt (controlTickPeriod * 1000.0));
}

bool VaroAudioProcessor::isHandOverScheduled() const
{
    const std::lock_guard<std::mutex> lock (handOverMutex);
    return isTimerRunning();
}

void VaroAudioProcessor::timerCallback()
{
    {
        const std::lock_guard<std::mutex> lock (handOverMutex);
        handOverRequested = false;
    }

    publishPendingChanges();

    // Done unless more was asked for meanwhile or an editor is open (it shows the band list).
    const std::lock_guard<std::mutex> lock (handOverMutex);
    if (! handOverRequested && openEditors.load() == 0)
        stopTimer();
}

// Hosts call this on whatever thread set the parameter, a process thread included: it only records.
void VaroAudioProcessor::parameterChanged (const juce::String& parameterID, float v)
{
    using Event = BackendLogQueue::ParameterEvent;

    if (parameterID == ParamIDs::morph.getParamID())
    {
        backendLog.addParameterChange (Event::morph, v);
        morphValue.store (v);
        requestMorph (getEffectiveMorph(), false);
    }
    else if (parameterID == ParamIDs::gainScale.getParamID())
    {
        backendLog.addParameterChange (Event::gainScale, v);
        gainScaleValue.store (v);
        requestMorph (getEffectiveMorph(), false);
    }
    else if (parameterID == ParamIDs::qScale.getParamID())
    {
        backendLog.addParameterChange (Event::qScale, v);
        qScaleValue.store (v);
        requestMorph (getEffectiveMorph(), false);
    }
    else if (parameterID == ParamIDs::driveScale.getParamID())
    {
        backendLog.addParameterChange (Event::driveScale, v);
        driveScaleValue.store (v);
        drivePending.store (true);
    }
    else if (parameterID == ParamIDs::oversamplingFactor.getParamID())
    {
        backendLog.addParameterChange (Event::oversamplingFactor, v);
        const int index = choiceIndex (v, EqEngine::numOversamplers + 1);
        oversamplingIndexTarget.store (index);
    }
    else if (parameterID == ParamIDs::inputGain.getParamID())
    {
        backendLog.addParameterChange (Event::inputGain, v);
        inputGainTarget.store (decibelsToGain (v));
    }
    else if (parameterID == ParamIDs::outputGain.getParamID())
    {
        backendLog.addParameterChange (Event::outputGain, v);
        outputGainTarget.store (decibelsToGain (v));
    }
    else if (parameterID == ParamIDs::mix.getParamID())
    {
        backendLog.addParameterChange (Event::mix, v);
        mixTarget.store (v / 100.0f);
    }
    else if (parameterID == ParamIDs::highpassFreq.getParamID())
    {
        backendLog.addParameterChange (Event::highpassFreq, v);
        highpassTarget.store (v);
    }
    else if (parameterID == ParamIDs::lowpassFreq.getParamID())
    {
        backendLog.addParameterChange (Event::lowpassFreq, v);
        lowpassTarget.store (v);
    }
    else if (parameterID == ParamIDs::highpassSlope.getParamID())
    {
        backendLog.addParameterChange (Event::highpassSlope, v);
        highpassSlopeIndex.store (choiceIndex (v, 4));
    }
    else if (parameterID == ParamIDs::lowpassSlope.getParamID())
    {
        backendLog.addParameterChange (Event::lowpassSlope, v);
        lowpassSlopeIndex.store (choiceIndex (v, 4));
    }
    else if (parameterID == ParamIDs::bypass.getParamID())
    {
        backendLog.addParameterChange (Event::bypass, v);
    }
    else if (parameterID == ParamIDs::delta.getParamID())
    {
        backendLog.addParameterChange (Event::delta, v);
    }
    else if (parameterID == ParamIDs::scaleKey.getParamID())
    {
        backendLog.addParameterChange (Event::scaleKey, v);
        scaleKeyIndex.store (choiceIndex (v, 12));
        requestMorph (morphValue.load(), false);
    }
    else if (parameterID == ParamIDs::scaleType.getParamID())
    {
        backendLog.addParameterChange (Event::scaleType, v);
        scaleTypeIndex.store (choiceIndex (v, StateMorpher::numScaleTypes));
        requestMorph (morphValue.load(), false);
    }
}

//==============================================================================
void VaroAudioProcessor::applyPendingSettings() noexcept
{
    // Drive takes its modulation offset here too; a morph played later in the block sets the
    // same value.
    if (drivePending.exchange (false))
        chain.getEngine().driveScale = effectiveDrive();
}

// Everything the chain plays this block, picked up once at its start.
ChainSettings VaroAudioProcessor::chainSettings (bool hostBypass) const noexcept
{
    ChainSettings s;
    s.inputGain = inputGainTarget.load();
    s.outputGain = outputGainTarget.load();
    s.mix = mixTarget.load();
    s.highpassFreq = highpassTarget.load();
    s.lowpassFreq = lowpassTarget.load();
    s.highpassSlope = highpassSlopeIndex.load();
    s.lowpassSlope = lowpassSlopeIndex.load();
    s.highpassOn = isOn (*parameterSet.highpassEnabled);
    s.lowpassOn = isOn (*parameterSet.lowpassEnabled);
    s.bypass = hostBypass || isOn (*parameterSet.bypass);
    s.delta = isOn (*parameterSet.delta);
    s.oversamplingIndex = juce::jlimit (0, EqEngine::numOversamplers, oversamplingIndexTarget.load());
    return s;
}

void VaroAudioProcessor::runChain (juce::AudioBuffer<float>& buffer, int n, bool hostBypass) noexcept
{
    const int channels = juce::jmin (preparedChannels, getMainBusNumOutputChannels(), buffer.getNumChannels());
    const bool analysing = ! hostBypass && openEditors.load (std::memory_order_relaxed) > 0;

    ProcessingChain::Taps taps;
    if (analysing)
        taps = { &inputAnalyser, &outputAnalyser };

    const auto result = chain.process (buffer.getArrayOfWritePointers(), channels, n, chainSettings (hostBypass), taps);
    engineLatency.store (chain.getLatencySamples());

    if (! result.processed)
        return;

    limiterActive.store (result.clipped);
    if (analysing)
        computeSpectraIfDue (n);
}

void VaroAudioProcessor::runModulation (juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    const int mainInputs = juce::jmin (getMainBusNumInputChannels(), buffer.getNumChannels());
    const float* mainChannels[2] = { nullptr, nullptr };
    for (int ch = 0; ch < juce::jmin (mainInputs, 2); ++ch)
        mainChannels[ch] = buffer.getReadPointer (ch);

    const float* sidechainChannels[8] = {};
    int numSidechain = 0;
    if (getBusCount (true) > 1)
        if (auto* bus = getBus (true, 1); bus != nullptr && bus->isEnabled())
        {
            const int first = bus->getChannelIndexInProcessBlockBuffer (0);
            numSidechain = juce::jlimit (0, 8, juce::jmin (bus->getNumberOfChannels(), buffer.getNumChannels() - first));
            for (int ch = 0; ch < numSidechain; ++ch)
                sidechainChannels[ch] = buffer.getReadPointer (first + ch);
        }

    modulationEngine.feedEnvelopeFollowers (mainChannels, juce::jmin (mainInputs, 2), numSamples,
                                            numSidechain > 0 ? sidechainChannels : nullptr, numSidechain);

    controlTickSeconds += numSamples / currentSampleRate;
    if (controlTickSeconds >= controlTickPeriod)
    {
        const auto tick = modulationEngine.processModulation ((float) controlTickSeconds);
        if (tick == ModulationTick::busy)
            return; // the engine is being edited: the tick waits for the next block

        controlTickSeconds = 0.0;
        if (tick == ModulationTick::modulating || tick == ModulationTick::released)
            requestMorph (getEffectiveMorph(), false);
    }
}

// Only while an editor is open (the caller checks): the spectra feed only the page.
void VaroAudioProcessor::computeSpectraIfDue (int numSamples) noexcept
{
    spectrumSeconds += numSamples / currentSampleRate;
    if (spectrumSeconds < controlTickPeriod)
        return;

    const juce::SpinLock::ScopedTryLockType sl (spectrumLock);
    if (! sl.isLocked())
        return;

    spectrumSeconds = 0.0;
    inputAnalyser.computeSpectrum (inputSpectrum.data(), inputSpectrum.size());
    outputAnalyser.computeSpectrum (outputSpectrum.data(), outputSpectrum.size());
}

void VaroAudioProcessor::beginProcessing() noexcept
{
    // A host may run any block on any of its threads: each gets a signal stack of its own the
    // first time, so an overflow there still leaves a crash report.
    Platform::useAlternateSignalStackIfNone();
}

void VaroAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    beginProcessing();

    if (auto* playHead = getPlayHead())
        if (auto position = playHead->getPosition())
            modulationEngine.setHostPosition (*position);

    forEachChunk (buffer, preparedBlockSize, [this] (juce::AudioBuffer<float>& view, int n) { processChunk (view, n); });
}

void VaroAudioProcessor::processChunk (juce::AudioBuffer<float>& buffer, int n) noexcept
{
    if (preparedChannels == 0)
        return;

    applyPendingSettings();
    runModulation (buffer, n);
    playRequestedMorph();

    for (int ch = getTotalNumInputChannels(); ch < juce::jmin (getTotalNumOutputChannels(), buffer.getNumChannels()); ++ch)
        buffer.clear (ch, 0, n);

    runChain (buffer, n, false);
    publishBandListFromAudio();
}

void VaroAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    beginProcessing();

    forEachChunk (buffer, preparedBlockSize, [this] (juce::AudioBuffer<float>& view, int n)
    {
        applyPendingSettings();
        playRequestedMorph();
        publishBandListFromAudio();
        for (int ch = getTotalNumInputChannels(); ch < juce::jmin (getTotalNumOutputChannels(), view.getNumChannels()); ++ch)
            view.clear (ch, 0, n);
        if (preparedChannels > 0)
            runChain (view, n, true);
    });
}

//==============================================================================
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
    state.setProperty ("currentPresetName", getCurrentPresetName(), nullptr);
    state.setProperty ("editorWidth", editorWidth.load(), nullptr);
    state.setProperty ("editorHeight", editorHeight.load(), nullptr);
    state.setProperty ("modulationSidebarCollapsed", modulationSidebarCollapsed.load(), nullptr);
    // Without optional white space: every line break and indent would be an entity in the XML.
    state.setProperty ("modulationState",
                       juce::JSON::toString (modulationEngine.modulationToVar(),
                                             juce::JSON::FormatOptions{}.withSpacing (juce::JSON::Spacing::none)),
                       nullptr);

    // The selected preset itself travels with the project, so that the project keeps its sound where
    // the preset's file is missing (another machine, a renamed or deleted preset).
    if (const auto selected = getCurrentPreset(); selected != nullptr && selected->name == getCurrentPresetName())
        state.setProperty ("currentPresetJson", presetToCompactJson (*selected), nullptr);
    else
        state.removeProperty ("currentPresetJson", nullptr); // a restored state's copy is not carried on

    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void VaroAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    stateRestored.store (true);

    SavedStateLayout layout;
    layout.rootType = valueTreeState.state.getType();
    layout.rootProperties = { "currentPresetName", "editorWidth", "editorHeight", "modulationSidebarCollapsed",
                              "modulationState", "currentPresetJson" };

    for (auto* parameter : getParameters())
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter))
            layout.parameterIds.add (withId->paramID);

    juce::String whyNot;
    int unknownNotKept = 0;
    auto restored = readSavedStateTree (data, sizeInBytes, layout, whyNot, unknownNotKept);
    if (! restored.has_value())
    {
        addBackendLog ("Saved state not restored: " + whyNot);
        return;
    }

    if (unknownNotKept > 0)
        addBackendLog ("Saved state: " + juce::String (unknownNotKept) + " items this version does not read were not kept");

    auto tree = std::move (*restored);

    // Both are written afresh by every save: the parameter tree does not hold on to the texts read.
    const auto modulationText = tree.getProperty ("modulationState").toString();
    const auto carriedText = tree.getProperty ("currentPresetJson");
    tree.removeProperty ("modulationState", nullptr);
    tree.removeProperty ("currentPresetJson", nullptr);

    const auto restoredName = tree.getProperty ("currentPresetName").toString();

    const int width = (int) tree.getProperty ("editorWidth", 1024);
    const int height = (int) tree.getProperty ("editorHeight", 768);
    editorWidth.store (width < 100 ? 1024 : juce::jmax (width, 500));
    editorHeight.store (height < 100 ? 768 : juce::jmax (height, 300));
    modulationSidebarCollapsed.store ((bool) tree.getProperty ("modulationSidebarCollapsed", true));

    if (modulationText.isNotEmpty())
    {
        // Restoring recomputes the sums, so the preset below is applied with them.
        juce::String refused;
        int keysNotKept = 0;
        modulationEngine.modulationFromVar (parseModulationState (modulationText, &refused), &keysNotKept);

        if (refused.isNotEmpty())
            addBackendLog ("Modulation state not restored: " + refused);

        if (keysNotKept > 0)
            addBackendLog ("Modulation state: " + juce::String (keysNotKept) + " keys this version does not read were not kept");

        addBackendLog ("Restored modulation state with " + juce::String ((int) modulationEngine.getLfoConfigs().size())
                       + " modulators");

        // An open editor lists the modulators again: the host replaced them under it.
        modulatorsChanged.store (true);
    }

    // The name is set before the parameters: the listener may apply the morph during replaceState.
    {
        const std::lock_guard<std::mutex> lock (selectionMutex);
        currentPresetName = restoredName;
    }

    valueTreeState.replaceState (tree);

    // A switch keeps the raw value a host gave it (0.57 reads as on). When the restored position is
    // the same, the restore changes nothing and the host would go on showing the stale value.
    for (auto* sw : { parameterSet.highpassEnabled, parameterSet.lowpassEnabled, parameterSet.bypass, parameterSet.delta })
    {
        const float raw = static_cast<juce::AudioProcessorParameter*> (sw)->getValue();
        const float exact = raw >= 0.5f ? 1.0f : 0.0f;
        if (raw != exact)
            sw->setValueNotifyingHost (exact);
    }

    undoManager.clearUndoHistory();

    if (restoredName.isNotEmpty())
    {
        // The listed preset of that name wins; only without one is the copy the project carries played
        // (never listed, never written to disk).
        auto found = presetManager.findPreset (restoredName);
        const auto fromProject = found == nullptr ? carriedPreset (carriedText, restoredName) : nullptr;

        if (fromProject != nullptr)
            found = fromProject;

        {
            const std::lock_guard<std::mutex> lock (selectionMutex);
            currentPreset = found;
        }
        presetSlot.publish (found);
        if (found != nullptr)
        {
            addBackendLog ((fromProject != nullptr ? "Restored preset from the project: " : "Restored preset: ") + restoredName);
            applyMorph (morphValue.load(), true);
        }
    }
    else
    {
        // Restoring an empty name clears the selection; the bands stay as they are.
        {
            const std::lock_guard<std::mutex> lock (selectionMutex);
            currentPreset = nullptr;
        }
        presetSlot.publish (nullptr);
    }

    // Hosts restore on threads of their own, where the editor may not be touched (nor even looked
    // up): an open editor takes the restored size on the message thread, at its next tick.
    editorSizeRestored.store (true);

    // The host hears of the restored oversampling's latency from the message thread.
    requestMessageThreadWork();
}

PresetPtr VaroAudioProcessor::carriedPreset (const juce::var& carried, const juce::String& name)
{
    if (! carried.isString())
        return nullptr;

    // The saved state's reader has checked the text as UTF-8; the preset's own checks and bounds follow,
    // and the size a user preset file may have.
    const auto text = carried.toString();

    if ((size_t) text.getNumBytesAsUTF8() > maxUserPresetFileBytes)
    {
        addBackendLog ("Preset carried by the project not used: too large");
        return nullptr;
    }

    juce::String whyNot;
    auto preset = readOutsidePreset (text.toRawUTF8(), text.getNumBytesAsUTF8(), whyNot);

    if (! preset.has_value() || preset->name != name)
    {
        addBackendLog ("Preset carried by the project not used: " + (preset.has_value() ? juce::String ("another name") : whyNot));
        return nullptr;
    }

    // The preset reader leaves the category to its caller: the copy keeps the one it was saved with,
    // so that the project, saved again, carries the same text.
    if (const auto document = Platform::parseJsonText (text, presetJsonNames()))
        if (const auto* path = (*document)["preset"]["categoryPath"].getArray())
            for (const auto& piece : *path)
                if (piece.isString())
                    preset->categoryPath.add (piece.toString());

    return std::make_shared<const Preset> (std::move (*preset));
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
} // namespace Varo
