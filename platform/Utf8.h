#pragma once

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

/** The text as a juce::String when it is valid UTF-8, else nothing. */
std::optional<juce::String> stringFromUtf8 (const void* data, size_t numBytes);
} // namespace Varo::Platform
