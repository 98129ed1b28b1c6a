#include "presets/UserPresetFiles.h"

#include "platform/UserFolders.h"
#include "platform/Utf8.h"
#include "platform/FileInput.h"
#include "platform/JsonInput.h"
#include "presets/PresetJson.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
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
    std::atomic<size_t> memoryBudget { (size_t) 64 * 1024 * 1024 };
    std::atomic<size_t> memoryInUse { 0 };

    bool tryCharge (size_t bytes)
    {
        auto used = memoryInUse.load();

        do
        {
            if (bytes > memoryBudget.load() || used > memoryBudget.load() - bytes)
                return false;
        }
        while (! memoryInUse.compare_exchange_weak (used, used + bytes));

        return true;
    }

    void release (size_t bytes)
    {
        memoryInUse.fetch_sub (bytes);
    }

    size_t budgetLeft()
    {
        const auto budget = memoryBudget.load(), used = memoryInUse.load();
        return used < budget ? budget - used : 0;
    }

    /** What one file's preset is charged: held by every preset read from that file (through any of
        its names), and returned when the last of them goes. */
    struct FileCharge
    {
        explicit FileCharge (size_t b) : bytes (b) {}
        ~FileCharge() { release (bytes); }
        FileCharge (const FileCharge&) = delete;
        FileCharge& operator= (const FileCharge&) = delete;

        const size_t bytes;
        std::weak_ptr<const Preset> preset; // one preset read from the file, while any is held
    };

    /** Deletes a preset and lets go of its file's charge then (a deleter itself lives on for as long
        as weak pointers to the preset do). */
    struct ReleasesCharge
    {
        std::shared_ptr<FileCharge> charge;

        void operator() (const Preset* p)
        {
            delete p;
            charge.reset();
        }
    };

    /** A parsed preset that holds its file's charge for as long as anything holds it. */
    PresetPtr chargedPreset (Preset preset, std::shared_ptr<FileCharge> charge)
    {
        return PresetPtr (new Preset (std::move (preset)), ReleasesCharge { std::move (charge) });
    }

    /** The parsed user presets of the process, by path and file identity: every instance's scan
        shares them, so that a file is parsed and held once however many instances list it. */
    class SharedPresets
    {
    public:
        PresetPtr find (const std::string& path, const Platform::FileIdentity& identity)
        {
            const std::lock_guard<std::mutex> lock (mutex);
            const auto found = entries.find ({ path, identity });
            return found != entries.end() ? found->second.lock() : nullptr;
        }

        /** The preset kept for this key: the one given, or one another scan put there meanwhile. */
        PresetPtr keep (const std::string& path, const Platform::FileIdentity& identity, PresetPtr preset,
                        FileCharge& charge)
        {
            PresetPtr existing;
            const std::lock_guard<std::mutex> lock (mutex);
            auto& slot = entries[{ path, identity }];
            existing = slot.lock();

            if (existing != nullptr)
                return existing; // ours is released by the caller

            slot = preset;

            if (charge.preset.expired())
                charge.preset = preset;

            return preset;
        }

        /** The charge of a file (by device, inode, size and times) whose preset something still
            holds, through whichever of its names; null when there is none. */
        std::shared_ptr<FileCharge> chargeOf (const Platform::FileIdentity& identity, PresetPtr& heldPreset)
        {
            const std::lock_guard<std::mutex> lock (mutex);
            const auto found = charges.find (identity);
            auto charge = found != charges.end() ? found->second.lock() : nullptr;
            heldPreset = charge != nullptr ? charge->preset.lock() : nullptr;
            return charge;
        }

        /** The file's charge: the one it has, or a new one of bytes when the budget has room for it
            (null when it has none). */
        std::shared_ptr<FileCharge> charge (const Platform::FileIdentity& identity, size_t bytes)
        {
            const std::lock_guard<std::mutex> lock (mutex);
            auto& slot = charges[identity];

            if (auto existing = slot.lock())
                return existing;

            if (! tryCharge (bytes))
                return nullptr;

            auto made = std::make_shared<FileCharge> (bytes);
            slot = made;
            return made;
        }

        /** Forgets the entries nobody holds any more. */
        void prune()
        {
            const std::lock_guard<std::mutex> lock (mutex);

            for (auto it = entries.begin(); it != entries.end();)
                it = it->second.expired() ? entries.erase (it) : std::next (it);

            for (auto it = charges.begin(); it != charges.end();)
                it = it->second.expired() ? charges.erase (it) : std::next (it);
        }

    private:
        using Key = std::pair<std::string, Platform::FileIdentity>;
        std::mutex mutex;
        std::map<Key, std::weak_ptr<const Preset>> entries;
        std::map<Platform::FileIdentity, std::weak_ptr<FileCharge>> charges;
    };

    SharedPresets& sharedPresets()
    {
        static SharedPresets presets;
        return presets;
    }

    juce::String reasonFor (Platform::FileReadStatus status)
    {
        switch (status)
        {
            case Platform::FileReadStatus::tooLarge: return "too large";
            case Platform::FileReadStatus::ok:
            case Platform::FileReadStatus::missing:
            case Platform::FileReadStatus::link:
            case Platform::FileReadStatus::notRegular:
            case Platform::FileReadStatus::unreadable: break;
        }

        return "unreadable";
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

                read (childPath, Platform::FileIdentity::of (info), Platform::appendPathElement (folder, name), category, name);
            }
        }

        /** What this scan made of a file, by identity: another name of the same file (a hard link)
            is neither read nor parsed again. */
        struct Outcome
        {
            std::optional<Preset> preset; // without its category path
            juce::String whyNot;
        };

        std::map<Platform::FileIdentity, Outcome> seen;

        void read (const std::string& path, const Platform::FileIdentity& statIdentity, const juce::File& file,
                   const juce::StringArray& category, const juce::String& name)
        {
            const auto relative = category.isEmpty() ? name : category.joinIntoString ("/") + "/" + name;
            const auto skip = [&] (const juce::String& why) { scan.skipped.add ("Skipped user preset file (" + why + "): " + relative); };

            if (auto shared = sharedPresets().find (path, statIdentity))
            {
                scan.presets.push_back ({ file, std::move (shared) });
                return;
            }

            // Another name of a file whose preset is held already (a hard link): that preset again,
            // under this name and category, neither read nor charged again.
            PresetPtr held;
            auto charge = sharedPresets().chargeOf (statIdentity, held);
            auto identity = statIdentity;
            auto known = seen.find (identity);

            if (known == seen.end() && held != nullptr)
            {
                Outcome outcome;
                outcome.preset = *held;
                known = seen.emplace (identity, std::move (outcome)).first;
            }

            if (known == seen.end())
            {
                // Sized before anything is read: a file larger than a preset may be, or than what the
                // budget has left, is never opened.
                const auto size = (std::uint64_t) std::max<std::int64_t> (0, statIdentity.size);

                if (size > maxUserPresetFileBytes || (charge == nullptr && size > budgetLeft()))
                {
                    skip (size > maxUserPresetFileBytes ? "too large" : "over the memory budget for user presets");
                    return;
                }

                const auto bytes = Platform::readRegularFile (path, maxUserPresetFileBytes);

                if (bytes.status != Platform::FileReadStatus::ok)
                {
                    skip (reasonFor (bytes.status));
                    return;
                }

                identity = bytes.identity;
                Outcome outcome;
                outcome.preset = readOutsidePreset (bytes.bytes.data(), bytes.bytes.size(), outcome.whyNot);
                known = seen.emplace (identity, std::move (outcome)).first;
            }

            if (! known->second.preset.has_value())
            {
                skip (known->second.whyNot);
                return;
            }

            auto preset = *known->second.preset;
            preset.categoryPath = category;

            // Never less than the file's size: a file larger than what is left could not be kept, and
            // so is skipped above without being read.
            if (charge == nullptr)
                charge = sharedPresets().charge (identity, std::max (estimatePresetMemory (preset),
                                                                     (size_t) std::max<std::int64_t> (0, identity.size)));

            if (charge == nullptr)
            {
                skip ("over the memory budget for user presets");
                return;
            }

            auto& fileCharge = *charge;
            scan.presets.push_back ({ file, sharedPresets().keep (path, identity, chargedPreset (std::move (preset), std::move (charge)),
                                                                  fileCharge) });
        }

        static juce::String where (const juce::StringArray& category)
        {
            return category.isEmpty() ? juce::String ("User Presets") : category.joinIntoString ("/");
        }
    };
} // namespace

UserPresetScan scanUserPresetFolder (const juce::File& folder)
{
    sharedPresets().prune();
    Walker walker;

    if (folder != juce::File())
        walker.walk (folder.getFullPathName().toStdString(), folder, {}, 0);

    return std::move (walker.scan);
}

std::optional<juce::String> readPresetFileText (const juce::File& file)
{
    const auto read = Platform::readRegularFile (file.getFullPathName().toStdString(), maxUserPresetFileBytes);

    if (read.status != Platform::FileReadStatus::ok)
        return std::nullopt;

    const auto* data = read.bytes.data();
    auto size = read.bytes.size();

    if (size >= 3 && std::memcmp (data, "\xef\xbb\xbf", 3) == 0)
    {
        data += 3;
        size -= 3;
    }

    return Platform::stringFromUtf8 (data, size);
}

void setUserPresetMemoryBudget (size_t bytes) { memoryBudget.store (bytes); }
size_t getUserPresetMemoryBudget()            { return memoryBudget.load(); }
size_t getUserPresetMemoryInUse()             { return memoryInUse.load(); }

size_t estimatePresetMemory (const Preset& preset)
{
    // The records themselves, the texts, and about a hundred bytes for each value of the modulation
    // tree (the var, its object or array, the property's name and the allocations' overhead).
    auto bytes = sizeof (Preset) + (size_t) preset.name.getNumBytesAsUTF8();

    for (const auto& piece : preset.categoryPath)
        bytes += sizeof (juce::String) + (size_t) piece.getNumBytesAsUTF8();

    for (const auto& state : preset.states)
        bytes += sizeof (juce::Array<EqPoint>) + (size_t) state.size() * sizeof (EqPoint);

    if (! preset.modulation.isVoid())
        bytes += Platform::countJsonValues (preset.modulation) * 96;

    return bytes;
}
} // namespace Varo
