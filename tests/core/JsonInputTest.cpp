/*
 * Tests the JSON readers: parseJsonText and parseJsonBytes, readJson with a set of known member
 * names and optional bounds, and the helpers that turn parsed values into finite numbers, floats
 * and truth values or strip non-finite numbers. Each test feeds a document in and checks either
 * the value or the refusal that comes back. Where a value comes back, it is compared with what
 * JUCE's own parser and writer make of the same text. Names a reader knows become identifiers,
 * while other names stay text and are reached through textNamedMembers; two tests check the
 * identifier pool directly to prove it.
 */
#include "platform/JsonInput.h"
#include "support/IdentifierPool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace
{
using namespace Varo::Platform;

// Builds depth levels of empty arrays, so the depth is exactly the argument: nested (3) gives
// "[[[]]]".
juce::String nested (int depth)
{
    return juce::String::repeatedString ("[", depth) + juce::String::repeatedString ("]", depth);
}

TEST (JsonInput, NestingIsLimitedBeforeTheParserRecurses)
{
    // The bound is inclusive: maxJsonDepth levels are read and one more level is refused.
    EXPECT_TRUE (parseJsonText (nested (maxJsonDepth)).has_value());
    EXPECT_FALSE (parseJsonText (nested (maxJsonDepth + 1)).has_value());

    // Deep enough to overflow the stack inside JUCE's recursive parser, writer and var release.
    EXPECT_FALSE (parseJsonText (juce::String::repeatedString ("[", 500000)).has_value());
    // Object nesting is left unterminated too, so only a depth check made before recursing can
    // refuse it without overflowing the stack.
    EXPECT_FALSE (parseJsonText (juce::String::repeatedString ("{\"a\":", 500000)).has_value());
}

TEST (JsonInput, BracketsInsideStringsDoNotCount)
{
    // Counted as structure, the 200 "[{" pairs would be 400 levels, far past the depth bound, so
    // the parse succeeds only if brackets inside strings are skipped.
    const auto deepText = juce::String::repeatedString ("[{", 200);
    // The second string opens with an apostrophe and an escaped quote, so a scanner that took the
    // apostrophe as a delimiter, or ended the string at the escaped quote, would lose its place
    // and start counting brackets.
    const auto parsed = parseJsonText ("{\"name\": \"" + deepText + "\", \"other\": [\"'\\\"" + deepText + "\"]}");
    ASSERT_TRUE (parsed.has_value());
    EXPECT_EQ ((*parsed)["name"].toString(), deepText);
    EXPECT_EQ ((*parsed)["other"][0].toString(), "'\"" + deepText);
}

TEST (JsonInput, TellsAnEmptyDocumentFromASyntaxError)
{
    // An empty text is a document with nothing in it, a present but void value, while a truncated
    // object and a bare number at the top level are refusals.
    EXPECT_TRUE (parseJsonText ("").has_value());
    EXPECT_TRUE (parseJsonText ("")->isVoid());
    EXPECT_FALSE (parseJsonText ("{\"a\": ").has_value());
    EXPECT_FALSE (parseJsonText ("42").has_value());
    EXPECT_TRUE (parseJsonText ("[]").has_value());
}

TEST (JsonInput, BytesMustBeValidUtf8)
{
    const std::string good = "{\"name\": \"caf\xc3\xa9\"}";
    // The literal is split before "b" because a C++ hex escape takes every hex digit that follows
    // and b is one; the explicit length keeps the 13 bytes before it.
    const std::string overlongNul = std::string ("{\"name\": \"a\xc0\x80", 13) + "b\"}";
    ASSERT_TRUE (parseJsonBytes (good.data(), good.size()).has_value());
    EXPECT_EQ ((*parseJsonBytes (good.data(), good.size()))["name"].toString(), juce::String::fromUTF8 ("caf\xc3\xa9"));
    // The text the test calls overlongNul yields no value at all, while the good text reads to
    // what JUCE's own UTF-8 conversion gives.
    EXPECT_FALSE (parseJsonBytes (overlongNul.data(), overlongNul.size()).has_value());
}

// One number case: whether finiteNumber, finiteInt and finiteFloat give a value, and if so the
// double and the int they should give.
struct NumberCase
{
    const char* json;          // the value inside [ ]
    bool finite;
    double number;
    int integer;
};

// Lets GoogleTest name a failing case by its JSON text.
void PrintTo (const NumberCase& c, std::ostream* os) { *os << c.json; }

class JsonNumbers : public ::testing::TestWithParam<NumberCase> {};

TEST_P (JsonNumbers, NonFiniteNumbersReadAsAbsent)
{
    const auto& c = GetParam();
    // The value is wrapped in an array because a bare value at the top level is refused; the
    // dereference relies on every case parsing.
    const auto value = (*parseJsonText (juce::String ("[") + c.json + "]"))[0];
    const auto number = finiteNumber (value);
    ASSERT_EQ (number.has_value(), c.finite);
    EXPECT_EQ (finiteInt (value).has_value(), c.finite);
    EXPECT_EQ (finiteFloat (value).has_value(), c.finite);

    if (c.finite)
    {
        EXPECT_EQ (*number, c.number);
        // finiteInt truncates toward zero, as the table shows: 2.75 gives 2 and -2.75 gives -2.
        EXPECT_EQ (*finiteInt (value), c.integer);
    }
}

// The bounds that out-of-range numbers saturate to in the table below.
constexpr auto intMax = std::numeric_limits<int>::max();
constexpr auto intMin = std::numeric_limits<int>::min();

// Strings read as numbers ("12.5" gives 12.5, "abc" gives 0), null and true read as 0 and 1, and
// 1e300 stays finite while its int saturates to intMax; anything that reads as infinity or NaN,
// from a number or a string, gives no value, yet 1e-5000 underflows to a finite 0.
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
    NumberCase { "1e5000", false, 0.0, 0 },        // beyond even a long double
    NumberCase { "-12.5e99999", false, 0.0, 0 },
    NumberCase { "1e-5000", true, 0.0, 0 },
    NumberCase { "\"nan\"", false, 0.0, 0 },
    NumberCase { "\"inf\"", false, 0.0, 0 },
    NumberCase { "\"-Infinity\"", false, 0.0, 0 }));

TEST (JsonInput, FloatsAreHeldToTheFloatRange)
{
    // finiteFloat clamps instead of refusing: 1e300 is a finite double but past the float range,
    // so it becomes the largest float of its sign.
    EXPECT_EQ (*finiteFloat (juce::var (1e300)), std::numeric_limits<float>::max());
    EXPECT_EQ (*finiteFloat (juce::var (-1e300)), -std::numeric_limits<float>::max());
    EXPECT_EQ (*finiteFloat (juce::var (0.1)), 0.1f);
}

TEST (JsonInput, TruthValuesFollowJucesRulesWithoutOverflow)
{
    // "7x", "TRUE" and " yes " count as true while "0", " 00 ", "no" and "" count as false; the
    // double 0.5 is true even though it truncates to 0, and void is false.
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
    // A member holding an infinite number is dropped from its object, but inside an array it
    // becomes null so later elements keep their indices; the string "nan" stays text.
    const auto kept = withoutNonFiniteNumbers (read);

    EXPECT_EQ (juce::JSON::toString (kept, true), R"({"b": [1, null, "nan", {"d": 2}], "e": "x"})");
    // Writing the kept value out, reading it back and stripping again gives the same text, so the
    // stripping is stable over a round trip.
    const auto again = withoutNonFiniteNumbers (*parseJsonText (juce::JSON::toString (kept)));
    EXPECT_EQ (juce::JSON::toString (again), juce::JSON::toString (kept));
}

//==============================================================================
/** Whether two parsed values are the same: the same kinds (int, int64, double, ...), the same numbers
    bit for bit, the same texts, the same members in the same order. */
::testing::AssertionResult sameValue (const juce::var& a, const juce::var& b, const std::string& where = "$")
{
    // The kinds come back as string literals and are compared with strcmp, not as pointers, since
    // equal literals need not share an address.
    const auto kind = [] (const juce::var& v)
    {
        // int and int64 are separate kinds here, so 7 held as int and 7 held as int64 differ
        // although both print as 7.
        return v.isVoid() ? "void" : v.isBool() ? "bool" : v.isInt() ? "int" : v.isInt64() ? "int64" : v.isDouble() ? "double"
             : v.isString() ? "string" : v.isArray() ? "array" : v.isObject() ? "object" : "other";
    };

    if (std::strcmp (kind (a), kind (b)) != 0)
        return ::testing::AssertionFailure() << where << ": " << kind (a) << " against " << kind (b);

    if (a.isDouble())
    {
        const auto x = (double) a, y = (double) b;

        // Bytes are compared rather than values, so -0.0 against 0.0 is a mismatch.
        if (std::memcmp (&x, &y, sizeof (x)) != 0)
            return ::testing::AssertionFailure() << where << ": " << x << " against " << y;
    }
    else if (a.isArray())
    {
        if (a.size() != b.size())
            return ::testing::AssertionFailure() << where << ": " << a.size() << " elements against " << b.size();

        // Each level extends the path, so a mismatch is reported at a place such as "$[2]" or
        // "$.a.b[0]".
        for (int i = 0; i < a.size(); ++i)
            if (auto same = sameValue (a[i], b[i], where + "[" + std::to_string (i) + "]"); ! same)
                return same;
    }
    else if (a.isObject())
    {
        std::vector<std::pair<std::string, juce::var>> ma, mb;
        // Members are gathered in the order forEachMember visits them, known and text names alike,
        // so order counts as well as names.
        forEachMember (*a.getDynamicObject(), [&ma] (const JsonMemberName& n, const juce::var& v) { ma.emplace_back (n.toString().toStdString(), v); });
        forEachMember (*b.getDynamicObject(), [&mb] (const JsonMemberName& n, const juce::var& v) { mb.emplace_back (n.toString().toStdString(), v); });

        if (ma.size() != mb.size())
            return ::testing::AssertionFailure() << where << ": " << ma.size() << " members against " << mb.size();

        for (size_t i = 0; i < ma.size(); ++i)
        {
            if (ma[i].first != mb[i].first)
                return ::testing::AssertionFailure() << where << ": member " << i << " is " << ma[i].first << " against " << mb[i].first;

            if (auto same = sameValue (ma[i].second, mb[i].second, where + "." + ma[i].first); ! same)
                return same;
        }
    }
    else if (a.toString() != b.toString())
    {
        // Both kinds already match here, so comparing text settles the remaining kinds: void,
        // bools, ints and strings.
        return ::testing::AssertionFailure() << where << ": " << a.toString() << " against " << b.toString();
    }

    return ::testing::AssertionSuccess();
}

// Every value of a document reads as JUCE's own parser reads it (that is what the readers convert),
// and is written back in JUCE's layout byte for byte.
TEST (JsonReader, ReadsEveryValueAsJucesParserDoes)
{
    // Integers straddle the int and int64 bounds and run far past them; doubles include the
    // smallest subnormal, the largest double, negative zero and values beyond range; strings cover
    // every escape and a surrogate pair; objects repeat names at several depths; the last three
    // documents are a spaced empty array, an empty object and an empty text.
    const char* const documents[] = {
        "[0, -0, 7, -7, 2147483647, 2147483648, -2147483647, -2147483648, -2147483649]",
        "[9223372036854775807, 9223372036854775808, -9223372036854775807, -9223372036854775808, 18446744073709551615,"
        " 18446744073709551616, 123456789012345678901234567890, -98765432109876543210987654321]",
        "[0.1, -2.5e-3, 1E5, 1e+2, 3.14159265358979323846264338, 0.30000000000000004, 5e-324, 1.7976931348623157e308,"
        " -0.0, 1e400, 1e-400, 123456789.123456789e-5]",
        R"(["a\"b\\c\/d\b\f\n\r\t", "\u00e9\ud83d\ude00", "caf\u00e9", "", " "])",
        R"({"a": 1, "b": [true, false, null], "a": 2, "c": {"d": {}, "e": []}})",
        R"({"x": {"y": {"z": [[[1]]]}}, "n": null})",
        R"({"a": [], "b": {}, "c": "", "a": [1, [], 2], "b": {"d": 3}, "c": [{}], "a": [], "b": {}})", // repeated: the last value in the first place
        R"({"a": [], "a": [1, 2], "x": {"y": []}, "x": {"y": [3]}})",
        "  [ ]  ", "{}", "",
    };

    // Every member name used in the documents is known here, so all of them become identifiers.
    const JsonNames names { "a", "b", "c", "d", "e", "x", "y", "z", "n" };

    for (const auto* text : documents)
    {
        SCOPED_TRACE (text);
        const auto read = readJson (text, std::strlen (text), names);
        ASSERT_TRUE (read.value.has_value()) << (int) read.refusal;
        juce::var juce;
        ASSERT_TRUE (juce::JSON::parse (juce::String::fromUTF8 (text), juce).wasOk());
        EXPECT_TRUE (sameValue (*read.value, juce));

        // Writer output must match in all three of JUCE's spacings, which checks member order and
        // number formatting, not just equal values.
        for (const auto spacing : { juce::JSON::Spacing::multiLine, juce::JSON::Spacing::singleLine, juce::JSON::Spacing::none })
        {
            const auto format = juce::JSON::FormatOptions{}.withSpacing (spacing);
            EXPECT_EQ (juce::JSON::toString (*read.value, format), juce::JSON::toString (juce, format));
        }
    }
}

// Names the reader does not know stay text: not one of them reaches JUCE's Identifier pool, and they
// are written back where they were, as JUCE would write them.
TEST (JsonReader, OnlyTheNamesAReaderKnowsBecomeIdentifiers)
{
    VaroTest::holdPoolStill();
    // A fresh UUID suffix means no earlier test or run can have put these names in the pool, so a
    // hit could only come from this read.
    const auto fresh = [] (const char* stem) { return stem + juce::Uuid().toDashedString().toStdString(); };
    const auto first = fresh ("first-"), inner = fresh ("inner-"), last = fresh ("last-"), repeated = fresh ("repeated-");
    const auto text = "{\"" + first + "\": 1, \"known\": {\"" + inner + "\": [1, {\"known\": 2}]}, \"" + repeated + "\": \"a\", \"" + last
                      + "\": 3, \"" + repeated + "\": \"b\", \"known\": [true]}";

    const auto read = readJson (text.data(), text.size(), JsonNames { "known" });
    ASSERT_TRUE (read.value.has_value());

    for (const auto& name : { first, inner, last, repeated })
        EXPECT_FALSE (VaroTest::identifierPoolHolds (name)) << name;

    const auto& value = *read.value;
    // Only "known" is a property of the object; the three unknown names are held beside the
    // properties, not among them.
    ASSERT_EQ (value.getDynamicObject()->getProperties().size(), 1);
    EXPECT_TRUE (value["known"].isArray()) << "a repeated name takes the last value, in the first place";

    // Text-named members keep document order, and a repeated one stays where it first appeared but
    // holds its last value, so the second member is "repeated" with "b".
    const auto& members = textNamedMembers (value);
    ASSERT_EQ (members.size(), 3u);
    EXPECT_EQ (members[0].name, first);
    EXPECT_EQ (members[1].name, repeated);
    EXPECT_EQ (members[1].value.toString(), "b");
    EXPECT_EQ (members[2].name, last);
    EXPECT_EQ (textNamedMembers (value["known"]).size(), 0u) << "a known name's value is replaced whole";

    // The same layout as JUCE's parser and writer give, with the names in their places.
    juce::var juce;
    ASSERT_TRUE (juce::JSON::parse (juce::String::fromUTF8 (text.data(), (int) text.size()), juce).wasOk());
    // sameValue sees text-named and known members in one sequence, matching JUCE's object where
    // every name is a property.
    EXPECT_TRUE (sameValue (value, juce));

    for (const auto spacing : { juce::JSON::Spacing::multiLine, juce::JSON::Spacing::singleLine, juce::JSON::Spacing::none })
        EXPECT_EQ (juce::JSON::toString (value, juce::JSON::FormatOptions{}.withSpacing (spacing)),
                   juce::JSON::toString (juce, juce::JSON::FormatOptions{}.withSpacing (spacing)));

    // A copy is deep and of the same kind; dropping non-finite numbers keeps the rest in place.
    const auto copy = value.clone();
    // clone keeps the TextNamedObject type, which this cast relies on, and writing 99 into the
    // copy leaves the original's 1.
    dynamic_cast<TextNamedObject*> (copy.getDynamicObject())->setTextNamed (first, 99);
    EXPECT_EQ ((int) textNamedMembers (value)[0].value, 1);
    EXPECT_EQ ((int) textNamedMembers (copy)[0].value, 99);

    const std::string withInfinite = "{\"" + first + "\": 1e400, \"known\": 1, \"" + last + "\": [1e400, 2]}";
    // Under unknown names the stripping works the same way: the member holding 1e400 is dropped
    // and the infinite array element becomes null.
    const auto kept = withoutNonFiniteNumbers (*readJson (withInfinite.data(), withInfinite.size(), JsonNames { "known" }).value);
    EXPECT_EQ (juce::JSON::toString (kept, true).toStdString(), "{\"known\": 1, \"" + last + "\": [null, 2]}");
}

// The reader for text read once takes every name, as JUCE's parser did, up to a bound.
TEST (JsonReader, TheOneArgumentParserInternsAFewNamesAtMost)
{
    VaroTest::holdPoolStill();
    const auto name = "once-" + juce::Uuid().toDashedString().toStdString();
    const auto text = "{\"" + name + "\": 1}";
    ASSERT_TRUE (parseJsonText (juce::String::fromUTF8 (text.data(), (int) text.size())).has_value());
    EXPECT_TRUE (VaroTest::identifierPoolHolds (name)) << "the pool's test sees what is interned";

    // Builds {"m0": 0, "m1": 0, ...} with count distinct member names.
    const auto namesDocument = [] (size_t count)
    {
        juce::String document ("{");

        for (size_t i = 0; i < count; ++i)
            document << (i == 0 ? "\"m" : ", \"m") << (int) i << "\": 0";

        return document + "}";
    };

    // A document with exactly maxInternedJsonNames names is read; with one more the whole parse
    // yields no value.
    EXPECT_TRUE (parseJsonText (namesDocument (maxInternedJsonNames)).has_value());
    EXPECT_FALSE (parseJsonText (namesDocument (maxInternedJsonNames + 1)).has_value());
    // readJson given every name up to the same bound refuses that document and gives tooManyNames
    // as the reason.
    EXPECT_EQ (readJson (namesDocument (maxInternedJsonNames + 1).toRawUTF8(), namesDocument (maxInternedJsonNames + 1).getNumBytesAsUTF8(),
                         JsonNames::everyName (maxInternedJsonNames)).refusal, JsonRefusal::tooManyNames);
}

// One row: the text, the refusal expected, and the overall value bound to read it with.
struct RefusalCase
{
    std::string text;
    JsonRefusal refusal; // none: read
    size_t maxValues = maxJsonValues;
};

void PrintTo (const RefusalCase& c, std::ostream* os) { *os << c.text.substr (0, 60); }

class JsonRefusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P (JsonRefusals, SaysWhichBoundOrRuleADocumentBroke)
{
    const auto& c = GetParam();
    // Only "a" is known, so the names in the wide and many-name rows are all text names.
    const auto read = readJson (c.text.data(), c.text.size(), JsonNames { "a" }, c.maxValues);
    EXPECT_EQ (read.refusal, c.refusal);
    // A value comes back exactly when the refusal is none.
    EXPECT_EQ (read.value.has_value(), c.refusal == JsonRefusal::none);
}

// For example objectOfMembers (2) gives {"m0": 0, "m1": 0}; the prefix lets several objects use
// disjoint names.
std::string objectOfMembers (size_t count, const char* prefix = "m")
{
    std::string text = "{";

    for (size_t i = 0; i < count; ++i)
        text += (i == 0 ? "\"" : ", \"") + std::string (prefix) + std::to_string (i) + "\": 0";

    return text + "}";
}

std::string arraysOfDistinctNames (size_t count)
{
    std::string text = "[";

    // Names are split into objects of at most 1000 members, each with its own prefix, so the names
    // stay distinct across the document while each object stays narrow: 2500 names give objects of
    // 1000, 1000 and 500 under n0_, n1000_ and n2000_.
    for (size_t i = 0; i < count; i += 1000)
        text += (i == 0 ? "" : ",") + objectOfMembers (std::min<size_t> (1000, count - i), ("n" + std::to_string (i) + "_").c_str());

    return text + "]";
}

// Each bound is tried at its limit and one past it, the depth bound at 64 levels; text after the
// first complete document is ignored, and bad bytes give notUtf8 rather than syntax.
INSTANTIATE_TEST_SUITE_P (Table, JsonRefusals, ::testing::Values (
    RefusalCase { "", JsonRefusal::none },
    RefusalCase { " \n\t ", JsonRefusal::none },
    RefusalCase { "[1] [2] what follows is not read", JsonRefusal::none },
    RefusalCase { "42", JsonRefusal::syntax },
    RefusalCase { "\"text\"", JsonRefusal::syntax },
    RefusalCase { "['single']", JsonRefusal::syntax },            // JUCE's parser read these
    RefusalCase { "[1, 2,]", JsonRefusal::syntax },
    RefusalCase { "{\"a\": 1,}", JsonRefusal::syntax },
    RefusalCase { "[007]", JsonRefusal::syntax },
    RefusalCase { "[\"tab\there\"]", JsonRefusal::syntax },
    RefusalCase { "{\"\": 1}", JsonRefusal::syntax },              // and these it refused too
    RefusalCase { "[\"a\\u0000b\"]", JsonRefusal::syntax },
    RefusalCase { "[\"\\ud800\"]", JsonRefusal::syntax },
    RefusalCase { "{\"a\": ", JsonRefusal::syntax },
    RefusalCase { "[\"caf\xe9\"]", JsonRefusal::notUtf8 },
    RefusalCase { std::string (64, '[') + std::string (64, ']'), JsonRefusal::none },
    RefusalCase { std::string (65, '[') + std::string (65, ']'), JsonRefusal::tooDeep },
    RefusalCase { std::string (500000, '['), JsonRefusal::tooDeep },
    RefusalCase { "[1, 2, 3]", JsonRefusal::none, 3 },            // the array and two separators
    RefusalCase { "[1, 2, 3, 4]", JsonRefusal::tooManyValues, 3 },
    RefusalCase { "{\"a\": [], \"b\": {}}", JsonRefusal::tooManyValues, 3 },
    RefusalCase { objectOfMembers (maxJsonObjectMembers), JsonRefusal::none },
    RefusalCase { objectOfMembers (maxJsonObjectMembers + 1), JsonRefusal::tooWide },
    RefusalCase { arraysOfDistinctNames (maxJsonNames), JsonRefusal::none },
    RefusalCase { arraysOfDistinctNames (maxJsonNames + 1), JsonRefusal::tooManyNames }));

// A number beyond even a long double is read again from a copy where it is brought within range:
// texts that look the same stay as they were.
TEST (JsonReader, HugeNumbersLeaveTextsAlone)
{
    // Each huge number sits beside a string holding the same characters, one with an escaped quote
    // before another exponent, so only numbers outside strings may be brought within range.
    const std::string text = R"({"a": ["1e5000", 1e5000, "-2e99999 \" 3e9999", -2e99999, 7, 0.00e99999]})";
    const auto read = readJson (text.data(), text.size(), JsonNames { "a" });
    ASSERT_TRUE (read.value.has_value());
    const auto& a = (*read.value)["a"];
    EXPECT_EQ (a[0].toString(), "1e5000");
    // A number past even the long double range still reads, as an infinity of its sign.
    EXPECT_EQ ((double) a[1], std::numeric_limits<double>::infinity());
    EXPECT_EQ (a[2].toString(), "-2e99999 \" 3e9999");
    EXPECT_EQ ((double) a[3], -std::numeric_limits<double>::infinity());
    EXPECT_EQ ((int) a[4], 7);
    EXPECT_EQ ((double) a[5], (double) juce::JSON::parse ("[0.00e99999]")[0]) << "whatever JUCE makes of it";
}

// A bound on the values under one member, found by its names from the top, counted as they are read.
TEST (JsonReader, APathLimitCountsTheValuesUnderItsMemberOnly)
{
    const struct
    {
        const char* text;
        size_t maxValues;
        bool read;
    } cases[] = {
        { R"({"a": {"b": [1, 2, 3]}, "c": [1, 2, 3, 4, 5]})", 4, true },   // the array and its three values
        { R"({"a": {"b": [1, 2, 3]}, "c": [1, 2, 3, 4, 5]})", 3, false },
        { R"({"a": {"b": [1, 2], "b": [1, 2]}})", 3, true },               // a repeated member counts afresh
        { R"({"a": {"x": {"b": [1, 2, 3, 4]}}})", 1, true },              // only along the path's names
        { R"({"a": [{"b": [1, 2, 3, 4]}]})", 1, true },                   // not into arrays
        { R"({"b": {"a": {"b": [1, 2, 3, 4]}}, "a": {"b": 7}})", 1, true },
        { R"({"a": {"b": {"c": {"d": {}}}}})", 3, true },                 // three objects
        { R"({"a": {"b": {"c": {"d": {}}}}})", 2, false },
    };

    // Only values under a, then b, from the top are counted: in the first row a.b holds an array
    // and three numbers, four values, so a limit of 4 reads and 3 refuses, while the five numbers
    // under c never count.
    const JsonPathLimit limit { { "a", "b" }, 0 };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        // Each case reads with its own copy, since readJson receives a non-const pointer to the
        // limit.
        auto bounded = limit;
        bounded.maxValues = c.maxValues;
        // The overall bound stays at maxJsonValues, so only the path bound can refuse.
        const auto read = readJson (c.text, std::strlen (c.text), JsonNames { "a", "b" }, maxJsonValues, &bounded);
        EXPECT_EQ (read.value.has_value(), c.read);
        EXPECT_EQ (read.refusal, c.read ? JsonRefusal::none : JsonRefusal::tooManyValuesAtPath);
    }
}
} // namespace
