/*
 * Tests when the load-failure advice is shown, what its answer writes, where its marker lives and
 * which text each host kind gets. A fake presenter records the one box instead of showing it and
 * keeps the answer callback, so a test can answer later by hand. Each test builds its marker's
 * state inside a fresh temporary folder. Environment variables are set and put back around the
 * marker lookup, so the user's real folders are never read.
 */
#include "editor/LoadFailureAdvice.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <sys/stat.h>

namespace
{
using Varo::HostKind;

// Counts shows and keeps the last title, message and answer; the close it hands back does nothing.
struct FakePresenter final : Varo::AdvicePresenter
{
    Varo::CloseAdvice show (const juce::String& t, const juce::String& m, std::function<void (bool)> answer) override
    {
        ++shown;
        title = t;
        message = m;
        onAnswer = std::move (answer);
        return [] {};
    }
    int shown = 0;
    juce::String title, message;
    std::function<void (bool)> onAnswer;
};

// none leaves the path empty, file puts a regular file there, folder a directory, fifo a named
// pipe, and noUserFolder gives no path at all.
enum class Marker { none, file, folder, fifo, noUserFolder };

struct AdviceCase
{
    const char* name;
    bool pageLoaded;
    Marker marker;
    HostKind host;
    bool shown;
    const char* textFragment;
};

class AdviceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fresh path in the temporary folder, turned into a directory so markers can be made
        // below it.
        root = juce::File::createTempFile ("varo-advice");
        root.createDirectory();
    }
    void TearDown() override { root.deleteRecursively(); }

    std::optional<juce::File> markerFor (Marker kind)
    {
        if (kind == Marker::noUserFolder)
            return std::nullopt;
        const auto file = root.getChildFile ("Halden Studios/Varo Pro/.webview-warning-dismissed");
        if (kind == Marker::file)
            file.create();
        if (kind == Marker::folder)
            file.createDirectory();
        // mkfifo makes no parent folders, unlike File::create and createDirectory, so the parent
        // is made first.
        if (kind == Marker::fifo)
        {
            file.getParentDirectory().createDirectory();
            ::mkfifo (file.getFullPathName().toRawUTF8(), 0600);
        }
        return file;
    }

    juce::File root;
};

class AdviceTable : public AdviceTest, public ::testing::WithParamInterface<AdviceCase> {};

TEST_P (AdviceTable, ShownOnlyWhenThePageFailedAndTheUserHasNotSilencedIt)
{
    const auto& c = GetParam();
    FakePresenter presenter;
    // The result, taken as bool, must agree with whether the presenter was asked to show a box.
    EXPECT_EQ ((bool) Varo::adviseIfPageFailedToLoad (c.pageLoaded, markerFor (c.marker), c.host, presenter), c.shown);
    EXPECT_EQ (presenter.shown, c.shown ? 1 : 0);
    if (c.shown)
    {
        EXPECT_EQ (presenter.title, "Interface Failed to Load");
        EXPECT_TRUE (presenter.message.contains (c.textFragment)) << presenter.message;
    }
}

// Only a regular file silences the advice: a folder or a named pipe at the marker's path still
// lets it show, and a loaded page shows nothing whatever the host.
INSTANTIATE_TEST_SUITE_P (Editor, AdviceTable, ::testing::Values (
    AdviceCase { "loadedPage", true, Marker::none, HostKind::other, false, "" },
    AdviceCase { "loadedPageInLive", true, Marker::none, HostKind::abletonLive6to11, false, "" },
    AdviceCase { "silenced", false, Marker::file, HostKind::other, false, "" },
    AdviceCase { "silencedInLive", false, Marker::file, HostKind::abletonLiveOther, false, "" },
    AdviceCase { "folderInTheWay", false, Marker::folder, HostKind::other, true, "display scaling settings" },
    AdviceCase { "fifoInTheWay", false, Marker::fifo, HostKind::other, true, "display scaling settings" },
    AdviceCase { "otherHost", false, Marker::none, HostKind::other, true, "display scaling settings" },
    AdviceCase { "live11", false, Marker::none, HostKind::abletonLive6to11, true, "Options > Preferences > Look/Feel" },
    AdviceCase { "live12", false, Marker::none, HostKind::abletonLiveOther, true, "Right-click the plugin title bar" },
    AdviceCase { "noUserFolder", false, Marker::noUserFolder, HostKind::other, true, "display scaling settings" }),
    [] (const auto& p) { return std::string (p.param.name); });

TEST_F (AdviceTest, DontShowAgainCreatesTheEmptyMarkerWithItsFolders)
{
    FakePresenter presenter;
    const auto marker = markerFor (Marker::none);
    ASSERT_TRUE ((bool) Varo::adviseIfPageFailedToLoad (false, marker, HostKind::other, presenter));
    // Showing alone writes nothing, not even the marker's folder.
    EXPECT_FALSE (marker->getParentDirectory().exists());

    // Answering true, as "Don't show again" does, makes the empty marker and its folders, and the
    // next failed load shows no box.
    presenter.onAnswer (true);
    EXPECT_TRUE (marker->existsAsFile());
    EXPECT_EQ (marker->getSize(), 0);

    FakePresenter next;
    EXPECT_FALSE ((bool) Varo::adviseIfPageFailedToLoad (false, marker, HostKind::other, next));
}

TEST_F (AdviceTest, OkCreatesNothingAndTheAdviceComesBack)
{
    FakePresenter presenter;
    const auto marker = markerFor (Marker::none);
    Varo::adviseIfPageFailedToLoad (false, marker, HostKind::other, presenter);
    // Answering false leaves no marker and no vendor folder, so the next failed load advises
    // again.
    presenter.onAnswer (false);
    EXPECT_FALSE (marker->exists());
    EXPECT_FALSE (root.getChildFile ("Halden Studios").exists());

    FakePresenter next;
    EXPECT_TRUE ((bool) Varo::adviseIfPageFailedToLoad (false, marker, HostKind::other, next));
}

// With no user folder the answer has nowhere to go; nothing may appear at the root of the file
// system instead.
TEST_F (AdviceTest, WithoutAUserFolderNothingIsWritten)
{
    FakePresenter presenter;
    Varo::adviseIfPageFailedToLoad (false, std::nullopt, HostKind::other, presenter);
    presenter.onAnswer (true);
    EXPECT_FALSE (juce::File ("/Halden Studios").exists());
    EXPECT_FALSE (juce::File ("/.webview-warning-dismissed").exists());
}

/** Sets environment variables for one test and puts them back. */
struct ScopedEnvironment
{
    explicit ScopedEnvironment (std::initializer_list<std::pair<const char*, const char*>> values)
    {
        for (const auto& [name, value] : values)
        {
            const char* old = std::getenv (name);
            // The old value is copied into a std::string because a later setenv may invalidate the
            // pointer getenv returned.
            saved.push_back ({ name, old != nullptr, old != nullptr ? old : "" });
            // A null value means the variable is unset for the test.
            if (value != nullptr)
                setenv (name, value, 1);
            else
                unsetenv (name);
        }
    }
    ~ScopedEnvironment()
    {
        // Puts back each variable as it was, unsetting the ones that were not set before.
        for (const auto& s : saved)
            s.wasSet ? (void) setenv (s.name.c_str(), s.value.c_str(), 1) : (void) unsetenv (s.name.c_str());
    }
    struct Saved { std::string name; bool wasSet; std::string value; };
    std::vector<Saved> saved;
};

TEST_F (AdviceTest, TheMarkerLivesBesideTheWebViewDataInTheUserFolder)
{
    {
        ScopedEnvironment env ({ { "XDG_CONFIG_HOME", root.getFullPathName().toRawUTF8() } });
        const auto marker = Varo::dismissedAdviceMarker();
        ASSERT_TRUE (marker.has_value());
        EXPECT_EQ (*marker, root.getChildFile ("Halden Studios/Varo Pro/.webview-warning-dismissed"));
    }
    {
        // With neither XDG_CONFIG_HOME nor HOME set there is no user folder, so no marker path.
        ScopedEnvironment env ({ { "XDG_CONFIG_HOME", nullptr }, { "HOME", nullptr } });
        EXPECT_FALSE (Varo::dismissedAdviceMarker().has_value());
    }
}

TEST (AdviceTexts, OneForEachHostKind)
{
    EXPECT_EQ (Varo::loadFailureAdviceMessage (HostKind::other),
               "Varo's interface failed to load. This may be caused by display scaling settings in your DAW.\n\n"
               "Try disabling any plugin window scaling options in your DAW's preferences, then close and reopen this plugin.");
    // Ableton Live 6 to 11 gets numbered steps ending in saving and reopening the set; other Live
    // versions are told to uncheck Auto-Scale Plugin.
    EXPECT_TRUE (Varo::loadFailureAdviceMessage (HostKind::abletonLive6to11).endsWith ("3. Save your Live Set and reopen it (or restart Ableton)"));
    EXPECT_TRUE (Varo::loadFailureAdviceMessage (HostKind::abletonLiveOther).contains ("2. Uncheck 'Auto-Scale Plugin'\n"));
    // The test runner is no host the detection recognises, so it reports other.
    EXPECT_EQ (Varo::detectHostKind(), HostKind::other);
}
} // namespace
