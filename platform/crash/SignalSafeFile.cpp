/*
 * Creates folders and replaces files using only plain system calls, so a crash handler can call
 * both functions. createFolderPath copies the path byte by byte and calls mkdir on each prefix
 * that ends at a separator, then on the whole path. replaceFileContents writes a temporary file,
 * syncs and closes it, and renames it over the target.
 */
#include "platform/crash/SignalSafeFile.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Varo::Platform
{
namespace
{
    bool makeOneFolder (const char* path) noexcept
    {
        // An existing entry counts as success, so repeated calls and shared parents do not fail.
        if (mkdir (path, 0777) == 0 || errno == EEXIST)
            return true;

        return false;
    }
} // namespace

bool createFolderPath (const char* folderPath) noexcept
{
    if (folderPath == nullptr || folderPath[0] != '/')
        return false;

    char partial[PATH_MAX];
    size_t n = 0;

    for (; folderPath[n] != 0; ++n)
    {
        // Keeps room for the terminator, so a path of PATH_MAX bytes or more fails rather than
        // being cut short.
        if (n + 1 >= sizeof (partial))
            return false;

        // Each separator except the leading one ends a prefix: for "/a/b" mkdir sees "/a" here and
        // "/a/b" after the loop.
        if (folderPath[n] == '/' && n > 0)
        {
            partial[n] = 0;

            if (! makeOneFolder (partial))
                return false;
        }

        partial[n] = folderPath[n];
    }

    partial[n] = 0;

    // A trailing separator was already handled in the loop, and "/" alone needs nothing.
    if (n > 1 && partial[n - 1] != '/')
        return makeOneFolder (partial);

    return true;
}

bool replaceFileContents (const char* targetPath, const char* tempPath, const char* data, size_t numBytes) noexcept
{
    if (targetPath == nullptr || tempPath == nullptr || targetPath[0] != '/' || tempPath[0] != '/')
        return false;

    const int fd = open (tempPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);

    if (fd < 0)
        return false;

    bool ok = true;
    size_t written = 0;

    while (ok && written < numBytes)
    {
        // Short writes advance and loop, EINTR retries, and a zero return ends the loop as a
        // failure.
        const auto result = write (fd, data + written, numBytes - written);

        if (result > 0)
            written += (size_t) result;
        else if (result < 0 && errno == EINTR)
            continue;
        else
            ok = false;
    }

    ok = ok && fsync (fd) == 0;
    // close runs first, so the descriptor is closed even after a failed write or fsync.
    ok = (close (fd) == 0) && ok;
    ok = ok && rename (tempPath, targetPath) == 0;

    if (! ok)
        unlink (tempPath);

    return ok;
}
} // namespace Varo::Platform
