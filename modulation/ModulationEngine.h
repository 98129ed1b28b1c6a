#pragma once

#include "modulation/EnvelopeFollower.h"
#include "modulation/Lfo.h"
#include "modulation/Mseg.h"
#include "modulation/ModulationCommon.h"
#include "modulation/ModulationLimits.h"
#include "modulation/StepSequencer.h"

#include "platform/JsonInput.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <atomic>
#include <mutex>
#include <optional>

namespace Varo
{
/** Why a modulation state value is refused (the first bound it passes, as a short text); empty when
    it is within the bounds of ModulationLimits.h and every target id within Platform::maxIdBytes. Values that are
    neither objects nor arrays are within them. */
juce::String modulationStateProblem (const juce::var& state);

/** The member names of a modulation state: read from outside, only these become juce::Identifiers
    (Platform::JsonNames); the names of keys this version does not read stay text. */
const Platform::JsonNames& modulationJsonNames();

/** What a control tick did, and whether the processor should re-apply the morph. */
enum class ModulationTick
{
    busy,       // the engine was being edited: nothing advanced; try again at the next block
    idle,       // advanced; nothing drives morph, gain, q or drive, and nothing did at the last tick
    modulating, // advanced; an enabled modulator drives at least one of the four targets
    released    // advanced; nothing drives the four targets any more, but something did at the last tick
};

/** The processor's modulators (LFOs, envelope followers, step sequencers, multi-segment envelopes),
    their targets and the four modulation sums.

    Threads: the audio thread calls only setHostPosition, feedEnvelopeFollowers and processModulation,
    which never allocate and only try the engine's spin lock (false or ModulationTick::busy when it is
    held; the sums then keep their last values). Every other operation belongs to the message thread
    or the host's state thread: those are serialised among themselves, build new lists and records
    outside the spin lock and hold it only to swap them in. No operation may be called from inside
    another. The four sums are atomics and may be read from any thread. */
class ModulationEngine
{
public:
    ModulationEngine();
    ~ModulationEngine();

    //==============================================================================
    // The list operations, one set per kind. Create returns the new id and leaves the sums alone (0,
    // making nothing, when the kind holds maxModulatorsPerKind already); delete removes every
    // modulator of the kind with the id; attach and detach act on the first (attach adds nothing to a
    // modulator holding maxTargetsPerModulator targets, nor a target id longer than Platform::maxIdBytes,
    // which a restore refuses).
    int createLfo();
    void deleteLfo (int id);
    void attachLfoTarget (int id, const std::string& targetId, float depth);
    void detachLfoTarget (int id, const std::string& targetId);
    std::vector<LfoConfig> getLfoConfigs() const;

    int createEnvelopeFollower();
    void deleteEnvelopeFollower (int id);
    void attachEnvelopeFollowerTarget (int id, const std::string& targetId, float depth);
    void detachEnvelopeFollowerTarget (int id, const std::string& targetId);
    std::vector<EnvelopeFollowerConfig> getEnvelopeFollowerConfigs() const;

    int createStepSequencer();
    void deleteStepSequencer (int id);
    void attachStepSequencerTarget (int id, const std::string& targetId, float depth);
    void detachStepSequencerTarget (int id, const std::string& targetId);
    std::vector<StepSequencerConfig> getStepSequencerConfigs() const;

    int createMseg();
    void deleteMseg (int id);
    void attachMsegTarget (int id, const std::string& targetId, float depth);
    void detachMsegTarget (int id, const std::string& targetId);
    std::vector<MsegConfig> getMsegConfigs() const;

    //==============================================================================
    // Settings edits: the values as received go to the settings record, clamped copies to the runtime
    // record. An id that no modulator of the kind has changes nothing.
    void setLfoConfig (int id, float rate, int rateMode, int syncedNoteValue, int barCount,
                       bool transportSync, float phaseOffset, int waveform, bool enabled);

    void configureEnvelopeFollower (int id, float attackMs, float releaseMs, float sensitivity, int detectionMode,
                                    bool enabled, int audioSource, bool filterEnabled, int filterType, float filterFrequency);

    void setStepSequencerConfig (int id, int stepCount, float glide, int syncedNoteValue, bool transportSync, bool enabled);

    /** Stores the value clamped to 0..1 in both records for an index 0..31; other indices and
        non-finite values change nothing. */
    void setStepSequencerStepValue (int id, int stepIndex, float value);

    /** The stored step value, or 0.5 for an unknown id or an index outside 0..31. */
    float getStepSequencerStepValue (int id, int stepIndex) const;

    void setMsegConfig (int id, float durationMs, int syncedNoteValue, bool tempoSync, bool transportSync,
                        int loopMode, bool enabled);

    /** Replaces both point lists: the first 64 points as given for the settings, sorted and
        normalised for the runtime (the two default points when empty). */
    void setMsegPoints (int id, std::vector<MsegPoint> points);

    /** Settings point at index becomes the point as given; the runtime point is clamped, then the
        runtime list is sorted and normalised. An index outside the settings list changes nothing. */
    void moveMsegPoint (int id, int index, MsegPoint point);

    /** Below 64 runtime points, adds the clamped point and sorts; either way the settings list
        becomes a copy of the runtime list. */
    void insertMsegPoint (int id, MsegPoint point);

    /** Removes a runtime point while at least three remain, normalises, and copies the runtime
        list into the settings list (also when nothing was removed). */
    void removeMsegPoint (int id, int index);

    /** Sets the depth of the first target with exactly this id and recomputes the sums. */
    void setLfoTargetDepth (int id, const std::string& targetId, float depth);
    void setEnvelopeFollowerTargetDepth (int id, const std::string& targetId, float depth);
    void setStepSequencerTargetDepth (int id, const std::string& targetId, float depth);
    void setMsegTargetDepth (int id, const std::string& targetId, float depth);

    //==============================================================================
    // Live values for the page; zeros for an unknown id.
    struct LfoReading { float value = 0.0f; float phase = 0.0f; };
    struct EnvelopeFollowerReading { float value = 0.0f; float envelope = 0.0f; };     // value is 0 while disabled
    struct StepSequencerReading { float value = 0.0f; int currentStep = 0; float stepPhase = 0.0f; };
    struct MsegReading { float value = 0.0f; float phase = 0.0f; int currentSegment = 0; };

    LfoReading getLfoValue (int id) const;
    EnvelopeFollowerReading getEnvelopeFollowerValue (int id) const;
    StepSequencerReading getStepSequencerValue (int id) const;
    MsegReading getMsegValue (int id) const;

    /** Copies of the first runtime record with the id, for inspection off the audio thread. */
    std::optional<Lfo> getLfoRuntime (int id) const;
    std::optional<StepSequencer> getStepSequencerRuntime (int id) const;
    std::optional<Mseg> getMsegRuntime (int id) const;

    struct EnvelopeFollowerRuntimeView
    {
        float attackMs, releaseMs, sensitivity;
        bool enabled;
        int detectionMode, audioSource;
        bool filterEnabled;
        int filterType;
        float filterFrequency;
        double sampleRate;
        float attackCoefficient, releaseCoefficient;
        int rmsWindowSize;
        float detectionFrequency;
        float envelope;
    };

    std::optional<EnvelopeFollowerRuntimeView> getEnvelopeFollowerRuntime (int id) const;

    //==============================================================================
    /** True when a modulator whose settings are enabled has a target with exactly this id (any depth). */
    bool isTargetModulated (const std::string& targetId) const;

    /** The ModulationTargetBits driven by enabled modulators, as of the last recomputation of the sums. */
    int getModulatedTargetMask() const noexcept { return modulatedTargetMask.load(); }

    //==============================================================================
    /** Stores the rate and block size and prepares every envelope follower again. */
    void prepare (double newSampleRate, int newBlockSize);

    /** Audio thread: takes the host's tempo only when finite and positive, its position only when
        finite (else -1), and the play state. */
    void setHostPosition (const juce::AudioPlayHead::PositionInfo& position) noexcept;

    /** Audio thread, every block: runs every envelope follower and recomputes the sums. The main
        channels are the main input bus only; pass nullptr and 0 when there is no sidechain.
        Returns false, doing nothing, when the engine is being edited. */
    bool feedEnvelopeFollowers (const float* const* mainChannels, int numMainChannels, int numSamples,
                                const float* const* sidechainChannels, int numSidechainChannels) noexcept;

    /** Audio thread, the control tick: advances LFOs, step sequencers and multi-segment envelopes by
        the elapsed time or from the host position, then recomputes the sums. */
    ModulationTick processModulation (float elapsedSeconds) noexcept;

    //==============================================================================
    /** The settings of every modulator as the modulation state object. */
    juce::var modulationToVar() const;

    /** Replaces every modulator with those the value describes, then recomputes the sums. A value
        beyond the bounds (modulationStateProblem) restores no modulators. Keys this version does not
        read, at the top of the state and in each modulator object, are kept and written back by
        modulationToVar, within Platform's budget for what is kept unread (in the order met); the
        number of those not kept goes to unknownKeysNotKept when given. */
    void modulationFromVar (const juce::var& state, int* unknownKeysNotKept = nullptr);

    //==============================================================================
    /** The kinds as the page's modulator listing numbers them. */
    enum class Kind { lfo = 0, envelopeFollower = 1, stepSequencer = 2, mseg = 3 };

    /** One modulator as it stood in its kind's list: the kind, its position there and its settings
        (the modulation state's object for it, as modulatorToVar writes it). */
    struct Placed
    {
        Kind kind = Kind::lfo;
        int index = 0;
        juce::var settings;
    };

    /** The first modulator of a kind with this id; empty when none has it. */
    std::optional<Placed> findModulator (Kind kind, int id) const;

    /** Puts a modulator back where it stood (an undone removal): built from its settings as a restore
        builds it, inserted at its position (at the end of a shorter list). It keeps its id while no
        modulator has that id, else takes a new one. Answers the id, or 0 when the kind holds
        maxModulatorsPerKind already. */
    int reinsertModulator (const Placed& placed);

    int getNextId() const;
    double getSampleRate() const;
    int getBlockSize() const;

    //==============================================================================
    std::atomic<double> bpm { 120.0 };
    std::atomic<double> ppqPosition { -1.0 };
    std::atomic<bool> isPlaying { false };

    std::atomic<float> morphOffset { 0.0f };
    std::atomic<float> gainOffset { 0.0f };
    std::atomic<float> qOffset { 0.0f };
    std::atomic<float> driveOffset { 0.0f };

private:
    void updateModulationSums() noexcept;
    int takeNextId() noexcept;

    template <typename Modulator> void appendModulator (std::vector<Modulator>& list, Modulator&& modulator);
    template <typename Modulator> void removeModulators (std::vector<Modulator>& list, int id);
    template <typename Modulator> void insertModulator (std::vector<Modulator>& list, size_t index, Modulator&& modulator);
    bool hasId (int id) const noexcept;
    template <typename Modulator> void attachTarget (std::vector<Modulator>& list, int id, const std::string& targetId, float depth);
    template <typename Modulator> void detachTarget (std::vector<Modulator>& list, int id, const std::string& targetId);
    template <typename Modulator> void setTargetDepth (std::vector<Modulator>& list, int id, const std::string& targetId, float depth);
    template <typename Modulator, typename Config> std::vector<Config> copyConfigs (const std::vector<Modulator>& list) const;
    template <typename Modulator> void replaceMsegLists (Modulator& mseg, std::vector<MsegPoint>& settingsPoints, std::vector<MsegPoint>& runtimePoints);

    std::vector<LfoModulator> lfos;
    std::vector<EnvelopeFollowerModulator> envelopeFollowers;
    std::vector<StepSequencerModulator> stepSequencers;
    std::vector<MsegModulator> msegs;

    // The audio thread only ever tries this lock. Holders off the audio thread keep it just long
    // enough to swap in what they built beforehand.
    mutable juce::SpinLock lock;

    // Serialises the operations off the audio thread. Settings records, targets and runtime point
    // lists change only under it (and the spin lock), so its holder may read them without the spin lock.
    mutable std::mutex editMutex;

    int nextId = 1;
    std::string unknownStateKeys; // JSON object text; under editMutex
    double sampleRate = 44100.0;
    int blockSize = 512;

    std::atomic<int> modulatedTargetMask { 0 };
    int lastTickTargetMask = 0;

    JUCE_DECLARE_NON_COPYABLE (ModulationEngine)
};

/** One modulator's settings as the modulation state writes them: an object with the state's keys in
    the state's order, the values as stored (not clamped). */
juce::var modulatorToVar (const LfoConfig& config);
juce::var modulatorToVar (const EnvelopeFollowerConfig& config);
juce::var modulatorToVar (const StepSequencerConfig& config);
juce::var modulatorToVar (const MsegConfig& config);
} // namespace Varo
