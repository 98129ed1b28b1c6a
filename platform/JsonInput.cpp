/*
 * Reads JSON text into juce::var under bounds on depth, value count, object width and distinct
 * names. measureJson prescans raw text cheaply for those bounds. readJson checks UTF-8, then
 * drives nlohmann's SAX parser into JsonVarBuilder, which builds TextNamedObject and array vars
 * and stops at the first bound passed. It parses once more with oversized numbers rewritten when a
 * number overflows. Names found in a JsonNames set become Identifiers; others stay as text in
 * TextNamedObject, and forEachMember and writeAsJSON walk both kinds in their original order. The
 * remaining functions turn vars into finite numbers, truth values, or copies without non-finite
 * numbers.
 */
#include "platform/JsonInput.h"

#include "platform/Utf8.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <new>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace Varo::Platform
{
JsonMeasure measureJson (const char* text, size_t numBytes) noexcept
{
    // Strings in double or single quotes, a backslash escaping the next character, as JUCE reads
    // them. An unbalanced text may count high; it would not parse anyway. A string followed by ':'
    // is a property name.
    JsonMeasure measure;
    // depth may rise above maxJsonDepth and still counts, so measure.depth reports the true
    // nesting while the arrays below stop recording.
    int depth = 0;
    char quote = 0;
    size_t stringStart = 0;
    std::string_view lastString;
    bool stringJustEnded = false;

    // The containers open around the current place (as deep as a document may nest): whether each is
    // an object, and its members so far.
    std::array<bool, maxJsonDepth + 1> isObject {};
    std::array<size_t, maxJsonDepth + 1> members {};
    std::unordered_set<std::string_view> names;

    const auto opened = [&] (bool object)
    {
        if (depth <= maxJsonDepth)
        {
            isObject[(size_t) depth] = object;
            // members starts at 1 because commas are what is counted: {"a":1,"b":2} holds one
            // comma and reaches 2, while an empty object never raises widestObject.
            members[(size_t) depth] = 1;
        }
    };

    try
    {
        for (size_t i = 0; i < numBytes; ++i)
        {
            const auto c = text[i];

            if (quote != 0)
            {
                if (c == '\\')
                {
                    // Skipping the escaped character keeps an escaped quote from ending the
                    // string.
                    ++i;
                }
                else if (c == quote)
                {
                    quote = 0;
                    lastString = std::string_view (text + stringStart, i - stringStart);
                    stringJustEnded = true;
                }

                continue;
            }

            if (c == ' ' || (c >= '\t' && c <= '\r')) // JUCE's white space
                continue;

            // Cleared at each non-space character, so only a ':' that follows a closing quote,
            // with at most white space between, counts that string as a name.
            const auto afterString = std::exchange (stringJustEnded, false);

            if (c == '"' || c == '\'')
            {
                quote = c;
                stringStart = i + 1;
            }
            else if (c == ':')
            {
                // Once names passes maxJsonNames no more are inserted, which caps the set's memory
                // while leaving the count over the limit.
                if (afterString && measure.names <= maxJsonNames && names.insert (lastString).second)
                    measure.names = names.size();
            }
            else if (c == '[' || c == '{')
            {
                // values counts each container and each comma, not each scalar: [1,2,3] counts 3
                // and {"a":[1]} counts 2.
                ++measure.values;
                measure.depth = std::max (measure.depth, ++depth);
                opened (c == '{');
            }
            else if ((c == ']' || c == '}') && depth > 0)
            {
                // A closer at depth 0 is ignored, so an unbalanced text cannot drive depth below
                // zero.
                --depth;
            }
            else if (c == ',')
            {
                ++measure.values;

                if (depth > 0 && depth <= maxJsonDepth && isObject[(size_t) depth])
                    measure.widestObject = std::max (measure.widestObject, ++members[(size_t) depth]);
            }
            else if (c == 0)
            {
                break; // JUCE's parser stops at a NUL
            }
        }
    }
    catch (const std::bad_alloc&)
    {
        // Running out of memory in the name set is reported as too many names, so fitsJsonLimits
        // refuses the text.
        measure.names = maxJsonNames + 1;
    }

    return measure;
}

bool fitsJsonLimits (const char* text, size_t numBytes, size_t maxValues) noexcept
{
    const auto measure = measureJson (text, numBytes);
    return measure.depth <= maxJsonDepth && measure.values <= maxValues && measure.widestObject <= maxJsonObjectMembers
           && measure.names <= maxJsonNames;
}

size_t countJsonValues (const juce::var& value) noexcept
{
    // Every node counts one, scalars included, plus everything beneath it, text-named members as
    // well as properties: {"a":[1,2]} counts 4.
    size_t count = 1;

    if (const auto* array = value.getArray())
    {
        for (const auto& element : *array)
            count += countJsonValues (element);
    }
    else if (auto* object = value.getDynamicObject())
    {
        for (const auto& property : object->getProperties())
            count += countJsonValues (property.value);

        for (const auto& member : textNamedMembers (value))
            count += countJsonValues (member.value);
    }

    return count;
}

//==============================================================================
JsonNames::JsonNames (std::initializer_list<const char*> names)
{
    for (const auto* name : names)
        known.emplace_back (name, juce::Identifier (name));

    // Sorted by name for find's binary search; duplicate names collapse to one entry.
    std::sort (known.begin(), known.end(), [] (const auto& a, const auto& b) { return a.first < b.first; });
    known.erase (std::unique (known.begin(), known.end(), [] (const auto& a, const auto& b) { return a.first == b.first; }),
                 known.end());
}

JsonNames::JsonNames (std::initializer_list<const JsonNames*> sets)
{
    // Entries of several sets are merged, then sorted and deduplicated as the other constructor
    // does.
    for (const auto* set : sets)
        known.insert (known.end(), set->known.begin(), set->known.end());

    std::sort (known.begin(), known.end(), [] (const auto& a, const auto& b) { return a.first < b.first; });
    known.erase (std::unique (known.begin(), known.end(), [] (const auto& a, const auto& b) { return a.first == b.first; }),
                 known.end());
}

JsonNames JsonNames::everyName (size_t maxDistinctNames)
{
    JsonNames names;
    // everyNameUpTo is kept at 1 or more, even for a requested limit of 0.
    names.everyNameUpTo = std::max<size_t> (1, maxDistinctNames);
    return names;
}

const juce::Identifier* JsonNames::find (const std::string& name) const noexcept
{
    // Relies on known being sorted, which both constructors ensure; a name outside the set gives
    // null.
    const auto found = std::lower_bound (known.begin(), known.end(), name, [] (const auto& entry, const std::string& n) { return entry.first < n; });
    return found != known.end() && found->first == name ? &found->second : nullptr;
}

//==============================================================================
juce::String JsonMemberName::toString() const
{
    if (identifier != nullptr)
        return identifier->toString();

    // A name held by neither pointer reads as empty.
    return text != nullptr ? juce::String::fromUTF8 (text->data(), (int) text->size()) : juce::String();
}

size_t JsonMemberName::numBytes() const noexcept
{
    if (identifier != nullptr)
        return identifier->toString().getNumBytesAsUTF8();

    return text != nullptr ? text->size() : 0;
}

void forEachMember (const juce::DynamicObject& object, const std::function<void (const JsonMemberName&, const juce::var&)>& visit)
{
    const auto& properties = object.getProperties();
    const auto* textNamed = dynamic_cast<const TextNamedObject*> (&object);
    const auto* members = textNamed != nullptr ? &textNamed->getTextNamedMembers() : nullptr;
    size_t next = 0;

    // Visits, in stored order, the text-named members whose before value is at most position,
    // moving next past them. Properties a and b with one text member whose before is 1 are visited
    // as a, that member, b.
    const auto visitTextNamedUpTo = [&] (int position)
    {
        for (; members != nullptr && next < members->size() && (*members)[next].before <= position; ++next)
        {
            JsonMemberName name;
            name.text = &(*members)[next].name;
            visit (name, (*members)[next].value);
        }
    };

    auto position = 0;

    for (const auto& property : properties)
    {
        visitTextNamedUpTo (position++);
        JsonMemberName name;
        name.identifier = &property.name;
        visit (name, property.value);
    }

    // Text-named members whose before lies past the last property come after all properties.
    visitTextNamedUpTo (std::numeric_limits<int>::max());
}

void TextNamedObject::setTextNamed (std::string name, juce::var value)
{
    jassert (! name.empty());

    // A repeated name replaces the value in its first place. A new name records the current
    // property count, so forEachMember puts it after the properties present now.
    for (auto& member : members)
    {
        if (member.name == name)
        {
            member.value = std::move (value);
            return;
        }
    }

    members.push_back ({ std::move (name), std::move (value), getProperties().size() });
}

std::unique_ptr<juce::DynamicObject> TextNamedObject::clone() const
{
    auto copy = std::make_unique<TextNamedObject> (*this);
    // Properties and text-named members are both cloned, so the copy's nested containers are its
    // own.
    copy->cloneAllProperties();

    for (auto& member : copy->members)
        member.value = member.value.clone();

    return copy;
}

void TextNamedObject::writeAsJSON (juce::OutputStream& out, const juce::JSON::FormatOptions& format)
{
    // As DynamicObject writes itself, the members held by their text in their places.
    const auto spacing = format.getSpacing();
    const auto indent = format.getIndentLevel();
    constexpr int indentSize = 2; // JUCE's
    // total is needed so that a comma follows every member but the last, whichever kind of name it
    // has.
    const auto total = getProperties().size() + (int) members.size();
    auto written = 0;

    out << '{';

    if (spacing == juce::JSON::Spacing::multiLine)
        out << juce::newLine;

    forEachMember (*this, [&] (const JsonMemberName& name, const juce::var& value)
    {
        if (spacing == juce::JSON::Spacing::multiLine)
            out.writeRepeatedByte (' ', (size_t) (indent + indentSize));

        // Writing the name as a string var quotes and escapes it as JSON text.
        juce::JSON::writeToStream (out, name.toString(), format);
        out << ':';

        if (spacing != juce::JSON::Spacing::none)
            out << ' ';

        // Nested values are written one indent level deeper, matching the spaces written before
        // the name.
        juce::JSON::writeToStream (out, value, format.withIndentLevel (indent + indentSize));

        if (++written < total)
        {
            out << ',';

            if (spacing == juce::JSON::Spacing::singleLine)
                out << ' ';
            else if (spacing == juce::JSON::Spacing::multiLine)
                out << juce::newLine;
        }
        else if (spacing == juce::JSON::Spacing::multiLine)
        {
            out << juce::newLine;
        }
    });

    if (spacing == juce::JSON::Spacing::multiLine)
        out.writeRepeatedByte (' ', (size_t) indent);

    out << '}';
}

const std::vector<TextNamedObject::Member>& textNamedMembers (const juce::var& value) noexcept
{
    // A shared empty vector for any var that is not a TextNamedObject, so callers can iterate
    // without checking.
    static const std::vector<TextNamedObject::Member> none;

    if (const auto* object = dynamic_cast<const TextNamedObject*> (value.getDynamicObject()))
        return object->getTextNamedMembers();

    return none;
}

//==============================================================================
/** Builds the juce::var of a document from the events of nlohmann's SAX parser, checking the bounds
    as it goes: a document beyond one is given up at that point. */
class JsonVarBuilder
{
public:
    // nlohmann's numbers of our own basic_json: long double for the floating ones, so that a number
    // beyond the double range (which JUCE reads as infinite, and our readers as absent) reaches us
    // rather than ending the parse.
    using Sax = nlohmann::basic_json<std::map, std::vector, std::string, bool, std::int64_t, std::uint64_t, long double>;

    JsonVarBuilder (const JsonNames& namesIn, size_t maxValuesIn, const JsonPathLimit* pathLimitIn)
        : names (namesIn), maxValues (maxValuesIn),
          pathLimit (pathLimitIn != nullptr && ! pathLimitIn->path.empty() ? pathLimitIn : nullptr)
    {
        // open refuses once maxJsonDepth frames are open, so this reservation covers every frame.
        frames.reserve ((size_t) maxJsonDepth);
    }

    juce::var result;
    JsonRefusal refusal = JsonRefusal::none;
    bool numberOverflow = false; // a number beyond even long double: readJson reads such a text again

    //==============================================================================
    bool null()                     { return put (juce::var()); }
    bool boolean (bool value)       { return put (value); }
    bool binary (Sax::binary_t&)    { return fail (JsonRefusal::syntax); }

    bool number_integer (std::int64_t value)
    {
        // Only negative ones come here. JUCE's parser reads the magnitude, then negates it.
        if (value == std::numeric_limits<std::int64_t>::min())
            return put (-9223372036854775808.0);

        return put (integerVar ((std::uint64_t) -value, true));
    }

    bool number_unsigned (std::uint64_t value)
    {
        // Above the int64 range the value becomes a double read from its decimal text:
        // 18446744073709551615 gives about 1.8e19.
        if (value > (std::uint64_t) std::numeric_limits<std::int64_t>::max())
            return put (doubleFromText (std::to_string (value)));

        return put (integerVar (value, false));
    }

    bool number_float (long double, const std::string& text) { return put (doubleFromText (text)); }

    bool string (std::string& text)
    {
        // JUCE's parser refuses a NUL in a string (its strings end there).
        if (text.find ('\0') != std::string::npos)
            return fail (JsonRefusal::syntax);

        return put (juce::String::fromUTF8 (text.data(), (int) text.size()));
    }

    bool start_object (std::size_t)
    {
        // The var owns the new object at once; the frame keeps only a raw pointer to it, for use
        // while the var that put stores holds it.
        auto* object = new TextNamedObject();
        return open (juce::var (object), object, nullptr);
    }

    bool start_array (std::size_t)
    {
        juce::var array { juce::Array<juce::var>() };
        auto* elements = array.getArray();
        return open (std::move (array), nullptr, elements);
    }

    bool end_object()
    {
        // Closing the object that held the watched member ends the watch.
        if (watching && frames.size() == watchDepth)
            watching = false;

        frames.pop_back();
        return true;
    }

    bool end_array()  { frames.pop_back(); return true; }

    bool key (std::string& name)
    {
        auto& frame = frames.back();

        // Each member after the first counts one value, as measureJson counts a comma.
        if (frame.count++ > 0 && ! countValue())
            return false;

        // count now includes this member, so the member numbered maxJsonObjectMembers + 1 is
        // refused.
        if (frame.count > maxJsonObjectMembers)
            return fail (JsonRefusal::tooWide);

        // JUCE's parser refuses an empty name (an Identifier cannot be empty).
        if (name.empty())
            return fail (JsonRefusal::syntax);

        if (! noteName (name))
            return false;

        followPath (frame, name);

        // A name in the set gets its Identifier. An unknown name gets a fresh Identifier only when
        // the set takes every name; otherwise it stays text, and put stores it as a text-named
        // member.
        frame.pendingIdentifier = names.find (name);

        if (frame.pendingIdentifier == nullptr && names.takesEveryName())
        {
            frame.everyNameIdentifier = juce::Identifier (juce::String::fromUTF8 (name.data(), (int) name.size()));
            frame.pendingIdentifier = &frame.everyNameIdentifier;
        }

        frame.pendingName = std::move (name);
        return true;
    }

    bool parse_error (std::size_t, const std::string&, const nlohmann::detail::exception& error)
    {
        // Every parse error is reported as syntax; numberOverflow is set only for error id 406,
        // which makes readJson parse a bounded copy.
        numberOverflow = error.id == 406;
        return fail (JsonRefusal::syntax);
    }

private:
    struct Frame
    {
        bool onPath = false; // reached along pathLimit's names
        TextNamedObject* object = nullptr;
        juce::Array<juce::var>* array = nullptr;
        size_t count = 0; // elements or members so far
        const juce::Identifier* pendingIdentifier = nullptr;
        juce::Identifier everyNameIdentifier;
        std::string pendingName;
        std::unordered_map<std::string, size_t> textNamedIndex; // repeated names keep their first place
    };

    const JsonNames& names;
    const size_t maxValues;
    const JsonPathLimit* const pathLimit;
    size_t values = 0;
    bool nextContainerOnPath = false, watching = false;
    size_t watchDepth = 0, watchedValues = 0;
    std::vector<Frame> frames;
    std::unordered_set<std::string> distinctNames;

    bool fail (JsonRefusal why)
    {
        // Only the first refusal is kept, and returning false makes the SAX parser stop.
        if (refusal == JsonRefusal::none)
            refusal = why;

        return false;
    }

    // Counted as measureJson counts: each object and array, and each separator between elements.
    bool countValue()
    {
        // Fails once the count passes maxValues, recording tooManyValues unless a refusal is
        // already set.
        return ++values <= maxValues || fail (JsonRefusal::tooManyValues);
    }

    bool noteName (const std::string& name)
    {
        // When every name is taken, the tighter of maxJsonNames and the set's own limit applies.
        const auto limit = names.takesEveryName() ? std::min (maxJsonNames, names.distinctNameLimit()) : maxJsonNames;

        // Names are inserted only while the set is within the limit, so it grows to at most limit
        // + 1 entries: with a limit of 2, names a and b pass and c fails.
        if (distinctNames.size() <= limit)
            distinctNames.insert (name);

        return distinctNames.size() <= limit || fail (JsonRefusal::tooManyNames);
    }

    /** After a member's name: whether its value is the one pathLimit bounds, or a container on the
        way to it. The member before it in the same object is complete by now. */
    void followPath (const Frame& frame, const std::string& name)
    {
        // A new member of the watched object begins here, so the previous member's watch ends.
        if (watching && frames.size() == watchDepth)
            watching = false;

        nextContainerOnPath = false;

        // path[frames.size() - 1] is the name expected at this depth. With path {"a", "b"}, the
        // root is on the path and key a at depth 1 marks the next container. Key b inside it, at
        // depth 2, equals the path length and starts counting the values beneath b.
        if (pathLimit == nullptr || ! frame.onPath || frames.size() > pathLimit->path.size()
            || name != pathLimit->path[frames.size() - 1])
            return;

        if (frames.size() == pathLimit->path.size())
        {
            watching = true;
            watchDepth = frames.size();
            watchedValues = 0;
        }
        else
        {
            nextContainerOnPath = true;
        }
    }

    static juce::var integerVar (std::uint64_t magnitude, bool negative)
    {
        const auto value = negative ? -(std::int64_t) magnitude : (std::int64_t) magnitude;
        // magnitude >> 31 is nonzero from 2147483648 upward, so 2147483647 becomes an int, while
        // 2147483648 and -2147483648 both become int64.
        return (magnitude >> 31) != 0 ? juce::var ((juce::int64) value) : juce::var ((int) value);
    }

    // By JUCE's own reading of a number's text, so that every value is the one JUCE's parser gave.
    // nlohmann hands the text over with the locale's decimal point in place of '.'.
    static double doubleFromText (const std::string& text)
    {
        std::string plain (text);

        // Every character other than a digit, sign or exponent letter becomes '.', turning a
        // locale's decimal separator back into a point: "1,5" reads as 1.5.
        for (auto& c : plain)
            if (! ((c >= '0' && c <= '9') || c == '-' || c == '+' || c == 'e' || c == 'E'))
                c = '.';

        auto p = juce::CharPointer_UTF8 (plain.c_str());
        return juce::CharacterFunctions::readDoubleValue (p);
    }

    bool open (juce::var container, TextNamedObject* object, juce::Array<juce::var>* array)
    {
        if (! countValue())
            return false;

        // At most maxJsonDepth containers may be open at once.
        if (frames.size() >= (size_t) maxJsonDepth)
            return fail (JsonRefusal::tooDeep);

        // Read before put, which clears nextContainerOnPath; the root container is on the path
        // whenever a limit is set.
        const auto onPath = frames.empty() ? pathLimit != nullptr : nextContainerOnPath;

        if (! put (container))
            return false;

        frames.emplace_back();
        frames.back().onPath = onPath;
        frames.back().object = object;
        frames.back().array = array;
        return true;
    }

    bool put (juce::var value)
    {
        nextContainerOnPath = false;

        // While watching, every value put counts toward the path's limit, containers included and
        // at any depth beneath the watched member.
        if (watching && ++watchedValues > pathLimit->maxValues)
            return fail (JsonRefusal::tooManyValuesAtPath);

        if (frames.empty())
        {
            result = std::move (value);
            return true;
        }

        auto& frame = frames.back();

        if (frame.array != nullptr)
        {
            // As in key, each element after the first counts one value.
            if (frame.count++ > 0 && ! countValue())
                return false;

            frame.array->add (std::move (value));
            return true;
        }

        if (frame.pendingIdentifier != nullptr)
        {
            // A repeated name takes the new value in the first one's place. Not by setProperty: it
            // keeps the old value when the new one compares equal, and a container is put here
            // empty, before its elements are read into it.
            if (auto* existing = frame.object->getProperties().getVarPointer (*frame.pendingIdentifier))
                *existing = std::move (value);
            else
                frame.object->setProperty (*frame.pendingIdentifier, value);

            return true;
        }

        auto& members = frame.object->members;
        // A repeated text name keeps its first place and takes the new value, as identifier-named
        // properties do above.
        const auto [where, added] = frame.textNamedIndex.try_emplace (frame.pendingName, members.size());

        if (added)
            members.push_back ({ std::move (frame.pendingName), std::move (value), frame.object->getProperties().size() });
        else
            members[where->second].value = std::move (value);

        return true;
    }
};

namespace
{
    bool isJuceWhiteSpace (char c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r'); }

    /** The text with every number beyond the long double range written as 1e4000 (or -1e4000):
        still beyond the double range, so it reads as JUCE reads the original, as infinite. Strings
        are left as they are. */
    std::string withHugeNumbersBounded (const char* text, size_t numBytes)
    {
        std::string out;
        out.reserve (numBytes);
        auto inString = false;

        for (size_t i = 0; i < numBytes;)
        {
            const auto c = text[i];

            if (inString)
            {
                out += c;

                // An escaped character is copied along with its backslash, so an escaped quote
                // does not end the string.
                if (c == '\\' && i + 1 < numBytes)
                    out += text[++i];
                else if (c == '"')
                    inString = false;

                ++i;
                continue;
            }

            if (c == '"')
                inString = true;

            // Only a '-' or a digit outside a string starts a number; everything else is copied as
            // it is.
            if (! (c == '-' || (c >= '0' && c <= '9')))
            {
                out += c;
                ++i;
                continue;
            }

            // A number: its decimal exponent, from where its first significant digit stands.
            const auto start = i;
            const auto negative = c == '-';
            i += negative ? 1 : 0;
            long long leadingPlace = 0, exponent = 0;
            auto significant = false, fraction = false;
            long long integerDigits = 0, zerosAfterPoint = 0;

            for (; i < numBytes && ((text[i] >= '0' && text[i] <= '9') || text[i] == '.'); ++i)
            {
                if (text[i] == '.')
                    fraction = true;
                else if (! significant && text[i] == '0')
                    zerosAfterPoint += fraction ? 1 : 0;
                else if (! significant)
                    significant = true, integerDigits += fraction ? 0 : 1;
                else if (! fraction)
                    ++integerDigits;
            }

            if (i < numBytes && (text[i] == 'e' || text[i] == 'E'))
            {
                ++i;
                const auto negativeExponent = i < numBytes && text[i] == '-';
                i += (i < numBytes && (text[i] == '-' || text[i] == '+')) ? 1 : 0;

                for (; i < numBytes && text[i] >= '0' && text[i] <= '9'; ++i)
                    exponent = std::min (exponent * 10 + (text[i] - '0'), 100000000LL);

                exponent = negativeExponent ? -exponent : exponent;
            }

            // leadingPlace is the power of ten of the first significant digit: 2 for "123.4", -3
            // for "0.005".
            leadingPlace = integerDigits > 0 ? integerDigits - 1 : -(zerosAfterPoint + 1);

            // "123.4e398" gives 2 + 398 = 400 and is rewritten, while "0.005e402" gives -3 + 402 =
            // 399 and is copied; a number without a significant digit, such as "0e9999", is
            // copied.
            if (significant && leadingPlace + exponent >= 400)
                out += negative ? "-1e4000" : "1e4000";
            else
                out.append (text + start, i - start);
        }

        return out;
    }

    JsonRead readJsonOnce (const char* begin, const char* end, const JsonNames& names, size_t maxValues,
                           const JsonPathLimit* pathLimit, bool& numberOverflow)
    {
        JsonVarBuilder builder (names, maxValues, pathLimit);
        JsonRead read;

        try
        {
            const auto parsed = JsonVarBuilder::Sax::sax_parse (begin, end, &builder, nlohmann::detail::input_format_t::json,
                                                                false); // what follows the document is not read

            // Only a finished parse with no refusal gives a value; a failed parse without a
            // builder refusal is reported as syntax.
            if (parsed && builder.refusal == JsonRefusal::none)
                read.value = std::move (builder.result);
            else
                read.refusal = builder.refusal == JsonRefusal::none ? JsonRefusal::syntax : builder.refusal;
        }
        catch (const std::bad_alloc&)
        {
            // Running out of memory while building is reported as tooManyValues.
            read.refusal = JsonRefusal::tooManyValues;
        }
        catch (const std::exception&)
        {
            read.refusal = JsonRefusal::syntax;
        }

        // Read after the try, so the caller learns of an overflow however the parse ended.
        numberOverflow = builder.numberOverflow;
        return read;
    }
} // namespace

JsonRead readJson (const char* text, size_t numBytes, const JsonNames& names, size_t maxValues, const JsonPathLimit* pathLimit)
{
    JsonRead read;

    // Text that is not valid UTF-8 is refused before any parsing.
    if (! isValidUtf8 (text, numBytes))
    {
        read.refusal = JsonRefusal::notUtf8;
        return read;
    }

    // As JUCE's parser: white space, then an object or an array; an empty text (or one that ends
    // at a NUL) is void.
    size_t start = 0;

    while (start < numBytes && isJuceWhiteSpace (text[start]))
        ++start;

    // An empty text, white space only, or a NUL first gives a void value with no refusal.
    if (start == numBytes || text[start] == 0)
    {
        read.value = juce::var();
        return read;
    }

    // A top-level scalar, such as 5 or "a", is refused as syntax.
    if (text[start] != '{' && text[start] != '[')
    {
        read.refusal = JsonRefusal::syntax;
        return read;
    }

    auto numberOverflow = false;
    read = readJsonOnce (text + start, text + numBytes, names, maxValues, pathLimit, numberOverflow);

    if (numberOverflow)
    {
        // A number beyond even the long double range (1e5000): once more with every such number
        // brought within it. Numbers that large are rare enough for the copy.
        const auto bounded = withHugeNumbersBounded (text + start, numBytes - start);
        // This second pass sets numberOverflow again, but nothing reads it afterwards, so the text
        // is rewritten at most once.
        read = readJsonOnce (bounded.data(), bounded.data() + bounded.size(), names, maxValues, pathLimit, numberOverflow);
    }

    return read;
}

std::optional<juce::var> parseJsonText (const juce::String& text, const JsonNames& names)
{
    return readJson (text.toRawUTF8(), text.getNumBytesAsUTF8(), names).value;
}

std::optional<juce::var> parseJsonText (const juce::String& text)
{
    // Built once, on first use, and shared by every later call.
    static const auto everyName = JsonNames::everyName (maxInternedJsonNames);
    return parseJsonText (text, everyName);
}

std::optional<juce::var> parseJsonBytes (const void* data, size_t numBytes, const JsonNames& names)
{
    return readJson (static_cast<const char*> (data), numBytes, names).value;
}

std::optional<juce::var> parseJsonBytes (const void* data, size_t numBytes)
{
    static const auto everyName = JsonNames::everyName (maxInternedJsonNames);
    return parseJsonBytes (data, numBytes, everyName);
}

std::optional<double> finiteNumber (const juce::var& value)
{
    // var's own conversion of a text goes through getIntValue for ints, which overflows: read every
    // text as a double.
    const auto number = value.isString() ? value.toString().getDoubleValue() : (double) value;

    // An infinite or NaN result gives no value.
    if (! std::isfinite (number))
        return std::nullopt;

    return number;
}

std::optional<float> finiteFloat (const juce::var& value)
{
    const auto number = finiteNumber (value);

    if (! number.has_value())
        return std::nullopt;

    constexpr auto largest = (double) std::numeric_limits<float>::max();
    // Clamped to the float range, so 1e300 becomes the largest float rather than infinity.
    return (float) juce::jlimit (-largest, largest, *number);
}

std::optional<int> finiteInt (const juce::var& value)
{
    // These kinds convert directly. Every other kind goes through the double, truncated toward
    // zero and clamped to int: 3.9 gives 3, -3.9 gives -3, and 1e12 gives the largest int.
    if (value.isInt() || value.isBool() || value.isVoid() || value.isUndefined())
        return (int) value;

    const auto number = finiteNumber (value);

    if (! number.has_value())
        return std::nullopt;

    return (int) juce::jlimit ((double) std::numeric_limits<int>::min(),
                               (double) std::numeric_limits<int>::max(),
                               std::trunc (*number));
}

bool truthValue (const juce::var& value)
{
    // A non-string uses var's own bool conversion.
    if (! value.isString())
        return (bool) value;

    const auto text = value.toString().trim();

    if (text.equalsIgnoreCase ("true") || text.equalsIgnoreCase ("yes"))
        return true;

    auto p = text.getCharPointer();

    if (*p == '-')
        ++p;

    // After trimming and an optional minus, a nonzero digit before the first non-digit makes it
    // true: "007" and "1.5" are true, while "0", "-0", "0.5", "false" and "" are false.
    for (; *p >= '0' && *p <= '9'; ++p)
        if (*p != '0')
            return true;

    return false;
}

namespace
{
    /** value without its non-finite numbers; value itself (shared, not copied) when it has none. */
    juce::var withoutNonFinite (const juce::var& value, bool& changed)
    {
        changed = false;

        if (value.isDouble())
        {
            changed = ! std::isfinite ((double) value);
            // A non-finite double on its own becomes void.
            return changed ? juce::var() : value;
        }

        if (const auto* array = value.getArray())
        {
            std::optional<juce::Array<juce::var>> copy;

            for (int i = 0; i < array->size(); ++i)
            {
                bool elementChanged = false;
                auto element = withoutNonFinite (array->getReference (i), elementChanged);

                // The copy begins at the first changed element, taking the unchanged ones before
                // it; until then nothing is copied.
                if (elementChanged && ! copy.has_value())
                {
                    copy.emplace();
                    copy->ensureStorageAllocated (array->size());

                    for (int j = 0; j < i; ++j)
                        copy->add (array->getReference (j));
                }

                // A non-finite element becomes void rather than being dropped, so indices stay as
                // they were: [1, inf] gives [1, void].
                if (copy.has_value())
                    copy->add (std::move (element));
            }

            changed = copy.has_value();
            return changed ? juce::var (std::move (*copy)) : value;
        }

        if (auto* object = value.getDynamicObject())
        {
            // (name, value, dropped) in order, until something changes; then a copy of the same kind,
            // so that names held by their text stay text.
            std::vector<std::pair<JsonMemberName, juce::var>> members;
            auto anyChanged = false;

            forEachMember (*object, [&] (const JsonMemberName& name, const juce::var& member)
            {
                bool memberChanged = false;

                if (member.isDouble() && ! std::isfinite ((double) member))
                {
                    anyChanged = true;
                    // In an object a non-finite member is removed instead: {"a": inf, "b": 1}
                    // gives {"b": 1}.
                    return; // a property holding one is removed
                }

                auto kept = withoutNonFinite (member, memberChanged);
                anyChanged = anyChanged || memberChanged;
                members.emplace_back (name, std::move (kept));
            });

            if (! anyChanged)
                return value;

            changed = true;
            // A plain DynamicObject holds only identifier names, so the static_cast below is
            // reached only for a TextNamedObject copy.
            auto* copy = dynamic_cast<TextNamedObject*> (object) != nullptr ? new TextNamedObject() : new juce::DynamicObject();
            const juce::var result (copy);

            for (auto& [name, member] : members)
            {
                // Members are added back in visiting order, and text-named ones record the
                // property count at that point, so the copy keeps the original interleaving.
                if (name.identifier != nullptr)
                    copy->setProperty (*name.identifier, member);
                else
                    static_cast<TextNamedObject*> (copy)->setTextNamed (*name.text, member);
            }

            return result;
        }

        // Scalars other than doubles come back unchanged.
        return value;
    }
} // namespace

juce::var withoutNonFiniteNumbers (const juce::var& value)
{
    bool changed = false;
    return withoutNonFinite (value, changed);
}
} // namespace Varo::Platform
