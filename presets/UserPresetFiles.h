#pragma once

#include "presets/Preset.h"

#include <cstddef>
#include <optional>
#include <vector>

namespace Varo
{
/** A preset read from a file below the user preset folder. */
struct UserPresetFile
{
    juce::File file;
    PresetPtr preset;   // its category path: the folders from the user preset folder down to the file
};

/** What a pass over the user preset folder found, and one log line per file it skipped. */
struct UserPresetScan
{
    std::vector<UserPresetFile> presets;
    juce::StringArray skipped;
};

/** Reads every ".json" file below folder, in name order, folder by folder. Hidden folders, folders
    reached through links and names that are not valid UTF-8 are passed over; files that are not
    regular files are never opened for reading; files that are not valid UTF-8, are too large, do not
    hold a preset document or pass a preset's bounds (readOutsidePreset) are skipped with a log line,
    and so is a file whose preset would take the process's parsed user presets beyond their memory
    budget. A file larger than maxUserPresetFileBytes or than what is left of the budget is skipped
    by its size, without being read. Nothing here stops at a bad file, and nothing is ever written.

    What one scan does is bounded, each bound with a log line when it is reached ("Stopped reading
    user presets ..."): it lists at most maxUserPresetFiles presets (files that are not presets do
    not count), looks at most at maxUserPresetEntries folder entries and reads at most as many bytes
    as the memory budget. A file parsed and refused is released before the next one is read.

    Parsed presets are shared by every scan in the process (every plug-in instance): a file that has
    not changed since another scan read it (same device, inode, size and times) is not read again,
    and its preset is held once for each folder it is in: all its names there (hard links) list that
    one preset, charged once against the budget while anything holds it. A refused file is not read
    again while it is unchanged (the process remembers the last few thousand refused); one refused
    for want of room in the budget is read again once there is room for it. */
UserPresetScan scanUserPresetFolder (const juce::File& folder);

/** The memory that the parsed user presets of the whole process may take, in bytes (an estimate of
    what each preset holds), shared by every plug-in instance; 64 MiB unless changed. A preset is
    charged while anything still holds it. */
void setUserPresetMemoryBudget (size_t bytes);
size_t getUserPresetMemoryBudget();
size_t getUserPresetMemoryInUse();

/** An estimate of what a parsed preset holds. A file's preset is charged this or the file's size,
    whichever is larger, once for all the file's names in one folder; its copy for another folder
    is charged this. */
size_t estimatePresetMemory (const Preset& preset);

/** The text of a preset file: a regular file of at most maxUserPresetFileBytes holding valid UTF-8
    (a byte-order mark is dropped). Nothing otherwise. */
std::optional<juce::String> readPresetFileText (const juce::File& file);

/** Twenty times the largest factory preset. */
inline constexpr size_t maxUserPresetFileBytes = 1024 * 1024;

/** The presets one scan lists, the folder entries it looks at (files of any kind and folders, ten
    times the presets it lists) and how deep it goes below the user preset folder. */
inline constexpr int maxUserPresetFiles = 2000;
inline constexpr int maxUserPresetEntries = 20000;
inline constexpr int maxUserPresetDepth = 8;
} // namespace Varo
