// The plug-in's editor through the built bundle, opened the way hosts and validators open it.
#include "EditorSession.h"
#include "HostSession.h"
#include "PumpUntil.h"
#include "support/ProcessTree.h"
#include "support/TempUserFolders.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/inotify.h>
#include <unistd.h>

using namespace VaroHost;
using VaroTest::countThreads;
using VaroTest::descendantProcesses;
using VaroTest::pageTimeoutMs;
using VaroTest::pumpUntil;

namespace
{
const juce::String bundle { VARO_BUNDLE_PATH };

bool windowShowsThePage (EditorWindow& window, int timeoutMs)
{
    WindowPixels pixels;
    std::string error;
    return pumpUntil ([&] { return window.capture (pixels, error) && looksLikeThePage (pixels); }, timeoutMs);
}

/** A loaded, prepared instance of the bundle with audio running on its own thread. */
struct RunningPlugin
{
    RunningPlugin()
    {
        juce::String error;
        loaded = loadPlugin (bundle, 48000.0, 512, error);
        if (! loaded || ! configureAndPrepare (*loaded->instance, 2, 0, 48000.0, 512, error))
        {
            ADD_FAILURE() << error;
            loaded.reset();
            return;
        }
        audio = std::make_unique<RealtimeAudio> (*loaded->instance, 48000.0, 512);
        audio->start();
    }

    ~RunningPlugin() { release(); }

    void release()
    {
        if (audio != nullptr)
            audio->stop();
        audio.reset();
        if (loaded)
            loaded->instance->releaseResources();
        loaded.reset();
    }

    juce::AudioPluginInstance& plugin() { return *loaded->instance; }

    std::optional<LoadedPlugin> loaded;
    std::unique_ptr<RealtimeAudio> audio;
};

class BundleEditor : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The host process's share of the web engine, which stays for the process's life (loading
        // WebKit starts a thread of its own): loaded here first, so that the thread count before
        // and after a test compares our threads only.
        dlopen ("libjavascriptcoregtk-4.1.so.0", RTLD_NOW | RTLD_NODELETE);
        dlopen ("libwebkit2gtk-4.1.so.0", RTLD_NOW | RTLD_NODELETE);
    }

    void TearDown() override
    {
        // Whatever happened, no web process outlives the test.
        pumpUntil ([] { return descendantProcesses().empty(); }, 10000);
        for (int pid : descendantProcesses())
            kill (pid, SIGKILL);
    }
};

TEST_F (BundleEditor, TheHostToolTakesAScreenshotOfThePage)
{
    const auto png = juce::File::createTempFile (".png");
    juce::ChildProcess tool;
    ASSERT_TRUE (tool.start (juce::StringArray { VARO_HOST_TOOL, "editor", bundle, "--preset", "Basic 4-Band Morph",
                                                 "--screenshot", png.getFullPathName(), "--seconds", "60" }));
    const auto output = tool.readAllProcessOutput();
    ASSERT_TRUE (tool.waitForProcessToFinish (90000));
    EXPECT_EQ (tool.getExitCode(), 0u) << output;
    EXPECT_TRUE (output.contains ("screenshot: ")) << output;
    EXPECT_FALSE (output.contains ("processed 0 blocks")) << output;

    const auto image = juce::ImageFileFormat::loadFrom (png);
    png.deleteFile();
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), 1024);
    EXPECT_EQ (image.getHeight(), 768);

    WindowPixels pixels;
    pixels.width = image.getWidth();
    pixels.height = image.getHeight();
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            pixels.argb.push_back (image.getPixelAt (x, y).getARGB());

    EXPECT_GT (countDistinctColours (pixels), 200);
    EXPECT_GT (shareOfColour (pixels, PageColours::background), 0.10);
    EXPECT_GT (shareOfColour (pixels, PageColours::panel), 0.05);
    EXPECT_GT (shareOfColour (pixels, PageColours::curve, 12), 0.0005);
}

TEST_F (BundleEditor, AScreenshotThatDoesNotFitLeavesTheOlderPictureAsItWas)
{
    // A folder too small for the picture: a tiny file system of its own. (A file size limit will
    // not do: the web view's processes inherit it and cannot draw the page.)
    const auto folder = juce::File::createTempFile ("shots");
    ASSERT_TRUE (folder.createDirectory());
    const auto path = folder.getFullPathName();
    if (std::system (("mount -t tmpfs -o size=16k tmpfs '" + path + "' 2>/dev/null").toRawUTF8()) != 0)
    {
        folder.deleteRecursively();
        GTEST_SKIP() << "no file system can be mounted here";
    }
    struct Unmount
    {
        juce::File folder;
        ~Unmount()
        {
            [[maybe_unused]] const int unmounted = std::system (("umount '" + folder.getFullPathName() + "'").toRawUTF8());
            folder.deleteRecursively();
        }
    } unmount { folder };
    const auto png = folder.getChildFile ("editor.png");
    ASSERT_TRUE (png.replaceWithText ("an older picture"));

    juce::StringArray command { VARO_HOST_TOOL, "editor", bundle, "--screenshot", png.getFullPathName(), "--seconds", "60" };
    juce::ChildProcess tool;
    ASSERT_TRUE (tool.start (command));
    const auto output = tool.readAllProcessOutput();
    ASSERT_TRUE (tool.waitForProcessToFinish (90000));

    EXPECT_EQ (tool.getExitCode(), 1u) << output;
    EXPECT_TRUE (output.contains ("--screenshot: writing " + png.getFullPathName() + " failed: ")) << output;
    EXPECT_FALSE (output.contains ("screenshot: " + png.getFullPathName())) << output;
    EXPECT_EQ (png.loadFileAsString(), "an older picture");
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1) << "a temporary was left behind";
}

/** The share of a capture's pixels that are light (each channel at least 0xd0): the page is dark,
    with light text only here and there. */
double shareOfLight (const WindowPixels& pixels)
{
    if (pixels.argb.empty())
        return 0.0;
    size_t light = 0;
    for (auto p : pixels.argb)
        if (((p >> 16) & 0xff) >= 0xd0 && ((p >> 8) & 0xff) >= 0xd0 && (p & 0xff) >= 0xd0)
            ++light;
    return (double) light / (double) pixels.argb.size();
}

TEST_F (BundleEditor, ShowsThePagesBackgroundWhileThePageStarts)
{
    RunningPlugin running;
    ASSERT_TRUE (running.loaded);

    // The first opening starts the web engine cold; the next ones as a user opens it again. Before
    // the page paints, the web view's own white and the desktop theme's light grey must not show.
    // On a busy machine an opening can be drawn before its first capture: every frame caught is
    // checked, and openings go on (up to twelve) until at least one caught frames before its page.
    int openingsWithFramesBeforeThePage = 0, openingsReadOffTheScreen = 0, openings = 0;
    for (; openings < 12 && (openings < 3 || openingsWithFramesBeforeThePage == 0); ++openings)
    {
        SCOPED_TRACE ("opening " + std::to_string (openings + 1));
        EditorWindow window (running.plugin());
        ASSERT_NE (window.getEditor(), nullptr);

        // Read off the screen, a capture may show another test's window lying over this one.
        if (! window.readsOwnImage())
        {
            ++openingsReadOffTheScreen;
            continue;
        }

        // Every frame the X server shows, from the window's first until the page is drawn.
        WindowPixels pixels;
        std::string error;
        int frames = 0, worstFrame = -1;
        double worst = 0.0;
        bool shown = false;
        const auto start = juce::Time::getMillisecondCounter();
        while (! shown && juce::Time::getMillisecondCounter() - start < (juce::uint32) pageTimeoutMs)
        {
            if (window.capture (pixels, error))
            {
                const auto light = shareOfLight (pixels);
                if (std::getenv ("VARO_FRAME_LOG") != nullptr)
                    std::printf ("frame %d at %u ms: %.4f light, background %.4f\n", frames, juce::Time::getMillisecondCounter() - start,
                                 light, shareOfColour (pixels, PageColours::background));
                if (light > worst)
                {
                    worst = light;
                    worstFrame = frames;
                }
                ++frames;
                shown = looksLikeThePage (pixels);
            }
            pumpMessageLoop (5);
        }
        ASSERT_TRUE (shown) << error;
        if (frames > 1)
            ++openingsWithFramesBeforeThePage;
        EXPECT_LT (worst, 0.02) << "frame " << worstFrame << " of " << frames << " is light";
    }
    EXPECT_GT (openingsWithFramesBeforeThePage, 0) << "no opening of " << openings << " caught a frame before its page ("
                                                   << openingsReadOffTheScreen << " could not read the window's own image)";
}

TEST_F (BundleEditor, OpensAndClosesRepeatedlyWhileAudioProcesses)
{
    RunningPlugin running;
    ASSERT_TRUE (running.loaded);

    for (int i = 0; i < 10; ++i)
    {
        EditorWindow window (running.plugin());
        ASSERT_NE (window.getEditor(), nullptr);
        if (i == 0 || i == 9)
            EXPECT_TRUE (windowShowsThePage (window, pageTimeoutMs)) << "cycle " << i;
        else
            pumpMessageLoop (100 + 40 * i);
    }

    const auto before = running.audio->blocksProcessed();
    pumpMessageLoop (300);
    EXPECT_GT (running.audio->blocksProcessed(), before);
}

/** Counts the web helpers started from now on: each starts from an executable written to the
    temporary folder, here a folder of the test's own. */
struct HelperStarts
{
    HelperStarts()
    {
        folder.createDirectory();
        watch = inotify_init1 (IN_NONBLOCK | IN_CLOEXEC);
        inotify_add_watch (watch, folder.getFullPathName().toRawUTF8(), IN_CREATE | IN_MOVED_TO);
    }

    ~HelperStarts()
    {
        close (watch);
        folder.deleteRecursively();
    }

    int count()
    {
        alignas (inotify_event) char buffer[8192];
        for (;;)
        {
            const auto length = read (watch, buffer, sizeof (buffer));
            if (length <= 0)
                return seen;
            for (ssize_t at = 0; at < length;)
            {
                const auto* event = reinterpret_cast<const inotify_event*> (buffer + at);
                // The executable is written beside its final name and moved there.
                if (event->len > 0 && juce::String (event->name).endsWith ("_juce_linux_subprocess"))
                    ++seen;
                at += (ssize_t) sizeof (inotify_event) + event->len;
            }
        }
    }

    juce::File folder { juce::File::createTempFile ("varo-helper-starts") };
    VaroTest::ScopedEnv tmpdir { "TMPDIR", folder.getFullPathName().toRawUTF8() };
    int watch = -1;
    int seen = 0;
};

// Hosts built on the framework ask whether there is an editor by making one and deleting it at
// once; the web view and its processes wait until the editor is placed in a window.
TEST_F (BundleEditor, AskingWhetherThereIsAnEditorStartsNoWebHelper)
{
    RunningPlugin running;
    ASSERT_TRUE (running.loaded);
    HelperStarts starts;

    EXPECT_TRUE (running.plugin().hasEditor());
    EXPECT_TRUE (running.plugin().hasEditor());
    pumpMessageLoop (200);
    EXPECT_EQ (starts.count(), 0);
    EXPECT_TRUE (descendantProcesses().empty());

    EditorWindow window (running.plugin());
    ASSERT_NE (window.getEditor(), nullptr);
    EXPECT_TRUE (windowShowsThePage (window, pageTimeoutMs));
    EXPECT_EQ (starts.count(), 1);
}

TEST_F (BundleEditor, ResizingIsStoredWithinTheLimits)
{
    RunningPlugin running;
    ASSERT_TRUE (running.loaded);
    EditorWindow window (running.plugin());
    ASSERT_NE (window.getEditor(), nullptr);
    EXPECT_EQ (window.getEditor()->getWidth(), 1024);
    EXPECT_EQ (window.getEditor()->getHeight(), 768);
    ASSERT_TRUE (windowShowsThePage (window, pageTimeoutMs));

    struct Case { int width, height, storedWidth, storedHeight; };
    for (const auto& c : { Case { 800, 600, 800, 600 }, Case { 1300, 900, 1300, 900 }, Case { 320, 200, 500, 300 } })
    {
        window.getEditor()->setSize (c.width, c.height);
        const auto stored = [&]
        {
            auto xml = stateAsXml (running.plugin());
            return xml != nullptr && xml->getIntAttribute ("editorWidth") == c.storedWidth
                && xml->getIntAttribute ("editorHeight") == c.storedHeight;
        };
        EXPECT_TRUE (pumpUntil (stored, 5000)) << c.width << " x " << c.height;
    }
    EXPECT_TRUE (windowShowsThePage (window, 10000));
}

TEST_F (BundleEditor, TornDownWithTheEditorJustOpened)
{
    {
        RunningPlugin running;
        ASSERT_TRUE (running.loaded);
        auto window = std::make_unique<EditorWindow> (running.plugin());
        window.reset();
        running.release();
    }
    // Past the editor's 3-second load check, whose callback must find nothing to do.
    pumpMessageLoop (3500);

    {
        RunningPlugin running;
        ASSERT_TRUE (running.loaded);
        auto window = std::make_unique<EditorWindow> (running.plugin());
        ASSERT_TRUE (windowShowsThePage (*window, pageTimeoutMs));
        window.reset();
        running.release();
    }
    pumpMessageLoop (500);
    EXPECT_TRUE (pumpUntil ([] { return descendantProcesses().empty(); }, 10000));
}

TEST_F (BundleEditor, TwentyOpensAndTwoEditorsAtOnceLeaveNothingBehind)
{
    const int threadsBefore = countThreads();
    ASSERT_TRUE (descendantProcesses().empty());

    {
        RunningPlugin first;
        ASSERT_TRUE (first.loaded);
        for (int i = 0; i < 20; ++i)
        {
            EditorWindow window (first.plugin());
            ASSERT_NE (window.getEditor(), nullptr);
            ASSERT_TRUE (windowShowsThePage (window, pageTimeoutMs)) << "open " << i + 1;
        }

        RunningPlugin second;
        ASSERT_TRUE (second.loaded);
        {
            EditorWindow one (first.plugin());
            EditorWindow two (second.plugin());
            two.setTopLeftPosition (200, 200);
            EXPECT_TRUE (windowShowsThePage (two, pageTimeoutMs));
            two.setTopLeftPosition (0, 0);
            one.toFront (false);
            EXPECT_TRUE (windowShowsThePage (one, pageTimeoutMs));
        }
    }

    // Both instances are gone, so the module's last reference is: its threads and the web
    // processes end with it.
    EXPECT_TRUE (pumpUntil ([] { return descendantProcesses().empty(); }, 15000));
    EXPECT_TRUE (pumpUntil ([&] { return countThreads() == threadsBefore; }, 15000))
        << countThreads() << " threads, " << threadsBefore << " before";
}
} // namespace
