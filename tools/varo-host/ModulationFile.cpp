/*
 * Reads a modulation-state JSON file and, once the plug-in has restored a state, explains why what
 * it holds differs from the file. readModulationFile reads the bytes within the user preset size
 * limit and strips a UTF-8 byte-order mark. It then checks UTF-8, the JSON bounds and that the
 * text is a single object before parsing with the inspected names. modulationNotTakenReason
 * compares, for each kind, the modulator objects in the file with the list sizes the plug-in
 * holds. On a mismatch it reports the first plug-in bound the file passes, or else both sets of
 * counts.
 */
#include "ModulationFile.h"

#include "JsonChecks.h"
#include "WavIo.h"

#include "modulation/ModulationLimits.h"
#include "platform/FileInput.h"
#include "platform/JsonInput.h"
#include "platform/KeptText.h"
#include "platform/Utf8.h"
#include "presets/UserPresetFiles.h"

#include <cstring>

namespace VaroHost
{
namespace
{
    const Varo::Platform::JsonNames& inspectedNames()
    {
        // The keys handed to parseJsonText: the four modulator lists and the per-modulator fields
        // that boundPassed later reads.
        static const Varo::Platform::JsonNames names { "lfos", "envelopeFollowers", "stepSequencers", "msegs",
                                                       "targets", "targetId", "points", "stepValues" };
        return names;
    }
} // namespace

std::optional<juce::var> parseModulationState (const juce::String& text)
{
    return Varo::Platform::parseJsonText (text, inspectedNames());
}

std::optional<ModulationFile> readModulationFile (const std::string& path, juce::String& error)
{
    using namespace Varo::Platform;
    // The read is capped at the same byte limit as user preset files, and any status other than ok
    // becomes the error message.
    const auto read = readRegularFile (path, Varo::maxUserPresetFileBytes);
    const auto prefix = "cannot read " + juce::String::fromUTF8 (path.data(), (int) path.size()) + ": ";
    if (read.status != FileReadStatus::ok)
    {
        error = prefix + describeReadProblem (path, read.status, Varo::maxUserPresetFileBytes);
        return std::nullopt;
    }

    const auto* data = read.bytes.data();
    size_t size = read.bytes.size(), offset = 0;
    // A leading byte-order mark is skipped, but its length is still passed to
    // singleJsonObjectProblem as offset.
    if (size >= 3 && std::memcmp (data, "\xef\xbb\xbf", 3) == 0)
        offset = 3;
    data += offset;
    size -= offset;

    const auto text = stringFromUtf8 (data, size);
    if (! text)
    {
        error = prefix + "not valid UTF-8";
        return std::nullopt;
    }
    // The checks run in order, and only the first problem found is reported, after the path
    // prefix.
    if (const auto problem = jsonBoundProblem (data, size); problem.isNotEmpty())
    {
        error = prefix + problem;
        return std::nullopt;
    }
    if (const auto problem = singleJsonObjectProblem (data, size, offset); problem.isNotEmpty())
    {
        error = prefix + problem;
        return std::nullopt;
    }
    const auto parsed = parseModulationState (*text);
    // A parse that yields an array or a scalar is rejected like text that does not parse.
    if (! parsed || ! parsed->isObject())
    {
        error = prefix + "not valid JSON";
        return std::nullopt;
    }
    // Both the decoded text and its parsed value are kept.
    return ModulationFile { *text, *parsed };
}

namespace
{
    struct Kind
    {
        const char* key;
        const char* one;
        const char* many;
    };

    // In the order the plug-in reads them.
    const Kind kinds[] = {
        { "lfos", "LFO", "LFOs" },
        { "envelopeFollowers", "envelope follower", "envelope followers" },
        { "stepSequencers", "step sequencer", "step sequencers" },
        { "msegs", "multi-segment envelope", "multi-segment envelopes" },
    };

    // For example, 1 with the LFO kind gives "1 LFO" and 3 gives "3 LFOs".
    juce::String counted (int n, const Kind& kind) { return juce::String (n) + " " + (n == 1 ? kind.one : kind.many); }

    // A missing key or a non-array value counts as an empty list.
    int sizeOf (const juce::var& list) { return list.isArray() ? list.size() : 0; }

    /** The modulators of each kind the plug-in reads from a state: the objects in its lists. */
    int modulatorsOf (const juce::var& state, const Kind& kind)
    {
        int n = 0;
        // Non-object elements are not counted, so a list [ {}, 5 ] gives 1.
        if (const auto* list = state[kind.key].getArray())
            for (const auto& element : *list)
                n += element.isObject() ? 1 : 0;
        return n;
    }

    juce::String longIdProblem (const juce::var& id, const juce::String& owner)
    {
        // A non-string id counts as zero bytes, so it never produces a problem.
        const auto bytes = id.isString() ? (size_t) id.toString().getNumBytesAsUTF8() : 0;
        if (bytes <= Varo::Platform::maxIdBytes)
            return {};
        return "a target id of " + owner + " is " + juce::String ((juce::int64) bytes) + " bytes long, the plug-in takes at most "
               + juce::String ((juce::int64) Varo::Platform::maxIdBytes);
    }

    /** The first of the plug-in's bounds for a modulation state that the state passes. */
    juce::String boundPassed (const juce::var& state)
    {
        const auto atMost = [] (int limit) { return ", the plug-in takes at most " + juce::String (limit); };

        for (const auto& kind : kinds)
        {
            const auto& list = state[kind.key];
            // This counts every element, objects or not, against the per-kind limit.
            if (sizeOf (list) > Varo::maxModulatorsPerKind)
                return counted (list.size(), kind) + atMost (Varo::maxModulatorsPerKind);

            for (int i = 0; i < sizeOf (list); ++i)
            {
                const auto& modulator = list[i];
                // Modulators are numbered from 1, so index 1 of the LFOs is named "LFO 2".
                const auto owner = juce::String (kind.one) + " " + juce::String (i + 1);
                const auto& targets = modulator["targets"];
                if (sizeOf (targets) > Varo::maxTargetsPerModulator)
                    return owner + " has " + juce::String (targets.size()) + " targets" + atMost (Varo::maxTargetsPerModulator);
                for (int t = 0; t < sizeOf (targets); ++t)
                    if (const auto problem = longIdProblem (targets[t]["targetId"], owner); problem.isNotEmpty())
                        return problem;
                if (const auto problem = longIdProblem (modulator["targetId"], owner); problem.isNotEmpty())
                    return problem;
                // Points are checked only for multi-segment envelopes, and step values only for
                // step sequencers.
                if (std::strcmp (kind.key, "msegs") == 0 && sizeOf (modulator["points"]) > Varo::maxMsegPoints)
                    return owner + " has " + juce::String (modulator["points"].size()) + " points" + atMost (Varo::maxMsegPoints);
                if (std::strcmp (kind.key, "stepSequencers") == 0 && sizeOf (modulator["stepValues"]) > Varo::maxStepValuesRead)
                    return owner + " has " + juce::String (modulator["stepValues"].size()) + " steps" + atMost (Varo::maxStepValuesRead);
            }
        }
        return {};
    }

    juce::String countsOf (const juce::var& state, bool asHeld)
    {
        juce::StringArray parts;
        for (const auto& kind : kinds)
            parts.add (counted (asHeld ? sizeOf (state[kind.key]) : modulatorsOf (state, kind), kind));
        // This relies on exactly four kinds, e.g. "2 LFOs, 0 envelope followers, 1 step sequencer
        // and 0 multi-segment envelopes".
        return parts.joinIntoString (", ", 0, 3) + " and " + parts[3];
    }
} // namespace

juce::String modulationNotTakenReason (const juce::var& given, const juce::var& held)
{
    // The state counts as taken when, for every kind, the file's object count equals the size of
    // the held list.
    bool taken = true;
    for (const auto& kind : kinds)
        taken = taken && modulatorsOf (given, kind) == sizeOf (held[kind.key]);
    if (taken)
        return {};

    if (const auto bound = boundPassed (given); bound.isNotEmpty())
        return bound;
    // The held state is counted by list size and the file by objects, matching the comparison
    // above.
    return "after restoring it the plug-in holds " + countsOf (held, true) + ", the file " + countsOf (given, false);
}
} // namespace VaroHost
