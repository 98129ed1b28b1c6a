/*
 * Converts the engine's modulators to and from the modulation state value, checks a state against
 * the bounds of ModulationLimits.h, and finds and puts back single modulators for undo. Writing
 * runs under the edit mutex: modulationToVar builds one array per kind from the settings records
 * through modulatorToVar, then merges back the keys that were kept unread. Reading checks the
 * value with modulationStateProblem, builds fresh lists outside the spin lock through readLfos,
 * readEnvelopeFollowers, readStepSequencers and readMsegs, and charges every kept unknown key to
 * one shared KeptBudget. It then swaps the lists in under the spin lock and recomputes the sums.
 * reinsertModulator reuses the same readers on a one-element array, so a modulator put back is
 * built exactly as a restore builds it.
 */
#include "modulation/ModulationEngine.h"

#include "platform/JsonInput.h"
#include "platform/KeptText.h"

#include <algorithm>
#include <limits>

namespace Varo
{
namespace
{
    // Built once: making an Identifier from text takes a lock on the global string pool.
    namespace Keys
    {
        // The writers use these Identifiers, while the readers look up the same names as text, so
        // a new key must be spelt alike here, in its kind's known list below and in
        // modulationJsonNames.
        const juce::Identifier attackMs { "attackMs" };
        const juce::Identifier audioSource { "audioSource" };
        const juce::Identifier barCount { "barCount" };
        const juce::Identifier curveTension { "curveTension" };
        const juce::Identifier curveType { "curveType" };
        const juce::Identifier depth { "depth" };
        const juce::Identifier detectionMode { "detectionMode" };
        const juce::Identifier durationMs { "durationMs" };
        const juce::Identifier enabled { "enabled" };
        const juce::Identifier envelopeFollowers { "envelopeFollowers" };
        const juce::Identifier filterEnabled { "filterEnabled" };
        const juce::Identifier filterFrequency { "filterFrequency" };
        const juce::Identifier filterType { "filterType" };
        const juce::Identifier glide { "glide" };
        const juce::Identifier id { "id" };
        const juce::Identifier lfos { "lfos" };
        const juce::Identifier loopMode { "loopMode" };
        const juce::Identifier msegs { "msegs" };
        const juce::Identifier phaseOffset { "phaseOffset" };
        const juce::Identifier points { "points" };
        const juce::Identifier rate { "rate" };
        const juce::Identifier rateMode { "rateMode" };
        const juce::Identifier releaseMs { "releaseMs" };
        const juce::Identifier sensitivity { "sensitivity" };
        const juce::Identifier stepCount { "stepCount" };
        const juce::Identifier stepSequencers { "stepSequencers" };
        const juce::Identifier stepValues { "stepValues" };
        const juce::Identifier syncedNoteValue { "syncedNoteValue" };
        const juce::Identifier targetId { "targetId" };
        const juce::Identifier targets { "targets" };
        const juce::Identifier tempoSync { "tempoSync" };
        const juce::Identifier time { "time" };
        const juce::Identifier transportSync { "transportSync" };
        const juce::Identifier value { "value" };
        const juce::Identifier waveform { "waveform" };
    } // namespace Keys

    //==============================================================================
    juce::var textVar (const std::string& text)
    {
        // Reads exactly size bytes as UTF-8, so the std::string needs no terminating zero and may
        // hold any bytes.
        return juce::String::fromUTF8 (text.data(), (int) text.size());
    }

    // Widens the float to double so the var stores a double; readFloat narrows it back on restore.
    juce::var numberVar (float value)
    {
        return (double) value;
    }

    // The keys each kind's reader takes; the others are kept as they came.
    const std::initializer_list<const char*> stateKeys { "lfos", "envelopeFollowers", "stepSequencers", "msegs" };
    // targetId and depth count as known because readModulationTargets accepts a single target at
    // the modulator's top level; without them those keys would also be kept and written back
    // unread.
    const std::initializer_list<const char*> lfoKeys { "id", "rate", "rateMode", "syncedNoteValue", "barCount", "transportSync",
                                                       "phaseOffset", "waveform", "enabled", "targets", "targetId", "depth" };
    const std::initializer_list<const char*> followerKeys { "id", "attackMs", "releaseMs", "sensitivity", "detectionMode", "enabled",
                                                            "audioSource", "filterEnabled", "filterType", "filterFrequency",
                                                            "targets", "targetId", "depth" };
    const std::initializer_list<const char*> sequencerKeys { "id", "stepCount", "glide", "syncedNoteValue", "transportSync", "enabled",
                                                             "stepValues", "targets", "targetId", "depth" };
    const std::initializer_list<const char*> msegKeys { "id", "durationMs", "syncedNoteValue", "tempoSync", "transportSync", "loopMode",
                                                        "enabled", "points", "targets", "targetId", "depth" };

    /** The object's keys that are not in known, as compact JSON text (empty when there are none),
        as far as the budget lets them be kept: each is charged what it takes in a saved state. Names
        this version does not know are held by their text throughout, never as Identifiers. */
    std::string unknownKeysOf (const juce::DynamicObject& object, std::initializer_list<const char*> known,
                               Platform::KeptBudget& budget)
    {
        // Created only when the first unknown member is kept, so an object holding only known keys
        // costs no allocation and yields an empty string.
        juce::ReferenceCountedObjectPtr<Platform::TextNamedObject> kept;

        Platform::forEachMember (object, [&] (const Platform::JsonMemberName& member, const juce::var& memberValue)
        {
            const auto name = member.toString();

            // Known keys return here before any charge, so only unknown members draw on the
            // budget.
            if (std::any_of (known.begin(), known.end(), [&name] (const char* k) { return name == k; }))
                return;

            // Measured before it is written: a huge text is turned down without being copied.
            const auto room = budget.bytesLeft();

            // The least size is measured against the room left, so an oversized value is refused
            // without ever being turned into text.
            if (Platform::leastJsonSize (memberValue, room) + member.numBytes() > room)
            {
                budget.refuse();
                return;
            }

            // The kept value is the cleaned one and is also what gets measured and charged, so the
            // text stored matches what a later save writes.
            const auto value = Platform::withoutNonFiniteNumbers (memberValue);
            const auto written = juce::JSON::toString (value, true);

            // "name":value, in the saved state's XML (each quote an entity).
            if (! budget.take (Platform::savedTextSize (name) + Platform::savedTextSize (written) + 14))
                return;

            // Members turned down by take are simply skipped; the loop goes on to the next member.
            if (kept == nullptr)
                kept = new Platform::TextNamedObject();

            // A name found in modulationJsonNames arrives as an Identifier even when this kind
            // does not read it (for example points inside an LFO object); any other name stays
            // text.
            if (member.identifier != nullptr)
                kept->setProperty (*member.identifier, value);
            else
                kept->setTextNamed (*member.text, value);
        });

        // No kept members gives the empty string, which addUnknownKeys treats as nothing to add.
        if (kept == nullptr)
            return {};

        // Compact, single-line JSON, so the kept text is as short as possible in the settings
        // record.
        return juce::JSON::toString (juce::var (kept.get()), true).toStdString();
    }

    /** Adds the kept keys to an object written by this version; its own keys win. */
    void addUnknownKeys (Platform::TextNamedObject& object, const std::string& unknownKeys)
    {
        // Most records keep nothing, and this path then does no parsing at all.
        if (unknownKeys.empty())
            return;

        // Parsed with the same name list, so every name this version reads comes back as an
        // Identifier and can be compared with the object's own keys.
        const auto kept = Platform::parseJsonBytes (unknownKeys.data(), unknownKeys.size(), modulationJsonNames());

        if (auto* keptObject = kept.has_value() ? kept->getDynamicObject() : nullptr)
        {
            Platform::forEachMember (*keptObject, [&object] (const Platform::JsonMemberName& name, const juce::var& value)
            {
                // Every key the writers set is in modulationJsonNames and thus an Identifier, so a
                // text-named kept member can never clash and is always added; an Identifier-named
                // one is dropped when the object already has it.
                if (name.identifier == nullptr)
                    object.setTextNamed (*name.text, value);
                else if (! object.hasProperty (*name.identifier))
                    object.setProperty (*name.identifier, value);
            });
        }
    }

    // Targets are always written as an array of objects, so a modulator read from the single
    // top-level targetId form is saved back in the array form; no targets gives an empty array.
    juce::var targetsToVar (const std::vector<ModulationTarget>& targets)
    {
        juce::Array<juce::var> array;

        for (auto& t : targets)
        {
            auto* object = new juce::DynamicObject();
            object->setProperty (Keys::targetId, textVar (t.targetId));
            object->setProperty (Keys::depth, numberVar (t.depth));
            array.add (juce::var (object));
        }

        return array;
    }
} // namespace

juce::var modulatorToVar (const LfoConfig& c)
{
    // A TextNamedObject, so kept members whose names are held only as text can be added to it.
    auto* o = new Platform::TextNamedObject();
    o->setProperty (Keys::id, c.id);
    o->setProperty (Keys::rate, numberVar (c.rate));
    o->setProperty (Keys::rateMode, c.rateMode);
    o->setProperty (Keys::syncedNoteValue, c.syncedNoteValue);
    o->setProperty (Keys::barCount, c.barCount);
    o->setProperty (Keys::transportSync, c.transportSync);
    o->setProperty (Keys::phaseOffset, numberVar (c.phaseOffset));
    o->setProperty (Keys::waveform, c.waveform);
    o->setProperty (Keys::enabled, c.enabled);
    o->setProperty (Keys::targets, targetsToVar (c.targets));
    addUnknownKeys (*o, c.unknownKeys);
    return juce::var (o);
}

juce::var modulatorToVar (const EnvelopeFollowerConfig& c)
{
    auto* o = new Platform::TextNamedObject();
    o->setProperty (Keys::id, c.id);
    o->setProperty (Keys::attackMs, numberVar (c.attackMs));
    o->setProperty (Keys::releaseMs, numberVar (c.releaseMs));
    o->setProperty (Keys::sensitivity, numberVar (c.sensitivity));
    o->setProperty (Keys::detectionMode, c.detectionMode);
    o->setProperty (Keys::enabled, c.enabled);
    o->setProperty (Keys::audioSource, c.audioSource);
    o->setProperty (Keys::filterEnabled, c.filterEnabled);
    o->setProperty (Keys::filterType, c.filterType);
    o->setProperty (Keys::filterFrequency, numberVar (c.filterFrequency));
    o->setProperty (Keys::targets, targetsToVar (c.targets));
    addUnknownKeys (*o, c.unknownKeys);
    return juce::var (o);
}

juce::var modulatorToVar (const StepSequencerConfig& c)
{
    juce::Array<juce::var> steps;

    // Only the used steps are written; slots past the step count are not saved, and on restore
    // they keep what a fresh record holds.
    for (int i = 0; i < c.getUsedStepCount(); ++i)
        steps.add (numberVar (c.stepValues[(size_t) i]));

    auto* o = new Platform::TextNamedObject();
    o->setProperty (Keys::id, c.id);
    o->setProperty (Keys::stepCount, c.stepCount);
    o->setProperty (Keys::glide, numberVar (c.glide));
    o->setProperty (Keys::syncedNoteValue, c.syncedNoteValue);
    o->setProperty (Keys::transportSync, c.transportSync);
    o->setProperty (Keys::enabled, c.enabled);
    o->setProperty (Keys::stepValues, steps);
    o->setProperty (Keys::targets, targetsToVar (c.targets));
    addUnknownKeys (*o, c.unknownKeys);
    return juce::var (o);
}

juce::var modulatorToVar (const MsegConfig& c)
{
    juce::Array<juce::var> points;

    // Points are written in settings order, as they were given, not in the sorted runtime order.
    for (auto& p : c.points)
    {
        auto* point = new juce::DynamicObject();
        point->setProperty (Keys::time, numberVar (p.time));
        point->setProperty (Keys::value, numberVar (p.value));
        point->setProperty (Keys::curveType, p.curveType);
        point->setProperty (Keys::curveTension, numberVar (p.curveTension));
        points.add (juce::var (point));
    }

    auto* o = new Platform::TextNamedObject();
    o->setProperty (Keys::id, c.id);
    o->setProperty (Keys::durationMs, numberVar (c.durationMs));
    o->setProperty (Keys::syncedNoteValue, c.syncedNoteValue);
    o->setProperty (Keys::tempoSync, c.tempoSync);
    o->setProperty (Keys::transportSync, c.transportSync);
    o->setProperty (Keys::loopMode, c.loopMode);
    o->setProperty (Keys::enabled, c.enabled);
    o->setProperty (Keys::points, points);
    o->setProperty (Keys::targets, targetsToVar (c.targets));
    addUnknownKeys (*o, c.unknownKeys);
    return juce::var (o);
}

namespace
{
    //==============================================================================
    struct ObjectReader
    {
        // Held by reference, so a reader must not outlive the object it reads.
        const juce::DynamicObject& object;

        // Each lookup turns the text into a juce::Identifier; these readers run only under the
        // edit mutex, off the audio thread.
        bool has (const char* key) const                    { return object.hasProperty (key); }
        const juce::var& get (const char* key) const        { return object.getProperty (key); }

        // A number that is not finite counts as absent: JSON cannot carry one, so what is read must
        // be what a save writes back.
        int readInt (const char* key, int absent) const       { return has (key) ? Platform::finiteInt (get (key)).value_or (absent) : absent; }
        // A key that is present but not a finite number reads as the absent default; for example
        // "rate": "fast" reads as 0.
        float readFloat (const char* key, float absent) const { return has (key) ? Platform::finiteFloat (get (key)).value_or (absent) : absent; }
        // A present key is always read through truthValue, whatever its type; only a missing key
        // gives the default.
        bool readBool (const char* key, bool absent) const    { return has (key) ? Platform::truthValue (get (key)) : absent; }
    };

    // Two forms are accepted: a targets array wins whenever it is an array, even an empty one, and
    // only otherwise is a single top-level targetId and depth read. So
    // {"targetId":"morph","depth":0.5} gives one target, but {"targets":[],"targetId":"morph"}
    // gives none.
    std::vector<ModulationTarget> readModulationTargets (const juce::DynamicObject& object)
    {
        const ObjectReader reader { object };
        std::vector<ModulationTarget> targets;

        if (auto* array = reader.get ("targets").getArray())
        {
            for (auto& element : *array)
            {
                if (auto* t = element.getDynamicObject())
                {
                    const ObjectReader target { *t };
                    // An array element without a targetId still becomes a target with an empty id,
                    // whereas the single form below drops an empty id. Elements that are not
                    // objects are skipped.
                    targets.push_back ({ target.has ("targetId") ? target.get ("targetId").toString().toStdString() : std::string(),
                                         target.readFloat ("depth", 0.0f) });
                }
            }

            return targets;
        }

        if (reader.has ("targetId"))
        {
            const auto targetId = reader.get ("targetId").toString();

            if (targetId.isNotEmpty())
                targets.push_back ({ targetId.toStdString(), reader.readFloat ("depth", 0.0f) });
        }

        return targets;
    }

    // Elements that are not objects are skipped. Missing keys take the defaults shown, and ids are
    // taken as read: zero, negative and duplicate ids all stay in the list.
    void readLfos (const juce::Array<juce::var>& array, std::vector<LfoModulator>& list, int& highestId, Platform::KeptBudget& budget)
    {
        for (auto& element : array)
        {
            auto* object = element.getDynamicObject();

            if (object == nullptr)
                continue;

            const ObjectReader r { *object };
            LfoModulator m;
            auto& c = m.config;
            // Kept keys are charged before the known ones are read and in element order, so
            // earlier modulators get first claim on the shared budget.
            c.unknownKeys = unknownKeysOf (*object, lfoKeys, budget);
            c.id = r.readInt ("id", 0);
            c.rate = r.readFloat ("rate", 0.0f);
            c.rateMode = r.readInt ("rateMode", 0);
            c.syncedNoteValue = r.readInt ("syncedNoteValue", 3);
            c.barCount = r.readInt ("barCount", 1);
            c.transportSync = r.readBool ("transportSync", false);
            c.phaseOffset = r.readFloat ("phaseOffset", 0.0f);
            c.waveform = r.readInt ("waveform", 0);
            c.enabled = r.readBool ("enabled", false);
            c.targets = readModulationTargets (*object);
            // The settings record keeps the values as read, so a save writes them back unchanged;
            // only the runtime record gets the values applySettings derives from them.
            m.runtime.applySettings (c);

            // The highest id read becomes the base for nextId, so modulators made after a restore
            // get ids above every restored one.
            highestId = std::max (highestId, c.id);
            list.push_back (std::move (m));
        }
    }

    void readEnvelopeFollowers (const juce::Array<juce::var>& array, std::vector<EnvelopeFollowerModulator>& list,
                                int& highestId, double sampleRate, int blockSize, Platform::KeptBudget& budget)
    {
        for (auto& element : array)
        {
            auto* object = element.getDynamicObject();

            if (object == nullptr)
                continue;

            const ObjectReader r { *object };
            EnvelopeFollowerModulator m;
            auto& c = m.config;
            c.unknownKeys = unknownKeysOf (*object, followerKeys, budget);
            c.id = r.readInt ("id", 0);
            c.attackMs = r.readFloat ("attackMs", 0.0f);
            c.releaseMs = r.readFloat ("releaseMs", 0.0f);
            c.sensitivity = r.readFloat ("sensitivity", 0.0f);
            c.detectionMode = r.readInt ("detectionMode", 0);
            c.enabled = r.readBool ("enabled", false);
            c.audioSource = r.readInt ("audioSource", 0);
            c.filterEnabled = r.readBool ("filterEnabled", false);
            c.filterType = r.readInt ("filterType", 0);
            c.filterFrequency = r.readFloat ("filterFrequency", 100.0f);
            c.targets = readModulationTargets (*object);
            m.runtime.applySettings (c);
            // Prepared with the engine's current rate and block size, so a restored follower is
            // ready before the next prepare call.
            m.runtime.prepareEnvelopeFollower (sampleRate, blockSize);

            highestId = std::max (highestId, c.id);
            list.push_back (std::move (m));
        }
    }

    void readStepSequencers (const juce::Array<juce::var>& array, std::vector<StepSequencerModulator>& list, int& highestId, Platform::KeptBudget& budget)
    {
        for (auto& element : array)
        {
            auto* object = element.getDynamicObject();

            if (object == nullptr)
                continue;

            const ObjectReader r { *object };
            StepSequencerModulator m;
            auto& c = m.config;
            c.unknownKeys = unknownKeysOf (*object, sequencerKeys, budget);
            c.id = r.readInt ("id", 0);
            c.stepCount = r.readInt ("stepCount", 0);
            c.glide = r.readFloat ("glide", 0.0f);
            c.syncedNoteValue = r.readInt ("syncedNoteValue", 0);
            c.transportSync = r.readBool ("transportSync", false);
            c.enabled = r.readBool ("enabled", false);

            // At most maxSequencerSteps entries are read; a non-finite entry leaves its slot as it
            // was. The state check allows up to maxStepValuesRead entries, so a longer list can
            // pass that check yet be read only in part.
            if (auto* steps = r.get ("stepValues").getArray())
                for (int i = 0; i < std::min (steps->size(), maxSequencerSteps); ++i)
                    if (const auto value = Platform::finiteFloat (steps->getReference (i)))
                        c.stepValues[(size_t) i] = *value;

            c.targets = readModulationTargets (*object);
            m.runtime.applySettings (c);
            // Step values reach the runtime record through a separate call, after the other
            // settings.
            m.runtime.applyStepValues (c);

            highestId = std::max (highestId, c.id);
            list.push_back (std::move (m));
        }
    }

    void readMsegs (const juce::Array<juce::var>& array, std::vector<MsegModulator>& list, int& highestId, Platform::KeptBudget& budget)
    {
        for (auto& element : array)
        {
            auto* object = element.getDynamicObject();

            if (object == nullptr)
                continue;

            const ObjectReader r { *object };
            MsegModulator m;
            auto& c = m.config;
            c.unknownKeys = unknownKeysOf (*object, msegKeys, budget);
            c.id = r.readInt ("id", 0);
            c.durationMs = r.readFloat ("durationMs", 0.0f);
            c.syncedNoteValue = r.readInt ("syncedNoteValue", 0);
            c.tempoSync = r.readBool ("tempoSync", false);
            c.transportSync = r.readBool ("transportSync", false);
            c.loopMode = r.readInt ("loopMode", 0);
            c.enabled = r.readBool ("enabled", false);
            // Cleared so that a state without points yields an empty settings list rather than the
            // record's initial points.
            c.points.clear();

            if (auto* points = r.get ("points").getArray())
            {
                for (auto& p : *points)
                {
                    if (auto* pointObject = p.getDynamicObject())
                    {
                        const ObjectReader point { *pointObject };
                        // A point object missing a field reads that field as 0; elements that are
                        // not objects are skipped.
                        c.points.push_back ({ point.readFloat ("time", 0.0f), point.readFloat ("value", 0.0f),
                                              point.readInt ("curveType", 0), point.readFloat ("curveTension", 0.0f) });
                    }
                }
            }

            c.targets = readModulationTargets (*object);
            m.runtime.applySettings (c);
            // The runtime list is rebuilt from the settings points through replaceMsegPoints,
            // while the settings list stays exactly as read.
            replaceMsegPoints (m.runtime.points, c.points);

            highestId = std::max (highestId, c.id);
            list.push_back (std::move (m));
        }
    }
} // namespace

//==============================================================================
juce::var ModulationEngine::modulationToVar() const
{
    // Settings records change only under the edit mutex, so the audio thread is never held up here.
    const std::lock_guard<std::mutex> edit (editMutex);

    // Each kind writes an array, empty when the kind has no modulators, so every kind's key is
    // always present in a saved state.
    juce::Array<juce::var> lfoArray, followerArray, sequencerArray, msegArray;

    for (auto& m : lfos)
        lfoArray.add (modulatorToVar (m.config));

    for (auto& m : envelopeFollowers)
        followerArray.add (modulatorToVar (m.config));

    for (auto& m : stepSequencers)
        sequencerArray.add (modulatorToVar (m.config));

    for (auto& m : msegs)
        msegArray.add (modulatorToVar (m.config));

    // The four kind keys are set first; kept top-level keys are then added only where no kind key
    // already has the name.
    auto* state = new Platform::TextNamedObject();
    state->setProperty (Keys::lfos, lfoArray);
    state->setProperty (Keys::envelopeFollowers, followerArray);
    state->setProperty (Keys::stepSequencers, sequencerArray);
    state->setProperty (Keys::msegs, msegArray);
    addUnknownKeys (*state, unknownStateKeys);
    return juce::var (state);
}

const Platform::JsonNames& modulationJsonNames()
{
    // Built on first use and shared by every parse and by addUnknownKeys.
    static const Platform::JsonNames names {
        "lfos", "envelopeFollowers", "stepSequencers", "msegs",
        "attackMs", "audioSource", "barCount", "curveTension", "curveType", "depth", "detectionMode", "durationMs",
        "enabled", "filterEnabled", "filterFrequency", "filterType", "glide", "id", "loopMode", "phaseOffset", "points",
        "rate", "rateMode", "releaseMs", "sensitivity", "stepCount", "stepValues", "syncedNoteValue", "targetId",
        "targets", "tempoSync", "time", "transportSync", "value", "waveform"
    };

    return names;
}

// Returns the first bound passed, checking lfos, envelopeFollowers, stepSequencers and msegs in
// that order, and within a modulator its target count, target id lengths, top-level targetId, then
// points or steps. For example, 65 LFOs gives "more than 64 lfos".
juce::String modulationStateProblem (const juce::var& state)
{
    // Only arrays can be too many: a kind, targets or points value of any other type passes.
    const auto tooMany = [] (const juce::var& list, int limit) { return list.isArray() && list.size() > limit; };

    const auto modulatorProblem = [&tooMany] (const juce::var& modulator, const char* kind) -> juce::String
    {
        if (tooMany (modulator["targets"], maxTargetsPerModulator))
            return "a modulator with more than " + juce::String (maxTargetsPerModulator) + " targets";

        // Only string ids are measured, in UTF-8 bytes, so a multi-byte character counts for more
        // than one.
        if (const auto* targetList = modulator["targets"].getArray())
            for (const auto& target : *targetList)
                if (const auto& id = target["targetId"]; id.isString() && (size_t) id.toString().getNumBytesAsUTF8() > Platform::maxIdBytes)
                    return "a target id longer than " + juce::String (Platform::maxIdBytes) + " bytes";

        if (const auto& id = modulator["targetId"]; id.isString() && (size_t) id.toString().getNumBytesAsUTF8() > Platform::maxIdBytes)
            return "a target id longer than " + juce::String (Platform::maxIdBytes) + " bytes";

        // The point and step bounds apply only within their own kind's list.
        if (juce::String (kind) == "msegs" && tooMany (modulator["points"], maxMsegPoints))
            return "an envelope with more than " + juce::String (maxMsegPoints) + " points";

        if (juce::String (kind) == "stepSequencers" && tooMany (modulator["stepValues"], maxStepValuesRead))
            return "a step sequencer with more than " + juce::String (maxStepValuesRead) + " steps";

        return {};
    };

    const auto kindProblem = [&] (const juce::var& list, const char* kind) -> juce::String
    {
        if (! list.isArray())
            return {};

        if (list.size() > maxModulatorsPerKind)
            return "more than " + juce::String (maxModulatorsPerKind) + " " + kind;

        for (const auto& modulator : *list.getArray())
            if (const auto problem = modulatorProblem (modulator, kind); problem.isNotEmpty())
                return problem;

        return {};
    };

    // modulationFromVar reads an array at the top as a list of LFOs, so it is checked as one.
    if (state.isArray())
        return kindProblem (state, "lfos");

    // Neither object nor array: there is nothing to check, and a restore of it yields no
    // modulators.
    if (state.getDynamicObject() == nullptr)
        return {};

    for (const auto* kind : stateKeys)
        if (const auto problem = kindProblem (state[kind], kind); problem.isNotEmpty())
            return problem;

    return {};
}

void ModulationEngine::modulationFromVar (const juce::var& given, int* unknownKeysNotKept)
{
    // A state beyond the bounds is refused whole, as one that does not parse.
    const juce::var none;
    // A refused state becomes an empty var, which is neither object nor array, so the restore
    // still runs and clears every modulator and every kept top-level key, leaving nextId at 1,
    // rather than keeping the previous setup.
    const auto& state = modulationStateProblem (given).isEmpty() ? given : none;
    // The check reads only the given value, so it runs before the mutex is taken.
    const std::lock_guard<std::mutex> edit (editMutex);

    std::vector<LfoModulator> newLfos;
    std::vector<EnvelopeFollowerModulator> newFollowers;
    std::vector<StepSequencerModulator> newSequencers;
    std::vector<MsegModulator> newMsegs;
    // Starts at 0, so nextId comes out at least 1 even with no modulators or only non-positive
    // ids.
    auto highestId = 0;

    std::string keptStateKeys;
    // One budget for the whole state, so kept keys are charged top level first, then LFOs,
    // followers, sequencers and envelopes, each in order.
    Platform::KeptBudget budget; // for the whole state: the top level first, then each modulator in order

    if (auto* object = state.getDynamicObject())
    {
        const ObjectReader r { *object };
        keptStateKeys = unknownKeysOf (*object, stateKeys, budget);

        if (auto* array = r.get ("lfos").getArray())
            readLfos (*array, newLfos, highestId, budget);

        if (auto* array = r.get ("envelopeFollowers").getArray())
            readEnvelopeFollowers (*array, newFollowers, highestId, sampleRate, blockSize, budget);

        if (auto* array = r.get ("stepSequencers").getArray())
            readStepSequencers (*array, newSequencers, highestId, budget);

        if (auto* array = r.get ("msegs").getArray())
            readMsegs (*array, newMsegs, highestId, budget);
    }
    else if (auto* array = state.getArray())
    {
        // A bare array is read as LFOs and has no top-level object, so no top-level keys are kept.
        readLfos (*array, newLfos, highestId, budget);
    }

    // Reported before the swap; the count is final once every reader has run.
    if (unknownKeysNotKept != nullptr)
        *unknownKeysNotKept = budget.itemsNotKept();

    {
        // Only swaps happen under the spin lock, so the audio thread's try-lock fails for as short
        // a time as possible; the new lists were built beforehand.
        const juce::SpinLock::ScopedLockType sl (lock);
        lfos.swap (newLfos);
        envelopeFollowers.swap (newFollowers);
        stepSequencers.swap (newSequencers);
        msegs.swap (newMsegs);
        // Ids 3 and 7 give nextId 8; a highest id of INT_MAX leaves nextId at INT_MAX instead of
        // overflowing.
        nextId = highestId < std::numeric_limits<int>::max() ? highestId + 1 : highestId;
        unknownStateKeys.swap (keptStateKeys);

        // Whoever applies the morph right after a restore must already see the restored setup's sums.
        updateModulationSums();
    }
    // The previous modulators are released here, after the lock.
}

//==============================================================================
template <typename Modulator>
void ModulationEngine::insertModulator (std::vector<Modulator>& list, size_t index, Modulator&& modulator)
{
    // Built in room reserved beforehand; the lock is let go before the emptied husks are released.
    std::vector<Modulator> grown;
    // Reserved before the lock so that no allocation happens while the audio thread may be
    // spinning: size 3 with capacity 3 reserves 4, and size 10 with capacity 16 reserves 16.
    grown.reserve (std::max<size_t> (4, std::max (list.capacity(), list.size() + 1)));

    // Declared after grown, so the lock is released before grown, now holding the moved-from
    // modulators, is destroyed.
    const juce::SpinLock::ScopedLockType sl (lock);

    // The new modulator goes in just before the element at index: inserting N at index 1 into [A,
    // B, C] gives [A, N, B, C].
    for (size_t i = 0; i < list.size(); ++i)
    {
        if (i == index)
            grown.push_back (std::move (modulator));

        grown.push_back (std::move (list[i]));
    }

    // An index at or past the end appends, so a list shorter than the remembered position takes
    // the modulator last.
    if (index >= list.size())
        grown.push_back (std::move (modulator));

    list.swap (grown);
    // Recomputed inside the same lock, so no tick sees the new list with the old sums.
    updateModulationSums();
}

// Checks all four kinds, so an id kept by reinsertModulator is unique across every kind. It reads
// the ids without the spin lock, which the edit mutex allows.
bool ModulationEngine::hasId (int id) const noexcept
{
    const auto in = [id] (const auto& list)
    {
        return std::any_of (list.begin(), list.end(), [id] (const auto& m) { return m.config.id == id; });
    };

    return in (lfos) || in (envelopeFollowers) || in (stepSequencers) || in (msegs);
}

// The index is the position in the kind's list, and the settings come from modulatorToVar, so they
// include the modulator's kept unknown keys and can be passed straight to reinsertModulator.
std::optional<ModulationEngine::Placed> ModulationEngine::findModulator (Kind kind, int id) const
{
    const std::lock_guard<std::mutex> edit (editMutex);

    const auto find = [id, kind] (const auto& list) -> std::optional<Placed>
    {
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i].config.id == id)
                return Placed { kind, (int) i, modulatorToVar (list[i].config) };

        return std::nullopt;
    };

    switch (kind)
    {
        case Kind::lfo:              return find (lfos);
        case Kind::envelopeFollower: return find (envelopeFollowers);
        case Kind::stepSequencer:    return find (stepSequencers);
        case Kind::mseg:             return find (msegs);
    }

    // Reached only for a Kind value outside the four named ones.
    return std::nullopt;
}

int ModulationEngine::reinsertModulator (const Placed& placed)
{
    const std::lock_guard<std::mutex> edit (editMutex);
    // The settings are wrapped in a one-element array so the restore's readers can be reused;
    // settings that are not an object read as no modulator, and the answer stays 0.
    const juce::Array<juce::var> one { placed.settings };
    // A fresh budget, so this modulator's kept keys are charged alone, not against any earlier
    // restore.
    Platform::KeptBudget budget;
    auto highestId = 0;
    auto id = 0;

    // Read as a restore reads it, then given its id: its own while no other modulator has it.
    const auto put = [&] (auto& list, auto&& read)
    {
        using Modulator = typename std::decay_t<decltype (list)>::value_type;

        // A full kind leaves id at 0, the answer for nothing inserted.
        if (list.size() >= (size_t) maxModulatorsPerKind)
            return;

        std::vector<Modulator> made;
        read (made);

        // The reader skips settings that are not an object, so this catches the case where nothing
        // was made.
        if (made.size() != 1)
            return;

        auto& m = made.front();

        // With nextId 5, an id of 9 that no modulator holds is kept and nextId becomes 10; a free
        // id of 3 is kept and nextId stays 5; an id of 0 or one in use takes 5.
        if (m.config.id <= 0 || hasId (m.config.id))
            m.config.id = takeNextId();
        else if (m.config.id >= nextId)
            nextId = m.config.id < std::numeric_limits<int>::max() ? m.config.id + 1 : m.config.id;

        id = m.config.id;
        // A negative position is treated as 0; a position past the end appends.
        insertModulator (list, (size_t) std::max (0, placed.index), std::move (m));
    };

    switch (placed.kind)
    {
        case Kind::lfo:
            put (lfos, [&] (auto& out) { readLfos (one, out, highestId, budget); });
            break;
        case Kind::envelopeFollower:
            put (envelopeFollowers, [&] (auto& out) { readEnvelopeFollowers (one, out, highestId, sampleRate, blockSize, budget); });
            break;
        case Kind::stepSequencer:
            put (stepSequencers, [&] (auto& out) { readStepSequencers (one, out, highestId, budget); });
            break;
        case Kind::mseg:
            put (msegs, [&] (auto& out) { readMsegs (one, out, highestId, budget); });
            break;
    }

    // The id the modulator ended up with, or 0 when the kind was full or the settings made no
    // modulator.
    return id;
}
} // namespace Varo
