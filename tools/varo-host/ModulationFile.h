#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string>

namespace VaroHost
{
/** A modulation state file, read as the plug-in reads outside JSON: a regular file of at most a
    preset file's size (a leading byte-order mark dropped, as preset files drop it), valid UTF-8,
    within each JSON bound, exactly one JSON object. `text` is what the plug-in is given. */
struct ModulationFile
{
    juce::String text;
    juce::var state;
};

/** The state as the tool reads it: only the names it looks at become JUCE Identifiers (any other
    name stays text), so a file of many names costs no more than the plug-in's own reader. Nothing
    when it is not JSON or is beyond a bound. */
std::optional<juce::var> parseModulationState (const juce::String& text);

/** The file at path (shown as it is in errors); nothing, with the reason, when it cannot be read
    or is not one JSON object within the bounds. */
std::optional<ModulationFile> readModulationFile (const std::string& path, juce::String& error);

/** Empty when the plug-in holds the modulators of `given` after restoring it (`held`: the
    modulation state its saved state reports back, as many modulators of each kind); otherwise why
    not: the first of the plug-in's bounds the state passes ("65 LFOs, the plug-in takes at most
    64"), or what the plug-in holds instead. */
juce::String modulationNotTakenReason (const juce::var& given, const juce::var& held);
} // namespace VaroHost
