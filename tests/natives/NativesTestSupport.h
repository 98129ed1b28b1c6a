#pragma once

#include "editor/NativeFunctions.h"
#include "editor/natives/NativeOutlets.h"
#include "processor/ProcessorHarness.h"
#include "support/TempUserFolders.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace VaroTest
{
using Args = juce::Array<juce::var>;

/** An argument list as the page sends one: args (1, "morph", 0.5). */
template <typename... Values>
Args args (const Values&... values)
{
    Args a;
    (a.add (juce::var (values)), ...);
    return a;
}

/** A var as "kind:value": "bool:true", "int:5", "double:0.5", "string:text", "void", and "object:" or
    "array:" followed by the one-line JSON. Kinds matter: the page tells true from 1. */
std::string describe (const juce::var& value);

/** expected is a description as above; one ending in "*" matches every description it begins. */
bool matches (const std::string& description, const std::string& expected);

/** A text whose bytes are not well-formed UTF-8 (a lone surrogate). */
juce::var malformedText();

/** Opens nothing; records what it was asked to open. */
struct RecordingOpener final : Varo::Natives::LinkOpener
{
    bool open (const juce::String& target) override
    {
        opened.add (target);
        return true;
    }

    juce::StringArray opened;
};

struct ScriptError
{
    juce::String message, stack, userAgent;
};

/** A processor in a temporary user folder, with the desktop opener and the crash reporter replaced,
    and the natives called as the web view calls them. */
class NativesHarness
{
public:
    NativesHarness();

    /** Calls the native by name with these arguments, expects exactly one answer, and returns it. */
    juce::var call (const char* name, const juce::Array<juce::var>& args = {});

    /** How many answers the last call gave. */
    int lastAnswerCount() const noexcept { return answerCount; }

    /** Everything of the processor a native may change, as one text: preset list and selection,
        modulation state, undo history, working preset and edit flags, the sidebar flag, files in the
        user folder, links opened and script errors reported. */
    std::string observe() const;

    juce::StringArray drainLog() { return harness.processor.drainBackendLogs(); }

    /** Processes a short burst of noise; false when the output held anything not finite. */
    bool processNoise (int blocks = 4);

    Varo::VaroAudioProcessor& processor() { return harness.processor; }

    TempUserFolders folders; // first: the processor reads the user preset folder when it is built
    RecordingOpener opener;
    std::vector<ScriptError> scriptErrors;
    Harness harness;

private:
    Varo::Natives::ScopedLinkOpener openerScope { opener };
    Varo::Natives::ScopedScriptErrorSink errorScope;
    int answerCount = 0;
};
} // namespace VaroTest
