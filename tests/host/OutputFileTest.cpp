/*
 * Tests OutputFile, which writes to a temporary file in the target's folder and replaces the
 * target only when finish succeeds. Each test works inside a Folder, a fresh temporary directory
 * that is deleted afterwards. Snapshots of its entries taken before and after show that nothing
 * else was created, replaced or left behind. writeWhole chains create, write and finish and stops
 * at the first failure, leaving its message in error. The cases cover replacement, an abandoned
 * file, name collisions through an injected NameSource, a full disk, the name length limit,
 * refused targets, and literal path handling.
 */
#include "OutputFile.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

// Every file the tool writes: whole or not at all, through a temporary that is its own, never
// harming what it did not make.
namespace
{
using VaroHost::OutputFile;

struct Folder
{
    // createTempFile returns a new unused path, and that path is made into the test's directory.
    Folder() : root (juce::File::createTempFile ("outputs")) { root.createDirectory(); }
    ~Folder()
    {
        // A tmpfs mounted on the root must be unmounted first, or the recursive delete would only
        // empty the mount.
        if (mounted)
            ::umount (root.getFullPathName().toRawUTF8());
        root.deleteRecursively();
    }

    std::string path (const std::string& name) const { return root.getFullPathName().toStdString() + "/" + name; }

    /** Every entry, hidden ones and dangling links included, with what shows it was changed or replaced. */
    std::map<std::string, std::string> entries() const
    {
        std::map<std::string, std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator (root.getFullPathName().toStdString()))
        {
            // lstat is used rather than stat, so a link reports on itself and a dangling link is
            // still listed.
            struct stat info {};
            ::lstat (entry.path().c_str(), &info);
            // Each name maps to mode/inode/size. An entry replaced by rename gets a new inode, and
            // a rewritten one changes size, so comparing two maps catches both.
            found[entry.path().filename().string()] = std::to_string (info.st_mode) + "/" + std::to_string (info.st_ino) + "/"
                                                     + std::to_string (info.st_size);
        }
        return found;
    }

    juce::File root;
    bool mounted = false;
};

std::string contentOf (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    // Reads the whole file as bytes. A missing file gives an empty string.
    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}

// The temporary stream is flushed and closed at the end of the statement, before the next step
// reads the file.
void writeText (const std::string& path, const std::string& text) { std::ofstream (path, std::ios::binary) << text; }

bool writeWhole (const std::string& target, const std::string& bytes, juce::String& error, OutputFile::NameSource names = {})
{
    auto file = OutputFile::create (target, error, std::move (names));
    // The && chain skips write when create returned null and calls finish only after a complete
    // write.
    return file != nullptr && file->write (bytes.data(), bytes.size(), error) && file->finish (error);
}

TEST (OutputFile, ReplacesTheTargetOnlyOnceTheWholeFileIsWritten)
{
    Folder folder;
    const auto target = folder.path ("out.wav");
    writeText (target, "an older render");

    // umask 022 makes the expected 0644 independent of the environment. It is restored after
    // finish.
    const auto mask = ::umask (022);
    juce::String error;
    auto file = OutputFile::create (target, error);
    ASSERT_NE (file, nullptr) << error;
    ASSERT_TRUE (file->write ("new bytes", 9, error)) << error;
    // Before finish, the target still holds its old bytes and the temporary is the only other
    // entry.
    EXPECT_EQ (contentOf (target), "an older render");
    EXPECT_EQ (folder.entries().size(), 2u);

    struct stat info {};
    ASSERT_EQ (::stat (file->getTemporaryPath(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0644u) << "a normal new file's mode";
    // At most 10 characters, so the temporary name stays within the folder's limit even when the
    // target name is at its 255-byte maximum.
    EXPECT_LE (juce::File (file->getTemporaryPath()).getFileName().length(), 10) << "short enough for any folder";

    ASSERT_TRUE (file->finish (error)) << error;
    ::umask (mask);
    EXPECT_EQ (contentOf (target), "new bytes");
    // finish renamed the temporary over the target, so only the target remains.
    EXPECT_EQ (folder.entries().size(), 1u);
}

TEST (OutputFile, AnUnfinishedFileIsRemovedAndTheOlderOneStays)
{
    Folder folder;
    const auto target = folder.path ("out.png");
    writeText (target, "an older picture");
    const auto before = folder.entries();
    {
        juce::String error;
        // This scope ends without finish, so destroying the file must remove its temporary.
        auto file = OutputFile::create (target, error);
        ASSERT_NE (file, nullptr) << error;
        ASSERT_TRUE (file->write ("half", 4, error));
    }
    // Equal snapshots show the target kept its inode and size and that no temporary was left.
    EXPECT_EQ (folder.entries(), before);
    EXPECT_EQ (contentOf (target), "an older picture");
}

TEST (OutputFile, WhatSitsAtACandidateNameIsNeverTouched)
{
    Folder folder;
    // Five candidate names are taken, by a file, a link, a dangling link, a folder and a FIFO.
    // create must pass over each one and settle on the sixth.
    writeText (folder.path (".vh-file01"), "someone's file");
    writeText (folder.path ("elsewhere"), "a link's target");
    ASSERT_EQ (::symlink ("elsewhere", folder.path (".vh-link01").c_str()), 0);
    ASSERT_EQ (::symlink ("nowhere", folder.path (".vh-dang01").c_str()), 0);
    ASSERT_EQ (::mkdir (folder.path (".vh-fold01").c_str(), 0755), 0);
    ASSERT_EQ (::mkfifo (folder.path (".vh-fifo01").c_str(), 0644), 0);
    const auto before = folder.entries();

    // The same collisions are tried once with the file abandoned and once with it finished.
    for (const bool finished : { false, true })
    {
        std::vector<std::string> candidates { ".vh-file01", ".vh-link01", ".vh-dang01", ".vh-fold01", ".vh-fifo01", ".vh-mine01" };
        size_t next = 0;
        // The list holds six names, so create must succeed by its sixth request for a name.
        const auto names = [&] { return candidates[next++]; };

        juce::String error;
        auto file = OutputFile::create (folder.path ("out.wav"), error, names);
        ASSERT_NE (file, nullptr) << error;
        EXPECT_EQ (std::string (file->getTemporaryPath()), folder.path (".vh-mine01"));
        ASSERT_TRUE (file->write ("render", 6, error));
        if (finished)
            ASSERT_TRUE (file->finish (error)) << error;
        // reset destroys the file here, which removes the temporary in the unfinished round.
        file.reset();

        auto after = folder.entries();
        if (finished)
        {
            EXPECT_EQ (contentOf (folder.path ("out.wav")), "render");
            // out.wav is the only new entry. Every pre-existing entry must match its snapshot,
            // inode included.
            after.erase ("out.wav");
        }
        EXPECT_EQ (after, before);
    }
    // Checking the content also shows that nothing was written through the link into its target.
    EXPECT_EQ (contentOf (folder.path (".vh-file01")), "someone's file");
    EXPECT_EQ (contentOf (folder.path ("elsewhere")), "a link's target");
}

TEST (OutputFile, AFullDiskLeavesTheOlderFileAndNoTemporary)
{
    Folder folder;
    // A tiny file system of its own where one can be mounted; else the process's file size limit.
    folder.mounted = ::mount ("tmpfs", folder.root.getFullPathName().toRawUTF8(), "tmpfs", 0, "size=64k") == 0;
    const auto target = folder.path ("out.png");
    writeText (target, "an older picture");
    const auto before = folder.entries();

    rlimit previous {};
    ::getrlimit (RLIMIT_FSIZE, &previous);
    // With SIGXFSZ ignored, exceeding the size limit makes the write fail with an error instead of
    // ending the process.
    const auto previousHandler = std::signal (SIGXFSZ, SIG_IGN);
    if (! folder.mounted)
    {
        // Only the soft limit is lowered. Keeping the hard limit lets the previous value be
        // restored.
        rlimit limited { 64 * 1024, previous.rlim_max };
        ::setrlimit (RLIMIT_FSIZE, &limited);
    }

    juce::String error;
    // 1 << 20 is 1 MiB, sixteen times the 64 KiB cap.
    const bool written = writeWhole (target, std::string (1 << 20, 'x'), error);
    ::setrlimit (RLIMIT_FSIZE, &previous);
    std::signal (SIGXFSZ, previousHandler);

    EXPECT_FALSE (written);
    EXPECT_TRUE (error.startsWith ("writing " + juce::String (target) + " failed: ")) << error;
    // The message depends on the route taken: a full tmpfs reports no space, and the size limit
    // reports a file too large.
    EXPECT_TRUE (error.contains ("No space left on device") || error.contains ("File too large")) << error;
    EXPECT_EQ (folder.entries(), before);
    EXPECT_EQ (contentOf (target), "an older picture");
}

TEST (OutputFile, TakesANameAsLongAsTheFolderTakes)
{
    Folder folder;
    juce::String error;
    // 255 bytes is the usual per-name limit on Linux file systems.
    const std::string longest (255, 'n');
    ASSERT_TRUE (writeWhole (folder.path (longest), "whole", error)) << error;
    EXPECT_EQ (contentOf (folder.path (longest)), "whole");

    // One more byte is refused at creation, before anything is written.
    EXPECT_FALSE (writeWhole (folder.path (longest + "n"), "whole", error));
    EXPECT_EQ (error, "cannot create " + juce::String (folder.path (longest + "n")) + ": File name too long");
    // Only the 255-byte file exists, so the refused name left no temporary behind.
    EXPECT_EQ (folder.entries().size(), 1u);
}

TEST (OutputFile, RefusesWhatIsNotARegularFileOrANewName)
{
    Folder folder;
    ASSERT_EQ (::mkdir (folder.path ("folder").c_str(), 0755), 0);
    ASSERT_EQ (::symlink ("folder", folder.path ("link").c_str()), 0);
    ASSERT_EQ (::mkfifo (folder.path ("fifo").c_str(), 0644), 0);
    writeText (folder.path ("file"), "a file");
    const auto before = folder.entries();

    // A trailing slash is refused as naming a folder. A path whose parent is a regular file is
    // reported as having no folder, just like a missing parent.
    const std::pair<std::string, std::string> cases[] = {
        { "folder", "it is a folder" },
        { "folder/", "it names a folder, not a file" },
        { "link", "it is a symbolic link (only a regular file or a new name is written)" },
        { "fifo", "it is a FIFO (only a regular file or a new name is written)" },
        { "missing/out.wav", "no folder " + folder.path ("missing") },
        { "file/out.wav", "no folder " + folder.path ("file") },
    };
    for (const auto& [name, problem] : cases)
    {
        juce::String error;
        EXPECT_EQ (OutputFile::create (folder.path (name), error), nullptr) << name;
        EXPECT_EQ (error, "cannot create " + juce::String (folder.path (name)) + ": " + juce::String (problem));
    }
    EXPECT_EQ (folder.entries(), before);
}

TEST (OutputFile, PathsAreTakenLiterally)
{
    // A leading ~ is not expanded. Relative paths are joined to the working directory, and
    // absolute paths are kept as given.
    const auto here = juce::File::getCurrentWorkingDirectory().getFullPathName().toStdString();
    EXPECT_EQ (VaroHost::absolutePath ("~/x.wav"), here + "/~/x.wav");
    EXPECT_EQ (VaroHost::absolutePath ("~nobody/x.wav"), here + "/~nobody/x.wav");
    EXPECT_EQ (VaroHost::absolutePath ("a b/x.wav"), here + "/a b/x.wav");
    EXPECT_EQ (VaroHost::absolutePath ("/abs/~/x.wav"), "/abs/~/x.wav");
}
} // namespace
