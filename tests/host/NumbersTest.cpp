/*
 * Tests the command-line number readers. readNumber accepts only a complete decimal string with an
 * optional sign, fraction and exponent. readQuantity reads a number with an optional unit,
 * converts between scaled forms of the requested unit, or returns a problem text explaining the
 * refusal. Each table pairs an input with its exact value or its exact message, and EXPECT_EQ
 * compares the doubles without tolerance. The last test checks that plainNumberText writes a value
 * that readNumber reads back unchanged.
 */
#include "Numbers.h"

#include <gtest/gtest.h>

#include <cmath>

// The one reader of the command line's numbers: what it takes, exactly, and what it refuses.
namespace
{
using VaroHost::readNumber;
using VaroHost::readQuantity;

TEST (NumberReader, TakesDecimalNumbersWholeAndNothingElse)
{
    // "1e-400" underflows to 0.0 and is accepted, while "1e400" overflows and is refused below.
    // "007" shows that leading zeros are allowed.
    const std::pair<const char*, double> taken[] = {
        { "0", 0.0 }, { "-6", -6.0 }, { "+2", 2.0 }, { "1.5", 1.5 }, { "2e3", 2000.0 }, { "2E-3", 0.002 },
        { "007", 7.0 }, { "1e-400", 0.0 }, { "127", 127.0 },
    };
    for (const auto& [text, value] : taken)
    {
        const auto read = readNumber (juce::String (text));
        ASSERT_TRUE (read.has_value()) << text;
        EXPECT_EQ (*read, value) << text;
    }

    // Each string in this list is refused: a bare or trailing dot, surrounding whitespace, hex,
    // nan or inf, doubled signs, a comma, an exponent without digits, and a digit outside ASCII.
    for (const auto* text : { "", ".5", "5.", "1..5", "1.2.3", "0x10", "nan", "inf", "-inf", "1e400", " 5", "5 ", "5abc",
                              "--5", "+-5", "1,5", "1e", "e5", "-", "\xef\xbc\x91" /* a full-width 1 */ })
        EXPECT_FALSE (readNumber (juce::String::fromUTF8 (text)).has_value()) << text;
}

// One readQuantity case. An empty value means the text must be refused, and problem then holds the
// exact message expected.
struct QuantityCase
{
    const char* text;
    const char* unit;
    std::optional<double> value;
    // The empty default lets accepted cases leave this field out.
    const char* problem = "";
};

// With PrintTo defined, gtest names a failing case by its text and unit instead of printing raw
// bytes.
void PrintTo (const QuantityCase& c, std::ostream* os) { *os << "'" << c.text << "' in " << c.unit; }

// Unit names ignore case ("KHZ" and "khz"), but only the listed prefixes are taken, so "mHz" and
// "Ms" are refused. Scaling works both ways, for example "500 Hz" read in kHz gives 0.5. "1e306
// MHz" is finite as written but overflows once multiplied by 1e6, so finiteness is checked after
// conversion. Exactly one space or none may separate the number from its unit.
const QuantityCase quantityCases[] = {
    { "2000", "Hz", 2000.0 },
    { "2 kHz", "Hz", 2000.0 },
    { "2kHz", "Hz", 2000.0 },
    { "2 KHZ", "Hz", 2000.0 },
    { "2 khz", "Hz", 2000.0 },
    { "1.1 kHz", "Hz", 1100.0 }, // scaled in decimal: 1.1 * 1000 in doubles is 1100.0000000000002
    { "0.5 MHz", "Hz", 500000.0 },
    { "500 Hz", "kHz", 0.5 },
    { "-6 dB", "dB", -6.0 },
    { "-6dB", "dB", -6.0 },
    { "-6 db", "dB", -6.0 },
    { "50 %", "%", 50.0 },
    { "50%", "%", 50.0 },
    { "1.5x", "x", 1.5 },
    { "500 ms", "s", 0.5 },
    { "2 s", "s", 2.0 },
    { "1 s", "ms", 1000.0 },
    { "120 bpm", "bpm", 120.0 },
    { "6 bananas", "dB", std::nullopt, "'bananas' is not its unit (dB)" },
    { "2 mHz", "Hz", std::nullopt, "'mHz' is not its unit (Hz, kHz or MHz)" },
    { "2 k", "Hz", std::nullopt, "'k' is not its unit (Hz, kHz or MHz)" },
    { "2 Ms", "s", std::nullopt, "'Ms' is not its unit (s or ms)" },
    { "2 kHz", "dB", std::nullopt, "'kHz' is not its unit (dB)" },
    { "5 dB", "", std::nullopt, "it takes a plain number, without a unit" },
    { "2  kHz", "Hz", std::nullopt, "' kHz' is not its unit (Hz, kHz or MHz)" },
    { "2 kHz ", "Hz", std::nullopt, "'kHz ' is not its unit (Hz, kHz or MHz)" },
    { " 2 kHz", "Hz", std::nullopt, "not a number" },
    { "2 ", "Hz", std::nullopt, "not a number" },
    { ".5 kHz", "Hz", std::nullopt, "not a number" },
    { "1..5", "Hz", std::nullopt, "not a number" },
    { "5. Hz", "Hz", std::nullopt, "not a number" },
    { "1e400 Hz", "Hz", std::nullopt, "not a finite number" },
    { "1e306 MHz", "Hz", std::nullopt, "not a finite number" },
};

class QuantityReader : public ::testing::TestWithParam<QuantityCase> {};

TEST_P (QuantityReader, ReadsTheValueInTheGivenUnitOrSaysWhyNot)
{
    const auto& c = GetParam();
    const auto read = readQuantity (juce::String (c.text), c.unit);
    if (c.value.has_value())
    {
        // ASSERT stops the test here, so *read.value is never dereferenced when it is empty.
        ASSERT_TRUE (read.value.has_value()) << read.problem;
        EXPECT_EQ (*read.value, *c.value);
        EXPECT_TRUE (read.problem.isEmpty());
    }
    else
    {
        EXPECT_FALSE (read.value.has_value());
        EXPECT_EQ (read.problem, c.problem);
    }
}

// No name generator is passed, so gtest numbers these cases by their index.
INSTANTIATE_TEST_SUITE_P (Host, QuantityReader, ::testing::ValuesIn (quantityCases));

TEST (NumberReader, WritesBackThePlainNumberThePluginReads)
{
    // The expected texts use no exponent or trailing zeros, even for 0.00001 or 1100.
    const std::pair<double, const char*> cases[] = { { 2000.0, "2000" }, { 0.00001, "0.00001" }, { -6.0, "-6" },
                                                     { 0.1, "0.1" }, { 1100.0, "1100" } };
    for (const auto& [value, text] : cases)
    {
        EXPECT_EQ (VaroHost::plainNumberText (value), text);
        // The optional returned by readNumber is compared to the double itself, so the round trip
        // must be exact.
        EXPECT_EQ (readNumber (VaroHost::plainNumberText (value)), value);
    }
}
} // namespace
