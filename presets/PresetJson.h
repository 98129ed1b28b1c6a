#pragma once

#include "platform/JsonInput.h"
#include "presets/Preset.h"

#include <optional>
#include <string>

namespace Varo
{
/** The preset JSON document: {"preset": {"name", "categoryPath", "numPoints", "states"[, "modulation"]}}
    in JUCE's default multi-line layout (CRLF line breaks, at most 15 decimals). */
juce::String presetToJson (const Preset& preset);

/** The same document without any optional whitespace (what a saved state carries). */
juce::String presetToCompactJson (const Preset& preset);
juce::String presetToJson (const Preset& preset, const juce::JSON::FormatOptions& format);

/** Reads a preset JSON document. Empty when the text is not one; missing keys take their defaults
    ("Unnamed", numPoints 0, a point of 1000 Hz, q 1, 0 dB, drive 0, "none"), and so do numbers that
    are not finite (a "modulation" value is kept without them). The category path is left empty:
    the caller supplies it. */
std::optional<Preset> parsePresetJson (const juce::String& text);

/** One point as a preset file and the page hold it: "freq", "q", "gain", "drive" and "satType" (a name). */
juce::var pointToVar (const EqPoint& point);

/** The same for bytes from outside the process: empty as well when they are not valid UTF-8. */
std::optional<Preset> parsePresetJson (const void* data, size_t numBytes);

/** A preset read from outside (a user preset file, the copy a saved project carries) holds at most
    this many states of at most this many points, and a "modulation" value within the modulation
    state's bounds (modulationStateProblem) of at most maxPresetModulationValues values. */
inline constexpr int maxPresetStates = 256;
inline constexpr int maxPresetPoints = 24;
inline constexpr size_t maxPresetModulationValues = 1u << 17;

/** Its name holds at most Platform::maxNameBytes bytes, and so does each piece of its category path,
    which has at most this many pieces. */
inline constexpr int maxCategoryPieces = 64;

/** The member names of a preset document, its points' and its modulation state's: read from
    outside, only these become juce::Identifiers (Platform::JsonNames). */
const Platform::JsonNames& presetJsonNames();

/** Reads a preset document from outside the process with every check before anything is built that
    would not be kept: valid UTF-8 (a byte-order mark allowed), JSON within the JSON bounds checked
    while it is read (Platform::readJson, with only presetJsonNames made Identifiers), then the
    bounds above, checked on the parsed tree before any point is built. Empty when refused, with the
    reason in whyNot ("not valid UTF-8", "too complex", "not a preset", "too many states", "too many
    points", "a name longer than 1024 bytes", "modulation out of bounds: ...").

    The values of "modulation" are counted while it is read: beyond maxModulationValues (at most
    maxPresetModulationValues; a caller with less room for them passes less) the document is given
    up there, as "modulation out of bounds: too large". */
std::optional<Preset> readOutsidePreset (const void* data, size_t numBytes, juce::String& whyNot,
                                         size_t maxModulationValues = maxPresetModulationValues);

/** Reads a preset file as the preset list reads user presets (readPresetFileText: a regular file of
    valid UTF-8 within the size limit, a byte-order mark allowed): empty when it cannot be read or is
    not a preset document. */
std::optional<Preset> readPresetFile (const juce::File& file);

/** A preset document's bytes (a file's, a byte-order mark allowed) with the preset's "name" and, when
    the document has one, its "categoryPath" written anew; every other byte stays as it was. A
    document without "name" gets it as the preset object's first key. Empty when the bytes are not a
    JSON object holding a "preset" object, as far as a plain reading of JSON tells. */
std::optional<std::string> withNameAndCategory (const std::string& document, const juce::String& name,
                                                const juce::StringArray& categoryPath);

/** The editor's text for the working preset: {"preset": {"name", "numPoints", "categoryPath", "states"}},
    with no "modulation". */
juce::String workingPresetToJson (const Preset& preset);

/** The editor's object for a preset opened for editing: {"name", "numPoints", "states"}. */
juce::var editedPresetToVar (const Preset& preset);

/** "states" as written in the preset JSON: an array of states, each an array of point objects. */
juce::var statesToVar (const juce::Array<juce::Array<EqPoint>>& states);
} // namespace Varo
