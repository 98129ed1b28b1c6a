// What is found where the pending crash report lives is read without blocking, never through a link,
// and sent only when it is one of our reports; the service's answer is read only so far and so long.

#include "CrashTestSupport.h"
#include "LoopbackHttpServer.h"

#include "crash/CrashReportText.h"
#include "crash/CrashReporter.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <thread>

namespace
{
using Varo::CrashReporter;
using VaroTest::LoopbackHttpServer;
using VaroTest::settingsFor;
using VaroTest::TempFolder;

constexpr size_t reportCap = 1024 * 1024; // the reporter's own report buffer

bool isFifo (const juce::File& file)
{
    struct stat info {};
    return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISFIFO (info.st_mode);
}

bool isLink (const juce::File& file)
{
    struct stat info {};
    return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISLNK (info.st_mode);
}

/** Lets a reader blocked in open() on the FIFO go (a writer appears and leaves at once). */
void releaseFifo (const juce::File& fifo)
{
    const int fd = ::open (fifo.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);

    if (fd >= 0)
        ::close (fd);
}

/** An own report padded (in its stack trace) to exactly this many bytes. */
std::string ownReportOfSize (size_t bytes)
{
    const auto base = VaroTest::ownCrashReport ("").size();
    return VaroTest::ownCrashReport (std::string (bytes - base, 'a'));
}

//==============================================================================
// A processor is built in a child process whose per-user folder holds a FIFO (or a link to one)
// where files are read: the construction must end, the FIFO untouched. A hang is a killed child here.
TEST (PendingReportFile, AFifoInThePerUserFolderNeverHangsConstruction)
{
    struct Case
    {
        const char* name;
        const char* fifoPath;   // below the per-user folder
        const char* linkPath;   // a link to the FIFO, or null
    };

    const Case cases[] = {
        { "the report is a FIFO", "Varo/crash_report.json", nullptr },
        { "the report links to a FIFO", "elsewhere/pipe", "Varo/crash_report.json" },
        { "a preset file is a FIFO", "Varo/User Presets/Pipe.json", nullptr },
        { "a preset file links to a FIFO", "elsewhere/pipe", "Varo/User Presets/Pipe.json" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TempFolder temp;
        const auto config = temp.get().getChildFile ("config");
        const auto fifo = config.getChildFile (c.fifoPath);
        ASSERT_TRUE (fifo.getParentDirectory().createDirectory());
        ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

        if (c.linkPath != nullptr)
        {
            const auto link = config.getChildFile (c.linkPath);
            ASSERT_TRUE (link.getParentDirectory().createDirectory());
            ASSERT_EQ (::symlink (fifo.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
        }

        LoopbackHttpServer server (201);
        const auto outcome = VaroTest::runCrashChild ({ "construct" },
                                                      { { "XDG_CONFIG_HOME", config.getFullPathName().toStdString() },
                                                        { "VARO_CRASH_REPORT_URL", server.getBaseUrl().toStdString() } },
                                                      30000);
        EXPECT_TRUE (outcome.finished) << "the child hung reading the FIFO";
        EXPECT_TRUE (outcome.exited && outcome.exitCode == 0) << outcome.output;
        EXPECT_TRUE (isFifo (fifo));
        EXPECT_TRUE (server.getRequests().empty());
        releaseFifo (fifo);
    }
}

// The same in process, the reporter alone: its initialisation returns with the FIFO in place.
TEST (PendingReportFile, InitialisationReturnsPromptlyWithAFifoOrADeviceThere)
{
    for (const bool throughLink : { false, true })
    {
        SCOPED_TRACE (throughLink ? "a link to a FIFO" : "a FIFO");
        TempFolder temp;
        const auto file = temp.get().getChildFile ("crash_report.json");
        const auto fifo = throughLink ? temp.get().getChildFile ("pipe") : file;
        ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

        if (throughLink)
            ASSERT_EQ (::symlink (fifo.getFullPathName().toRawUTF8(), file.getFullPathName().toRawUTF8()), 0);

        std::atomic<int> sent { 0 };
        auto settings = settingsFor ({}, file);
        settings.transport = [&sent] (const juce::String&) { ++sent; return true; };
        CrashReporter reporter (settings);

        auto initialised = std::async (std::launch::async, [&reporter] { reporter.initialiseCrashHandler ("0.2.0", "Jan 29 2026"); });

        // A watchdog, so that a regression fails here instead of hanging the suite.
        const auto returned = initialised.wait_for (std::chrono::seconds (10)) == std::future_status::ready;

        while (initialised.wait_for (std::chrono::milliseconds (50)) != std::future_status::ready)
            releaseFifo (fifo);

        EXPECT_TRUE (returned) << "initialisation blocked on the FIFO";
        ASSERT_TRUE (reporter.waitForPendingUploads (10000));
        EXPECT_EQ (sent.load(), 0);
        EXPECT_TRUE (isFifo (fifo));
    }
}

//==============================================================================
struct Found
{
    const char* name;
    std::string content;            // what the file (or the link's target) holds
    bool asLink;                    // the report's path is a link to a file holding content
    bool sent;
};

// Only one of our own reports is sent (and then deleted once accepted); anything else is neither sent
// nor touched. A link is never followed, even to a genuine report.
TEST (PendingReportFile, OnlyOurOwnReportIsSentAndNeverThroughALink)
{
    const auto own = VaroTest::ownCrashReport();
    const auto without = [&own] (const char* key)
    {
        auto text = juce::String::fromUTF8 (own.c_str());
        const auto start = text.indexOf ("  \"" + juce::String (key) + "\"");
        const auto end = text.indexOf (start, "\r\n") + 2;
        return (text.substring (0, start) + text.substring (end)).toStdString();
    };
    const auto replaced = [&own] (const char* from, const char* to)
    {
        return juce::String::fromUTF8 (own.c_str()).replace (from, to).toStdString();
    };

    const Found cases[] = {
        { "our report", own, false, true },
        { "our report with no breadcrumbs", VaroTest::ownCrashReport ("", {}), false, true },
        { "our report of exactly the cap", ownReportOfSize (reportCap), false, true },
        { "our report one byte over the cap", ownReportOfSize (reportCap + 1), false, false },
        { "a link to our report", own, true, false },
        { "a link to a private key", "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA\n", true, false },
        { "plain text", "this is not a crash report\n", false, false },
        { "another JSON document", "{\"exceptionType\": \"ACCESS_VIOLATION\"}", false, false },
        { "a report without its stack", without ("stackTrace"), false, false },
        { "a report without its timestamp", without ("crashTimestamp"), false, false },
        { "a report with a key of its own", replaced ("\"hostVersion\"", "\"extra\": \"x\",\r\n  \"hostVersion\""), false, false },
        { "another message", replaced ("Crash in Varo plugin", "Crash in another plugin"), false, false },
        { "a number for a text", replaced ("\"osVersion\": \"\"", "\"osVersion\": 11"), false, false },
        { "a breadcrumb that is not text", replaced ("[\"Preset", "[1, \"Preset"), false, false },
        { "an array", "[" + own + "]", false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TempFolder temp;
        const auto file = temp.get().getChildFile ("crash_report.json");
        const auto target = c.asLink ? temp.get().getChildFile ("id_ed25519") : file;
        ASSERT_TRUE (target.replaceWithData (c.content.data(), c.content.size()));

        if (c.asLink)
            ASSERT_EQ (::symlink (target.getFullPathName().toRawUTF8(), file.getFullPathName().toRawUTF8()), 0);

        LoopbackHttpServer server (201);
        CrashReporter reporter (settingsFor (server.getBaseUrl(), file));
        reporter.initialiseCrashHandler ("0.2.0", "Jan 29 2026");
        ASSERT_TRUE (reporter.waitForPendingUploads (30000));

        const auto requests = server.getRequests();

        if (c.sent)
        {
            ASSERT_EQ (requests.size(), 1u);
            EXPECT_EQ (requests[0].body, c.content);
            EXPECT_FALSE (file.exists());
        }
        else
        {
            EXPECT_TRUE (requests.empty());
            EXPECT_EQ (isLink (file), c.asLink);
            juce::MemoryBlock left;
            EXPECT_TRUE (target.loadFileAsData (left) && left.matches (c.content.data(), c.content.size()))
                << "the file was changed or deleted";
        }
    }
}

TEST (PendingReportFile, TheWritersOwnOutputReadsAsOurReport)
{
    TempFolder temp;
    const auto file = temp.get().getChildFile ("Varo").getChildFile ("crash_report.json");
    CrashReporter reporter (settingsFor ({}, file));
    reporter.initialiseCrashHandler ("0.2.0", "Jan 29 2026");
    reporter.addBreadcrumb ("Preset loaded: \"Quoted\"\tand\\slashed\x01");
    reporter.setHostName ("VST3");
    ASSERT_TRUE (reporter.writeCrashReport ("ACCESS_VIOLATION", "7f00 main\n7f10 <unknown>\n"));

    EXPECT_TRUE (Varo::CrashReportText::isOwnCrashReport (file.loadFileAsString(), reportCap));
}

//==============================================================================
/** An HTTP server on 127.0.0.1 that answers one request with status 200 and a body that never ends:
    as fast as the client takes it, or a byte at a time. It counts what it managed to send, and stops
    sending (holding the connection) at a ceiling, so that a client reading without limit cannot
    exhaust the machine. */
class EndlessAnswerServer
{
public:
    explicit EndlessAnswerServer (bool trickle) : slow (trickle)
    {
        listener = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        socklen_t length = sizeof (address);

        if (::bind (listener, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0 && ::listen (listener, 4) == 0
            && ::getsockname (listener, reinterpret_cast<sockaddr*> (&address), &length) == 0)
            port = ntohs (address.sin_port);

        thread = std::thread ([this] { run(); });
    }

    ~EndlessAnswerServer()
    {
        stopping = true;
        thread.join();
        ::close (listener);
    }

    juce::String getBaseUrl() const { return "http://127.0.0.1:" + juce::String (port); }
    size_t bytesSent() const { return sent.load(); }
    bool clientLeft() const { return left.load(); }
    bool answering() const { return sent.load() > 0; }

    static constexpr size_t ceiling = 256 * 1024 * 1024;

private:
    void run()
    {
        pollfd p { listener, POLLIN, 0 };

        while (! stopping && ::poll (&p, 1, 50) <= 0) {}

        if (stopping)
            return;

        const int connection = ::accept4 (listener, nullptr, nullptr, SOCK_CLOEXEC);

        if (connection < 0)
            return;

        // The request: headers, then the body announced by Content-Length (read until quiet).
        std::string request;
        char buffer[16384];

        for (;;)
        {
            pollfd r { connection, POLLIN, 0 };

            if (::poll (&r, 1, 300) <= 0)
                break;

            const auto n = ::recv (connection, buffer, sizeof (buffer), 0);

            if (n <= 0)
                break;

            request.append (buffer, (size_t) n);
        }

        const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n";
        ::send (connection, head.data(), head.size(), MSG_NOSIGNAL);
        std::fill (std::begin (buffer), std::end (buffer), 'x');

        while (! stopping)
        {
            if (sent.load() >= ceiling)
            {
                std::this_thread::sleep_for (std::chrono::milliseconds (10));
                continue;
            }

            pollfd w { connection, POLLOUT, 0 };

            if (::poll (&w, 1, 20) <= 0)
                continue;

            if ((w.revents & (POLLERR | POLLHUP)) != 0)
                break;

            const auto n = ::send (connection, buffer, slow ? 1 : sizeof (buffer), MSG_NOSIGNAL | MSG_DONTWAIT);

            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                continue;

            if (n <= 0)
                break;

            sent += (size_t) n;

            if (slow)
                std::this_thread::sleep_for (std::chrono::milliseconds (100));
        }

        left = ! stopping;
        ::close (connection);
    }

    const bool slow;
    int listener = -1, port = 0;
    std::atomic<bool> stopping { false }, left { false };
    std::atomic<size_t> sent { 0 };
    std::thread thread;
};

// A service whose answer never ends: the upload takes at most 64 KiB of it (what the server could push
// is then bounded by the sockets' buffers) and finishes on its own.
TEST (UploadAnswer, AnEndlessAnswerIsReadOnlyUpToItsLimit)
{
    EndlessAnswerServer server (false);
    CrashReporter reporter (settingsFor (server.getBaseUrl(), {}));

    auto upload = std::async (std::launch::async, [&reporter] { return reporter.uploadReport ("{}"); });
    const auto finished = upload.wait_for (std::chrono::seconds (20)) == std::future_status::ready;

    if (! finished)
        reporter.shutdown(); // cancels it, so the test ends

    EXPECT_TRUE (finished) << "the upload went on reading; " << server.bytesSent() << " bytes taken";
    EXPECT_TRUE (upload.get());
    EXPECT_LT (server.bytesSent(), (size_t) 32 * 1024 * 1024);
}

// The last processor's going (shutdown) ends an upload in the middle of any answer at once.
TEST (UploadAnswer, ShutdownDuringAnEndlessAnswerIsPrompt)
{
    for (const bool trickle : { false, true })
    {
        SCOPED_TRACE (trickle ? "a byte at a time" : "as fast as taken");
        TempFolder temp;
        const auto file = temp.get().getChildFile ("crash_report.json");
        const auto report = VaroTest::ownCrashReport();
        ASSERT_TRUE (file.replaceWithData (report.data(), report.size()));

        EndlessAnswerServer server (trickle);
        CrashReporter reporter (settingsFor (server.getBaseUrl(), file));
        reporter.initialiseCrashHandler ("0.2.0", "Jan 29 2026");

        for (int i = 0; i < 400 && ! server.answering(); ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (25));

        ASSERT_TRUE (server.answering());
        std::this_thread::sleep_for (std::chrono::milliseconds (300));

        const auto started = std::chrono::steady_clock::now();
        reporter.shutdown();
        const auto took = std::chrono::steady_clock::now() - started;

        // A short fixed time, far below the connection time-out of 30 s.
        EXPECT_LT (took, std::chrono::seconds (3));
        EXPECT_FALSE (reporter.isUploadWorkerRunning());
        EXPECT_LT (server.bytesSent(), (size_t) 32 * 1024 * 1024);
    }
}
} // namespace
