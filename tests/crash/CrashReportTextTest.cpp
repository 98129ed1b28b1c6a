/*
 * Unit tests for the crash reporter's text helpers: stack capture from a signal context, the
 * mapping of exception codes and signals to names, JSON string escaping, timestamp formatting,
 * reading an OS version out of a name, and the fixed-size buffer, text and trail types meant for
 * use inside a signal handler. Most tests run a table of inputs through one function and compare
 * each result with an expected string. The stack test installs its own SIGUSR1 handler, which
 * writes into a global buffer, and restores the previous handler afterwards. The zone test sets TZ
 * through an environment guard and calls tzset so the C library picks up each change.
 */
#include "CrashTestSupport.h"

#include "crash/CrashReportText.h"
#include "crash/CrashReporter.h"
#include "crash/SignalSafeText.h"
#include "platform/crash/ModuleSymbols.h"
#include "platform/crash/SignalHandlers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <thread>

#include <regex>

// Exported (the test program is linked with -rdynamic) so that the stack can name them.
__attribute__ ((noinline)) void raiseForStackTest()
{
    // The signal is raised synchronously, so the handler runs on this thread while this function's
    // frame is still on the stack.
    raise (SIGUSR1);
    // An empty asm statement after the call keeps raise from becoming a tail call, so this frame
    // stays on the stack for the trace to name.
    asm volatile ("");
}

// Static storage starts zeroed, and the handler can write here without allocating; the test reads
// the text once the handler has returned.
char capturedStack[16384];

// SA_SIGINFO form: the context is the interrupted thread's machine state, which lets the trace
// start at the interrupted code rather than inside the handler.
__attribute__ ((noinline)) void captureOnSignal (int, siginfo_t*, void* context)
{
    // The buffer wraps the global array and stops writing at its capacity.
    Varo::Platform::SignalSafeBuffer out (capturedStack, sizeof (capturedStack));
    Varo::CrashReporter::captureStackTrace (context, out);
}

namespace
{
using Varo::CrashReporter;

TEST (StackTrace, StartsAtTheInterruptedThreadAndNamesItsCallers)
{
    // As the reporter's initialisation does: this program's functions are then named, demangled,
    // from its own symbol table.
    Varo::Platform::prepareOwnModuleSymbols();

    // previous holds the earlier disposition, which is put back after the raise so later tests see
    // SIGUSR1 unchanged.
    struct sigaction action {}, previous {};
    action.sa_sigaction = captureOnSignal;
    // Without SA_SIGINFO the three-argument sa_sigaction member would not be used.
    action.sa_flags = SA_SIGINFO;
    sigemptyset (&action.sa_mask);
    sigaction (SIGUSR1, &action, &previous);
    raiseForStackTest();
    sigaction (SIGUSR1, &previous, nullptr);

    // trimEnd drops the final newline; without it fromLines would produce an empty last frame,
    // which the regex below rejects.
    const auto frames = juce::StringArray::fromLines (juce::String (capturedStack).trimEnd());
    // At least three frames, and at most 64 below, which the test takes as the capture depth
    // limit.
    ASSERT_GT (frames.size(), 2);
    EXPECT_LE (frames.size(), 64);
    // Each frame ends in a space and the demangled name, so the test function shows up as
    // "raiseForStackTest()".
    EXPECT_TRUE (std::any_of (frames.begin(), frames.end(), [] (auto& f) { return f.endsWith (" raiseForStackTest()"); }))
        << capturedStack;

    // The handler's own frames are left out.
    EXPECT_FALSE (frames.joinIntoString ("\n").contains ("captureOnSignal")) << capturedStack;
    EXPECT_FALSE (frames.joinIntoString ("\n").contains ("captureStackTrace")) << capturedStack;

    // Each line must be a lowercase hex address, one space, then either "<unknown>" or a name with
    // no whitespace at either end.
    for (auto& frame : frames)
        EXPECT_TRUE (std::regex_match (frame.toStdString(), std::regex ("[0-9a-f]+ (<unknown>|\\S(.*\\S)?)"))) << frame;
}

struct CodeCase
{
    juce::uint32 code;
    const char* name;
};

TEST (ExceptionName, CodesMapToTheirNamesAndOthersToUnknownHex)
{
    // Listed codes map to their names; any other code, including 0xC0000409, gives
    // UNKNOWN_EXCEPTION_ followed by lowercase hex without leading zeros, so 6 becomes
    // "UNKNOWN_EXCEPTION_6".
    const CodeCase cases[] = {
        { 0x80000002, "DATATYPE_MISALIGNMENT" },   { 0x80000003, "BREAKPOINT" },
        { 0x80000004, "SINGLE_STEP" },             { 0xC0000005, "ACCESS_VIOLATION" },
        { 0xC0000006, "IN_PAGE_ERROR" },           { 0xC000001D, "ILLEGAL_INSTRUCTION" },
        { 0xC0000025, "NONCONTINUABLE_EXCEPTION" }, { 0xC0000026, "INVALID_DISPOSITION" },
        { 0xC000008C, "ARRAY_BOUNDS_EXCEEDED" },   { 0xC000008D, "FLT_DENORMAL_OPERAND" },
        { 0xC000008E, "FLT_DIVIDE_BY_ZERO" },      { 0xC000008F, "FLT_INEXACT_RESULT" },
        { 0xC0000090, "FLT_INVALID_OPERATION" },   { 0xC0000091, "FLT_OVERFLOW" },
        { 0xC0000092, "FLT_STACK_CHECK" },         { 0xC0000093, "FLT_UNDERFLOW" },
        { 0xC0000094, "INT_DIVIDE_BY_ZERO" },      { 0xC0000095, "INT_OVERFLOW" },
        { 0xC0000096, "PRIV_INSTRUCTION" },        { 0xC00000FD, "STACK_OVERFLOW" },
        { 0xC0000409, "UNKNOWN_EXCEPTION_c0000409" },
        { 0, "UNKNOWN_EXCEPTION_0" },
        { 6, "UNKNOWN_EXCEPTION_6" },
        { 0xFFFFFFFF, "UNKNOWN_EXCEPTION_ffffffff" },
    };

    // The failing code is printed in hex to match the names.
    for (const auto& c : cases)
        EXPECT_EQ (CrashReporter::getExceptionName (c.code), juce::String (c.name)) << std::hex << c.code;
}

struct SignalCase
{
    int signalNumber, signalCode;
    const char* name;
};

// Each signal and si_code pair goes through exceptionCodeForSignal and then getExceptionName, so
// both functions are tested together.
TEST (ExceptionName, SignalsMapOntoTheExceptionNames)
{
    // Every SIGSEGV is an access violation whatever its code, even SI_USER; pairs with no mapping
    // fall back to the unknown name with the suffix given here.
    const SignalCase cases[] = {
        { SIGSEGV, SEGV_MAPERR, "ACCESS_VIOLATION" },
        { SIGSEGV, SEGV_ACCERR, "ACCESS_VIOLATION" },
        { SIGSEGV, SI_USER, "ACCESS_VIOLATION" },
        { SIGFPE, FPE_INTDIV, "INT_DIVIDE_BY_ZERO" },
        { SIGFPE, FPE_INTOVF, "INT_OVERFLOW" },
        { SIGFPE, FPE_FLTDIV, "FLT_DIVIDE_BY_ZERO" },
        { SIGFPE, FPE_FLTOVF, "FLT_OVERFLOW" },
        { SIGFPE, FPE_FLTUND, "FLT_UNDERFLOW" },
        { SIGFPE, FPE_FLTRES, "FLT_INEXACT_RESULT" },
        { SIGFPE, FPE_FLTINV, "FLT_INVALID_OPERATION" },
        { SIGFPE, FPE_FLTSUB, "ARRAY_BOUNDS_EXCEEDED" },
        { SIGFPE, SI_USER, "UNKNOWN_EXCEPTION_8" },
        { SIGILL, ILL_ILLOPC, "ILLEGAL_INSTRUCTION" },
        { SIGILL, ILL_PRVOPC, "PRIV_INSTRUCTION" },
        { SIGILL, ILL_PRVREG, "PRIV_INSTRUCTION" },
        { SIGBUS, BUS_ADRALN, "DATATYPE_MISALIGNMENT" },
        { SIGBUS, BUS_ADRERR, "IN_PAGE_ERROR" },
        { SIGBUS, BUS_OBJERR, "IN_PAGE_ERROR" },
        { SIGABRT, SI_TKILL, "UNKNOWN_EXCEPTION_6" },
        { SIGTRAP, TRAP_BRKPT, "UNKNOWN_EXCEPTION_5" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (CrashReporter::getExceptionName (Varo::Platform::exceptionCodeForSignal (c.signalNumber, c.signalCode)),
                   juce::String (c.name))
            << "signal " << c.signalNumber << " code " << c.signalCode;
}

struct EscapeCase
{
    const char* text;
    const char* escaped;
};

TEST (EscapeJsonString, EscapesQuotesBackslashesAndEveryControlCharacter)
{
    const EscapeCase cases[] = {
        { "plain text", "plain text" },
        { "say \"hi\"", "say \\\"hi\\\"" },
        { "C:\\path", "C:\\\\path" },
        { "a\tb\nc\rd", "a\\tb\\nc\\rd" },
        { "back\x08space", "back\\u0008space" },
        { "\x01\x1f", "\\u0001\\u001f" },
        { "form\x0c" "feed", "form\\u000cfeed" },
        { "del\x7f", "del\x7f" },
        { "", "" },
    };

    // fromUTF8 makes both sides read the bytes as UTF-8.
    for (const auto& c : cases)
        EXPECT_EQ (CrashReporter::escapeJsonString (juce::String::fromUTF8 (c.text)), juce::String::fromUTF8 (c.escaped))
            << c.text;

    const auto accented = juce::String::fromUTF8 ("\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\x9b");
    EXPECT_EQ (CrashReporter::escapeJsonString (accented), accented);
}

TEST (EscapeJsonString, EveryCharacterRoundTripsThroughAJsonParser)
{
    // Code point 0 is skipped, since it would end the string; the angle brackets put each
    // character between other text.
    for (juce::juce_wchar c = 1; c < 0x300; ++c)
    {
        const auto text = juce::String ("<") + juce::String::charToString (c) + ">";
        // The escaped text is placed inside a JSON array so the parser accepts it, and [0] takes
        // the string back out.
        const auto parsed = juce::JSON::parse ("[\"" + CrashReporter::escapeJsonString (text) + "\"]")[0];
        // ASSERT ends the loop at the first code point that fails to parse.
        ASSERT_TRUE (parsed.isString()) << "code point " << (int) c;
        EXPECT_EQ (parsed.toString(), text) << "code point " << (int) c;
    }
}

struct TimestampCase
{
    juce::int64 utcMillis;
    int offsetSeconds;
    const char* expected;
};

TEST (CrashTimestamp, LocalTimeWithMillisecondsAndOffset)
{
    // Local time is UTC plus the offset, with three millisecond digits and either "Z" for a zero
    // offset or ±HH:MM; for example -12600 s is -3.5 h, so the same instant reads 10:15 instead of
    // the 14:45 shown for +3600, and epoch 0 at -3600 falls on the previous day. The .999 cases
    // check that milliseconds are cut, not rounded, and the century cases check leap-year
    // handling.
    const TimestampCase cases[] = {
        { 0, 0, "1970-01-01T00:00:00.000Z" },
        { 951782400000, 0, "2000-02-29T00:00:00.000Z" },
        { 946684799999, 0, "1999-12-31T23:59:59.999Z" },
        { 4107542399999, 0, "2100-02-28T23:59:59.999Z" },
        { 4107542400000, 0, "2100-03-01T00:00:00.000Z" },
        { 1769694307089, 3600, "2026-01-29T14:45:07.089+01:00" },
        { 1769694307089, -12600, "2026-01-29T10:15:07.089-03:30" },
        { 1769694307089, 20700, "2026-01-29T19:30:07.089+05:45" },
        { 0, -3600, "1969-12-31T23:00:00.000-01:00" },
        { 946684799999, 3600, "2000-01-01T00:59:59.999+01:00" },
    };

    for (const auto& c : cases)
    {
        // 64 bytes leaves room for the 29-character result plus its terminator.
        char storage[64];
        Varo::Platform::SignalSafeBuffer out (storage, sizeof (storage));
        Varo::CrashReportText::appendTimestamp (out, c.utcMillis, c.offsetSeconds);
        // data() is read as a NUL-terminated string here.
        EXPECT_STREQ (out.data(), c.expected) << c.utcMillis << " " << c.offsetSeconds;
    }
}

TEST (CrashTimestamp, MatchesJuceIso8601InSeveralZones)
{
    // POSIX zone strings need no zone database; the sign is inverted ("+3:30" is UTC-3:30).
    for (const char* zone : { "UTC0", "XYZ-5:45", "ABC+3:30", "CET-1CEST,M3.5.0,M10.5.0/3" })
    {
        // The guard restores TZ at the end of each pass, and tzset makes the C library read the
        // new value.
        VaroTest::EnvironmentGuard tz ("TZ", std::string (zone));
        tzset();

        for (juce::int64 t : { (juce::int64) 1769694307089, (juce::int64) 1751371200123, juce::Time::currentTimeMillis() })
        {
            const juce::Time time (t);
            char storage[64];
            Varo::Platform::SignalSafeBuffer out (storage, sizeof (storage));
            // The offset comes from JUCE for that instant, so only the formatting is compared with
            // toISO8601(true), which includes milliseconds.
            Varo::CrashReportText::appendTimestamp (out, t, time.getUTCOffsetSeconds());
            EXPECT_EQ (juce::String (out.data()), time.toISO8601 (true)) << zone << " " << t;
        }
    }

    // TZ has been restored by then; this tzset makes the rest of the process use it again.
    tzset();
}

TEST (OsVersion, FollowsWindowsInTheName)
{
    // The match is case-sensitive and needs text after the word, so "Microsoft Windows" and
    // "windows 11" give empty strings; the last case expects "Windows 8", which fixes where the
    // version is cut.
    const std::pair<const char*, const char*> cases[] = {
        { "Windows 11", "11" },
        { "Windows 10 Pro", "10 Pro" },
        { "Unknown OS", "" },
        { "Linux", "" },
        { "Microsoft Windows", "" },
        { "windows 11", "" },
        { "xWINDOWS Windows 8", "Windows 8" },
    };

    for (const auto& [name, version] : cases)
        EXPECT_EQ (Varo::CrashReportText::osVersionFromName (name), juce::String (version)) << name;
}

TEST (SignalSafeBuffer, StopsAtCapacityAndSaysSo)
{
    char storage[8];
    Varo::Platform::SignalSafeBuffer out (storage, sizeof (storage));
    // appendHex writes no leading zeros, so 0 is the single byte "0".
    out.appendHex (0);
    out.append (' ');
    out.appendHex (0xdeadbeef);
    // Eight bytes hold seven characters plus the terminator: "0", a space, then only "deadb" of
    // the second value before the buffer is full.
    EXPECT_STREQ (out.data(), "0 deadb");
    EXPECT_EQ (out.size(), 7u);
    EXPECT_TRUE (out.overflowed());
}

TEST (SignalSafeText, CutsLongTextAtACharacterBoundary)
{
    // The capacity is eight bytes. The bytes after "abcdefg" would be split by that limit, so load
    // returns only the seven whole characters.
    Varo::SignalSafeText<8> text;
    const char* utf8 = "abcdefg\xc3\xa9xyz";
    text.store (utf8, strlen (utf8));

    char copy[16];
    // load returns a byte count and the copy is not treated as terminated, so the string is built
    // from copy and n.
    const auto n = text.load (copy, sizeof (copy));
    ASSERT_EQ (n, 7);
    EXPECT_EQ (std::string (copy, (size_t) n), "abcdefg");

    // Exactly eight bytes ending in a whole multi-byte sequence fit, so nothing is cut.
    text.store ("abcdef\xc3\xa9", 8);
    EXPECT_EQ (std::string (copy, (size_t) text.load (copy, sizeof (copy))), "abcdef\xc3\xa9");
}

TEST (SignalSafeText, AReaderNeverSeesAHalfWrittenText)
{
    Varo::SignalSafeText<64> text;
    // The two texts differ in length and content, so a torn read would show as a mixture or as the
    // wrong length.
    const std::string first (40, 'A'), second (23, 'B');
    text.store (first.data(), first.size());

    std::atomic<bool> done { false };
    std::thread writer ([&]
    {
        for (int i = 0; i < 200000; ++i)
        {
            const auto& s = (i % 2) != 0 ? second : first;
            text.store (s.data(), s.size());
        }

        done = true;
    });

    int checked = 0;
    char copy[64];

    // Keep reading while the writer runs, and at least once, so the check is never empty.
    while (! done || checked == 0)
    {
        const auto n = text.load (copy, sizeof (copy));

        // A negative count means a store was in progress; the reader retries instead of taking
        // partial text.
        if (n < 0)
            continue;

        const std::string seen (copy, (size_t) n);
        ASSERT_TRUE (seen == first || seen == second) << seen;
        ++checked;
    }

    writer.join();
}

TEST (SignalSafeTrail, KeepsTheNewestEntriesOldestFirst)
{
    // The trail holds 50 entries of at most 32 bytes each.
    Varo::SignalSafeTrail<50, 32> trail;

    for (int i = 0; i < 60; ++i)
    {
        const auto s = std::to_string (i);
        trail.add (s.data(), s.size());
    }

    std::vector<std::string> seen;
    // Each entry is copied into this scratch buffer before the callback sees it, so it is sized to
    // the entry size.
    char scratch[32];
    trail.visit (scratch, sizeof (scratch), [&] (const char* t, size_t n) { seen.emplace_back (t, n); });

    // After 60 adds, 0 to 9 have been dropped and the remaining entries come oldest first, 10 to
    // 59.
    ASSERT_EQ (seen.size(), 50u);
    EXPECT_EQ (seen.front(), "10");
    EXPECT_EQ (seen.back(), "59");
}
} // namespace
