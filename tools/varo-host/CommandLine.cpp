/*
 * Parses varo-host's arguments with CLI11 into a CommandLine and words every refusal in the tool's
 * own terms. Definitions builds the top-level app with info, render and editor subcommands whose
 * options write straight into the CommandLine's fields. parseCommandLine runs the parse, maps help
 * requests and CLI11 errors to texts, then checks what each level left over, suggesting the
 * nearest command or option by edit distance. The Formatter builds usage lines from the same
 * definitions, definedOptions lists their names, and printable escapes control characters for
 * display.
 */
#include "CommandLine.h"

#include <CLI/CLI.hpp>

#include <algorithm>

namespace VaroHost
{
namespace
{
    const std::string seeHelp = "see varo-host --help";

    /** The usage line of a command, made from its definitions: the bundle, the required options,
        then the others in brackets ("..." after one that may be given again). */
    std::string usageOf (const CLI::App& command)
    {
        // Options come in the order they were added, after the help option that is skipped: render
        // gives "varo-host render BUNDLE --out FILE.wav [--in FILE.wav] [--signal SPEC] ...".
        std::string line = "varo-host " + command.get_name();
        for (const auto* option : command.get_options())
        {
            if (option == command.get_help_ptr())
                continue;
            if (option->get_positional())
            {
                line += " " + option->get_name();
                continue;
            }
            auto text = option->get_name();
            // Flags have no type size and BUNDLE's type name was set empty, so neither gets a
            // placeholder.
            if (option->get_type_size() != 0 && ! option->get_type_name().empty())
                text += " " + option->get_type_name();
            if (option->get_expected_max() == CLI::detail::expected_max_vector_size)
                text += " ...";
            line += option->get_required() ? " " + text : " [" + text + "]";
        }
        return line;
    }

    /** Breaks a usage line into lines of at most `width` characters, at spaces outside brackets. */
    std::string wrapped (const std::string& line, size_t width, const std::string& indent)
    {
        std::vector<std::string> words;
        // Bracket depth keeps an optional part such as "[--in FILE.wav]" as one word, so a line
        // breaks only between whole parts.
        int depth = 0;
        std::string word;
        for (const auto c : line)
        {
            depth += c == '[' ? 1 : c == ']' ? -1 : 0;
            if (c == ' ' && depth == 0)
                words.push_back (std::exchange (word, {}));
            else
                word += c;
        }
        words.push_back (word);

        std::string out, current;
        for (const auto& w : words)
        {
            // A word that does not fit starts a new line beginning with indent; the first word of
            // a line is never moved, so a word wider than width stays whole on its own line.
            if (! current.empty() && current.size() + 1 + w.size() > width)
            {
                out += current + "\n";
                current = indent;
            }
            // No space goes between the indent and the first word after it.
            current += (current.empty() || current == indent ? "" : " ") + w;
        }
        return out + current + "\n";
    }

    class Formatter final : public CLI::Formatter
    {
    public:
        std::string make_usage (const CLI::App* app, std::string) const override
        {
            std::string out = "usage:\n";
            // A subcommand's help shows its own usage, the top level one usage per subcommand; the
            // 19-space indent lines continuations up after "  varo-host render ".
            if (app->get_parent() != nullptr)
                return out + "  " + wrapped (usageOf (*app), 100, "                   ");
            for (const auto* command : app->get_subcommands ([] (const CLI::App*) { return true; }))
                out += "  " + wrapped (usageOf (*command), 100, "                   ");
            return out;
        }
    };

    /** The option definitions, bound to the line they fill. */
    struct Definitions
    {
        CLI::App app { "varo-host: a command-line VST3 host on JUCE's own VST3 hosting: the plug-in is loaded "
                       "from its bundle exactly as a host loads it.",
                       "varo-host" };
        CLI::App* info = nullptr;
        CLI::App* render = nullptr;
        CLI::App* editor = nullptr;

        explicit Definitions (CommandLine& line)
        {
            // Set before the subcommands are added, so they inherit this formatter, its column
            // width and its label.
            app.formatter (std::make_shared<Formatter>());
            app.get_formatter()->column_width (36);
            app.get_formatter()->label ("REQUIRED", "(required)");
            // With extras allowed, CLI11 keeps unknown arguments in remaining() instead of
            // throwing, and parseCommandLine turns them into its own messages.
            app.allow_extras();
            app.footer ("A parameter value is the plug-in's own text (4x, On) or a number in the parameter's unit\n"
                        "(2 kHz, -6 dB, 50 %) within its range, or norm:0.25; a time is in seconds (0.5, 500 ms).");

            info = app.add_subcommand ("info", "print the factory, the buses, the layouts, every parameter and the latency");
            render = app.add_subcommand ("render", "run a signal through the plug-in and write the output as a WAV file");
            editor = app.add_subcommand ("editor", "open the editor in a window while the plug-in processes pink noise");

            for (auto* command : { info, render, editor })
            {
                command->allow_extras();
                command->group ("Commands");
                // Each command takes the bundle as its one required positional argument.
                command->add_option ("BUNDLE", line.bundle, "the plug-in's .vst3 bundle (a folder)")->required()->type_name ("");
            }

            info->add_flag ("--json", line.json, "print it all as one JSON object");

            add (render, "--out", "FILE.wav", "the WAV file to write", line.out)->required();
            auto* in = add (render, "--in", "FILE.wav", "a WAV file as the input (its length and rate are the render's)", line.in);
            auto* signal = add (render, "--signal", "SPEC", "a generated input: sweep, noise, impulse or sine:HZ (default sweep)", line.signal);
            auto* seconds = add (render, "--seconds", "S", "the generated input's length in seconds, or ms (default 5)", line.seconds);
            auto* rate = add (render, "--rate", "HZ", "the sample rate, 8000..384000 Hz (default 48000)", line.rate);
            // The input file sets them: given with it, they would be passed over in silence.
            for (auto* generated : { signal, seconds, rate })
                in->excludes (generated);
            add (render, "--block", "N", "the block size, 1..65536 (default 512)", line.block);
            add (render, "--channels", "N", "main input and output channels, 1 or 2 (default 2)", line.channels);
            add (render, "--bits", "N", "the output's bits, 16, 24 or 32 (float; the default)", line.bits);
            // Each occurrence takes exactly one value and the option may be repeated; a bare word
            // after the value becomes an extra, which unexpected reports.
            render->add_option ("--param", line.params, "set a parameter (identifier or name) before the render")
                ->type_name ("ID=VALUE")
                ->allow_extra_args (false);
            add (render, "--preset", "NAME", "a preset, by its exact name", line.preset);
            add (render, "--morph", "A..B", "short for --automate morph=A..B", line.morph);
            add (render, "--modulation", "FILE.json", "a modulation state (JSON) to restore", line.modulation);
            render->add_option ("--automate", line.automations, "move a parameter: NAME=A..B, NAME=V1@T1,V2@T2,... or NAME=V")
                ->type_name ("NAME=SPEC")
                ->allow_extra_args (false);
            add (render, "--sidechain-signal", "SPEC", "a generated signal on the sidechain input, as --signal", line.sidechainSignal);
            add (render, "--bpm", "B", "the host's tempo, 1..999 (default 120)", line.bpm);
            render->add_flag ("--playing", line.playing, "the host's transport is playing");

            // The editor's --seconds fills the same field as render's; one subcommand is parsed
            // per run.
            add (editor, "--preset", "NAME", "a preset, by its exact name", line.preset);
            add (editor, "--seconds", "S", "close after this long (default: never; 120 with --screenshot)", line.seconds);
            add (editor, "--screenshot", "FILE.png", "save a picture once the page is drawn, then exit", line.screenshot);
        }

        CLI::Option* add (CLI::App* command, const std::string& name, const std::string& placeholder,
                          const std::string& description, std::optional<std::string>& target)
        {
            // The callback stores the text, so a given option shows as a set optional and an
            // absent one as none; target must outlive the parse.
            auto* option = command->add_option_function<std::string> (name, [&target] (const std::string& v) { target = v; },
                                                                      description);
            option->type_name (placeholder);
            return option;
        }

        // The three subcommands in a fixed order, used for the cross-command option check and by
        // definedOptions.
        std::vector<CLI::App*> commands() const { return { info, render, editor }; }
    };

    std::vector<std::string> longNames (const CLI::App& command)
    {
        // Only long names are collected, each with its two dashes, leaving out help and the
        // positional BUNDLE.
        std::vector<std::string> names;
        for (const auto* option : command.get_options())
            if (option != command.get_help_ptr() && ! option->get_positional())
                for (const auto& name : option->get_lnames())
                    names.push_back ("--" + name);
        return names;
    }

    size_t editDistance (const std::string& a, const std::string& b)
    {
        // Optimal string alignment: insertions, deletions, substitutions and swaps of neighbours.
        std::vector<std::vector<size_t>> d (a.size() + 1, std::vector<size_t> (b.size() + 1));
        for (size_t i = 0; i <= a.size(); ++i)
            d[i][0] = i;
        for (size_t j = 0; j <= b.size(); ++j)
            d[0][j] = j;
        for (size_t i = 1; i <= a.size(); ++i)
            for (size_t j = 1; j <= b.size(); ++j)
            {
                // d[i][j] is the distance between the first i characters of a and the first j of
                // b.
                d[i][j] = std::min ({ d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1) });
                // Swapped neighbours count as one edit: "--rtae" is 1 from "--rate".
                if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                    d[i][j] = std::min (d[i][j], d[i - 2][j - 2] + 1);
            }
        return d[a.size()][b.size()];
    }

    std::string quoted (const std::string& text) { return "'" + text + "'"; }

    /** The usage error for the first argument a command did not take (a word, when it came after
        "--"). */
    std::string unexpected (const Definitions& definitions, const CLI::App& command, const std::string& argument, bool word,
                            const std::vector<std::string>& arguments)
    {
        const auto names = longNames (command);
        // An argument counts as an option only if it came before "--", is longer than one
        // character and starts with '-'; anything from '=' on is dropped before matching.
        if (! word && argument.size() > 1 && argument[0] == '-')
        {
            const auto name = argument.substr (0, argument.find ('='));
            // An option that belongs to another command is named as such instead of guessed at:
            // render's --out given to info is reported as an option of render.
            for (const auto* other : definitions.commands())
                if (other != &command)
                    for (const auto& n : longNames (*other))
                        if (n == name)
                            return name + " is an option of " + other->get_name() + ", not of " + command.get_name() + "; "
                                   + seeHelp;
            return "unknown option " + quoted (name) + " for " + command.get_name() + " (did you mean "
                   + nearestName (name, names) + "?); " + seeHelp;
        }
        // A word where none is taken: often the rest of a value with spaces that was not quoted, or
        // an option without its dashes.
        const auto asOption = argument.rfind ("-", 0) == 0 ? argument : "--" + argument;
        const auto nearest = nearestName (asOption, names);
        const bool nearlyAnOption = editDistance (asOption, nearest) <= 2;
        // Starts at 2 so arguments[i - 2] can be the option; only the first occurrence is
        // examined. "--preset Warm Pad" leaves Pad over, and the message suggests --preset 'Warm
        // Pad'.
        for (size_t i = 2; ! word && ! nearlyAnOption && i < arguments.size(); ++i)
            if (arguments[i] == argument)
            {
                // Names are what holds spaces: a preset's, a parameter's with its value.
                const auto& option = arguments[i - 2];
                // The quoting hint needs the option to exist on this command, so a --preset given
                // to info gets the plain message.
                if ((option == "--preset" || option == "--param" || option == "--automate") && command.get_option_no_throw (option) != nullptr)
                    return "unexpected argument " + quoted (argument) + " for " + command.get_name() + " (did you mean "
                           + arguments[i - 2] + " " + quoted (arguments[i - 1] + " " + argument) + ", in quotes?); " + seeHelp;
                break;
            }
        return "unexpected argument " + quoted (argument) + " for " + command.get_name() + " (did you mean "
               + nearest + "?); " + seeHelp;
    }

    /** The usage error for what CLI11 refused, in the tool's words. */
    std::string refused (const CLI::ParseError& error)
    {
        const std::string what = error.what();
        // Relies on CLI11's message beginning with the option's name followed by ':'.
        const auto name = what.substr (0, what.find (':'));
        if (dynamic_cast<const CLI::ArgumentMismatch*> (&error) != nullptr)
        {
            // A mismatch whose message says a value is missing is reported as such; every other
            // mismatch is reported as a repeat.
            if (what.find ("missing") != std::string::npos)
                return name + " needs a value; " + seeHelp;
            return name + " is given more than once; " + seeHelp;
        }
        if (dynamic_cast<const CLI::ExcludesError*> (&error) != nullptr)
        {
            // The text after "excludes " names the other option; the first word of the message
            // names this one.
            const auto other = what.substr (what.find ("excludes ") + 9);
            return what.substr (0, what.find (' ')) + " and " + other + " exclude each other; " + seeHelp;
        }
        return what + "; " + seeHelp;
    }
} // namespace

ParsedCommandLine parseCommandLine (const std::vector<std::string>& arguments)
{
    ParsedCommandLine parsed;
    Definitions definitions (parsed.line);
    auto& app = definitions.app;

    try
    {
        // CLI11's vector form of parse consumes arguments from the back, so they are passed
        // reversed.
        app.parse (std::vector<std::string> (arguments.rbegin(), arguments.rend()));
    }
    catch (const CLI::CallForHelp&)
    {
        parsed.outcome = ParsedCommandLine::Outcome::help;
        parsed.text = app.help ("", CLI::AppFormatMode::All);
        return parsed;
    }
    catch (const CLI::ParseError& error)
    {
        const CLI::App* command = nullptr;
        // The name of a subcommand that was parsed prefixes the message; with none, the text
        // stands alone.
        for (const auto* c : definitions.commands())
            if (c->parsed())
                command = c;
        parsed.text = (command != nullptr ? command->get_name() + ": " : std::string()) + refused (error);
        return parsed;
    }

    const auto chosen = app.get_subcommands();
    if (chosen.empty())
    {
        // With no subcommand, every word lands in the top level's extras, which allow_extras
        // keeps.
        const auto extras = app.remaining();
        if (extras.size() == 1 && extras[0] == "help")
        {
            parsed.outcome = ParsedCommandLine::Outcome::help;
            parsed.text = app.help ("", CLI::AppFormatMode::All);
            return parsed;
        }
        if (extras.empty())
            parsed.text = "no command given (info, render or editor); " + seeHelp;
        else if (extras[0].size() > 1 && extras[0][0] == '-')
            parsed.text = "unknown option " + quoted (extras[0]) + " before the command (info, render or editor); " + seeHelp;
        else
            parsed.text = "unknown command " + quoted (extras[0]) + " (did you mean "
                          + nearestName (extras[0], { "info", "render", "editor" }) + "?); " + seeHelp;
        return parsed;
    }

    // get_subcommands lists the parsed ones, and only the first is used.
    auto* command = chosen.front();
    const auto extras = command->remaining();
    const auto words = app.remaining(); // after "--"
    // Extras the command did not take are reported before words after "--"; only the first of
    // either is named.
    if (! extras.empty() || ! words.empty())
    {
        parsed.text = extras.empty() ? unexpected (definitions, *command, words.front(), true, arguments)
                                     : unexpected (definitions, *command, extras.front(), false, arguments);
        return parsed;
    }

    parsed.line.command = command == definitions.render   ? CommandLine::Command::render
                          : command == definitions.editor ? CommandLine::Command::editor
                                                          : CommandLine::Command::info;
    parsed.outcome = ParsedCommandLine::Outcome::run;
    return parsed;
}

std::vector<std::pair<std::string, std::vector<std::string>>> definedOptions()
{
    // A throwaway CommandLine gives the definitions somewhere to write; only the names are read.
    CommandLine line;
    Definitions definitions (line);
    std::vector<std::pair<std::string, std::vector<std::string>>> result;
    for (const auto* command : definitions.commands())
        result.emplace_back (command->get_name(), longNames (*command));
    return result;
}

std::string nearestName (const std::string& word, const std::vector<std::string>& candidates)
{
    std::string nearest;
    size_t best = std::numeric_limits<size_t>::max();
    // Ties keep the first candidate, since only a strictly smaller distance replaces it; with no
    // candidates the result is empty.
    for (const auto& candidate : candidates)
        if (const auto distance = editDistance (word, candidate); distance < best)
        {
            best = distance;
            nearest = candidate;
        }
    return nearest;
}

juce::String printable (const juce::String& text)
{
    juce::String out;
    // Every character becomes itself or a longer escape, so the output is at least as long as the
    // input.
    out.preallocateBytes (text.getNumBytesAsUTF8());
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        switch (c)
        {
            case '\n': out << "\\n"; break;
            case '\r': out << "\\r"; break;
            case '\t': out << "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7f)
                    out << "\\x" << juce::String::toHexString ((int) c).paddedLeft ('0', 2);
                else if ((c >= 0x80 && c < 0xa0) || c == 0x2028 || c == 0x2029)
                    out << "\\u" << juce::String::toHexString ((int) c).paddedLeft ('0', 4);
                else
                    out << juce::String::charToString (c);
        }
    }
    return out;
}
} // namespace VaroHost
