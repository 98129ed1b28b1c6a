/*
 * Support code for the crash tests: a temporary folder and an environment variable, each set up
 * and undone by object lifetime, a child-process runner, a canned crash report, a line splitter
 * and reporter settings. runChild copies this process's environment into a map, applies the
 * requested changes, builds NULL-terminated argv and envp arrays, and spawns the program with
 * stdout and stderr sent to one log file in a temporary folder. It then polls every 10 ms until
 * the child ends or the timeout kills it, and decodes the wait status and the log into a
 * ChildOutcome.
 */
#include "CrashTestSupport.h"

#include <cstdlib>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// This is the POSIX environment array that runChild copies.
extern char** environ;

namespace VaroTest
{
TempFolder::TempFolder()
{
    // mkdtemp, not getNonexistentChildFile: the suite's tests run in parallel processes.
    auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                       .getChildFile ("varo-crash-test-XXXXXX").getFullPathName().toStdString();

    // mkdtemp replaces the XXXXXX in place inside the string's buffer; on failure folder stays a
    // default File, which the destructor checks for.
    if (mkdtemp (pattern.data()) != nullptr)
        folder = juce::File (pattern);
}

TempFolder::~TempFolder()
{
    // A default File means creation failed, so there is nothing to delete.
    if (folder != juce::File())
        folder.deleteRecursively();
}

EnvironmentGuard::EnvironmentGuard (const char* variableName, std::optional<std::string> value)
    : name (variableName)
{
    // The old value is copied before setenv or unsetenv can replace it; if there was none,
    // previous stays empty and the destructor unsets the variable.
    if (const char* old = std::getenv (variableName))
        previous = old;

    if (value.has_value())
        setenv (variableName, value->c_str(), 1);
    else
        unsetenv (variableName);
}

EnvironmentGuard::~EnvironmentGuard()
{
    if (previous.has_value())
        setenv (name.c_str(), previous->c_str(), 1);
    else
        unsetenv (name.c_str());
}

ChildOutcome runCrashChild (const juce::StringArray& arguments,
                            const std::map<std::string, std::optional<std::string>>& environmentChanges,
                            int timeoutMs)
{
    // VARO_CRASH_CHILD names the child executable to run.
    return runChild (VARO_CRASH_CHILD, arguments, environmentChanges, timeoutMs);
}

ChildOutcome runChild (const char* executable,
                       const juce::StringArray& arguments,
                       const std::map<std::string, std::optional<std::string>>& environmentChanges,
                       int timeoutMs)
{
    std::map<std::string, std::string> environment;

    for (char** e = environ; *e != nullptr; ++e)
    {
        const std::string entry (*e);
        // Splitting at the first '=' keeps any later '=' in the value; entries with no '=' are
        // skipped.
        const auto equals = entry.find ('=');

        if (equals != std::string::npos)
            environment[entry.substr (0, equals)] = entry.substr (equals + 1);
    }

    // Changes are applied after the copy so they override it; nullopt removes the variable.
    for (const auto& [key, value] : environmentChanges)
    {
        if (value.has_value())
            environment[key] = *value;
        else
            environment.erase (key);
    }

    // argv[0] is the executable path, which posix_spawn also uses as the file to run, without a
    // PATH search.
    std::vector<std::string> envStrings, argStrings { executable };

    for (const auto& [key, value] : environment)
        envStrings.push_back (key + "=" + value);

    for (const auto& a : arguments)
        argStrings.push_back (a.toStdString());

    // These point into envStrings and argStrings, which must stay unchanged until posix_spawn has
    // copied them.
    std::vector<char*> envp, argv;

    for (auto& s : envStrings)
        envp.push_back (s.data());

    for (auto& s : argStrings)
        argv.push_back (s.data());

    envp.push_back (nullptr);
    argv.push_back (nullptr);

    // The folder, and the log inside it, is deleted when runChild returns, after the output has
    // been read.
    const TempFolder outputFolder;
    const auto outputFile = outputFolder.get().getChildFile ("child.log");
    const auto outputPath = outputFile.getFullPathName().toStdString();

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    // The log is opened as fd 1 and then duplicated onto fd 2, so both streams land in one file in
    // the order they are written.
    posix_spawn_file_actions_addopen (&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2 (&actions, 1, 2);

    ChildOutcome outcome;
    pid_t pid = 0;
    const auto spawned = posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy (&actions);

    // If the spawn fails, all flags keep their defaults and output holds only the marker text.
    if (spawned != 0)
    {
        outcome.output = "spawn failed";
        return outcome;
    }

    int status = 0;

    // waited counts 10 ms steps, not measured time. On timeout the child is killed and then reaped
    // with a blocking wait, finished stays false, and the status reads as signalled.
    for (int waited = 0;; waited += 10)
    {
        if (waitpid (pid, &status, WNOHANG) == pid)
        {
            outcome.finished = true;
            break;
        }

        if (waited >= timeoutMs)
        {
            kill (pid, SIGKILL);
            waitpid (pid, &status, 0);
            break;
        }

        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }

    // exitCode is -1 unless the child exited, and signalNumber is 0 unless a signal ended it.
    outcome.exited = WIFEXITED (status);
    outcome.exitCode = outcome.exited ? WEXITSTATUS (status) : -1;
    outcome.signalled = WIFSIGNALED (status);
    outcome.signalNumber = outcome.signalled ? WTERMSIG (status) : 0;
    outcome.output = outputFile.loadFileAsString();
    return outcome;
}

std::string ownCrashReport (const std::string& escapedStackTrace, const std::vector<std::string>& escapedBreadcrumbs)
{
    std::string trail;

    // Each crumb is quoted and joined with ", "; an empty list gives "[]".
    for (const auto& crumb : escapedBreadcrumbs)
        trail += (trail.empty() ? "\"" : ", \"") + crumb + "\"";

    return "{\r\n"
           "  \"pluginVersion\": \"0.2.0\",\r\n"
           "  \"buildDate\": \"Jan 29 2026\",\r\n"
           "  \"osName\": \"Linux\",\r\n"
           "  \"osVersion\": \"\",\r\n"
           "  \"hostName\": \"VST3\",\r\n"
           "  \"hostVersion\": \"\",\r\n"
           "  \"exceptionType\": \"ACCESS_VIOLATION\",\r\n"
           "  \"errorMessage\": \"Crash in Varo plugin\",\r\n"
           "  \"stackTrace\": \"" + escapedStackTrace + "\",\r\n"
           "  \"breadcrumbs\": [" + trail + "],\r\n"
           "  \"crashTimestamp\": \"2026-01-29T10:11:12.345+01:00\"\r\n"
           "}\r\n";
}

juce::StringArray rawLines (const juce::String& text)
{
    juce::StringArray lines;
    // Splitting on "\n" alone keeps any "\r"; text ending in a newline leaves an empty last token,
    // which is removed.
    lines.addTokens (text, "\n", "");

    if (lines.size() > 0 && lines[lines.size() - 1].isEmpty())
        lines.remove (lines.size() - 1);

    return lines;
}

Varo::CrashReporter::Settings settingsFor (const juce::String& address, const juce::File& reportFile)
{
    Varo::CrashReporter::Settings s;
    s.serverBaseUrl = address;
    s.reportFile = reportFile;
    // No handlers are installed, so the test process keeps its own signal dispositions.
    s.installSignalHandlers = false;
    return s;
}
} // namespace VaroTest
