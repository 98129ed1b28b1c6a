#include "platform/Trash.h"

#include "platform/UserFolders.h"
#include "platform/Utf8.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Linux only, like the rest of the platform layer. The trash is the desktop's own (the freedesktop.org
// Trash specification): a folder "files" holding what was thrown away and a folder "info" holding, for
// each, NAME.trashinfo with the path it came from and when. A file goes in by rename only: a file on a
// filesystem whose trash cannot be used stays where it is, rather than be copied somewhere and lost
// from sight.

namespace Varo::Platform
{
namespace
{
    std::string pathOf (const juce::File& file) { return file.getFullPathName().toStdString(); }

    juce::Result failure (const juce::String& why)
    {
        return juce::Result::fail ("Could not move the file to the trash: " + why);
    }

    juce::String lastError() { return std::strerror (errno); }

    /** An absolute folder named by an environment variable (unset when it is relative, holds "." or
        ".." pieces, is the root or is not valid UTF-8). */
    std::optional<juce::File> folderFromEnvironment (const char* name)
    {
        const auto value = environmentText (name);

        if (! value.has_value() || ! value->startsWithChar ('/'))
            return std::nullopt;

        for (const auto& piece : juce::StringArray::fromTokens (*value, "/", {}))
            if (piece == "." || piece == "..")
                return std::nullopt;

        const juce::File folder { *value };

        if (folder.getFullPathName().isEmpty() || folder.isRoot())
            return std::nullopt;

        return folder;
    }

    /** The device of a path, or of its nearest existing parent. */
    bool deviceOf (juce::File path, dev_t& device)
    {
        for (;;)
        {
            struct stat info {};

            if (::stat (pathOf (path).c_str(), &info) == 0)
            {
                device = info.st_dev;
                return true;
            }

            if (path.isRoot())
                return false;

            path = path.getParentDirectory();
        }
    }

    /** A folder of a trash, made (readable by its owner only) when it is missing: true when it is a
        folder of this user's, not a link. */
    bool ownFolder (const std::string& path)
    {
        if (::mkdir (path.c_str(), 0700) != 0 && errno != EEXIST)
            return false;

        struct stat info {};
        return ::lstat (path.c_str(), &info) == 0 && S_ISDIR (info.st_mode) && info.st_uid == ::getuid();
    }

    /** The top of the filesystem a path lies on: its highest parent on the same device. */
    juce::File topOfFilesystem (const juce::File& file, dev_t device)
    {
        auto top = file.getParentDirectory();

        while (! top.isRoot())
        {
            const auto parent = top.getParentDirectory();
            struct stat info {};

            if (::stat (pathOf (parent).c_str(), &info) != 0 || info.st_dev != device)
                break;

            top = parent;
        }

        return top;
    }

    struct Trash
    {
        juce::File folder;
        juce::String recordedPath; // the file's path as its information file records it
    };

    juce::String deletionDate()
    {
        const auto now = std::time (nullptr);
        std::tm local {};
        ::localtime_r (&now, &local);
        char text[32] {};
        std::strftime (text, sizeof (text), "%Y-%m-%dT%H:%M:%S", &local);
        return text;
    }

    /** The name the file takes in the trash: its own, or with ".2", ".3" … before the extension. */
    juce::String nameInTrash (const juce::File& file, int attempt)
    {
        if (attempt == 1)
            return file.getFileName();

        return file.getFileNameWithoutExtension() + "." + juce::String (attempt) + file.getFileExtension();
    }

    juce::Result moveInto (const Trash& trash, const juce::File& file)
    {
        const auto files = pathOf (trash.folder) + "/files";
        const auto info = pathOf (trash.folder) + "/info";

        if (! ownFolder (pathOf (trash.folder)) || ! ownFolder (files) || ! ownFolder (info))
            return failure ("the trash folder " + trash.folder.getFullPathName() + " cannot be used");

        const auto record = "[Trash Info]\nPath=" + trash.recordedPath + "\nDeletionDate=" + deletionDate() + "\n";
        const auto recordBytes = record.toStdString();

        for (int attempt = 1; attempt <= 10000; ++attempt)
        {
            const auto name = nameInTrash (file, attempt).toStdString();
            const auto infoPath = info + "/" + name + ".trashinfo";
            const auto target = files + "/" + name;

            // The information file claims the name (created only when it is not there yet).
            const auto fd = ::open (infoPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);

            if (fd < 0)
            {
                if (errno == EEXIST)
                    continue;

                return failure (lastError());
            }

            struct stat existing {};

            if (::lstat (target.c_str(), &existing) == 0)
            {
                ::close (fd);
                ::unlink (infoPath.c_str());
                continue;
            }

            const auto written = ::write (fd, recordBytes.data(), recordBytes.size()) == (ssize_t) recordBytes.size();
            const auto closed = ::close (fd) == 0;

            if (! written || ! closed)
            {
                const auto why = lastError();
                ::unlink (infoPath.c_str());
                return failure (why);
            }

            if (std::rename (pathOf (file).c_str(), target.c_str()) != 0)
            {
                const auto why = lastError();
                ::unlink (infoPath.c_str());
                return failure (why);
            }

            return juce::Result::ok();
        }

        return failure ("the trash holds too many files of that name");
    }
} // namespace

juce::String trashInfoPath (const std::string& path)
{
    static const char* const hex = "0123456789ABCDEF";
    std::string out;

    for (const auto byte : path)
    {
        const auto c = (unsigned char) byte;

        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~' || c == '/')
        {
            out += (char) c;
        }
        else
        {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }

    return juce::String (out);
}

std::optional<juce::File> homeTrashFolder()
{
    if (const auto data = folderFromEnvironment ("XDG_DATA_HOME"))
        return appendPathElement (*data, "Trash");

    if (const auto home = folderFromEnvironment ("HOME"))
        return appendPathElement (appendPathElement (appendPathElement (*home, ".local"), "share"), "Trash");

    return std::nullopt;
}

juce::Result moveToTrash (const juce::File& file)
{
    const auto home = homeTrashFolder();

    if (! home.has_value())
        return failure ("no home folder to hold the trash");

    return moveToTrash (file, *home);
}

juce::Result moveToTrash (const juce::File& file, const juce::File& homeTrash)
{
    struct stat info {};

    if (::lstat (pathOf (file).c_str(), &info) != 0)
        return failure (lastError());

    if (S_ISDIR (info.st_mode))
        return failure ("it is a folder");

    // The home trash, when it lies on the file's filesystem (its folders are made as needed).
    dev_t trashDevice {};

    if (deviceOf (homeTrash, trashDevice) && trashDevice == info.st_dev)
    {
        if (homeTrash.getParentDirectory().createDirectory().failed())
            return failure ("the trash folder " + homeTrash.getFullPathName() + " cannot be made");

        return moveInto ({ homeTrash, trashInfoPath (pathOf (file)) }, file);
    }

    // Else the trash at the top of the file's own filesystem, with the path recorded from there.
    const auto top = topOfFilesystem (file, info.st_dev);
    const auto uid = juce::String ((int) ::getuid());
    const auto relative = pathOf (file).substr (top.isRoot() ? 1 : pathOf (top).size() + 1);
    const auto shared = appendPathElement (top, ".Trash");
    struct stat sharedInfo {};

    // A shared trash counts only as a real folder with the sticky bit (no link, no folder anyone
    // could replace); then the user's own part of it.
    if (::lstat (pathOf (shared).c_str(), &sharedInfo) == 0 && S_ISDIR (sharedInfo.st_mode) && (sharedInfo.st_mode & S_ISVTX) != 0)
        if (moveInto ({ appendPathElement (shared, uid), trashInfoPath (relative) }, file).wasOk())
            return juce::Result::ok();

    const auto own = moveInto ({ appendPathElement (top, ".Trash-" + uid), trashInfoPath (relative) }, file);

    if (own.failed())
        return failure ("the file lies on another drive (" + top.getFullPathName() + ") whose trash cannot be used; it was left where it is");

    return own;
}
} // namespace Varo::Platform
