#include "platform/JsonInput.h"

#include "platform/Utf8.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <new>
#include <string_view>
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

            const auto afterString = std::exchange (stringJustEnded, false);

            if (c == '"' || c == '\'')
            {
                quote = c;
                stringStart = i + 1;
            }
            else if (c == ':')
            {
                if (afterString && measure.names <= maxJsonNames && names.insert (lastString).second)
                    measure.names = names.size();
            }
            else if (c == '[' || c == '{')
            {
                ++measure.values;
                measure.depth = std::max (measure.depth, ++depth);
                opened (c == '{');
            }
            else if ((c == ']' || c == '}') && depth > 0)
            {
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
    }

    return count;
}

std::optional<juce::var> parseJsonText (const juce::String& text)
{
    if (! fitsJsonLimits (text.toRawUTF8(), text.getNumBytesAsUTF8()))
        return std::nullopt;

    juce::var result;

    if (juce::JSON::parse (text, result).failed())
        return std::nullopt;

    return result;
}

std::optional<juce::var> parseJsonBytes (const void* data, size_t numBytes)
{
    if (const auto text = stringFromUtf8 (data, numBytes))
        return parseJsonText (*text);

    return std::nullopt;
}

std::optional<double> finiteNumber (const juce::var& value)
{
    // var's own conversion of a text goes through getIntValue for ints, which overflows: read every
    // text as a double.
    const auto number = value.isString() ? value.toString().getDoubleValue() : (double) value;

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
    return (float) juce::jlimit (-largest, largest, *number);
}

std::optional<int> finiteInt (const juce::var& value)
{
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
    if (! value.isString())
        return (bool) value;

    const auto text = value.toString().trim();

    if (text.equalsIgnoreCase ("true") || text.equalsIgnoreCase ("yes"))
        return true;

    auto p = text.getCharPointer();

    if (*p == '-')
        ++p;

    for (; *p >= '0' && *p <= '9'; ++p)
        if (*p != '0')
            return true;

    return false;
}

juce::var withoutNonFiniteNumbers (const juce::var& value)
{
    if (value.isDouble())
        return std::isfinite ((double) value) ? value : juce::var();

    if (const auto* array = value.getArray())
    {
        juce::Array<juce::var> copy;
        copy.ensureStorageAllocated (array->size());

        for (const auto& element : *array)
            copy.add (withoutNonFiniteNumbers (element));

        return copy;
    }

    if (auto* object = value.getDynamicObject())
    {
        auto* copy = new juce::DynamicObject();

        for (const auto& property : object->getProperties())
        {
            if (property.value.isDouble() && ! std::isfinite ((double) property.value))
                continue;

            copy->setProperty (property.name, withoutNonFiniteNumbers (property.value));
        }

        return juce::var (copy);
    }

    return value;
}
} // namespace Varo::Platform
