/*
 * Drives CrashReporter in-process, without signal handlers, by calling writeCrashReport directly
 * with an exception type and stack text. settingsFor gives each reporter its own report file and
 * turns installSignalHandlers off, so the tests leave the process's signal handling alone. The
 * tests cover how the report path is resolved from the environment, the report's exact bytes and
 * key order, writing only after initialisation and only once, escaping, the limits on breadcrumbs,
 * and concurrent calls to setHostName and initialiseCrashHandler.
 */
#include "CrashTestSupport.h"

#include "crash/CrashReporter.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

namespace
{
using Varo::CrashReporter;
using VaroTest::EnvironmentGuard;
using VaroTest::TempFolder;

// The timestamp form is a date, T, a time with milliseconds, and then Z or a numeric offset.
const std::regex timestampForm (R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d))");

CrashReporter::Settings settingsFor (const juce::File& reportFile)
{
    CrashReporter::Settings s;
    s.reportFile = reportFile;
    s.installSignalHandlers = false;
    return s;
}

// XDG_CONFIG_HOME is used only when it is absolute; a relative value falls back to HOME/.config.
// With neither set, or with values that are not valid UTF-8, the result is the default juce::File.
TEST (CrashReportFile, LivesInTheVaroFolderOfTheConfigFolder)
{
    {
        EnvironmentGuard xdg ("XDG_CONFIG_HOME", std::string ("/tmp/some config"));
        EXPECT_EQ (CrashReporter::getCrashReportFile().getFullPathName(), "/tmp/some config/Varo/crash_report.json");
    }
    {
        EnvironmentGuard xdg ("XDG_CONFIG_HOME", std::string ("relative/ignored"));
        EnvironmentGuard home ("HOME", std::string ("/home/someone"));
        EXPECT_EQ (CrashReporter::getCrashReportFile().getFullPathName(), "/home/someone/.config/Varo/crash_report.json");
    }
    {
        EnvironmentGuard xdg ("XDG_CONFIG_HOME", std::nullopt);
        EnvironmentGuard home ("HOME", std::nullopt);
        EXPECT_EQ (CrashReporter::getCrashReportFile(), juce::File());
    }
    {
        // Folders named in text that is not valid UTF-8 count as unset.
        EnvironmentGuard xdg ("XDG_CONFIG_HOME", std::string ("/tmp/a\xc0\x80" "b"));
        EnvironmentGuard home ("HOME", std::string ("/home/\xfe"));
        EXPECT_EQ (CrashReporter::getCrashReportFile(), juce::File());
    }
}

TEST (CrashReportFile, ExactLayoutWithCrLfAndKeyOrder)
{
    TempFolder temp;
    // The two parent folders do not exist yet, so the test shows that writing creates them.
    const auto file = temp.get().getChildFile ("not yet there").getChildFile ("Varo").getChildFile ("crash_report.json");
    CrashReporter reporter (settingsFor (file));
    reporter.initialiseCrashHandler ("0.2.0", "Jan 29 2026");
    reporter.setHostName ("VST3");
    reporter.addBreadcrumb ("Preset loaded: One");
    reporter.addBreadcrumb ("Preset loaded: \"Two\"\t\\");

    ASSERT_TRUE (reporter.writeCrashReport ("ACCESS_VIOLATION", "1a2b crashHere\n3c4d <unknown>\n"));

    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));
    const auto text = bytes.toString();
    // The OS name is escaped with the reporter's own function, so the expected text matches
    // whatever characters the OS name contains.
    const auto os = CrashReporter::escapeJsonString (juce::SystemStats::getOperatingSystemName());

    // osVersion and hostVersion are written empty. Each key line has a two-space indent and ends
    // in CR LF, the trace's newlines become \n escapes, and the breadcrumbs array stays on one
    // line.
    const auto expectedStart = juce::String ("{\r\n")
        + "  \"pluginVersion\": \"0.2.0\",\r\n"
        + "  \"buildDate\": \"Jan 29 2026\",\r\n"
        + "  \"osName\": \"" + os + "\",\r\n"
        + "  \"osVersion\": \"\",\r\n"
        + "  \"hostName\": \"VST3\",\r\n"
        + "  \"hostVersion\": \"\",\r\n"
        + "  \"exceptionType\": \"ACCESS_VIOLATION\",\r\n"
        + "  \"errorMessage\": \"Crash in Varo plugin\",\r\n"
        + "  \"stackTrace\": \"1a2b crashHere\\n3c4d <unknown>\\n\",\r\n"
        + "  \"breadcrumbs\": [\"Preset loaded: One\", \"Preset loaded: \\\"Two\\\"\\t\\\\\"],\r\n"
        + "  \"crashTimestamp\": \"";

    ASSERT_TRUE (text.startsWith (expectedStart)) << text;
    EXPECT_TRUE (text.endsWith ("\"\r\n}\r\n"));

    const auto timestamp = text.fromLastOccurrenceOf ("\"crashTimestamp\": \"", false, false).upToFirstOccurrenceOf ("\"", false, false);
    EXPECT_TRUE (std::regex_match (timestamp.toStdString(), timestampForm)) << timestamp;
    // The six extra characters are the closing quote, CR LF, the brace and CR LF, so the file can
    // hold nothing beyond the prefix and the timestamp.
    EXPECT_EQ (text.length(), expectedStart.length() + timestamp.length() + 6);
    // The file must not begin with a UTF-8 byte-order mark.
    EXPECT_FALSE (text.startsWith ("\xef\xbb\xbf"));

    const auto parsed = juce::JSON::parse (text);
    ASSERT_TRUE (parsed.isObject());
    const juce::StringArray keys { "pluginVersion", "buildDate", "osName", "osVersion", "hostName", "hostVersion",
                                   "exceptionType", "errorMessage", "stackTrace", "breadcrumbs", "crashTimestamp" };
    // The parsed object keeps properties in the order they were read, so checking names by index
    // verifies the key order in the file.
    const auto& properties = parsed.getDynamicObject()->getProperties();
    ASSERT_EQ (properties.size(), keys.size());

    for (int i = 0; i < keys.size(); ++i)
        EXPECT_EQ (properties.getName (i).toString(), keys[i]);

    EXPECT_EQ (parsed["breadcrumbs"][1].toString(), "Preset loaded: \"Two\"\t\\");
}

// writeCrashReport refuses before initialiseCrashHandler is called, succeeds once, then refuses
// every later call and leaves the first report untouched. A reporter whose report file is the
// default juce::File never writes.
TEST (CrashReportFile, WrittenOnceOnlyAndNeverWithoutAFolder)
{
    TempFolder temp;
    const auto file = temp.get().getChildFile ("crash_report.json");
    CrashReporter reporter (settingsFor (file));

    EXPECT_FALSE (reporter.writeCrashReport ("ACCESS_VIOLATION", "")) << "before initialisation";
    EXPECT_FALSE (file.exists());

    reporter.initialiseCrashHandler ("0.2.0", "Jan 29 2026");
    ASSERT_TRUE (reporter.writeCrashReport ("ACCESS_VIOLATION", ""));
    const auto first = file.loadFileAsString();

    EXPECT_FALSE (reporter.writeCrashReport ("INT_DIVIDE_BY_ZERO", "other"));
    EXPECT_EQ (file.loadFileAsString(), first);

    // Only the report itself is left: the temporary file was renamed over it.
    EXPECT_EQ (temp.get().getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 1);
    // Dot-named entries are counted separately, because ignoreHiddenFiles would hide a leftover
    // temporary file from the first count.
    EXPECT_EQ (temp.get().getNumberOfChildFiles (juce::File::findFilesAndDirectories, ".*"), 0);

    CrashReporter noFolder (settingsFor (juce::File()));
    noFolder.initialiseCrashHandler ("0.2.0", "Jan 29 2026");
    EXPECT_FALSE (noFolder.writeCrashReport ("ACCESS_VIOLATION", ""));
}

// A file already at the report path is overwritten with a new report that parses as JSON.
TEST (CrashReportFile, ReplacesAReportOfAnEarlierCrash)
{
    TempFolder temp;
    const auto file = temp.get().getChildFile ("crash_report.json");
    file.replaceWithText ("old report");

    CrashReporter::Settings s = settingsFor (file);
    CrashReporter reporter (s);
    reporter.initialiseCrashHandler ("0.2.0", "Jan 29 2026");
    ASSERT_TRUE (reporter.writeCrashReport ("ACCESS_VIOLATION", ""));
    EXPECT_TRUE (juce::JSON::parse (file.loadFileAsString()).isObject());
}

TEST (CrashReportFile, EmptyBreadcrumbsAndFieldsWithControlCharactersStayValidJson)
{
    TempFolder temp;
    const auto file = temp.get().getChildFile ("crash_report.json");
    CrashReporter reporter (settingsFor (file));
    reporter.initialiseCrashHandler ("0.2.0\x01", "Jan \"29\" 2026");
    reporter.setHostName (juce::String::fromUTF8 ("Host\x08\x1b[31m \xc3\xa9"));

    ASSERT_TRUE (reporter.writeCrashReport ("ACCESS_VIOLATION", "7f00 sym\x02\n"));
    const auto text = file.loadFileAsString();
    EXPECT_TRUE (text.contains ("\r\n  \"breadcrumbs\": [],\r\n")) << text;
    EXPECT_TRUE (text.contains ("\\u0008")) << text;

    const auto parsed = juce::JSON::parse (text);
    ASSERT_TRUE (parsed.isObject()) << text;
    EXPECT_EQ (parsed["pluginVersion"].toString(), "0.2.0\x01");
    EXPECT_EQ (parsed["buildDate"].toString(), "Jan \"29\" 2026");
    EXPECT_EQ (parsed["hostName"].toString(), juce::String::fromUTF8 ("Host\x08\x1b[31m \xc3\xa9"));
    EXPECT_EQ (parsed["stackTrace"].toString(), "7f00 sym\x02\n");
    EXPECT_EQ (parsed["breadcrumbs"].size(), 0);
}

// After 51 additions the oldest entry is dropped, so index 0 holds entry 2 and index 49 holds
// entry 51. The report lists the same 50 in the same order.
TEST (Breadcrumbs, KeepTheNewestFiftyInTheListAndInTheReport)
{
    TempFolder temp;
    const auto file = temp.get().getChildFile ("crash_report.json");
    CrashReporter reporter (settingsFor (file));
    reporter.initialiseCrashHandler ("0.2.0", "Jan 29 2026");

    for (int i = 1; i <= 51; ++i)
        reporter.addBreadcrumb ("Preset loaded: " + juce::String (i));

    const auto crumbs = reporter.getBreadcrumbs();
    ASSERT_EQ (crumbs.size(), 50);
    EXPECT_EQ (crumbs[0], "Preset loaded: 2");
    EXPECT_EQ (crumbs[49], "Preset loaded: 51");

    ASSERT_TRUE (reporter.writeCrashReport ("ACCESS_VIOLATION", ""));
    const auto written = juce::JSON::parse (file.loadFileAsString())["breadcrumbs"];
    ASSERT_EQ (written.size(), 50);

    for (int i = 0; i < 50; ++i)
        EXPECT_EQ (written[i].toString(), crumbs[i]);
}

// The list keeps all 400 two-byte characters of the breadcrumb, but the report keeps only the
// first 256 characters, counted by substring in characters rather than bytes.
TEST (Breadcrumbs, AVeryLongBreadcrumbIsCutInTheReportButKeptWhole)
{
    TempFolder temp;
    const auto file = temp.get().getChildFile ("crash_report.json");
    CrashReporter reporter (settingsFor (file));
    reporter.initialiseCrashHandler ("0.2.0", "Jan 29 2026");

    juce::String longCrumb;

    for (int i = 0; i < 400; ++i)
        longCrumb << juce::String::fromUTF8 ("\xc3\xa9");

    reporter.addBreadcrumb (longCrumb);
    EXPECT_EQ (reporter.getBreadcrumbs()[0], longCrumb);

    ASSERT_TRUE (reporter.writeCrashReport ("ACCESS_VIOLATION", ""));
    const auto written = juce::JSON::parse (file.loadFileAsString())["breadcrumbs"][0].toString();
    EXPECT_EQ (written, longCrumb.substring (0, 256));
}

// Four threads alternate between two names and read the name back. Every read must be one of the
// two whole values; the final set and get check normal use afterwards.
TEST (HostName, SetAndReadFromManyThreads)
{
    CrashReporter reporter (settingsFor ({}));
    EXPECT_EQ (reporter.getHostName(), "");

    std::vector<std::thread> threads;

    for (int t = 0; t < 4; ++t)
        threads.emplace_back ([&reporter, t]
        {
            for (int i = 0; i < 2000; ++i)
            {
                reporter.setHostName (t % 2 == 0 ? "VST3" : "Standalone Plugin");
                const auto seen = reporter.getHostName();
                ASSERT_TRUE (seen == "VST3" || seen == "Standalone Plugin");
            }
        });

    for (auto& t : threads)
        t.join();

    reporter.setHostName ("VST3");
    EXPECT_EQ (reporter.getHostName(), "VST3");
}

// Eight threads race to initialise, and one of their versions is kept. A later call with other
// values changes nothing; the OS name comes from SystemStats, and the OS version stays empty.
TEST (Initialisation, OnlyTheFirstCallCounts)
{
    CrashReporter reporter (settingsFor ({}));
    EXPECT_FALSE (reporter.isEnabled());

    std::vector<std::thread> threads;

    for (int t = 0; t < 8; ++t)
        threads.emplace_back ([&reporter, t] { reporter.initialiseCrashHandler ("0.2." + juce::String (t), "Jan 29 2026"); });

    for (auto& t : threads)
        t.join();

    EXPECT_TRUE (reporter.isEnabled());
    const auto version = reporter.getPluginVersion();
    EXPECT_TRUE (version.startsWith ("0.2."));

    reporter.initialiseCrashHandler ("9.9.9", "Dec 31 2099");
    EXPECT_EQ (reporter.getPluginVersion(), version);
    EXPECT_EQ (reporter.getBuildDate(), "Jan 29 2026");
    EXPECT_EQ (reporter.getOsName(), juce::SystemStats::getOperatingSystemName());
    EXPECT_EQ (reporter.getOsVersion(), "");
}
} // namespace
