/*
 * Tests the command line in two ways. parseCommandLine is called in-process for usage errors and
 * parsed fields, and the built tool is started as a child process for its help output.
 * definedOptions gives each command's name with its option names, and the help test checks every
 * one of those against the printed help, so an option the parser defines but the help omits fails
 * here. Usage errors are compared as whole strings, each ending with the pointer to --help.
 */
#include "CommandLine.h"

#include <gtest/gtest.h>

#include <regex>

// The tool's command line: its one definition of each option, the help made from it, and the
// usage errors for what it does not define.
namespace
{
using VaroHost::ParsedCommandLine;
using VaroHost::parseCommandLine;

// Starts the tool with stdout captured, reads all output, waits up to 30 s and returns what it
// printed. If the process cannot start, it returns an empty string and leaves exitCode untouched.
std::string runTool (const juce::StringArray& arguments, juce::uint32& exitCode)
{
    juce::StringArray command { VARO_HOST_TOOL };
    command.addArray (arguments);
    juce::ChildProcess tool;
    if (! tool.start (command, juce::ChildProcess::wantStdOut))
        return {};
    const auto output = tool.readAllProcessOutput();
    tool.waitForProcessToFinish (30000);
    exitCode = tool.getExitCode();
    return output.toStdString();
}

/** How often the option appears in the text as a whole word (in a usage line, in a list). */
long occurrences (const std::string& text, const std::string& option)
{
    // Example: in "[--out FILE]" the match is '[' + "--out" + ' '. A longer name such as --outx
    // does not count, since the next character must be a space, ']' or the line's end.
    const std::regex word ("(^|[ \\[])" + option + "([ \\]]|$)", std::regex::multiline);
    return std::distance (std::sregex_iterator (text.begin(), text.end(), word), std::sregex_iterator());
}

TEST (CommandLine, HelpNamesEveryOptionTheParserDefines)
{
    const auto defined = VaroHost::definedOptions();
    // Three commands: info, render and editor.
    ASSERT_EQ (defined.size(), 3u);
    size_t options = 0;

    for (const auto& [name, names] : defined)
    {
        options += names.size();
        // The whole help names every command's options; a command's own help names its own.
        for (const juce::StringArray& arguments : { juce::StringArray { "--help" }, juce::StringArray { "-h" },
                                                    juce::StringArray { juce::String (name), "--help" } })
        {
            // Preset to 99 so that a tool that never started cannot pass the exit-code check.
            juce::uint32 exitCode = 99;
            const auto help = runTool (arguments, exitCode);
            EXPECT_EQ (exitCode, 0u) << arguments.joinIntoString (" ");
            EXPECT_NE (help.find ("varo-host " + name + " BUNDLE"), std::string::npos) << "no usage line for " << name << ":\n" << help;
            // Each option needs two whole-word occurrences: one in a usage line and one in the
            // option list.
            for (const auto& option : names)
                EXPECT_GE (occurrences (help, option), 2) << option << " of " << name << " is missing from the help ("
                                                          << arguments.joinIntoString (" ") << "):\n" << help;
        }
    }
    EXPECT_GE (options, 20u); // render alone defines 17

    // "help" given as the command word, parsed in-process, yields the whole help with a usage line
    // for each command.
    const auto help = parseCommandLine ({ "help" });
    EXPECT_EQ (help.outcome, ParsedCommandLine::Outcome::help);
    for (const auto& [name, names] : defined)
        EXPECT_NE (help.text.find ("varo-host " + name + " BUNDLE"), std::string::npos) << help.text;
}

struct UsageCase
{
    std::vector<std::string> arguments;
    std::string error;
};

void PrintTo (const UsageCase& c, std::ostream* os)
{
    for (const auto& a : c.arguments)
        *os << a << " ";
}

// Every usage error ends with this pointer to the help.
const std::string see = "; see varo-host --help";

// Near-misses get a "did you mean" suggestion, and a known option given to the wrong command is
// named with the command it belongs to. Everything after "--" is a positional argument.
const UsageCase usageCases[] = {
    { { "render", "B", "--out", "o.wav", "--secnds", "2" }, "unknown option '--secnds' for render (did you mean --seconds?)" + see },
    { { "render", "B", "--out", "o.wav", "--presett", "Comb Filter" }, "unknown option '--presett' for render (did you mean --preset?)" + see },
    { { "render", "B", "--out", "o.wav", "--sceonds", "2" }, "unknown option '--sceonds' for render (did you mean --seconds?)" + see },
    { { "render", "B", "--out", "o.wav", "--sidechain-signl=noise" }, "unknown option '--sidechain-signl' for render (did you mean --sidechain-signal?)" + see },
    { { "render", "B", "--out", "o.wav", "--automat", "morph=1" }, "unknown option '--automat' for render (did you mean --automate?)" + see },
    { { "editor", "B", "--screenshoot", "x.png" }, "unknown option '--screenshoot' for editor (did you mean --screenshot?)" + see },
    { { "render", "B", "--out", "o.wav", "seconds", "2" }, "unexpected argument 'seconds' for render (did you mean --seconds?)" + see },
    { { "render", "B", "--out", "o.wav", "--preset", "Comb", "Filter" }, "unexpected argument 'Filter' for render (did you mean --preset 'Comb Filter', in quotes?)" + see },
    { { "render", "B", "C", "--out", "o.wav" }, "unexpected argument 'C' for render (did you mean --in?)" + see },
    { { "render", "B", "--out", "o.wav", "--", "--seconds" }, "unexpected argument '--seconds' for render (did you mean --seconds?)" + see },
    { { "info", "B", "--out", "o.wav" }, "--out is an option of render, not of info" + see },
    { { "editor", "B", "--json" }, "--json is an option of info, not of editor" + see },
    { { "rendr", "B" }, "unknown command 'rendr' (did you mean render?)" + see },
    { { "--seconds", "2" }, "unknown option '--seconds' before the command (info, render or editor)" + see },
    { {}, "no command given (info, render or editor)" + see },
    { { "render", "B" }, "render: --out is required" + see },
    { { "render", "--out", "o.wav" }, "render: BUNDLE is required" + see },
    { { "render", "B", "--out" }, "render: --out needs a value" + see },
    { { "render", "B", "--out", "o.wav", "--param" }, "render: --param needs a value" + see },
    { { "render", "B", "--out", "o.wav", "--seconds", "1", "--seconds", "2" }, "render: --seconds is given more than once" + see },
    { { "render", "B", "--out", "o.wav", "--in", "a.wav", "--signal", "noise" }, "render: --in and --signal exclude each other" + see },
};

class UsageErrors : public ::testing::TestWithParam<UsageCase> {};

TEST_P (UsageErrors, AreOneLineThatNamesWhatIsWrongAndTheNearestOption)
{
    const auto parsed = parseCommandLine (GetParam().arguments);
    EXPECT_EQ (parsed.outcome, ParsedCommandLine::Outcome::usageError);
    // The whole text must match, which holds the one-line form and its suffix exactly.
    EXPECT_EQ (parsed.text, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P (Host, UsageErrors, ::testing::ValuesIn (usageCases));

TEST (CommandLine, ReadsEachOptionIntoItsOwnField)
{
    // Mixes --out=VALUE with space-separated values, a value starting with '-', an empty value,
    // and repeated --param, whose values must keep their order.
    const auto parsed = parseCommandLine ({ "render", "My Plug.vst3", "--out=o.wav", "--signal", "sine:1 kHz", "--seconds", "-1",
                                            "--param", "morph=64", "--param", "Input Gain=-6 dB", "--automate", "mix=0..100",
                                            "--playing", "--bpm", "90", "--preset", "", "--sidechain-signal", "noise" });
    ASSERT_EQ (parsed.outcome, ParsedCommandLine::Outcome::run) << parsed.text;
    const auto& line = parsed.line;
    EXPECT_EQ (line.command, VaroHost::CommandLine::Command::render);
    EXPECT_EQ (line.bundle, "My Plug.vst3");
    EXPECT_EQ (line.out, "o.wav");
    EXPECT_EQ (line.signal, "sine:1 kHz");
    EXPECT_EQ (line.seconds, "-1"); // a value, read (and refused) by the command, not an option
    EXPECT_EQ (line.params, (std::vector<std::string> { "morph=64", "Input Gain=-6 dB" }));
    EXPECT_EQ (line.automations, (std::vector<std::string> { "mix=0..100" }));
    EXPECT_TRUE (line.playing);
    EXPECT_EQ (line.bpm, "90");
    EXPECT_EQ (line.preset, ""); // given, empty: refused by the command with its own message
    EXPECT_EQ (line.sidechainSignal, "noise");
    // Options never given stay empty.
    EXPECT_FALSE (line.in.has_value());
    EXPECT_FALSE (line.morph.has_value());
    EXPECT_FALSE (line.rate.has_value());
}

TEST (CommandLine, EchoedTextIsOneLineWithItsControlCharactersShown)
{
    // Control characters, DEL and the Unicode line breaks U+0085 and U+2028 must become visible
    // escapes. Other non-ASCII letters and a lone backslash pass unchanged.
    const std::pair<const char*, const char*> cases[] = {
        { "Comb\nFilter", "Comb\\nFilter" },
        { "a\r\tb", "a\\r\\tb" },
        { "\x1b[31mred", "\\x1b[31mred" },
        { "del\x7f", "del\\x7f" },
        { "next\xc2\x85line", "next\\u0085line" },
        { "line\xe2\x80\xa8separator", "line\\u2028separator" },
        { "\xc2\xb5-law \\ caf\xc3\xa9", "\xc2\xb5-law \\ caf\xc3\xa9" },
    };
    for (const auto& [text, shown] : cases)
        EXPECT_EQ (VaroHost::printable (juce::String::fromUTF8 (text)), juce::String::fromUTF8 (shown)) << text;
}
} // namespace
