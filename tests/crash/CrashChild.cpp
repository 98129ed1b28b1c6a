// The process that crashes for the crash-reporter tests. Usage:
//   varo_crash_child segv|fpe|abort|overflow <marker file>
//       installs its own handler for the signal (it writes the marker file, then ends the process
//       by the signal), initialises the reporter, leaves breadcrumbs, then crashes that way; with
//       "-" for the marker file, the signal keeps its default action;
//   varo_crash_child upload
//       initialises the reporter (which uploads a pending report) and waits for the upload;
//   varo_crash_child construct
//       builds a processor (which reads the per-user folder: presets, the pending report) and exits 0;
//   varo_crash_child dladdr
//       exits with 0 when dladdr can name the function that the null write is in, 4 when not;
//   varo_crash_child process-overflow|thread-overflow
//       builds and prepares a processor, then overflows the stack of a second thread, which has
//       processed a block first (process-) or not (thread-).
#include "crash/CrashReporter.h"
#include "plugin/PluginProcessor.h"

#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstring>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace
{
char markerPath[4096];

void markerHandler (int signalNumber, siginfo_t*, void*)
{
    const int fd = open (markerPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);

    if (fd >= 0)
    {
        char text[16];
        const auto n = snprintf (text, sizeof (text), "%d", signalNumber);
        [[maybe_unused]] auto written = write (fd, text, (size_t) n);
        close (fd);
    }

    signal (signalNumber, SIG_DFL);
    raise (signalNumber);
}

void installMarkerHandler (int signalNumber)
{
    struct sigaction action {};
    action.sa_sigaction = markerHandler;
    action.sa_flags = SA_SIGINFO;
    sigemptyset (&action.sa_mask);
    sigaction (signalNumber, &action, nullptr);
}

volatile int zero = 0;
volatile int numerator = 12345;
volatile bool keepRecursing = true;
} // namespace

// Built twice: exported (linked with -rdynamic), and hidden without -rdynamic, where only the
// executable's own symbol table can name them.
namespace VaroCrashChild
{
__attribute__ ((noinline)) void crashByNullWrite()
{
    volatile int* volatile target = nullptr;
    *target = 42;
}

__attribute__ ((noinline)) int crashByDivideByZero()
{
    return numerator / zero;
}

__attribute__ ((noinline)) void crashByAbort()
{
    std::abort();
}

__attribute__ ((noinline)) int crashByStackOverflow (int depth)
{
    volatile char pad[2048];
    pad[depth % 2048] = (char) depth;

    if (! keepRecursing)
        return pad[0];

    return crashByStackOverflow (depth + 1) + pad[1];
}
} // namespace VaroCrashChild

using namespace VaroCrashChild;

int main (int argc, char** argv)
{
    const juce::String mode = argc > 1 ? argv[1] : "";
    auto& reporter = Varo::CrashReporter::getInstance();

    if (mode == "upload")
    {
        Varo::CrashReporter::ProcessorScope scope;
        reporter.initialiseCrashHandler ("0.2.0", "Jan 29 2026");
        return reporter.waitForPendingUploads (30000) ? 0 : 3;
    }

    if (mode == "construct")
    {
        juce::ScopedJuceInitialiser_GUI gui;
        {
            Varo::VaroAudioProcessorWrapper processor;
        }
        return 0;
    }

    if (mode == "dladdr")
    {
        Dl_info info {};
        const bool named = dladdr (reinterpret_cast<void*> (&crashByNullWrite), &info) != 0
                           && info.dli_sname != nullptr && strstr (info.dli_sname, "crashByNullWrite") != nullptr;
        return named ? 0 : 4;
    }

    if (mode == "process-overflow" || mode == "thread-overflow")
    {
        struct rlimit noCore { 0, 0 };
        setrlimit (RLIMIT_CORE, &noCore);

        juce::ScopedJuceInitialiser_GUI gui;
        Varo::VaroAudioProcessorWrapper processor;
        processor.setRateAndBufferSizeDetails (48000.0, 256);
        processor.prepareToPlay (48000.0, 256);

        struct Job
        {
            Varo::VaroAudioProcessorWrapper* processor;
            bool processFirst;
        } job { &processor, mode == "process-overflow" };

        // A host's process thread: a small stack of its own, as audio threads often have.
        pthread_attr_t attributes;
        pthread_attr_init (&attributes);
        pthread_attr_setstacksize (&attributes, 512 * 1024);
        pthread_t thread;
        pthread_create (&thread, &attributes, [] (void* arg) -> void*
        {
            auto* j = static_cast<Job*> (arg);
            if (j->processFirst)
            {
                juce::AudioBuffer<float> buffer (2, 256);
                buffer.clear();
                juce::MidiBuffer midi;
                j->processor->processBlock (buffer, midi);
            }
            crashByStackOverflow (0);
            return nullptr;
        }, &job);
        pthread_join (thread, nullptr);
        return 1;
    }

    if (argc < 3)
        return 2;

    struct rlimit noCore { 0, 0 };
    setrlimit (RLIMIT_CORE, &noCore);

    strncpy (markerPath, argv[2], sizeof (markerPath) - 1);
    const int signalNumber = mode == "fpe" ? SIGFPE : (mode == "abort" ? SIGABRT : SIGSEGV);

    if (strcmp (markerPath, "-") != 0)
        installMarkerHandler (signalNumber);

    Varo::CrashReporter::ProcessorScope scope;
    reporter.initialiseCrashHandler ("0.2.0", "Jan 29 2026");
    reporter.setHostName ("VST3");
    reporter.addBreadcrumb ("Preset loaded: Basic 4-Band Morph");
    reporter.addBreadcrumb ("Preset loaded: \"Quoted\"\tand\\slashed\x01\x1f");
    reporter.addBreadcrumb (juce::String::fromUTF8 ("Preset loaded: line\r\nbreak \xc3\xa9t\xc3\xa9"));

    if (mode == "segv")
        crashByNullWrite();
    else if (mode == "fpe")
        return crashByDivideByZero();
    else if (mode == "abort")
        crashByAbort();
    else if (mode == "overflow")
        return crashByStackOverflow (0);

    return 1;
}
