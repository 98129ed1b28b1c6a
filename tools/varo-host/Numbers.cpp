#include "Numbers.h"

#include <array>
#include <charconv>
#include <cmath>
#include <string>

namespace VaroHost
{
namespace
{
    bool isDigit (char c) { return c >= '0' && c <= '9'; }

    /** Where the number's parts lie in a text that starts with one. */
    struct NumberParts
    {
        size_t length = 0;        // 0 when the text does not start with a number
        size_t mantissaEnd = 0;   // where an exponent starts (== length without one)
        long exponent = 0;        // held to +-1e6: beyond that a double is infinite or 0 anyway
    };

    NumberParts numberAtStart (std::string_view s)
    {
        NumberParts parts;
        size_t i = 0;
        const auto digits = [&]
        {
            const auto from = i;
            while (i < s.size() && isDigit (s[i]))
                ++i;
            return i > from;
        };

        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            ++i;
        if (! digits())
            return {};
        if (i < s.size() && s[i] == '.')
        {
            ++i;
            if (! digits())
                return {};
        }
        parts.mantissaEnd = parts.length = i;

        if (i < s.size() && (s[i] == 'e' || s[i] == 'E'))
        {
            ++i;
            bool negative = false;
            if (i < s.size() && (s[i] == '+' || s[i] == '-'))
                negative = s[i++] == '-';
            const auto from = i;
            long exponent = 0;
            while (i < s.size() && isDigit (s[i]))
                exponent = std::min (1000000L, exponent * 10 + (s[i++] - '0'));
            if (i > from) // "2e" or "2eV" is the number 2 and what follows it
            {
                parts.length = i;
                parts.exponent = negative ? -exponent : exponent;
            }
        }
        return parts;
    }

    /** The number of a text that starts with one, times ten to the given power, rounded once. */
    std::optional<double> valueOf (std::string_view s, const NumberParts& parts, long power)
    {
        std::string text (s.substr (s[0] == '+' ? 1 : 0, parts.mantissaEnd - (s[0] == '+' ? 1 : 0)));
        text += 'e';
        text += std::to_string (parts.exponent + power);

        double value = 0.0;
        const auto [end, error] = std::from_chars (text.data(), text.data() + text.size(), value);
        if (error == std::errc::result_out_of_range)
        {
            // Too large is no number; too small is as near 0 as a double gets.
            size_t lead = text[0] == '-' ? 1 : 0;
            long magnitude = parts.exponent + power;
            for (size_t i = lead; i < parts.mantissaEnd && isDigit (text[i]); ++i)
                ++magnitude;
            return magnitude > 0 ? std::nullopt : std::optional<double> (std::signbit (value) ? -0.0 : 0.0);
        }
        if (error != std::errc() || end != text.data() + text.size() || ! std::isfinite (value))
            return std::nullopt;
        return value;
    }

    /** A unit that takes SI prefixes, and which. */
    struct PrefixedUnit
    {
        const char* symbol;
        std::array<std::pair<char, int>, 3> prefixes; // (prefix, power of ten); power 0 = unused
    };

    // Kilo is typed "K" often enough to be understood; milli and mega are told apart by case.
    constexpr PrefixedUnit prefixedUnits[] = {
        { "Hz", { { { 'k', 3 }, { 'K', 3 }, { 'M', 6 } } } },
        { "s", { { { 'm', -3 }, { 0, 0 }, { 0, 0 } } } },
    };

    /** A unit as a base and the power of ten of its prefix. */
    struct UnitReading
    {
        juce::String base;
        const PrefixedUnit* prefixed = nullptr;
        int power = 0;
    };

    /** How a written unit reads against the base units: the one it is, with or without a prefix. */
    std::optional<UnitReading> readUnit (const juce::String& written)
    {
        for (const auto& unit : prefixedUnits)
        {
            if (written.equalsIgnoreCase (unit.symbol))
                return UnitReading { unit.symbol, &unit, 0 };
            if (written.length() > 1 && written.substring (1).equalsIgnoreCase (unit.symbol))
                for (const auto& [prefix, power] : unit.prefixes)
                    if (power != 0 && written[0] == (juce::juce_wchar) prefix)
                        return UnitReading { unit.symbol, &unit, power };
        }
        return std::nullopt;
    }
} // namespace

std::optional<double> readNumber (std::string_view text)
{
    const auto parts = numberAtStart (text);
    if (parts.length == 0 || parts.length != text.size())
        return std::nullopt;
    return valueOf (text, parts, 0);
}

std::optional<double> readNumber (const juce::String& text)
{
    return readNumber (std::string_view (text.toRawUTF8(), text.getNumBytesAsUTF8()));
}

juce::String acceptedUnits (const juce::String& unit)
{
    const auto reading = readUnit (unit);
    if (! reading.has_value())
        return unit;

    juce::StringArray names { reading->base };
    for (const auto& [prefix, power] : reading->prefixed->prefixes)
        if (power != 0 && prefix != 'K')
            names.add (juce::String::charToString ((juce::juce_wchar) prefix) + reading->base);
    if (names.size() == 1)
        return names[0];
    return names.joinIntoString (", ", 0, names.size() - 1) + " or " + names[names.size() - 1];
}

Quantity readQuantity (const juce::String& text, const juce::String& unit)
{
    const std::string_view s (text.toRawUTF8(), text.getNumBytesAsUTF8());
    const auto parts = numberAtStart (s);
    auto rest = s.substr (parts.length);

    // A number runs on into what follows when that is a digit or a dot ("1..5", "5."), or a space
    // before or after it; the unit is a word after one space at most.
    if (parts.length == 0 || (! rest.empty() && (isDigit (rest[0]) || rest[0] == '.')))
        return { std::nullopt, "not a number" };
    if (! rest.empty() && rest[0] == ' ')
        rest.remove_prefix (1);
    if (rest.empty())
    {
        if (parts.length != s.size())
            return { std::nullopt, "not a number" };
        const auto value = valueOf (s, parts, 0);
        return { value, value ? juce::String() : juce::String ("not a finite number") };
    }

    const auto written = juce::String::fromUTF8 (rest.data(), (int) rest.size());
    if (unit.isEmpty())
        return { std::nullopt, "it takes a plain number, without a unit", written };

    const auto accepted = acceptedUnits (unit);
    const auto refused = Quantity { std::nullopt, "'" + written + "' is not its unit (" + accepted + ")", written };
    const auto target = readUnit (unit);
    int power = 0;
    if (target.has_value())
    {
        const auto given = readUnit (written);
        if (! given.has_value() || given->base != target->base)
            return refused;
        power = given->power - target->power;
    }
    else if (! written.equalsIgnoreCase (unit))
        return refused;

    const auto value = valueOf (s, parts, power);
    return { value, value ? juce::String() : juce::String ("not a finite number") };
}

juce::String plainNumberText (double value)
{
    std::array<char, 512> buffer {};
    const auto [end, error] = std::to_chars (buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
    if (error != std::errc())
        return juce::String (value);
    return juce::String (buffer.data(), (size_t) (end - buffer.data()));
}
} // namespace VaroHost
