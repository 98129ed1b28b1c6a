#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string_view>

namespace VaroHost
{
/** The one reader of every number the command line takes: [+-]digits[.digits][(e|E)[+-]digits],
    the whole text and nothing else (no spaces around it), and finite. ".5", "5.", "1..5", "0x10",
    "nan", "inf", "1e400", " 5" and "5abc" are not numbers; a value too small for a double reads as 0. */
std::optional<double> readNumber (std::string_view text);
std::optional<double> readNumber (const juce::String& text);

/** A number that may carry a unit: "2000", "2 kHz", "2kHz", "-6 dB", "50 %", "500 ms". The unit
    follows the number at once or after one space and is the given one (a parameter's label, "Hz",
    "s"; its letters in any case), with an SI prefix where one makes sense (k and M for Hz, m for
    seconds). The value is in the given unit, scaled exactly ("2 kHz" for Hz is 2000, "500 Hz" for
    kHz is 0.5). A plain number is taken as it is. */
struct Quantity
{
    std::optional<double> value;
    /** Why the text is not a value, when it is not: "not a number", "'bananas' is not its unit
        (dB)", "it takes a plain number, without a unit". */
    juce::String problem;
    /** The unit written after the number, when that is what is refused. */
    juce::String refusedUnit;
};

Quantity readQuantity (const juce::String& text, const juce::String& unit);

/** The units a quantity of the given unit may be written in: "dB", "Hz, kHz or MHz"; empty for
    none. */
juce::String acceptedUnits (const juce::String& unit);

/** A finite number as the shortest decimal text that reads back as the same double, without an
    exponent ("2000", "0.00001", "-6"). */
juce::String plainNumberText (double value);
} // namespace VaroHost
