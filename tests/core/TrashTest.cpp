// The desktop's trash as its specification (freedesktop.org) lays it out: where the home trash is,
// how a path is recorded, and a file on another filesystem going to that filesystem's own trash
// rather than being copied.

#include "platform/Trash.h"
#include "support/TempUserFolders.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
using Varo::Platform::trashInfoPath;

// The expected strings show the rule: a space becomes %20, each byte of a multibyte character gets
// its own upper-case %XX, a literal % becomes %25, and + & ? # ( ) are encoded too. Letters,
// digits, '-', '_', '.', '~' and '/' pass unchanged, and a relative path is encoded as it stands
// without being made absolute.
TEST (Trash, RecordsAPathPercentEncodedButForItsSlashes)
{
    const std::pair<std::string, const char*> cases[] = {
        { "/home/u/My Presets/Quick B.json", "/home/u/My%20Presets/Quick%20B.json" },
        { "/a/\xc3\xa9t\xc3\xa9-1_2.~x", "/a/%C3%A9t%C3%A9-1_2.~x" },
        { "/a/100%+b&c?#", "/a/100%25%2Bb%26c%3F%23" },
        { "relative/(x)", "relative/%28x%29" },
    };

    for (const auto& [path, recorded] : cases)
        EXPECT_EQ (trashInfoPath (path), recorded) << path;
}

// The test expects XDG_DATA_HOME to be used only when it is absolute and has no ".." component,
// with the empty value counting as unusable. In every other case the home trash falls back to
// HOME/.local/share/Trash.
TEST (Trash, TheHomeTrashIsInTheDataFolderElseInHome)
{
    VaroTest::ScopedEnv home ("HOME", "/home/someone");
    {
        VaroTest::ScopedEnv data ("XDG_DATA_HOME", "/data/here");
        EXPECT_EQ (Varo::Platform::homeTrashFolder()->getFullPathName(), "/data/here/Trash");
    }
    for (const char* unusable : { "relative/data", "/data/../etc", "" })
    {
        VaroTest::ScopedEnv data ("XDG_DATA_HOME", unusable);
        EXPECT_EQ (Varo::Platform::homeTrashFolder()->getFullPathName(), "/home/someone/.local/share/Trash") << unusable;
    }
    // With no data folder and a relative HOME there is no home trash at all, and moveToTrash must
    // then return a failed result.
    VaroTest::ScopedEnv noData ("XDG_DATA_HOME", nullptr);
    VaroTest::ScopedEnv noHome ("HOME", "relative");
    EXPECT_FALSE (Varo::Platform::homeTrashFolder().has_value());
    EXPECT_TRUE (Varo::Platform::moveToTrash (juce::File ("/nonexistent/x.json")).failed());
}

TEST (Trash, AFolderIsNotTakenAndAFileGoesWholeWithItsRecord)
{
    VaroTest::TempUserFolders folders;
    const auto file = folders.root.getChildFile ("A B.json");
    ASSERT_TRUE (file.replaceWithText ("content"));

    // Trashing the config entry must fail. The file is then moved whole: nothing is left at its
    // old path, its bytes sit under files/ with the same name, and a record sits under info/ named
    // after the file plus .trashinfo.
    EXPECT_TRUE (Varo::Platform::moveToTrash (folders.root.getChildFile ("config")).failed());
    ASSERT_TRUE (Varo::Platform::moveToTrash (file).wasOk());
    EXPECT_FALSE (file.exists());
    EXPECT_EQ (folders.trash().getChildFile ("files/A B.json").loadFileAsString(), "content");
    // The record starts with the [Trash Info] header and a Path line holding the absolute path
    // encoded exactly as trashInfoPath does it. A DeletionDate line follows, and since its value
    // changes on every run only its key is matched.
    EXPECT_TRUE (folders.trash().getChildFile ("info/A B.json.trashinfo").loadFileAsString()
                     .startsWith ("[Trash Info]\nPath=" + trashInfoPath (file.getFullPathName().toStdString()) + "\nDeletionDate="));

    // Only the permission bits of the files folder are kept; 0700 grants read, write and search to
    // the owner and nothing to group or others.
    struct stat info {};
    ASSERT_EQ (::stat (folders.trash().getChildFile ("files").getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0700u) << "the trash's folders are the user's alone";
}

TEST (Trash, AFileOnAnotherFilesystemGoesToThatFilesystemsTrash)
{
    // /dev/shm is a filesystem of its own on most Linux systems; the home trash is in /tmp.
    struct stat shm {}, tmp {};
    const juce::File top ("/dev/shm");

    // The test needs /dev/shm to exist, to be on a different device from /tmp (compared by
    // st_dev), and to be writable by this user.
    if (::stat ("/dev/shm", &shm) != 0 || ::stat ("/tmp", &tmp) != 0 || shm.st_dev == tmp.st_dev || ::access ("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "no second writable filesystem at /dev/shm";

    // A shared .Trash may already hold other users' items, so the test skips rather than touch it.
    if (top.getChildFile (".Trash").isDirectory())
        GTEST_SKIP() << "a shared .Trash is there: not this test's to use";

    VaroTest::TempUserFolders folders;
    // The process id in the name keeps test runs that happen at the same time from colliding in
    // the shared /dev/shm.
    const auto name = "varo-trash-test-" + juce::String (::getpid()) + ".json";
    const auto file = top.getChildFile (name);
    ASSERT_TRUE (file.replaceWithText ("elsewhere"));

    // The per-user trash at the top of a filesystem is .Trash- followed by the numeric user id.
    // Whether it existed beforehand decides whether the cleanup below removes it.
    const auto own = top.getChildFile (".Trash-" + juce::String ((int) ::getuid()));
    const auto existed = own.isDirectory();
    // The home trash is passed explicitly here, so the test can check afterwards that it was never
    // touched.
    const auto result = Varo::Platform::moveToTrash (file, folders.trash());

    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
    EXPECT_FALSE (file.exists());
    // The home trash folder must not even be created when the file goes to another filesystem's
    // trash.
    EXPECT_FALSE (folders.trash().exists()) << "nothing in the home trash: it is on another filesystem";
    EXPECT_EQ (own.getChildFile ("files/" + name).loadFileAsString(), "elsewhere");
    // The Path line is relative to the top of the filesystem, so a file sitting directly in
    // /dev/shm is recorded by its bare name.
    EXPECT_TRUE (own.getChildFile ("info/" + name + ".trashinfo").loadFileAsString().startsWith ("[Trash Info]\nPath=" + name + "\n"))
        << "the path is recorded from the top of its filesystem";

    // Cleanup removes only this test's two entries, and removes the trash folder as well only if
    // this test created it.
    own.getChildFile ("files/" + name).deleteFile();
    own.getChildFile ("info/" + name + ".trashinfo").deleteFile();

    if (! existed)
        own.deleteRecursively();
}
} // namespace
