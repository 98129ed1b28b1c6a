#pragma once

#include "platform/FileInput.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <optional>

namespace Varo::Platform
{
/** True when the bytes are well-formed UTF-8: no overlong forms (an overlong NUL included), no
    surrogates, nothing above U+10FFFF, no truncated sequence. Text from outside the process (saved
    state, files, environment, the page) is checked with this before it becomes a juce::String:
    JUCE's UTF-8 handling misbehaves on malformed input. */
bool isValidUtf8 (const void* data, size_t numBytes) noexcept;

/** The same for the bytes a juce::String holds (text from the page, or parsed by the framework from
    bytes that were not checked, can hold malformed UTF-8). */
bool isValidUtf8 (const juce::String& text) noexcept;

/** The text as a juce::String when it is valid UTF-8, else nothing. */
std::optional<juce::String> stringFromUtf8 (const void* data, size_t numBytes);

/** An environment variable's value as text; nothing when it is unset or not valid UTF-8 (a value
    that cannot be read counts as unset). */
std::optional<juce::String> environmentText (const char* name);

/** A whole file as text: nothing when it is not a regular file (it is opened without blocking, see
    readRegularFile), cannot be read, is larger than maxBytes or is not valid UTF-8. A leading UTF-8
    byte-order mark is dropped. */
std::optional<juce::String> readUtf8File (const juce::File& file, juce::int64 maxBytes,
                                          LinkPolicy links = LinkPolicy::follow);
} // namespace Varo::Platform
