#pragma once

#include "crash/CrashReporter.h"

#include <juce_core/juce_core.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace VaroTest
{
/** A fresh folder under the system's temporary folder, deleted with everything in it. */
class TempFolder
{
public:
    TempFolder();
    ~TempFolder();

    const juce::File& get() const noexcept { return folder; }

private:
    juce::File folder;
};

/** Sets or removes an environment variable for the lifetime of the guard. */
class EnvironmentGuard
{
public:
    EnvironmentGuard (const char* name, std::optional<std::string> value);
    ~EnvironmentGuard();

private:
    std::string name;
    std::optional<std::string> previous;
};

struct ChildOutcome
{
    bool finished = false;  // false: it had to be killed after the time-out
    bool exited = false;
    int exitCode = -1;
    bool signalled = false;
    int signalNumber = 0;
    juce::String output;    // stdout and stderr
};

/** Runs the program with the arguments and the environment of this process changed as given
    (nullopt removes a variable), waiting at most timeoutMs. */
ChildOutcome runChild (const char* executable,
                       const juce::StringArray& arguments,
                       const std::map<std::string, std::optional<std::string>>& environmentChanges,
                       int timeoutMs = 60000);

/** runChild with the crash test child whose functions are exported. */
ChildOutcome runCrashChild (const juce::StringArray& arguments,
                            const std::map<std::string, std::optional<std::string>>& environmentChanges,
                            int timeoutMs = 60000);

/** A crash report as the reporter writes one (every key, CR LF line ends), with this stack trace
    text (already escaped) and these breadcrumbs (already escaped, without quotes). */
std::string ownCrashReport (const std::string& escapedStackTrace = "7f0000001000 main\\n",
                            const std::vector<std::string>& escapedBreadcrumbs = { "Preset loaded: caf\xc3\xa9" });

/** Reporter settings for a test: reports sent to this address, the pending report at reportFile,
    no signal handlers installed. */
Varo::CrashReporter::Settings settingsFor (const juce::String& address, const juce::File& reportFile);

/** The report's lines as written, each still ending in "\r" when the file uses CR LF. */
juce::StringArray rawLines (const juce::String& text);
} // namespace VaroTest
