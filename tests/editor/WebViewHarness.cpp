/*
 * Provides the editor tests' harness: per-test home and XDG folders, message pumping in place of
 * modal loops, and an EditorHarness that owns a processor, puts its editor on the desktop and runs
 * scripts in its web view. Every wait is a loop that dispatches queued messages until a predicate
 * holds or a deadline passes, so web view callbacks are delivered only while a test pumps.
 * evaluate and the waits need openEditor first, and page scripts need waitForPage.
 */
#include "WebViewHarness.h"

#include <csignal>
#include <cstdlib>
#include <unistd.h>

namespace juce::detail
{
// Declared here so the harness can call the framework's one-message dispatch directly.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace VaroTest
{
IsolatedUserFolders::IsolatedUserFolders()
{
    root = juce::File::createTempFile ("varo-editor-test");
    root.createDirectory();

    // Old values are kept, with unset ones as nullopt, so the destructor can restore or remove
    // each variable as it was.
    for (const auto& [name, child] : { std::pair { "HOME", "home" }, { "XDG_CONFIG_HOME", "config" },
                                       { "XDG_DATA_HOME", "data" }, { "XDG_CACHE_HOME", "cache" } })
    {
        const auto* old = std::getenv (name);
        previous.emplace_back (name, old != nullptr ? std::optional<std::string> (old) : std::nullopt);

        const auto folder = root.getChildFile (child);
        folder.createDirectory();
        setenv (name, folder.getFullPathName().toRawUTF8(), 1);
    }

    // A slow first start of the web engine must not bring up the load-failure advice mid-test.
    root.getChildFile ("config/Halden Studios/Varo Pro/.webview-warning-dismissed").create();
}

IsolatedUserFolders::~IsolatedUserFolders()
{
    for (const auto& [name, value] : previous)
    {
        if (value)
            setenv (name.c_str(), value->c_str(), 1);
        else
            unsetenv (name.c_str());
    }

    root.deleteRecursively();
}

void FreshUserFoldersPerTest::OnTestStart (const ::testing::TestInfo&)
{
    folders = std::make_unique<IsolatedUserFolders>();
}

void FreshUserFoldersPerTest::OnTestEnd (const ::testing::TestInfo&)
{
    folders.reset();
}

void actAsStandaloneApp()
{
    // Any non-null createInstance makes the framework treat the process as a standalone app; the
    // function itself creates no application.
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
}

void endLeftoverChildProcesses()
{
    // Each descendant gets SIGKILL, which it can neither catch nor ignore.
    for (int pid : descendantProcesses())
        kill (pid, SIGKILL);
}

void pump (int milliseconds)
{
    // The core is built without modal loops (a plug-in must not run them); a test drives the
    // framework's message queue step by step instead.
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    // Passing true makes the dispatch return false at once when nothing is queued; the 1 ms sleep
    // keeps an idle pump from spinning. At least one dispatch runs even for 0 ms.
    do
    {
        if (! juce::detail::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    }
    while (juce::Time::getMillisecondCounter() < end);
}

bool pumpUntil (const std::function<bool()>& predicate, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    // After the deadline the predicate gets one last check, so a condition met during the final
    // pump still counts.
    while (! predicate())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return predicate();
        pump (10);
    }
    return true;
}

//==============================================================================
EditorHarness::EditorHarness()
    : audioProcessor (std::make_unique<Varo::VaroAudioProcessorWrapper>())
{
    // Prepared at 48 kHz with 512-sample blocks, the block size process feeds it.
    audioProcessor->setRateAndBufferSizeDetails (48000.0, 512);
    audioProcessor->prepareToPlay (48000.0, 512);
}

EditorHarness::~EditorHarness()
{
    // The editor is closed first, so none exists when the processor releases its resources.
    closeEditor();
    audioProcessor->releaseResources();
}

void EditorHarness::openEditor()
{
    activeEditor.reset (dynamic_cast<Varo::VaroAudioProcessorEditor*> (audioProcessor->createEditorIfNeeded()));
    // When the editor is not a Varo editor, activeEditor stays null, and evaluate and waitForPage
    // then return early.
    if (activeEditor != nullptr)
    {
        activeEditor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        activeEditor->setVisible (true);
    }
}

void EditorHarness::closeEditor()
{
    activeEditor.reset();
}

bool EditorHarness::waitForPage()
{
    return activeEditor != nullptr && pumpUntil ([this] { return activeEditor->getBrowser().pageLoaded; }, 30000);
}

juce::var EditorHarness::evaluate (const juce::String& script, int timeoutMs)
{
    if (activeEditor == nullptr)
        return "error: no editor";

    // done and value are shared with the callback, so a reply that arrives after the timeout
    // writes into live objects rather than into locals that have gone.
    auto done = std::make_shared<bool> (false);
    auto value = std::make_shared<juce::var>();
    activeEditor->getBrowser().evaluateJavascript (script, [done, value] (juce::WebBrowserComponent::EvaluationResult r)
    {
        if (const auto* result = r.getResult())
            *value = *result;
        else if (const auto* error = r.getError())
            *value = "error: " + error->message;
        *done = true;
    });

    if (! pumpUntil ([done] { return *done; }, timeoutMs))
        return "error: timed out";
    return *value;
}

juce::var EditorHarness::evaluateJson (const juce::String& script, int timeoutMs)
{
    const auto text = evaluate (script, timeoutMs);
    // Only string results are parsed as JSON; any other result gives a void var.
    return text.isString() ? juce::JSON::fromString (text.toString()) : juce::var();
}

bool EditorHarness::waitForPageCondition (const juce::String& expression, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (juce::Time::getMillisecondCounter() < end)
    {
        // !! turns any value into a boolean. Each probe may wait up to 2 s, so the loop can run
        // past timeoutMs by about that much.
        const auto value = evaluate ("!!(" + expression + ")", 2000);
        if (value.isBool() && (bool) value)
            return true;
        pump (30);
    }
    return false;
}

void EditorHarness::process (int blocks, float noiseLevel)
{
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    for (int b = 0; b < blocks; ++b)
    {
        // Each block refills both channels with uniform noise within plus or minus noiseLevel, so
        // blocks times 512 samples per channel reach processBlock.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (ch, i, noiseLevel * (random.nextFloat() * 2.0f - 1.0f));
        audioProcessor->processBlock (buffer, midi);
    }
}
} // namespace VaroTest
