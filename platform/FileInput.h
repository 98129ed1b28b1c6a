#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <sys/stat.h>

namespace Varo::Platform
{
/** What a file read from outside turned out to be. */
enum class FileReadStatus
{
    ok,
    missing,      // nothing there, or it could not be opened
    link,         // a symbolic link, where links are not followed
    notRegular,   // a FIFO, a device, a socket or a folder: never read
    tooLarge,
    unreadable
};

/** Which file a read met: the same identity means the same content, as far as the file system tells. */
struct FileIdentity
{
    std::uint64_t device = 0, inode = 0;
    std::int64_t size = 0, modifiedNs = 0, changedNs = 0;

    bool operator== (const FileIdentity& other) const noexcept
    {
        return device == other.device && inode == other.inode && size == other.size
               && modifiedNs == other.modifiedNs && changedNs == other.changedNs;
    }

    bool operator< (const FileIdentity& other) const noexcept;

    /** From what stat or fstat answered. */
    static FileIdentity of (const struct ::stat& info) noexcept;
};

struct FileBytes
{
    FileReadStatus status = FileReadStatus::missing;
    std::string bytes;
    FileIdentity identity;
};

enum class LinkPolicy { follow, refuse };

/** Reads a whole file that comes from outside the process without ever blocking on it: it is opened
    non-blocking (a FIFO or a terminal there cannot hang the caller, whoever is at its other end) and
    read only when the opened file is a regular file of at most maxBytes. With LinkPolicy::refuse a
    symbolic link in the last path element is not followed. */
FileBytes readRegularFile (const std::string& path, size_t maxBytes, LinkPolicy links = LinkPolicy::follow);

/** A file from outside opened for reading the way readRegularFile opens it (never blocking, links
    refused with LinkPolicy::refuse), for a caller that reads it in parts: fd is open (the caller
    closes it) only when status is ok, and info is what fstat said of the opened file. */
struct OpenedFile
{
    FileReadStatus status = FileReadStatus::missing;
    int fd = -1;
    int error = 0; // errno of a failed open
    struct ::stat info {};
};

OpenedFile openRegularFile (const std::string& path, LinkPolicy links = LinkPolicy::follow);

/** A file from outside opened as openRegularFile opens it (never blocking, only a regular file), as a
    stream for readers that read in parts (a zip archive): it reads what the file holds at each
    place asked for. Null when nothing regular could be opened there. */
std::unique_ptr<juce::InputStream> openRegularFileStream (const std::string& path, LinkPolicy links = LinkPolicy::follow);

/** Every byte readRegularFile has read in this process so far: what a pass over files really read. */
std::uint64_t bytesReadFromFiles() noexcept;

/** The identity of what is at path, following links; false when nothing regular is there. stat only:
    never opens the file. */
bool regularFileIdentity (const std::string& path, FileIdentity& identity);

/** True when path names a regular file (links followed); a FIFO, device or folder there is not one. */
bool isRegularFile (const juce::File& file);
} // namespace Varo::Platform
