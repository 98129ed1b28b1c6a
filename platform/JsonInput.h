#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <optional>

namespace Varo::Platform
{
/** JSON that comes from outside the process (preset files, modulation states, page arguments).

    Documents nested deeper than maxJsonDepth are refused before JUCE parses them: its parser, its
    writer and the release of a parsed value recurse once per level, so a file of a few kilobytes of
    brackets would overflow the host thread's stack. The deepest document of this system (a preset
    holding its modulation setup) nests seven levels. */
constexpr int maxJsonDepth = 64;

/** Documents with more values than this are refused before JUCE parses them, whose tree costs about a
    hundred bytes per value: a few megabytes of "{}," would otherwise become hundreds of megabytes. The
    largest document of this system (a preset of 256 states of 24 points with a full modulation setup)
    holds about 200,000. */
constexpr size_t maxJsonValues = 1u << 18;

/** Documents with an object of more members than this, or with more distinct property names than
    maxJsonNames, are refused before JUCE parses them: its parser looks each name up in the object
    (time quadratic in the members) and takes each distinct name into its global string pool (a sorted
    array: time quadratic in the names). The objects of this system hold a few dozen members, and its
    documents about fifty distinct names. */
constexpr size_t maxJsonObjectMembers = 1024;
constexpr size_t maxJsonNames = 4096;

/** What a cheap pass over JSON text finds, without building anything: the deepest nesting, an
    upper bound of the number of values (objects and arrays opened, plus separators between elements),
    of the members of the widest object, and of the distinct property names (counted up to one past
    maxJsonNames), counted outside strings as JUCE's parser reads them. Works on UTF-8 bytes. */
struct JsonMeasure
{
    int depth = 0;
    size_t values = 0;
    size_t widestObject = 0;
    size_t names = 0;
};

JsonMeasure measureJson (const char* text, size_t numBytes) noexcept;

/** True when measureJson finds the text within maxJsonDepth, maxValues, maxJsonObjectMembers and
    maxJsonNames. */
bool fitsJsonLimits (const char* text, size_t numBytes, size_t maxValues = maxJsonValues) noexcept;

/** The number of values in a parsed tree (every object, array and scalar, property names not counted). */
size_t countJsonValues (const juce::var& value) noexcept;

/** The parsed document; nothing when the text is not a JSON document (JUCE's rules: an object or an
    array; an empty text reads as void) or is beyond the limits of fitsJsonLimits. */
std::optional<juce::var> parseJsonText (const juce::String& text);

/** The same for bytes: nothing as well when they are not valid UTF-8. */
std::optional<juce::var> parseJsonBytes (const void* data, size_t numBytes);

/** A value read from JSON as a number, by JUCE's conversions (a number given as text is parsed,
    true reads as 1, null as 0); nothing when it is not finite. Readers take the field's default for
    nothing: what is saved then reads back the same, since JSON has no non-finite numbers. */
std::optional<double> finiteNumber (const juce::var& value);

/** finiteNumber narrowed to float, held to the float range (a larger magnitude is the largest float). */
std::optional<float> finiteFloat (const juce::var& value);

/** finiteNumber truncated toward zero and held to the int range. */
std::optional<int> finiteInt (const juce::var& value);

/** A value read as a switch, by JUCE's rule (a number is true when not 0; a text when it is "true"
    or "yes", ignoring case, or starts with an integer that is not 0), without its overflow on long
    integers in text. */
bool truthValue (const juce::var& value);

/** A copy of a parsed value without non-finite numbers: an object property holding one is
    removed, an array element holding one becomes null. For values that are kept as they were read
    and written back unchanged. */
juce::var withoutNonFiniteNumbers (const juce::var& value);
} // namespace Varo::Platform
