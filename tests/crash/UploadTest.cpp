#include "CrashTestSupport.h"
#include "LoopbackHttpServer.h"

#include "crash/CrashReporter.h"

#include <gtest/gtest.h>

#include <atomic>

namespace
{
using Varo::CrashReporter;
using VaroTest::LoopbackHttpServer;
using VaroTest::settingsFor;
using VaroTest::TempFolder;

const std::string pendingReportText = VaroTest::ownCrashReport();
const char* const pendingReport = pendingReportText.c_str();

struct PendingCase
{
    int status;         // 0: nothing listens
    bool deleted;
};

TEST (PendingReport, UploadedOnInitialisationAndDeletedOnlyWhenAccepted)
{
    const PendingCase cases[] = { { 201, true }, { 200, true }, { 299, true }, { 500, false }, { 404, false },
                                  { 302, false }, { 0, false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.status);
        TempFolder temp;
        const auto file = temp.get().getChildFile ("crash_report.json");
        file.replaceWithText (juce::String::fromUTF8 (pendingReport));

        std::unique_ptr<LoopbackHttpServer> server;
        juce::String address = "http://127.0.0.1:" + juce::String (LoopbackHttpServer::findClosedPort());

        if (c.status != 0)
        {
            server = std::make_unique<LoopbackHttpServer> (c.status);
            address = server->getBaseUrl();
        }

        CrashReporter reporter (settingsFor (address, file));
        reporter.initialiseCrashHandler ("0.2.0", "Jan 29 2026");
        ASSERT_TRUE (reporter.waitForPendingUploads (60000));

        EXPECT_EQ (file.existsAsFile(), ! c.deleted);

        if (server != nullptr)
        {
            const auto requests = server->getRequests();
            ASSERT_EQ (requests.size(), 1u);
            EXPECT_EQ (requests[0].method, "POST");
            EXPECT_EQ (requests[0].path, "/crash-reports");
            EXPECT_EQ (requests[0].headers["content-type"], "application/json");
            EXPECT_EQ (requests[0].body, std::string (pendingReport));
        }
    }
}

TEST (PendingReport, TheBodyIsTheWholeFileEvenWhenLarge)
{
    TempFolder temp;
    const auto file = temp.get().getChildFile ("crash_report.json");
    std::string stack;

    for (int i = 0; i < 5000; ++i)
        stack += juce::String::toHexString (0x7f0000001000 + i * 16).toStdString() + " someFunction\\n";

    const auto text = juce::String::fromUTF8 (VaroTest::ownCrashReport (stack).c_str());
    file.replaceWithText (text);

    LoopbackHttpServer server (201);
    CrashReporter reporter (settingsFor (server.getBaseUrl(), file));
    reporter.initialiseCrashHandler ("0.2.0", "Jan 29 2026");
    ASSERT_TRUE (reporter.waitForPendingUploads (60000));

    const auto requests = server.getRequests();
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].body, text.toStdString());
    EXPECT_FALSE (file.exists());
}

TEST (PendingReport, AnEmptyReportIsDeletedWithoutAnUpload)
{
    TempFolder temp;
    const auto file = temp.get().getChildFile ("crash_report.json");
    file.create();

    LoopbackHttpServer server (201);
    CrashReporter reporter (settingsFor (server.getBaseUrl(), file));
    reporter.initialiseCrashHandler ("0.2.0", "Jan 29 2026");
    EXPECT_FALSE (file.exists());
    ASSERT_TRUE (reporter.waitForPendingUploads (10000));
    EXPECT_FALSE (server.waitForRequests (1, 200));
}

TEST (PendingReport, AFileThatIsNotUtf8IsNeitherSentNorDeleted)
{
    const std::string reports[] = { std::string ("{\"breadcrumbs\": [\"a\xc0\x80") + "b\"]}", "<a>\xfe" };

    for (const auto& bytes : reports)
    {
        TempFolder temp;
        const auto file = temp.get().getChildFile ("crash_report.json");
        ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));

        std::atomic<int> sent { 0 };
        auto settings = settingsFor ({}, file);
        settings.transport = [&sent] (const juce::String&) { ++sent; return true; };

        CrashReporter reporter (settings);
        reporter.initialiseCrashHandler ("0.2.0", "Jan 29 2026");
        ASSERT_TRUE (reporter.waitForPendingUploads (60000));

        EXPECT_EQ (sent.load(), 0);
        juce::MemoryBlock left;
        ASSERT_TRUE (file.loadFileAsData (left));
        EXPECT_TRUE (left.matches (bytes.data(), bytes.size()));
    }
}

TEST (PendingReport, NoAddressSendsNothingAndKeepsTheFile)
{
    TempFolder temp;
    const auto file = temp.get().getChildFile ("crash_report.json");
    file.replaceWithText (pendingReport);

    CrashReporter reporter (settingsFor ({}, file));
    reporter.initialiseCrashHandler ("0.2.0", "Jan 29 2026");
    ASSERT_TRUE (reporter.waitForPendingUploads (10000));

    EXPECT_TRUE (file.existsAsFile());
    EXPECT_FALSE (reporter.isUploadWorkerRunning());
    EXPECT_FALSE (reporter.uploadReport (pendingReport));
}

TEST (PendingReport, OnlyTheFirstInitialisationUploads)
{
    TempFolder temp;
    const auto file = temp.get().getChildFile ("crash_report.json");
    file.replaceWithText (pendingReport);

    std::atomic<int> uploads { 0 };
    auto s = settingsFor ({}, file);
    s.transport = [&uploads] (const juce::String&) { ++uploads; return false; };
    CrashReporter reporter (s);

    std::vector<std::thread> threads;

    for (int t = 0; t < 8; ++t)
        threads.emplace_back ([&reporter] { reporter.initialiseCrashHandler ("0.2.0", "Jan 29 2026"); });

    for (auto& t : threads)
        t.join();

    reporter.initialiseCrashHandler ("0.2.0", "Jan 29 2026");
    ASSERT_TRUE (reporter.waitForPendingUploads (10000));
    EXPECT_EQ (uploads.load(), 1);
    EXPECT_TRUE (file.existsAsFile());
}

TEST (PendingReport, AReportReplacedDuringTheUploadIsKept)
{
    TempFolder temp;
    const auto file = temp.get().getChildFile ("crash_report.json");
    file.replaceWithText (pendingReport);

    auto s = settingsFor ({}, file);
    s.transport = [&file] (const juce::String&) { file.replaceWithText ("{\"newer\": true}"); return true; };
    CrashReporter reporter (s);
    reporter.initialiseCrashHandler ("0.2.0", "Jan 29 2026");
    ASSERT_TRUE (reporter.waitForPendingUploads (10000));

    EXPECT_EQ (file.loadFileAsString(), "{\"newer\": true}");
}

TEST (PendingReport, ShutdownCancelsAnUploadInFlightAndKeepsTheFile)
{
    TempFolder temp;
    const auto file = temp.get().getChildFile ("crash_report.json");
    file.replaceWithText (pendingReport);

    LoopbackHttpServer server (201, 120000);
    CrashReporter reporter (settingsFor (server.getBaseUrl(), file));
    reporter.initialiseCrashHandler ("0.2.0", "Jan 29 2026");
    ASSERT_TRUE (server.waitForRequests (1, 30000));

    // The server holds its answer for two minutes: only a cancelled request lets this return sooner.
    const auto started = juce::Time::getMillisecondCounter();
    reporter.shutdown();
    EXPECT_LT (juce::Time::getMillisecondCounter() - started, 60000u);

    EXPECT_FALSE (reporter.isUploadWorkerRunning());
    EXPECT_TRUE (file.existsAsFile());
}

struct RestartCase
{
    int status;
    bool deletedAfterwards;
};

// A host that probes the plug-in creates a processor and destroys it at once, cancelling the
// upload of the pending report: the next processor of the run starts it again. An upload that got
// an answer, accepted or not, is not repeated.
TEST (PendingReport, AnUploadCancelledByTheLastProcessorIsStartedAgainByTheNext)
{
    for (const auto c : { RestartCase { 201, true }, RestartCase { 500, false } })
    {
        SCOPED_TRACE (c.status);
        TempFolder temp;
        const auto file = temp.get().getChildFile ("crash_report.json");
        file.replaceWithText (juce::String::fromUTF8 (pendingReport));

        LoopbackHttpServer server (c.status, 1500);
        CrashReporter reporter (settingsFor (server.getBaseUrl(), file));

        {
            CrashReporter::ProcessorScope probe (reporter);
            reporter.initialiseCrashHandler ("0.2.0", "Jan 29 2026");
            ASSERT_TRUE (server.waitForRequests (1, 30000));
        }
        EXPECT_TRUE (file.existsAsFile());

        {
            CrashReporter::ProcessorScope next (reporter);
            ASSERT_TRUE (server.waitForRequests (2, 30000));
            ASSERT_TRUE (reporter.waitForPendingUploads (30000));
        }
        EXPECT_EQ (file.existsAsFile(), ! c.deletedAfterwards);

        {
            CrashReporter::ProcessorScope third (reporter);
            ASSERT_TRUE (reporter.waitForPendingUploads (30000));
        }
        EXPECT_EQ (server.getRequests().size(), 2u);
        EXPECT_EQ (server.getRequests()[1].body, std::string (pendingReport));
    }
}

TEST (UploadReport, AnswersByStatus)
{
    const std::pair<int, bool> cases[] = { { 200, true }, { 201, true }, { 204, true }, { 299, true },
                                           { 300, false }, { 404, false }, { 500, false } };

    for (const auto& [status, accepted] : cases)
    {
        LoopbackHttpServer server (status);
        CrashReporter reporter (settingsFor (server.getBaseUrl(), {}));
        EXPECT_EQ (reporter.uploadReport ("{}"), accepted) << status;
        EXPECT_EQ (server.getRequests().size(), 1u);
    }

    CrashReporter refused (settingsFor ("http://127.0.0.1:" + juce::String (LoopbackHttpServer::findClosedPort()), {}));
    EXPECT_FALSE (refused.uploadReport ("{}"));
}

TEST (ServiceAddress, OnlyHttpsOrThisMachineIsAccepted)
{
    const std::pair<const char*, const char*> cases[] = {
        { "https://reports.example.com", "https://reports.example.com" },
        { "https://reports.example.com/api/", "https://reports.example.com/api" },
        { "  https://reports.example.com  ", "https://reports.example.com" },
        { "http://127.0.0.1:8080", "http://127.0.0.1:8080" },
        { "http://localhost:9000/", "http://localhost:9000" },
        { "http://reports.example.com", "" },
        { "http://127.0.0.1@evil.example.com", "" },
        { "http://localhost:80@evil.example.com", "" },          // curl: user "localhost", host evil.example.com
        { "http://127.0.0.1:8080\\@evil.example.com", "" },
        { "https://user@reports.example.com", "" },
        { "https://reports.example.com:8443/api", "https://reports.example.com:8443/api" },
        { "http://127.0.0.1:80x/", "" },
        { "http://127.0.0.1:8080ttp://reports.example.com", "" },
        { "http:///127.0.0.1:8080", "" },
        { "ftp://reports.example.com", "" },
        { "file:///etc/passwd", "" },
        { "reports.example.com", "" },
        { "https://", "" },
        { "https://host/with space", "" },
        { "https://host/path?query=1", "" },
        { "", "" },
    };

    for (const auto& [given, kept] : cases)
    {
        CrashReporter reporter (settingsFor (given, {}));
        EXPECT_EQ (reporter.getServerBaseUrl(), juce::String (kept)) << given;
    }
}

TEST (ServiceAddress, TheEnvironmentOverridesTheBuildDefault)
{
    {
        VaroTest::EnvironmentGuard env ("VARO_CRASH_REPORT_URL", std::string ("http://127.0.0.1:4321/"));
        EXPECT_EQ (CrashReporter::defaultSettings().serverBaseUrl, "http://127.0.0.1:4321");
    }
    {
        VaroTest::EnvironmentGuard env ("VARO_CRASH_REPORT_URL", std::string (""));
        EXPECT_EQ (CrashReporter::defaultSettings().serverBaseUrl, "");
    }
    {
        // Set but not valid UTF-8: uploads are off, as with an empty value.
        VaroTest::EnvironmentGuard env ("VARO_CRASH_REPORT_URL", std::string ("https://reports.example.com/\xc0\x80"));
        EXPECT_EQ (CrashReporter::defaultSettings().serverBaseUrl, "");
    }
    {
        VaroTest::EnvironmentGuard env ("VARO_CRASH_REPORT_URL", std::nullopt);
        EXPECT_EQ (CrashReporter::defaultSettings().serverBaseUrl,
                   CrashReporter (settingsFor (VARO_CRASH_REPORT_URL_DEFAULT_FOR_TEST, {})).getServerBaseUrl());
    }
}
} // namespace
