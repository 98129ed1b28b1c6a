#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace VaroHost
{
/** The tool's command line as given: the command, its bundle and each option's text (absent when
    not given). Values are read (numbers, units, paths) by the command that uses them. */
struct CommandLine
{
    enum class Command { info, render, editor };
    Command command = Command::info;

    std::string bundle;
    bool json = false;    // info
    bool playing = false; // render
    std::optional<std::string> out, in, signal, seconds, rate, block, channels, bits, bpm, preset, morph, modulation,
        sidechainSignal, screenshot;
    std::vector<std::string> params, automations;
};

/** What the parser made of the arguments (argv without the program's name). */
struct ParsedCommandLine
{
    enum class Outcome { run, help, usageError };
    Outcome outcome = Outcome::usageError;
    CommandLine line;

    /** The help (for help) or the usage error: one line saying what is wrong, the nearest option
        where one was mistyped, and "see varo-host --help". */
    std::string text;
};

/** Parses with the one definition of each option, the same the help and the usage lines are made
    from. An unknown option, a stray word, a missing or repeated value or a missing required option
    is a usage error. */
ParsedCommandLine parseCommandLine (const std::vector<std::string>& arguments);

/** Every command and the names of the options it defines (long names, "--out"), read from those
    definitions. */
std::vector<std::pair<std::string, std::vector<std::string>>> definedOptions();

/** The candidate nearest to the word by edit distance (a swap of two neighbouring characters
    counts as one edit); the first of equally near ones. */
std::string nearestName (const std::string& word, const std::vector<std::string>& candidates);

/** The text with every control character shown as an escape (\n, \t, \r, \x1b, \u0085, \u2028),
    so that what the tool echoes (names, paths, values) never breaks its message over lines or
    speaks to the terminal. */
juce::String printable (const juce::String& text);
} // namespace VaroHost
