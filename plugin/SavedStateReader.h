#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <optional>

namespace Varo
{
/** What the processor's saved state holds and reads: the root element's type and the root
    properties it reads, and the ids of its parameters (each an element of parameterType). */
struct SavedStateLayout
{
    juce::Identifier rootType;
    juce::StringArray rootProperties;
    juce::Identifier parameterType { "PARAM" };
    juce::StringArray parameterIds;
};

/** Reads the saved state block that getStateInformation writes (JUCE's XML state block: magic
    number, length, UTF-8 XML text) back into the parameter value tree, checking the bytes before
    JUCE parses them: a host hands back whatever its project file holds. Takes time linear in the
    block's size, whatever it holds.

    Refused, with the reason in whyNot: a block that is too short or has another magic number, text
    that is not valid UTF-8, XML that does not parse or whose root is not rootType (compared without
    regard to case), markup declarations (a state never holds a DTD, whose entities JUCE expands
    recursively), entities other than the five XML names and character references, nesting deeper
    than maxDepth, more than maxSavedStateElements elements, a preset name longer than
    Platform::maxNameBytes, and names or values that entities made invalid text.

    What the layout does not name (other root properties, other properties of a parameter's element,
    other elements) is kept, to be saved again, within Platform's budget for what is kept unread, in
    the order met; unknownNotKept counts the rest, which the tree does not hold. Only the first of a
    repeated attribute or parameter counts.

    In the tree it gives, every property that the restore converts is safe to convert: the editor
    sizes are integers and the sidebar flag a boolean (or absent, where the stored text was not a
    finite number), and a parameter value that is not a finite number within the float range is
    removed, so the parameter takes its default. */
std::optional<juce::ValueTree> readSavedStateTree (const void* data, int sizeInBytes, const SavedStateLayout& layout,
                                                   juce::String& whyNot, int& unknownNotKept);

/** The value of a "modulationState" text: the parsed JSON, or void when the text is not a JSON
    document (which restores no modulators) or passes the modulation state's bounds; then whyNot (when
    given) says which bound, and stays empty for text that does not parse. */
juce::var parseModulationState (const juce::String& text, juce::String* whyNot = nullptr);

/** A state nests two levels (the root and one element per parameter). */
constexpr int maxSavedStateDepth = 32;

/** A state holds the root and one element per parameter. */
constexpr int maxSavedStateElements = 4096;
} // namespace Varo
