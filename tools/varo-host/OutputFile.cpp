/*
 * Writes a file whole or not at all, and turns the user's paths into absolute ones. create checks
 * the target with outputTargetProblem, then opens a new temporary file in the same folder under a
 * name from the NameSource. write and seek go through that descriptor, tracking the position and
 * the furthest byte written. finish syncs the file, compares its size on disk with that furthest
 * byte, closes it, checks the target again and renames the temporary onto it. On any failure
 * discard unlinks the temporary and sets the descriptor to -1, and the destructor discards an
 * object whose finish did not succeed.
 */
#include "OutputFile.h"

#include "WavIo.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace VaroHost
{
std::string absolutePath (const std::string& path)
{
    // An absolute path is returned as it is. Otherwise getcwd fills a buffer that starts at
    // PATH_MAX and doubles each time it reports ERANGE.
    if (! path.empty() && path[0] == '/')
        return path;

    std::string folder (PATH_MAX, '\0');
    while (::getcwd (folder.data(), folder.size()) == nullptr && errno == ERANGE)
        folder.resize (folder.size() * 2);
    // getcwd leaves a NUL-terminated string inside a larger buffer, so the buffer is cut at strlen
    // to drop the unused bytes.
    folder.resize (std::strlen (folder.c_str()));
    if (path.empty())
        return folder;
    // For example, folder "/home/u" and path "a.wav" give "/home/u/a.wav". At the root, "/" and
    // "a.wav" give "/a.wav" rather than "//a.wav".
    return folder == "/" ? "/" + path : folder + "/" + path;
}

juce::String pathText (const std::string& path)
{
    return juce::String::fromUTF8 (path.data(), (int) path.size());
}

namespace
{
    /** The folder and the name of an absolute path ("/" for a name at the root). */
    std::pair<std::string, std::string> splitPath (const std::string& path)
    {
        // The path is split at the last slash. "/a/b.wav" gives ("/a", "b.wav") and "/b.wav" gives
        // ("/", "b.wav"). A path ending in a slash gives an empty name, which outputTargetProblem
        // refuses.
        const auto slash = path.find_last_of ('/');
        if (slash == std::string::npos)
            return { ".", path };
        return { slash == 0 ? "/" : path.substr (0, slash), path.substr (slash + 1) };
    }

    std::string randomName()
    {
        static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        // There is one generator for the whole process, seeded once from the random device mixed
        // with the process id, so each call gives a further name.
        static std::mt19937_64 generator { std::random_device{}() ^ (std::uint64_t) ::getpid() };
        // The 62 letters and digits are indices 0 to 61; sizeof also counts the closing NUL, hence
        // the minus two.
        std::uniform_int_distribution<int> pick (0, (int) sizeof (letters) - 2);
        std::string name = ".vh-";
        for (int i = 0; i < 6; ++i)
            name += letters[pick (generator)];
        return name;
    }

    juce::String systemReason (int error) { return juce::String (std::strerror (error)); }

    /** Why no file can be made in the folder (it is missing, or not one this process may write in). */
    juce::String folderProblem (const std::string& folder)
    {
        struct stat info {};
        // stat follows links, so a folder reached through a symbolic link counts as a folder here.
        if (::stat (folder.c_str(), &info) != 0 || ! S_ISDIR (info.st_mode))
            return "no folder " + pathText (folder);
        // Adding an entry needs write permission on the folder, and reaching into it needs search
        // (execute) permission.
        if (::access (folder.c_str(), W_OK | X_OK) != 0)
            return "no permission to write in " + pathText (folder);
        return {};
    }
} // namespace

juce::String outputTargetProblem (const std::string& target)
{
    const auto [folder, name] = splitPath (target);
    if (name.empty() || name == "." || name == "..")
        return "it names a folder, not a file";

    struct stat info {};
    // lstat does not follow links, so a symbolic link at the target is reported as a link and not
    // as what it points to.
    if (::lstat (target.c_str(), &info) == 0)
    {
        // An existing regular file may be replaced. Its replacement is created in the same folder,
        // so that folder must still be writable.
        if (S_ISREG (info.st_mode))
            return folderProblem (folder);
        if (S_ISDIR (info.st_mode))
            return "it is a folder";
        return "it is " + describeFileKind (info.st_mode) + " (only a regular file or a new name is written)";
    }
    // ENOENT means nothing is there yet. ENOTDIR means a part of the folder path is not a folder,
    // which folderProblem then reports as no folder. Any other error is given with the system's
    // reason.
    if (errno != ENOENT && errno != ENOTDIR)
        return systemReason (errno);

    return folderProblem (folder);
}

std::unique_ptr<OutputFile> OutputFile::create (const std::string& target, juce::String& error, NameSource names)
{
    const auto cannot = "cannot create " + pathText (target) + ": ";
    if (const auto problem = outputTargetProblem (target); problem.isNotEmpty())
    {
        error = cannot + problem;
        return nullptr;
    }

    const auto folder = splitPath (target).first;
    if (! names)
        names = randomName;

    // O_EXCL with O_CREAT opens nothing that exists, a link (even a dangling one) included.
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        // A name that is already taken (EEXIST) only leads to another try, up to 100 names. Any
        // other error ends the attempt at once.
        const auto name = names();
        // At the root the folder is "/" itself, so it is left out to avoid "//name".
        const auto temporary = (folder == "/" ? "" : folder) + "/" + name;
        const int fd = ::open (temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0666);
        if (fd >= 0)
            return std::unique_ptr<OutputFile> (new OutputFile (target, temporary, fd));
        if (errno != EEXIST)
        {
            error = cannot + systemReason (errno);
            return nullptr;
        }
    }
    error = cannot + "no unused name for a temporary file in " + pathText (folder);
    return nullptr;
}

OutputFile::OutputFile (std::string t, std::string temp, int descriptor)
    : target (std::move (t)), temporary (std::move (temp)), fd (descriptor)
{
}

OutputFile::~OutputFile()
{
    // finished is set both by a successful finish and by discard. So the temporary is removed at
    // most once, and never after it has been renamed onto the target.
    if (! finished)
        discard();
}

void OutputFile::discard()
{
    // Removed before it is closed, so closing has nothing left to write back.
    ::unlink (temporary.c_str());
    if (fd >= 0)
        ::close (fd);
    fd = -1;
    finished = true;
}

bool OutputFile::fail (const juce::String& what, int error, juce::String& message)
{
    // Every failing call goes through here: the message names the action, the target and the
    // system's reason, and the temporary is discarded before false is returned.
    message = what + " " + pathText (target) + " failed: " + systemReason (error);
    discard();
    return false;
}

bool OutputFile::write (const void* data, size_t numBytes, juce::String& error)
{
    if (fd < 0)
    {
        error = "writing " + pathText (target) + " failed: it is closed";
        return false;
    }
    auto* bytes = static_cast<const char*> (data);
    while (numBytes > 0)
    {
        const auto written = ::write (fd, bytes, numBytes);
        if (written < 0 && errno == EINTR)
            continue;
        // write may take fewer bytes than asked, so the loop carries on from where it stopped. An
        // interrupted call is retried, and a return of 0 is reported as EIO because the loop would
        // otherwise never progress.
        if (written <= 0)
            return fail ("writing", written < 0 ? errno : EIO, error);
        bytes += written;
        numBytes -= (size_t) written;
        position += written;
    }
    // size is the furthest byte ever written, not the current position. For example, after writing
    // 1000 bytes, seeking to 0 and writing a 44-byte header, position is 44 and size stays 1000.
    size = std::max (size, position);
    return true;
}

bool OutputFile::seek (juce::int64 newPosition, juce::String& error)
{
    // A closed descriptor is reported as EBADF. On failure position keeps its old value.
    if (fd < 0 || ::lseek (fd, (off_t) newPosition, SEEK_SET) != (off_t) newPosition)
        return fail ("writing", fd < 0 ? EBADF : errno, error);
    position = newPosition;
    return true;
}

bool OutputFile::finish (juce::String& error)
{
    if (fd < 0)
    {
        error = "writing " + pathText (target) + " failed: it is closed";
        return false;
    }
    // The file is synced before it is checked and renamed, so its bytes are on the disk before the
    // target's name can refer to them.
    if (::fsync (fd) != 0)
        return fail ("writing", errno, error);

    struct stat info {};
    if (::fstat (fd, &info) != 0)
        return fail ("writing", errno, error);
    // A size on disk that differs from the furthest byte written fails with both numbers rather
    // than with a system reason.
    if ((juce::int64) info.st_size != size)
    {
        error = "writing " + pathText (target) + " failed: the file holds " + juce::String ((juce::int64) info.st_size)
                + " of " + juce::String (size) + " bytes";
        discard();
        return false;
    }

    const int closed = ::close (fd);
    // fd is cleared before the result of close is checked, so discard does not close the
    // descriptor a second time.
    fd = -1;
    if (closed != 0)
        return fail ("writing", errno, error);

    // What is at the target's name is looked at again: it may have changed while the file was written.
    if (const auto problem = outputTargetProblem (target); problem.isNotEmpty())
    {
        error = "cannot replace " + pathText (target) + ": " + problem;
        discard();
        return false;
    }

    // A target that is not there yet is not replaced should one appear at the last moment.
    struct stat existing {};
    int renamed = -1;
    // When nothing is at the target, RENAME_NOREPLACE makes the rename fail with EEXIST if
    // something appears meanwhile. On a file system without it, link gives the same refusal, and
    // the temporary's own name is then removed. A plain rename runs only when link also fails for
    // another reason.
    if (::lstat (target.c_str(), &existing) != 0 && errno == ENOENT)
    {
        renamed = ::renameat2 (AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
        if (renamed != 0 && (errno == EINVAL || errno == ENOSYS)) // a file system without it
        {
            renamed = ::link (temporary.c_str(), target.c_str());
            if (renamed == 0)
                ::unlink (temporary.c_str());
            else if (errno != EEXIST) // nor hard links
                renamed = std::rename (temporary.c_str(), target.c_str());
        }
        // EEXIST here means a name appeared at the target between the check and the rename. That
        // file is left alone and the temporary is discarded.
        if (renamed != 0 && errno == EEXIST)
        {
            error = "cannot create " + pathText (target) + ": something else was put there meanwhile";
            discard();
            return false;
        }
    }
    else
        renamed = std::rename (temporary.c_str(), target.c_str());

    if (renamed != 0)
    {
        // errno is saved before the message is built. A failed rename leaves any older target
        // untouched, and the temporary is discarded.
        const int why = errno;
        error = "cannot rename the finished file to " + pathText (target) + ": " + systemReason (why);
        discard();
        return false;
    }

    // Once the rename has succeeded, finished keeps the destructor from unlinking, because the
    // temporary's name is gone and the target must stay.
    finished = true;

    // The new name itself reaches the disk with its folder.
    const int folder = ::open (splitPath (target).first.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Syncing the folder is best effort. A failure is not reported, because the file is already in
    // place under its new name.
    if (folder >= 0)
    {
        ::fsync (folder);
        ::close (folder);
    }
    return true;
}
} // namespace VaroHost
