#include "platform/Utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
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

TEST (Utf8Check, KeepsEmbeddedCharactersExactly)
{
    const std::string text = "Stra\xc3\x9f" "e \xe2\x82\xac";
    auto s = Varo::Platform::stringFromUtf8 (text.data(), text.size());
    ASSERT_TRUE (s.has_value());
    EXPECT_EQ (s->toStdString(), text);
}
} // namespace
