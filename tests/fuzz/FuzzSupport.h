#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <optional>

/** A property a fuzz target checks: when it does not hold, the input is a finding. The message goes
    to stderr and the process aborts, so libFuzzer keeps the input as a crash reproducer. */
#define VARO_FUZZ_CHECK(condition, ...)                                                           \
    do                                                                                           \
    {                                                                                            \
        if (! (condition))                                                                       \
            ::VaroFuzz::fail (__FILE__, __LINE__, #condition, juce::String (__VA_ARGS__));       \
    } while (false)

namespace VaroFuzz
{
[[noreturn]] void fail (const char* file, int line, const char* condition, const juce::String& detail);

/** Once per process, before anything reads the environment: a private folder stands in for the
    per-user folder (nothing the targets do touches the real one), crash uploads are off, and JUCE's
    message manager exists. */
void initialise();

/** The private folder of this process; it stands in for $XDG_CONFIG_HOME. */
juce::File sandbox();

/** Runs the messages that were posted to the message thread (the targets run on it). */
void dispatchPendingMessages();

/** Splits an input at its NUL bytes into up to `count` texts; missing ones are empty. */
juce::StringArray splitAtNul (const uint8_t* data, size_t size, int count, bool& allValidUtf8);
} // namespace VaroFuzz
