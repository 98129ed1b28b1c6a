/*
 * Formats the parts of a crash report and checks report text read back from disk. The
 * exception-name and timestamp writers only append to a caller's fixed SignalSafeBuffer, without
 * the C library's time functions, so the signal handler can use them. escapeJsonString allocates a
 * worst-case vector and runs the buffer's own escaping in it. isOwnCrashReport parses the text
 * into juce objects, so both of these run outside a signal handler.
 */
#include "crash/CrashReportText.h"

#include "platform/JsonInput.h"

#include <vector>

namespace Varo::CrashReportText
{
namespace
{
    // Pairs a Windows exception code with the name that exceptionNameForCode returns for it.
    struct NamedCode
    {
        juce::uint32 code;
        const char* name;
    };

    // Searched linearly in order; each code appears once, so the order never decides a match.
    constexpr NamedCode exceptionNames[] = {
        { 0x80000002, "DATATYPE_MISALIGNMENT" },
        { 0x80000003, "BREAKPOINT" },
        { 0x80000004, "SINGLE_STEP" },
        { 0xC0000005, "ACCESS_VIOLATION" },
        { 0xC0000006, "IN_PAGE_ERROR" },
        { 0xC000001D, "ILLEGAL_INSTRUCTION" },
        { 0xC0000025, "NONCONTINUABLE_EXCEPTION" },
        { 0xC0000026, "INVALID_DISPOSITION" },
        { 0xC000008C, "ARRAY_BOUNDS_EXCEEDED" },
        { 0xC000008D, "FLT_DENORMAL_OPERAND" },
        { 0xC000008E, "FLT_DIVIDE_BY_ZERO" },
        { 0xC000008F, "FLT_INEXACT_RESULT" },
        { 0xC0000090, "FLT_INVALID_OPERATION" },
        { 0xC0000091, "FLT_OVERFLOW" },
        { 0xC0000092, "FLT_STACK_CHECK" },
        { 0xC0000093, "FLT_UNDERFLOW" },
        { 0xC0000094, "INT_DIVIDE_BY_ZERO" },
        { 0xC0000095, "INT_OVERFLOW" },
        { 0xC0000096, "PRIV_INSTRUCTION" },
        { 0xC00000FD, "STACK_OVERFLOW" },
    };

    // Days since 1970-01-01 to a civil date (proleptic Gregorian), after H. Hinnant's algorithm.
    void civilFromDays (juce::int64 days, juce::int64& year, int& month, int& day) noexcept
    {
        // Worked through for days = 0: era 4, dayOfEra 135080, yearOfEra 369, dayOfYear 306 and
        // monthIndex 10, which give day 1, month 1 and year 369 + 1600 + 1 = 1970.
        days += 719468;
        // C++ division truncates toward zero, so negative counts are shifted first to round the
        // era down.
        const auto era = (days >= 0 ? days : days - 146096) / 146097;
        const auto dayOfEra = days - era * 146097;
        const auto yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
        const auto dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
        const auto monthIndex = (5 * dayOfYear + 2) / 153;

        day = (int) (dayOfYear - (153 * monthIndex + 2) / 5 + 1);
        // monthIndex counts from March: index 0 gives month 3, and indexes 10 and 11 give January
        // and February.
        month = (int) (monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
        // January and February get one year added to their era year, which the steps above count
        // from March.
        year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    }

    // Division that rounds toward negative infinity: floorDiv (-1, 86400000) has q = 0 and a
    // nonzero remainder with differing signs, so it returns -1.
    juce::int64 floorDiv (juce::int64 a, juce::int64 b) noexcept
    {
        const auto q = a / b;
        return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
    }
} // namespace

// Returns a pointer into the static table, valid for the whole run, or null. There is no
// allocation, so the signal handler may call it.
const char* exceptionNameForCode (juce::uint32 code) noexcept
{
    for (const auto& entry : exceptionNames)
        if (entry.code == code)
            return entry.name;

    return nullptr;
}

void appendExceptionName (Platform::SignalSafeBuffer& out, juce::uint32 code) noexcept
{
    if (const auto* name = exceptionNameForCode (code))
    {
        out.append (name);
    }
    else
    {
        // An unmatched code keeps its number in the text, so two different unknown crashes still
        // read differently.
        out.append ("UNKNOWN_EXCEPTION_");
        out.appendHex (code);
    }
}

void appendTimestamp (Platform::SignalSafeBuffer& out, juce::int64 utcMillis, int utcOffsetSeconds) noexcept
{
    // The offset is added before the date is split, so every digit shows local time; an offset of
    // 0 gives UTC.
    const auto localMillis = utcMillis + (juce::int64) utcOffsetSeconds * 1000;
    const auto days = floorDiv (localMillis, 86400000);
    // Always from 0 to 86399999 because floorDiv rounds down: localMillis = -1 gives days = -1 and
    // millisOfDay = 86399999, written as 1969-12-31T23:59:59.999.
    const auto millisOfDay = localMillis - days * 86400000;

    juce::int64 year = 0;
    int month = 1, day = 1;
    civilFromDays (days, year, month, day);

    // A year below 0 is written as 0000, since the four digits carry no sign.
    out.appendDecimal ((uint64_t) (year < 0 ? 0 : year), 4);
    out.append ('-');
    out.appendDecimal ((uint64_t) month, 2);
    out.append ('-');
    out.appendDecimal ((uint64_t) day, 2);
    out.append ('T');
    out.appendDecimal ((uint64_t) (millisOfDay / 3600000), 2);
    out.append (':');
    out.appendDecimal ((uint64_t) ((millisOfDay / 60000) % 60), 2);
    out.append (':');
    out.appendDecimal ((uint64_t) ((millisOfDay / 1000) % 60), 2);
    out.append ('.');
    out.appendDecimal ((uint64_t) (millisOfDay % 1000), 3);

    if (utcOffsetSeconds == 0)
    {
        out.append ('Z');
        return;
    }

    // Seconds of an offset that is not a whole number of minutes are dropped: -19800 gives 330
    // minutes, written as -05:30.
    const auto offsetMinutes = (utcOffsetSeconds < 0 ? -utcOffsetSeconds : utcOffsetSeconds) / 60;
    out.append (utcOffsetSeconds < 0 ? '-' : '+');
    out.appendDecimal ((uint64_t) (offsetMinutes / 60), 2);
    out.append (':');
    out.appendDecimal ((uint64_t) (offsetMinutes % 60), 2);
}

juce::String escapeJsonString (const juce::String& text)
{
    const auto* utf8 = text.toRawUTF8();
    const auto numBytes = text.getNumBytesAsUTF8();

    // The worst case is six bytes out for every byte in ("\u001f").
    std::vector<char> storage (numBytes * 6 + 1);
    Platform::SignalSafeBuffer out (storage.data(), storage.size());
    out.appendJsonEscaped (utf8, numBytes);
    // Only the bytes actually written are converted, whatever the rest of storage holds.
    return juce::String::fromUTF8 (out.data(), (int) out.size());
}

juce::String osVersionFromName (const juce::String& osName)
{
    // This check is case-sensitive and the search below is not. "Windows 10" gives "10", while a
    // name ending in a bare "Windows" has no space after it and gives empty text.
    if (! osName.contains ("Windows"))
        return {};

    const auto start = osName.indexOfIgnoreCase ("Windows ");

    if (start < 0)
        return {};

    // 8 is the length of "Windows ", so the result starts right after the space.
    return osName.substring (start + 8);
}
bool isOwnCrashReport (const juce::String& text, size_t maxBytes)
{
    // The size is checked before parsing, so an oversized file is never parsed at all.
    if (text.getNumBytesAsUTF8() > maxBytes)
        return false;

    // Only the report's own names become Identifiers; a file with any other name is not ours.
    static const Platform::JsonNames names { "pluginVersion", "buildDate", "osName", "osVersion", "hostName",
                                             "hostVersion", "exceptionType", "errorMessage", "stackTrace",
                                             "crashTimestamp", "breadcrumbs" };
    const auto parsed = Platform::parseJsonText (text, names);
    auto* object = parsed.has_value() ? parsed->getDynamicObject() : nullptr;

    // Anything that is not an object, such as an array or a bare text, fails here.
    if (object == nullptr || ! Platform::textNamedMembers (*parsed).empty())
        return false;

    static const char* const textKeys[] = { "pluginVersion", "buildDate", "osName", "osVersion", "hostName",
                                            "hostVersion", "exceptionType", "errorMessage", "stackTrace",
                                            "crashTimestamp" };
    const auto& properties = object->getProperties();

    // Ten text keys plus "breadcrumbs" make eleven. An added or a missing key fails before any
    // value is examined.
    if (properties.size() != (int) std::size (textKeys) + 1)
        return false;

    for (const auto* key : textKeys)
        if (const auto* value = properties.getVarPointer (key); value == nullptr || ! value->isString())
            return false;

    // The same fixed text that writeCrashReport puts into every report it writes.
    if (properties["errorMessage"].toString() != "Crash in Varo plugin")
        return false;

    const auto* trail = properties.getVarPointer ("breadcrumbs");

    if (trail == nullptr || ! trail->isArray())
        return false;

    // An empty array passes, so a crash before the first breadcrumb still leaves a report that is
    // accepted.
    for (const auto& crumb : *trail->getArray())
        if (! crumb.isString())
            return false;

    return true;
}

} // namespace Varo::CrashReportText
