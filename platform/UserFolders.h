#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace Varo::Platform
{
/** The per-user "roaming application data" folder. On Linux: $XDG_CONFIG_HOME when it is set to an
    absolute path, else ~/.config. Empty when no absolute home folder can be determined: callers must
    then write nothing (never fall back to the filesystem root). */
std::optional<juce::File> roamingAppDataDirectory();

/** Appends one path element to a folder by string, never resolving "..", "~" or absolute names the
    way File::getChildFile does. The caller is responsible for validating the name. */
juce::File appendPathElement (const juce::File& folder, const juce::String& name);

/** True when path lies strictly inside folder (compared on full path strings, separator-aware). */
bool isStrictlyInside (const juce::File& path, const juce::File& folder);
} // namespace Varo::Platform
