#include "CrashTestSupport.h"
#include "support/ProcessTree.h"

#include "crash/CrashReporter.h"
#include "platform/crash/SignalHandlers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
using Varo::CrashReporter;
using VaroTest::countThreads;

// A joined thread leaves /proc/self/task only once the kernel has finished its exit, a moment
// after join() returns; a thread that is still running never does.
int threadCountOnceSettled (int expected)
{
    for (int i = 0; i < 2000 && countThreads() != expected; ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

    return countThreads();
}

void hostHandler (int, siginfo_t*, void*) {}

/** Stands in for a host's own crash handlers for the duration of a test. */
struct HostHandlers
{
    HostHandlers()
    {
        for (size_t i = 0; i < std::size (Varo::Platform::crashSignals); ++i)
        {
            struct sigaction action {};
            action.sa_sigaction = hostHandler;
            action.sa_flags = SA_SIGINFO;
            sigemptyset (&action.sa_mask);
            sigaction (Varo::Platform::crashSignals[i], &action, &original[i]);
        }
    }

    ~HostHandlers()
    {
        for (size_t i = 0; i < std::size (Varo::Platform::crashSignals); ++i)
            sigaction (Varo::Platform::crashSignals[i], &original[i], nullptr);
    }

    static bool allInPlace()
    {
        for (auto s : Varo::Platform::crashSignals)
        {
            struct sigaction current {};
            sigaction (s, nullptr, &current);

            if ((current.sa_flags & SA_SIGINFO) == 0 || current.sa_sigaction != hostHandler)
                return false;
        }

        return true;
    }

    struct sigaction original[std::size (Varo::Platform::crashSignals)] {};
};

bool oursInstalledForAll()
{
    for (auto s : Varo::Platform::crashSignals)
        if (! Varo::Platform::isCrashSignalHandlerInstalled (s))
            return false;

    return true;
}

TEST (ProcessorScopes, TheLastOneStopsTheWorkerAndPutsBackTheHostsHandlers)
{
    HostHandlers host;
    VaroTest::TempFolder temp;
    const auto file = temp.get().getChildFile ("crash_report.json");
    const auto pendingReport = juce::String::fromUTF8 (VaroTest::ownCrashReport().c_str());
    file.replaceWithText (pendingReport);

    std::atomic<int> pendingUploads { 0 };
    CrashReporter::Settings s;
    s.reportFile = file;
    s.transport = [&pendingUploads, pendingReport] (const juce::String& json)
    {
        if (json == pendingReport)
            ++pendingUploads;

        juce::Thread::sleep (2);
        return false;
    };

    CrashReporter reporter (s);
    const auto threadsBefore = countThreads();

    for (int round = 0; round < 50; ++round)
    {
        SCOPED_TRACE (round);
        std::vector<std::thread> processors;
        std::atomic<int> constructed { 0 };
        std::atomic<bool> release { false };

        for (int p = 0; p < 4; ++p)
        {
            processors.emplace_back ([&, p]
            {
                CrashReporter::ProcessorScope scope (reporter);
                reporter.initialiseCrashHandler ("0.2.0", "Jan 29 2026");
                reporter.sendJsErrorReport ("round error " + juce::String (p), "", "");
                ++constructed;

                while (! release)
                    std::this_thread::yield();
            });
        }

        while (constructed < 4)
            std::this_thread::yield();

        EXPECT_TRUE (oursInstalledForAll());

        // Later rounds leave work queued for the shutdown to drop.
        if (round == 0)
        {
            EXPECT_TRUE (reporter.waitForPendingUploads (10000));
        }

        release = true;

        for (auto& t : processors)
            t.join();

        EXPECT_FALSE (reporter.isUploadWorkerRunning());
        EXPECT_TRUE (HostHandlers::allInPlace());
        EXPECT_EQ (threadCountOnceSettled (threadsBefore), threadsBefore);
    }

    // One pending upload in the whole life of the reporter, however many first processors.
    EXPECT_TRUE (reporter.isEnabled());
    EXPECT_EQ (pendingUploads.load(), 1);
    EXPECT_TRUE (file.existsAsFile());
}

TEST (ProcessorScopes, AHandlerInstalledOverOursIsLeftAlone)
{
    HostHandlers host;
    CrashReporter::Settings s;
    CrashReporter reporter (s);

    {
        CrashReporter::ProcessorScope scope (reporter);
        reporter.initialiseCrashHandler ("0.2.0", "Jan 29 2026");
        ASSERT_TRUE (oursInstalledForAll());

        struct sigaction later {};
        later.sa_handler = SIG_IGN;
        sigemptyset (&later.sa_mask);
        sigaction (SIGBUS, &later, nullptr);
    }

    struct sigaction current {};
    sigaction (SIGBUS, nullptr, &current);
    EXPECT_EQ (current.sa_handler, SIG_IGN);

    for (auto sig : { SIGSEGV, SIGFPE, SIGILL, SIGABRT })
        EXPECT_FALSE (Varo::Platform::isCrashSignalHandlerInstalled (sig)) << sig;
}

TEST (ProcessorScopes, ANewFirstProcessorInstallsTheHandlersAgain)
{
    HostHandlers host;
    CrashReporter::Settings s;
    CrashReporter reporter (s);

    {
        CrashReporter::ProcessorScope scope (reporter);
        reporter.initialiseCrashHandler ("0.2.0", "Jan 29 2026");
    }

    EXPECT_TRUE (HostHandlers::allInPlace());

    {
        CrashReporter::ProcessorScope scope (reporter);
        EXPECT_TRUE (oursInstalledForAll());

        CrashReporter::ProcessorScope second (reporter);
    }

    EXPECT_TRUE (HostHandlers::allInPlace());
}

TEST (ProcessorScopes, DestroyingTheReporterPutsBackTheHandlers)
{
    HostHandlers host;

    {
        CrashReporter::Settings s;
        CrashReporter reporter (s);
        reporter.initialiseCrashHandler ("0.2.0", "Jan 29 2026");
        EXPECT_TRUE (oursInstalledForAll());
    }

    EXPECT_TRUE (HostHandlers::allInPlace());
}
} // namespace
