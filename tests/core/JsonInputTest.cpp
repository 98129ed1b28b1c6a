#include "platform/JsonInput.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace
{
using namespace Varo::Platform;

juce::String nested (int depth)
{
    return juce::String::repeatedString ("[", depth) + juce::String::repeatedString ("]", depth);
}

TEST (JsonInput, NestingIsLimitedBeforeTheParserRecurses)
{
    EXPECT_TRUE (parseJsonText (nested (maxJsonDepth)).has_value());
    EXPECT_FALSE (parseJsonText (nested (maxJsonDepth + 1)).has_value());

    // Deep enough to overflow the stack inside JUCE's recursive parser, writer and var release.
    EXPECT_FALSE (parseJsonText (juce::String::repeatedString ("[", 500000)).has_value());
    EXPECT_FALSE (parseJsonText (juce::String::repeatedString ("{\"a\":", 500000)).has_value());
}

TEST (JsonInput, BracketsInsideStringsDoNotCount)
{
    const auto deepText = juce::String::repeatedString ("[{", 200);
    const auto parsed = parseJsonText ("{\"name\": \"" + deepText + "\", \"other\": ['\\'\"" + deepText + "']}");
    ASSERT_TRUE (parsed.has_value());
    EXPECT_EQ ((*parsed)["name"].toString(), deepText);
    EXPECT_EQ ((*parsed)["other"][0].toString(), "'\"" + deepText);
}

TEST (JsonInput, TellsAnEmptyDocumentFromASyntaxError)
{
    EXPECT_TRUE (parseJsonText ("").has_value());
    EXPECT_TRUE (parseJsonText ("")->isVoid());
    EXPECT_FALSE (parseJsonText ("{\"a\": ").has_value());
    EXPECT_FALSE (parseJsonText ("42").has_value());
    EXPECT_TRUE (parseJsonText ("[]").has_value());
}

TEST (JsonInput, BytesMustBeValidUtf8)
{
    const std::string good = "{\"name\": \"caf\xc3\xa9\"}";
    const std::string overlongNul = std::string ("{\"name\": \"a\xc0\x80", 13) + "b\"}";
    ASSERT_TRUE (parseJsonBytes (good.data(), good.size()).has_value());
    EXPECT_EQ ((*parseJsonBytes (good.data(), good.size()))["name"].toString(), juce::String::fromUTF8 ("caf\xc3\xa9"));
    EXPECT_FALSE (parseJsonBytes (overlongNul.data(), overlongNul.size()).has_value());
}

struct NumberCase
{
    const char* json;          // the value inside [ ]
    bool finite;
    double number;
    int integer;
};

void PrintTo (const NumberCase& c, std::ostream* os) { *os << c.json; }

class JsonNumbers : public ::testing::TestWithParam<NumberCase> {};

TEST_P (JsonNumbers, NonFiniteNumbersReadAsAbsent)
{
    const auto& c = GetParam();
    const auto value = (*parseJsonText (juce::String ("[") + c.json + "]"))[0];
    const auto number = finiteNumber (value);
    ASSERT_EQ (number.has_value(), c.finite);
    EXPECT_EQ (finiteInt (value).has_value(), c.finite);
    EXPECT_EQ (finiteFloat (value).has_value(), c.finite);

    if (c.finite)
    {
        EXPECT_EQ (*number, c.number);
        EXPECT_EQ (*finiteInt (value), c.integer);
    }
}

constexpr auto intMax = std::numeric_limits<int>::max();
constexpr auto intMin = std::numeric_limits<int>::min();

INSTANTIATE_TEST_SUITE_P (Table, JsonNumbers, ::testing::Values (
    NumberCase { "2.75", true, 2.75, 2 },
    NumberCase { "-2.75", true, -2.75, -2 },
    NumberCase { "null", true, 0.0, 0 },
    NumberCase { "true", true, 1.0, 1 },
    NumberCase { "\"12.5\"", true, 12.5, 12 },
    NumberCase { "\"abc\"", true, 0.0, 0 },
    NumberCase { "\"-2147483648\"", true, -2147483648.0, intMin },   // JUCE's own int conversion overflows here
    NumberCase { "\"99999999999\"", true, 99999999999.0, intMax },
    NumberCase { "1e300", true, 1e300, intMax },
    NumberCase { "1e400", false, 0.0, 0 },
    NumberCase { "-1e400", false, 0.0, 0 },
    NumberCase { "\"nan\"", false, 0.0, 0 },
    NumberCase { "\"inf\"", false, 0.0, 0 },
    NumberCase { "\"-Infinity\"", false, 0.0, 0 }));

TEST (JsonInput, FloatsAreHeldToTheFloatRange)
{
    EXPECT_EQ (*finiteFloat (juce::var (1e300)), std::numeric_limits<float>::max());
    EXPECT_EQ (*finiteFloat (juce::var (-1e300)), -std::numeric_limits<float>::max());
    EXPECT_EQ (*finiteFloat (juce::var (0.1)), 0.1f);
}

TEST (JsonInput, TruthValuesFollowJucesRulesWithoutOverflow)
{
    const std::pair<juce::var, bool> table[] = {
        { juce::var ("-2147483648"), true }, { juce::var ("0"), false }, { juce::var (" 00 "), false },
        { juce::var ("7x"), true }, { juce::var ("TRUE"), true }, { juce::var (" yes "), true }, { juce::var ("no"), false },
        { juce::var (""), false }, { juce::var (0.5), true }, { juce::var (0), false }, { juce::var(), false },
    };

    for (const auto& [value, expected] : table)
        EXPECT_EQ (truthValue (value), expected) << value.toString();
}

TEST (JsonInput, KeptValuesLoseTheirNonFiniteNumbers)
{
    const auto read = *parseJsonText (R"({"a": 1e400, "b": [1, -1e400, "nan", {"c": 1e999, "d": 2}], "e": "x"})");
    const auto kept = withoutNonFiniteNumbers (read);

    EXPECT_EQ (juce::JSON::toString (kept, true), R"({"b": [1, null, "nan", {"d": 2}], "e": "x"})");
    const auto again = withoutNonFiniteNumbers (*parseJsonText (juce::JSON::toString (kept)));
    EXPECT_EQ (juce::JSON::toString (again), juce::JSON::toString (kept));
}
} // namespace
