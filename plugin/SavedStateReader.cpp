#include "plugin/SavedStateReader.h"

#include "modulation/ModulationEngine.h"
#include "platform/JsonInput.h"
#include "platform/KeptText.h"
#include "platform/Utf8.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <string_view>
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

    /** Attributes of other names than the layout's that go on to JUCE's parser, in the whole text:
        far more than the budget for what is kept, so that the budget, not this, decides what stays. */
    constexpr int maxUnknownAttributesParsed = 4 * Platform::maxKeptUnknownItems;

    bool isSpace (char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

    bool isNameByte (char c) noexcept
    {
        const auto b = (unsigned char) c;
        return b >= 0x80 || std::isalnum (b) != 0 || c == '_' || c == '-' || c == ':' || c == '.';
    }

    /** The length of the entity at text (which starts with '&'): one of the five XML names (any case,
        as JUCE reads them) or a character reference of at most 12 decimal or 8 hexadecimal digits;
        0 for anything else. JUCE reads these exactly as far as their ';'. Others it reads past quotes
        and tags, or looks up in a DTD. */
    size_t entityLength (const char* text, size_t length) noexcept
    {
        const auto startsWith = [text, length] (const char* name)
        {
            const auto n = std::strlen (name);
            return n <= length && juce::CharPointer_ASCII (name).compareIgnoreCaseUpTo (juce::CharPointer_UTF8 (text), (int) n) == 0;
        };

        for (const auto* name : { "&amp;", "&quot;", "&apos;", "&lt;", "&gt;" })
            if (startsWith (name))
                return std::strlen (name);

        if (length < 4 || text[1] != '#')
            return 0;

        const auto hex = text[2] == 'x' || text[2] == 'X';
        const size_t first = hex ? 3 : 2, most = hex ? 8 : 12;
        size_t i = first;

        while (i < length && i - first < most && (hex ? std::isxdigit ((unsigned char) text[i]) : std::isdigit ((unsigned char) text[i])) != 0)
            ++i;

        return i > first && i < length && text[i] == ';' ? i + 1 : 0;
    }

    /** The state's text as JUCE's parser is to see it: of each element's attributes, the first of
        each name in known, and of the others the first maxUnknownAttributesParsed in the whole text.
        The rest are cut out before JUCE parses: its global string pool takes every attribute name it
        meets into a sorted array, which costs time quadratic in the number of distinct names.
        Entities are checked here (entityLength) so that JUCE reads each attribute exactly as this
        does. Nothing, with the reason, for text JUCE could not read as a state or with more than
        maxSavedStateElements elements; slimmed stays empty when nothing was cut out. */
    bool slimText (const char* text, size_t length, const std::vector<std::string>& known, std::string& slimmed,
                   int& attributesCut, juce::String& whyNot)
    {
        std::vector<std::pair<size_t, size_t>> cuts; // [start, end) of each attribute cut out
        std::vector<bool> seen (known.size());
        int elements = 0, unknownParsed = 0;
        size_t i = 0;

        const auto fail = [&whyNot] (const char* why) { whyNot = why; return false; };
        const auto skipTo = [&i] (size_t end) { i = end; };
        const auto skipSpace = [&] { while (i < length && isSpace (text[i])) ++i; };
        const auto find = [&] (std::string_view what, size_t from)
        {
            const auto at = std::string_view (text, length).find (what, from);
            return at == std::string_view::npos ? length : at + what.size();
        };

        while (i < length)
        {
            const auto c = text[i];

            if (c == '&')
            {
                const auto entity = entityLength (text + i, length - i);

                if (entity == 0)
                    return fail ("an entity other than the XML ones");

                skipTo (i + entity);
                continue;
            }

            if (c != '<')
            {
                ++i;
                continue;
            }

            if (i + 1 < length && text[i + 1] == '?')
            {
                skipTo (find ("?>", i + 2));
                continue;
            }

            if (i + 1 < length && text[i + 1] == '/')
            {
                skipTo (find (">", i));
                continue;
            }

            if (++elements > maxSavedStateElements)
                return fail ("more elements than a state holds");

            skipTo (i + 1);
            skipSpace();
            auto nameEnd = i;
            while (nameEnd < length && isNameByte (text[nameEnd])) ++nameEnd;
            skipTo (nameEnd);
            std::fill (seen.begin(), seen.end(), false);

            for (;;)
            {
                skipSpace();

                if (i >= length)
                    return fail ("the XML does not parse");

                if (text[i] == '>')
                {
                    skipTo (i + 1);
                    break;
                }

                if (text[i] == '/' && i + 1 < length && text[i + 1] == '>')
                {
                    skipTo (i + 2);
                    break;
                }

                const auto start = i;
                auto at = i;
                while (at < length && isNameByte (text[at])) ++at;
                const std::string_view name (text + start, at - start);
                while (at < length && isSpace (text[at])) ++at;

                if (name.empty() || at >= length || text[at] != '=')
                    return fail ("the XML does not parse");

                ++at;
                while (at < length && isSpace (text[at])) ++at;

                if (at >= length || (text[at] != '"' && text[at] != '\''))
                    return fail ("the XML does not parse");

                const auto quote = text[at++];

                while (at < length && text[at] != quote)
                {
                    if (text[at] != '&')
                    {
                        ++at;
                        continue;
                    }

                    const auto entity = entityLength (text + at, length - at);

                    if (entity == 0)
                        return fail ("an entity other than the XML ones");

                    at += entity;
                }

                if (at >= length)
                    return fail ("the XML does not parse");

                ++at;
                const auto k = (size_t) (std::find (known.begin(), known.end(), name) - known.begin());
                bool keep;

                if (k < known.size())
                {
                    keep = ! seen[k];
                    seen[k] = true;
                }
                else
                {
                    keep = unknownParsed < maxUnknownAttributesParsed;
                    unknownParsed += keep ? 1 : 0;
                }

                if (! keep)
                {
                    ++attributesCut;
                    cuts.emplace_back (start, at);
                }

                i = at;
            }
        }

        slimmed.clear();

        if (! cuts.empty())
        {
            slimmed.reserve (length);
            size_t from = 0;

            for (const auto& [start, end] : cuts)
            {
                slimmed.append (text + from, start - from);
                from = end;
            }

            slimmed.append (text + from, length - from);
        }

        return true;
    }

    /** About what a subtree takes in a saved state: its tags, its property names and their values as
        written. Counting stops once the size is above limit. */
    size_t savedTreeSize (const juce::ValueTree& tree, size_t limit)
    {
        auto size = 2 * (size_t) tree.getType().toString().getNumBytesAsUTF8() + 5;

        for (int i = 0; i < tree.getNumProperties() && size <= limit; ++i)
        {
            const auto name = tree.getPropertyName (i);
            size += (size_t) name.toString().getNumBytesAsUTF8() + 4;

            if (size <= limit)
                size += Platform::savedTextSize (tree.getProperty (name).toString(), limit - size);
        }

        for (const auto& child : tree)
            if (size <= limit)
                size += savedTreeSize (child, limit - size);

        return size;
    }

    /** Takes out of tree the properties not named in known, and then (when childrenToo) the children,
        that the budget cannot keep. */
    void keepUnknownWithinBudget (juce::ValueTree& tree, const juce::StringArray& known, Platform::KeptBudget& budget,
                                  bool childrenToo)
    {
        std::vector<juce::Identifier> cut;

        for (int i = 0; i < tree.getNumProperties(); ++i)
        {
            const auto name = tree.getPropertyName (i);

            if (known.contains (name.toString()))
                continue;

            auto size = (size_t) name.toString().getNumBytesAsUTF8() + 4;
            size += Platform::savedTextSize (tree.getProperty (name).toString(), budget.bytesLeft());

            if (! budget.take (size))
                cut.push_back (name);
        }

        for (const auto& name : cut)
            tree.removeProperty (name, nullptr);

        if (! childrenToo)
            return;

        std::vector<juce::ValueTree> cutChildren;

        for (const auto& child : tree)
            if (! budget.take (savedTreeSize (child, budget.bytesLeft())))
                cutChildren.push_back (child);

        for (const auto& child : cutChildren)
            tree.removeChild (child, nullptr);
    }

    /** What the layout does not name is kept within one budget, in the order met: the root's other
        properties first, then each element in turn (a parameter's other properties and children, or
        the whole of any other element). */
    int keepWithinBudget (juce::ValueTree& tree, const SavedStateLayout& layout)
    {
        static const juce::Identifier idKey { "id" };
        const juce::StringArray parameterProperties { "id", "value" };
        Platform::KeptBudget budget;
        keepUnknownWithinBudget (tree, layout.rootProperties, budget, false);

        std::set<juce::String> parametersSeen;
        std::vector<juce::ValueTree> cutChildren;

        for (auto child : tree)
        {
            const auto* id = child.getPropertyPointer (idKey);
            const auto isParameter = child.hasType (layout.parameterType) && id != nullptr && id->isString()
                                     && layout.parameterIds.contains (id->toString())
                                     && parametersSeen.insert (id->toString()).second;

            if (isParameter)
                keepUnknownWithinBudget (child, parameterProperties, budget, true);
            else if (! budget.take (savedTreeSize (child, budget.bytesLeft())))
                cutChildren.push_back (child);
        }

        for (const auto& child : cutChildren)
            tree.removeChild (child, nullptr);

        return budget.itemsNotKept();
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

std::optional<juce::ValueTree> readSavedStateTree (const void* data, int sizeInBytes, const SavedStateLayout& layout,
                                                   juce::String& whyNot, int& unknownNotKept)
{
    unknownNotKept = 0;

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
    auto length = (size_t) std::min (sizeInBytes - 8, declaredLength);

    // JUCE's parser stops at a NUL (copyXmlToBinary writes one after the text).
    length = (size_t) (std::find (text, text + length, '\0') - text);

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

    std::vector<std::string> knownAttributes { "id", "value" };

    for (const auto& name : layout.rootProperties)
        knownAttributes.push_back (name.toStdString());

    std::string slim;

    if (! slimText (text, length, knownAttributes, slim, unknownNotKept, whyNot))
        return std::nullopt;

    const auto xml = slim.empty() ? juce::parseXML (juce::String::fromUTF8 (text, (int) length))
                                  : juce::parseXML (juce::String::fromUTF8 (slim.data(), (int) slim.size()));

    if (xml == nullptr || ! xml->hasTagName (layout.rootType.toString()))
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

    if ((size_t) tree.getProperty ("currentPresetName").toString().getNumBytesAsUTF8() > Platform::maxNameBytes)
    {
        whyNot = "a preset name longer than " + juce::String (Platform::maxNameBytes) + " bytes";
        return std::nullopt;
    }

    unknownNotKept += keepWithinBudget (tree, layout);
    keepInteger (tree, "editorWidth");
    keepInteger (tree, "editorHeight");
    keepBoolean (tree, "modulationSidebarCollapsed");
    dropUnusableParameterValues (tree);
    return tree;
}

juce::var parseModulationState (const juce::String& text, juce::String* whyNot)
{
    // Only the names of the modulation state become Identifiers: a state's unknown keys stay text.
    const auto read = Platform::readJson (text.toRawUTF8(), text.getNumBytesAsUTF8(), modulationJsonNames());

    if (read.refusal != Platform::JsonRefusal::none && read.refusal != Platform::JsonRefusal::syntax
        && read.refusal != Platform::JsonRefusal::notUtf8)
    {
        if (whyNot != nullptr)
            *whyNot = "too complex";

        return {};
    }

    auto state = read.value.value_or (juce::var());

    if (const auto problem = modulationStateProblem (state); problem.isNotEmpty())
    {
        if (whyNot != nullptr)
            *whyNot = problem;

        return {};
    }

    return state;
}
} // namespace Varo
