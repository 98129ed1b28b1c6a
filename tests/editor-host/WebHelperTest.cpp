// The web view's helper process and what it leaves on the machine: it ends with its host, however
// the host ends, and its web data is kept in memory only.
#include "EditorSession.h"
#include "HostSession.h"
#include "PumpUntil.h"
#include "support/ProcessTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <dirent.h>
#include <csignal>
#include <sstream>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace VaroHost;
using VaroTest::descendantProcesses;
using VaroTest::pageTimeoutMs;
using VaroTest::pumpUntil;

namespace
{
const juce::String bundle { VARO_BUNDLE_PATH };

std::vector<std::string> commandLine (int pid)
{
    const auto text = VaroTest::readProcFile ("/proc/" + std::to_string (pid) + "/cmdline");
    std::vector<std::string> args;
    for (size_t start = 0; start < text.size();)
    {
        const auto end = text.find ('\0', start);
        args.push_back (text.substr (start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return args;
}

/** The process is gone: no such process, or one that has exited and waits to be reaped. */
bool hasExited (int pid)
{
    const auto text = VaroTest::readProcFile ("/proc/" + std::to_string (pid) + "/stat");
    const auto close = text.rfind (')');
    return close == std::string::npos || text.compare (close + 2, 1, "Z") == 0 || text.compare (close + 2, 1, "X") == 0;
}

/** Processes whose parent ends are handed to this process instead of to the system's first
    process, so that a test can see, reap and if need be stop what it started. */
struct AdoptOrphans
{
    AdoptOrphans() { prctl (PR_SET_CHILD_SUBREAPER, 1); }
    ~AdoptOrphans() { prctl (PR_SET_CHILD_SUBREAPER, 0); }
};

/** Folders of a fresh user for the lifetime of the object, for this process and what it starts
    from now on; the load-failure advice is silenced. */
struct FreshUserFolders
{
    FreshUserFolders()
    {
        root = juce::File::createTempFile ("varo-web-data");
        for (auto [name, child] : { std::pair { "HOME", "home" }, { "XDG_CONFIG_HOME", "config" },
                                    { "XDG_DATA_HOME", "data" }, { "XDG_CACHE_HOME", "cache" } })
        {
            const auto folder = root.getChildFile (child);
            folder.createDirectory();
            if (const char* old = std::getenv (name))
                previous.emplace_back (name, old);
            setenv (name, folder.getFullPathName().toRawUTF8(), 1);
        }
        root.getChildFile ("config/Halden Studios/Varo Pro/.webview-warning-dismissed").create();
    }

    ~FreshUserFolders()
    {
        for (const auto& [name, value] : previous)
            setenv (name.c_str(), value.c_str(), 1);
        root.deleteRecursively();
    }

    /** Every file and folder below one of the user's folders, relative to it. */
    juce::StringArray entries (const char* child) const
    {
        const auto folder = root.getChildFile (child);
        juce::StringArray names;
        for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories))
            names.add (entry.getFile().getRelativePathFrom (folder));
        names.sort (false);
        return names;
    }

    juce::File root;
    std::vector<std::pair<std::string, std::string>> previous;
};

/** The host tool with its editor open, started as a host is started by its user. */
struct HostToolWithEditor
{
    HostToolWithEditor()
    {
        const std::string tool = VARO_HOST_TOOL, path = bundle.toStdString();
        std::vector<char*> argv { const_cast<char*> (tool.c_str()), const_cast<char*> ("editor"),
                                  const_cast<char*> (path.c_str()), const_cast<char*> ("--seconds"),
                                  const_cast<char*> ("120"), nullptr };
        if (posix_spawn (&pid, tool.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
            pid = 0;
    }

    ~HostToolWithEditor()
    {
        if (pid > 0)
        {
            kill (pid, SIGKILL);
            waitpid (pid, nullptr, 0);
        }
    }

    /** The host's descendants: the web helper and the web engine's processes. */
    std::vector<int> descendants() const
    {
        std::vector<int> result;
        for (int p : descendantProcesses())
            if (isDescendantOf (p, pid))
                result.push_back (p);
        return result;
    }

    static bool isDescendantOf (int p, int ancestor)
    {
        for (int i = 0; i < 64 && p > 1; ++i)
        {
            const auto text = VaroTest::readProcFile ("/proc/" + std::to_string (p) + "/stat");
            const auto close = text.rfind (')');
            if (close == std::string::npos)
                return false;
            std::istringstream rest (text.substr (close + 2));
            std::string state;
            int parent = 0;
            rest >> state >> parent;
            if (parent == ancestor)
                return true;
            p = parent;
        }
        return false;
    }

    void killHard()
    {
        kill (pid, SIGKILL);
        waitpid (pid, nullptr, 0);
        pid = 0;
    }

    pid_t pid = 0;
};

bool isWebHelperExecutable (const std::string& path)
{
    return path.find ("_juce_linux_subprocess") != std::string::npos;
}

bool isWebHelper (int pid)
{
    const auto args = commandLine (pid);
    return ! args.empty() && isWebHelperExecutable (args[0]);
}

bool isWebEngineProcess (int pid)
{
    const auto args = commandLine (pid);
    return ! args.empty() && args[0].find ("WebKit") != std::string::npos;
}

TEST (WebHelper, EndsWithItsHostWhenTheHostIsKilled)
{
    FreshUserFolders folders;
    AdoptOrphans adopt;
    HostToolWithEditor host;
    ASSERT_GT (host.pid, 0);

    // The editor is open once the helper runs and has started the web engine's processes.
    std::vector<int> started;
    const auto engineRuns = [&]
    {
        started = host.descendants();
        return std::any_of (started.begin(), started.end(), isWebHelper)
            && std::count_if (started.begin(), started.end(), isWebEngineProcess) >= 2;
    };
    ASSERT_TRUE (pumpUntil (engineRuns, 60000));
    pumpMessageLoop (1500); // the page loads meanwhile
    started = host.descendants();

    std::string helperExecutable;
    int helper = 0;
    for (int pid : started)
        if (const auto args = commandLine (pid); ! args.empty() && isWebHelperExecutable (args[0]))
            helper = pid, helperExecutable = args[0];
    ASSERT_FALSE (helperExecutable.empty());

    // Once the helper runs, its executable is no longer needed in the temporary folder.
    const auto executableRemoved = [&]
    {
        char target[4096] = {};
        const auto link = "/proc/" + std::to_string (helper) + "/exe";
        const auto length = readlink (link.c_str(), target, sizeof (target) - 1);
        return length > 0 && std::string (target, (size_t) length).find (" (deleted)") != std::string::npos;
    };
    pumpUntil (executableRemoved, 10000);

    host.killHard();
    const auto killedAt = juce::Time::getMillisecondCounterHiRes();

    // Soon every process the host started has ended (handed to this process, they are reaped here
    // as they end): the helper at once, the web engine's processes as their connections close,
    // which a busy machine may take a few seconds to schedule.
    const auto allEnded = [&]
    {
        for (int pid : started)
            waitpid (pid, nullptr, WNOHANG);
        return std::all_of (started.begin(), started.end(), hasExited);
    };
    const bool ended = pumpUntil (allEnded, 10000);
    const auto tookMs = juce::Time::getMillisecondCounterHiRes() - killedAt;

    juce::StringArray left;
    for (int pid : started)
        if (! hasExited (pid))
            if (const auto args = commandLine (pid); ! args.empty())
                left.add (juce::String (pid) + " " + juce::String (args[0]));
            else
                left.add (juce::String (pid));
    EXPECT_TRUE (ended) << "still running " << tookMs << " ms after the host was killed: "
                        << left.joinIntoString (", ");

    // Nothing of the helper is left in the temporary folder either.
    EXPECT_FALSE (juce::File (helperExecutable).exists()) << helperExecutable;

    // What did not end is stopped here: a test leaves nothing of its own running.
    for (int pid : started)
        if (! hasExited (pid))
            kill (pid, SIGKILL);
    for (int pid : started)
        waitpid (pid, nullptr, 0);
    juce::File (helperExecutable).deleteFile();
}

/** The caches that shared libraries the web view loads keep in the user's folders for every
    program that uses them, written when the library first needs them (under load, that may be any
    opening): the libraries' own, not ours to write or to keep away. Named one by one: anything
    else that appears is a fault. */
bool isSharedLibraryCache (const juce::String& entry)
{
    for (const auto* cache : { "cache/gstreamer-1.0",        // GStreamer's plug-in registry
                               "cache/fontconfig",           // fontconfig's font cache
                               "cache/mesa_shader_cache",    // Mesa's compiled shaders
                               "cache/mesa_shader_cache_db",
                               "cache/dconf" })              // the settings store's runtime file, kept
                                                             // here when XDG_RUNTIME_DIR is not set
        if (entry == cache || entry.startsWith (juce::String (cache) + "/"))
            return true;
    return false;
}

TEST (WebHelper, OpeningTheEditorWritesNothingToTheUsersFolders)
{
    FreshUserFolders folders;
    const auto everything = [&]
    {
        juce::StringArray all;
        for (const auto* child : { "home", "config", "data", "cache" })
            for (const auto& entry : folders.entries (child))
                all.add (juce::String (child) + "/" + entry);
        return all;
    };
    const auto before = everything();

    // Nothing of ours, nor of the web view's own (its website data is kept in memory), at any
    // opening, nor once the instance is gone.
    const auto expectNothingWritten = [&] (const juce::String& when)
    {
        for (const auto& entry : everything())
            if (! before.contains (entry))
                EXPECT_TRUE (isSharedLibraryCache (entry)) << when << " wrote " << entry;
    };

    {
        juce::String error;
        auto loaded = loadPlugin (bundle, 48000.0, 512, error);
        ASSERT_TRUE (loaded.has_value()) << error;
        ASSERT_TRUE (configureAndPrepare (*loaded->instance, 2, 0, 48000.0, 512, error)) << error;

        for (int i = 0; i < 3; ++i)
        {
            const auto opening = "opening " + juce::String (i + 1);
            {
                EditorWindow window (*loaded->instance);
                ASSERT_NE (window.getEditor(), nullptr);
                WindowPixels pixels;
                std::string captureError;
                EXPECT_TRUE (pumpUntil ([&] { return window.capture (pixels, captureError)
                                                     && looksLikeThePage (pixels); }, pageTimeoutMs)) << opening;
            }
            EXPECT_TRUE (pumpUntil ([] { return descendantProcesses().empty(); }, 15000));
            expectNothingWritten (opening);
        }
        loaded->instance->releaseResources();
    }
    expectNothingWritten ("the released instance");
}

int countOpenDescriptors()
{
    int count = 0;
    if (auto* dir = opendir ("/proc/self/fd"))
    {
        while (auto* entry = readdir (dir))
            count += entry->d_name[0] != '.' ? 1 : 0;
        closedir (dir);
    }
    return count;
}

TEST (WebHelper, OpeningAndClosingTheEditorLeavesNoDescriptorOpen)
{
    juce::String error;
    auto loaded = loadPlugin (bundle, 48000.0, 512, error);
    ASSERT_TRUE (loaded.has_value()) << error;

    const auto openAndClose = [&]
    {
        {
            EditorWindow window (*loaded->instance);
            ASSERT_NE (window.getEditor(), nullptr);
            WindowPixels pixels;
            std::string captureError;
            ASSERT_TRUE (pumpUntil ([&] { return window.capture (pixels, captureError)
                                                 && looksLikeThePage (pixels); }, pageTimeoutMs));
        }
        ASSERT_TRUE (pumpUntil ([] { return descendantProcesses().empty(); }, 15000));
        pumpMessageLoop (200);
    };

    openAndClose(); // the first opening loads the web engine's libraries, which keep what they open
    const int before = countOpenDescriptors();
    for (int i = 0; i < 5; ++i)
        openAndClose();

    // Left open, each opening would keep four: the helper's two pipes and the reading thread's wake-up pipe.
    EXPECT_EQ (countOpenDescriptors(), before);
}

TEST (WebHelper, TheHostOutlivesAHelperThatDies)
{
    // The helper may die on its own (a crash of the web engine, the system ending it for memory).
    // The host goes on: no SIGPIPE from writing to the dead helper (a host need not ignore it),
    // and closing the editor does not wait for the helper's reader thread forever.
    struct DefaultPipeSignal
    {
        DefaultPipeSignal() : previous (std::signal (SIGPIPE, SIG_DFL)) {}
        ~DefaultPipeSignal() { std::signal (SIGPIPE, previous); }
        void (*previous) (int);
    } pipeSignal;
    AdoptOrphans adopt;

    juce::String error;
    auto loaded = loadPlugin (bundle, 48000.0, 512, error);
    ASSERT_TRUE (loaded.has_value()) << error;

    auto window = std::make_unique<EditorWindow> (*loaded->instance);
    ASSERT_NE (window->getEditor(), nullptr);
    WindowPixels pixels;
    std::string captureError;
    ASSERT_TRUE (pumpUntil ([&] { return window->capture (pixels, captureError)
                                         && looksLikeThePage (pixels); }, pageTimeoutMs));

    const auto started = descendantProcesses();
    const auto helper = std::find_if (started.begin(), started.end(), isWebHelper);
    ASSERT_NE (helper, started.end());
    kill (*helper, SIGKILL);
    waitpid (*helper, nullptr, 0);

    // The editor's timer goes on sending the page its events meanwhile.
    pumpMessageLoop (1000);

    std::atomic<bool> closed { false };
    std::thread watchdog ([&closed]
    {
        for (int i = 0; i < 300 && ! closed.load(); ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (100));
        if (! closed.load())
        {
            std::fprintf (stderr, "closing the editor did not return within 30 s\n");
            std::abort();
        }
    });
    window.reset();
    closed = true;
    watchdog.join();

    loaded.reset();
    const auto allEnded = [&]
    {
        for (int pid : started)
            waitpid (pid, nullptr, WNOHANG);
        return std::all_of (started.begin(), started.end(), hasExited);
    };
    EXPECT_TRUE (pumpUntil (allEnded, 10000));
    for (int pid : started)
        if (! hasExited (pid))
            kill (pid, SIGKILL);
}
} // namespace
