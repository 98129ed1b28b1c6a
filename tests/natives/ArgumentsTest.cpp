// The shared readers of the page's arguments, and the link check and opener of "openUrlInBrowser".

#include "NativesTestSupport.h"

#include "editor/natives/NativeArguments.h"

#include <cmath>
#include <fstream>
#include <limits>

#include <sys/stat.h>

namespace
{
using namespace Varo::Natives;
using VaroTest::describe;

// Turns an optional conversion result into text for the tables, writing "refused" for an empty
// result.
std::string show (const std::optional<int>& v) { return v ? std::to_string (*v) : "refused"; }
std::string show (const std::optional<float>& v) { return v ? juce::String (*v).toStdString() : "refused"; }

TEST (Arguments, IntegersFollowTheFrameworkButRefuseWhatDoesNotFit)
{
    // toInteger truncates toward zero and accepts exactly the int range from doubles, 64-bit
    // values and text alike. Text may have leading blanks and trailing junk. Text without a
    // number, void and objects read as 0, and booleans as 1 or 0. Anything beyond the int range,
    // any non-finite value and malformed text are refused.
    const struct { juce::var value; std::string expected; } table[] = {
        { 7, "7" },
        { -7, "-7" },
        { 3.9, "3" },
        { -3.9, "-3" },
        { 2147483647.0, "2147483647" },
        { -2147483648.0, "-2147483648" },
        { 2147483648.0, "refused" },
        { 3.0e10, "refused" },
        { std::numeric_limits<double>::quiet_NaN(), "refused" },
        { std::numeric_limits<double>::infinity(), "refused" },
        { (juce::int64) 3000000000LL, "refused" },
        { (juce::int64) -5, "-5" },
        { true, "1" },
        { false, "0" },
        { juce::var(), "0" },
        { "12", "12" },
        { "  -12abc", "-12" },
        { "3.7", "3" },
        { "abc", "0" },
        { "2147483647", "2147483647" },
        { "-2147483648", "-2147483648" },
        { "2147483648", "refused" },
        { "99999999999999999999999", "refused" },
        { VaroTest::malformedText(), "refused" },
        { juce::var (new juce::DynamicObject()), "0" },
    };

    for (const auto& row : table)
        EXPECT_EQ (show (toInteger (row.value)), row.expected) << describe (row.value);
}

TEST (Arguments, NumbersMustBeFiniteAsFloats)
{
    // toNumber needs a value that is finite as a float. 3e38 passes, but 1e39 and -1e300 are
    // refused even though they are finite doubles. NaN and infinities are refused whether given as
    // numbers or as the texts "nan", "inf", "-inf" and "1e999".
    const struct { juce::var value; std::string expected; } table[] = {
        { 0.25, "0.25" },
        { -3, "-3" },
        { "1.5", "1.5" },
        { "abc", "0" },
        { juce::var(), "0" },
        { true, "1" },
        { 3.0e38, "3e+38" },
        { 1.0e39, "refused" },
        { -1.0e300, "refused" },
        { std::numeric_limits<double>::quiet_NaN(), "refused" },
        { -std::numeric_limits<double>::infinity(), "refused" },
        { "nan", "refused" },
        { "inf", "refused" },
        { "-inf", "refused" },
        { "1e999", "refused" },
        { VaroTest::malformedText(), "refused" },
    };

    for (const auto& row : table)
        EXPECT_EQ (show (toNumber (row.value)), row.expected) << describe (row.value);
}

TEST (Arguments, SwitchesAndTexts)
{
    // toSwitch is true for any non-zero number, for "true" in any case with blanks around it, for
    // "yes", and for digit strings other than "0" however long they are; zero and void are false.
    EXPECT_TRUE (toSwitch (true));
    EXPECT_TRUE (toSwitch (2));
    EXPECT_TRUE (toSwitch (0.5));
    EXPECT_TRUE (toSwitch (" TRUE "));
    EXPECT_TRUE (toSwitch ("yes"));
    EXPECT_TRUE (toSwitch ("1"));
    EXPECT_TRUE (toSwitch ("99999999999999999999")); // not zero, whatever it would wrap to
    EXPECT_FALSE (toSwitch ("0"));
    EXPECT_FALSE (toSwitch ("false"));
    EXPECT_TRUE (toSwitch ("-2147483648"));
    EXPECT_FALSE (toSwitch (0));
    EXPECT_FALSE (toSwitch (juce::var()));

    // toText writes numbers and booleans as text and void as empty, and refuses non-finite doubles
    // and malformed text. toTextOnly accepts only a text value.
    EXPECT_EQ (toText (5).value_or ("refused"), "5");
    EXPECT_EQ (toText (true).value_or ("refused"), "1");
    EXPECT_EQ (toText (juce::var()).value_or ("refused"), "");
    const juce::String greeting (juce::CharPointer_UTF8 ("Gr\xc3\xbc\xc3\x9f" "e"));
    EXPECT_EQ (toText (greeting).value_or ("refused"), greeting);
    EXPECT_FALSE (toText (VaroTest::malformedText()).has_value());
    EXPECT_EQ (toText (0.5).value_or ("refused"), "0.5");
    EXPECT_EQ (toText (1.0e300).value_or ("refused"), "1.0e300");
    EXPECT_FALSE (toText (std::numeric_limits<double>::quiet_NaN()).has_value());
    EXPECT_FALSE (toText (std::numeric_limits<double>::infinity()).has_value());
    EXPECT_FALSE (toText (-std::numeric_limits<double>::infinity()).has_value());

    EXPECT_EQ (toTextOnly ("x").value_or ("refused"), "x");
    EXPECT_FALSE (toTextOnly (5).has_value());
    EXPECT_FALSE (toTextOnly (juce::var()).has_value());
    EXPECT_FALSE (toTextOnly (VaroTest::malformedText()).has_value());
}

TEST (Arguments, ReaderMarksARefusalAndKeepsAbsenceApart)
{
    const juce::Array<juce::var> args { juce::var (1), juce::var ("nan") };
    // An index past the end gives the fallback and leaves ok() true. A present argument that fails
    // conversion also gives the fallback, but turns ok() false.
    ArgumentReader in (args);

    EXPECT_EQ (in.integer (0), 1);
    EXPECT_EQ (in.number (5, 0.5f), 0.5f); // absent: the fallback, no refusal
    EXPECT_TRUE (in.ok());
    EXPECT_EQ (in.number (1, 2.0f), 2.0f); // present but refused
    EXPECT_FALSE (in.ok());

    // A text-only argument of another kind counts as absent, not as a refusal.
    const juce::Array<juce::var> number { juce::var (5) };
    ArgumentReader other (number);
    EXPECT_FALSE (other.textOnly (0).has_value());
    EXPECT_TRUE (other.ok());
}

//==============================================================================
TEST (Links, OnlyWebAndMailAddressesAreOpened)
{
    // isOpenableLink accepts http and https with a non-empty host, in any case, with a user, a
    // port or a bracketed IPv6 host, and mailto with an address. Other schemes, bare paths and
    // hosts, a leading dash, blanks at either end and control characters anywhere are refused; a
    // blank inside the link passes.
    const struct { const char* text; bool openable; } table[] = {
        { "https://example.org/x", true },
        { "http://example.org", true },
        { "HTTPS://EXAMPLE.ORG/A?b=c#d", true },
        { "https://user:pw@example.org:8443/p", true },
        { "https://[::1]:8080/", true },
        { "https://h/$(touch /tmp/p)`id`\"'", true }, // harmless: it goes to the opener as one argument
        { "mailto:someone@example.org", true },
        { "MAILTO:a@b.c?subject=x", true },
        { "", false },
        { "http://", false },
        { "https:///path", false },
        { "https://@/", false },
        { "https://:80/", false },
        { "https://[]/", false },
        { "mailto:", false },
        { "file:///etc/passwd", false },
        { "javascript:alert(1)", false },
        { "data:text/html,hi", false },
        { "ftp://example.org", false },
        { "/usr/bin/xterm", false },
        { "example.org", false },
        { "-https://example.org", false },
        { "--help", false },
        { "https://example.org/\n", false },
        { "https://example.org/\x1b[31m", false },
        { "https://example.org/\x7f", false },
        { " https://example.org", false },
        { "https://example.org/?q ", false },
        { "https://example.org/a b", true }, // a blank inside is the opener's to encode
    };

    for (const auto& row : table)
        EXPECT_EQ (isOpenableLink (row.text), row.openable) << row.text;

    EXPECT_FALSE (isOpenableLink ("https://example.org/" + juce::String::charToString (0x85))); // a C1 control
}

/** A stand-in "xdg-open" first on PATH that writes its arguments, one per line, to a file. */
class FakeOpener : public ::testing::Test
{
protected:
    // Creates a bin folder holding an executable xdg-open script that appends each argument it
    // receives to opened.txt, and puts that folder first on PATH for the test.
    void SetUp() override
    {
        bin = folders.root.getChildFile ("bin");
        ASSERT_TRUE (bin.createDirectory().wasOk());
        record = folders.root.getChildFile ("opened.txt");

        const auto script = bin.getChildFile ("xdg-open");
        // The record path is quoted inside the script and printf prints each argument as given, so
        // every argument lands on its own line unaltered.
        ASSERT_TRUE (script.replaceWithText ("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '"
                                             + record.getFullPathName() + "'; done\n",
                                             false, false, "\n"));
        // 0755 makes the script executable.
        ASSERT_EQ (::chmod (script.getFullPathName().toRawUTF8(), 0755), 0);
        // Kept in an optional so PATH is replaced only once the folder path is known.
        path.emplace ("PATH", (bin.getFullPathName() + ":/usr/bin:/bin").toRawUTF8());
    }

    /** What the stand-in wrote, once it has run (it is detached: poll for it). */
    juce::String waitForRecord (const juce::String& expected)
    {
        // Gives the script up to 5 s, checking every 10 ms. Whatever the file holds at the end is
        // returned, so a mismatch shows its actual content in the failure.
        const auto deadline = juce::Time::getMillisecondCounter() + 5000;

        while (juce::Time::getMillisecondCounter() < deadline)
        {
            if (record.loadFileAsString() == expected)
                break;

            juce::Thread::sleep (10);
        }

        return record.loadFileAsString();
    }

    VaroTest::TempUserFolders folders;
    juce::File bin, record;
    std::optional<VaroTest::ScopedEnv> path;
};

TEST_F (FakeOpener, TheDesktopOpenerPassesTheTextAsOneArgumentWithoutAShell)
{
    const auto marker = folders.root.getChildFile ("pwned");
    // The link mixes command substitution, backticks, a semicolon and a blank. If any shell
    // interpreted it, the marker file would be created.
    const auto hostile = "https://h/$(touch " + marker.getFullPathName() + ")`touch " + marker.getFullPathName() + "`;x y";

    DesktopLinkOpener opener;
    EXPECT_TRUE (opener.open (hostile));
    // The record must hold the whole text as a single line, which shows it reached the opener as
    // one argument.
    EXPECT_EQ (waitForRecord (hostile + "\n"), hostile + "\n");
    EXPECT_FALSE (marker.exists());
}

TEST_F (FakeOpener, WithoutAnOpenerOnThePathNothingStarts)
{
    // PATH now lists only a relative folder and an empty entry, and open must report false.
    VaroTest::ScopedEnv noPath ("PATH", "relative/bin:");
    DesktopLinkOpener opener;
    EXPECT_FALSE (opener.open ("https://example.org"));
}
} // namespace
