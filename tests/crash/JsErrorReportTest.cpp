/*
 * Tests for the reporter's JavaScript error reports: the JSON layout with and without a user
 * agent, that sending uploads exactly what createJsErrorReport builds, that nothing is sent before
 * initialisation, duplicate suppression over five seconds, pruning of the recent-error table, the
 * bounded upload queue, and the case with no address. JsFixture gives the reporter a clock the
 * test sets and a transport that records uploads. uploads() waits for the worker to finish before
 * reading what was recorded.
 */
#include "crash/CrashReporter.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace
{
using Varo::CrashReporter;

/** A reporter whose clock the test sets and whose uploads are recorded instead of sent. */
struct JsFixture
{
    JsFixture()
    {
        CrashReporter::Settings s;
        s.installSignalHandlers = false;
        // The clock is atomic so the test can move time between sends while the reporter reads it
        // through this lambda.
        s.clock = [this] { return clock.load(); };
        // Uploads arrive on the worker thread, so the list is guarded by the mutex; returning true
        // reports success.
        s.transport = [this] (const juce::String& json)
        {
            const std::lock_guard<std::mutex> lock (mutex);
            sent.add (json);
            return true;
        };
        reporter = std::make_unique<CrashReporter> (s);
    }

    void send (juce::int64 atMillis, const juce::String& message, const juce::String& stack = "at x")
    {
        // Setting the clock first makes both duplicate suppression and the report's timestamp use
        // atMillis.
        clock = atMillis;
        reporter->sendJsErrorReport (message, stack, "TestAgent/1.0");
    }

    juce::StringArray uploads()
    {
        // A timeout is recorded as a failure, but whatever was sent is still returned.
        EXPECT_TRUE (reporter->waitForPendingUploads (10000));
        const std::lock_guard<std::mutex> lock (mutex);
        return sent;
    }

    std::atomic<juce::int64> clock { 1769694307089 };
    std::mutex mutex;
    juce::StringArray sent;
    std::unique_ptr<CrashReporter> reporter;
};

juce::StringArray keysOf (const juce::var& object)
{
    juce::StringArray keys;

    // The properties keep their insertion order, so comparing key arrays also checks the order of
    // the keys.
    for (auto& p : object.getDynamicObject()->getProperties())
        keys.add (p.name.toString());

    return keys;
}

TEST (JsErrorReport, LayoutWithAndWithoutUserAgent)
{
    JsFixture f;
    f.reporter->initialiseCrashHandler ("0.2.0", "Jan 29 2026");
    f.reporter->setHostName ("VST3");
    f.reporter->addBreadcrumb ("Preset loaded: One");
    f.reporter->addBreadcrumb ("Preset loaded: \"Two\"");

    const auto now = (juce::int64) 1769694307089;
    // The message holds a newline and the stack a tab; both must survive escaping and parsing
    // unchanged.
    const auto withAgent = f.reporter->createJsErrorReport ("TypeError: x is undefined\n  at app.js:10:5", "stack\ttext",
                                                            "Mozilla/5.0", now);
    // The report itself spans several lines.
    EXPECT_TRUE (withAgent.containsChar ('\n'));

    const auto parsed = juce::JSON::parse (withAgent);
    ASSERT_TRUE (parsed.isObject());
    // userAgent sits between stackTrace and breadcrumbs, and only when it is not empty.
    EXPECT_EQ (keysOf (parsed), juce::StringArray ({ "pluginVersion", "buildDate", "osName", "osVersion", "hostName",
                                                     "hostVersion", "exceptionType", "errorMessage", "stackTrace",
                                                     "userAgent", "breadcrumbs", "crashTimestamp" }));
    EXPECT_EQ (parsed["pluginVersion"].toString(), "0.2.0");
    EXPECT_EQ (parsed["buildDate"].toString(), "Jan 29 2026");
    EXPECT_EQ (parsed["osName"].toString(), juce::SystemStats::getOperatingSystemName());
    EXPECT_EQ (parsed["osVersion"].toString(), "");
    EXPECT_EQ (parsed["hostName"].toString(), "VST3");
    EXPECT_EQ (parsed["hostVersion"].toString(), "");
    EXPECT_EQ (parsed["exceptionType"].toString(), "JS_ERROR");
    EXPECT_EQ (parsed["errorMessage"].toString(), "TypeError: x is undefined\n  at app.js:10:5");
    EXPECT_EQ (parsed["stackTrace"].toString(), "stack\ttext");
    EXPECT_EQ (parsed["userAgent"].toString(), "Mozilla/5.0");
    ASSERT_EQ (parsed["breadcrumbs"].size(), 2);
    EXPECT_EQ (parsed["breadcrumbs"][1].toString(), "Preset loaded: \"Two\"");
    EXPECT_EQ (parsed["crashTimestamp"].toString(), juce::Time (now).toISO8601 (true));

    // An empty user agent drops the key entirely rather than writing an empty value.
    const auto withoutAgent = juce::JSON::parse (f.reporter->createJsErrorReport ("m", "s", "", now));
    EXPECT_EQ (keysOf (withoutAgent), juce::StringArray ({ "pluginVersion", "buildDate", "osName", "osVersion", "hostName",
                                                           "hostVersion", "exceptionType", "errorMessage", "stackTrace",
                                                           "breadcrumbs", "crashTimestamp" }));
    EXPECT_EQ (withoutAgent["breadcrumbs"].size(), 2);
}

TEST (JsErrorReport, SendsTheReportItBuilds)
{
    JsFixture f;
    f.reporter->initialiseCrashHandler ("0.2.0", "Jan 29 2026");
    f.send (f.clock, "ReferenceError: y", "at z");

    const auto uploads = f.uploads();
    ASSERT_EQ (uploads.size(), 1);
    // The upload must equal, byte for byte, the report built from the same inputs and time.
    EXPECT_EQ (uploads[0], f.reporter->createJsErrorReport ("ReferenceError: y", "at z", "TestAgent/1.0", f.clock));
}

TEST (JsErrorReport, NothingBeforeInitialisation)
{
    JsFixture f;
    // Without initialiseCrashHandler the send is ignored and no upload worker is started.
    f.send (0, "early");
    EXPECT_EQ (f.uploads().size(), 0);
    EXPECT_FALSE (f.reporter->isUploadWorkerRunning());
}

struct Sent
{
    juce::int64 at;
    const char* message;
    const char* stack;
};

struct DedupCase
{
    const char* name;
    std::vector<Sent> sends;
    std::vector<juce::int64> uploadedAt;
};

TEST (JsErrorReport, EachMessageAtMostOnceInFiveSeconds)
{
    // Duplicates are judged by message alone, and the five-second window counts from the last
    // upload, not the last attempt: sends every 3 s upload at 0, 6000 and 12000 because the one at
    // 3000 is dropped and does not reset the window. A gap of exactly 5000 ms is allowed, and the
    // empty message is handled like any other.
    const DedupCase cases[] = {
        { "twice at once", { { 0, "a", "s" }, { 0, "a", "s" } }, { 0 } },
        { "other stack, same message", { { 0, "a", "s1" }, { 1000, "a", "s2" } }, { 0 } },
        { "4999 ms later", { { 0, "a", "s" }, { 4999, "a", "s" } }, { 0 } },
        { "5000 ms later", { { 0, "a", "s" }, { 5000, "a", "s" } }, { 0, 5000 } },
        { "every 3 s", { { 0, "a", "s" }, { 3000, "a", "s" }, { 6000, "a", "s" }, { 9000, "a", "s" }, { 12000, "a", "s" } },
          { 0, 6000, 12000 } },
        { "different messages", { { 0, "a", "s" }, { 10, "b", "s" }, { 20, "a", "s" } }, { 0, 10 } },
        { "empty message", { { 0, "", "s" }, { 100, "", "s" }, { 5100, "", "s" } }, { 0, 5100 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A new fixture per case keeps duplicate state from carrying over.
        JsFixture f;
        f.reporter->initialiseCrashHandler ("0.2.0", "Jan 29 2026");
        const auto base = f.clock.load();

        for (const auto& s : c.sends)
            f.send (base + s.at, s.message, s.stack);

        const auto uploads = f.uploads();
        ASSERT_EQ ((size_t) uploads.size(), c.uploadedAt.size());

        for (size_t i = 0; i < c.uploadedAt.size(); ++i)
            EXPECT_EQ (juce::JSON::parse (uploads[(int) i])["crashTimestamp"].toString(),
                       juce::Time (base + c.uploadedAt[i]).toISO8601 (true));
    }
}

TEST (JsErrorReport, OldEntriesArePrunedOnlyPastAHundredAndAMinute)
{
    JsFixture f;
    f.reporter->initialiseCrashHandler ("0.2.0", "Jan 29 2026");
    const auto base = f.clock.load();

    // All 101 sends happen at the base time, since the clock is never changed.
    for (int i = 0; i < 101; ++i)
        f.reporter->sendJsErrorReport ("message " + juce::String (i), "", "");

    EXPECT_EQ (f.reporter->getNumRecentJsErrors(), 101u);

    f.send (base + 60000, "one more");
    // At 60000 ms nothing is pruned; at 60001 all 101 base-time entries are older than a minute
    // and go, leaving only the last two.
    EXPECT_EQ (f.reporter->getNumRecentJsErrors(), 102u) << "60000 ms is not yet more than a minute";

    f.send (base + 60001, "and another");
    EXPECT_EQ (f.reporter->getNumRecentJsErrors(), 2u);
}

TEST (JsErrorReport, UploadsWaitInABoundedQueue)
{
    std::mutex gateMutex;
    std::condition_variable gate;
    bool open = false;
    std::atomic<int> uploads { 0 };

    CrashReporter::Settings s;
    s.installSignalHandlers = false;
    // Each upload blocks until the gate opens, so the first one holds the worker while the other
    // sends queue up or are dropped.
    s.transport = [&] (const juce::String&)
    {
        std::unique_lock<std::mutex> lock (gateMutex);
        gate.wait (lock, [&] { return open; });
        ++uploads;
        return true;
    };

    CrashReporter reporter (s);
    reporter.initialiseCrashHandler ("0.2.0", "Jan 29 2026");

    for (int i = 0; i < 40; ++i)
        reporter.sendJsErrorReport ("error " + juce::String (i), "", "");

    {
        const std::lock_guard<std::mutex> lock (gateMutex);
        open = true;
    }

    // After the gate opens, the worker drains the queue and waitForPendingUploads returns true.
    gate.notify_all();
    ASSERT_TRUE (reporter.waitForPendingUploads (10000));

    // One in the hands of the worker, eight queued behind it; the rest were dropped.
    EXPECT_GE (uploads.load(), 8);
    EXPECT_LE (uploads.load(), 9);
}

TEST (JsErrorReport, NoAddressMeansNoUploadAndNoThread)
{
    CrashReporter::Settings s;
    s.installSignalHandlers = false;
    // With no server address and no transport, nothing is uploaded and no worker thread starts,
    // but the error is still counted as recent.
    CrashReporter reporter (s);
    reporter.initialiseCrashHandler ("0.2.0", "Jan 29 2026");
    reporter.sendJsErrorReport ("error", "", "");

    EXPECT_FALSE (reporter.isUploadWorkerRunning());
    EXPECT_EQ (reporter.getNumRecentJsErrors(), 1u);
}
} // namespace
