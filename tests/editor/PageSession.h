#pragma once

// A session with the shipped page in the real web view, driven as a user drives it: clicks,
// typed values and pointer gestures dispatched to the page's own elements. Every script error the
// page reports fails the test, unless the test expects it.
#include "WebViewHarness.h"

#include "editor/natives/NativeOutlets.h"

#include <gtest/gtest.h>

#include <memory>

namespace VaroTest
{
struct ReportedScriptError
{
    juce::String message, stack, userAgent;
};

class PageSession : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    /** Opens the editor of the harness's processor and waits for the page and its helpers. */
    void openPage();

    /** Runs a script in the page; fails the test when it throws. */
    juce::var run (const juce::String& script);

    /** A script's JSON text, parsed. */
    juce::var json (const juce::String& script) { return harness->evaluateJson (script); }

    /** Waits until an expression in the page is true (15 s at most). */
    bool waitFor (const juce::String& expression, int timeoutMs = 15000) { return harness->waitForPageCondition (expression, timeoutMs); }

    /** Calls a native through the page's own bridge and waits for its answer. */
    juce::var callNative (const juce::String& name, const juce::String& argumentsJson = "[]");

    void click (const juce::String& selector);
    /** Types a value into an input (or picks one in a list) and commits it, as Enter does. */
    void enter (const juce::String& selector, const juce::String& value);

    std::unique_ptr<EditorHarness> harness;
    std::vector<ReportedScriptError> scriptErrors;
    bool scriptErrorsExpected = false;

private:
    std::unique_ptr<Varo::Natives::ScopedScriptErrorSink> sink;
    int calls = 0;
};
} // namespace VaroTest
