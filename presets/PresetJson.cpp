/*
 * Converts presets to and from JSON documents whose top level is an object with a "preset" member
 * holding name, categoryPath, numPoints, states and an optional modulation value. The writers
 * build juce DynamicObject trees and serialise them. The readers parse text into a var tree and
 * map it onto Preset with per-field defaults; readOutsidePreset adds size limits during parsing,
 * and boundsProblem checks limits on the parsed tree. withNameAndCategory instead edits the
 * original text in place, using JsonSpans to locate values, so the rest of the document keeps its
 * bytes and layout.
 */
#include "presets/PresetJson.h"

#include "platform/JsonInput.h"
#include "platform/KeptText.h"
#include "platform/Utf8.h"
#include "modulation/ModulationEngine.h"
#include "presets/UserPresetFiles.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace Varo
{
namespace
{
    // Key names shared by the writers and readers; presetJsonNames spells the same strings out
    // separately, so a renamed key has to change in both places.
    const juce::Identifier presetKey { "preset" };
    const juce::Identifier nameKey { "name" };
    const juce::Identifier categoryPathKey { "categoryPath" };
    const juce::Identifier numPointsKey { "numPoints" };
    const juce::Identifier statesKey { "states" };
    const juce::Identifier modulationKey { "modulation" };
    const juce::Identifier freqKey { "freq" };
    const juce::Identifier qKey { "q" };
    const juce::Identifier gainKey { "gain" };
    const juce::Identifier driveKey { "drive" };
    const juce::Identifier satTypeKey { "satType" };

    // A number that is missing or not finite takes the field's default: JSON cannot carry a
    // non-finite number, so what is read must be what a save writes back.
    float readFloat (const juce::NamedValueSet& props, const juce::Identifier& key, float absent)
    {
        // A present value for which finiteFloat yields nothing also falls back to absent, just as
        // a missing one does.
        if (const auto* value = props.getVarPointer (key))
            return Platform::finiteFloat (*value).value_or (absent);

        return absent;
    }

    // Anything other than an object, such as a number inside a state array, becomes a default
    // point (freq 1000, q 1, gain 0, drive 0, satType 0), so a state's point count still follows
    // its array's length.
    EqPoint pointFromVar (const juce::var& element)
    {
        EqPoint point;

        if (auto* object = element.getDynamicObject())
        {
            const auto& props = object->getProperties();
            point.freq = readFloat (props, freqKey, 1000.0f);
            point.q = readFloat (props, qKey, 1.0f);
            point.gain = readFloat (props, gainKey, 0.0f);
            point.drive = readFloat (props, driveKey, 0.0f);
            // A missing satType reads as "none", and "none" or any unknown name maps to 0.
            point.satType = satTypeFromString (props.getWithDefault (satTypeKey, "none").toString());
        }

        return point;
    }

    juce::var categoryPathToVar (const juce::StringArray& categoryPath)
    {
        juce::Array<juce::var> array;

        for (const auto& piece : categoryPath)
            array.add (piece);

        return juce::var (array);
    }

    // The var takes shared ownership of the reference-counted objects, so neither inner nor outer
    // is deleted here.
    juce::String wrapAsDocument (juce::DynamicObject* inner, const juce::JSON::FormatOptions& format = {})
    {
        auto* outer = new juce::DynamicObject();
        outer->setProperty (presetKey, juce::var (inner));
        return juce::JSON::toString (juce::var (outer), format);
    }
} // namespace

juce::var pointToVar (const EqPoint& point)
{
    auto* object = new juce::DynamicObject();
    // Stored as double because var holds floating numbers as double; widening a float is exact, so
    // the written number is the float's own value.
    object->setProperty (freqKey, (double) point.freq);
    object->setProperty (qKey, (double) point.q);
    object->setProperty (gainKey, (double) point.gain);
    object->setProperty (driveKey, (double) point.drive);
    object->setProperty (satTypeKey, satTypeToString (point.satType));
    return juce::var (object);
}

int32_t satTypeFromString (const juce::String& name)
{
    // Codes are the names' positions plus one: "Tube" matches "tube" at index 3 and gives 4, and
    // no match gives 0.
    static const char* const names[] = { "tanh", "softclip", "hardclip", "tube" };

    for (int i = 0; i < (int) std::size (names); ++i)
        if (name.equalsIgnoreCase (names[i]))
            return i + 1;

    return 0;
}

juce::String satTypeToString (int32_t code)
{
    switch (code)
    {
        case 1: return "tanh";
        case 2: return "softclip";
        case 3: return "hardclip";
        case 4: return "tube";
        default: return "none";
    }
}

bool isPlayable (const Preset& preset) noexcept
{
    // Checked before the loop, so an empty states array or a non-positive count fails without
    // iterating.
    if (preset.numPoints <= 0 || preset.states.size() < 2)
        return false;

    for (const auto& state : preset.states)
        if (state.size() != preset.numPoints)
            return false;

    return true;
}

juce::var statesToVar (const juce::Array<juce::Array<EqPoint>>& states)
{
    juce::Array<juce::var> stateArray;
    // Reserves the outer array and each inner array once, so building a large preset does not
    // regrow them.
    stateArray.ensureStorageAllocated (states.size());

    for (const auto& state : states)
    {
        juce::Array<juce::var> pointArray;
        pointArray.ensureStorageAllocated (state.size());

        for (const auto& point : state)
            pointArray.add (pointToVar (point));

        stateArray.add (juce::var (pointArray));
    }

    return juce::var (stateArray);
}

juce::String presetToJson (const Preset& preset)
{
    return presetToJson (preset, juce::JSON::FormatOptions{});
}

juce::String presetToCompactJson (const Preset& preset)
{
    return presetToJson (preset, juce::JSON::FormatOptions{}.withSpacing (juce::JSON::Spacing::none));
}

juce::String presetToJson (const Preset& preset, const juce::JSON::FormatOptions& format)
{
    auto* inner = new juce::DynamicObject();
    inner->setProperty (nameKey, preset.name);
    inner->setProperty (categoryPathKey, categoryPathToVar (preset.categoryPath));
    inner->setProperty (numPointsKey, (int) preset.numPoints);
    inner->setProperty (statesKey, statesToVar (preset.states));

    // A void modulation is left out entirely rather than written as null, so presets without
    // modulation produce no such key.
    if (! preset.modulation.isVoid())
        inner->setProperty (modulationKey, preset.modulation);

    return wrapAsDocument (inner, format);
}

// Unlike presetToJson, this never writes modulation, puts numPoints before categoryPath and always
// uses the default format.
juce::String workingPresetToJson (const Preset& preset)
{
    auto* inner = new juce::DynamicObject();
    inner->setProperty (nameKey, preset.name);
    inner->setProperty (numPointsKey, (int) preset.numPoints);
    inner->setProperty (categoryPathKey, categoryPathToVar (preset.categoryPath));
    inner->setProperty (statesKey, statesToVar (preset.states));
    return wrapAsDocument (inner);
}

// Returns the tree itself rather than text, holding only name, numPoints and states, with no
// category, no modulation and no "preset" wrapper.
juce::var editedPresetToVar (const Preset& preset)
{
    auto* object = new juce::DynamicObject();
    object->setProperty (nameKey, preset.name);
    object->setProperty (numPointsKey, (int) preset.numPoints);
    object->setProperty (statesKey, statesToVar (preset.states));
    return juce::var (object);
}

namespace
{
/** The bounds of a preset from outside, checked on the parsed tree; empty when within them. */
juce::String boundsProblem (const juce::NamedValueSet& props)
{
    // Measures UTF-8 bytes, not characters, and lets any non-string value pass.
    const auto tooLong = [] (const juce::var& text) { return text.isString() && (size_t) text.toString().getNumBytesAsUTF8() > Platform::maxNameBytes; };

    if (const auto* name = props.getVarPointer (nameKey); name != nullptr && tooLong (*name))
        return "a name longer than " + juce::String (Platform::maxNameBytes) + " bytes";

    if (const auto* path = props.getVarPointer (categoryPathKey); path != nullptr && path->isArray())
    {
        // A categoryPath or states value that is not an array skips these checks;
        // presetFromDocument ignores non-array states and never reads categoryPath.
        if (path->size() > maxCategoryPieces)
            return "a category of more than " + juce::String (maxCategoryPieces) + " pieces";

        for (const auto& piece : *path->getArray())
            if (tooLong (piece))
                return "a category name longer than " + juce::String (Platform::maxNameBytes) + " bytes";
    }

    if (const auto* states = props.getVarPointer (statesKey); states != nullptr && states->isArray())
    {
        if (states->size() > maxPresetStates)
            return "too many states";

        // States that are not arrays are not counted here; presetFromDocument turns them into
        // empty states.
        for (const auto& state : *states->getArray())
            if (state.isArray() && state.size() > maxPresetPoints)
                return "too many points";
    }

    if (const auto* modulation = props.getVarPointer (modulationKey); modulation != nullptr)
    {
        // The size check runs first, so modulationStateProblem only sees a tree within the value
        // limit.
        if (Platform::countJsonValues (*modulation) > maxPresetModulationValues)
            return "modulation out of bounds: too large";

        if (const auto problem = modulationStateProblem (*modulation); problem.isNotEmpty())
            return "modulation out of bounds: " + problem;
    }

    return {};
}

std::optional<Preset> presetFromDocument (const juce::var& document, juce::String* whyNot = nullptr)
{
    // Set first so that each structural return below reports "not a preset"; once the body is
    // found, it is replaced by the bounds result, which is empty when the preset is accepted.
    if (whyNot != nullptr)
        *whyNot = "not a preset";

    if (document.getDynamicObject() == nullptr)
        return std::nullopt;

    const auto body = document.getProperty (presetKey, {});
    auto* object = body.getDynamicObject();

    if (object == nullptr)
        return std::nullopt;

    const auto& props = object->getProperties();

    // Bounds are enforced only when the caller asks for a reason, which readOutsidePreset does and
    // parsePresetJson does not.
    if (whyNot != nullptr)
    {
        *whyNot = boundsProblem (props);

        if (whyNot->isNotEmpty())
            return std::nullopt;
    }

    Preset preset;
    // A non-string name is turned into text by toString rather than rejected.
    preset.name = props.getWithDefault (nameKey, "Unnamed").toString();
    // numPoints is not compared with the states here; isPlayable makes that check. When finiteInt
    // yields nothing, the count becomes 0.
    preset.numPoints = Platform::finiteInt (props.getWithDefault (numPointsKey, 0)).value_or (0);

    if (const auto* states = props.getVarPointer (statesKey); states != nullptr && states->isArray())
    {
        preset.states.ensureStorageAllocated (states->size());

        for (const auto& stateVar : *states->getArray())
        {
            juce::Array<EqPoint> state;

            // A state that is not an array still adds an empty state, which keeps later states at
            // their document positions.
            if (const auto* points = stateVar.getArray())
            {
                state.ensureStorageAllocated (points->size());

                for (const auto& pointVar : *points)
                    state.add (pointFromVar (pointVar));
            }

            preset.states.add (std::move (state));
        }
    }

    // Filtered through withoutNonFiniteNumbers for the same reason readFloat drops non-finite
    // point fields.
    if (const auto* modulation = props.getVarPointer (modulationKey); modulation != nullptr && ! modulation->isVoid())
        preset.modulation = Platform::withoutNonFiniteNumbers (*modulation);

    return preset;
}
} // namespace

const Platform::JsonNames& presetJsonNames()
{
    // Static locals built on the first call; names links this file's list with the modulation
    // engine's, and both parse paths pass it.
    static const Platform::JsonNames own { "preset", "name", "categoryPath", "numPoints", "states", "modulation",
                                           "freq", "q", "gain", "drive", "satType" };
    static const Platform::JsonNames names { &own, &modulationJsonNames() };
    return names;
}

std::optional<Preset> parsePresetJson (const juce::String& text)
{
    if (text.isEmpty())
        return std::nullopt;

    const auto parsed = Platform::parseJsonText (text, presetJsonNames());

    if (! parsed.has_value())
        return std::nullopt;

    // No reason pointer is passed, so bounds are not checked on this path.
    return presetFromDocument (*parsed);
}

std::optional<Preset> parsePresetJson (const void* data, size_t numBytes)
{
    // Bytes that stringFromUtf8 rejects give no preset.
    if (const auto text = Platform::stringFromUtf8 (data, numBytes))
        return parsePresetJson (*text);

    return std::nullopt;
}

std::optional<Preset> readOutsidePreset (const void* data, size_t numBytes, juce::String& whyNot, size_t maxModulationValues)
{
    const auto* bytes = static_cast<const char*> (data);

    // A fixed three-byte prefix is dropped when present, so it never reaches the JSON reader.
    if (numBytes >= 3 && std::memcmp (bytes, "\xef\xbb\xbf", 3) == 0)
    {
        bytes += 3;
        numBytes -= 3;
    }

    // The bounds are checked while the document is read: one beyond them is given up there.
    const Platform::JsonPathLimit modulationLimit { { "preset", "modulation" }, std::min (maxModulationValues, maxPresetModulationValues) };
    // The caller can only tighten the modulation limit: passing 100 against a larger built-in
    // limit applies 100, and a larger value passed is capped at maxPresetModulationValues.
    const auto read = Platform::readJson (bytes, numBytes, presetJsonNames(), Platform::maxJsonValues, &modulationLimit);

    // Each refusal maps to a short reason. Only none falls through to building the preset, where
    // the tree bounds are checked again.
    switch (read.refusal)
    {
        case Platform::JsonRefusal::none:
            break;

        case Platform::JsonRefusal::notUtf8:
            whyNot = "not valid UTF-8";
            return std::nullopt;

        case Platform::JsonRefusal::tooDeep:
        case Platform::JsonRefusal::tooManyValues:
        case Platform::JsonRefusal::tooWide:
        case Platform::JsonRefusal::tooManyNames:
            whyNot = "too complex";
            return std::nullopt;

        case Platform::JsonRefusal::tooManyValuesAtPath:
            whyNot = "modulation out of bounds: too large";
            return std::nullopt;

        case Platform::JsonRefusal::syntax:
            whyNot = "not a preset";
            return std::nullopt;
    }

    // read.value is dereferenced only on the none path, where a parsed tree is expected.
    return presetFromDocument (*read.value, &whyNot);
}

std::optional<Preset> readPresetFile (const juce::File& file)
{
    // The file read is capped at maxUserPresetFileBytes; any status other than ok gives no preset,
    // and the reason from readOutsidePreset is discarded.
    const auto read = Platform::readRegularFile (file.getFullPathName().toStdString(), maxUserPresetFileBytes);

    if (read.status != Platform::FileReadStatus::ok)
        return std::nullopt;

    juce::String whyNot;
    return readOutsidePreset (read.bytes.data(), read.bytes.size(), whyNot);
}

namespace
{
    /** Where the values of some keys lie in a JSON text: a plain reader of JSON that keeps positions. */
    class JsonSpans
    {
    public:
        struct Span
        {
            // Byte offsets into the text with an exclusive end, so a value spans end - begin
            // bytes.
            size_t begin = 0, end = 0; // [begin, end)
        };

        // Keeps a reference rather than a copy, so the string must outlive the JsonSpans.
        explicit JsonSpans (const std::string& t) : text (t) {}

        /** The value of the last "key" member of the object at pos; false when it is not an object. */
        bool member (size_t& pos, const char* key, std::optional<Span>& found, size_t* openingBrace = nullptr)
        {
            // Scans every member rather than stopping at the match, so pos ends past the closing
            // brace and a later duplicate key replaces an earlier match.
            skipBlanks (pos);

            if (pos >= text.size() || text[pos] != '{')
                return false;

            if (openingBrace != nullptr)
                *openingBrace = pos;

            ++pos;
            skipBlanks (pos);

            if (pos < text.size() && text[pos] == '}')
            {
                ++pos;
                return true;
            }

            for (;;)
            {
                skipBlanks (pos);
                const auto keyStart = pos;

                if (! string (pos))
                    return false;

                // pos - keyStart - 2 is the length between the quotes: for "name", keyStart is the
                // opening quote and pos is one past the closing one, giving 4. The comparison is
                // on raw bytes, so a key written with escapes does not match.
                const auto isKey = text.compare (keyStart + 1, pos - keyStart - 2, key) == 0 && pos - keyStart - 2 == std::strlen (key);
                skipBlanks (pos);

                if (pos >= text.size() || text[pos++] != ':')
                    return false;

                skipBlanks (pos);
                const auto valueStart = pos;

                // Values are skipped rather than parsed, with depth starting at 0 for each member.
                if (! value (pos, 0))
                    return false;

                if (isKey)
                    found = Span { valueStart, pos };

                skipBlanks (pos);

                if (pos < text.size() && text[pos] == ',')
                {
                    ++pos;
                    continue;
                }

                if (pos < text.size() && text[pos] == '}')
                {
                    ++pos;
                    return true;
                }

                return false;
            }
        }

        /** Past one value; false when there is none. */
        bool value (size_t& pos, int depth)
        {
            skipBlanks (pos);

            // Nesting deeper than 512 levels is refused, which bounds the recursion of value on
            // deep arrays or objects.
            if (pos >= text.size() || depth > 512)
                return false;

            const auto c = text[pos];

            if (c == '"')
                return string (pos);

            if (c == '{' || c == '[')
            {
                const auto close = c == '{' ? '}' : ']';
                ++pos;
                skipBlanks (pos);

                if (pos < text.size() && text[pos] == close)
                {
                    ++pos;
                    return true;
                }

                for (;;)
                {
                    // Objects and arrays share this loop; only objects read a key and a colon
                    // before each value.
                    if (c == '{')
                    {
                        skipBlanks (pos);

                        if (! string (pos))
                            return false;

                        skipBlanks (pos);

                        if (pos >= text.size() || text[pos++] != ':')
                            return false;
                    }

                    if (! value (pos, depth + 1))
                        return false;

                    skipBlanks (pos);

                    if (pos < text.size() && text[pos] == ',')
                    {
                        ++pos;
                        continue;
                    }

                    if (pos < text.size() && text[pos] == close)
                    {
                        ++pos;
                        return true;
                    }

                    return false;
                }
            }

            // A number or a literal: the characters they are made of.
            const auto start = pos;

            // Accepts any run of these characters, so this finds the value's extent without
            // checking that it is a valid number or literal. The '\0' test is needed because
            // strchr also matches the terminating null.
            while (pos < text.size() && std::strchr ("+-.0123456789eEtruefalsn", text[pos]) != nullptr && text[pos] != '\0')
                ++pos;

            return pos > start;
        }

        void skipBlanks (size_t& pos) const
        {
            while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n' || text[pos] == '\r'))
                ++pos;
        }

        bool string (size_t& pos) const
        {
            if (pos >= text.size() || text[pos] != '"')
                return false;

            for (++pos; pos < text.size(); ++pos)
            {
                // A backslash skips the next character, so an escaped quote does not end the
                // string; a string left open returns false.
                if (text[pos] == '\\')
                    ++pos;
                else if (text[pos] == '"')
                {
                    ++pos;
                    return true;
                }
            }

            return false;
        }

    private:
        const std::string& text;
    };

    /** A value written as the framework's writer lays it out at the column where its key stands,
        with the document's own line ending. */
    std::string laidOut (const juce::var& v, const std::string& text, const JsonSpans::Span& old)
    {
        // The column is the count of spaces and tabs that open the line holding the old value,
        // which is where its key stands; it becomes the writer's indent level.
        const auto lineStart = text.rfind ('\n', old.begin);
        auto column = 0;

        for (auto i = lineStart == std::string::npos ? 0 : lineStart + 1; i < old.begin && (text[i] == ' ' || text[i] == '\t'); ++i)
            ++column;

        // Laid out as the old value was: over lines, on one line with spaces, or compact.
        const auto oldText = text.substr (old.begin, old.end - old.begin);
        // Spacing copies the old value: a newline means multi-line, a space means single-line, and
        // neither means compact. "[]" shows neither, so the whole document decides instead.
        const auto over = oldText == "[]" ? text : oldText; // an empty list tells nothing: as the document is
        const auto spacing = over.find ('\n') != std::string::npos ? juce::JSON::Spacing::multiLine
                           : over.find (' ') != std::string::npos   ? juce::JSON::Spacing::singleLine
                                                                    : juce::JSON::Spacing::none;
        const auto format = juce::JSON::FormatOptions{}.withIndentLevel (column).withSpacing (spacing);
        auto written = juce::JSON::toString (v, format).toStdString();

        // When the document has no CRLF, the CR of each CRLF pair in the written text is erased,
        // leaving LF only.
        if (text.find ("\r\n") == std::string::npos)
            for (size_t at; (at = written.find ("\r\n")) != std::string::npos;)
                written.erase (at, 1);

        return written;
    }
} // namespace

std::optional<std::string> withNameAndCategory (const std::string& document, const juce::String& name,
                                                const juce::StringArray& categoryPath)
{
    JsonSpans spans (document);
    // The same three-byte prefix that readOutsidePreset drops is stepped over here, and it is kept
    // in the result.
    size_t pos = document.compare (0, 3, "\xef\xbb\xbf") == 0 ? 3 : 0;
    std::optional<JsonSpans::Span> presetValue, nameValue, categoryValue;

    // The document must be one object with a "preset" member; if member returns true without
    // finding that key, the edit still fails.
    if (! spans.member (pos, "preset", presetValue) || ! presetValue.has_value())
        return std::nullopt;

    spans.skipBlanks (pos);

    // Anything other than blanks after the closing brace refuses the edit.
    if (pos != document.size())
        return std::nullopt;

    auto inner = presetValue->begin;
    size_t brace = 0;

    // Besides finding name, this confirms that the preset value is an object and records its
    // opening brace for an insertion.
    if (! spans.member (inner, "name", nameValue, &brace))
        return std::nullopt;

    inner = presetValue->begin;
    // Restarted from the same brace. A missing categoryPath is not added; the category is replaced
    // only where one exists.
    spans.member (inner, "categoryPath", categoryValue);

    juce::Array<juce::var> pieces;

    for (const auto& piece : categoryPath)
        pieces.add (piece);

    // From the end of the text backwards, so that the earlier positions stay where they are.
    struct Replacement
    {
        JsonSpans::Span span;
        std::string text;
    };
    std::vector<Replacement> replacements;
    // Serialising a string var gives the name quoted and escaped as JSON.
    const auto nameText = juce::JSON::toString (juce::var (name)).toStdString();

    if (nameValue.has_value())
        replacements.push_back ({ *nameValue, nameText });
    else
    {
        auto after = brace + 1;
        spans.skipBlanks (after);
        const auto empty = after < document.size() && document[after] == '}';
        // Inserted just after the brace: {} becomes {"name": "X"}, and { "numPoints": 2 } becomes
        // {"name": "X",  "numPoints": 2 }.
        replacements.push_back ({ { brace + 1, brace + 1 }, "\"name\": " + nameText + (empty ? "" : ", ") });
    }

    if (categoryValue.has_value())
        replacements.push_back ({ *categoryValue, laidOut (juce::var (pieces), document, *categoryValue) });

    // Applied from the highest start down, so each replacement leaves the offsets of those still
    // to come valid.
    std::sort (replacements.begin(), replacements.end(), [] (const Replacement& a, const Replacement& b) { return a.span.begin > b.span.begin; });
    auto result = document;

    // result is a copy, so the spans measured on document keep pointing at unchanged text ahead of
    // each edit point.
    for (const auto& r : replacements)
        result.replace (r.span.begin, r.span.end - r.span.begin, r.text);

    return result;
}
} // namespace Varo
