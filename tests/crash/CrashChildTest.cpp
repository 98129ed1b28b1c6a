/*
 * Runs the crash child executable in separate processes and checks what each crash leaves behind:
 * the ending signal, the child's own marker file, and the JSON report in the per-user config
 * folder. environmentFor points XDG_CONFIG_HOME at a temporary folder, and reportIn names the
 * report file inside it, so each run writes exactly where its test reads. The crashCases table
 * drives several tests, pairing each child mode with the signal, exception type and function that
 * the report must show. Later runs in upload mode, against a loopback HTTP server, check that a
 * pending report is sent and deleted on success and kept otherwise.
 */
#include "CrashTestSupport.h"
#include "LoopbackHttpServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <regex>
#include <signal.h>

namespace
{
using VaroTest::ChildOutcome;
using VaroTest::LoopbackHttpServer;
using VaroTest::TempFolder;

// faultsInFunction is false for abort because that signal is raised inside std::abort, so the top
// frame belongs to the abort path and crashByAbort appears only further down.
struct CrashCase
{
    const char* mode;
    int signalNumber;
    const char* exceptionType;
    const char* function;
    bool faultsInFunction; // the faulting instruction itself lies in the function
};

// Both the null write and the stack overflow end by SIGSEGV and are reported as ACCESS_VIOLATION.
// Abort is reported as UNKNOWN_EXCEPTION_ followed by its signal number.
const CrashCase crashCases[] = {
    { "segv", SIGSEGV, "ACCESS_VIOLATION", "crashByNullWrite", true },
    { "fpe", SIGFPE, "INT_DIVIDE_BY_ZERO", "crashByDivideByZero", true },
    { "abort", SIGABRT, "UNKNOWN_EXCEPTION_6", "crashByAbort", false },
    { "overflow", SIGSEGV, "ACCESS_VIOLATION", "crashByStackOverflow", true },
};

// These must match, character for character, the three breadcrumbs the child adds, including
// quotes, a tab, a backslash, control bytes and a CR LF pair, so the report's escaping is checked
// end to end.
const juce::StringArray expectedBreadcrumbs {
    "Preset loaded: Basic 4-Band Morph",
    "Preset loaded: \"Quoted\"\tand\\slashed\x01\x1f",
    juce::String::fromUTF8 ("Preset loaded: line\r\nbreak \xc3\xa9t\xc3\xa9"),
};

// The config folder is the temporary one and VARO_CRASH_REPORT_URL is set empty; with exactly this
// environment, ARunWithoutAnAddressKeepsTheReport expects no request to be made.
std::map<std::string, std::optional<std::string>> environmentFor (const juce::File& config)
{
    return { { "XDG_CONFIG_HOME", config.getFullPathName().toStdString() },
             { "VARO_CRASH_REPORT_URL", std::string() } };
}

juce::File reportIn (const juce::File& config)
{
    return config.getChildFile ("Varo").getChildFile ("crash_report.json");
}

// For each crash mode the child must end by the same signal, not by an exit code, so the reporter
// must write its report and then still let the signal end the process.
TEST (CrashChild, EachCrashLeavesAReportAndStillEndsTheProcessBySignal)
{
    for (const auto& c : crashCases)
    {
        SCOPED_TRACE (c.mode);
        TempFolder temp;
        const auto config = temp.get().getChildFile ("config");
        const auto marker = temp.get().getChildFile ("marker");

        const auto outcome = VaroTest::runCrashChild ({ c.mode, marker.getFullPathName() }, environmentFor (config));
        ASSERT_TRUE (outcome.finished) << outcome.output;
        ASSERT_TRUE (outcome.signalled) << "exit code " << outcome.exitCode << "\n" << outcome.output;
        EXPECT_EQ (outcome.signalNumber, c.signalNumber);

        // The handler the program had installed before ran too.
        EXPECT_EQ (marker.loadFileAsString(), juce::String (c.signalNumber));

        const auto report = reportIn (config);
        ASSERT_TRUE (report.existsAsFile());
        const auto text = report.loadFileAsString();

        const auto lines = VaroTest::rawLines (text);
        // 13 lines means the opening brace, one line for each of the 11 keys, and the closing
        // brace. Every line must end in CR, so the file uses CR LF throughout.
        ASSERT_EQ (lines.size(), 13) << text;

        for (auto& line : lines)
            EXPECT_TRUE (line.endsWithChar ('\r')) << line;

        EXPECT_EQ (lines[0], "{\r");
        EXPECT_EQ (lines[12], "}\r");
        EXPECT_TRUE (lines[11].startsWith ("  \"crashTimestamp\": \""));
        // crashTimestamp is the last key, so it must carry no trailing comma.
        EXPECT_FALSE (lines[11].trimEnd().endsWithChar (','));

        const auto parsed = juce::JSON::parse (text);
        ASSERT_TRUE (parsed.isObject()) << text;
        EXPECT_EQ (parsed["exceptionType"].toString(), c.exceptionType);
        EXPECT_EQ (parsed["errorMessage"].toString(), "Crash in Varo plugin");
        EXPECT_EQ (parsed["pluginVersion"].toString(), "0.2.0");
        EXPECT_EQ (parsed["buildDate"].toString(), "Jan 29 2026");
        EXPECT_EQ (parsed["hostName"].toString(), "VST3");
        EXPECT_EQ (parsed["osName"].toString(), juce::SystemStats::getOperatingSystemName());
        // The timestamp is ISO 8601 with milliseconds, ending either in Z or in a numeric offset
        // such as +01:00.
        EXPECT_TRUE (std::regex_match (parsed["crashTimestamp"].toString().toStdString(),
                                       std::regex (R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d))")));

        const auto crumbs = parsed["breadcrumbs"];
        ASSERT_EQ (crumbs.size(), expectedBreadcrumbs.size());

        for (int i = 0; i < expectedBreadcrumbs.size(); ++i)
            EXPECT_EQ (crumbs[i].toString(), expectedBreadcrumbs[i]);

        // The trace has one frame per line; more than one frame and at most 64 are expected.
        const auto stack = juce::StringArray::fromLines (parsed["stackTrace"].toString().trimEnd());
        ASSERT_GT (stack.size(), 1) << text;
        EXPECT_LE (stack.size(), 64);
        EXPECT_TRUE (stack.joinIntoString ("\n").contains (c.function)) << text;

        if (c.faultsInFunction)
        {
            // When the fault happens in the crash function itself, that function must be the very
            // first frame.
            EXPECT_TRUE (stack[0].contains (c.function)) << text;
        }

        // Each frame is a lower-case hex address, a space, and then symbol text that does not
        // start with a blank.
        for (auto& frame : stack)
            EXPECT_TRUE (std::regex_match (frame.toStdString(), std::regex ("[0-9a-f]+ \\S.*"))) << frame;
    }
}

struct ProcessThreadCase
{
    const char* mode;
    bool reportExpected;
};

// A stack overflow can only be reported from an alternate signal stack, which is per thread: a
// host's process thread gets one when it first runs a block. A thread that never processed keeps
// none, and its overflow ends the process without a report.
TEST (CrashChild, AStackOverflowOnAProcessThreadLeavesAReport)
{
    // Both modes end by SIGSEGV. Only the thread that processed a block first leaves a report, and
    // its trace must name the recursing function.
    const ProcessThreadCase cases[] = { { "process-overflow", true }, { "thread-overflow", false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.mode);
        TempFolder temp;
        const auto config = temp.get().getChildFile ("config");

        const auto outcome = VaroTest::runCrashChild ({ c.mode }, environmentFor (config));
        ASSERT_TRUE (outcome.finished) << outcome.output;
        ASSERT_TRUE (outcome.signalled) << "exit code " << outcome.exitCode << "\n" << outcome.output;
        EXPECT_EQ (outcome.signalNumber, SIGSEGV);

        const auto report = reportIn (config);
        ASSERT_EQ (report.existsAsFile(), c.reportExpected);
        if (! c.reportExpected)
            continue;

        const auto parsed = juce::JSON::parse (report.loadFileAsString());
        ASSERT_TRUE (parsed.isObject());
        EXPECT_EQ (parsed["exceptionType"].toString(), "ACCESS_VIOLATION");
        EXPECT_TRUE (parsed["stackTrace"].toString().contains ("crashByStackOverflow")) << parsed["stackTrace"].toString();
    }
}

TEST (CrashChild, OnlyTheExportedChildsFunctionsAreNamedByDladdr)
{
    // The two macros name the exported build and the hidden build of the child. In dladdr mode the
    // child exits 0 when dladdr names crashByNullWrite and 4 when it does not.
    const std::pair<const char*, int> cases[] = { { VARO_CRASH_CHILD, 0 }, { VARO_CRASH_CHILD_HIDDEN, 4 } };

    for (const auto& [executable, exitCode] : cases)
    {
        SCOPED_TRACE (executable);
        const auto outcome = VaroTest::runChild (executable, { "dladdr" }, {});
        ASSERT_TRUE (outcome.exited) << outcome.output;
        EXPECT_EQ (outcome.exitCode, exitCode);
    }
}

// Even the hidden build's reports name each crash function, so naming cannot depend on dladdr,
// which fails for that build.
TEST (CrashChild, HiddenFunctionsAreNamedFromTheProgramsOwnSymbolTable)
{
    for (const auto& c : crashCases)
    {
        SCOPED_TRACE (c.mode);
        TempFolder temp;
        const auto config = temp.get().getChildFile ("config");
        const auto marker = temp.get().getChildFile ("marker");

        const auto outcome = VaroTest::runChild (VARO_CRASH_CHILD_HIDDEN, { c.mode, marker.getFullPathName() },
                                                 environmentFor (config));
        ASSERT_TRUE (outcome.signalled) << "exit code " << outcome.exitCode << "\n" << outcome.output;
        EXPECT_EQ (outcome.signalNumber, c.signalNumber);
        EXPECT_EQ (marker.loadFileAsString(), juce::String (c.signalNumber));

        const auto text = reportIn (config).loadFileAsString();
        const auto parsed = juce::JSON::parse (text);
        ASSERT_TRUE (parsed.isObject()) << text;
        EXPECT_EQ (parsed["exceptionType"].toString(), c.exceptionType);

        const auto stack = juce::StringArray::fromLines (parsed["stackTrace"].toString().trimEnd());
        ASSERT_GT (stack.size(), 1) << text;

        // Demangled, with its namespace and parameters.
        const auto name = juce::String ("VaroCrashChild::") + c.function + "(";
        // The first frame must be the address followed by the demangled, namespace-qualified name
        // and its parameter list: empty, or (int) for the recursion.
        const auto frameRegex = std::regex ("[0-9a-f]+ VaroCrashChild::" + std::string (c.function) + "\\((int)?\\)");

        if (c.faultsInFunction)
        {
            EXPECT_TRUE (std::regex_match (stack[0].toStdString(), frameRegex)) << text;
        }
        else
        {
            EXPECT_TRUE (stack.joinIntoString ("\n").contains (name)) << text;
        }

        // The callers are named too (main, or its cold part); the overflow's 64 frames are all the
        // recursion.
        if (std::strcmp (c.mode, "overflow") != 0)
        {
            // The leading space anchors main right after the address, and still matches a symbol
            // that only begins with main.
            EXPECT_TRUE (std::any_of (stack.begin(), stack.end(), [] (auto& frame) { return frame.contains (" main"); }))
                << text;
        }
    }
}

// With "-" the child installs no handler of its own, so the signal keeps its default action. The
// reporter must still write the report, and the process must still end by that signal.
TEST (CrashChild, WithTheDefaultActionBeforeOursTheProcessStillEndsBySignal)
{
    for (const auto& c : crashCases)
    {
        SCOPED_TRACE (c.mode);
        TempFolder temp;
        const auto config = temp.get().getChildFile ("config");
        const auto outcome = VaroTest::runCrashChild ({ c.mode, "-" }, environmentFor (config));

        ASSERT_TRUE (outcome.signalled) << "exit code " << outcome.exitCode << "\n" << outcome.output;
        EXPECT_EQ (outcome.signalNumber, c.signalNumber);
        EXPECT_EQ (juce::JSON::parse (reportIn (config).loadFileAsString())["exceptionType"].toString(), c.exceptionType);
    }
}

// With both XDG_CONFIG_HOME and HOME left out there is no per-user folder. The child must still
// die by SIGSEGV and run its marker handler, and no /Varo may appear at the filesystem root; the
// test skips if /Varo is already there.
TEST (CrashChild, WithoutAPerUserFolderNothingIsWrittenAnywhere)
{
    if (juce::File ("/Varo").exists())
        GTEST_SKIP() << "/Varo exists already";

    TempFolder temp;
    const auto marker = temp.get().getChildFile ("marker");
    const auto outcome = VaroTest::runCrashChild ({ "segv", marker.getFullPathName() },
                                                  { { "XDG_CONFIG_HOME", std::nullopt },
                                                    { "HOME", std::nullopt },
                                                    { "VARO_CRASH_REPORT_URL", std::string() } });

    ASSERT_TRUE (outcome.signalled) << outcome.output;
    EXPECT_EQ (outcome.signalNumber, SIGSEGV);
    EXPECT_TRUE (marker.existsAsFile());
    EXPECT_FALSE (juce::File ("/Varo").exists());
}

// The first run crashes and leaves a report. The second run, pointed at a loopback server that
// answers 201, must send those exact bytes as one request to /crash-reports and then delete the
// file.
TEST (CrashChild, TheNextRunUploadsTheReportAndDeletesIt)
{
    TempFolder temp;
    const auto config = temp.get().getChildFile ("config");
    const auto crashed = VaroTest::runCrashChild ({ "segv", temp.get().getChildFile ("marker").getFullPathName() },
                                                  environmentFor (config));
    ASSERT_TRUE (crashed.signalled) << crashed.output;

    const auto report = reportIn (config);
    juce::MemoryBlock written;
    ASSERT_TRUE (report.loadFileAsData (written));

    LoopbackHttpServer server (201);
    auto environment = environmentFor (config);
    // For this run only, the server's base URL replaces the empty address.
    environment["VARO_CRASH_REPORT_URL"] = server.getBaseUrl().toStdString();

    const auto next = VaroTest::runCrashChild ({ "upload" }, environment);
    ASSERT_TRUE (next.exited) << next.output;
    EXPECT_EQ (next.exitCode, 0) << next.output;

    const auto requests = server.getRequests();
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].path, "/crash-reports");
    EXPECT_EQ (requests[0].body, written.toString().toStdString());
    EXPECT_FALSE (report.exists());
}

// A hand-written report stays in place, and no request is made, when the address is empty. It also
// stays when the server answers 500, even though exactly one request reaches it. The child exits 0
// in both cases.
TEST (CrashChild, ARunWithoutAnAddressKeepsTheReport)
{
    TempFolder temp;
    const auto config = temp.get().getChildFile ("config");
    const auto report = reportIn (config);
    report.create();
    report.replaceWithText (juce::String::fromUTF8 (VaroTest::ownCrashReport().c_str()));

    LoopbackHttpServer server (201);
    const auto next = VaroTest::runCrashChild ({ "upload" }, environmentFor (config));
    ASSERT_TRUE (next.exited) << next.output;
    EXPECT_EQ (next.exitCode, 0);
    EXPECT_TRUE (report.existsAsFile());
    EXPECT_TRUE (server.getRequests().empty());

    // The lambda scopes the failing server, so its request count is checked before it is
    // destroyed.
    const auto refused = [&]
    {
        LoopbackHttpServer failing (500);
        auto environment = environmentFor (config);
        environment["VARO_CRASH_REPORT_URL"] = failing.getBaseUrl().toStdString();
        auto outcome = VaroTest::runCrashChild ({ "upload" }, environment);
        EXPECT_EQ (failing.getRequests().size(), 1u);
        return outcome;
    }();

    EXPECT_EQ (refused.exitCode, 0);
    EXPECT_TRUE (report.existsAsFile());
}
} // namespace
