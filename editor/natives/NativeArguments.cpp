/*
 * Turns the page's loosely typed argument values into ints, floats, switches and text, refusing
 * any that are not finite, out of range or not well-formed. ArgumentReader reads one argument by
 * index and answers the fallback when it is absent. It marks itself refused when an argument is
 * present but unreadable. refuseCall checks the argument count and that mark, so every read must
 * come before it.
 */
#include "editor/natives/NativeArguments.h"

#include "platform/JsonInput.h"
#include "platform/Utf8.h"

#include <cmath>
#include <limits>

namespace Varo::Natives
{
namespace
{
    constexpr auto intMin = (double) std::numeric_limits<int>::min();
    constexpr auto intMax = (double) std::numeric_limits<int>::max();

    std::optional<int> fromDouble (double d)
    {
        if (! std::isfinite (d))
            return std::nullopt;

        // The value is truncated toward zero before the range check, so 3.9 reads as 3 and -3.9 as
        // -3, while 3e10 and NaN are refused.
        const auto truncated = std::trunc (d);

        if (truncated < intMin || truncated > intMax)
            return std::nullopt;

        return (int) truncated;
    }

    /** The framework's string-to-int reading, without its silent wrap-around on long digit runs. */
    std::optional<int> fromText (const juce::String& text)
    {
        // Leading whitespace and one minus sign are skipped, then digits are read up to the first
        // non-digit. So " 12abc" reads as 12 and "abc" as 0.
        auto p = text.getCharPointer().findEndOfWhitespace();
        const auto negative = *p == '-';

        if (negative)
            ++p;

        juce::int64 magnitude = 0;

        for (auto c = *p; c >= '0' && c <= '9'; c = *++p)
        {
            magnitude = magnitude * 10 + (c - '0');

            // The check runs on every digit, so the int64 never overflows. The cap is one above
            // int's maximum so that "-2147483648" still fits, and the range check below refuses
            // "2147483648".
            if (magnitude > (juce::int64) std::numeric_limits<int>::max() + 1)
                return std::nullopt;
        }

        const auto value = negative ? -magnitude : magnitude;

        if (value < (juce::int64) std::numeric_limits<int>::min() || value > (juce::int64) std::numeric_limits<int>::max())
            return std::nullopt;

        return (int) value;
    }
} // namespace

bool isWellFormed (const juce::String& text)
{
    return Platform::isValidUtf8 (text);
}

std::optional<int> toInteger (const juce::var& value)
{
    if (value.isInt() || value.isBool() || value.isVoid() || value.isUndefined())
        return (int) value;

    if (value.isInt64())
    {
        const auto v = (juce::int64) value;

        if (v < (juce::int64) std::numeric_limits<int>::min() || v > (juce::int64) std::numeric_limits<int>::max())
            return std::nullopt;

        return (int) v;
    }

    if (value.isDouble())
        return fromDouble ((double) value);

    if (value.isString())
    {
        const auto text = value.toString();

        if (! isWellFormed (text))
            return std::nullopt;

        return fromText (text);
    }

    return (int) value; // objects, arrays, methods and binary data read as the framework reads them
}

std::optional<float> toNumber (const juce::var& value)
{
    if (value.isString() && ! isWellFormed (value.toString()))
        return std::nullopt;

    const auto d = (double) value;

    // Any finite value beyond float's range is refused, so 1e39 is never turned into an infinite
    // float.
    if (! std::isfinite (d) || std::abs (d) > (double) std::numeric_limits<float>::max())
        return std::nullopt;

    return (float) d;
}

bool toSwitch (const juce::var& value)
{
    return Platform::truthValue (value);
}

std::optional<juce::String> toText (const juce::var& value)
{
    // Non-finite doubles are refused before they are turned into text.
    if (value.isDouble() && ! std::isfinite ((double) value))
        return std::nullopt;

    auto text = value.toString();

    if (! isWellFormed (text))
        return std::nullopt;

    return text;
}

std::optional<juce::String> toTextOnly (const juce::var& value)
{
    if (! value.isString())
        return std::nullopt;

    return toText (value);
}

//==============================================================================
int ArgumentReader::integer (int index, int fallback)
{
    if (! has (index))
        return fallback;

    if (auto v = toInteger (args.getReference (index)))
        return *v;

    refused = true;
    return fallback;
}

float ArgumentReader::number (int index, float fallback)
{
    if (! has (index))
        return fallback;

    if (auto v = toNumber (args.getReference (index)))
        return *v;

    refused = true;
    return fallback;
}

bool ArgumentReader::toggle (int index, bool fallback)
{
    // This never refuses: any present value is read as a switch, and only an absent one gives the
    // fallback.
    return has (index) ? toSwitch (args.getReference (index)) : fallback;
}

juce::String ArgumentReader::text (int index, const juce::String& fallback)
{
    if (! has (index))
        return fallback;

    if (auto v = toText (args.getReference (index)))
        return *v;

    refused = true;
    return fallback;
}

std::optional<juce::String> ArgumentReader::textOnly (int index)
{
    // A value that is not a string answers nothing without refusing the call. Only a string that
    // is not well-formed sets the refusal.
    if (! has (index) || ! args.getReference (index).isString())
        return std::nullopt;

    if (auto v = toText (args.getReference (index)))
        return v;

    refused = true;
    return std::nullopt;
}

bool refuseCall (const ArgumentReader& in, int needed, const NativeCompletion& done, const juce::var& refusal)
{
    // The call passes only when at least the needed number of arguments came and no read refused.
    // Optional arguments past that count may be missing, but a present, unreadable one still
    // refuses.
    if (in.size() >= needed && in.ok())
        return false;

    done (refusal);
    return true;
}
} // namespace Varo::Natives
