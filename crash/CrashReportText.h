#pragma once

#include "platform/crash/SignalSafeBuffer.h"

#include <juce_core/juce_core.h>

namespace Varo::CrashReportText
{
/** The name of a Windows exception code without its "EXCEPTION_" prefix, or null for a code not
    in the table. */
const char* exceptionNameForCode (juce::uint32 code) noexcept;

/** The exception's name, or "UNKNOWN_EXCEPTION_" and the code in lower-case hexadecimal. */
void appendExceptionName (Platform::SignalSafeBuffer& out, juce::uint32 code) noexcept;

/** Local time as year-month-dayThh:mm:ss.mmm, then "Z" for a zero offset, else the offset as
    +hh:mm or -hh:mm: the form of juce::Time::toISO8601 (true), computed without the C library's
    time functions (none of them may be called in a signal handler). */
void appendTimestamp (Platform::SignalSafeBuffer& out, juce::int64 utcMillis, int utcOffsetSeconds) noexcept;

/** The text escaped for the inside of a JSON string (see SignalSafeBuffer::appendJsonEscaped). */
juce::String escapeJsonString (const juce::String& text);

/** True when the text reads as a crash report this reporter writes: at most maxBytes of it, a JSON
    object with exactly the report's eleven keys, "breadcrumbs" an array of texts, every other value a
    text and "errorMessage" the fixed crash message. Anything else found at the report's place (a
    file of the user's, another program's data) is not one of ours and is never sent. */
bool isOwnCrashReport (const juce::String& text, size_t maxBytes);

/** What follows "Windows " in the operating system's name; empty unless the name holds "Windows". */
juce::String osVersionFromName (const juce::String& osName);
} // namespace Varo::CrashReportText
