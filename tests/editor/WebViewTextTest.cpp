// Texts outside ASCII cross the web view's channel whole, in both directions: in a script the
// plug-in runs in the page, in the value the page gives back, in a native call's arguments and its
// answer, and in an event the plug-in sends. The channel counts its messages in bytes of UTF-8;
// one counted in characters cuts every message holding such a text, which is then lost.
#include "WebViewHarness.h"

#include <gtest/gtest.h>

using namespace VaroTest;

namespace
{
const char* const recorder = R"(
(() => {
  window.__answers = {};
  window.__lines = [];
  window.__JUCE__.backend.addEventListener("__juce__complete", ({ promiseId, result }) => {
    window.__answers[promiseId] = result === undefined ? null : result;
  });
  window.__JUCE__.backend.addEventListener("backendLog", (line) => window.__lines.push(line));
  return true;
})()
)";

/** A script's string literal of a text (its UTF-8 as it stands, quotes and controls escaped). */
juce::String literal (const juce::String& text)
{
    return juce::JSON::toString (juce::var (text));
}

/** How many UTF-16 units a text takes in the page. */
int utf16Length (const juce::String& text)
{
    int n = 0;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        n += *p > 0xffff ? 2 : 1;
    return n;
}

TEST (WebViewText, OutsideAsciiCrossesTheChannelWholeBothWays)
{
    EditorHarness harness;
    harness.openEditor();
    ASSERT_NE (harness.editor(), nullptr);
    ASSERT_TRUE (harness.waitForPage());
    ASSERT_EQ (harness.evaluate (recorder), juce::var (true));

    const auto many = juce::String::repeatedString (juce::String::fromUTF8 (u8"äö–°"), 3000); // 27 kB, past a pipe's buffer
    const juce::String texts[] = {
        "plain ASCII",
        juce::String::fromUTF8 (u8"Bässe – soft"),
        juce::String::fromUTF8 (u8"Überblick"),
        juce::String::fromUTF8 (u8"20 °C"),
        juce::String::fromUTF8 (u8"日本語のプリセット"),
        juce::String::fromUTF8 (u8"\U0001F39B Drive \U0001F525"), // outside the basic plane: two units in the page
        juce::String::fromUTF8 (u8"quote \" backslash \\ tab \t end é"),
        many,
    };

    int id = 800000;
    for (const auto& text : texts)
    {
        SCOPED_TRACE (text.substring (0, 40));

        // Into the page: a script holding the text runs, whole.
        const auto length = harness.evaluate ("window.__text = " + literal (text) + "; window.__text.length", 5000);
        ASSERT_TRUE (length.isInt() || length.isDouble()) << length.toString();
        EXPECT_EQ ((int) length, utf16Length (text));

        // Out of the page: the value the page gives back.
        EXPECT_EQ (harness.evaluate ("window.__text", 5000).toString(), text);

        // A native call with the text: its arguments reach the plug-in, its answer the page.
        const auto key = juce::String (++id);
        harness.evaluate ("window.__JUCE__.backend.emitEvent('__juce__invoke', { name: 'sayHello', params: [window.__text], resultId: "
                          + key + " }); true", 5000);
        ASSERT_TRUE (harness.waitForPageCondition ("window.__answers.hasOwnProperty('" + key + "')", 5000)) << "the call went unanswered";
        EXPECT_EQ (harness.evaluate ("window.__answers['" + key + "'] === 'Hello ' + window.__text", 5000), juce::var (true));
        EXPECT_EQ (harness.evaluate ("window.__answers['" + key + "']", 5000).toString(), "Hello " + text);

        // An event from the plug-in (its log) with the text.
        harness.processor().addBackendLog (text);
        EXPECT_TRUE (harness.waitForPageCondition ("window.__lines.includes(window.__text)", 5000)) << "the event did not arrive whole";
    }

    // The page's own log shows the last one as sent.
    EXPECT_TRUE (harness.waitForPageCondition ("document.querySelector('.log .last').textContent === window.__text", 5000));
}
} // namespace
