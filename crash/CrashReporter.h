#pragma once

#include "crash/SignalSafeText.h"
#include "crash/UploadWorker.h"
#include "platform/crash/SignalSafeBuffer.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace juce
{
class WebInputStream;
}

namespace Varo
{
/** The process-wide crash reporter. The first processor initialises it: from then on a crash
    (a fatal signal) anywhere in the process leaves "crash_report.json" in the per-user folder
    "Varo", with the exception's name, the stack and the latest breadcrumbs; the next run uploads
    that report to the crash-report service and deletes it once accepted. Script errors of the
    editor's page go to the same service.

    Every processor holds a ProcessorScope: when the last one goes, the upload worker is stopped
    and joined and the signal handlers are put back, so that the module can be unloaded. */
class CrashReporter
{
public:
    static constexpr int maxBreadcrumbs = 50;

    struct Settings
    {
        /** Base address of the service ("/crash-reports" is appended); empty keeps every report
            on disk. Only https, or http to this machine, is accepted. */
        juce::String serverBaseUrl;

        /** Where the crash report is written and looked for; a default File means none. */
        juce::File reportFile;

        /** Milliseconds since 1970; the system clock when empty. */
        std::function<juce::int64()> clock;

        /** Sends a report's JSON text, true when accepted; uploadReport when empty. */
        std::function<bool (const juce::String& json)> transport;

        /** Whether initialisation installs the process's crash signal handlers. */
        bool installSignalHandlers = true;
    };

    /** The address from the environment variable VARO_CRASH_REPORT_URL when it is set (an empty
        value turns uploads off), else the build's default; the report file of getCrashReportFile. */
    static Settings defaultSettings();

    /** The one reporter of the process, built with defaultSettings() on first use. */
    static CrashReporter& getInstance();

    /** Other reporters are for tests; only one at a time should install signal handlers. */
    explicit CrashReporter (Settings settings);
    ~CrashReporter();

    /** Only the first call does anything, however many threads call it at once: it records the
        version and date and the operating system, installs the crash handler and starts the
        upload of a report left by an earlier run. */
    void initialiseCrashHandler (const juce::String& pluginVersion, const juce::String& buildDate);
    bool isEnabled() const noexcept { return enabled.load (std::memory_order_acquire); }

    /** Appends a breadcrumb; only the newest 50 are kept. Any thread. */
    void addBreadcrumb (const juce::String& text);
    juce::StringArray getBreadcrumbs() const;

    /** The plug-in format name that reports carry ("VST3"). Any thread. */
    void setHostName (const juce::String& name);
    juce::String getHostName() const;

    juce::String getPluginVersion() const;
    juce::String getBuildDate() const;
    juce::String getOsName() const;
    juce::String getOsVersion() const;
    juce::String getServerBaseUrl() const { return settings.serverBaseUrl; }

    /** "crash_report.json" in the folder "Varo" of the per-user folder; a default File when the
        per-user folder cannot be determined (nothing is then ever written). */
    static juce::File getCrashReportFile();

    /** A Windows exception code's name without "EXCEPTION_", or "UNKNOWN_EXCEPTION_" and the code
        in lower-case hexadecimal. Crash signals are mapped onto these codes. */
    static juce::String getExceptionName (juce::uint32 exceptionCode);

    static juce::String escapeJsonString (const juce::String& text);

    /** The stack of the thread a crash signal interrupted, the faulting frame first, one line per
        frame ("address symbol" or "address <unknown>"). Async-signal-safe but for dladdr. */
    static void captureStackTrace (const void* signalContext, Platform::SignalSafeBuffer& out) noexcept;

    /** Writes the crash report file, once per reporter; false when it was written before or could
        not be written. Async-signal-safe: this is what the signal handler calls. */
    bool writeCrashReport (const char* exceptionName, const char* stackTrace) noexcept;

    /** POSTs a report's JSON text to the service address followed by "/crash-reports"; true when
        it answered with a status from 200 to 299. Blocks: call it on a background thread. */
    bool uploadReport (const juce::String& json);

    /** Uploads a script error of the editor's page in the background, each message at most once
        in 5 seconds. Does nothing before initialisation. */
    void sendJsErrorReport (const juce::String& message, const juce::String& stack, const juce::String& userAgent);

    /** The JSON text of a script-error report, as sendJsErrorReport sends it. */
    juce::String createJsErrorReport (const juce::String& message, const juce::String& stack,
                                      const juce::String& userAgent, juce::int64 nowMillis) const;

    /** How many script-error messages the de-duplication remembers. */
    size_t getNumRecentJsErrors() const;

    /** Waits until no upload is queued or running; false when the time ran out. */
    bool waitForPendingUploads (int timeoutMs);
    bool isUploadWorkerRunning() const;

    /** Stops and joins the upload worker (a running upload is cancelled) and puts back the signal
        handlers that ours replaced, where ours are still installed. */
    void shutdown();

    /** Held by every processor. The first scope (again) installs the handlers after a shutdown;
        the destructor of the last one calls shutdown(). */
    class ProcessorScope
    {
    public:
        ProcessorScope();
        explicit ProcessorScope (CrashReporter& reporter);
        ~ProcessorScope();

    private:
        CrashReporter& owner;

        ProcessorScope (const ProcessorScope&) = delete;
        ProcessorScope& operator= (const ProcessorScope&) = delete;
    };

private:
    static constexpr size_t breadcrumbBytes = 512;
    static constexpr size_t hostNameBytes = 256;

    void initialiseOnce (const juce::String& pluginVersion, const juce::String& buildDate);
    void prepareCrashReport();
    void installHandlers();
    void startPendingUpload();
    bool postUpload (const juce::String& json, const juce::File& fileToDeleteOnSuccess, bool isPendingReport = false);
    bool send (const juce::String& json);
    void cancelUploads();
    juce::int64 now() const;

    void scopeOpened();
    void scopeClosed();
    void shutdownLocked();

    // Called by our signal handler before the signal goes on to the handler installed before ours.
    static void unhandledExceptionFilter (int signalNumber, siginfo_t* info, void* context);

    Settings settings;

    std::once_flag initialiseFlag;
    std::atomic<bool> enabled { false };
    juce::String pluginVersion, buildDate, osName, osVersion;
    const juce::String hostVersion;

    juce::String hostName;
    mutable juce::CriticalSection hostNameLock;
    SignalSafeText<hostNameBytes> hostNameMirror;

    juce::StringArray breadcrumbs;
    mutable juce::CriticalSection breadcrumbsLock;
    SignalSafeTrail<maxBreadcrumbs, breadcrumbBytes> breadcrumbMirror;

    std::map<juce::int64, juce::int64> recentJsErrors;
    mutable juce::CriticalSection recentJsErrorsLock;

    // Prepared by initialisation for the signal handler, unchanged afterwards.
    std::string reportHead, reportPath, reportFolder, reportTempPrefix;
    int utcOffsetSeconds = 0;
    std::atomic<bool> reportPrepared { false };
    std::atomic<bool> crashReportWritten { false };
    std::atomic<bool> crashReportFinished { false };

    std::mutex lifecycleMutex;
    int activeScopes = 0;
    bool handlersInstalled = false;
    bool handlersRemoved = false;

    std::atomic<bool> uploadsCancelled { false };
    std::atomic<bool> pendingUploadOutstanding { false };
    std::mutex activeStreamsMutex;
    std::vector<juce::WebInputStream*> activeStreams;

    UploadWorker worker;

    CrashReporter (const CrashReporter&) = delete;
    CrashReporter& operator= (const CrashReporter&) = delete;
};
} // namespace Varo
