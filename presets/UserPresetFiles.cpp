#include "presets/UserPresetFiles.h"

#include "platform/UserFolders.h"
#include "platform/Utf8.h"
#include "platform/FileInput.h"
#include "platform/JsonInput.h"
#include "presets/PresetJson.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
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

    /** Deletes a preset and returns what it was charged then. */
    struct ReleasesCharge
    {
        size_t bytes;

        void operator() (const Preset* p) const
        {
            delete p;
            release (bytes);
        }
    };

    /** A parsed preset that holds its charge for as long as anything holds it. */
    PresetPtr chargedPreset (Preset preset, size_t bytes)
    {
        return PresetPtr (new Preset (std::move (preset)), ReleasesCharge { bytes });
    }

    const juce::String overBudget { "over the memory budget for user presets" };

    /** What each value of a preset's modulation tree is charged: the var, its object or array, the
        property's name and the allocations' overhead. */
    constexpr size_t bytesPerModulationValue = 96;

    /** The files refused that the process remembers: a few hundred kilobytes at most. */
    constexpr size_t maxRememberedRefusals = 4096;

    struct KeyOrder
    {
        bool operator() (const std::pair<Platform::FileIdentity, juce::StringArray>& a,
                         const std::pair<Platform::FileIdentity, juce::StringArray>& b) const noexcept
        {
            if (a.first < b.first || b.first < a.first)
                return a.first < b.first;

            return std::lexicographical_compare (a.second.begin(), a.second.end(), b.second.begin(), b.second.end(),
                                                 [] (const juce::String& x, const juce::String& y) { return x.compare (y) < 0; });
        }
    };

    /** Why a file was refused once: what it holds, or (charge above 0) that its preset needed more
        of the budget than was left. */
    struct Refusal
    {
        juce::String why;
        size_t charge = 0;
    };

    /** The parsed user presets of the process, by file identity and category, and the files refused:
        every instance's scan shares them, so that a file is parsed and held once however many
        instances list it, and one refused is not parsed again while it is unchanged. The names of
        one file (hard links) in one folder share one preset; in another folder they share another,
        a copy with that folder's category. */
    class SharedPresets
    {
    public:
        using Key = std::pair<Platform::FileIdentity, juce::StringArray>;

        PresetPtr find (const Platform::FileIdentity& identity, const juce::StringArray& category)
        {
            const std::lock_guard<std::mutex> lock (mutex);
            const auto found = presets.find ({ identity, category });
            return found != presets.end() ? found->second.lock() : nullptr;
        }

        /** A preset held for this file in any category; null when there is none. */
        PresetPtr findAny (const Platform::FileIdentity& identity)
        {
            const std::lock_guard<std::mutex> lock (mutex);

            for (auto it = presets.lower_bound ({ identity, {} }); it != presets.end() && it->first.first == identity; ++it)
                if (auto held = it->second.lock())
                    return held;

            return nullptr;
        }

        /** The preset kept for this key: the one given, or one another scan put there meanwhile
            (the one given is then released by the caller). */
        PresetPtr keep (const Platform::FileIdentity& identity, const juce::StringArray& category, PresetPtr preset)
        {
            const std::lock_guard<std::mutex> lock (mutex);
            auto& slot = presets[{ identity, category }];

            if (auto existing = slot.lock())
                return existing;

            slot = preset;
            refused.erase (identity);
            return preset;
        }

        std::optional<Refusal> refusalOf (const Platform::FileIdentity& identity)
        {
            const std::lock_guard<std::mutex> lock (mutex);
            const auto found = refused.find (identity);
            return found != refused.end() ? std::optional<Refusal> (found->second.refusal) : std::nullopt;
        }

        /** Remembers a refused file, forgetting the one refused longest ago once there are
            maxRememberedRefusals. */
        void refuse (const Platform::FileIdentity& identity, Refusal refusal)
        {
            const std::lock_guard<std::mutex> lock (mutex);
            const auto order = ++refusals;
            refused[identity] = { std::move (refusal), order };
            refusedOrder.push_back ({ identity, order });

            while (refused.size() > maxRememberedRefusals && ! refusedOrder.empty())
            {
                const auto [oldest, when] = refusedOrder.front();
                refusedOrder.pop_front();

                if (const auto found = refused.find (oldest); found != refused.end() && found->second.order == when)
                    refused.erase (found);
            }

            // Entries of identities refused again or forgotten since: dropped once they are the most.
            if (refusedOrder.size() > 2 * maxRememberedRefusals)
            {
                std::deque<std::pair<Platform::FileIdentity, std::uint64_t>> live;

                for (const auto& entry : refusedOrder)
                    if (const auto found = refused.find (entry.first); found != refused.end() && found->second.order == entry.second)
                        live.push_back (entry);

                refusedOrder.swap (live);
            }
        }

        /** Forgets the presets nobody holds any more. */
        void prune()
        {
            const std::lock_guard<std::mutex> lock (mutex);

            for (auto it = presets.begin(); it != presets.end();)
                it = it->second.expired() ? presets.erase (it) : std::next (it);
        }

    private:
        struct RememberedRefusal
        {
            Refusal refusal;
            std::uint64_t order = 0;
        };

        std::mutex mutex;
        std::map<Key, std::weak_ptr<const Preset>, KeyOrder> presets;
        std::map<Platform::FileIdentity, RememberedRefusal> refused;
        std::deque<std::pair<Platform::FileIdentity, std::uint64_t>> refusedOrder;
        std::uint64_t refusals = 0;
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
        int entriesLookedAt = 0;
        std::uint64_t bytesRead = 0;
        const std::uint64_t readLimit = memoryBudget.load(); // what one scan reads at most
        bool stopped = false;

        void stop (const juce::String& line)
        {
            scan.skipped.add (line);
            stopped = true;
        }

        /** False, with the scan stopped, once this entry is one more than a scan looks at. */
        bool lookAtOneMore()
        {
            if (++entriesLookedAt <= maxUserPresetEntries)
                return true;

            stop ("Stopped reading user presets after looking at " + juce::String (maxUserPresetEntries) + " entries");
            return false;
        }

        void walk (const std::string& path, const juce::File& folder, const juce::StringArray& category, int depth)
        {
            std::vector<std::pair<juce::String, std::string>> names; // (name, bytes)
            auto* dir = ::opendir (path.c_str());

            if (dir == nullptr)
                return;

            const auto byName = [] (const auto& a, const auto& b)
            {
                const auto natural = a.first.compareNatural (b.first);
                return natural != 0 ? natural < 0 : a.second < b.second;
            };

            // Only the first names in order can be looked at: a folder of millions of names keeps
            // no more of them than that.
            const auto room = (size_t) std::max (0, maxUserPresetEntries - entriesLookedAt) + 1;

            while (auto* entry = ::readdir (dir))
            {
                const std::string raw (entry->d_name);

                if (raw.empty() || raw == "." || raw == "..")
                    continue;

                if (! Platform::isValidUtf8 (raw.data(), raw.size()))
                {
                    if (! lookAtOneMore())
                        break;

                    scan.skipped.add ("Skipped a user preset entry whose name is not valid UTF-8 in: " + where (category));
                    continue;
                }

                names.emplace_back (juce::String::fromUTF8 (raw.data(), (int) raw.size()), raw);

                if (names.size() >= 2 * room)
                {
                    std::nth_element (names.begin(), names.begin() + (std::ptrdiff_t) room, names.end(), byName);
                    names.resize (room);
                }
            }

            ::closedir (dir);
            std::sort (names.begin(), names.end(), byName);

            for (const auto& [name, raw] : names)
            {
                if (stopped || ! lookAtOneMore())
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

                // Only what is listed counts: files that are not presets never push presets out.
                if (scan.presets.size() >= (size_t) maxUserPresetFiles)
                {
                    stop ("Stopped reading user presets after listing " + juce::String (maxUserPresetFiles) + " presets");
                    return;
                }

                read (childPath, Platform::FileIdentity::of (info), Platform::appendPathElement (folder, name), category, name);
            }
        }

        void read (const std::string& path, const Platform::FileIdentity& statIdentity, const juce::File& file,
                   const juce::StringArray& category, const juce::String& name)
        {
            const auto relative = category.isEmpty() ? name : category.joinIntoString ("/") + "/" + name;
            const auto skip = [&] (const juce::String& why) { scan.skipped.add ("Skipped user preset file (" + why + "): " + relative); };
            auto& shared = sharedPresets();

            // This file's preset in this folder, held already: by another instance, or through
            // another name of the file (a hard link) met before.
            if (auto held = shared.find (statIdentity, category))
            {
                scan.presets.push_back ({ file, std::move (held) });
                return;
            }

            // A file refused before is not read again while it is unchanged; one that did not fit
            // the budget is, once there is room for it.
            if (const auto refusal = shared.refusalOf (statIdentity);
                refusal.has_value() && (refusal->charge == 0 || refusal->charge > budgetLeft()))
            {
                skip (refusal->why);
                return;
            }

            // The file's preset held in another folder: a copy with this folder's category, not read
            // again, charged what the copy holds.
            if (const auto other = shared.findAny (statIdentity))
            {
                auto copy = *other;
                copy.categoryPath = category;
                const auto charge = estimatePresetMemory (copy);
                keep (file, statIdentity, std::move (copy), charge, skip);
                return;
            }

            // Sized before anything is read: a file larger than a preset may be, or than what the
            // budget has left, is never opened.
            const auto size = (std::uint64_t) std::max<std::int64_t> (0, statIdentity.size);

            if (size > maxUserPresetFileBytes || size > budgetLeft())
            {
                skip (size > maxUserPresetFileBytes ? "too large" : overBudget);
                return;
            }

            if (bytesRead + size > readLimit)
            {
                stop ("Stopped reading user presets after reading " + juce::File::descriptionOfSizeInBytes ((juce::int64) bytesRead)
                      + " (a scan reads at most the memory budget for user presets)");
                return;
            }

            bytesRead += size;
            std::optional<Preset> preset;
            juce::String whyNot;
            Platform::FileIdentity identity;

            {
                const auto bytes = Platform::readRegularFile (path, maxUserPresetFileBytes);

                if (bytes.status != Platform::FileReadStatus::ok)
                {
                    skip (reasonFor (bytes.status));
                    return;
                }

                identity = bytes.identity;

                // A modulation of more values than the budget has room for is given up as soon as
                // that many are read: its preset could not be kept.
                const auto room = budgetLeft() / bytesPerModulationValue;
                preset = readOutsidePreset (bytes.bytes.data(), bytes.bytes.size(), whyNot, room);

                if (! preset.has_value() && room < maxPresetModulationValues && whyNot == "modulation out of bounds: too large")
                {
                    shared.refuse (identity, { overBudget, (room + 1) * bytesPerModulationValue });
                    skip (overBudget);
                    return;
                }
            } // the bytes go before anything else is kept

            if (! preset.has_value())
            {
                shared.refuse (identity, { whyNot });
                skip (whyNot);
                return;
            }

            preset->categoryPath = category;

            // Never less than the file's size: a file larger than what is left could not be kept, and
            // so is skipped above without being read.
            const auto charge = std::max (estimatePresetMemory (*preset), (size_t) std::max<std::int64_t> (0, identity.size));
            keep (file, identity, std::move (*preset), charge, skip);
        }

        /** Lists the preset when its charge fits what is left of the budget; otherwise it is released
            at once (before the next file is read) and the file remembered as refused. */
        template <typename Skip>
        void keep (const juce::File& file, const Platform::FileIdentity& identity, Preset preset, size_t charge, const Skip& skip)
        {
            if (! tryCharge (charge))
            {
                sharedPresets().refuse (identity, { overBudget, charge });
                skip (overBudget);
                return;
            }

            const auto category = preset.categoryPath;
            scan.presets.push_back ({ file, sharedPresets().keep (identity, category, chargedPreset (std::move (preset), charge)) });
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
    // The records themselves, the texts, and bytesPerModulationValue for each value of the modulation tree.
    auto bytes = sizeof (Preset) + (size_t) preset.name.getNumBytesAsUTF8();

    for (const auto& piece : preset.categoryPath)
        bytes += sizeof (juce::String) + (size_t) piece.getNumBytesAsUTF8();

    for (const auto& state : preset.states)
        bytes += sizeof (juce::Array<EqPoint>) + (size_t) state.size() * sizeof (EqPoint);

    if (! preset.modulation.isVoid())
        bytes += Platform::countJsonValues (preset.modulation) * bytesPerModulationValue;

    return bytes;
}
} // namespace Varo
