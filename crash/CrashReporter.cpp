/*
 * Keeps one crash reporter per process that turns a fatal signal into a JSON file and sends such
 * files on a later run. Initialisation builds in advance what the signal handler needs (the
 * report's head, its paths, the UTC offset). The handler then only appends into static buffers and
 * the mirrors of host name and breadcrumbs before writing the file. The next initialisation reads
 * that file, queues it on the UploadWorker only if isOwnCrashReport accepts it, and deletes it
 * once the service accepts it. Script errors take the same upload path without a file.
 * ProcessorScope counts processors: the last to go stops the worker and restores the handlers, and
 * the next to come reinstalls them and restarts an unfinished upload.
 */
#include "crash/CrashReporter.h"

#include "crash/CrashReportText.h"
#include "platform/UserFolders.h"
#include "platform/Utf8.h"
#include "platform/crash/ModuleSymbols.h"
#include "platform/crash/SignalHandlers.h"
#include "platform/crash/SignalSafeFile.h"
#include "platform/crash/StackTrace.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include <unistd.h>

#ifndef VARO_CRASH_REPORT_URL_DEFAULT
 // An empty default has no host, so normaliseServiceAddress returns empty text and uploads stay
 // off.
 #define VARO_CRASH_REPORT_URL_DEFAULT ""
#endif

namespace Varo
{
namespace
{
    // The capacity handed to the upload worker's queue.
    constexpr size_t maxQueuedUploads = 8;
    // Serves both as the connection time-out and as the limit on reading the service's answer.
    constexpr int uploadTimeoutMs = 30000;
    // A message repeated 4999 ms or less after its last send is dropped, because the comparison is
    // <=; at 5000 ms it is sent again.
    constexpr int jsErrorRepeatMs = 4999;
    // Entries at least this old are pruned, but only once the map holds more than
    // maxJsErrorEntries.
    constexpr int jsErrorPruneAgeMs = 60001;
    constexpr size_t maxJsErrorEntries = 100;
    // Counts characters, not bytes, for each field written into the prepared report head.
    constexpr int maxContextFieldLength = 256;

    // The crash service's answer is not used; only this much of it is read.
    constexpr int maxAnswerBytes = 64 * 1024;

    // The signal handler's only way to reach a reporter. installHandlers sets it, and a destructor
    // clears it only while it still points to that reporter.
    std::atomic<CrashReporter*> installedReporter { nullptr };

    // Used only by the signal handler and writeCrashReport, one caller at a time (the flags). The
    // report cannot outgrow its buffer: 50 breadcrumbs of 512 bytes, a 256-byte host name and a
    // 64 KiB stack, each at most six times longer once escaped, stay under 600 KiB.
    char stackStorage[64 * 1024];
    char reportStorage[1024 * 1024];

    // The report is written into reportStorage: a larger file is not one of this reporter's reports.
    constexpr juce::int64 maxPendingReportBytes = (juce::int64) sizeof (reportStorage);
    // Set while the handler fills stackStorage; a second crashing thread that finds it set waits
    // instead of sharing the buffer.
    std::atomic_flag stackStorageBusy = ATOMIC_FLAG_INIT;
    // Guards reportStorage inside writeCrashReport.
    std::atomic_flag reportStorageBusy = ATOMIC_FLAG_INIT;

    juce::String normaliseServiceAddress (juce::String address)
    {
        address = address.trim();

        // Removes every trailing slash, so the "/crash-reports" appended later never follows a
        // second slash.
        while (address.endsWithChar ('/'))
            address = address.dropLastCharacters (1);

        for (auto c : address)
            if (c <= ' ' || c == 0x7f)
                return {};

        const juce::URL url (address);
        const auto scheme = url.getScheme();
        const auto host = url.getDomain().toLowerCase();

        // User information ("user:password@") would make curl connect to the host after it, whatever
        // the part before it says; a service address never carries any.
        if (host.isEmpty() || address.containsAnyOf ("?#@\\"))
            return {};

        // The authority is exactly the host and an optional numeric port, so that curl reads the
        // same host as the check below.
        const auto authority = address.fromFirstOccurrenceOf ("://", false, false).upToFirstOccurrenceOf ("/", false, false);
        const auto colon = authority.indexOfChar (':');
        // Without a colon the port is empty, and containsOnly accepts empty text, so a bare host
        // passes.
        const auto port = colon < 0 ? juce::String() : authority.substring (colon + 1);

        if (! authority.substring (0, colon < 0 ? authority.length() : colon).equalsIgnoreCase (host)
            || ! port.containsOnly ("0123456789"))
            return {};

        // Reports name what the user did: outside this machine they go only over a secure connection.
        if (scheme == "https" && address.startsWith ("https://"))
            return address;

        // The prefix checks are case-sensitive, so a scheme in capitals is refused whatever
        // getScheme returns. Plain http is accepted only for the two loopback names.
        if (scheme == "http" && address.startsWith ("http://") && (host == "127.0.0.1" || host == "localhost"))
            return address;

        return {};
    }

    juce::String limited (const juce::String& text)
    {
        // Cuts at 256 characters, which can be more than 256 UTF-8 bytes.
        return text.substring (0, maxContextFieldLength);
    }

    std::string reportLine (const char* key, const juce::String& value)
    {
        // Each line ends in a comma because writeCrashReport always appends "hostName" and further
        // keys after the head.
        return std::string ("  \"") + key + "\": \"" + CrashReportText::escapeJsonString (value).toStdString() + "\",\r\n";
    }

    void sleepMillis (long ms) noexcept
    {
        // tv_nsec must stay below one second, so ms must be under 1000; the handler passes 10.
        // nanosleep is on POSIX's list of functions a signal handler may call.
        timespec pause { 0, ms * 1000000L };
        nanosleep (&pause, nullptr);
    }
} // namespace

//==============================================================================
CrashReporter::Settings CrashReporter::defaultSettings()
{
    // getenv tells an unset variable from a set one. Once set, even to empty text, the variable
    // replaces the build's default, and empty text normalises to nothing, which turns uploads off.
    Settings s;

    // A value that is set but not valid UTF-8 turns uploads off, as an empty one does.
    if (std::getenv ("VARO_CRASH_REPORT_URL") != nullptr)
        s.serverBaseUrl = normaliseServiceAddress (Platform::environmentText ("VARO_CRASH_REPORT_URL").value_or (juce::String()));
    else
        s.serverBaseUrl = normaliseServiceAddress (juce::String::fromUTF8 (VARO_CRASH_REPORT_URL_DEFAULT));

    s.reportFile = getCrashReportFile();
    return s;
}

CrashReporter& CrashReporter::getInstance()
{
    // A function-local static: the first call builds it exactly once, even when several threads
    // call at the same moment.
    static CrashReporter instance { defaultSettings() };
    return instance;
}

// The worker is handed cancelUploads as its way to cancel a running upload.
CrashReporter::CrashReporter (Settings settingsToUse)
    : settings (std::move (settingsToUse)),
      worker (maxQueuedUploads, [this] { cancelUploads(); })
{
    // Normalised again because Settings passed in directly have not been through defaultSettings.
    // An address that was accepted once comes back unchanged.
    settings.serverBaseUrl = normaliseServiceAddress (settings.serverBaseUrl);

    // Without a supplied clock, the system's milliseconds since 1970 are used.
    if (! settings.clock)
        settings.clock = [] { return juce::Time::currentTimeMillis(); };
}

CrashReporter::~CrashReporter()
{
    // Stops the worker first, so no queued upload runs on a reporter that is being destroyed.
    shutdown();

    auto* self = this;
    // Clears the handler's pointer only if it still names this reporter, leaving one installed by
    // another reporter in place.
    installedReporter.compare_exchange_strong (self, nullptr);
}

//==============================================================================
void CrashReporter::initialiseCrashHandler (const juce::String& version, const juce::String& date)
{
    // Concurrent callers block until the single call has finished; later calls return at once and
    // their arguments are ignored.
    std::call_once (initialiseFlag, [&] { initialiseOnce (version, date); });
}

void CrashReporter::initialiseOnce (const juce::String& version, const juce::String& date)
{
    pluginVersion = version;
    buildDate = date;
    osName = juce::SystemStats::getOperatingSystemName();
    osVersion = CrashReportText::osVersionFromName (osName);

    // Prepared before the handlers are installed, so a signal arriving right after installation
    // already finds reportPrepared set.
    prepareCrashReport();

    if (settings.installSignalHandlers)
    {
        // Held like every other change to handlersInstalled and handlersRemoved.
        const std::lock_guard<std::mutex> lock (lifecycleMutex);
        installHandlers();
    }

    // The release store pairs with isEnabled's acquire load: a thread that sees true also sees the
    // four strings written above.
    enabled.store (true, std::memory_order_release);
    startPendingUpload();
}

void CrashReporter::prepareCrashReport()
{
    const auto& file = settings.reportFile;

    // Without a report file nothing is prepared, reportPrepared stays false, and the handler
    // returns without writing.
    if (file == juce::File())
        return;

    reportPath = file.getFullPathName().toStdString();
    reportFolder = file.getParentDirectory().getFullPathName().toStdString();
    // The temporary file is hidden in the report's own folder; writeCrashReport adds the process
    // id and ".tmp" to this prefix.
    reportTempPrefix = reportFolder + "/." + file.getFileName().toStdString() + ".";

    // Built now because the signal handler cannot allocate; it copies these bytes as they are.
    reportHead = "{\r\n";
    reportHead += reportLine ("pluginVersion", limited (pluginVersion));
    reportHead += reportLine ("buildDate", limited (buildDate));
    reportHead += reportLine ("osName", limited (osName));
    reportHead += reportLine ("osVersion", limited (osVersion));

    // Taken once, so a report written after a daylight-saving change still carries the offset from
    // initialisation.
    utcOffsetSeconds = juce::Time::getCurrentTime().getUTCOffsetSeconds();
    Platform::primeStackCapture();
    Platform::prepareOwnModuleSymbols();
    // Set last, with release, so the handler's acquire load sees every field above.
    reportPrepared.store (true, std::memory_order_release);
}

void CrashReporter::installHandlers()
{
    // Stored before the handlers go in, so a signal arriving between the two steps still finds a
    // reporter.
    installedReporter.store (this, std::memory_order_release);
    Platform::installCrashSignalHandlers (&CrashReporter::unhandledExceptionFilter);
    handlersInstalled = true;
    handlersRemoved = false;
}

void CrashReporter::startPendingUpload()
{
    const auto& file = settings.reportFile;

    if (file == juce::File())
        return;

    // Read without blocking and without following a link: a FIFO there must not hang the host that
    // loads us, and a link planted there must not send the file it points to.
    const auto text = Platform::readUtf8File (file, maxPendingReportBytes, Platform::LinkPolicy::refuse);

    // Without a value nothing is sent and the file stays where it is.
    if (! text.has_value())
        return;

    if (text->isEmpty())
    {
        // An empty file holds nothing to send and is removed.
        file.deleteFile();
        return;
    }

    // Only a report this reporter wrote is sent; anything else is left where it is.
    if (! CrashReportText::isOwnCrashReport (*text, (size_t) maxPendingReportBytes))
        return;

    // Set before posting, so that the worker's clearing of the flag can never be overtaken by this
    // store. It is reset when postUpload returns false, for example with neither a transport nor
    // an address.
    pendingUploadOutstanding.store (true);
    if (! postUpload (*text, file, true))
        pendingUploadOutstanding.store (false);
}

//==============================================================================
void CrashReporter::addBreadcrumb (const juce::String& text)
{
    // The StringArray and the mirror change under the same lock, so both receive breadcrumbs in
    // the same order.
    const juce::ScopedLock lock (breadcrumbsLock);
    breadcrumbs.add (text);

    // Drops the oldest first: the 51st breadcrumb removes the first one.
    while (breadcrumbs.size() > maxBreadcrumbs)
        breadcrumbs.remove (0);

    breadcrumbMirror.add (text.toRawUTF8(), text.getNumBytesAsUTF8());
}

juce::StringArray CrashReporter::getBreadcrumbs() const
{
    const juce::ScopedLock lock (breadcrumbsLock);
    return breadcrumbs;
}

void CrashReporter::setHostName (const juce::String& name)
{
    const juce::ScopedLock lock (hostNameLock);
    hostName = name;
    // The mirror is what the signal handler reads; the juce String serves the other threads.
    hostNameMirror.store (name.toRawUTF8(), name.getNumBytesAsUTF8());
}

juce::String CrashReporter::getHostName() const
{
    const juce::ScopedLock lock (hostNameLock);
    return hostName;
}

// Written once, before `enabled` is set; read only after it.
juce::String CrashReporter::getPluginVersion() const { return isEnabled() ? pluginVersion : juce::String(); }
juce::String CrashReporter::getBuildDate() const     { return isEnabled() ? buildDate : juce::String(); }
juce::String CrashReporter::getOsName() const        { return isEnabled() ? osName : juce::String(); }
juce::String CrashReporter::getOsVersion() const     { return isEnabled() ? osVersion : juce::String(); }

juce::File CrashReporter::getCrashReportFile()
{
    const auto base = Platform::roamingAppDataDirectory();

    // No per-user folder gives a default File, which turns off both writing and looking for
    // reports.
    if (! base.has_value())
        return {};

    return Platform::appendPathElement (Platform::appendPathElement (*base, "Varo"), "crash_report.json");
}

juce::String CrashReporter::getExceptionName (juce::uint32 exceptionCode)
{
    // A fixed buffer, the same way the signal handler builds the name.
    char storage[64];
    Platform::SignalSafeBuffer out (storage, sizeof (storage));
    CrashReportText::appendExceptionName (out, exceptionCode);
    return juce::String (out.data());
}

juce::String CrashReporter::escapeJsonString (const juce::String& text)
{
    return CrashReportText::escapeJsonString (text);
}

//==============================================================================
void CrashReporter::unhandledExceptionFilter (int signalNumber, siginfo_t* info, void* context)
{
    auto* reporter = installedReporter.load (std::memory_order_acquire);

    if (reporter == nullptr || ! reporter->reportPrepared.load (std::memory_order_acquire))
        return;

    // crashReportWritten is tested first, so a thread that arrives after the report was written
    // also waits. 300 rounds of 10 ms allow up to 3 seconds.
    if (reporter->crashReportWritten.load() || stackStorageBusy.test_and_set())
    {
        // Another thread is writing the report: give it the time to finish before this signal ends
        // the process.
        for (int i = 0; i < 300 && ! reporter->crashReportFinished.load(); ++i)
            sleepMillis (10);

        return;
    }

    char name[64];
    Platform::SignalSafeBuffer nameText (name, sizeof (name));
    // A null siginfo is read as code 0.
    CrashReportText::appendExceptionName (nameText,
                                          Platform::exceptionCodeForSignal (signalNumber, info != nullptr ? info->si_code : 0));

    Platform::SignalSafeBuffer stack (stackStorage, sizeof (stackStorage));
    captureStackTrace (context, stack);

    // stackStorage stays marked busy until the report is written, because the report reads the
    // stack text from it.
    reporter->writeCrashReport (name, stack.data());
    stackStorageBusy.clear();
}

void CrashReporter::captureStackTrace (const void* signalContext, Platform::SignalSafeBuffer& out) noexcept
{
    void* frames[Platform::maxStackFrames];
    const auto numFrames = Platform::captureCrashFrames (frames, Platform::maxStackFrames, signalContext);
    Platform::appendStackFrameLines (out, frames, numFrames);
}

bool CrashReporter::writeCrashReport (const char* exceptionName, const char* stackTrace) noexcept
{
    // exchange makes the report one-shot: only the first caller gets past it, and every later
    // caller returns false here, even while the first is still writing.
    if (! reportPrepared.load (std::memory_order_acquire) || crashReportWritten.exchange (true))
        return false;

    // When reportStorage is already in use, finished is still raised so that threads waiting in
    // the handler stop waiting.
    if (reportStorageBusy.test_and_set())
    {
        crashReportFinished.store (true);
        return false;
    }

    Platform::SignalSafeBuffer out (reportStorage, sizeof (reportStorage));
    // The head holds the first four keys. The keys appended below complete the eleven that
    // isOwnCrashReport expects, including its fixed errorMessage text.
    out.append (reportHead.data(), reportHead.size());

    // One scratch buffer serves the host name first and then each breadcrumb in turn.
    char scratch[breadcrumbBytes];
    static_assert (sizeof (scratch) >= hostNameBytes);

    out.append ("  \"hostName\": \"");
    const auto hostLength = hostNameMirror.load (scratch, sizeof (scratch));

    // Only a positive length is copied; otherwise the host name is written as empty text.
    if (hostLength > 0)
        out.appendJsonEscaped (scratch, (size_t) hostLength);

    out.append ("\",\r\n  \"hostVersion\": \"");
    out.appendJsonEscaped (hostVersion.toRawUTF8());
    out.append ("\",\r\n  \"exceptionType\": \"");
    out.appendJsonEscaped (exceptionName);
    out.append ("\",\r\n  \"errorMessage\": \"Crash in Varo plugin\",\r\n  \"stackTrace\": \"");
    out.appendJsonEscaped (stackTrace);
    out.append ("\",\r\n  \"breadcrumbs\": [");

    bool first = true;
    // The first flag puts ", " only between entries, so zero breadcrumbs give "[]".
    breadcrumbMirror.visit (scratch, sizeof (scratch), [&out, &first] (const char* text, size_t length)
    {
        if (! first)
            out.append (", ");

        first = false;
        out.append ('"');
        out.appendJsonEscaped (text, length);
        out.append ('"');
    });

    out.append ("],\r\n  \"crashTimestamp\": \"");

    timespec now {};
    // clock_gettime is on POSIX's list of functions a signal handler may call. Nanoseconds are cut
    // to whole milliseconds below.
    clock_gettime (CLOCK_REALTIME, &now);
    CrashReportText::appendTimestamp (out, (juce::int64) now.tv_sec * 1000 + now.tv_nsec / 1000000, utcOffsetSeconds);
    out.append ("\"\r\n}\r\n");

    bool ok = false;

    // An overflowed buffer holds a cut-off, invalid report, so in that case nothing is written and
    // false is returned.
    if (! out.overflowed())
    {
        char tempPath[4096];
        Platform::SignalSafeBuffer temp (tempPath, sizeof (tempPath));
        temp.append (reportTempPrefix.data(), reportTempPrefix.size());
        // The process id keeps apart the temporary names of processes that share this folder.
        temp.appendDecimal ((uint64_t) getpid());
        temp.append (".tmp");

        ok = ! temp.overflowed()
             && Platform::createFolderPath (reportFolder.c_str())
             && Platform::replaceFileContents (reportPath.c_str(), tempPath, out.data(), out.size());
    }

    // The buffer is released before finished is raised, so a waiting thread never sees finished
    // while the storage is still held.
    reportStorageBusy.clear();
    crashReportFinished.store (true);
    return ok;
}

//==============================================================================
bool CrashReporter::uploadReport (const juce::String& json)
{
    // Checked first, so no connection is opened with uploads off or after cancellation.
    if (settings.serverBaseUrl.isEmpty() || uploadsCancelled.load())
        return false;

    const auto url = juce::URL (settings.serverBaseUrl + "/crash-reports").withPOSTData (json);
    juce::WebInputStream stream (url, false);
    stream.withExtraHeaders ("Content-Type: application/json\r\n")
          .withConnectionTimeout (uploadTimeoutMs)
          .withCustomRequestCommand ("POST")
          .withNumRedirectsToFollow (5);

    {
        const std::lock_guard<std::mutex> lock (activeStreamsMutex);

        // Checked again under the mutex. cancelUploads sets the flag before it takes the lock, so
        // either it finds this stream in activeStreams and cancels it, or this check sees the
        // flag.
        if (uploadsCancelled.load())
            return false;

        activeStreams.push_back (&stream);
    }

    // The deadline starts before connecting, so connecting and reading share the same 30 seconds.
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + uploadTimeoutMs;
    const auto connected = stream.connect (nullptr) && ! stream.isError();
    // Status 0 without a connection, which the final range test rejects.
    const auto status = connected ? stream.getStatusCode() : 0;

    // The answer is read (a service may wait for it to be taken) but only up to maxAnswerBytes and
    // within the time-out: an answer that never ends neither grows the process nor holds the worker.
    // Small reads, so that a slow trickle cannot carry one read far past the deadline.
    if (connected)
    {
        char scratch[256];
        int answered = 0;

        while (answered < maxAnswerBytes && ! uploadsCancelled.load() && ! stream.isExhausted()
               && juce::Time::getMillisecondCounterHiRes() < deadline)
        {
            const auto n = stream.read (scratch, (int) sizeof (scratch));

            if (n <= 0)
                break;

            answered += n;
        }
    }

    {
        const std::lock_guard<std::mutex> lock (activeStreamsMutex);
        // Removed before the stream leaves scope, so cancelUploads never calls cancel on a
        // destroyed stream.
        activeStreams.erase (std::remove (activeStreams.begin(), activeStreams.end(), &stream), activeStreams.end());
    }

    // A cancelled upload counts as failed even when a 2xx status arrived.
    return connected && ! uploadsCancelled.load() && status >= 200 && status <= 299;
}

void CrashReporter::cancelUploads()
{
    // The flag is set before the lock is taken; uploadReport relies on this order so that no
    // registered stream is left uncancelled.
    uploadsCancelled.store (true);

    const std::lock_guard<std::mutex> lock (activeStreamsMutex);

    for (auto* stream : activeStreams)
        stream->cancel();
}

bool CrashReporter::send (const juce::String& json)
{
    // A transport in Settings replaces the network entirely.
    return settings.transport ? settings.transport (json) : uploadReport (json);
}

bool CrashReporter::postUpload (const juce::String& json, const juce::File& fileToDeleteOnSuccess, bool isPendingReport)
{
    // Nothing is queued when there is nowhere to send.
    if (! settings.transport && settings.serverBaseUrl.isEmpty())
        return false;

    // The lambda holds its own copies of the JSON text and the file.
    return worker.post ([this, json, fileToDeleteOnSuccess, isPendingReport]
    {
        const bool accepted = send (json);

        // A cancelled upload is not an answer: the next processor of this run tries again.
        if (uploadsCancelled.load())
            return;

        // Cleared only after a real answer; a cancelled pending upload keeps the flag, so
        // scopeOpened starts it again.
        if (isPendingReport)
            pendingUploadOutstanding.store (false);

        // Script errors pass a default File, so nothing is ever deleted for them.
        if (! accepted || fileToDeleteOnSuccess == juce::File())
            return;

        // A crash of another process may have replaced the file meanwhile: that report is not sent yet.
        if (Platform::readUtf8File (fileToDeleteOnSuccess, maxPendingReportBytes, Platform::LinkPolicy::refuse) == json)
            fileToDeleteOnSuccess.deleteFile();
    });
}

bool CrashReporter::waitForPendingUploads (int timeoutMs)
{
    return worker.waitUntilIdle (timeoutMs);
}

bool CrashReporter::isUploadWorkerRunning() const
{
    return worker.isThreadRunning();
}

//==============================================================================
void CrashReporter::sendJsErrorReport (const juce::String& message, const juce::String& stack, const juce::String& userAgent)
{
    if (! isEnabled())
        return;

    // Messages are keyed by a 64-bit hash, so identical text always shares one entry.
    const auto key = message.hashCode64();
    const auto nowMillis = now();

    {
        const juce::ScopedLock lock (recentJsErrorsLock);
        const auto found = recentJsErrors.find (key);

        // Sent at 1000 ms, the same message is dropped at 5999 ms (4999 <= 4999) and sent again at
        // 6000 ms.
        if (found != recentJsErrors.end() && nowMillis - found->second <= jsErrorRepeatMs)
            return;

        // Stored only when a report goes out, so dropped repeats do not extend the window.
        recentJsErrors[key] = nowMillis;

        // Pruning runs only above 100 entries and keeps every entry younger than 60001 ms, so the
        // map can stay above 100 while all its entries are recent.
        if (recentJsErrors.size() > maxJsErrorEntries)
        {
            for (auto it = recentJsErrors.begin(); it != recentJsErrors.end();)
            {
                if (nowMillis - it->second >= jsErrorPruneAgeMs)
                    it = recentJsErrors.erase (it);
                else
                    ++it;
            }
        }
    }

    postUpload (createJsErrorReport (message, stack, userAgent, nowMillis), {});
}

size_t CrashReporter::getNumRecentJsErrors() const
{
    const juce::ScopedLock lock (recentJsErrorsLock);
    return recentJsErrors.size();
}

juce::String CrashReporter::createJsErrorReport (const juce::String& message, const juce::String& stack,
                                                 const juce::String& userAgent, juce::int64 nowMillis) const
{
    // The var built below takes ownership of the object through its reference count.
    auto* report = new juce::DynamicObject();
    // Before initialisation these getters return empty texts.
    report->setProperty ("pluginVersion", getPluginVersion());
    report->setProperty ("buildDate", getBuildDate());
    report->setProperty ("osName", getOsName());
    report->setProperty ("osVersion", getOsVersion());
    report->setProperty ("hostName", getHostName());
    report->setProperty ("hostVersion", hostVersion);
    report->setProperty ("exceptionType", "JS_ERROR");
    report->setProperty ("errorMessage", message);
    report->setProperty ("stackTrace", stack);

    // This optional key lets a script-error report carry twelve keys, unlike a file report.
    if (userAgent.isNotEmpty())
        report->setProperty ("userAgent", userAgent);

    juce::Array<juce::var> trail;

    for (auto& crumb : getBreadcrumbs())
        trail.add (crumb);

    report->setProperty ("breadcrumbs", trail);
    // toISO8601 (true) gives the same form that appendTimestamp writes into file reports.
    report->setProperty ("crashTimestamp", juce::Time (nowMillis).toISO8601 (true));

    return juce::JSON::toString (juce::var (report));
}

juce::int64 CrashReporter::now() const
{
    return settings.clock();
}

//==============================================================================
void CrashReporter::shutdown()
{
    const std::lock_guard<std::mutex> lock (lifecycleMutex);
    shutdownLocked();
}

void CrashReporter::shutdownLocked()
{
    worker.stop();
    // Cleared after the worker has stopped, so uploads queued after a later start are not refused.
    uploadsCancelled.store (false);

    if (handlersInstalled)
    {
        Platform::restoreCrashSignalHandlers();
        handlersInstalled = false;
        // handlersRemoved marks handlers that were installed and then put back; only in that case
        // does scopeOpened reinstall them.
        handlersRemoved = true;
    }
}

void CrashReporter::scopeOpened()
{
    const std::lock_guard<std::mutex> lock (lifecycleMutex);

    // Only the scope that raises the count from 0 to 1 goes on past this point.
    if (activeScopes++ > 0)
        return;

    if (handlersRemoved && settings.installSignalHandlers)
        installHandlers();

    // The last processor's going cancelled the upload of an earlier run's report (a host that
    // probes the plug-in creates and destroys one at once): this one starts it again.
    if (isEnabled() && pendingUploadOutstanding.load())
        startPendingUpload();
}

void CrashReporter::scopeClosed()
{
    const std::lock_guard<std::mutex> lock (lifecycleMutex);

    // The guard keeps the count from going below 0; only the close that reaches 0 shuts down.
    if (activeScopes > 0 && --activeScopes == 0)
        shutdownLocked();
}

// Delegates to the process's single reporter.
CrashReporter::ProcessorScope::ProcessorScope() : ProcessorScope (CrashReporter::getInstance()) {}

CrashReporter::ProcessorScope::ProcessorScope (CrashReporter& reporter) : owner (reporter)
{
    owner.scopeOpened();
}

CrashReporter::ProcessorScope::~ProcessorScope()
{
    owner.scopeClosed();
}
} // namespace Varo
