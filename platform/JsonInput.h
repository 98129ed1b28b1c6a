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

/** The parsed document; nothing when the text is not a JSON document (JUCE's rules: an object or an
    array; an empty text reads as void) or nests deeper than maxJsonDepth. */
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
