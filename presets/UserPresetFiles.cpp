#include "presets/UserPresetFiles.h"

#include "platform/UserFolders.h"
#include "platform/Utf8.h"
#include "presets/PresetJson.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Linux only, like the rest of the platform layer: the folder is walked with the POSIX calls so that
// a file name is checked as UTF-8 before it becomes a juce::String (JUCE's own directory iterator
// builds Strings from whatever bytes the name holds).

namespace Varo
{
namespace
{
    enum class ReadStatus { ok, unreadable, tooLarge, notUtf8 };

    struct ReadResult
    {
        ReadStatus status = ReadStatus::unreadable;
        juce::String text;
    };

    ReadResult readText (const std::string& path)
    {
        // Non-blocking, so that a FIFO left in the folder cannot hang the host.
        const int fd = ::open (path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);

        if (fd < 0)
            return {};

        ReadResult result;
        struct stat info {};
        std::string bytes;

        if (::fstat (fd, &info) == 0 && S_ISREG (info.st_mode))
        {
            if ((size_t) info.st_size > maxUserPresetFileBytes)
            {
                result.status = ReadStatus::tooLarge;
            }
            else
            {
                bytes.resize ((size_t) info.st_size);
                size_t done = 0;
                auto failed = false;

                while (done < bytes.size())
                {
                    const auto n = ::read (fd, bytes.data() + done, bytes.size() - done);

                    if (n < 0 && errno == EINTR)
                        continue;

                    if (n <= 0)
                    {
                        failed = n < 0;
                        break;
                    }

                    done += (size_t) n;
                }

                bytes.resize (done);

                if (failed)
                    result.status = ReadStatus::unreadable;
                else if (! Platform::isValidUtf8 (bytes.data(), bytes.size()))
                    result.status = ReadStatus::notUtf8;
                else
                {
                    const auto bom = bytes.size() >= 3 && bytes.compare (0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
                    result.text = juce::String::fromUTF8 (bytes.data() + bom, (int) (bytes.size() - (size_t) bom));
                    result.status = ReadStatus::ok;
                }
            }
        }

        ::close (fd);
        return result;
    }

    bool endsWithJson (const std::string& name)
    {
        if (name.size() <= 5)
            return false;

        auto extension = name.substr (name.size() - 5);
        std::transform (extension.begin(), extension.end(), extension.begin(), [] (unsigned char c) { return (char) std::tolower (c); });
        return extension == ".json";
    }

    struct Walker
    {
        UserPresetScan scan;
        int filesSeen = 0;
        bool stopped = false;

        void walk (const std::string& path, const juce::File& folder, const juce::StringArray& category, int depth)
        {
            std::vector<std::pair<juce::String, std::string>> names; // (name, bytes)
            auto* dir = ::opendir (path.c_str());

            if (dir == nullptr)
                return;

            while (auto* entry = ::readdir (dir))
            {
                const std::string raw (entry->d_name);

                if (raw.empty() || raw == "." || raw == "..")
                    continue;

                if (! Platform::isValidUtf8 (raw.data(), raw.size()))
                {
                    scan.skipped.add ("Skipped a user preset entry whose name is not valid UTF-8 in: " + where (category));
                    continue;
                }

                names.emplace_back (juce::String::fromUTF8 (raw.data(), (int) raw.size()), raw);
            }

            ::closedir (dir);

            std::sort (names.begin(), names.end(), [] (const auto& a, const auto& b)
            {
                const auto natural = a.first.compareNatural (b.first);
                return natural != 0 ? natural < 0 : a.second < b.second;
            });

            for (const auto& [name, raw] : names)
            {
                if (stopped)
                    return;

                const auto childPath = path + "/" + raw;
                struct stat linkInfo {}, info {};

                if (::lstat (childPath.c_str(), &linkInfo) != 0 || ::stat (childPath.c_str(), &info) != 0)
                    continue;

                if (S_ISDIR (info.st_mode))
                {
                    // Linked folders could lead round in a circle, or anywhere; hidden ones are not ours.
                    if (! S_ISLNK (linkInfo.st_mode) && raw[0] != '.' && depth < maxUserPresetDepth)
                    {
                        auto inner = category;
                        inner.add (name);
                        walk (childPath, Platform::appendPathElement (folder, name), inner, depth + 1);
                    }

                    continue;
                }

                // A save's temporary file ends in ".tmp", so it is never taken for a preset.
                if (! S_ISREG (info.st_mode) || ! endsWithJson (raw))
                    continue;

                if (++filesSeen > maxUserPresetFiles)
                {
                    scan.skipped.add ("Stopped reading user presets after " + juce::String (maxUserPresetFiles) + " files");
                    stopped = true;
                    return;
                }

                read (childPath, Platform::appendPathElement (folder, name), category, name);
            }
        }

        void read (const std::string& path, const juce::File& file, const juce::StringArray& category, const juce::String& name)
        {
            const auto relative = category.isEmpty() ? name : category.joinIntoString ("/") + "/" + name;
            const auto result = readText (path);

            switch (result.status)
            {
                case ReadStatus::unreadable: scan.skipped.add ("Skipped user preset file (unreadable): " + relative); return;
                case ReadStatus::tooLarge:   scan.skipped.add ("Skipped user preset file (too large): " + relative); return;
                case ReadStatus::notUtf8:    scan.skipped.add ("Skipped user preset file (not valid UTF-8): " + relative); return;
                case ReadStatus::ok:         break;
            }

            auto preset = parsePresetJson (result.text);

            if (! preset.has_value())
            {
                scan.skipped.add ("Skipped user preset file (not a preset): " + relative);
                return;
            }

            preset->categoryPath = category;
            scan.presets.push_back ({ file, std::move (*preset) });
        }

        static juce::String where (const juce::StringArray& category)
        {
            return category.isEmpty() ? juce::String ("User Presets") : category.joinIntoString ("/");
        }
    };
} // namespace

UserPresetScan scanUserPresetFolder (const juce::File& folder)
{
    Walker walker;

    if (folder != juce::File())
        walker.walk (folder.getFullPathName().toStdString(), folder, {}, 0);

    return std::move (walker.scan);
}

std::optional<juce::String> readPresetFileText (const juce::File& file)
{
    auto result = readText (file.getFullPathName().toStdString());

    if (result.status != ReadStatus::ok)
        return std::nullopt;

    return result.text;
}
} // namespace Varo
