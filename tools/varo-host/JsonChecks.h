#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

namespace VaroHost
{
/** Which bound of outside JSON (Varo::Platform::measureJson: nesting, values, members of one
    object, distinct names) the text passes, as a short reason of its own ("too deeply nested
    (100000 levels; at most 64)"); empty when it is within them all. */
juce::String jsonBoundProblem (const char* text, size_t numBytes);

/** Why the text is not exactly one JSON object with nothing but white space around it ("a JSON
    array, not an object", "more than one JSON value (a second starts at byte 2)", "text after the
    JSON object (from byte 3)"); empty when it is one, or when it looks like one but does not close
    (the parser tells that). Byte offsets count from offsetOfText, where the text starts in its file. */
juce::String singleJsonObjectProblem (const char* text, size_t numBytes, size_t offsetOfText = 0);
} // namespace VaroHost
