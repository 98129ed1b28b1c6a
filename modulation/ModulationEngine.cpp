/*
 * Owns four lists of modulators: LFOs, envelope followers, step sequencers and MSEGs. Each entry
 * pairs the saved config with its running copy. Editing calls are serialised by editMutex, and
 * they take the spin lock only around the moment shared lists or target vectors change. Allocation
 * happens before that lock is taken, and freeing after it. feedEnvelopeFollowers and
 * processModulation only try the spin lock and skip the work when it is busy. After every change
 * or tick, updateModulationSums sums each enabled modulator's output times its depths into four
 * atomic offsets (morph, gain, q, drive) plus a mask of the targets in use.
 */
#include "modulation/ModulationEngine.h"

#include "platform/KeptText.h"

#include <utility>

namespace Varo
{
namespace
{
    using ScopedSpinLock = juce::SpinLock::ScopedLockType;
    using ScopedEdit = std::lock_guard<std::mutex>;

    // Returns the first entry with the id. removeModulators, by contrast, removes every entry with
    // that id.
    template <typename Modulator>
    Modulator* findFirst (std::vector<Modulator>& list, int id) noexcept
    {
        for (auto& m : list)
            if (m.config.id == id)
                return &m;

        return nullptr;
    }

    template <typename Modulator>
    const Modulator* findFirst (const std::vector<Modulator>& list, int id) noexcept
    {
        for (auto& m : list)
            if (m.config.id == id)
                return &m;

        return nullptr;
    }

    bool hasTarget (const std::vector<ModulationTarget>& targets, const std::string& targetId) noexcept
    {
        for (auto& t : targets)
            if (t.targetId == targetId)
                return true;

        return false;
    }

    // No enabled gate is needed here: advanceLfo sets the value to 0 while disabled, and addToSums
    // already skips modulators whose config is disabled.
    float modulatorOutput (const LfoModulator& m) noexcept                { return m.runtime.value; }
    float modulatorOutput (const EnvelopeFollowerModulator& m) noexcept   { return m.runtime.enabled ? m.runtime.envelope.load() : 0.0f; }
    float modulatorOutput (const StepSequencerModulator& m) noexcept      { return m.runtime.enabled ? m.runtime.value : 0.0f; }
    float modulatorOutput (const MsegModulator& m) noexcept               { return m.runtime.enabled ? m.runtime.value : 0.0f; }

    // Adds v × depth per target into sums. A target sets its mask bit even when the contribution
    // is skipped as non-finite, or its depth is zero. For example, an LFO at 0.5 with depth 0.4 on
    // "gain" and a follower at 0.2 with depth -1 on "gain" sum to 0, with mask 2.
    template <typename Modulator>
    void addToSums (const std::vector<Modulator>& list, float (&sums)[4], int& mask) noexcept
    {
        for (auto& m : list)
        {
            if (! m.config.enabled)
                continue;

            const auto v = modulatorOutput (m);

            for (auto& t : m.config.targets)
            {
                const auto index = summedTargetIndex (t.targetId);

                if (index < 0)
                    continue;

                mask |= 1 << index;
                const auto contribution = v * t.depth;

                if (std::isfinite (contribution))
                    sums[index] += contribution;
            }
        }
    }

    // Unlike the mask, this matches any id exactly, including ids that feed no sum.
    template <typename Modulator>
    bool anyDrives (const std::vector<Modulator>& list, const std::string& targetId) noexcept
    {
        for (auto& m : list)
            if (m.config.enabled && hasTarget (m.config.targets, targetId))
                return true;

        return false;
    }
} // namespace

ModulationEngine::ModulationEngine() = default;

ModulationEngine::~ModulationEngine()
{
    msegs.clear();
    stepSequencers.clear();
    envelopeFollowers.clear();
    lfos.clear();
}

//==============================================================================
int ModulationEngine::takeNextId() noexcept
{
    const auto id = nextId;

    if (nextId < std::numeric_limits<int>::max())
        ++nextId;

    return id;
}

// Fields written only under editMutex are read with that mutex alone; the spin lock is not needed.
int ModulationEngine::getNextId() const
{
    const ScopedEdit edit (editMutex);
    return nextId;
}

double ModulationEngine::getSampleRate() const
{
    const ScopedEdit edit (editMutex);
    return sampleRate;
}

int ModulationEngine::getBlockSize() const
{
    const ScopedEdit edit (editMutex);
    return blockSize;
}

//==============================================================================
template <typename Modulator>
void ModulationEngine::appendModulator (std::vector<Modulator>& list, Modulator&& modulator)
{
    // With spare capacity, push_back does not reallocate, so the move can happen directly under
    // the spin lock.
    if (list.size() < list.capacity())
    {
        const ScopedSpinLock sl (lock);
        list.push_back (std::move (modulator));
        return;
    }

    // Doubles the capacity, starting at 4 from empty: 4, 8, 16… The reserve allocates before the
    // lock is taken.
    std::vector<Modulator> grown;
    grown.reserve (std::max<size_t> (4, list.capacity() * 2));

    {
        const ScopedSpinLock sl (lock);

        // Moving modulators does not allocate, so this loop only moves memory while the lock is
        // held.
        for (auto& m : list)
            grown.push_back (std::move (m));

        grown.push_back (std::move (modulator));
        list.swap (grown);
    }
    // The emptied husks in grown are released here, after the lock.
}

template <typename Modulator>
void ModulationEngine::removeModulators (std::vector<Modulator>& list, int id)
{
    // Counting first lets both output vectors be reserved before the lock is taken.
    const auto matches = (size_t) std::count_if (list.begin(), list.end(), [id] (const Modulator& m) { return m.config.id == id; });

    // Even with nothing to remove, the sums are recomputed under the lock, so the published
    // offsets stay current.
    if (matches == 0)
    {
        const ScopedSpinLock sl (lock);
        updateModulationSums();
        return;
    }

    std::vector<Modulator> kept, removed;
    // Reserving the old capacity keeps spare room for later appends that take the fast path.
    kept.reserve (list.capacity());
    removed.reserve (matches);

    {
        const ScopedSpinLock sl (lock);

        // Every entry with the id is removed. The removed modulators, and the old list storage
        // that swap leaves in kept, are destroyed when the function returns, after the lock is
        // released.
        for (auto& m : list)
        {
            if (m.config.id == id)
                removed.push_back (std::move (m));
            else
                kept.push_back (std::move (m));
        }

        list.swap (kept);
        updateModulationSums();
    }
}

template <typename Modulator>
void ModulationEngine::attachTarget (std::vector<Modulator>& list, int id, const std::string& targetId, float depth)
{
    auto* modulator = findFirst (list, id);
    // Adds nothing when: the id is unknown, the target is already attached, the list is full, or
    // the target id is too long. In each case the sums are still recomputed.
    const auto adds = modulator != nullptr && ! hasTarget (modulator->config.targets, targetId)
                      && modulator->config.targets.size() < (size_t) maxTargetsPerModulator
                      && targetId.size() <= Platform::maxIdBytes; // a longer id would make the state unreadable
    std::vector<ModulationTarget> targets;

    if (adds)
    {
        // The grown copy is built outside the lock. After the swap, the old vector is freed with
        // targets, after the lock.
        targets = modulator->config.targets;
        targets.push_back ({ targetId, depth });
    }

    {
        const ScopedSpinLock sl (lock);

        if (adds)
            modulator->config.targets.swap (targets);

        updateModulationSums();
    }
}

template <typename Modulator>
void ModulationEngine::detachTarget (std::vector<Modulator>& list, int id, const std::string& targetId)
{
    auto* modulator = findFirst (list, id);
    const auto removes = modulator != nullptr && hasTarget (modulator->config.targets, targetId);
    std::vector<ModulationTarget> targets;

    // Drops every entry with that target id, building the new list outside the lock.
    if (removes)
        for (auto& t : modulator->config.targets)
            if (t.targetId != targetId)
                targets.push_back (t);

    {
        const ScopedSpinLock sl (lock);

        if (removes)
            modulator->config.targets.swap (targets);

        updateModulationSums();
    }
}

template <typename Modulator>
void ModulationEngine::setTargetDepth (std::vector<Modulator>& list, int id, const std::string& targetId, float depth)
{
    // An in-place depth change does not allocate, so the whole lookup runs under the lock. Only
    // the first matching target changes, and the depth is not checked; a non-finite product is
    // skipped later in addToSums.
    const ScopedSpinLock sl (lock);

    if (auto* modulator = findFirst (list, id))
    {
        for (auto& t : modulator->config.targets)
        {
            if (t.targetId == targetId)
            {
                t.depth = depth;
                break;
            }
        }
    }

    updateModulationSums();
}

template <typename Modulator, typename Config>
std::vector<Config> ModulationEngine::copyConfigs (const std::vector<Modulator>& list) const
{
    // Configs are written only under editMutex, which the callers hold, so copying them needs no
    // spin lock.
    std::vector<Config> configs;
    configs.reserve (list.size());

    for (auto& m : list)
        configs.push_back (m.config);

    return configs;
}

//==============================================================================
int ModulationEngine::createLfo()
{
    const ScopedEdit edit (editMutex);

    // A modulation state holds at most this many of a kind: no more are made than would be restored.
    if (lfos.size() >= (size_t) maxModulatorsPerKind)
        return 0;

    // The runtime takes the default config through applySettings, so the working copy matches what
    // the config holds.
    LfoModulator m;
    m.config.id = takeNextId();
    m.runtime.applySettings (m.config);
    const auto id = m.config.id;
    appendModulator (lfos, std::move (m));
    return id;
}

int ModulationEngine::createEnvelopeFollower()
{
    const ScopedEdit edit (editMutex);

    // A modulation state holds at most this many of a kind: no more are made than would be restored.
    if (envelopeFollowers.size() >= (size_t) maxModulatorsPerKind)
        return 0;

    EnvelopeFollowerModulator m;
    m.config.id = takeNextId();
    m.runtime.applySettings (m.config);
    // The new follower is sized for the engine's current rate and block before it is published.
    // The buffers are allocated here, outside the spin lock.
    m.runtime.prepareEnvelopeFollower (sampleRate, blockSize);
    const auto id = m.config.id;
    appendModulator (envelopeFollowers, std::move (m));
    return id;
}

int ModulationEngine::createStepSequencer()
{
    const ScopedEdit edit (editMutex);

    // A modulation state holds at most this many of a kind: no more are made than would be restored.
    if (stepSequencers.size() >= (size_t) maxModulatorsPerKind)
        return 0;

    StepSequencerModulator m;
    m.config.id = takeNextId();
    m.runtime.applySettings (m.config);
    m.runtime.applyStepValues (m.config);
    const auto id = m.config.id;
    appendModulator (stepSequencers, std::move (m));
    return id;
}

int ModulationEngine::createMseg()
{
    const ScopedEdit edit (editMutex);

    // A modulation state holds at most this many of a kind: no more are made than would be restored.
    if (msegs.size() >= (size_t) maxModulatorsPerKind)
        return 0;

    MsegModulator m;
    m.config.id = takeNextId();
    // A new MSEG starts free-running in milliseconds; only creation forces these two flags off.
    m.config.tempoSync = false;
    m.config.transportSync = false;
    m.runtime.applySettings (m.config);
    const auto id = m.config.id;
    appendModulator (msegs, std::move (m));
    return id;
}

void ModulationEngine::deleteLfo (int id)                 { const ScopedEdit edit (editMutex); removeModulators (lfos, id); }
void ModulationEngine::deleteEnvelopeFollower (int id)    { const ScopedEdit edit (editMutex); removeModulators (envelopeFollowers, id); }
void ModulationEngine::deleteStepSequencer (int id)       { const ScopedEdit edit (editMutex); removeModulators (stepSequencers, id); }
void ModulationEngine::deleteMseg (int id)                { const ScopedEdit edit (editMutex); removeModulators (msegs, id); }

void ModulationEngine::attachLfoTarget (int id, const std::string& targetId, float depth)               { const ScopedEdit edit (editMutex); attachTarget (lfos, id, targetId, depth); }
void ModulationEngine::attachEnvelopeFollowerTarget (int id, const std::string& targetId, float depth)  { const ScopedEdit edit (editMutex); attachTarget (envelopeFollowers, id, targetId, depth); }
void ModulationEngine::attachStepSequencerTarget (int id, const std::string& targetId, float depth)     { const ScopedEdit edit (editMutex); attachTarget (stepSequencers, id, targetId, depth); }
void ModulationEngine::attachMsegTarget (int id, const std::string& targetId, float depth)              { const ScopedEdit edit (editMutex); attachTarget (msegs, id, targetId, depth); }

void ModulationEngine::detachLfoTarget (int id, const std::string& targetId)                { const ScopedEdit edit (editMutex); detachTarget (lfos, id, targetId); }
void ModulationEngine::detachEnvelopeFollowerTarget (int id, const std::string& targetId)   { const ScopedEdit edit (editMutex); detachTarget (envelopeFollowers, id, targetId); }
void ModulationEngine::detachStepSequencerTarget (int id, const std::string& targetId)      { const ScopedEdit edit (editMutex); detachTarget (stepSequencers, id, targetId); }
void ModulationEngine::detachMsegTarget (int id, const std::string& targetId)               { const ScopedEdit edit (editMutex); detachTarget (msegs, id, targetId); }

void ModulationEngine::setLfoTargetDepth (int id, const std::string& targetId, float depth)                { const ScopedEdit edit (editMutex); setTargetDepth (lfos, id, targetId, depth); }
void ModulationEngine::setEnvelopeFollowerTargetDepth (int id, const std::string& targetId, float depth)   { const ScopedEdit edit (editMutex); setTargetDepth (envelopeFollowers, id, targetId, depth); }
void ModulationEngine::setStepSequencerTargetDepth (int id, const std::string& targetId, float depth)      { const ScopedEdit edit (editMutex); setTargetDepth (stepSequencers, id, targetId, depth); }
void ModulationEngine::setMsegTargetDepth (int id, const std::string& targetId, float depth)               { const ScopedEdit edit (editMutex); setTargetDepth (msegs, id, targetId, depth); }

std::vector<LfoConfig> ModulationEngine::getLfoConfigs() const
{
    const ScopedEdit edit (editMutex);
    return copyConfigs<LfoModulator, LfoConfig> (lfos);
}

std::vector<EnvelopeFollowerConfig> ModulationEngine::getEnvelopeFollowerConfigs() const
{
    const ScopedEdit edit (editMutex);
    return copyConfigs<EnvelopeFollowerModulator, EnvelopeFollowerConfig> (envelopeFollowers);
}

std::vector<StepSequencerConfig> ModulationEngine::getStepSequencerConfigs() const
{
    const ScopedEdit edit (editMutex);
    return copyConfigs<StepSequencerModulator, StepSequencerConfig> (stepSequencers);
}

std::vector<MsegConfig> ModulationEngine::getMsegConfigs() const
{
    const ScopedEdit edit (editMutex);
    return copyConfigs<MsegModulator, MsegConfig> (msegs);
}

//==============================================================================
void ModulationEngine::setLfoConfig (int id, float rate, int rateMode, int syncedNoteValue, int barCount,
                                     bool transportSync, float phaseOffset, int waveform, bool enabled)
{
    const ScopedEdit edit (editMutex);
    const ScopedSpinLock sl (lock);

    // The raw values are stored as received, so a saved state keeps them; only the runtime copy is
    // clamped. applySettings does not allocate, so it can run under the spin lock.
    if (auto* m = findFirst (lfos, id))
    {
        auto& c = m->config;
        c.rate = rate;
        c.rateMode = rateMode;
        c.syncedNoteValue = syncedNoteValue;
        c.barCount = barCount;
        c.transportSync = transportSync;
        c.phaseOffset = phaseOffset;
        c.waveform = waveform;
        c.enabled = enabled;
        m->runtime.applySettings (c);
    }
}

void ModulationEngine::configureEnvelopeFollower (int id, float attackMs, float releaseMs, float sensitivity, int detectionMode,
                                                  bool enabled, int audioSource, bool filterEnabled, int filterType, float filterFrequency)
{
    const ScopedEdit edit (editMutex);
    const ScopedSpinLock sl (lock);

    // applySettings rewrites the filter coefficients in place, which is why this edit may run
    // under the spin lock.
    if (auto* m = findFirst (envelopeFollowers, id))
    {
        auto& c = m->config;
        c.attackMs = attackMs;
        c.releaseMs = releaseMs;
        c.sensitivity = sensitivity;
        c.detectionMode = detectionMode;
        c.enabled = enabled;
        c.audioSource = audioSource;
        c.filterEnabled = filterEnabled;
        c.filterType = filterType;
        c.filterFrequency = filterFrequency;
        m->runtime.applySettings (c);
    }
}

void ModulationEngine::setStepSequencerConfig (int id, int stepCount, float glide, int syncedNoteValue, bool transportSync, bool enabled)
{
    const ScopedEdit edit (editMutex);
    const ScopedSpinLock sl (lock);

    if (auto* m = findFirst (stepSequencers, id))
    {
        auto& c = m->config;
        c.stepCount = stepCount;
        c.glide = glide;
        c.syncedNoteValue = syncedNoteValue;
        c.transportSync = transportSync;
        c.enabled = enabled;
        m->runtime.applySettings (c);
    }
}

void ModulationEngine::setStepSequencerStepValue (int id, int stepIndex, float value)
{
    // Out-of-range indices and non-finite values are rejected before any lock is taken.
    if (stepIndex < 0 || stepIndex >= maxSequencerSteps || ! std::isfinite (value))
        return;

    const ScopedEdit edit (editMutex);
    const ScopedSpinLock sl (lock);

    if (auto* m = findFirst (stepSequencers, id))
    {
        // The same clamped value goes into both the config and the runtime, so the saved step
        // matches what plays.
        const auto clamped = clampStepValue (value);
        m->config.stepValues[(size_t) stepIndex] = clamped;
        m->runtime.stepValues[(size_t) stepIndex] = clamped;
    }
}

float ModulationEngine::getStepSequencerStepValue (int id, int stepIndex) const
{
    const ScopedEdit edit (editMutex);

    if (auto* m = findFirst (stepSequencers, id); m != nullptr && stepIndex >= 0 && stepIndex < maxSequencerSteps)
        return m->config.stepValues[(size_t) stepIndex];

    // An unknown id or an index out of range reads as 0.5.
    return 0.5f;
}

void ModulationEngine::setMsegConfig (int id, float durationMs, int syncedNoteValue, bool tempoSync, bool transportSync,
                                      int loopMode, bool enabled)
{
    const ScopedEdit edit (editMutex);
    const ScopedSpinLock sl (lock);

    if (auto* m = findFirst (msegs, id))
    {
        auto& c = m->config;
        c.durationMs = durationMs;
        c.syncedNoteValue = syncedNoteValue;
        c.tempoSync = tempoSync;
        c.transportSync = transportSync;
        c.loopMode = loopMode;
        c.enabled = enabled;
        m->runtime.applySettings (c);
    }
}

// The old vectors end up in the caller's arguments and are freed by the caller, after the lock.
template <typename Modulator>
void ModulationEngine::replaceMsegLists (Modulator& mseg, std::vector<MsegPoint>& settingsPoints, std::vector<MsegPoint>& runtimePoints)
{
    const ScopedSpinLock sl (lock);
    mseg.config.points.swap (settingsPoints);
    mseg.runtime.points.swap (runtimePoints);
}

void ModulationEngine::setMsegPoints (int id, std::vector<MsegPoint> points)
{
    // Lists longer than the limit are truncated from the end.
    if (points.size() > (size_t) maxMsegPoints)
        points.resize ((size_t) maxMsegPoints);

    std::vector<MsegPoint> runtimePoints;
    // The runtime list is derived before any lock is taken, so that work runs outside both locks.
    // For an unknown id, both lists are simply discarded.
    replaceMsegPoints (runtimePoints, points);

    const ScopedEdit edit (editMutex);

    if (auto* m = findFirst (msegs, id))
        replaceMsegLists (*m, points, runtimePoints);
}

void ModulationEngine::moveMsegPoint (int id, int index, MsegPoint point)
{
    const ScopedEdit edit (editMutex);
    auto* m = findFirst (msegs, id);

    if (m == nullptr || index < 0 || (size_t) index >= m->config.points.size())
        return;

    // The config keeps the point as given at its index. The runtime list takes a clamped copy and
    // is re-sorted and normalised, so the two lists can differ in order.
    auto settingsPoints = m->config.points;
    settingsPoints[(size_t) index] = point;

    auto runtimePoints = m->runtime.points;

    if ((size_t) index < runtimePoints.size())
    {
        runtimePoints[(size_t) index] = clampMsegPoint (point);
        sortMsegPoints (runtimePoints);
        normaliseMsegPoints (runtimePoints);
    }

    replaceMsegLists (*m, settingsPoints, runtimePoints);
}

void ModulationEngine::insertMsegPoint (int id, MsegPoint point)
{
    const ScopedEdit edit (editMutex);
    auto* m = findFirst (msegs, id);

    if (m == nullptr)
        return;

    auto runtimePoints = m->runtime.points;

    // At the limit, nothing is added, but both lists are still replaced with copies of the current
    // runtime list.
    if (runtimePoints.size() < (size_t) maxMsegPoints)
    {
        runtimePoints.push_back (clampMsegPoint (point));
        sortMsegPoints (runtimePoints);
    }

    // After an insert, the config takes the clamped and sorted runtime list, not the raw point.
    auto settingsPoints = runtimePoints;
    replaceMsegLists (*m, settingsPoints, runtimePoints);
}

void ModulationEngine::removeMsegPoint (int id, int index)
{
    const ScopedEdit edit (editMutex);
    auto* m = findFirst (msegs, id);

    if (m == nullptr)
        return;

    auto runtimePoints = m->runtime.points;

    // Requires three or more points, so a removal always leaves at least two; with exactly two,
    // the call changes nothing.
    if (runtimePoints.size() >= 3 && index >= 0 && (size_t) index < runtimePoints.size())
    {
        runtimePoints.erase (runtimePoints.begin() + index);
        normaliseMsegPoints (runtimePoints);
    }

    auto settingsPoints = runtimePoints;
    replaceMsegLists (*m, settingsPoints, runtimePoints);
}

//==============================================================================
ModulationEngine::LfoReading ModulationEngine::getLfoValue (int id) const
{
    const ScopedEdit edit (editMutex);
    const ScopedSpinLock sl (lock);

    // A reading for an unknown id is the value-initialised default.
    if (auto* m = findFirst (lfos, id))
        return { m->runtime.value, m->runtime.phase };

    return {};
}

ModulationEngine::EnvelopeFollowerReading ModulationEngine::getEnvelopeFollowerValue (int id) const
{
    const ScopedEdit edit (editMutex);
    const ScopedSpinLock sl (lock);

    if (auto* m = findFirst (envelopeFollowers, id))
    {
        const auto envelope = m->runtime.envelope.load();
        // The first field is gated by enabled, as in the sums; the second is the raw envelope,
        // which keeps decaying while disabled.
        return { m->runtime.enabled ? envelope : 0.0f, envelope };
    }

    return {};
}

ModulationEngine::StepSequencerReading ModulationEngine::getStepSequencerValue (int id) const
{
    const ScopedEdit edit (editMutex);
    const ScopedSpinLock sl (lock);

    if (auto* m = findFirst (stepSequencers, id))
        return { m->runtime.enabled ? m->runtime.value : 0.0f, m->runtime.currentStep, m->runtime.stepPhase };

    return {};
}

ModulationEngine::MsegReading ModulationEngine::getMsegValue (int id) const
{
    const ScopedEdit edit (editMutex);
    const ScopedSpinLock sl (lock);

    if (auto* m = findFirst (msegs, id))
        return { m->runtime.enabled ? m->runtime.value : 0.0f, m->runtime.phase, m->runtime.getMsegSegmentIndex (m->runtime.phase) };

    return {};
}

std::optional<Lfo> ModulationEngine::getLfoRuntime (int id) const
{
    const ScopedEdit edit (editMutex);
    const ScopedSpinLock sl (lock);

    if (auto* m = findFirst (lfos, id))
        return m->runtime;

    return std::nullopt;
}

std::optional<StepSequencer> ModulationEngine::getStepSequencerRuntime (int id) const
{
    const ScopedEdit edit (editMutex);
    const ScopedSpinLock sl (lock);

    if (auto* m = findFirst (stepSequencers, id))
        return m->runtime;

    return std::nullopt;
}

std::optional<Mseg> ModulationEngine::getMsegRuntime (int id) const
{
    const ScopedEdit edit (editMutex);
    auto* m = findFirst (msegs, id);

    if (m == nullptr)
        return std::nullopt;

    // The point list changes only under the edit mutex, so it is copied without the spin lock.
    Mseg copy;
    copy.points = m->runtime.points;

    const ScopedSpinLock sl (lock);
    const auto& r = m->runtime;
    copy.durationMs = r.durationMs;
    copy.syncedNoteValue = r.syncedNoteValue;
    copy.tempoSync = r.tempoSync;
    copy.transportSync = r.transportSync;
    copy.loopMode = r.loopMode;
    copy.enabled = r.enabled;
    copy.phase = r.phase;
    copy.value = r.value;
    copy.reversing = r.reversing;
    copy.finished = r.finished;
    return copy;
}

// EnvelopeFollower cannot be copied, so the caller gets a view of plain values read under both
// locks.
std::optional<ModulationEngine::EnvelopeFollowerRuntimeView> ModulationEngine::getEnvelopeFollowerRuntime (int id) const
{
    const ScopedEdit edit (editMutex);
    const ScopedSpinLock sl (lock);

    if (auto* m = findFirst (envelopeFollowers, id))
    {
        const auto& r = m->runtime;
        return EnvelopeFollowerRuntimeView { r.attackMs, r.releaseMs, r.sensitivity, r.enabled, r.detectionMode, r.audioSource,
                                             r.filterEnabled, r.filterType, r.filterFrequency, r.sampleRate,
                                             r.attackCoefficient, r.releaseCoefficient, r.rmsWindowSize,
                                             r.getDetectionFrequency(), r.envelope.load() };
    }

    return std::nullopt;
}

//==============================================================================
bool ModulationEngine::isTargetModulated (const std::string& targetId) const
{
    const ScopedEdit edit (editMutex);
    return anyDrives (lfos, targetId) || anyDrives (envelopeFollowers, targetId)
        || anyDrives (stepSequencers, targetId) || anyDrives (msegs, targetId);
}

void ModulationEngine::updateModulationSums() noexcept
{
    // Every caller shown holds the spin lock, so the lists are stable while they are summed.
    float sums[4] = { 0.0f, 0.0f, 0.0f, 0.0f };
    auto mask = 0;

    addToSums (lfos, sums, mask);
    addToSums (envelopeFollowers, sums, mask);
    addToSums (stepSequencers, sums, mask);
    addToSums (msegs, sums, mask);

    // A sum that overflows to infinity is published as 0.
    for (auto& s : sums)
        if (! std::isfinite (s))
            s = 0.0f;

    morphOffset.exchange (sums[0]);
    gainOffset.exchange (sums[1]);
    qOffset.exchange (sums[2]);
    driveOffset.exchange (sums[3]);
    modulatedTargetMask.store (mask);
}

//==============================================================================
void ModulationEngine::prepare (double newSampleRate, int newBlockSize)
{
    const ScopedEdit edit (editMutex);

    if (std::isfinite (newSampleRate) && newSampleRate > 0.0)
        sampleRate = newSampleRate;

    if (newBlockSize > 0)
        blockSize = newBlockSize;

    // Fresh followers are built and sized outside the spin lock. Swapping them in leaves the old
    // buffers in prepared, which frees them after the lock. Every envelope restarts at zero.
    std::vector<EnvelopeFollower> prepared (envelopeFollowers.size());

    for (size_t i = 0; i < prepared.size(); ++i)
    {
        prepared[i].applySettings (envelopeFollowers[i].config);
        prepared[i].prepareEnvelopeFollower (sampleRate, blockSize);
    }

    {
        const ScopedSpinLock sl (lock);

        for (size_t i = 0; i < prepared.size(); ++i)
            std::swap (envelopeFollowers[i].runtime, prepared[i]);
    }
}

void ModulationEngine::setHostPosition (const juce::AudioPlayHead::PositionInfo& position) noexcept
{
    // A missing or unusable tempo keeps the last good bpm.
    if (const auto tempo = position.getBpm(); tempo.hasValue() && ModulationMath::isUsableTempo (*tempo))
        bpm.exchange (*tempo);

    const auto ppq = position.getPpqPosition();
    // A missing position becomes -1, which isUsablePosition rejects, so synced LFOs free-run for
    // that tick.
    ppqPosition.exchange (ppq.hasValue() && std::isfinite (*ppq) ? *ppq : -1.0);
    isPlaying.exchange (position.getIsPlaying());
}

bool ModulationEngine::feedEnvelopeFollowers (const float* const* mainChannels, int numMainChannels, int numSamples,
                                              const float* const* sidechainChannels, int numSidechainChannels) noexcept
{
    const juce::SpinLock::ScopedTryLockType sl (lock);

    // When an edit holds the lock, this block is not measured. The caller learns of it from the
    // false result, and the envelopes keep their last values.
    if (! sl.isLocked())
        return false;

    for (auto& m : envelopeFollowers)
        m.runtime.processEnvelopeFollower (mainChannels, numMainChannels, numSamples, sidechainChannels, numSidechainChannels);

    updateModulationSums();
    return true;
}

ModulationTick ModulationEngine::processModulation (float elapsedSeconds) noexcept
{
    const juce::SpinLock::ScopedTryLockType sl (lock);

    if (! sl.isLocked())
        return ModulationTick::busy;

    // The host state is read once, so every modulator in this tick sees the same tempo, position
    // and play state.
    const auto tempo = bpm.load();
    const auto position = ppqPosition.load();
    const auto playing = isPlaying.load();

    // A non-finite step becomes 0, so free-running phases hold still for this tick.
    if (! std::isfinite (elapsedSeconds))
        elapsedSeconds = 0.0f;

    for (auto& m : lfos)
        m.runtime.advanceLfo (elapsedSeconds, tempo, position, playing);

    for (auto& m : stepSequencers)
        m.runtime.advanceStepSequencer (elapsedSeconds, tempo, position, playing);

    for (auto& m : msegs)
        m.runtime.advanceMseg (elapsedSeconds, tempo, position, playing);

    updateModulationSums();

    const auto mask = modulatedTargetMask.load();
    // lastTickTargetMask changes only on ticks that get the lock. With masks 2, 0, 0 the ticks
    // report modulating, released, then idle.
    const auto previous = std::exchange (lastTickTargetMask, mask);

    if (mask != 0)
        return ModulationTick::modulating;

    return previous != 0 ? ModulationTick::released : ModulationTick::idle;
}
} // namespace Varo
