#pragma once

#include "presets/Preset.h"

#include <optional>
#include <vector>

namespace Varo
{
/** A preset read from a file below the user preset folder. */
struct UserPresetFile
{
    juce::File file;
    Preset preset;   // its category path: the folders from the user preset folder down to the file
};

/** What a pass over the user preset folder found, and one log line per file it skipped. */
struct UserPresetScan
{
    std::vector<UserPresetFile> presets;
    juce::StringArray skipped;
};

/** Reads every ".json" file below folder, in name order, folder by folder. Hidden folders, folders
    reached through links and names that are not valid UTF-8 are passed over; files that are not
    valid UTF-8, are too large or do not hold a preset document are skipped with a log line. Nothing
    here stops at a bad file, and nothing is ever written. */
UserPresetScan scanUserPresetFolder (const juce::File& folder);

/** The text of a preset file: a regular file of at most maxUserPresetFileBytes holding valid UTF-8
    (a byte-order mark is dropped). Nothing otherwise. */
std::optional<juce::String> readPresetFileText (const juce::File& file);

inline constexpr size_t maxUserPresetFileBytes = 4 * 1024 * 1024;
inline constexpr int maxUserPresetFiles = 2000;
inline constexpr int maxUserPresetDepth = 8;
} // namespace Varo
