/*
 * Drives the plugin's editor page for tests. SetUp collects the page's script errors through a
 * sink and builds an editor harness. openPage opens the editor, waits for the page and its
 * `window.varo` parts, then installs the `window.__t` helper. run, callNative, click and enter all
 * evaluate script through the harness, and all but run call into that helper, so openPage must
 * come first. TearDown fails the test once per collected script error unless they were expected,
 * then releases the harness before the sink.
 */
#include "PageSession.h"

namespace VaroTest
{
namespace
{
// The test's hands in the page: elements found by selector (a missing one throws, which fails the
// test), values committed with the events a user's typing ends with, pointer gestures.
const char* const helperScript = R"js(
(() => {
  const q = (sel) => { const e = document.querySelector(sel); if (!e) throw new Error("no element " + sel); return e; };
  window.__t = {
    answers: {},
    q,
    call(key, name, args) {
      window.varo.bridge.call(name, ...args).then((r) => { this.answers[key] = r === undefined ? null : r; });
      return true;
    },
    click(sel) { q(sel).click(); return true; },
    /** A press of the mouse on an element as the browser carries it out: mousedown (which moves the
     *  focus unless a handler prevents it), mouseup, click. */
    press(sel) {
      const e = typeof sel === "string" ? q(sel) : sel;
      const down = new MouseEvent("mousedown", { bubbles: true, cancelable: true, button: 0 });
      if (e.dispatchEvent(down)) e.focus();
      e.dispatchEvent(new MouseEvent("mouseup", { bubbles: true, cancelable: true, button: 0 }));
      e.click();
      return true;
    },
    /** Keys typed into the focused field, each with the events typing fires (keydown, the text
     *  inserted at the end, input, keyup). */
    type(text) {
      for (const ch of text) {
        const e = document.activeElement;
        if (!e.dispatchEvent(new KeyboardEvent("keydown", { key: ch, bubbles: true, cancelable: true }))) continue;
        if ("value" in e) {
          e.value += ch;
          e.dispatchEvent(new InputEvent("input", { bubbles: true, data: ch, inputType: "insertText" }));
        }
        e.dispatchEvent(new KeyboardEvent("keyup", { key: ch, bubbles: true }));
      }
      return true;
    },
    /** Focuses a field and empties it, as Ctrl+A and Backspace do. */
    focusEmpty(sel) {
      const e = q(sel);
      e.focus();
      e.value = "";
      e.dispatchEvent(new InputEvent("input", { bubbles: true, inputType: "deleteContentBackward" }));
      return true;
    },
    enter(sel, value) {
      const e = q(sel);
      e.value = value;
      e.dispatchEvent(new Event("input", { bubbles: true }));
      e.dispatchEvent(new Event("change", { bubbles: true }));
      return true;
    },
    pointer(target, type, x, y, extra = {}) {
      const e = typeof target === "string" ? q(target) : target;
      e.dispatchEvent(new PointerEvent(type, { bubbles: true, cancelable: true, composed: true, clientX: x, clientY: y,
        pointerId: 1, pointerType: "mouse", isPrimary: true, button: 0, buttons: type === "pointerup" ? 0 : 1, ...extra }));
      return true;
    },
    /** A drag from one point to another in a few steps, as a hand makes it. */
    drag(sel, x0, y0, x1, y1, extra = {}) {
      const e = q(sel);
      this.pointer(e, "pointerdown", x0, y0, extra);
      for (let i = 1; i <= 4; ++i) this.pointer(e, "pointermove", x0 + (x1 - x0) * i / 4, y0 + (y1 - y0) * i / 4, extra);
      this.pointer(e, "pointerup", x1, y1, extra);
      return true;
    },
    rect(sel) { const r = q(sel).getBoundingClientRect(); return { left: r.left, top: r.top, width: r.width, height: r.height }; },
  };
  return true;
})()
)js";
} // namespace

// The sink is created before the harness so that errors raised while the harness starts are also
// collected. Its callback writes into this fixture, so it must not outlive it.
void PageSession::SetUp()
{
    sink = std::make_unique<Varo::Natives::ScopedScriptErrorSink> (
        [this] (const juce::String& message, const juce::String& stack, const juce::String& userAgent)
        {
            // The user agent is stored but not printed; TearDown reports only the message and
            // stack.
            scriptErrors.push_back ({ message, stack, userAgent });
        });

    harness = std::make_unique<EditorHarness>();
    harness->process (40);
}

void PageSession::TearDown()
{
    // Errors are read before the harness is released. Anything reported while the editor closes
    // lands in the list after this check and is not reported.
    if (! scriptErrorsExpected)
        for (const auto& e : scriptErrors)
            ADD_FAILURE() << "the page reported a script error: " << e.message << "\n" << e.stack;

    // The harness goes first, while the sink that receives the page's errors still exists.
    harness.reset();
    sink.reset();
}

// Each ASSERT here returns only from openPage, so later steps are skipped, but the calling test
// carries on.
void PageSession::openPage()
{
    harness->openEditor();
    ASSERT_NE (harness->editor(), nullptr);
    ASSERT_TRUE (harness->waitForPage()) << "the page did not load";
    // The page's entry objects must all exist before the helper is installed, so no test acts on a
    // half-started page.
    ASSERT_TRUE (harness->waitForPageCondition ("window.varo && window.varo.display && window.varo.edit && window.varo.relistModulators"));
    // The helper script's function returns true. Any other result, such as a thrown selector
    // error, fails here.
    ASSERT_EQ (harness->evaluate (helperScript), juce::var (true));
}

juce::var PageSession::run (const juce::String& script)
{
    const auto result = harness->evaluate (script);
    // A string result starting "error:" is treated as a failed evaluation. The script is printed
    // with it, and the result is still returned.
    if (result.isString() && result.toString().startsWith ("error:"))
        ADD_FAILURE() << "script failed: " << result.toString() << "\n" << script;
    return result;
}

juce::var PageSession::callNative (const juce::String& name, const juce::String& argumentsJson)
{
    // The counter is incremented before use, so keys are unique per session. For example, the
    // first call to "x" gets "x1". argumentsJson must be a JS array, since the helper spreads it.
    const auto key = name + juce::String (++calls);
    run ("window.__t.call(" + key.quoted() + ", " + name.quoted() + ", " + argumentsJson + ")");
    // The helper stores an undefined answer as null so hasOwnProperty still sees it. A timeout
    // gives "no answer" rather than a failure.
    if (! waitFor ("window.__t.answers.hasOwnProperty(" + key.quoted() + ")"))
        return "no answer";
    return json ("JSON.stringify(window.__t.answers[" + key.quoted() + "])");
}

void PageSession::click (const juce::String& selector)
{
    // Uses the element's own click(), not the helper's mousedown and mouseup sequence.
    run ("window.__t.click(" + selector.quoted() + ")");
}

void PageSession::enter (const juce::String& selector, const juce::String& value)
{
    // The value is set directly, then input and change are fired, as when a user commits a typed
    // value.
    run ("window.__t.enter(" + selector.quoted() + ", " + value.quoted() + ")");
}
} // namespace VaroTest
