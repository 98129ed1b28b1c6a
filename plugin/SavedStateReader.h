#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <optional>

namespace Varo
{
/** Reads the saved state block that getStateInformation writes (JUCE's XML state block: magic
    number, length, UTF-8 XML text) back into the parameter value tree, checking the bytes before
    JUCE parses them: a host hands back whatever its project file holds.

    Refused, with the reason in whyNot: a block that is too short or has another magic number, text
    that is not valid UTF-8, XML that does not parse or whose root is not rootType (compared without
    regard to case), markup declarations (a state never holds a DTD, whose entities JUCE expands
    recursively), nesting deeper than maxDepth, and names or values that entities made invalid text.

    In the tree it gives, every property that the restore converts is safe to convert: the editor
    sizes are integers and the sidebar flag a boolean (or absent, where the stored text was not a
    finite number), and a parameter value that is not a finite number within the float range is
    removed, so the parameter takes its default. */
std::optional<juce::ValueTree> readSavedStateTree (const void* data, int sizeInBytes, const juce::Identifier& rootType,
                                                   juce::String& whyNot);

/** The value of a "modulationState" text: the parsed JSON, or void when the text is not a JSON
    document (which restores no modulators) or passes the modulation state's bounds; then whyNot (when
    given) says which bound, and stays empty for text that does not parse. */
juce::var parseModulationState (const juce::String& text, juce::String* whyNot = nullptr);

/** A state nests two levels (the root and one element per parameter). */
constexpr int maxSavedStateDepth = 32;
} // namespace Varo
