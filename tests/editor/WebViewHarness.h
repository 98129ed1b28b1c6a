#pragma once

#include "editor/PluginEditor.h"
#include "plugin/PluginProcessor.h"
#include "support/ProcessTree.h"

#include <juce_gui_extra/juce_gui_extra.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace VaroTest
{
/** Points HOME and the XDG folders at a fresh temporary folder for this process (and the web
    processes it starts from now on), with the load-failure advice silenced; removes it again and
    gives the variables back what they had. */
struct IsolatedUserFolders
{
    IsolatedUserFolders();
    ~IsolatedUserFolders();
    juce::File root;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> previous;
};

/** Gives every test of the run user folders of its own (an IsolatedUserFolders from the test's
    start to its end, fixture included): no test sees what another saved, whatever the order. */
struct FreshUserFoldersPerTest : ::testing::EmptyTestEventListener
{
    void OnTestStart (const ::testing::TestInfo&) override;
    void OnTestEnd (const ::testing::TestInfo&) override;

private:
    std::unique_ptr<IsolatedUserFolders> folders;
};

void actAsStandaloneApp();

/** Ends (SIGKILL) every process descended from this one: web helpers never outlive a test run. */
void endLeftoverChildProcesses();

/** Runs the message loop until the predicate holds or the time is up; answers the predicate. */
bool pumpUntil (const std::function<bool()>& predicate, int timeoutMs);
void pump (int milliseconds);

/** A processor prepared at 48 kHz with its editor on the desktop, as a host shows it. */
class EditorHarness
{
public:
    EditorHarness();
    ~EditorHarness();

    Varo::VaroAudioProcessorWrapper& processor() { return *audioProcessor; }
    Varo::VaroAudioProcessorEditor* editor() { return activeEditor.get(); }

    void openEditor();
    void closeEditor();

    /** Waits until the page has loaded (30 s at most). */
    bool waitForPage();

    /** Evaluates a script in the page and waits for its value (a JSON round trip); an error
        comes back as a string starting with "error:". */
    juce::var evaluate (const juce::String& script, int timeoutMs = 10000);

    /** Evaluates a script that yields a JSON text and parses it. */
    juce::var evaluateJson (const juce::String& script, int timeoutMs = 10000);

    /** Waits until an expression in the page is true. */
    bool waitForPageCondition (const juce::String& expression, int timeoutMs = 15000);

    /** Processes blocks of silence or noise on this thread. */
    void process (int blocks, float noiseLevel = 0.1f);

private:
    std::unique_ptr<Varo::VaroAudioProcessorWrapper> audioProcessor;
    std::unique_ptr<Varo::VaroAudioProcessorEditor> activeEditor;
    juce::Random random { 1234 };
};
} // namespace VaroTest
