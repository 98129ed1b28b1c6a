#include "plugin/SavedStateReader.h"

#include "modulation/ModulationEngine.h"
#include "platform/JsonInput.h"
#include "platform/Utf8.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace Varo
{
namespace
{
    constexpr juce::uint32 stateBlockMagic = 0x21324356; // JUCE's copyXmlToBinary

    /** Deepest element nesting, counted on the text: every "<" that does not start an end tag
        opens, every "</" and "/>" closes. Counts high rather than low (a "<" in an attribute value
        counts as an opening): a text that only seems deep is not one this plug-in wrote. */
    bool nestsWithin (const char* text, size_t length, int maxDepth) noexcept
    {
        int depth = 0;

        for (size_t i = 0; i < length; ++i)
        {
            if (text[i] == '<')
            {
                if (i + 1 < length && text[i + 1] == '/')
                    depth = std::max (0, depth - 1);
                else if (++depth > maxDepth)
                    return false;
            }
            else if (text[i] == '/' && i + 1 < length && text[i + 1] == '>')
            {
                depth = std::max (0, depth - 1);
            }
        }

        return true;
    }

    /** Character references can name code points that are not characters (surrogates, values above
        U+10FFFF), which JUCE stores as invalid UTF-8. */
    bool holdsOnlyValidText (const juce::XmlElement& element)
    {
        if (! Platform::isValidUtf8 (element.getTagName()) || ! Platform::isValidUtf8 (element.getText()))
            return false;

        for (int i = 0; i < element.getNumAttributes(); ++i)
            if (! Platform::isValidUtf8 (element.getAttributeName (i)) || ! Platform::isValidUtf8 (element.getAttributeValue (i)))
                return false;

        for (const auto* child : element.getChildIterator())
            if (! holdsOnlyValidText (*child))
                return false;

        return true;
    }

    /** XML may repeat an attribute, and the tree then holds the name twice: lookups see the first,
        but a save writes both and the restore after it sees another. Only the first is kept. */
    void dropRepeatedProperties (juce::ValueTree& tree)
    {
        std::vector<std::pair<juce::Identifier, juce::var>> first;

        for (int i = 0; i < tree.getNumProperties(); ++i)
        {
            const auto name = tree.getPropertyName (i);

            if (std::none_of (first.begin(), first.end(), [&] (const auto& p) { return p.first == name; }))
                first.emplace_back (name, tree.getProperty (name));
        }

        if ((int) first.size() != tree.getNumProperties())
        {
            tree.removeAllProperties (nullptr);

            for (const auto& [name, value] : first)
                tree.setProperty (name, value, nullptr);
        }

        for (auto child : tree)
            dropRepeatedProperties (child);
    }

    void keepInteger (juce::ValueTree& tree, const juce::Identifier& key)
    {
        if (! tree.hasProperty (key))
            return;

        if (const auto value = Platform::finiteInt (tree.getProperty (key)))
            tree.setProperty (key, *value, nullptr);
        else
            tree.removeProperty (key, nullptr);
    }

    void keepBoolean (juce::ValueTree& tree, const juce::Identifier& key)
    {
        if (tree.hasProperty (key))
            tree.setProperty (key, Platform::truthValue (tree.getProperty (key)), nullptr);
    }

    void dropUnusableParameterValues (juce::ValueTree& tree)
    {
        static const juce::Identifier valueKey { "value" };
        constexpr auto largest = (double) std::numeric_limits<float>::max();

        for (auto child : tree)
        {
            if (! child.hasProperty (valueKey))
                continue;

            const auto value = Platform::finiteNumber (child.getProperty (valueKey));

            if (! value.has_value() || std::abs (*value) > largest)
                child.removeProperty (valueKey, nullptr);
        }
    }
} // namespace

std::optional<juce::ValueTree> readSavedStateTree (const void* data, int sizeInBytes, const juce::Identifier& rootType,
                                                   juce::String& whyNot)
{
    if (data == nullptr || sizeInBytes <= 8
        || juce::ByteOrder::littleEndianInt (data) != stateBlockMagic)
    {
        whyNot = "not a state block";
        return std::nullopt;
    }

    const auto declaredLength = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));

    if (declaredLength <= 0)
    {
        whyNot = "not a state block";
        return std::nullopt;
    }

    const auto* text = static_cast<const char*> (data) + 8;
    const auto length = (size_t) std::min (sizeInBytes - 8, declaredLength);

    if (! Platform::isValidUtf8 (text, length))
    {
        whyNot = "the text is not valid UTF-8";
        return std::nullopt;
    }

    if (std::search (text, text + length, "<!", "<!" + 2) != text + length)
    {
        whyNot = "unexpected markup declaration";
        return std::nullopt;
    }

    if (! nestsWithin (text, length, maxSavedStateDepth))
    {
        whyNot = "nested too deeply";
        return std::nullopt;
    }

    const auto xml = juce::parseXML (juce::String::fromUTF8 (text, (int) length));

    if (xml == nullptr || ! xml->hasTagName (rootType.toString()))
    {
        whyNot = xml == nullptr ? "the XML does not parse" : "another kind of state";
        return std::nullopt;
    }

    if (! holdsOnlyValidText (*xml))
    {
        whyNot = "a character reference is not a character";
        return std::nullopt;
    }

    auto tree = juce::ValueTree::fromXml (*xml);

    if (! tree.isValid())
    {
        whyNot = "the XML is not a value tree";
        return std::nullopt;
    }

    dropRepeatedProperties (tree);
    keepInteger (tree, "editorWidth");
    keepInteger (tree, "editorHeight");
    keepBoolean (tree, "modulationSidebarCollapsed");
    dropUnusableParameterValues (tree);
    return tree;
}

juce::var parseModulationState (const juce::String& text, juce::String* whyNot)
{
    if (! Platform::fitsJsonLimits (text.toRawUTF8(), text.getNumBytesAsUTF8()))
    {
        if (whyNot != nullptr)
            *whyNot = "too complex";

        return {};
    }

    auto state = Platform::parseJsonText (text).value_or (juce::var());

    if (const auto problem = modulationStateProblem (state); problem.isNotEmpty())
    {
        if (whyNot != nullptr)
            *whyNot = problem;

        return {};
    }

    return state;
}
} // namespace Varo
