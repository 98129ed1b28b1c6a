// The bridge's entry point for native calls, reached by any script in the page: a call whose
// arguments are not an array is refused (answered with nothing) instead of taking the host down.
#include "WebViewHarness.h"

#include <gtest/gtest.h>

using namespace VaroTest;

namespace
{
const char* const recorder = R"(
(() => {
  window.__answers = {};
  window.__JUCE__.backend.addEventListener("__juce__complete", ({ promiseId, result }) => {
    window.__answers[promiseId] = result === undefined ? null : result;
  });
  return true;
})()
)";

TEST (NativeCallArguments, OtherThanAnArrayAreRefusedAndAnswered)
{
    EditorHarness harness;
    harness.openEditor();
    ASSERT_NE (harness.editor(), nullptr);
    ASSERT_TRUE (harness.waitForPage());
    ASSERT_EQ (harness.evaluate (recorder), juce::var (true));

    struct Case { const char* params; bool calls; };
    const Case cases[] = {
        { "5", false }, { "\"page\"", false }, { "{}", false }, { "null", false }, { "true", false },
        { "{ \"0\": \"page\", \"length\": 1 }", false },
        { "[\"page\"]", true }, // the page's own form still works after them
    };

    int id = 700000;
    for (const auto& c : cases)
    {
        const auto key = juce::String (++id);
        harness.evaluate ("window.__JUCE__.backend.emitEvent('__juce__invoke', { name: 'sayHello', params: "
                          + juce::String (c.params) + ", resultId: " + key + " }); true");
        ASSERT_TRUE (harness.waitForPageCondition ("window.__answers.hasOwnProperty('" + key + "')")) << c.params;
        const auto answer = harness.evaluateJson ("JSON.stringify(window.__answers['" + key + "'])");
        EXPECT_EQ (answer, c.calls ? juce::var ("Hello page") : juce::var()) << c.params;
    }
}
} // namespace
