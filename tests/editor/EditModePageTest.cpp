// Edit mode in the shipped page, driven through its own controls in the real web view: a preset
// edited on the display is saved, listed, and read back from disk by a new plug-in instance.
#include "PageSession.h"
#include "Screenshot.h"

#include <cmath>

using namespace VaroTest;

namespace
{
class EditMode : public PageSession
{
protected:
    void SetUp() override
    {
        PageSession::SetUp();
        openPage();
        ASSERT_TRUE (waitFor ("window.varo.store.get('presetName') === 'Basic 4-Band Morph'"));
    }

    Varo::PresetPtr working() { return harness->processor().presetManager.getWorkingPreset(); }

    /** Client coordinates of a point of the edited state on the display, and of a place given by
        frequency and gain. */
    juce::var where (int point, double freq, double gain)
    {
        return json ("(() => { const d = window.varo.display, v = d.view, w = window.varo.store.get('working');"
                     " const p = w.states[window.__state][" + juce::String (point) + "]; const r = d.canvas.getBoundingClientRect();"
                     " return JSON.stringify({ x: r.left + v.x(p.freq), y: r.top + v.y(p.gain),"
                     " tx: r.left + v.x(" + juce::String (freq) + "), ty: r.top + v.y(" + juce::String (gain) + ") }); })()");
    }
};

TEST_F (EditMode, ASessionSavesAPresetThatANewInstanceReadsBackFromDisk)
{
    auto& processor = harness->processor();
    const auto source = processor.presetManager.findPreset ("Basic 4-Band Morph");
    ASSERT_NE (source, nullptr);
    const auto original = source->states[1][1];

    click ("button.edit");
    ASSERT_TRUE (waitFor ("window.varo.store.get('mode') === 'edit' && !document.querySelector('#edit-slot').hidden"));
    EXPECT_TRUE (processor.editModeActive.load());
    EXPECT_TRUE (processor.modulationSuspended.load());
    EXPECT_EQ (run ("document.querySelector('.edit-bar input.name').value").toString(), "Basic 4-Band Morph (edited)");
    EXPECT_EQ ((int) run ("document.querySelectorAll('.edit-bar .tab').length"), 5);
    EXPECT_TRUE ((bool) run ("document.querySelector('select.preset').disabled")) << "the browser rests while editing";

    // State B: the morph goes to it, so what is edited is what plays.
    click (".edit-bar .tab[data-state='1']");
    EXPECT_TRUE (pumpUntil ([&] { return juce::roundToInt (processor.parameterSet.morph->get()) == 32; }, 5000));
    EXPECT_TRUE (pumpUntil ([&] { return processor.editStateIndex.load() == 1; }, 5000));

    // Its second point dragged to 1 kHz and +9 dB on the display.
    run ("window.__state = 1; true");
    auto at = where (1, 1000.0, 9.0);
    run ("window.__t.drag('#response', " + juce::String ((double) at["x"]) + ", " + juce::String ((double) at["y"]) + ", "
         + juce::String ((double) at["tx"]) + ", " + juce::String ((double) at["ty"]) + ")");
    // Pointer positions are whole pixels: the point lands within a pixel of the place.
    ASSERT_TRUE (pumpUntil ([&]
    {
        const auto w = working();
        return w != nullptr && std::abs (w->states[1][1].freq - 1000.0f) < 10.0f && std::abs (w->states[1][1].gain - 9.0f) < 0.2f;
    }, 5000)) << working()->states[1][1].freq << " Hz " << working()->states[1][1].gain << " dB";
    const auto dragged = working()->states[1][1];
    EXPECT_EQ (working()->states[1][1].drive, original.drive) << "a drag keeps the point's drive";
    EXPECT_EQ (working()->states[1][1].satType, original.satType) << "and its saturation";
    EXPECT_EQ (working()->states[0][1].freq, source->states[0][1].freq) << "other states stay";

    // The wheel passing over it changes nothing; Shift-drag upwards sharpens it (an octave of Q for
    // every 60 pixels, counted from the first move); the inspector shows the values.
    at = where (1, 1000.0, 9.0);
    run ("(() => { window.__t.q('#response').dispatchEvent(new WheelEvent('wheel', { bubbles: true, cancelable: true, deltaY: -100,"
         " clientX: " + juce::String ((double) at["x"]) + ", clientY: " + juce::String ((double) at["y"]) + " })); return true; })()");
    pump (300);
    EXPECT_EQ (working()->states[1][1].q, original.q) << "the wheel does not edit";
    run ("window.__t.drag('#response', " + juce::String ((double) at["x"]) + ", " + juce::String ((double) at["y"]) + ", "
         + juce::String ((double) at["x"]) + ", " + juce::String ((double) at["y"] - 80.0) + ", { shiftKey: true })");
    EXPECT_TRUE (pumpUntil ([&] { return working()->states[1][1].q > original.q * 1.95f && working()->states[1][1].q < original.q * 2.05f; }, 5000))
        << working()->states[1][1].q << " from " << original.q;
    pump (200);
    const auto q = working()->states[1][1].q;
    EXPECT_NEAR (working()->states[1][1].freq, dragged.freq, 1e-3f) << "Shift-drag leaves the frequency";
    EXPECT_NEAR (working()->states[1][1].gain, dragged.gain, 1e-3f) << "and the gain";
    EXPECT_TRUE (waitFor ("document.querySelector('.inspector .point').textContent === 'POINT 2'"));
    EXPECT_EQ (run ("document.querySelector('.inspector .field input.num').value").toString(), "1.00 kHz");

    // The engine plays the edited state: the published bands follow the drag.
    harness->process (8);
    EXPECT_TRUE (pumpUntil ([&]
    {
        const juce::SpinLock::ScopedLockType lock (processor.interpolatedBandsLock);
        return processor.interpolatedBands.size() == 4 && std::abs (processor.interpolatedBands[1].freq - dragged.freq) < 10.0f;
    }, 5000));
    pictureIfAsked (*harness->editor(), "edit-mode.png");

    // A state added, moved and removed again.
    click (".edit-bar button.icon[data-hint^='Add a state']");
    ASSERT_TRUE (pumpUntil ([&] { return working()->states.size() == 6; }, 5000));
    ASSERT_TRUE (waitFor ("document.querySelectorAll('.edit-bar .tab').length === 6 && document.querySelector('.edit-bar .tab.on').dataset.state === '5'"));
    click (".edit-bar button.icon[data-hint^='Move this state earlier']");
    ASSERT_TRUE (waitFor ("document.querySelector('.edit-bar .tab.on').dataset.state === '4'"));
    ASSERT_TRUE (pumpUntil ([&] { return working()->states.size() == 6 && working()->states[4].size() == 4; }, 5000));
    click (".edit-bar button.icon[data-hint^='Remove this state']");
    ASSERT_TRUE (pumpUntil ([&] { return working()->states.size() == 5; }, 5000));
    ASSERT_TRUE (waitFor ("document.querySelectorAll('.edit-bar .tab').length === 5"));
    EXPECT_EQ (working()->states[1][1].freq, dragged.freq) << "the edited state is still there";

    // A category that leads outside the user folder: refused, saying what a category may be.
    enter (".edit-bar input.name", "Page Saved Morph");
    enter (".edit-bar input.category", "../escape");
    click (".edit-bar button.save");
    ASSERT_TRUE (waitFor ("document.querySelector('.edit-bar .status').classList.contains('error')"));
    EXPECT_TRUE (run ("document.querySelector('.edit-bar .status').textContent").toString().startsWith ("A category is a folder name, or names joined by /"));

    EXPECT_TRUE (processor.editModeActive.load()) << "a failed save stays in edit mode";

    // Saved: edit mode ends on the saved preset, in the ears and in the browser.
    enter (".edit-bar input.category", "Tests/Page");
    click (".edit-bar button.save");
    ASSERT_TRUE (waitFor ("window.varo.store.get('mode') === 'play' && document.querySelector('#edit-slot').hidden"));
    EXPECT_FALSE (processor.modulationSuspended.load()) << "saving ends the rest of the modulation";
    EXPECT_FALSE (processor.editModeActive.load());
    EXPECT_TRUE (pumpUntil ([&] { return processor.getCurrentPresetName() == "Page Saved Morph"; }, 5000));
    EXPECT_TRUE (waitFor ("document.querySelector('select.preset').value === 'Page Saved Morph'"
                          " && document.querySelector('select.category').value === 'Tests / Page'"));

    // Listed by the plug-in and in the page's browser.
    const auto names = callNative ("getPresetNames");
    bool listed = false;
    for (int i = 0; i < names.size(); ++i)
        if (names[i]["name"] == "Page Saved Morph")
            listed = names[i]["categoryPath"].size() == 2 && names[i]["categoryPath"][0] == "Tests" && names[i]["categoryPath"][1] == "Page";
    EXPECT_TRUE (listed);
    EXPECT_TRUE (waitFor ("[...document.querySelectorAll('select.category option')].some(o => o.value === 'Tests / Page')"));

    // A new instance (the plug-in reloaded) reads it from the user folder.
    harness.reset();
    harness = std::make_unique<EditorHarness>();
    const auto reloaded = harness->processor().presetManager.findPreset ("Page Saved Morph");
    ASSERT_NE (reloaded, nullptr);
    EXPECT_EQ (reloaded->categoryPath, juce::StringArray ({ "Tests", "Page" }));
    ASSERT_EQ (reloaded->states.size(), 5);
    EXPECT_EQ (reloaded->states[1][1].freq, dragged.freq);
    EXPECT_EQ (reloaded->states[1][1].gain, dragged.gain);
    EXPECT_NEAR (reloaded->states[1][1].q, q, 1e-3f);

    harness->processor().loadPresetByName ("Page Saved Morph");
    EXPECT_EQ (harness->processor().getCurrentPresetName(), "Page Saved Morph");
    openPage();
    EXPECT_TRUE (waitFor ("document.querySelector('select.preset').value === 'Page Saved Morph'"));
}

TEST_F (EditMode, ANewPresetStartsFromItsPointCountAndLeavingUnsavedAsksFirst)
{
    auto& processor = harness->processor();
    click ("button.edit + button.edit");
    ASSERT_TRUE (waitFor ("!document.querySelector('.new-form').hidden"));
    enter (".new-form input.name", "Six Points");
    enter (".new-form select", "6");
    click (".new-form button.save");
    ASSERT_TRUE (waitFor ("window.varo.store.get('mode') === 'edit'"));
    ASSERT_NE (working(), nullptr);
    EXPECT_EQ (working()->name, "Six Points");
    EXPECT_EQ (working()->numPoints, 6);
    EXPECT_EQ (working()->states.size(), 2);
    EXPECT_TRUE (processor.editModeActive.load());
    EXPECT_EQ ((int) run ("window.varo.store.get('working').states[0].length"), 6);
    EXPECT_TRUE ((bool) run ("document.querySelector('.edit-bar button.icon[data-hint^=\"Remove this state\"]').disabled"))
        << "two states are the least";

    // A change, then CLOSE: the first click warns, the second leaves and drops the edit.
    run ("window.__state = 0; true");
    const auto at = where (0, 300.0, -6.0);
    run ("window.__t.drag('#response', " + juce::String ((double) at["x"]) + ", " + juce::String ((double) at["y"]) + ", "
         + juce::String ((double) at["tx"]) + ", " + juce::String ((double) at["ty"]) + ")");
    click (".edit-bar button.close");
    ASSERT_TRUE (waitFor ("document.querySelector('.edit-bar .status').textContent.startsWith('Unsaved changes')"));
    EXPECT_TRUE (processor.editModeActive.load());

    // Another change: the warning no longer holds and goes; CLOSE asks again.
    const auto again = where (1, 3000.0, 4.0);
    run ("window.__t.drag('#response', " + juce::String ((double) again["x"]) + ", " + juce::String ((double) again["y"]) + ", "
         + juce::String ((double) again["tx"]) + ", " + juce::String ((double) again["ty"]) + ")");
    EXPECT_TRUE (waitFor ("document.querySelector('.edit-bar .message').hidden"));
    click (".edit-bar button.close");
    ASSERT_TRUE (waitFor ("document.querySelector('.edit-bar .status').textContent.startsWith('Unsaved changes')"));
    pump (200);
    EXPECT_TRUE (processor.editModeActive.load());
    click (".edit-bar button.close");
    ASSERT_TRUE (waitFor ("window.varo.store.get('mode') === 'play'"));
    EXPECT_FALSE (processor.editModeActive.load());
    EXPECT_FALSE (processor.presetManager.hasWorkingPreset());
    EXPECT_EQ (processor.getCurrentPresetName(), "Basic 4-Band Morph");
}

TEST_F (EditMode, PickingAStateMovesMorphAndTheSelectedPointTakesTypedValues)
{
    auto& processor = harness->processor();
    click ("button.edit");
    ASSERT_TRUE (waitFor ("window.varo.store.get('mode') === 'edit'"));

    // Picking a state moves Morph onto it: what is edited is what plays.
    click (".edit-bar .tab[data-state='3']");
    ASSERT_TRUE (pumpUntil ([&] { return processor.editStateIndex.load() == 3; }, 5000));
    EXPECT_TRUE (pumpUntil ([&] { return juce::roundToInt (processor.parameterSet.morph->get()) == 95; }, 5000));

    // A click on a point selects it; its values can be typed and its saturation picked.
    run ("window.__state = 3; true");
    const auto at = where (2, 2500.0, 5.0);
    run ("window.__t.pointer('#response', 'pointerdown', " + juce::String ((double) at["x"]) + ", " + juce::String ((double) at["y"]) + ");"
         " window.__t.pointer('#response', 'pointerup', " + juce::String ((double) at["x"]) + ", " + juce::String ((double) at["y"]) + ")");
    ASSERT_TRUE (waitFor ("document.querySelector('.inspector .point').textContent === 'POINT 3'"));
    const auto before = working()->states[3][2];
    enter (".inspector .field:nth-child(2) input.num", "-3");
    enter (".inspector .field:nth-child(1) input.num", "3.2k");
    enter (".inspector .field:nth-child(5) select", "softclip");
    EXPECT_TRUE (pumpUntil ([&]
    {
        const auto& p = working()->states[3][2];
        return std::abs (p.gain + 3.0f) < 1e-4f && std::abs (p.freq - 3200.0f) < 1e-2f && p.satType == 2;
    }, 5000)) << working()->states[3][2].freq << " " << working()->states[3][2].gain << " " << working()->states[3][2].satType;
    EXPECT_EQ (working()->states[3][2].q, before.q);
    EXPECT_EQ (working()->states[3][2].drive, before.drive);
}

TEST_F (EditMode, EachHandleSitsAtTheGainItsBandPlaysAndADragMovesItUnderThePointer)
{
    auto& processor = harness->processor();
    click ("button.edit");
    ASSERT_TRUE (waitFor ("window.varo.store.get('mode') === 'edit'"));

    // Intensity typed into its value, as a hand types it (Enter commits).
    const auto typeIntensity = [&] (const char* text, float expected)
    {
        run (juce::String ("(() => { const p = [...document.querySelectorAll('#controls-slot .param')].find((e) => e.querySelector('.head span')"
                           " && e.querySelector('.head span').textContent === 'Intensity'); const i = p.querySelector('input.val');"
                           " i.focus(); i.value = '") + text + "'; i.dispatchEvent(new Event('input', { bubbles: true }));"
                           " i.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true })); return true; })()");
        ASSERT_TRUE (pumpUntil ([&] { return std::abs (processor.parameterSet.gainScale->get() - expected) < 1e-4f; }, 5000));
    };
    /** The band list the plug-in publishes, once it plays the edited state at this Intensity. */
    const auto playedBands = [&] (int state, float intensity)
    {
        juce::Array<Varo::EqPoint> bands;
        const auto ok = pumpUntil ([&]
        {
            harness->process (2);
            const auto w = working();
            if (w == nullptr || ! processor.tryCopyInterpolatedBands (bands) || bands.size() != w->numPoints)
                return false;
            for (int i = 0; i < bands.size(); ++i)
                if (std::abs (bands[i].gain - w->states[state][i].gain * intensity) > 1e-3f || std::abs (bands[i].freq / w->states[state][i].freq - 1.0f) > 1e-4f)
                    return false;
            return true;
        }, 5000);
        EXPECT_TRUE (ok) << "the engine plays state " << state << " at " << intensity << "x";
        return bands;
    };
    /** Each drawn handle against its band: at the band's frequency and gain, held on the plot's
        edge with an arrow beside it when the gain is beyond the range, and no arrow otherwise.
        The mismatches, as texts. */
    const auto handleFaults = [&] (const juce::Array<Varo::EqPoint>& bands)
    {
        juce::StringArray list;
        for (const auto& b : bands)
            list.add ("{ \"freq\": " + juce::String (b.freq, 6) + ", \"gain\": " + juce::String (b.gain, 6) + " }");
        juce::var faults;
        pumpUntil ([&]
        {
            faults = json ("(() => { const bands = [" + list.joinIntoString (",") + "]; const d = window.varo.display, v = d.view;"
                           " const drawn = window.varo.edit.shown().handles, out = [];"
                           " if (drawn.length !== bands.length) return JSON.stringify([`${drawn.length} handles for ${bands.length} bands`]);"
                           " bands.forEach((b, i) => { const h = drawn[i], beyond = b.gain > v.range ? 1 : b.gain < -v.range ? -1 : 0;"
                           "   const y = v.y(Math.max(-v.range, Math.min(v.range, b.gain))), x = v.x(b.freq);"
                           "   const arrow = (d.marks || []).some((m) => Math.abs((m.left + m.right) / 2 - h.x) < 1 && (beyond > 0 ? m.top > h.y : m.bottom < h.y));"
                           "   if (Math.abs(h.x - x) > 0.75 || Math.abs(h.y - y) > 0.75) out.push(`band ${i} (${b.gain.toFixed(2)} dB) drawn at ${h.x.toFixed(1)},${h.y.toFixed(1)}, plays at ${x.toFixed(1)},${y.toFixed(1)}`);"
                           "   if (h.beyond !== beyond || arrow !== (beyond !== 0)) out.push(`band ${i} (${b.gain.toFixed(2)} dB, range ${v.range}): beyond ${h.beyond}, arrow ${arrow}`); });"
                           " return JSON.stringify(out); })()");
            return faults.isArray() && faults.size() == 0;
        }, 3000);
        return juce::JSON::toString (faults);
    };

    struct Case
    {
        int state;
        const char* intensity;
        float scale;
        int range;
    };
    // Ranges chosen so that no band sits exactly on an edge: within, beyond both ways, and mixed.
    const Case cases[] = {
        { 0, "1", 1.0f, 6 },  // 0, +4, -5, +2: all within
        { 0, "2", 2.0f, 6 },  // 0, +8, -10, +4: two beyond, up and down
        { 4, "3", 3.0f, 12 }, // -18, 0, +18, -9
        { 1, "3", 3.0f, 6 },  // +9, +18, -12, +12: all beyond
        { 1, "1", 1.0f, 24 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.intensity) + "x, state " + juce::String (c.state) + ", range " + juce::String (c.range));
        click (".edit-bar .tab[data-state='" + juce::String (c.state) + "']");
        ASSERT_TRUE (pumpUntil ([&] { return processor.editStateIndex.load() == c.state; }, 5000));
        typeIntensity (c.intensity, c.scale);
        click (".range-choice button[data-range='" + juce::String (c.range) + "']");
        const auto bands = playedBands (c.state, c.scale);
        EXPECT_EQ (handleFaults (bands), "[]");
    }
    pictureIfAsked (*harness->editor(), "handles-at-3x.png");

    // A handle's place and the pointer, in the window's coordinates.
    const auto handle = [&] (int i)
    {
        return json ("(() => { const h = window.varo.edit.shown().handles[" + juce::String (i) + "], r = window.varo.display.canvas.getBoundingClientRect();"
                     " return JSON.stringify({ x: r.left + h.x, y: r.top + h.y }); })()");
    };
    const auto dragBy = [&] (int i, double dx, double dy)
    {
        const auto from = handle (i);
        const auto x = (double) from["x"], y = (double) from["y"];
        run ("window.__t.drag('#response', " + juce::String (x) + ", " + juce::String (y) + ", " + juce::String (x + dx) + ", " + juce::String (y + dy) + ")");
        pump (300);
        return juce::Point<double> (x + dx, y + dy);
    };

    // At 2x a drag to +10 dB stores +5, the band plays +10, and the handle stays under the pointer.
    click (".edit-bar .tab[data-state='0']");
    ASSERT_TRUE (pumpUntil ([&] { return processor.editStateIndex.load() == 0; }, 5000));
    typeIntensity ("2", 2.0f);
    click (".range-choice button[data-range='24']");
    playedBands (0, 2.0f);
    const auto target = json ("(() => { const v = window.varo.display.view, r = window.varo.display.canvas.getBoundingClientRect();"
                              " return JSON.stringify({ x: r.left + v.x(1200), y: r.top + v.y(10) }); })()");
    const auto from = handle (1);
    const auto end = dragBy (1, (double) target["x"] - (double) from["x"], (double) target["y"] - (double) from["y"]);
    ASSERT_TRUE (pumpUntil ([&] { return std::abs (working()->states[0][1].gain - 5.0f) < 0.1f; }, 5000)) << working()->states[0][1].gain;
    EXPECT_NEAR (working()->states[0][1].freq, 1200.0f, 20.0f);
    const auto bands = playedBands (0, 2.0f);
    EXPECT_NEAR (bands[1].gain, 10.0f, 0.2f) << "what plays is what the pointer shows";
    EXPECT_EQ (handleFaults (bands), "[]");
    const auto now = handle (1);
    EXPECT_NEAR ((double) now["x"], end.x, 1.0);
    EXPECT_NEAR ((double) now["y"], end.y, 1.0) << "the handle ends under the pointer";

    // Held on the edge (at 3x, ±6 dB, +6 plays +18): a click, and a drag across, leave its gain.
    click (".edit-bar .tab[data-state='1']");
    ASSERT_TRUE (pumpUntil ([&] { return processor.editStateIndex.load() == 1; }, 5000));
    typeIntensity ("3", 3.0f);
    click (".range-choice button[data-range='6']");
    playedBands (1, 3.0f);
    const auto edge = working()->states[1][1];
    dragBy (1, 0.0, 0.0);
    dragBy (1, 60.0, 1.0);
    ASSERT_TRUE (pumpUntil ([&] { return working()->states[1][1].freq > edge.freq * 1.2f; }, 5000)) << "moved across";
    EXPECT_EQ (working()->states[1][1].gain, edge.gain) << "its gain stays beyond the range";

    // At 0x every band plays flat: the handles sit at 0 dB, the line says why, and a drag up or
    // down cannot change a gain that nobody hears; across still moves the frequency.
    typeIntensity ("0", 0.0f);
    EXPECT_EQ (handleFaults (playedBands (1, 0.0f)), "[]");
    EXPECT_TRUE (waitFor ("document.querySelector('.edit-bar .inspector .hint').textContent.startsWith('Intensity is 0x')"));
    const auto flat = working()->states[1][2];
    dragBy (2, 0.0, -60.0);
    dragBy (2, -50.0, 0.0);
    ASSERT_TRUE (pumpUntil ([&] { return working()->states[1][2].freq < flat.freq * 0.9f; }, 5000)) << "moved across";
    EXPECT_EQ (working()->states[1][2].gain, flat.gain);
}

TEST_F (EditMode, AReopenedEditorGoesOnWithThePresetBeingEdited)
{
    click ("button.edit");
    ASSERT_TRUE (waitFor ("window.varo.store.get('mode') === 'edit'"));
    click (".edit-bar .tab[data-state='2']");
    ASSERT_TRUE (pumpUntil ([&] { return harness->processor().editStateIndex.load() == 2; }, 5000));

    harness->closeEditor();
    openPage();
    EXPECT_TRUE (waitFor ("window.varo.store.get('mode') === 'edit' && document.querySelector('.edit-bar .tab.on').dataset.state === '2'"));
    EXPECT_EQ (run ("document.querySelector('.edit-bar input.name').value").toString(), "Basic 4-Band Morph (edited)");
}
} // namespace

namespace
{
TEST_F (EditMode, ModulationRestsWhileAPresetIsEditedAndTheSidebarSaysSo)
{
    auto& processor = harness->processor();
    const auto lfo = processor.modulationEngine.createLfo();
    processor.modulationEngine.attachLfoTarget (lfo, "morph", 0.5f);
    processor.modulationEngine.createMseg();
    harness->process (30);

    click (".mod-strip");
    run ("window.varo.relistModulators(); true");
    ASSERT_TRUE (waitFor ("document.querySelectorAll('.mod-card').length === 2"));
    EXPECT_TRUE (waitFor ("document.querySelector('.mod-head .chip.warn').hidden"));

    click ("button.edit");
    ASSERT_TRUE (waitFor ("window.varo.store.get('mode') === 'edit'"));
    EXPECT_TRUE (processor.modulationSuspended.load());
    EXPECT_TRUE (waitFor ("!document.querySelector('.mod-head .chip.warn').hidden"));
    harness->process (30);
    const auto offsets = callNative ("getModulationOffsets");
    EXPECT_EQ ((double) offsets["morph"], 0.0);

    // The display keeps its room beside the sidebar and below the edit bar.
    const auto layout = json ("JSON.stringify({ display: window.__t.rect('#display-slot'), sidebar: window.__t.rect('#sidebar-slot'),"
                              " bar: window.__t.rect('#edit-slot') })");
    EXPECT_GE ((double) layout["display"]["height"], 200.0);
    EXPECT_LE ((double) layout["display"]["left"] + (double) layout["display"]["width"], (double) layout["sidebar"]["left"] + 0.5);
    EXPECT_GE ((double) layout["display"]["top"], (double) layout["bar"]["top"] + (double) layout["bar"]["height"] - 0.5);
    click (".edit-bar .tab[data-state='1']");
    pictureIfAsked (*harness->editor(), "editing-with-modulation.png");

    enter (".edit-bar input.name", "Rested Modulation");
    click (".edit-bar button.save");
    ASSERT_TRUE (waitFor ("window.varo.store.get('mode') === 'play'"));
    EXPECT_FALSE (processor.modulationSuspended.load());
    EXPECT_TRUE (waitFor ("document.querySelector('.mod-head .chip.warn').hidden"));

    // The saved preset carries the modulation that was set up.
    const auto saved = processor.presetManager.findPreset ("Rested Modulation");
    ASSERT_NE (saved, nullptr);
    EXPECT_EQ (saved->modulation["lfos"].size(), 1);
    EXPECT_EQ (saved->modulation["msegs"].size(), 1);
}
} // namespace
