// The page's controls as a hand and a keyboard use them, in the real web view: typed values, arrow
// keys, resets and the wheel reach (or leave) the parameters; the display keeps the gain range the
// user chose and draws inside its plot; modulated controls show where modulation takes them.
#include "PageSession.h"
#include "Screenshot.h"

#include <cmath>

using namespace VaroTest;

namespace
{
class PageControls : public PageSession
{
protected:
    void SetUp() override
    {
        PageSession::SetUp();
        openPage();
        ASSERT_TRUE (waitFor ("window.varo.store.get('presetName') === 'Basic 4-Band Morph'"));
        run (R"js((() => {
          // The slider and the value text of a labelled parameter.
          window.__t.param = (label) => [...document.querySelectorAll('#controls-slot .param, #sidebar-slot .param')]
            .find((p) => p.querySelector('.head span') && p.querySelector('.head span').textContent === label);
          window.__t.key = (target, key, extra = {}) => target.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...extra }));
          return true;
        })())js");
    }

    Varo::VaroAudioProcessor& processor() { return harness->processor(); }
};

TEST_F (PageControls, SlidersTakeTypedValuesArrowKeysAndResets)
{
    auto& set = processor().parameterSet;
    struct Case
    {
        const char* what;
        juce::String script; // acts on the page
        juce::AudioParameterFloat* parameter;
        float expected;
    };
    const auto slider = [] (const char* label) { return juce::String ("window.__t.param('") + label + "').querySelector('.slider')"; };
    const auto valueText = [] (const char* label) { return juce::String ("window.__t.param('") + label + "').querySelector('input.val')"; };
    const auto typed = [&] (const char* label, const char* text)
    {
        // As typing does: the text changes, then Enter (the page commits it; no change event is
        // dispatched by hand).
        return "(() => { const i = " + valueText (label) + "; i.focus(); i.value = '" + text + "';"
               " i.dispatchEvent(new Event('input', { bubbles: true })); window.__t.key(i, 'Enter'); return true; })()";
    };
    const Case table[] = {
        { "a typed level with its unit", typed ("Output", "-6 dB"), set.outputGain, -6.0f },
        { "a typed frequency in kHz", typed ("Low-pass", "2.5k"), set.lowpassFreq, 2500.0f },
        { "an arrow key: a step of a hundredth", ("window.__t.key(" + slider ("Intensity") + ", 'ArrowRight'), true"), set.gainScale, 1.03f },
        { "Shift with an arrow key: a fine step", ("window.__t.key(" + slider ("Intensity") + ", 'ArrowLeft', { shiftKey: true }), true"), set.gainScale, 1.02f },
        { "End: the top of the range", ("window.__t.key(" + slider ("Drive") + ", 'End'), true"), set.driveScale, 3.0f },
        { "Ctrl-click: the default", ("(() => { const s = " + slider ("Drive") + ", r = s.getBoundingClientRect();"
                                      " window.__t.pointer(s, 'pointerdown', r.left + 2, r.top + 5, { ctrlKey: true });"
                                      " window.__t.pointer(s, 'pointerup', r.left + 2, r.top + 5, { ctrlKey: true }); return true; })()"),
          set.driveScale, 0.1f },
        { "a double-click: the default", ("(() => { " + slider ("Intensity") + ".dispatchEvent(new MouseEvent('dblclick', { bubbles: true })); return true; })()"),
          set.gainScale, 1.0f },
        { "a typed morph state", "(() => { const i = document.querySelector('.morph input.value'); i.focus(); i.value = 'B';"
                                 " window.__t.key(i, 'Enter'); return true; })()", set.morph, 32.0f },
        { "a value typed and left by clicking elsewhere", "(() => { const i = " + valueText ("Input") + "; i.focus(); i.value = '-4.5';"
                                 " i.dispatchEvent(new FocusEvent('blur')); return true; })()", set.inputGain, -4.5f },
    };
    for (const auto& c : table)
    {
        SCOPED_TRACE (c.what);
        run (c.script);
        EXPECT_TRUE (pumpUntil ([&] { return std::abs (c.parameter->get() - c.expected) < 1e-3f; }, 5000)) << c.parameter->get();
    }

    // Esc drops a typed value; the text shows the value again.
    run ("(() => { const i = " + valueText ("Output") + "; i.focus(); i.value = '9'; window.__t.key(i, 'Escape'); return true; })()");
    pump (300);
    EXPECT_FLOAT_EQ (set.outputGain->get(), -6.0f);
    EXPECT_EQ (run (valueText ("Output") + ".value").toString(), "-6.0 dB");
    EXPECT_TRUE ((bool) run ("window.varo.store.get('mode') === 'play'"));
}

TEST_F (PageControls, ThePagesTextCannotBeSelected)
{
    // Ctrl+A, and a slider dragged far past its end.
    run ("document.execCommand('selectAll'); true");
    EXPECT_EQ (run ("window.getSelection().toString().trim()").toString(), "");
    run ("window.getSelection().removeAllRanges();"
         " (() => { const s = window.__t.param('Mix').querySelector('.slider'), r = s.getBoundingClientRect();"
         " window.__t.pointer(s, 'pointerdown', r.left + 5, r.top + 5);"
         " window.__t.pointer(s, 'pointermove', r.left + 900, r.top - 400);"
         " window.__t.pointer(s, 'pointerup', r.left + 900, r.top - 400); return true; })()");
    EXPECT_EQ (run ("window.getSelection().toString().trim()").toString(), "");
    EXPECT_FLOAT_EQ (processor().parameterSet.mix->get(), 100.0f);
}

TEST_F (PageControls, TheDisplayKeepsTheChosenRangeAndDrawsInsideItsPlot)
{
    // A preset of ±18 dB at a range of ±6: the range stays; nothing of the curve or the spectra
    // leaves the plot; the bands beyond the range sit on its edges.
    click (".range-choice button[data-range='6']");
    ASSERT_TRUE (waitFor ("window.varo.display.view.range === 6"));
    enter ("select.category", "Vocals");
    enter ("select.preset", "Telephone Lo-Fi");
    ASSERT_TRUE (pumpUntil ([&] { return processor().getCurrentPresetName() == "Telephone Lo-Fi"; }, 5000));
    for (int morph : { 0, 40, 90, 127 })
    {
        processor().parameterSet.morph->setValueNotifyingHost (processor().parameterSet.morph->convertTo0to1 ((float) morph));
        harness->process (10, 0.3f);
        pump (150);
        EXPECT_EQ ((int) run ("window.varo.display.view.range"), 6) << "at morph " << morph;
    }
    harness->process (10, 0.3f);
    ASSERT_TRUE (waitFor ("window.varo.store.get('bands').some((b) => Math.abs(b.gain) > 6)"));
    pump (200);

    // Pixels of the curve's colour outside the plot: in the strip above it and between it and the
    // frequency labels.
    const auto outside = json (R"js((() => {
      const d = window.varo.display, v = d.view, p = v.plot, g = d.canvas.getContext('2d');
      const dpr = d.canvas.width / v.width;
      const teal = (x, y, h) => { const px = g.getImageData(Math.round(x * dpr), Math.round(y * dpr), 1, h).data; let n = 0;
        for (let i = 0; i < px.length; i += 4) if (px[i] < 140 && px[i + 1] > 150 && px[i + 2] > 140) ++n; return n; };
      let above = 0, below = 0;
      for (let x = p.left + 1; x < p.left + p.width - 1; x += 2) { above += teal(x, 0, Math.floor(p.top) - 1); below += teal(x, p.top + p.height + 1, 5); }
      const edges = window.varo.store.get('bands').filter((b) => Math.abs(b.gain) > 6).map((b) => {
        const y = b.gain > 0 ? p.top : p.top + p.height; const px = g.getImageData(Math.round(v.x(b.freq) * dpr), Math.round(y * dpr), 1, 1).data;
        return px[0] + px[1] + px[2] > 450; });
      return JSON.stringify({ above, below, edges });
    })())js");
    EXPECT_EQ ((int) outside["above"], 0);
    EXPECT_EQ ((int) outside["below"], 0);
    ASSERT_GT (outside["edges"].size(), 0);
    for (int i = 0; i < outside["edges"].size(); ++i)
        EXPECT_TRUE ((bool) outside["edges"][i]) << "band " << i << " is drawn on the edge";
    pictureIfAsked (*harness->editor(), "display-range-6.png");

    // The choice stays the user's: ±36 holds too.
    click (".range-choice button[data-range='36']");
    EXPECT_TRUE (waitFor ("window.varo.display.view.range === 36 && document.querySelector('.range-choice button.on').dataset.range === '36'"));
}

TEST_F (PageControls, HintsShowWhenThePointerRestsAndNeverOverAMenu)
{
    // The pointer as a mouse moves it: onto the middle of an element, in two steps. The test's
    // pointer is the only one: the web view's own reports of the X server's pointer (which sits
    // elsewhere, and is reported again whenever the page changes under it) are kept from the page.
    run (R"js((() => {
      window.addEventListener('mousemove', (e) => { if (e.isTrusted) e.stopImmediatePropagation(); }, true);
      window.__t.hover = (sel) => { const e = typeof sel === 'string' ? window.__t.q(sel) : sel; const r = e.getBoundingClientRect();
        for (const d of [2, 0]) e.dispatchEvent(new MouseEvent('mousemove', { bubbles: true, clientX: r.left + r.width / 2 - d, clientY: r.top + r.height / 2 }));
        return true; };
      window.__t.hint = () => { const h = document.querySelector('.hint-tip'); return h && !h.hidden ? h.textContent : ''; };
      return true;
    })())js");
    const auto hint = [&] { return run ("window.__t.hint()").toString(); };

    // No element of the page carries a title for the browser to draw, not even after a title is set.
    EXPECT_EQ ((int) run ("document.querySelectorAll('[title]').length"), 0);
    run ("document.querySelector('button.bypass').title = 'set by a panel'; true");
    EXPECT_TRUE (waitFor ("document.querySelectorAll('[title]').length === 0 && document.querySelector('button.bypass').dataset.hint === 'set by a panel'"));

    // Resting on Morph: its hint, after a moment, in the page's own element, never in the way.
    EXPECT_EQ (run ("window.__t.hover('#morph') && window.__t.hint()").toString(), "") << "not at once";
    ASSERT_TRUE (waitFor ("window.__t.hint().includes('states')", 5000));
    EXPECT_EQ (run ("getComputedStyle(document.querySelector('.hint-tip')).pointerEvents").toString(), "none");

    // A pointer that stands still while the page moves under it brings none.
    run ("window.__t.hover('#header-slot'); true");
    run ("(() => { const r = window.__t.q('#morph').getBoundingClientRect(), x = r.left + 3, y = r.top + 3;"
         " document.querySelector('#header-slot').dispatchEvent(new MouseEvent('mousemove', { bubbles: true, clientX: x, clientY: y }));"
         " window.__t.q('#morph').dispatchEvent(new MouseEvent('mousemove', { bubbles: true, clientX: x, clientY: y })); return true; })()");
    pump (1200);
    EXPECT_EQ (hint(), "");

    // Controls whose names do not explain them: each has a hint.
    click (".mod-strip");
    ASSERT_TRUE (waitFor ("!document.querySelector('.modulation').classList.contains('collapsed')"));
    struct Case { const char* element; const char* says; };
    const Case cases[] = {
        { "window.__t.param('Intensity')", "boost" }, { "window.__t.param('Sharpness')", "Q" }, { "window.__t.param('Drive')", "saturation" },
        { "window.__t.param('Oversampling')", "aliasing" }, { "document.querySelector('.param.delta')", "difference" },
        { "document.querySelector('button[data-add=lfo]')", "wave" }, { "document.querySelector('button[data-add=env]')", "level" },
        { "document.querySelector('button[data-add=seq]')", "32 levels" }, { "document.querySelector('button[data-add=mseg]')", "shape" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.element);
        run ("window.__t.hover(" + juce::String (c.element) + ")");
        EXPECT_TRUE (waitFor ("window.__t.hint().includes(" + juce::String (c.says).quoted() + ")", 5000)) << hint();
    }

    // A menu opens: the hint goes, and none comes while it is open, wherever the pointer rests.
    run ("window.__t.hover('#morph')");
    ASSERT_TRUE (waitFor ("window.__t.hint() !== ''", 5000));
    run ("window.__t.q('select.preset').dispatchEvent(new MouseEvent('mousedown', { bubbles: true, cancelable: true, button: 0 })); true");
    ASSERT_TRUE (waitFor ("!!document.querySelector('.menu')"));
    EXPECT_EQ (hint(), "");
    for (auto over : { "'#morph'", "window.__t.param('Intensity')", "document.querySelector('.menu .item')" })
    {
        run ("window.__t.hover(" + juce::String (over) + ")");
        pump (1200);
        EXPECT_EQ (hint(), "") << "over " << over << " with a menu open";
    }
    // Whatever the pointer meets over the menu carries no title and no hint.
    EXPECT_EQ ((int) run ("[...document.querySelectorAll('.menu .item')].filter((i) => { const r = i.getBoundingClientRect();"
                          " for (let e = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2); e; e = e.parentElement)"
                          " if (e.hasAttribute('title') || e.dataset.hint) return true; return false; }).length"), 0);
    run ("window.__t.key(document.activeElement || document.body, 'Escape'); true");
    EXPECT_TRUE (waitFor ("!document.querySelector('.menu')"));
}

TEST_F (PageControls, ModulatedControlsShowWhereModulationTakesThem)
{
    auto& engine = processor().modulationEngine;
    const auto lfo = engine.createLfo();
    engine.attachLfoTarget (lfo, "gain", 0.8f);
    engine.attachLfoTarget (lfo, "drive", 0.8f);
    harness->process (30);

    click (".mod-strip");
    run ("window.varo.relistModulators(); true");
    ASSERT_TRUE (waitFor ("document.querySelectorAll('.mod-card').length === 1"));
    // Keep the LFO away from zero while the page reads it.
    const auto ring = [] (const char* label) { return juce::String ("window.__t.param('") + label + "').querySelector('.ghost')"; };
    EXPECT_TRUE (pumpUntil ([&]
    {
        harness->process (2);
        return (bool) run ("!" + ring ("Intensity") + ".hidden && !" + ring ("Drive") + ".hidden");
    }, 8000));
    EXPECT_TRUE ((bool) run (ring ("Sharpness") + ".hidden")) << "what is not modulated shows no ring";

    // The LFO card: one timing choice and how it runs, no lit SYNC beside "Free (Hz)".
    EXPECT_EQ ((int) run ("document.querySelectorAll('.mod-card[data-kind=lfo] .mod-title .toggle').length"), 0);
    EXPECT_TRUE ((bool) run ("!!window.__t.param('Runs')"));
    for (const bool withTheSong : { false, true, false })
    {
        enter ("#sidebar-slot .mod-card[data-kind=lfo] .mod-settings .grid > .param:last-child select", withTheSong ? "1" : "0");
        EXPECT_TRUE (pumpUntil ([&] { const auto l = callNative ("getModulators"); return l.size() == 1 && (bool) l[0]["transportSync"] == withTheSong; }, 5000))
            << withTheSong;
    }
}
} // namespace
