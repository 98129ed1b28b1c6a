/*
 * Opens and reads files from outside the process without blocking. openRegularFile opens with
 * non-blocking flags and admits only regular files, judged by fstat of the opened descriptor.
 * readRegularFile builds on it to read the whole file under a byte limit. openRegularFileStream
 * hands the descriptor to a pread-based stream that owns and closes it. A process-wide atomic
 * counter totals the bytes readRegularFile reads.
 */
#include "platform/FileInput.h"

#include <atomic>
#include <cerrno>
#include <tuple>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Varo::Platform
{
namespace
{
    std::atomic<std::uint64_t> bytesRead { 0 };
}

std::uint64_t bytesReadFromFiles() noexcept { return bytesRead.load(); }

FileIdentity FileIdentity::of (const struct ::stat& info) noexcept
{
    FileIdentity id;
    id.device = (std::uint64_t) info.st_dev;
    id.inode = (std::uint64_t) info.st_ino;
    id.size = (std::int64_t) info.st_size;
    // Seconds and nanoseconds are joined into one count: tv_sec 2 with tv_nsec 5 gives 2000000005.
    id.modifiedNs = (std::int64_t) info.st_mtim.tv_sec * 1000000000 + info.st_mtim.tv_nsec;
    id.changedNs = (std::int64_t) info.st_ctim.tv_sec * 1000000000 + info.st_ctim.tv_nsec;
    return id;
}

bool FileIdentity::operator< (const FileIdentity& other) const noexcept
{
    // Ordered field by field in this order, so two identities compare as their first differing
    // field does.
    return std::tie (device, inode, size, modifiedNs, changedNs)
           < std::tie (other.device, other.inode, other.size, other.modifiedNs, other.changedNs);
}

OpenedFile openRegularFile (const std::string& path, LinkPolicy links)
{
    OpenedFile opened;

    if (path.empty())
        return opened;

    // O_NONBLOCK: opening a FIFO for reading otherwise waits for a writer, and a terminal or a
    // device may wait for anything. O_NOCTTY: a terminal never becomes the host's.
    auto flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

    if (links == LinkPolicy::refuse)
        flags |= O_NOFOLLOW;

    const int fd = ::open (path.c_str(), flags);

    if (fd < 0)
    {
        opened.error = errno;
        // ELOOP under the refuse policy is reported as link, because O_NOFOLLOW fails that way on
        // a symbolic link; every other open failure is missing, with errno kept in error.
        opened.status = (opened.error == ELOOP && links == LinkPolicy::refuse) ? FileReadStatus::link : FileReadStatus::missing;
        return opened;
    }

    // Testing the opened descriptor rather than the path means the file checked is the very one
    // that will be read, even if the path is replaced in between.
    if (::fstat (fd, &opened.info) != 0)
        opened.status = FileReadStatus::unreadable;
    else if (! S_ISREG (opened.info.st_mode))
        opened.status = FileReadStatus::notRegular;
    else
    {
        opened.status = FileReadStatus::ok;
        opened.fd = fd;
        return opened;
    }

    ::close (fd);
    return opened;
}

FileBytes readRegularFile (const std::string& path, size_t maxBytes, LinkPolicy links)
{
    FileBytes result;
    const auto opened = openRegularFile (path, links);
    const auto& info = opened.info;
    const int fd = opened.fd;

    if (opened.status != FileReadStatus::ok)
        result.status = opened.status;
    else if (info.st_size < 0 || (std::uint64_t) info.st_size > (std::uint64_t) maxBytes)
        result.status = FileReadStatus::tooLarge;
    else
    {
        result.identity = FileIdentity::of (info);

        // One byte more than the limit: a file that grew since fstat is noticed, not cut short.
        result.bytes.resize ((size_t) info.st_size + 1);
        size_t done = 0;
        auto failed = false;

        while (done < result.bytes.size())
        {
            const auto n = ::read (fd, result.bytes.data() + done, result.bytes.size() - done);

            if (n < 0 && errno == EINTR)
                continue;

            if (n <= 0)
            {
                failed = n < 0;
                break;
            }

            done += (size_t) n;
        }

        // Bytes are counted even for reads whose result is then refused.
        bytesRead.fetch_add (done);

        result.bytes.resize (done);

        // With st_size 100 the buffer holds 101 bytes. Reading stops at end of file after 100 and
        // the result is ok. A file that grew gives done 101: tooLarge when maxBytes is 100,
        // unreadable when it is 1000. A file that shrank reads fewer bytes and is still ok.
        if (failed)
            result.status = FileReadStatus::unreadable;
        else if (done > (size_t) info.st_size)
            result.status = done > maxBytes ? FileReadStatus::tooLarge : FileReadStatus::unreadable; // it grew meanwhile
        else
            result.status = FileReadStatus::ok;

        if (result.status != FileReadStatus::ok)
            result.bytes.clear();
    }

    if (fd >= 0)
        ::close (fd);

    return result;
}

namespace
{
    /** An open regular file read with pread, at the place the stream is at. */
    class RegularFileStream final : public juce::InputStream
    {
    public:
        RegularFileStream (int fdIn, juce::int64 sizeIn) : fd (fdIn), size (sizeIn) {}
        ~RegularFileStream() override { ::close (fd); }

        juce::int64 getTotalLength() override { return size; }
        bool isExhausted() override { return position >= size; }
        juce::int64 getPosition() override { return position; }

        bool setPosition (juce::int64 newPosition) override
        {
            // A seek beyond either end lands at 0 or at size, and the call never reports failure.
            position = juce::jlimit ((juce::int64) 0, size, newPosition);
            return true;
        }

        int read (void* destination, int maxBytes) override
        {
            auto* out = static_cast<char*> (destination);
            int done = 0;

            while (done < maxBytes)
            {
                // pread reads at the stream's own position without moving the descriptor's offset;
                // the loop goes on until maxBytes, end of file or an error other than EINTR.
                const auto n = ::pread (fd, out + done, (size_t) (maxBytes - done), (off_t) position);

                if (n < 0 && errno == EINTR)
                    continue;

                if (n <= 0)
                    break;

                done += (int) n;
                position += n;
            }

            return done;
        }

    private:
        const int fd;
        const juce::int64 size;
        juce::int64 position = 0;
    };
} // namespace

std::unique_ptr<juce::InputStream> openRegularFileStream (const std::string& path, LinkPolicy links)
{
    const auto opened = openRegularFile (path, links);

    if (opened.status != FileReadStatus::ok)
        return nullptr;

    // The stream takes over the open descriptor and closes it in its destructor.
    return std::make_unique<RegularFileStream> (opened.fd, (juce::int64) opened.info.st_size);
}

bool regularFileIdentity (const std::string& path, FileIdentity& identity)
{
    struct stat info {};

    // stat follows symbolic links, so a link to a regular file counts as regular here.
    if (path.empty() || ::stat (path.c_str(), &info) != 0 || ! S_ISREG (info.st_mode))
        return false;

    identity = FileIdentity::of (info);
    return true;
}

bool isRegularFile (const juce::File& file)
{
    FileIdentity ignored;
    return regularFileIdentity (file.getFullPathName().toStdString(), ignored);
}
} // namespace Varo::Platform
