/*
 * Tests the platform file reader and the UTF-8 text reader built on it. Only regular files are
 * read, and links are followed or refused by LinkPolicy. A FIFO or a device makes the read return
 * at once rather than block, and a file exactly at the size limit is accepted. TempDir gives each
 * test a folder that is deleted with its contents at the end.
 */
#include "platform/FileInput.h"
#include "platform/Utf8.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
using Varo::Platform::FileReadStatus;
using Varo::Platform::LinkPolicy;

struct TempDir
{
    // The unique temporary name is turned into a directory.
    TempDir() { folder.createDirectory(); }
    ~TempDir() { folder.deleteRecursively(); }

    std::string path (const char* name) const { return folder.getChildFile (name).getFullPathName().toStdString(); }

    juce::File folder = juce::File::createTempFile ("varo-file-input");
};

// Whatever is at the path, the read returns at once: a FIFO with no writer, a link to one, a device
// that never ends. Only regular files are read, links only where allowed.
TEST (FileInput, OnlyRegularFilesAreReadAndNothingBlocks)
{
    TempDir temp;
    const auto regular = temp.path ("regular.json"), fifo = temp.path ("fifo"), toFifo = temp.path ("to-fifo"),
               toRegular = temp.path ("to-regular"), toZero = temp.path ("to-zero"), missing = temp.path ("missing");
    juce::File (regular).replaceWithText ("{}");
    ASSERT_EQ (::mkfifo (fifo.c_str(), 0600), 0);
    ASSERT_EQ (::symlink (fifo.c_str(), toFifo.c_str()), 0);
    ASSERT_EQ (::symlink (regular.c_str(), toRegular.c_str()), 0);
    // /dev/zero never ends, so it is refused as not regular instead of being read up to the limit.
    ASSERT_EQ (::symlink ("/dev/zero", toZero.c_str()), 0);

    struct Case { std::string path; LinkPolicy links; FileReadStatus status; };
    const Case cases[] = {
        { regular, LinkPolicy::refuse, FileReadStatus::ok },
        { toRegular, LinkPolicy::follow, FileReadStatus::ok },
        { toRegular, LinkPolicy::refuse, FileReadStatus::link },
        { fifo, LinkPolicy::follow, FileReadStatus::notRegular },
        { toFifo, LinkPolicy::follow, FileReadStatus::notRegular },
        { toFifo, LinkPolicy::refuse, FileReadStatus::link },
        { toZero, LinkPolicy::follow, FileReadStatus::notRegular },
        { "/dev/zero", LinkPolicy::follow, FileReadStatus::notRegular },
        { temp.folder.getFullPathName().toStdString(), LinkPolicy::follow, FileReadStatus::notRegular },
        { missing, LinkPolicy::follow, FileReadStatus::missing },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        // Runs on another thread so that a read stuck on the FIFO shows up as a timeout, not a
        // hung test.
        auto read = std::async (std::launch::async, [&c] { return Varo::Platform::readRegularFile (c.path, 100, c.links); });

        if (read.wait_for (std::chrono::seconds (10)) != std::future_status::ready)
        {
            // Let a reader blocked on the FIFO go, so that the failure is reported instead of a hang.
            const int fd = ::open (fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close (fd);
            ADD_FAILURE() << "the read blocked";
        }

        const auto result = read.get();
        EXPECT_EQ ((int) result.status, (int) c.status);
        // Only an ok read returns bytes; every refusal returns an empty string.
        EXPECT_EQ (result.bytes, c.status == FileReadStatus::ok ? "{}" : "");
    }

    // The text reader on top of it: the same refusals.
    EXPECT_EQ (Varo::Platform::readUtf8File (juce::File (toRegular), 100, LinkPolicy::refuse), std::nullopt);
    // With no policy given, the link is followed and the text is returned.
    EXPECT_EQ (Varo::Platform::readUtf8File (juce::File (toRegular), 100), juce::String ("{}"));
    EXPECT_EQ (Varo::Platform::readUtf8File (juce::File (fifo), 100), std::nullopt);
}

TEST (FileInput, TheSizeLimitIsExact)
{
    TempDir temp;
    const auto file = temp.path ("ten");
    juce::File (file).replaceWithText ("0123456789");

    // The limit is inclusive: 10 bytes pass a limit of 10 and are too large for a limit of 9.
    EXPECT_EQ (Varo::Platform::readRegularFile (file, 10).status, FileReadStatus::ok);
    EXPECT_EQ (Varo::Platform::readRegularFile (file, 9).status, FileReadStatus::tooLarge);
}
} // namespace
