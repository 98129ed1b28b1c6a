/*
 * Checks the platform UTF-8 helpers against a table of well-formed and malformed byte sequences,
 * then checks that the same validation governs environment variables and file reads. Each table
 * row goes through both isValidUtf8 and stringFromUtf8, which must agree: stringFromUtf8 returns
 * an empty optional exactly when the validator rejects the bytes. EnvironmentVariable sets a
 * variable for one block and puts the earlier state back when the block ends, so each block sees
 * only its own value. readUtf8File is tried with a leading byte-order mark, invalid content, a
 * size limit at its boundary, an empty file and a missing file.
 */
#include "platform/Utf8.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace
{
// One table row. The name becomes the gtest parameter name, and the bytes are passed along with
// their explicit size.
struct Utf8Case
{
    const char* name;
    std::string bytes;
    bool valid;
};

class Utf8Check : public ::testing::TestWithParam<Utf8Case> {};

TEST_P (Utf8Check, AcceptsOnlyWellFormedText)
{
    const auto& c = GetParam();
    EXPECT_EQ (Varo::Platform::isValidUtf8 (c.bytes.data(), c.bytes.size()), c.valid);
    EXPECT_EQ (Varo::Platform::stringFromUtf8 (c.bytes.data(), c.bytes.size()).has_value(), c.valid);
}

// The rejected rows cover overlong encodings, a surrogate, a value above the highest code point,
// lead bytes that can never start a sequence, a lone continuation byte, a sequence cut off at the
// end, and a lead byte followed by a non-continuation byte. The lambda names each instance after
// its row, as in AcceptsOnlyWellFormedText/surrogate.
INSTANTIATE_TEST_SUITE_P (Table, Utf8Check, ::testing::Values (
    Utf8Case { "empty", "", true },
    Utf8Case { "ascii", "Basic 4-Band Morph", true },
    Utf8Case { "twoByte", "caf\xc3\xa9", true },
    Utf8Case { "threeByte", "\xe2\x82\xac", true },
    Utf8Case { "fourByte", "\xf0\x9f\x8e\xb5", true },
    Utf8Case { "highestCodePoint", "\xf4\x8f\xbf\xbf", true },
    Utf8Case { "overlongNul", std::string ("a\xc0\x80", 3), false },
    Utf8Case { "overlongSlash", "\xe0\x80\xaf", false },
    Utf8Case { "overlongFourByte", "\xf0\x80\x80\x80", false },
    Utf8Case { "surrogate", "\xed\xa0\x80", false },
    Utf8Case { "aboveMaximum", "\xf4\x90\x80\x80", false },
    Utf8Case { "leadF5", "\xf5\x80\x80\x80", false },
    Utf8Case { "byteFE", "<a>\xfe", false },
    Utf8Case { "loneContinuation", "\x80", false },
    Utf8Case { "truncatedAtEnd", "ok\xe2\x82", false },
    Utf8Case { "badContinuation", "\xc3\x28", false }),
    [] (const auto& info) { return std::string (info.param.name); });

// Valid input must come back byte for byte after the round trip through juce::String.
TEST (Utf8Check, KeepsEmbeddedCharactersExactly)
{
    const std::string text = "Stra\xc3\x9f" "e \xe2\x82\xac";
    auto s = Varo::Platform::stringFromUtf8 (text.data(), text.size());
    ASSERT_TRUE (s.has_value());
    EXPECT_EQ (s->toStdString(), text);
}
} // namespace

namespace
{
// The constructor saves any earlier value and then overwrites it (setenv with overwrite set to 1).
// The destructor restores the saved value, or unsets the variable if there was none. The earlier
// value is copied into a std::string because the pointer from getenv is not guaranteed to survive
// the later setenv.
struct EnvironmentVariable
{
    EnvironmentVariable (const char* n, const char* value) : name (n)
    {
        if (const char* old = std::getenv (name))
            previous = old;

        setenv (name, value, 1);
    }

    ~EnvironmentVariable()
    {
        if (previous.has_value())
            setenv (name, previous->c_str(), 1);
        else
            unsetenv (name);
    }

    const char* name;
    std::optional<std::string> previous;
};

// environmentText yields a value only for valid UTF-8. An overlong sequence makes the variable
// read as unset, just like a variable that does not exist.
TEST (Utf8Environment, InvalidValuesCountAsUnset)
{
    {
        EnvironmentVariable v ("VARO_TEST_TEXT", "/home/caf\xc3\xa9");
        ASSERT_TRUE (Varo::Platform::environmentText ("VARO_TEST_TEXT").has_value());
        EXPECT_EQ (*Varo::Platform::environmentText ("VARO_TEST_TEXT"), juce::String::fromUTF8 ("/home/caf\xc3\xa9"));
    }
    {
        EnvironmentVariable v ("VARO_TEST_TEXT", "/home/a\xc0\x80" "b");
        EXPECT_FALSE (Varo::Platform::environmentText ("VARO_TEST_TEXT").has_value());
    }

    // The variable is removed outright here, so the last check covers a name that is truly absent,
    // whatever existed before the test.
    unsetenv ("VARO_TEST_TEXT");
    EXPECT_FALSE (Varo::Platform::environmentText ("VARO_TEST_TEXT").has_value());
}

TEST (Utf8File, ReadsOnlyWholeValidTextWithinTheLimit)
{
    const auto file = juce::File::createTempFile (".txt");
    const auto write = [&] (const std::string& bytes) { file.replaceWithData (bytes.data(), bytes.size()); };

    // A leading byte-order mark is dropped from the returned text.
    write ("\xef\xbb\xbf" "caf\xc3\xa9");
    EXPECT_EQ (Varo::Platform::readUtf8File (file, 100), juce::String::fromUTF8 ("caf\xc3\xa9"));

    write ("<a>\xfe");
    EXPECT_FALSE (Varo::Platform::readUtf8File (file, 100).has_value());

    // The limit is inclusive: a ten-byte file is read with a limit of 10 but refused with a limit
    // of 9.
    write ("0123456789");
    EXPECT_TRUE (Varo::Platform::readUtf8File (file, 10).has_value());
    EXPECT_FALSE (Varo::Platform::readUtf8File (file, 9).has_value());

    // An empty file yields an empty string, not an absent value; a missing file yields no value at
    // all.
    ASSERT_TRUE (file.deleteFile() && file.create().wasOk());
    EXPECT_EQ (Varo::Platform::readUtf8File (file, 10), juce::String());

    file.deleteFile();
    EXPECT_FALSE (Varo::Platform::readUtf8File (file, 10).has_value());
}
} // namespace
