#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Varo::Platform
{
/** JSON that comes from outside the process (preset files, modulation states, page arguments).

    Documents nested deeper than maxJsonDepth are refused while they are read: JUCE's writer and the
    release of a parsed value recurse once per level, so a file of a few kilobytes of brackets would
    overflow the host thread's stack. The deepest document of this system (a preset holding its
    modulation setup) nests seven levels. */
constexpr int maxJsonDepth = 64;

/** Documents with more values than this are refused while they are read, whose tree costs about a
    hundred bytes per value: a few megabytes of "{}," would otherwise become hundreds of megabytes. The
    largest document of this system (a preset of 256 states of 24 points with a full modulation setup)
    holds about 200,000. */
constexpr size_t maxJsonValues = 1u << 18;

/** Documents with an object of more members than this, or with more distinct property names than
    maxJsonNames, are refused while they are read: a property is looked up in its object by a linear
    search (time quadratic in the members), and every distinct name is a text the reader keeps. The
    objects of this system hold a few dozen members, and its documents about fifty distinct names. */
constexpr size_t maxJsonObjectMembers = 1024;
constexpr size_t maxJsonNames = 4096;

/** What a cheap pass over JSON text finds, without building anything: the deepest nesting, an
    upper bound of the number of values (objects and arrays opened, plus separators between elements),
    of the members of the widest object, and of the distinct property names (counted up to one past
    maxJsonNames), counted outside strings as JUCE's parser reads them. Works on UTF-8 bytes. */
struct JsonMeasure
{
    int depth = 0;
    size_t values = 0;
    size_t widestObject = 0;
    size_t names = 0;
};

JsonMeasure measureJson (const char* text, size_t numBytes) noexcept;

/** True when measureJson finds the text within maxJsonDepth, maxValues, maxJsonObjectMembers and
    maxJsonNames. */
bool fitsJsonLimits (const char* text, size_t numBytes, size_t maxValues = maxJsonValues) noexcept;

/** The number of values in a parsed tree (every object, array and scalar, property names not counted;
    the members a TextNamedObject holds by their text included). */
size_t countJsonValues (const juce::var& value) noexcept;

//==============================================================================
/** The member names a reader of one format knows. Of JSON read from outside, only these become
    juce::Identifiers, which JUCE interns in one process-wide pool that never shrinks and costs time
    quadratic in the names it holds; any other name stays text, held by the object it belongs to
    (TextNamedObject). So the pool grows with the names of this system's formats, never with what
    a file or a host hands over. */
class JsonNames
{
public:
    /** These names and no others. */
    JsonNames (std::initializer_list<const char*> names);

    /** The names of several formats together. */
    JsonNames (std::initializer_list<const JsonNames*> sets);

    /** Every name becomes an Identifier, as with JUCE's own parser, up to this many distinct names
        in a document (one with more is refused). Only for text read once, such as a file named on a
        command line: the names it takes stay in the pool for the life of the process. */
    static JsonNames everyName (size_t maxDistinctNames);

    /** The Identifier of a known name; null for any other (always null for everyName). */
    const juce::Identifier* find (const std::string& name) const noexcept;

    bool takesEveryName() const noexcept { return everyNameUpTo > 0; }
    size_t distinctNameLimit() const noexcept { return everyNameUpTo; }

private:
    JsonNames() = default;
    std::vector<std::pair<std::string, juce::Identifier>> known; // sorted by name
    size_t everyNameUpTo = 0;
};

class JsonVarBuilder;

/** An object read from outside JSON. The members of names its reader knows are its properties, as in
    any DynamicObject; the others are held here by their text, in the order read, and written back
    where they were (JSON::toString writes the object as JUCE writes any other). */
class TextNamedObject final : public juce::DynamicObject
{
public:
    struct Member
    {
        std::string name; // UTF-8, never empty
        juce::var value;
        int before;       // how many properties came before it
    };

    const std::vector<Member>& getTextNamedMembers() const noexcept { return members; }

    /** Adds a member after the properties there are now; a name already held keeps its place and
        takes the new value (as a repeated property does). */
    void setTextNamed (std::string name, juce::var value);

    std::unique_ptr<juce::DynamicObject> clone() const override;
    void writeAsJSON (juce::OutputStream&, const juce::JSON::FormatOptions&) override;

private:
    friend class JsonVarBuilder;
    std::vector<Member> members;
};

/** The name of a member as forEachMember gives it: a property's Identifier, or the text of a member
    held by its text. */
struct JsonMemberName
{
    const juce::Identifier* identifier = nullptr;
    const std::string* text = nullptr;

    juce::String toString() const;
    size_t numBytes() const noexcept;
};

/** Each member of an object in the order it was read, and is written: its properties and, for a
    TextNamedObject, the members it holds by their text. */
void forEachMember (const juce::DynamicObject& object,
                    const std::function<void (const JsonMemberName&, const juce::var&)>& visit);

/** The members an object holds by their text (empty for any other value). */
const std::vector<TextNamedObject::Member>& textNamedMembers (const juce::var& value) noexcept;

/** Why readJson refused a document. */
enum class JsonRefusal
{
    none,
    notUtf8,
    syntax,        // not JSON, or not an object or an array at the top
    tooDeep,       // beyond maxJsonDepth
    tooManyValues, // beyond the values allowed (maxJsonValues unless given)
    tooWide,       // an object of more than maxJsonObjectMembers members
    tooManyNames,  // more than maxJsonNames distinct names (or everyName's limit)
    tooManyValuesAtPath // more values under a member than a JsonPathLimit allows
};

/** A bound on the values of one member of a document, found by following path's member names from
    the top (every value under it counted, as countJsonValues counts them; a repeated member is
    counted afresh). */
struct JsonPathLimit
{
    std::vector<std::string> path;
    size_t maxValues = 0;
};

struct JsonRead
{
    std::optional<juce::var> value;    // the document; void for an empty text
    JsonRefusal refusal = JsonRefusal::none;
};

/** Reads a JSON document from outside: valid UTF-8, then JSON (RFC 8259, which JUCE's parser reads
    more loosely: no single-quoted strings, trailing commas or raw control characters in strings),
    an object or an array at the top (an empty or blank text reads as void), within maxJsonDepth,
    maxValues (counted as measureJson counts them), maxJsonObjectMembers, maxJsonNames and pathLimit
    when given, checked while it is read: a document beyond a bound is given up there, having built
    no more than that.
    Only the names in names become Identifiers (see JsonNames). Values read as JUCE's parser reads
    them: an integer is an int, an int64 beyond the int range or a double beyond the int64 range;
    other numbers are doubles (non-finite where the text is out of range, for finiteNumber to
    refuse); null is void. What follows the document is not read, as with JUCE's parser. */
JsonRead readJson (const char* text, size_t numBytes, const JsonNames& names, size_t maxValues = maxJsonValues,
                   const JsonPathLimit* pathLimit = nullptr);

/** The parsed document; nothing when the text is not a JSON document or is beyond a bound (readJson).
    Every name becomes an Identifier, with at most maxInternedJsonNames distinct names in a document:
    for text read once per process, such as a file named on a command line. Readers of what a folder
    or a host hands over pass the names their format knows. */
std::optional<juce::var> parseJsonText (const juce::String& text);
std::optional<juce::var> parseJsonText (const juce::String& text, const JsonNames& names);

/** The same for bytes: nothing as well when they are not valid UTF-8. */
std::optional<juce::var> parseJsonBytes (const void* data, size_t numBytes);
std::optional<juce::var> parseJsonBytes (const void* data, size_t numBytes, const JsonNames& names);

/** The distinct names a document read by the one-argument parseJsonText may have. */
constexpr size_t maxInternedJsonNames = 256;

/** A value read from JSON as a number, by JUCE's conversions (a number given as text is parsed,
    true reads as 1, null as 0); nothing when it is not finite. Readers take the field's default for
    nothing: what is saved then reads back the same, since JSON has no non-finite numbers. */
std::optional<double> finiteNumber (const juce::var& value);

/** finiteNumber narrowed to float, held to the float range (a larger magnitude is the largest float). */
std::optional<float> finiteFloat (const juce::var& value);

/** finiteNumber truncated toward zero and held to the int range. */
std::optional<int> finiteInt (const juce::var& value);

/** A value read as a switch, by JUCE's rule (a number is true when not 0; a text when it is "true"
    or "yes", ignoring case, or starts with an integer that is not 0), without its overflow on long
    integers in text. */
bool truthValue (const juce::var& value);

/** A copy of a parsed value without non-finite numbers: an object property holding one is
    removed, an array element holding one becomes null. For values that are kept as they were read
    and written back unchanged. */
juce::var withoutNonFiniteNumbers (const juce::var& value);
} // namespace Varo::Platform
