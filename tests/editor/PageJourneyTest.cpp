// The page as a user meets it, in the real web view: each journey acts through the page's own
// elements with the events a user's action fires (a "change" on a list after its value is set,
// clicks, pointer sequences, wheel and key events) and then checks what plays: the processor's
// selected preset, its edit state, the engine's published bands and the parameters.
#include "PageSession.h"
#include "Screenshot.h"

#include "platform/Trash.h"
#include "presets/PresetJson.h"
#include "presets/PresetManager.h"

#include <cmath>
#include <algorithm>
#include <map>
#include <set>
#include <string>

using namespace VaroTest;

namespace
{
// Declared ahead so that Steps can name a pointer to one of its member functions; each journey is
// such a member, run by TEST_P through GetParam().steps.
class PageJourney;
using Steps = void (PageJourney::*)();

// One row of the journeys table: the test's name, the editor's size for the run, and the member to
// run.
struct Journey
{
    const char* name;
    // SetUp sizes the editor to these and waits until the page's window reports exactly them, so
    // every layout check measures at this size.
    int width, height;
    Steps steps;
};

// A gtest fixture parameterised by Journey; every journey starts from the page SetUp opened,
// showing the starting preset at the row's size.
class PageJourney : public PageSession, public ::testing::WithParamInterface<Journey>
{
public:
    // Each of these is listed in the journeys table, some at more than one window size.
    void pickEachCategorysFirstPreset();
    void walkThePresetsWithTheArrows();
    void editASixteenStatePresetAndLeaveWithEsc();
    void scrollTheSidebarOverItsControls();
    void saveUnderATakenName();
    void saveAndLandOnTheSavedPreset();
    void saveUnderNamesOutsideAsciiAndLoadThemAgain();
    void seeSkippedUserFilesMentionedOnce();
    void saveEditedCopiesBesideTheirSources();
    void askBeforeReplacingAnotherPreset();
    void seeInEditModeWhatPlays();
    void leaveWithoutSavingAndFindMorphAsItWas();
    void takeBackARemovedModulator();
    void layOutEveryPartWithoutCutsOrOverlaps();
    void undoInEditModeReachesOnlyTheEdit();
    void leaveEditsUnsavedAndFindTheHistoryAsItWas();
    void removeAStateAndTakeItBackWithOneUndo();
    void undoARemovedModulatorAfterItsOffer();
    void saveNamesAsTyped();
    void keepKeysTypedBeforeAClickElsewhere();
    void startANewPresetOnAState();
    void useEscEnterAndTheUndoKeys();
    void renameMoveAndDeleteUserPresets();

protected:
    // The order matters. The page is opened, and its store must name the starting preset before
    // the resize. The resize is then awaited in the page itself, not only in the editor.
    void SetUp() override
    {
        PageSession::SetUp();
        openPage();
        // A fatal failure here ends SetUp, and gtest then skips the journey.
        ASSERT_TRUE (waitFor ("window.varo.store.get('presetName') === 'Basic 4-Band Morph'"));
        const auto& j = GetParam();
        harness->editor()->setSize (j.width, j.height);
        ASSERT_TRUE (waitFor ("window.innerWidth === " + juce::String (j.width) + " && window.innerHeight === " + juce::String (j.height)));
    }

    Varo::VaroAudioProcessor& processor() { return harness->processor(); }

    /** A script's string literal of a text. */
    static juce::String jsText (const juce::String& text)
    {
        // A string in JSON form is also a valid JavaScript string literal, with inner quotes and
        // backslashes escaped. juce's quoted() only wraps the text in quotes, so names that could
        // hold such characters go through this instead.
        return juce::JSON::toString (juce::var (text));
    }

    /** The menus' order: categories in alphabetical order, each with its presets in list order, a
        name counted once (a name loads the first preset listed under it). */
    struct Listed
    {
        juce::String name, category;
    };
    // Builds the order from getPresetNames. A category's key is its categoryPath joined with " /
    // ", or "Uncategorised" when the path is empty. Categories are sorted, and each keeps the
    // native order of its presets. A name already taken anywhere is dropped when it appears again:
    // for A in Drums, B in Drums and A in User, Drums lists A and B, while User gets a place in
    // the sort with no rows.
    std::vector<Listed> menuOrder()
    {
        // Each entry holds a name and a categoryPath array.
        const auto names = callNative ("getPresetNames");
        std::vector<juce::String> categories;
        std::map<juce::String, std::vector<juce::String>> byCategory;
        juce::StringArray seen;
        for (int i = 0; i < names.size(); ++i)
        {
            juce::StringArray path;
            for (int k = 0; k < names[i]["categoryPath"].size(); ++k)
                path.add (names[i]["categoryPath"][k].toString());
            const auto category = path.isEmpty() ? juce::String ("Uncategorised") : path.joinIntoString (" / ");
            // A category is recorded the first time it is met; byCategory[category] below creates
            // its list even when every name in it is a repeat.
            if (byCategory.find (category) == byCategory.end())
                categories.push_back (category);
            auto& list = byCategory[category];
            const auto name = names[i]["name"].toString();
            // seen is checked across all categories, not only this one.
            if (! seen.contains (name))
                list.push_back (name);
            seen.add (name);
        }
        // Compared as UTF-32 code points, not by locale. Every uppercase ASCII letter sorts before
        // every lowercase one, so "Zed" comes before "drums", and accented letters come after all
        // ASCII ones.
        std::sort (categories.begin(), categories.end(), [] (const juce::String& a, const juce::String& b)
        {
            const auto ua = a.toUTF32(), ub = b.toUTF32();
            return std::u32string (reinterpret_cast<const char32_t*> (ua.getAddress())) < std::u32string (reinterpret_cast<const char32_t*> (ub.getAddress()));
        });
        std::vector<Listed> order;
        for (const auto& c : categories)
            for (const auto& n : byCategory[c])
                order.push_back ({ n, c });
        return order;
    }

    /** Lets the page hear of the last selection (the plug-in's "presetChanged" comes with its
        next timer tick and shows the playing preset's category again). */
    void settle()
    {
        // Waits up to 3 seconds for the page's store and the preset list to name what the
        // processor plays, then pumps 150 ms more. The wait's result is not checked, so settling
        // never fails a test on its own; a later check does.
        const auto name = processor().getCurrentPresetName();
        waitFor ("window.varo.store.get('presetName') === " + jsText (name) + " && document.querySelector('select.preset').value === " + jsText (name), 3000);
        pump (150);
    }

    /** The engine plays this preset: it is selected and the published bands have its point count. */
    bool plays (const juce::String& name)
    {
        // Polls for up to 5 seconds. Only the count of published bands is compared with the
        // preset's numPoints; bandsAre checks the values.
        return pumpUntil ([&]
        {
            const auto preset = processor().presetManager.findPreset (name);
            // An unknown name fails at once, and so does any other preset playing, whatever its
            // band count.
            if (preset == nullptr || processor().getCurrentPresetName() != name)
                return false;
            const juce::SpinLock::ScopedLockType lock (processor().interpolatedBandsLock);
            // The band list is read under the same lock it is written under.
            return processor().interpolatedBands.size() == preset->numPoints;
        }, 5000);
    }

    /** The published bands are those of one state of a preset (at a morph on that state). */
    bool bandsAre (const juce::Array<Varo::EqPoint>& state)
    {
        // Bands match when the counts are equal and each band's frequency and gain are within 0.01
        // of the state's; q, drive and saturation are not compared.
        return pumpUntil ([&]
        {
            const juce::SpinLock::ScopedLockType lock (processor().interpolatedBandsLock);
            if (processor().interpolatedBands.size() != state.size())
                return false;
            for (int i = 0; i < state.size(); ++i)
                if (std::abs (processor().interpolatedBands[i].freq - state[i].freq) > 0.01f
                    || std::abs (processor().interpolatedBands[i].gain - state[i].gain) > 0.01f)
                    return false;
            return true;
        }, 5000);
    }

    /** Edits the playing preset, saves it under a name and a category through the edit bar, and
        lands on it: out of edit mode, the saved preset playing with the change, the menus showing it. */
    void saveAndLand (const juce::String& name, const juce::String& category, const juce::String& shownCategory)
    {
        beginEditing();
        // State 0's tab is clicked first so that Morph sits on state 0 and the drag of state 0's
        // point takes effect; with Morph between states, a drag changes nothing (see
        // seeInEditModeWhatPlays).
        click (".edit-bar .tab[data-state='0']");
        // Point 2 of state 0 goes to 3000 Hz at +5 dB; the saved preset's gain is later checked
        // against 5 within 0.3 dB.
        dragAPoint (0, 2, 3000.0, 5.0);
        enter (".edit-bar input.name", name);
        enter (".edit-bar input.category", category);
        click (".edit-bar button.save");
        // Landing means the store's mode is play and the edit slot is hidden; the processor must
        // also have left edit mode with modulation no longer suspended.
        ASSERT_TRUE (waitFor ("window.varo.store.get('mode') === 'play' && document.querySelector('#edit-slot').hidden"));
        EXPECT_FALSE (processor().editModeActive.load());
        EXPECT_FALSE (processor().modulationSuspended.load());
        // plays() checks that the saved name is current and its band count is published; bandsAre
        // below checks that the changed gain actually sounds.
        ASSERT_TRUE (plays (name));
        // shownCategory is the category as the menus show it: saved as "Mixes/Drums", shown as
        // "Mixes / Drums". The preset list must also be enabled again.
        EXPECT_TRUE (waitFor ("document.querySelector('select.category').value === " + jsText (shownCategory)
                              + " && document.querySelector('select.preset').value === " + jsText (name)
                              + " && !document.querySelector('select.preset').disabled"));
        // The preset list's value is read once more directly, so a mismatch prints it.
        EXPECT_EQ (run ("document.querySelector('select.preset').value").toString(), name);
        const auto saved = processor().presetManager.findPreset (name);
        ASSERT_NE (saved, nullptr);
        EXPECT_NEAR (saved->states[0][2].gain, 5.0f, 0.3f);
        EXPECT_TRUE (bandsAre (saved->states[0])) << "the saved preset plays, with the change";
    }

    // settle comes first, so the menus start from the playing preset; then the preset list's
    // change must load the named preset within 5 seconds.
    void pick (const juce::String& category, const juce::String& name)
    {
        settle();
        enter ("select.category", category);
        enter ("select.preset", name);
        ASSERT_TRUE (plays (name)) << name << " in " << category << ", playing " << processor().getCurrentPresetName();
    }

    void key (const juce::String& keyName, const juce::String& extra = "")
    {
        // The key goes to the focused element, or to the body when nothing is focused, and bubbles
        // so handlers above it see it; cancelable lets the page prevent it. extra is spliced into
        // the event's init object, so it starts with a comma, as in ", ctrlKey: true".
        run ("(document.activeElement || document.body).dispatchEvent(new KeyboardEvent('keydown', { key: " + keyName.quoted()
             + ", bubbles: true, cancelable: true" + extra + " })); true");
    }

    void beginEditing()
    {
        // EDIT must switch both the page and the processor: the store's mode, the visible edit
        // slot, and editModeActive.
        click ("button.edit");
        ASSERT_TRUE (waitFor ("window.varo.store.get('mode') === 'edit' && !document.querySelector('#edit-slot').hidden"));
        ASSERT_TRUE (processor().editModeActive.load());
    }

    /** Drags a point of the edited state somewhere else on the display. */
    void dragAPoint (int state, int point, double toFreq, double toGain)
    {
        // The point's screen position is computed in the page from the working preset, through the
        // display's own view mapping. Its gain is clamped to the view's range, so a point beyond
        // the range is grabbed at the plot's edge. The target is mapped the same way, and the drag
        // on #response runs between the two positions.
        const auto at = json ("(() => { const d = window.varo.display, v = d.view, w = window.varo.store.get('working');"
                              " const p = w.states[" + juce::String (state) + "][" + juce::String (point) + "]; const r = d.canvas.getBoundingClientRect();"
                              " return JSON.stringify({ x: r.left + v.x(p.freq), y: r.top + v.y(Math.max(-v.range, Math.min(v.range, p.gain))),"
                              " tx: r.left + v.x(" + juce::String (toFreq) + "), ty: r.top + v.y(" + juce::String (toGain) + ") }); })()");
        run ("window.__t.drag('#response', " + juce::String ((double) at["x"]) + ", " + juce::String ((double) at["y"]) + ", "
             + juce::String ((double) at["tx"]) + ", " + juce::String ((double) at["ty"]) + ")");
    }

    /** An element is in the window and nothing covers its middle. */
    bool showsWhole (const juce::String& selector)
    {
        // Scrolls the element into view, then requires a box of at least 4 by 4 pixels inside the
        // window (with half a pixel of slack) and a hit test at its middle that finds the element
        // or something inside it. Unlike wholeInViewFunction, it does not check any ancestor's
        // clipping.
        return (bool) run ("(() => { const e = document.querySelector(" + selector.quoted() + "); if (!e) return false;"
                           " e.scrollIntoView({ block: 'nearest', inline: 'nearest' }); const r = e.getBoundingClientRect();"
                           " if (r.width < 4 || r.height < 4 || r.left < -0.5 || r.top < -0.5 || r.right > innerWidth + 0.5 || r.bottom > innerHeight + 0.5) return false;"
                           " const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);"
                           " return !!hit && (hit === e || e.contains(hit)); })()");
    }

    /** Pairs of visible controls in a container whose boxes overlap (as "a / b" texts); what a
        scrolling box hides of a control is not part of its box. */
    juce::var overlaps (const juce::String& container)
    {
        // Takes the visible buttons, inputs and lists in the container (offsetParent set,
        // visibility not hidden) and cuts each box down to every ancestor whose overflow is not
        // visible. It reports each pair whose cut boxes overlap by more than half a pixel both
        // ways, naming a control by its text, or by its class name when it has no text.
        return json ("(() => { const all = [...document.querySelectorAll(" + (container + " button, " + container + " input, " + container + " select").quoted() + ")]"
                     ".filter((e) => e.offsetParent !== null && getComputedStyle(e).visibility !== 'hidden');"
                     " const box = (e) => { const r = e.getBoundingClientRect(); let o = { left: r.left, top: r.top, right: r.right, bottom: r.bottom };"
                     "   for (let p = e.parentElement; p && p !== document.body; p = p.parentElement) { const cs = getComputedStyle(p);"
                     "     if (cs.overflowX === 'visible' && cs.overflowY === 'visible') continue; const c = p.getBoundingClientRect();"
                     "     o = { left: Math.max(o.left, c.left), top: Math.max(o.top, c.top), right: Math.min(o.right, c.right), bottom: Math.min(o.bottom, c.bottom) }; }"
                     "   return o; };"
                     " const out = []; for (let i = 0; i < all.length; ++i) for (let k = i + 1; k < all.length; ++k) {"
                     " const a = box(all[i]), b = box(all[k]);"
                     " if (a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5)"
                     " out.push((all[i].textContent || all[i].className) + ' / ' + (all[k].textContent || all[k].className)); }"
                     " return JSON.stringify(out); })()");
    }

    /** A user preset saved through the natives (as an earlier session would have), its first
        point's gain telling it apart; the menus are refreshed. */
    void haveUserPreset (const juce::String& name, const juce::String& category, double gain)
    {
        // Works through the natives, not the page: a new preset with this name, then the first
        // point of states 0 and 1 set to the given gain (the last argument), which
        // askBeforeReplacingAnotherPreset reads back from states[0][0].
        callNative ("createNewPreset", "[" + jsText (name) + ", 4]");
        callNative ("updateEQPoint", "[0, 0, 100, 1, " + juce::String (gain) + "]");
        callNative ("updateEQPoint", "[1, 0, 100, 1, " + juce::String (gain) + "]");
        // The category is passed on save, and the call must report success.
        ASSERT_EQ (callNative ("saveUserPreset", "[" + jsText (category) + "]")["success"], juce::var (true));
        callNative ("exitEditMode");
        // The page refreshes its list afterwards and must then show the name.
        run ("window.varo.refreshPresets(); true");
        ASSERT_TRUE (waitFor ("window.varo.presetEntries().some((e) => e.name === " + jsText (name) + ")"));
    }

    static juce::File userFile (const juce::String& relative)
    {
        // Paths are relative to the user presets folder; the tests expect spaces in a name to
        // become dashes in the file name, as with "Quick B" in "User/Quick-B.json".
        return Varo::PresetManager::getUserPresetsDirectory().getChildFile (relative);
    }

    static juce::String bytesOf (const juce::File& f)
    {
        juce::MemoryBlock block;
        // Files are compared by their bytes in base64. A missing or unreadable file gives
        // "(missing)", whose parentheses no base64 text holds, so it never equals the bytes of a
        // file that was there.
        return f.loadFileAsData (block) ? block.toBase64Encoding() : juce::String ("(missing)");
    }

    juce::String lastLogLine() { return run ("document.querySelector('.log .last').textContent").toString(); }

    /** The display in edit mode shows what plays: the state edited is the one Morph sits on (none
        between states), and the points drawn are the engine's bands (frequency and gain). */
    ::testing::AssertionResult showsWhatPlays()
    {
        // Each of up to 60 tries runs two audio blocks and pumps 40 ms, then compares the page's
        // shown state and points with the engine. The expected state k is the one whose Morph
        // position, k * 127 / (n - 1), lies within half a unit of Morph; otherwise -1. With 16
        // states, state 5 sits at 42.33, so Morph 42 expects 5; Morph 63 lies 3.7 from state 7
        // (59.27) and expects -1.
        juce::String last;
        for (int attempt = 0; attempt < 60; ++attempt)
        {
            harness->process (2);
            pump (40);
            const auto shown = json ("JSON.stringify(window.varo.edit.shown())");
            const auto working = processor().presetManager.getWorkingPreset();
            if (working == nullptr)
                return ::testing::AssertionFailure() << "no working preset";
            const auto n = working->states.size();
            // x is Morph in state units. The test below multiplies the distance by 127 and
            // compares it with 0.5 * (n - 1), which is the half-unit rule in Morph's own units,
            // with 0.001 of slack.
            const auto x = processor().parameterSet.morph->get() / 127.0 * (n - 1);
            const auto nearest = juce::roundToInt (x);
            const auto expectedState = std::abs (x - nearest) * 127.0 <= 0.5 * (n - 1) + 1.0e-3 ? nearest : -1;
            const auto targets = processor().getEngineBandTargets();
            const auto* points = shown["points"].getArray();
            // The shown points must match the engine's targets one for one: frequency within 0.2
            // percent, gain within 0.05 dB.
            auto same = (int) shown["state"] == expectedState && points != nullptr && points->size() == targets.size();
            for (int i = 0; same && i < targets.size(); ++i)
                same = std::abs ((double) (*points)[i]["freq"] / targets[i].freq - 1.0) < 0.002
                    && std::abs ((double) (*points)[i]["gain"] - targets[i].gain) < 0.05;
            if (same)
                return ::testing::AssertionSuccess();
            // Only the last try's mismatch is kept for the failure message.
            last = "shown state " + shown["state"].toString() + ", expected " + juce::String (expectedState) + " (morph "
                 + juce::String (processor().parameterSet.morph->get()) + "); shown " + juce::JSON::toString (shown["points"], true)
                 + "; engine first " + (targets.isEmpty() ? juce::String ("-") : juce::String (targets[0].freq) + " Hz " + juce::String (targets[0].gain) + " dB");
        }
        return ::testing::AssertionFailure() << last;
    }

    /** Moves Morph as a host's automation does. */
    void automateMorph (float value)
    {
        // Wraps the change in a gesture, as host automation sends it; the value is in Morph's own
        // range and is converted to the parameter's 0 to 1 form.
        auto& morph = *processor().parameterSet.morph;
        morph.beginChangeGesture();
        morph.setValueNotifyingHost (morph.convertTo0to1 (value));
        morph.endChangeGesture();
    }

    // Morph rounded to a whole number, which is how the journeys compare it: state 5 of 16, at
    // 42.33, reads as 42.
    int morph() { return juce::roundToInt (processor().parameterSet.morph->get()); }

    /** A switch of the controls, by its text. */
    void controlButton (const juce::String& text)
    {
        // Finds the button among the controls by its exact text and clicks it.
        run ("[...document.querySelectorAll('#controls-slot button')].find((b) => b.textContent === " + jsText (text) + ").click(); true");
    }

    /** A press of the mouse, as the browser carries it out (the focus moves unless prevented). */
    void press (const juce::String& selector) { run ("window.__t.press(" + selector.quoted() + ")"); }

    /** A press of the mouse that reaches the page ahead of keys typed before it, as WebKit delivers
        them on a busy machine: the keys carry the earlier times they were pressed at, and arrive after
        the press, each typed where the focus then is unless the page takes it. The press comes in
        the middle of typing: the key before it has just come. True when the press took the focus
        from where the typing was. */
    bool pressAheadOfKeys (const juce::String& selector, const juce::StringArray& keys)
    {
        // All in one script run. A Shift release goes to the field being typed in. The late keys
        // are built before a busy wait of about 5 ms, so their timeStamps, set when an event is
        // made, fall before the press. After the press, each key goes to whatever has the focus
        // then. A key that is not prevented is applied by hand (append, or Backspace) with an
        // input event, since a script's key event changes no field.
        return (bool) run ("(() => { const typing = document.activeElement;"
             " typing.dispatchEvent(new KeyboardEvent('keyup', { key: 'Shift', bubbles: true }));"
             " const late = " + juce::JSON::toString (juce::var (keys), true)
             + ".map((k) => new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }));"
             " const t = performance.now(); while (performance.now() - t < 5) {}"
             " window.__t.press(" + selector.quoted() + ");"
             " const moved = document.activeElement !== typing;"
             " for (const e of late) { const f = document.activeElement;"
             "   if (!f.dispatchEvent(e) || !('value' in f)) continue;"
             "   f.value = e.key === 'Backspace' ? f.value.slice(0, -1) : f.value + e.key;"
             "   f.dispatchEvent(new InputEvent('input', { bubbles: true })); }"
             " return moved; })()");
    }

    // One key per character, so "Keys B" becomes six keys, the space among them.
    bool pressAheadOfKeys (const juce::String& selector, const juce::String& text)
    {
        juce::StringArray keys;
        for (auto c : text)
            keys.add (juce::String::charToString (c));
        return pressAheadOfKeys (selector, keys);
    }

    /** Empties a field and types into it, key by key. */
    void typeInto (const juce::String& selector, const juce::String& text)
    {
        run ("window.__t.focusEmpty(" + selector.quoted() + ")");
        // jsText keeps quotes in the text from ending the script's literal.
        run ("window.__t.type(" + jsText (text) + ")");
    }

    void keyOn (const juce::String& selector, const juce::String& keyName, const juce::String& extra = "")
    {
        // The element is focused first, so key's choice of activeElement lands on it.
        run ("document.querySelector(" + selector.quoted() + ").focus(); true");
        key (keyName, extra);
    }

    /** Keys on the page with nothing focused. */
    void keyOnPage (const juce::String& keyName, const juce::String& extra = "")
    {
        // Blurring leaves the body as activeElement, so key dispatches there.
        run ("document.activeElement && document.activeElement.blur(); true");
        key (keyName, extra);
    }

    /** Picks an entry in the page's own menu of a list: a press on the list, a release on the entry. */
    void pickInMenu (const juce::String& selector, const char* itemTextUtf8)
    {
        // The text arrives as UTF-8 bytes and is decoded here, since the items hold typographic
        // quotes and an ellipsis. A press on the list opens the page's menu; the item is then
        // found by exact text and receives only a release. If it never shows up, the failure lists
        // the items that did.
        const auto itemText = juce::String::fromUTF8 (itemTextUtf8);
        run ("document.querySelector(" + selector.quoted() + ").dispatchEvent(new MouseEvent('mousedown', { bubbles: true, cancelable: true, button: 0 })); true");
        ASSERT_TRUE (waitFor ("[...document.querySelectorAll('.menu .item')].some((i) => i.textContent === " + jsText (itemText) + ")"))
            << run ("[...document.querySelectorAll('.menu .item')].map((i) => i.textContent).join(' | ')").toString();
        run ("[...document.querySelectorAll('.menu .item')].find((i) => i.textContent === " + jsText (itemText) + ")"
             ".dispatchEvent(new MouseEvent('mouseup', { bubbles: true })); true");
    }

    /** The user preset files, "relative path : name inside". */
    juce::StringArray userFiles()
    {
        // Lists every *.json below the user folder, nested folders included, each with the name
        // read from inside it, or "?" when it cannot be read. The list is sorted with case
        // counting, so comparing it with an expected list does not depend on the order the disk
        // returns.
        juce::StringArray out;
        const auto base = Varo::PresetManager::getUserPresetsDirectory();
        for (const auto& f : base.findChildFiles (juce::File::findFiles, true, "*.json"))
        {
            const auto read = Varo::readPresetFile (f);
            out.add (f.getRelativePathFrom (base) + " : " + (read.has_value() ? read->name : juce::String ("?")));
        }
        out.sort (false);
        return out;
    }

    bool statusSays (const juce::String& start)
    {
        // Polls until the status line starts with the text; a longer message still matches.
        return waitFor ("document.querySelector('.edit-bar .status').textContent.startsWith(" + jsText (start) + ")");
    }

    /** Drags the Morph slider to a value, as a hand does. */
    void dragMorphTo (double value)
    {
        // A value from 0 to 127 maps linearly across the slider's width: 63 lands at 49.6 percent.
        // The pointer goes down at the middle, moves halfway, then to the target, and is released
        // there, in steps rather than a single jump.
        run ("(() => { const s = document.querySelector('#morph'), r = s.getBoundingClientRect(), y = r.top + r.height / 2;"
             " const x = r.left + r.width * " + juce::String (value / 127.0) + ";"
             " window.__t.pointer(s, 'pointerdown', r.left + r.width * 0.5, y); window.__t.pointer(s, 'pointermove', (r.left + r.width * 0.5 + x) / 2, y);"
             " window.__t.pointer(s, 'pointermove', x, y); window.__t.pointer(s, 'pointerup', x, y); return true; })()");
    }
};

void PageJourney::pickEachCategorysFirstPreset()
{
    // A category of one preset, saved by the user.
    callNative ("createNewPreset", "[\"Only One\", 3]");
    // A category holding one preset, made through the natives; saveUserPreset takes the category
    // and must succeed.
    ASSERT_EQ (callNative ("saveUserPreset", "[\"Solo\"]")["success"], juce::var (true));
    callNative ("exitEditMode");
    // The page refreshes its lists, since the preset was made through the natives, and must then
    // offer Solo.
    run ("window.varo.refreshPresets(); true");
    ASSERT_TRUE (waitFor ("[...document.querySelectorAll('select.category option')].some((o) => o.value === 'Solo')"));
    // Leaving edit mode brings the starting preset back, not the saved one.
    ASSERT_TRUE (plays ("Basic 4-Band Morph"));

    // The first preset each category offers, in menu order; the categories keep that order too.
    std::map<juce::String, juce::String> firstOf;
    juce::StringArray categories;
    for (const auto& entry : menuOrder())
        if (firstOf.find (entry.category) == firstOf.end())
        {
            firstOf[entry.category] = entry.name;
            categories.add (entry.category);
        }
    // More than ten categories are required, so a short or empty list cannot pass unnoticed.
    ASSERT_GT (categories.size(), 10);

    for (const auto& category : categories)
    {
        SCOPED_TRACE (category);
        settle();
        // What played before the category was changed; the preset list may show it or nothing, but
        // never another preset.
        const auto before = processor().getCurrentPresetName();
        enter ("select.category", category);
        // The preset list shows what plays, or asks for a pick: never an unloaded preset.
        const auto shown = run ("document.querySelector('select.preset').value").toString();
        EXPECT_TRUE (shown.isEmpty() || shown == before) << shown;
        // Picking the first preset of the shown category loads it, and both menus must then show
        // it.
        enter ("select.preset", firstOf[category]);
        EXPECT_TRUE (plays (firstOf[category]));
        EXPECT_TRUE (waitFor ("document.querySelector('select.category').value === " + category.quoted()
                              + " && document.querySelector('select.preset').value === " + firstOf[category].quoted()));
    }
}

void PageJourney::walkThePresetsWithTheArrows()
{
    // The menu order, flattened, is the order the arrows step through.
    const auto order = menuOrder();
    // find_if returns end when the starting preset is not listed; the index is then the list's
    // size, which the next assertion rejects.
    const auto start = (int) (std::find_if (order.begin(), order.end(), [] (const Listed& l) { return l.name == "Basic 4-Band Morph"; }) - order.begin());
    ASSERT_LT (start, (int) order.size());
    const auto n = (int) order.size();

    // Once round every category with ▶, back where it started.
    for (int k = 1; k <= n; ++k)
    {
        // The step wraps modulo the list: with 50 entries and a start of 48, step 3 expects entry
        // 1, and step 50 expects the start again.
        const auto& expected = order[(size_t) ((start + k) % n)];
        // The browser's last button is the forward arrow, and its first button the back arrow.
        click (".preset-browser button:last-child");
        ASSERT_TRUE (plays (expected.name)) << "step " << k << ": " << expected.name << ", playing " << processor().getCurrentPresetName();
        ASSERT_TRUE (waitFor ("document.querySelector('select.category').value === " + expected.category.quoted()
                              + " && document.querySelector('select.preset').value === " + expected.name.quoted()))
            << expected.category;
    }

    // A category shown without a pick: ◀ steps from what plays, not from what is shown.
    settle();
    // A category halfway round the list is shown, but nothing is picked, so the start still plays.
    enter ("select.category", order[(size_t) ((start + n / 2) % n)].category);
    click (".preset-browser button:first-child");
    // (start - 1 + n) % n keeps the index non-negative when the start is entry 0.
    EXPECT_TRUE (plays (order[(size_t) ((start - 1 + n) % n)].name));
    // ◀ from the first preset goes to the last.
    pick (order.front().category, order.front().name);
    // From the first entry, back wraps to the last.
    click (".preset-browser button:first-child");
    EXPECT_TRUE (plays (order.back().name));
}

void PageJourney::editASixteenStatePresetAndLeaveWithEsc()
{
    pick ("General", "Top Loop Shaper");
    const auto preset = processor().presetManager.findPreset ("Top Loop Shaper");
    // The journey needs exactly 16 states, and the edit bar must show a tab for each.
    ASSERT_EQ (preset->states.size(), 16);
    beginEditing();
    ASSERT_EQ ((int) run ("document.querySelectorAll('.edit-bar .tab').length"), 16);

    // Every state can be reached and picked; SAVE and CLOSE stay whole; nothing overlaps.
    for (int i = 0; i < 16; ++i)
        EXPECT_TRUE (showsWhole (".edit-bar .tab[data-state='" + juce::String (i) + "']")) << "state " << i;
    // The buttons that end an edit stay whole with 16 tabs, at both sizes in the table.
    EXPECT_TRUE (showsWhole (".edit-bar button.save"));
    EXPECT_TRUE (showsWhole (".edit-bar button.close"));
    // Both the edit slot and the header are checked for overlapping controls; on failure the pairs
    // are printed.
    EXPECT_EQ (overlaps ("#edit-slot").size(), 0) << juce::JSON::toString (overlaps ("#edit-slot"));
    EXPECT_EQ (overlaps ("#header-slot").size(), 0) << juce::JSON::toString (overlaps ("#header-slot"));
    EXPECT_EQ (run ("document.querySelector('.edit-bar button.close').textContent").toString(), "CLOSE");
    // A picture is taken only when asked, named by width so the two runs do not write the same
    // file.
    if (GetParam().width == 1024)
        pictureIfAsked (*harness->editor(), "editor-16-states.png");
    else
        pictureIfAsked (*harness->editor(), "editor-16-states-small.png");

    // The last of 16 states sits at Morph 127 (15 * 127 / 15) and becomes the edit state.
    click (".edit-bar .tab[data-state='15']");
    EXPECT_TRUE (pumpUntil ([&] { return processor().editStateIndex.load() == 15 && juce::roundToInt (processor().parameterSet.morph->get()) == 127; }, 5000));
    // Nothing has been changed yet, so the preset's stored state 15 is what plays.
    EXPECT_TRUE (bandsAre (preset->states[15])) << "the last state plays";

    // A change, then Esc: the same question as CLOSE, in view; Esc again leaves without it.
    dragAPoint (15, 1, 700.0, -3.0);
    // The drag must take effect in the working preset; 0.5 dB of slack allows for where the
    // pointer lands.
    ASSERT_TRUE (pumpUntil ([&] { return std::abs (processor().presetManager.getWorkingPreset()->states[15][1].gain + 3.0f) < 0.5f; }, 5000));
    // The first Escape only asks, because the drag left an unsaved change, and editing goes on.
    key ("Escape");
    ASSERT_TRUE (waitFor ("document.querySelector('.edit-bar .status').textContent.startsWith('Unsaved changes')"));
    EXPECT_TRUE (showsWhole (".edit-bar .status"));
    EXPECT_TRUE (processor().editModeActive.load());
    // The second Escape leaves and drops the change.
    key ("Escape");
    ASSERT_TRUE (waitFor ("window.varo.store.get('mode') === 'play' && document.querySelector('#edit-slot').hidden"));
    EXPECT_FALSE (processor().editModeActive.load());
    // The stored preset plays, not the edited copy.
    EXPECT_TRUE (plays ("Top Loop Shaper"));
    // The edit is dropped and Morph is back where it was at EDIT: the preset's own first state plays.
    EXPECT_TRUE (pumpUntil ([&] { return juce::roundToInt (processor().parameterSet.morph->get()) == 0; }, 5000));
    // Morph 0 is state 0, and its stored bands play again.
    EXPECT_TRUE (bandsAre (preset->states[0]));
}

void PageJourney::scrollTheSidebarOverItsControls()
{
    // The sidebar opens from its collapsed strip.
    click (".mod-strip");
    ASSERT_TRUE (waitFor ("!document.querySelector('.modulation').classList.contains('collapsed')"));
    // Five cards, two of them env, each added below the others.
    for (auto kind : { "env", "lfo", "seq", "mseg", "env" })
    {
        const auto before = (int) run ("document.querySelectorAll('.mod-card').length");
        click ("button[data-add=" + juce::String (kind) + "]");
        ASSERT_TRUE (waitFor ("document.querySelectorAll('.mod-card').length === " + juce::String (before + 1)));
        // A new card goes below the others and into view.
        EXPECT_TRUE (waitFor ("document.querySelector('.mod-list').lastElementChild.dataset.kind === " + juce::String (kind).quoted()));
    }
    // A target on the LFO card, so that its depth control is among the controls the wheel passes
    // over.
    click (".mod-card[data-kind=lfo] .add-target");
    ASSERT_TRUE (waitFor ("!!document.querySelector('.mod-card[data-kind=lfo] .target-row')"));
    // Three snapshots are taken before the wheel: the native listing of modulators, the values of
    // the cards' number fields and lists, and Intensity's value. None of them may change.
    const auto listingBefore = juce::JSON::toString (callNative ("getModulators"));
    const auto textsBefore = run ("[...document.querySelectorAll('.mod-card input.num, .mod-card select')].map((e) => e.value).join('|')").toString();
    const auto intensity = processor().parameterSet.gainScale->get();

    // The wheel over every slider, list and step of the sidebar, and over the parameter sliders:
    // nothing takes it, so the panel under it scrolls.
    const auto taken = run ("(() => { let taken = 0; const targets = [...document.querySelectorAll('#sidebar-slot .slider, #sidebar-slot select,"
                            " #sidebar-slot .steps, #controls-slot .slider, #morph-slot .slider')];"
                            " for (const e of targets) for (const deltaY of [120, -120, 120]) { const r = e.getBoundingClientRect();"
                            "   const w = new WheelEvent('wheel', { bubbles: true, cancelable: true, deltaY, clientX: r.left + r.width / 2, clientY: r.top + r.height / 2 });"
                            "   if (!e.dispatchEvent(w)) ++taken; }"
                            " return targets.length > 20 ? taken : -1; })()");
    // The script counts the wheel events that a control cancelled, three turns on each control. It
    // returns -1 when it finds 20 controls or fewer, so a selector that finds nothing cannot pass.
    EXPECT_EQ ((int) taken, 0) << "controls that took the wheel (-1: too few found)";
    // Gives any late handler time to act before the values are compared.
    pump (400);
    EXPECT_EQ (juce::JSON::toString (callNative ("getModulators")), listingBefore);
    EXPECT_EQ (run ("[...document.querySelectorAll('.mod-card input.num, .mod-card select')].map((e) => e.value).join('|')").toString(), textsBefore);
    EXPECT_EQ (processor().parameterSet.gainScale->get(), intensity);
    // The cards overflow the list, so the wheel had something to scroll.
    EXPECT_TRUE ((bool) run ("document.querySelector('.mod-list').scrollHeight > document.querySelector('.mod-list').clientHeight"))
        << "the cards overflow, so the list scrolls";
}

void PageJourney::saveUnderATakenName()
{
    // A preset of the user's own, saved once.
    beginEditing();
    // Saved once under User, so the later cases have a user preset of this name to collide with.
    enter (".edit-bar input.name", "Mine");
    enter (".edit-bar input.category", "User");
    click (".edit-bar button.save");
    ASSERT_TRUE (waitFor ("window.varo.store.get('mode') === 'play'"));
    ASSERT_TRUE (plays ("Mine"));

    struct Case
    {
        const char* name;
        const char* category;
        const char* refusal; // empty: saved
    };
    // A refusal names the category that holds the taken name, whatever category was typed: "Tom
    // Body" is refused with Drums whether User or Drums was typed. The last case saves over its
    // own source, and is asked about rather than refused.
    const Case cases[] = {
        { "Tom Body", "User", "\u201CTom Body\u201D is already a preset in Drums: choose another name." },
        { "Tom Body", "Drums", "\u201CTom Body\u201D is already a preset in Drums: choose another name." },
        { "Filter Sweep", "Instruments", "\u201CFilter Sweep\u201D is already a preset in Creative: choose another name." },
        { "Mine", "Elsewhere", "\u201CMine\u201D is already a preset in User: choose another name." },
        { "Mine", "User", "" }, // its own source: replaced once the user says so
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.name) + " in " + c.category);
        // The number of presets before the save, to show that neither a refusal nor a replace adds
        // one.
        const auto count = processor().presetManager.getPresets().size();
        // Each case edits from Mine, so the last case's source is Mine itself.
        if (processor().getCurrentPresetName() != "Mine")
            pick ("User", "Mine");
        beginEditing();
        // A drag, so every case has an unsaved change to save.
        dragAPoint (0, 0, 150.0, 4.0);
        enter (".edit-bar input.name", c.name);
        enter (".edit-bar input.category", c.category);
        click (".edit-bar button.save");
        if (juce::String (c.refusal).isNotEmpty())
        {
            // A refusal marks the status as an error, and editing goes on.
            ASSERT_TRUE (waitFor ("document.querySelector('.edit-bar .status').classList.contains('error')"));
            EXPECT_EQ (run ("document.querySelector('.edit-bar .status').textContent").toString(), juce::String::fromUTF8 (c.refusal));
            EXPECT_TRUE (showsWhole (".edit-bar .status"));
            EXPECT_TRUE (processor().editModeActive.load()) << "refused: still editing";
            EXPECT_EQ (processor().presetManager.getPresets().size(), count) << "and nothing was saved";
            // Two clicks, because the unsaved drag makes the first CLOSE ask and the second leave.
            click (".edit-bar button.close");
            click (".edit-bar button.close");
            ASSERT_TRUE (waitFor ("window.varo.store.get('mode') === 'play'"));
        }
        else
        {
            // The edited copy saved over its source: asked, then replaced; still one "Mine", with the change.
            ASSERT_TRUE (waitFor ("!document.querySelector('.edit-bar .ask').hidden"));
            // Replace confirms the save over the source.
            click (".edit-bar .ask button.replace");
            ASSERT_TRUE (waitFor ("window.varo.store.get('mode') === 'play'"));
            EXPECT_TRUE (plays ("Mine"));
            // Replacing adds no preset.
            EXPECT_EQ (processor().presetManager.getPresets().size(), count);
            // The drag's +4 dB reached the stored Mine, within 0.6 dB.
            EXPECT_NEAR (processor().presetManager.findPreset ("Mine")->states[0][0].gain, 4.0f, 0.6f);
        }
    }
    // On disk, Mine's file exists, while there is no file for a refused name and no Drums folder
    // among the user presets.
    EXPECT_TRUE (Varo::PresetManager::getUserPresetsDirectory().getChildFile ("User/Mine.json").existsAsFile());
    EXPECT_FALSE (Varo::PresetManager::getUserPresetsDirectory().getChildFile ("User/Tom Body.json").exists());
    EXPECT_FALSE (Varo::PresetManager::getUserPresetsDirectory().getChildFile ("Drums").exists());
}

void PageJourney::saveAndLandOnTheSavedPreset()
{
    // The typed category names a nested folder; the menus show the path with spaced slashes.
    saveAndLand ("Landing", "Mixes/Drums", "Mixes / Drums");
}

void PageJourney::saveUnderNamesOutsideAsciiAndLoadThemAgain()
{
    // Names and categories as users type them: accents, dashes, signs, other scripts.
    struct Case { const char* name; const char* category; };
    const Case cases[] = {
        { u8"B\u00E4sse \u2013 soft", u8"\u00DCberblick" },
        { u8"Piano \u2013 20 \u00B0", u8"Kl\u00E4nge/\u00C9t\u00E9" },
        { u8"\u65E5\u672C\u8A9E \U0001F39B", u8"\u00DCberblick" },
    };
    for (const auto& c : cases)
    {
        // Each case is written as UTF-8 and decoded here.
        const auto name = juce::String::fromUTF8 (c.name), category = juce::String::fromUTF8 (c.category);
        SCOPED_TRACE (name + " in " + category);
        // The menus show a path category with " / " between its parts.
        saveAndLand (name, category, category.replace ("/", " / "));
        // A fatal failure inside saveAndLand only returns from that helper, so the journey must
        // stop here itself.
        if (HasFatalFailure())
            return;

        // On disk, in the category's folder, under that exact name.
        const auto folder = Varo::PresetManager::getUserPresetsDirectory().getChildFile (category);
        // A file's name may differ from the preset's name, so each file in the folder is read and
        // the name inside compared; subfolders are not searched.
        const auto files = folder.findChildFiles (juce::File::findFiles, false, "*.json");
        EXPECT_TRUE (std::any_of (files.begin(), files.end(), [&] (const juce::File& f)
        {
            const auto read = Varo::readPresetFile (f);
            return read.has_value() && read->name == name;
        })) << folder.getFullPathName();

        // Listed in the menus, and loaded from them again after another pick.
        pick ("Drums", "Tom Body");
        pick (category.replace ("/", " / "), name);
    }
}

void PageJourney::seeSkippedUserFilesMentionedOnce()
{
    // Two user files that cannot be read: the plug-in skips them; the page says so once.
    const auto folder = Varo::PresetManager::getUserPresetsDirectory().getChildFile ("Broken");
    ASSERT_TRUE (folder.createDirectory());
    // Two files that cannot be read as presets: broken JSON and a JSON array.
    ASSERT_TRUE (folder.getChildFile ("one.json").replaceWithText ("{ not a preset"));
    ASSERT_TRUE (folder.getChildFile ("two.json").replaceWithText ("[]"));
    // The old harness is destroyed before a new one is made, so the new plug-in starts with the
    // broken files in place; 20 blocks are processed before the page opens.
    harness.reset();
    harness = std::make_unique<EditorHarness>();
    harness->process (20);
    openPage();
    EXPECT_TRUE (waitFor ("!document.querySelector('button.notice').hidden"));
    // A single notice counts both files.
    EXPECT_EQ (run ("document.querySelector('button.notice').textContent").toString(), "2 user preset files skipped");
    // The notice's hint names the skipped files.
    EXPECT_TRUE ((bool) run ("document.querySelector('button.notice').dataset.hint.includes('one.json')"));
    // A click dismisses the notice.
    click ("button.notice");
    EXPECT_TRUE ((bool) run ("document.querySelector('button.notice').hidden"));
    // The broken files are removed once checked.
    folder.deleteRecursively();
}

void PageJourney::saveEditedCopiesBesideTheirSources()
{
    // A user preset in a category of its own: EDIT starts at its category; SAVE as offered keeps it.
    haveUserPreset ("Epsilon", "Test", 4.0);
    const auto epsilon = userFile ("Test/Epsilon.json");
    // Epsilon's bytes before any edit, to show the source file is never touched.
    const auto epsilonBytes = bytesOf (epsilon);
    pick ("Test", "Epsilon");
    beginEditing();
    // EDIT proposes the source's name with " (edited)" added, in the source's own category.
    EXPECT_EQ (run ("document.querySelector('.edit-bar input.name').value").toString(), "Epsilon (edited)");
    EXPECT_EQ (run ("document.querySelector('.edit-bar input.category').value").toString(), "Test");
    // A change, so there is something to save.
    dragAPoint (0, 2, 3000.0, 5.0);
    click (".edit-bar button.save");
    ASSERT_TRUE (waitFor ("window.varo.store.get('mode') === 'play'"));
    ASSERT_TRUE (plays ("Epsilon (edited)"));
    EXPECT_EQ (bytesOf (epsilon), epsilonBytes) << "the source is kept, byte for byte";
    // The copy gets a file of its own beside the source, with dashes for spaces:
    // "Test/Epsilon-(edited).json".
    EXPECT_TRUE (userFile ("Test/Epsilon-(edited).json").existsAsFile());
    // The source stays listed next to its copy.
    EXPECT_NE (processor().presetManager.findPreset ("Epsilon"), nullptr);
    // The log ends on what plays.
    EXPECT_TRUE (waitFor ("document.querySelector('.log .last').textContent === 'Preset loaded: Epsilon (edited)'")) << lastLogLine();

    // A factory preset: the category starts at "User", not at the one used last.
    pick ("General", "Top Loop Shaper");
    beginEditing();
    // For a factory preset the proposed category is User, even though the last save went to Test.
    EXPECT_EQ (run ("document.querySelector('.edit-bar input.category').value").toString(), "User");
    // Saved unchanged, as offered; the copy goes to the User folder under the proposed name.
    click (".edit-bar button.save");
    ASSERT_TRUE (waitFor ("window.varo.store.get('mode') === 'play'"));
    ASSERT_TRUE (plays ("Top Loop Shaper (edited)"));
    EXPECT_TRUE (userFile ("User/Top-Loop-Shaper-(edited).json").existsAsFile());
    EXPECT_NE (processor().presetManager.findPreset ("Top Loop Shaper"), nullptr) << "the factory preset stays listed";
    // Back on the factory preset before returning to Epsilon.
    pick ("General", "Top Loop Shaper");

    // And back on the user preset, its own category again.
    pick ("Test", "Epsilon");
    beginEditing();
    // Epsilon's own category is proposed again, not the User just used.
    EXPECT_EQ (run ("document.querySelector('.edit-bar input.category').value").toString(), "Test");
    // Nothing was changed, so one CLOSE leaves.
    click (".edit-bar button.close");
    ASSERT_TRUE (waitFor ("window.varo.store.get('mode') === 'play'"));
}

void PageJourney::askBeforeReplacingAnotherPreset()
{
    // The two are told apart by gain: Alpha's first point at +6 dB, Beta's at -6 dB.
    haveUserPreset ("Alpha", "Test", 6.0);
    haveUserPreset ("Beta", "Test", -6.0);
    const auto alpha = userFile ("Test/Alpha.json"), beta = userFile ("Test/Beta.json");
    const auto alphaBytes = bytesOf (alpha), betaBytes = bytesOf (beta);
    pick ("Test", "Beta");
    beginEditing();
    // Beta, being edited, gets Alpha's name in the same category.
    enter (".edit-bar input.name", "Alpha");

    // Asked in the page, naming the preset; Cancel is where the keys are; Cancel and Esc keep both.
    for (const auto* how : { "cancel", "escape" })
    {
        SCOPED_TRACE (how);
        click (".edit-bar button.save");
        ASSERT_TRUE (waitFor ("!document.querySelector('.edit-bar .ask').hidden"));
        EXPECT_TRUE ((bool) run ("document.querySelector('.edit-bar .ask .question').textContent.includes('\\u201CAlpha\\u201D')"));
        // button.close is the question's Cancel, and it holds the focus when the question appears.
        EXPECT_TRUE ((bool) run ("document.activeElement === document.querySelector('.edit-bar .ask button.close')")) << "Cancel is the default";
        EXPECT_TRUE (showsWhole (".edit-bar .ask button.close"));
        EXPECT_TRUE (showsWhole (".edit-bar .ask button.replace"));
        if (juce::String (how) == "cancel")
            click (".edit-bar .ask button.close");
        else
            key ("Escape");
        ASSERT_TRUE (waitFor ("document.querySelector('.edit-bar .ask').hidden"));
        // Said in a line read whole at every width.
        EXPECT_TRUE (waitFor ("document.querySelector('.edit-bar .status').textContent.startsWith('Not saved')"));
        EXPECT_TRUE (showsWhole (".edit-bar .status"));
        EXPECT_TRUE ((bool) run ("(() => { const e = document.querySelector('.edit-bar .status');"
                                 " return e.scrollWidth <= e.clientWidth + 1 && e.scrollHeight <= e.clientHeight + 1; })()")) << "the line is cut";
        // Gives any write time to reach disk before both files are compared byte for byte.
        pump (200);
        EXPECT_EQ (bytesOf (alpha), alphaBytes);
        EXPECT_EQ (bytesOf (beta), betaBytes);
        EXPECT_TRUE (processor().editModeActive.load()) << "still editing";
        EXPECT_EQ (run ("window.varo.store.get('mode')").toString(), "edit");
    }
    // Once the name is changed the line no longer holds, and goes.
    enter (".edit-bar input.name", "Alpha");
    EXPECT_TRUE (waitFor ("document.querySelector('.edit-bar .message').hidden"));
    // The question is pictured only at the larger size, and only when asked.
    if (GetParam().width == 1024)
    {
        click (".edit-bar button.save");
        ASSERT_TRUE (waitFor ("!document.querySelector('.edit-bar .ask').hidden"));
        pictureIfAsked (*harness->editor(), "editor-replace-question.png");
        click (".edit-bar .ask button.close");
        ASSERT_TRUE (waitFor ("document.querySelector('.edit-bar .ask').hidden"));
    }

    // Replace: Alpha's file holds Beta's copy; Beta stays; the saved preset plays.
    click (".edit-bar button.save");
    ASSERT_TRUE (waitFor ("!document.querySelector('.edit-bar .ask').hidden"));
    click (".edit-bar .ask button.replace");
    ASSERT_TRUE (waitFor ("window.varo.store.get('mode') === 'play'"));
    // Replacing writes Beta's edit over Alpha's file, and the preset now named Alpha plays.
    ASSERT_TRUE (plays ("Alpha"));
    EXPECT_EQ (bytesOf (beta), betaBytes);
    const auto replaced = Varo::readPresetFile (alpha);
    ASSERT_TRUE (replaced.has_value());
    EXPECT_EQ (replaced->name, "Alpha");
    // The bands stored under the name Alpha are Beta's, at -6 dB.
    EXPECT_NEAR (replaced->states[0][0].gain, -6.0f, 0.01f) << "Beta's bands";
    EXPECT_TRUE (bandsAre (replaced->states[0]));
    // Beta stays listed, since replacing another preset does not remove the source.
    EXPECT_NE (processor().presetManager.findPreset ("Beta"), nullptr);
}

void PageJourney::seeInEditModeWhatPlays()
{
    // A 16-state preset, so states 3, 5, 10 and 15 all exist.
    pick ("General", "Top Loop Shaper");
    beginEditing();
    // At EDIT, Morph sits on state 0, and the display must show what plays.
    EXPECT_TRUE (showsWhatPlays()) << "at EDIT";

    // A pick, then a drag of a point; Undo takes back the drag, not the pick.
    click (".edit-bar .tab[data-state='5']");
    // State 5 of 16 sits at 42.33 on Morph, which rounds to 42.
    ASSERT_TRUE (pumpUntil ([&] { return juce::roundToInt (processor().parameterSet.morph->get()) == 42; }, 5000));
    EXPECT_TRUE (showsWhatPlays()) << "state F picked";
    // State 5's point 1 as it was, to tell when the drag has been undone.
    const auto before = processor().presetManager.getWorkingPreset()->states[5][1];
    dragAPoint (5, 1, 700.0, -3.0);
    ASSERT_TRUE (pumpUntil ([&] { return std::abs (processor().presetManager.getWorkingPreset()->states[5][1].gain + 3.0f) < 0.5f; }, 5000));
    EXPECT_TRUE (showsWhatPlays()) << "after the drag";
    ASSERT_TRUE (waitFor ("!document.querySelector('button[data-action=undo]').disabled"));
    // The first undo takes back only the drag; Morph stays on state 5.
    click ("button[data-action=undo]");
    ASSERT_TRUE (pumpUntil ([&] { return processor().presetManager.getWorkingPreset()->states[5][1].gain == before.gain; }, 5000)) << "the drag is undone";
    EXPECT_EQ (juce::roundToInt (processor().parameterSet.morph->get()), 42) << "Morph stays";
    EXPECT_TRUE (waitFor ("window.varo.edit.shown().state === 5"));
    EXPECT_TRUE (showsWhatPlays()) << "after undo";
    // The page's copy of the working preset must show the undone gain too, not only the
    // processor's.
    EXPECT_TRUE (waitFor ("Math.abs(window.varo.store.get('working').states[5][1].gain - " + juce::String (before.gain) + ") < 0.001")) << "the page shows the undone point";

    // Undo again: the pick is taken back; the selection follows Morph.
    click ("button[data-action=undo]");
    // The second undo takes back the tab click, so Morph returns to 0, where EDIT left it; redo
    // puts it back on 42.
    ASSERT_TRUE (pumpUntil ([&] { return juce::roundToInt (processor().parameterSet.morph->get()) == 0; }, 5000));
    EXPECT_TRUE (showsWhatPlays()) << "after the second undo";
    click ("button[data-action=redo]");
    ASSERT_TRUE (pumpUntil ([&] { return juce::roundToInt (processor().parameterSet.morph->get()) == 42; }, 5000));
    EXPECT_TRUE (showsWhatPlays()) << "after redo";

    // Morph dragged onto a state, and between two: what plays is drawn; between, nothing to drag.
    dragMorphTo (127.0 * 10 / 15);
    // 127 * 10 / 15 is 84.67, state 10's exact position, so Morph lands on it.
    EXPECT_TRUE (showsWhatPlays()) << "dragged onto K";
    // Morph 63 lies between states 7 and 8, so the display shows no state and the hint says so.
    dragMorphTo (63.0);
    EXPECT_TRUE (showsWhatPlays()) << "dragged between states";
    EXPECT_EQ ((int) run ("window.varo.edit.shown().state"), -1);
    EXPECT_TRUE ((bool) run ("document.querySelector('.edit-bar .inspector .hint').textContent.startsWith('Morph is between')"));
    EXPECT_TRUE (showsWhole (".edit-bar .inspector .hint"));
    // The working preset as JSON before a drag between states; afterwards the text must be the
    // same.
    const auto workingBefore = Varo::presetToJson (*processor().presetManager.getWorkingPreset());
    // dragAPoint reads state 7's point, but with Morph between states the drag must change
    // nothing.
    dragAPoint (7, 1, 2000.0, 6.0);
    pump (300);
    EXPECT_EQ (Varo::presetToJson (*processor().presetManager.getWorkingPreset()), workingBefore) << "between states nothing is dragged";

    // The host's automation moves Morph: the selection follows.
    automateMorph (127.0f * 3 / 15);
    // 127 * 3 / 15 is 25.4, state 3's position, so the display follows automation to state 3.
    EXPECT_TRUE (showsWhatPlays()) << "automation onto D";
    EXPECT_TRUE (waitFor ("window.varo.edit.shown().state === 3"));
    // Morph 20 is 3.07 from state 2 (16.93), so it lies between states; 127 is state 15.
    automateMorph (20.0f);
    EXPECT_TRUE (showsWhatPlays()) << "automation between";
    automateMorph (127.0f);
    EXPECT_TRUE (showsWhatPlays()) << "automation onto P";
    EXPECT_TRUE (waitFor ("window.varo.edit.shown().state === 15"));
}

void PageJourney::leaveWithoutSavingAndFindMorphAsItWas()
{
    pick ("General", "Top Loop Shaper");
    for (const auto* how : { "close", "escape" })
    {
        SCOPED_TRACE (how);
        // Morph is put at 42 by automation before each EDIT, and leaving must restore it.
        automateMorph (42.0f);
        ASSERT_TRUE (waitFor ("Math.round(window.varo.store.get('morph')) === 42"));
        beginEditing();
        // Two tab clicks move Morph to 127 and then to 17 (state 2 at 16.93). Picking states is
        // not an unsaved change, so a single CLOSE or Escape leaves.
        click (".edit-bar .tab[data-state='15']");
        ASSERT_TRUE (pumpUntil ([&] { return juce::roundToInt (processor().parameterSet.morph->get()) == 127; }, 5000));
        click (".edit-bar .tab[data-state='2']");
        ASSERT_TRUE (pumpUntil ([&] { return juce::roundToInt (processor().parameterSet.morph->get()) == 17; }, 5000));
        if (juce::String (how) == "close")
            click (".edit-bar button.close");
        else
            key ("Escape");
        ASSERT_TRUE (waitFor ("window.varo.store.get('mode') === 'play'"));
        // Leaving puts Morph back at 42, where EDIT found it.
        EXPECT_TRUE (pumpUntil ([&] { return juce::roundToInt (processor().parameterSet.morph->get()) == 42; }, 5000))
            << "Morph " << processor().parameterSet.morph->get();
    }

    // A drag undone leaves nothing unsaved: CLOSE leaves at once.
    beginEditing();
    // Morph is still 42 from the loop above, which is state 5, so the drag below edits the state
    // Morph sits on.
    const auto before = processor().presetManager.getWorkingPreset()->states[5][1];
    dragAPoint (5, 1, 700.0, -3.0);
    ASSERT_TRUE (pumpUntil ([&] { return std::abs (processor().presetManager.getWorkingPreset()->states[5][1].gain + 3.0f) < 0.5f; }, 5000));
    // The drag is the first step since EDIT, so undo becomes available.
    ASSERT_TRUE (waitFor ("!document.querySelector('button[data-action=undo]').disabled")) << "the drag is the edit's first step";
    click ("button[data-action=undo]");
    ASSERT_TRUE (pumpUntil ([&] { return processor().presetManager.getWorkingPreset()->states[5][1].gain == before.gain; }, 5000));
    ASSERT_TRUE (waitFor ("Math.abs(window.varo.store.get('working').states[5][1].gain - " + juce::String (before.gain) + ") < 0.001"));
    // After the undo the preset equals what EDIT found, so one CLOSE leaves without asking.
    click (".edit-bar button.close");
    EXPECT_TRUE (waitFor ("window.varo.store.get('mode') === 'play'")) << "asked about unsaved changes after all";

    // A save leaves Morph where the user put it.
    beginEditing();
    // Morph goes to 127 before saving; a save keeps it there instead of restoring the Morph from
    // EDIT.
    click (".edit-bar .tab[data-state='15']");
    ASSERT_TRUE (pumpUntil ([&] { return juce::roundToInt (processor().parameterSet.morph->get()) == 127; }, 5000));
    enter (".edit-bar input.name", "Kept Where Put");
    click (".edit-bar button.save");
    ASSERT_TRUE (waitFor ("window.varo.store.get('mode') === 'play'"));
    ASSERT_TRUE (plays ("Kept Where Put"));
    // Gives any restoring time to happen before Morph is read.
    pump (300);
    EXPECT_EQ (juce::roundToInt (processor().parameterSet.morph->get()), 127);
}

void PageJourney::takeBackARemovedModulator()
{
    click (".mod-strip");
    ASSERT_TRUE (waitFor ("!document.querySelector('.modulation').classList.contains('collapsed')"));
    // One card of each of three kinds, each with a target.
    for (auto kind : { "lfo", "seq", "mseg" })
    {
        SCOPED_TRACE (kind);
        click ("button[data-add=" + juce::String (kind) + "]");
        ASSERT_TRUE (waitFor ("!!document.querySelector('.mod-card[data-kind=" + juce::String (kind) + "]')"));
        click (".mod-card[data-kind=" + juce::String (kind) + "] .add-target");
        ASSERT_TRUE (waitFor ("!!document.querySelector('.mod-card[data-kind=" + juce::String (kind) + "] .target-row')"));
    }
    // Settings of their own: the LFO's rate, phase and waveform, the sequencer's first step, a depth.
    const auto all = callNative ("getModulators");
    // Type codes are read back from getModulators: type 0 gets a configuration and a Morph depth,
    // type 2 a first step value, so a restored card must bring back more than defaults.
    for (int i = 0; i < all.size(); ++i)
    {
        // The id is read as an int, then written into the argument list as text.
        const auto id = juce::String ((int) all[i]["id"]);
        if ((int) all[i]["type"] == 0)
        {
            callNative ("setModulatorConfig", "[" + id + ", 3.5, 0, 3, 1, false, 0.25, 2, true]");
            callNative ("setModulatorTargetDepth", "[" + id + ", \"morph\", -0.4]");
        }
        if ((int) all[i]["type"] == 2)
            callNative ("setStepSequencerStepValue", "[" + id + ", 0, 0.9]");
    }
    // The page relists its cards after changes made through the natives.
    run ("window.varo.relistModulators(true); true");
    pump (300);

    /** The listing without the ids (which a restored modulator gets anew), in the plug-in's order. */
    const auto listing = [this]
    {
        // Sorted as text after the ids are removed, so only the set of settings and targets is
        // compared, whatever order the plug-in gives.
        auto list = callNative ("getModulators");
        juce::StringArray out;
        for (int i = 0; i < list.size(); ++i)
        {
            if (auto* o = list[i].getDynamicObject())
                o->removeProperty ("id");
            out.add (juce::JSON::toString (list[i], true));
        }
        out.sort (false);
        return out.joinIntoString ("\n");
    };
    struct Removal { const char* how; const char* kind; const char* label; };
    // Removals are taken back both by the offer's button and by the undo button. The LFO is
    // removed twice, so a restored card must be removable and restorable again.
    for (const auto& r : { Removal { "offer", "lfo", "Removed LFO 1" }, Removal { "undo", "seq", "Removed SEQ 1" }, Removal { "undo", "lfo", "Removed LFO 1" },
                           Removal { "offer", "mseg", "Removed MSEG 1" } })
    {
        SCOPED_TRACE (juce::String (r.how) + " " + r.kind);
        const auto before = listing();
        // Morph before the removal, which taking it back must not touch.
        const auto morph = processor().parameterSet.morph->get();
        const auto count = (int) run ("document.querySelectorAll('.mod-card').length");
        click (".mod-card[data-kind=" + juce::String (r.kind) + "] .remove");
        ASSERT_TRUE (waitFor ("document.querySelectorAll('.mod-card').length === " + juce::String (count - 1)));
        ASSERT_TRUE (waitFor ("!document.querySelector('.mod-undo').hidden"));
        // The offer names the removed card by kind and number.
        EXPECT_EQ (run ("document.querySelector('.mod-undo span').textContent").toString(), juce::String (r.label));
        EXPECT_TRUE (showsWhole (".mod-undo button"));
        if (juce::String (r.how) == "offer")
            click (".mod-undo button");
        else
        {
            ASSERT_TRUE (waitFor ("!document.querySelector('button[data-action=undo]').disabled"));
            click ("button[data-action=undo]");
        }
        ASSERT_TRUE (waitFor ("document.querySelectorAll('.mod-card').length === " + juce::String (count)));
        EXPECT_TRUE (waitFor ("document.querySelector('.mod-undo').hidden"));
        pump (300);
        // The restored card has the settings and targets it had.
        EXPECT_EQ (listing(), before) << "same settings and targets";
        EXPECT_EQ (processor().parameterSet.morph->get(), morph) << "nothing else was undone";
    }
}

void PageJourney::undoInEditModeReachesOnlyTheEdit()
{
    pick ("General", "Top Loop Shaper");
    const auto preset = processor().presetManager.findPreset ("Top Loop Shaper");
    // A reference to the processor's parameters, read by the lambdas below.
    auto& set = processor().parameterSet;

    // Four steps before EDIT: HP on, Morph typed as "k" (state K, 85), DELTA on, 4x.
    controlButton ("HP");
    // HP is switched on from the controls.
    ASSERT_TRUE (pumpUntil ([&] { return set.highpassEnabled->get(); }, 5000));
    // Morph typed as "k" lands on state 10 of 16, at 10 * 127 / 15 = 84.67, which rounds to 85.
    enter (".morph input.value", "k");
    ASSERT_TRUE (pumpUntil ([&] { return morph() == 85; }, 5000));
    controlButton ("DELTA");
    ASSERT_TRUE (pumpUntil ([&] { return set.delta->get(); }, 5000));
    // Oversampling is set through its list, found by the heading text of its control; a change
    // event makes the page act on the new value.
    run ("(() => { const s = [...document.querySelectorAll('#controls-slot .param')].find((p) => p.querySelector('.head span')?.textContent === 'Oversampling').querySelector('select');"
         " s.value = '2'; s.dispatchEvent(new Event('change', { bubbles: true })); return true; })()");
    ASSERT_TRUE (pumpUntil ([&] { return set.oversamplingFactor->getIndex() == 2; }, 5000));
    // True while all four steps are in place; checked again after each undo attempt in edit mode.
    const auto allFour = [&] { return set.highpassEnabled->get() && morph() == 85 && set.delta->get() && set.oversamplingFactor->getIndex() == 2; };

    // In edit mode, none of them is in reach: the button rests and the keys do nothing.
    beginEditing();
    // Undo is disabled at EDIT, since nothing has happened yet.
    EXPECT_TRUE (waitFor ("document.querySelector('button[data-action=undo]').disabled", 3000)) << "nothing to undo since EDIT";
    // Three clicks and three Ctrl+Z presses, none of which may reach the steps made before EDIT.
    for (int i = 0; i < 3; ++i)
    {
        click ("button[data-action=undo]");
        keyOnPage ("z", ", ctrlKey: true");
    }
    pump (400);
    EXPECT_TRUE (allFour());
    EXPECT_TRUE (bandsAre (preset->states[10])) << "K plays";

    // The edit's own steps (a pick, a drag) are undone one by one, and no further.
    click (".edit-bar .tab[data-state='3']");
    // State 3 sits at 25.4, which rounds to 25.
    ASSERT_TRUE (pumpUntil ([&] { return morph() == 25; }, 5000));
    const auto before = processor().presetManager.getWorkingPreset()->states[3][1];
    dragAPoint (3, 1, 700.0, -3.0);
    ASSERT_TRUE (pumpUntil ([&] { return std::abs (processor().presetManager.getWorkingPreset()->states[3][1].gain + 3.0f) < 0.5f; }, 5000));
    ASSERT_TRUE (waitFor ("!document.querySelector('button[data-action=undo]').disabled"));
    // Ctrl+Z with nothing focused is the plug-in's undo; it takes back the drag first, with Morph
    // still on state 3.
    keyOnPage ("z", ", ctrlKey: true");
    ASSERT_TRUE (pumpUntil ([&] { return std::abs (processor().presetManager.getWorkingPreset()->states[3][1].gain - before.gain) < 0.001f; }, 5000));
    EXPECT_EQ (morph(), 25);
    // The next Ctrl+Z takes back the tab click, putting Morph back at 85; undo is then disabled,
    // and a third Ctrl+Z changes nothing.
    keyOnPage ("z", ", ctrlKey: true");
    ASSERT_TRUE (pumpUntil ([&] { return morph() == 85; }, 5000));
    EXPECT_TRUE (waitFor ("document.querySelector('button[data-action=undo]').disabled"));
    keyOnPage ("z", ", ctrlKey: true");
    pump (400);
    EXPECT_TRUE (allFour());
    EXPECT_TRUE (bandsAre (preset->states[10]));

    // Back at the start: nothing unsaved, CLOSE leaves at once; the four steps are in reach again,
    // newest first.
    click (".edit-bar button.close");
    // CLOSE leaves at once, since both edit steps were undone.
    ASSERT_TRUE (waitFor ("window.varo.store.get('mode') === 'play'"));
    ASSERT_TRUE (waitFor ("!document.querySelector('button[data-action=undo]').disabled"));
    click ("button[data-action=undo]");
    // Undo reaches the steps made before EDIT again, newest first, starting with oversampling.
    EXPECT_TRUE (pumpUntil ([&] { return set.oversamplingFactor->getIndex() == 1 && set.delta->get(); }, 5000)) << "4x -> 2x first";
    click ("button[data-action=undo]");
    // Then DELTA goes, with Morph still at 85; then the typed Morph goes back to 0; then HP.
    EXPECT_TRUE (pumpUntil ([&] { return ! set.delta->get() && morph() == 85; }, 5000));
    click ("button[data-action=undo]");
    EXPECT_TRUE (pumpUntil ([&] { return morph() == 0 && set.highpassEnabled->get(); }, 5000));
    click ("button[data-action=undo]");
    EXPECT_TRUE (pumpUntil ([&] { return ! set.highpassEnabled->get(); }, 5000));
    EXPECT_TRUE (bandsAre (preset->states[0]));
    // No user file was written at any point.
    EXPECT_EQ (userFiles(), juce::StringArray()) << "nothing was written";
}

void PageJourney::leaveEditsUnsavedAndFindTheHistoryAsItWas()
{
    pick ("General", "Top Loop Shaper");
    const auto preset = processor().presetManager.findPreset ("Top Loop Shaper");
    // Morph typed as "c" lands on state 2, at 16.93, which rounds to 17; its bands are kept as
    // what played before any edit.
    enter (".morph input.value", "c");
    ASSERT_TRUE (pumpUntil ([&] { return morph() == 17; }, 5000));
    pump (200);
    const auto playedBefore = processor().getInterpolatedBands();

    // Three ways to leave: Escape with the name field focused, CLOSE, and Escape with nothing
    // focused.
    for (const auto* how : { "escape in the name", "close", "escape" })
    {
        SCOPED_TRACE (how);
        beginEditing();
        // Each round picks state 15, drags a point and picks state 6, so there is an unsaved
        // change and Morph has moved twice.
        click (".edit-bar .tab[data-state='15']");
        ASSERT_TRUE (pumpUntil ([&] { return morph() == 127; }, 5000));
        dragAPoint (15, 1, 700.0, -3.0);
        ASSERT_TRUE (pumpUntil ([&] { return std::abs (processor().presetManager.getWorkingPreset()->states[15][1].gain + 3.0f) < 0.5f; }, 5000));
        click (".edit-bar .tab[data-state='6']");
        // State 6 sits at 50.8, which rounds to 51.
        ASSERT_TRUE (pumpUntil ([&] { return morph() == 51; }, 5000));

        // Two presses each: the first asks about the unsaved change, the second leaves.
        for (int press = 0; press < 2; ++press)
        {
            if (juce::String (how) == "close")
                click (".edit-bar button.close");
            else if (juce::String (how) == "escape")
                keyOnPage ("Escape");
            else
                keyOn (".edit-bar input.name", "Escape");
            if (press == 0)
            {
                ASSERT_TRUE (statusSays ("Unsaved changes"));
            }
        }
        ASSERT_TRUE (waitFor ("window.varo.store.get('mode') === 'play'"));
        EXPECT_TRUE (pumpUntil ([&] { return morph() == 17; }, 5000)) << "Morph is back where it was at EDIT";
        EXPECT_TRUE (bandsAre (playedBefore)) << "what played before EDIT";
        // The edit's steps leave nothing to redo afterwards.
        EXPECT_TRUE (waitFor ("document.querySelector('button[data-action=redo]').disabled")) << "nothing of the edit to redo";
    }

    // One undo takes back the step before the edits, whatever they did.
    ASSERT_TRUE (waitFor ("!document.querySelector('button[data-action=undo]').disabled"));
    // After three rounds of edits, one undo takes back the typed Morph, so none of the edits
    // entered the history.
    click ("button[data-action=undo]");
    EXPECT_TRUE (pumpUntil ([&] { return morph() == 0; }, 5000));
    EXPECT_TRUE (bandsAre (preset->states[0]));
    EXPECT_EQ (userFiles(), juce::StringArray());
}

void PageJourney::removeAStateAndTakeItBackWithOneUndo()
{
    pick ("General", "Top Loop Shaper");
    const auto preset = processor().presetManager.findPreset ("Top Loop Shaper");
    beginEditing();
    click (".edit-bar .tab[data-state='10']");
    // State 10 at 84.67, which rounds to 85.
    ASSERT_TRUE (pumpUntil ([&] { return morph() == 85; }, 5000));

    // Removed: 15 states; Morph on the state that took K's place (L), which plays and can be edited.
    click (".edit-bar .state-tools button:nth-child(4)");
    // The fourth state tool removes the picked state, leaving 15.
    ASSERT_TRUE (pumpUntil ([&] { return processor().presetManager.getWorkingPreset()->states.size() == 15; }, 5000));
    // With 15 states, index 10 sits at 10 * 127 / 14 = 90.71, which rounds to 91. Morph stays on
    // index 10, which now holds the stored state 11.
    EXPECT_TRUE (pumpUntil ([&] { return morph() == 91; }, 5000));
    EXPECT_TRUE (waitFor ("document.querySelectorAll('.edit-bar .tab').length === 15 && window.varo.edit.shown().state === 10"));
    // The stored preset keeps all 16 states, so its state 11 is what now plays.
    EXPECT_TRUE (bandsAre (preset->states[11]));
    EXPECT_TRUE (showsWhatPlays());

    // One undo: 16 states, Morph on K again.
    keyOnPage ("z", ", ctrlKey: true");
    // One Ctrl+Z restores both the removed state and Morph at 85.
    ASSERT_TRUE (pumpUntil ([&] { return processor().presetManager.getWorkingPreset()->states.size() == 16 && morph() == 85; }, 5000));
    EXPECT_TRUE (waitFor ("document.querySelectorAll('.edit-bar .tab').length === 16 && window.varo.edit.shown().state === 10"));
    EXPECT_TRUE (bandsAre (preset->states[10]));
    EXPECT_TRUE (showsWhatPlays());

    // And one redo.
    keyOnPage ("Z", ", ctrlKey: true, shiftKey: true");
    // Ctrl+Shift+Z redoes the removal, with Morph again at 91.
    ASSERT_TRUE (pumpUntil ([&] { return processor().presetManager.getWorkingPreset()->states.size() == 15 && morph() == 91; }, 5000));
    EXPECT_TRUE (showsWhatPlays());
    EXPECT_EQ (userFiles(), juce::StringArray()) << "nothing was written";
}

void PageJourney::undoARemovedModulatorAfterItsOffer()
{
    click (".mod-strip");
    ASSERT_TRUE (waitFor ("!document.querySelector('.modulation').classList.contains('collapsed')"));
    // Three cards; the env card then gets a target, which the assertion below shows modulates
    // Morph.
    for (auto kind : { "lfo", "env", "seq" })
    {
        click ("button[data-add=" + juce::String (kind) + "]");
        ASSERT_TRUE (waitFor ("!!document.querySelector('.mod-card[data-kind=" + juce::String (kind) + "]')"));
    }
    click (".mod-card[data-kind=env] .add-target");
    ASSERT_TRUE (waitFor ("!!document.querySelector('.mod-card[data-kind=env] .target-row')"));
    // The cards' ids in page order, to show that a restored card returns to its place under its
    // id.
    const auto order = [this] { return run ("[...document.querySelectorAll('.mod-card')].map((c) => c.dataset.id).join(',')").toString(); };
    const auto cards = order();
    const auto listing = juce::JSON::toString (callNative ("getModulators"));
    ASSERT_TRUE (processor().modulationEngine.isTargetModulated ("morph"));

    click (".mod-card[data-kind=env] .remove");
    ASSERT_TRUE (waitFor ("!document.querySelector('.mod-card[data-kind=env]')"));
    // Removing the card stops the modulation of Morph at once.
    EXPECT_FALSE (processor().modulationEngine.isTargetModulated ("morph"));
    // The offer to take the card back runs out; the wait allows 14 s for it to hide.
    ASSERT_TRUE (waitFor ("document.querySelector('.mod-undo').hidden", 14000)) << "the offer ends after 12 s";

    // A newer step, then Undo twice: first the Morph move, then the removal; the card returns to its place.
    dragMorphTo (51.0);
    // A newer step after the removal: Morph dragged to 51.
    ASSERT_TRUE (pumpUntil ([&] { return morph() == 51; }, 5000));
    // The first undo takes back only the Morph move.
    click ("button[data-action=undo]");
    ASSERT_TRUE (pumpUntil ([&] { return morph() == 0; }, 5000));
    EXPECT_TRUE (waitFor ("!document.querySelector('.mod-card[data-kind=env]')")) << "the Morph move, not the removal";
    ASSERT_TRUE (waitFor ("!document.querySelector('button[data-action=undo]').disabled"));
    // The second undo brings the card back, even though the offer has gone.
    click ("button[data-action=undo]");
    ASSERT_TRUE (waitFor ("!!document.querySelector('.mod-card[data-kind=env]')"));
    EXPECT_EQ (order(), cards) << "in its place, under its id";
    // This listing keeps the ids, so the card must return under its old id.
    EXPECT_EQ (juce::JSON::toString (callNative ("getModulators")), listing);
    EXPECT_TRUE (processor().modulationEngine.isTargetModulated ("morph")) << "and it modulates again";
    EXPECT_EQ (morph(), 0);

    // Redo removes it again; undo brings it back.
    click ("button[data-action=redo]");
    // Redo removes the card again, and undo restores it again, in its place.
    ASSERT_TRUE (waitFor ("!document.querySelector('.mod-card[data-kind=env]')"));
    click ("button[data-action=undo]");
    ASSERT_TRUE (waitFor ("!!document.querySelector('.mod-card[data-kind=env]')"));
    EXPECT_EQ (order(), cards);
    EXPECT_EQ (userFiles(), juce::StringArray()) << "nothing was written";
}

void PageJourney::saveNamesAsTyped()
{
    beginEditing();

    // Blanks only: refused as an empty name is; nothing written.
    typeInto (".edit-bar input.name", "   ");
    // press acts like a real mouse press, so the name field loses focus before the save.
    press (".edit-bar button.save");
    // A name of blanks is refused like an empty one, and nothing is written.
    ASSERT_TRUE (statusSays ("Preset name cannot be empty"));
    EXPECT_TRUE (processor().editModeActive.load());
    EXPECT_EQ (userFiles(), juce::StringArray());

    // Blanks around a name are not part of it; "vocals" joins the existing "Vocals".
    typeInto (".edit-bar input.name", "  My Vocal  ");
    // Lowercase "vocals" is saved into the existing Vocals folder, so case alone does not make a
    // new category.
    typeInto (".edit-bar input.category", "vocals");
    press (".edit-bar button.save");
    ASSERT_TRUE (waitFor ("window.varo.store.get('mode') === 'play'"));
    ASSERT_TRUE (plays ("My Vocal"));
    // Both the file name and the name inside use the trimmed name, with a dash for the space in
    // the file name.
    EXPECT_EQ (userFiles(), juce::StringArray ("Vocals/My-Vocal.json : My Vocal"));
    EXPECT_TRUE (waitFor ("document.querySelector('select.category').value === 'Vocals' && document.querySelector('select.preset').value === 'My Vocal'"));

    // Keys that arrive after the click on SAVE (as WebKit delivers them on a busy machine) still
    // count: the field keeps the focus, and the save waits for them.
    beginEditing();
    typeInto (".edit-bar input.name", "Lost Test 1 ");
    // The press and the key come in one script run, so the key arrives after the press, yet "B"
    // must end up in the saved name.
    run ("window.__t.press('.edit-bar button.save'); window.__t.type('B'); true");
    ASSERT_TRUE (waitFor ("window.varo.store.get('mode') === 'play'"));
    ASSERT_TRUE (plays ("Lost Test 1 B"));
    // The edit started from My Vocal, so the copy goes to Vocals too.
    EXPECT_TRUE (userFiles().contains ("Vocals/Lost-Test-1-B.json : Lost Test 1 B")) << userFiles().joinIntoString ("\n");

    // Enter in the name saves; a taken name asks, as SAVE does.
    beginEditing();
    typeInto (".edit-bar input.name", "My Vocal");
    keyOn (".edit-bar input.name", "Enter");
    // Enter in the name field saves; My Vocal is taken, so the replace question comes, and Escape
    // then dismisses it.
    ASSERT_TRUE (waitFor ("!document.querySelector('.edit-bar .ask').hidden"));
    EXPECT_TRUE ((bool) run ("document.querySelector('.edit-bar .ask .question').textContent.includes('\\u201CMy Vocal\\u201D')"));
    key ("Escape");
    ASSERT_TRUE (waitFor ("document.querySelector('.edit-bar .ask').hidden"));
    typeInto (".edit-bar input.name", "Entered");
    keyOn (".edit-bar input.name", "Enter");
    ASSERT_TRUE (waitFor ("window.varo.store.get('mode') === 'play'"));
    ASSERT_TRUE (plays ("Entered"));

    // Listed at once where it belongs: after "Entered" and before "Lost Test 1 B" and "My Vocal".
    EXPECT_TRUE (waitFor ("(() => { const names = [...document.querySelectorAll('select.preset option')].map((o) => o.value);"
                          " const i = names.indexOf('Entered'), j = names.indexOf('Lost Test 1 B'), k = names.indexOf('My Vocal');"
                          " return i >= 0 && i < j && j < k; })()"))
        << run ("[...document.querySelectorAll('select.preset option')].map((o) => o.value).join(' | ')").toString();

    // A category that leads out of the user folder is refused, saying what a category may be.
    beginEditing();
    // A category with parent steps is refused with a message about what a category may be.
    typeInto (".edit-bar input.category", "../../Escape");
    press (".edit-bar button.save");
    ASSERT_TRUE (statusSays ("A category is a folder name"));
    EXPECT_TRUE (showsWhole (".edit-bar .status"));
    // Only three files exist: My Vocal, Lost Test 1 B and Entered.
    EXPECT_EQ (userFiles().size(), 3);
    // No folder was made beside the user presets folder.
    EXPECT_FALSE (Varo::PresetManager::getUserPresetsDirectory().getSiblingFile ("Escape").exists());

    // The suggestions, in order.
    run ("(() => { const i = document.querySelector('.edit-bar input.category'); i.focus(); i.value = ''; i.dispatchEvent(new Event('input', { bubbles: true })); return true; })()");
    // An emptied category field opens the suggestions.
    ASSERT_TRUE (waitFor ("!!document.querySelector('.menu.suggestions')"));
    // More than three suggestions, in order ignoring case and accents (localeCompare with base
    // sensitivity): none comes after the one following it.
    EXPECT_TRUE ((bool) run ("(() => { const t = [...document.querySelectorAll('.menu.suggestions .item')].map((i) => i.textContent);"
                             " return t.length > 3 && t.every((x, i) => i === 0 || t[i - 1].localeCompare(x, undefined, { sensitivity: 'base' }) <= 0); })()"));
}

void PageJourney::keepKeysTypedBeforeAClickElsewhere()
{
    beginEditing();
    // Reads a field's value by its selector.
    const auto value = [&] (const char* selector) { return run ("document.querySelector('" + juce::String (selector) + "').value").toString(); };
    const auto categoryBefore = value (".edit-bar input.category");

    // The name's last keys arrive after a press in the category: they finish the name.
    typeInto (".edit-bar input.name", "Late ");
    // The press moves the focus to the category field, yet the late keys still finish the name,
    // and the category is unchanged.
    EXPECT_TRUE (pressAheadOfKeys (".edit-bar input.category", "Keys B"));
    EXPECT_EQ (value (".edit-bar input.name"), "Late Keys B");
    EXPECT_EQ (value (".edit-bar input.category"), categoryBefore);
    EXPECT_TRUE ((bool) run ("document.activeElement === document.querySelector('.edit-bar input.category')"));

    // Keys pressed after it go where the focus went.
    run ("window.__t.type('x'); true");
    // A key typed after the press goes to the category, where the focus now is.
    EXPECT_EQ (value (".edit-bar input.category"), categoryBefore + "x");
    EXPECT_EQ (value (".edit-bar input.name"), "Late Keys B");
    // The category is put back for the next check.
    typeInto (".edit-bar input.category", categoryBefore);

    // Nor does a press on a state's button take them (a space there would press the button).
    typeInto (".edit-bar input.name", "Space");
    // Late keys after a press on a state tab still go to the name; the space among them must not
    // press the tab.
    EXPECT_TRUE (pressAheadOfKeys (".edit-bar .tabs button:nth-child(2)", " Bar"));
    EXPECT_EQ (value (".edit-bar input.name"), "Space Bar");

    // Backspace pressed before the press takes its character back.
    typeInto (".edit-bar input.name", "Typos");
    // A late Backspace removes the last character of the name, leaving "Typo".
    EXPECT_TRUE (pressAheadOfKeys (".edit-bar input.category", juce::StringArray ("Backspace")));
    press (".edit-bar button.save");
    ASSERT_TRUE (waitFor ("window.varo.store.get('mode') === 'play'"));
    ASSERT_TRUE (plays ("Typo"));
    // The file list holds a file whose name inside is Typo.
    EXPECT_TRUE (userFiles().joinIntoString ("\n").contains (" : Typo")) << userFiles().joinIntoString ("\n");
}

void PageJourney::startANewPresetOnAState()
{
    pick ("General", "Top Loop Shaper");
    // Morph typed as "k" lands on state 10, at 85; the bands playing there are kept for comparison
    // after leaving.
    enter (".morph input.value", "k");
    ASSERT_TRUE (pumpUntil ([&] { return morph() == 85; }, 5000));
    pump (200);
    const auto playedBefore = processor().getInterpolatedBands();

    // NEW is found among the header's buttons by its text.
    run ("[...document.querySelectorAll('.header button')].find((b) => b.textContent === 'NEW').click(); true");
    ASSERT_TRUE (waitFor ("!document.querySelector('.new-form').hidden"));
    typeInto (".new-form input.name", "Fresh");
    // The form's list is set to the value 16.
    enter (".new-form select", "16");
    // press, so the name field loses focus before the form saves, as with a real click.
    press (".new-form button.save");
    ASSERT_TRUE (waitFor ("window.varo.store.get('mode') === 'edit'"));

    // On state A: Morph moved there, the point line offers the points, a drag edits them.
    EXPECT_TRUE (pumpUntil ([&] { return morph() == 0; }, 5000));
    // The new preset's state 0 is shown, and the hint does not say Morph is between states.
    EXPECT_TRUE (waitFor ("window.varo.edit.shown().state === 0"));
    EXPECT_FALSE ((bool) run ("document.querySelector('.edit-bar .inspector .hint').textContent.startsWith('Morph is between')"));
    EXPECT_EQ (processor().editStateIndex.load(), 0);
    // Point 5 of state 0 goes to 900 Hz at +6 dB.
    dragAPoint (0, 5, 900.0, 6.0);
    ASSERT_TRUE (pumpUntil ([&] { return std::abs (processor().presetManager.getWorkingPreset()->states[0][5].gain - 6.0f) < 0.5f; }, 5000));
    // While the new preset is being edited, its working state 0 is what plays.
    EXPECT_TRUE (bandsAre (processor().presetManager.getWorkingPreset()->states[0])) << "what plays is what is edited";

    // CLOSE, twice (unsaved): Morph back on K, the preset before plays, nothing written.
    click (".edit-bar button.close");
    // The drag makes the first CLOSE ask and the second leave.
    ASSERT_TRUE (statusSays ("Unsaved changes"));
    click (".edit-bar button.close");
    ASSERT_TRUE (waitFor ("window.varo.store.get('mode') === 'play'"));
    // Morph returns to 85, and the preset from before NEW plays with the bands it had.
    EXPECT_TRUE (pumpUntil ([&] { return morph() == 85; }, 5000));
    EXPECT_TRUE (plays ("Top Loop Shaper"));
    EXPECT_TRUE (bandsAre (playedBefore)) << "what played before NEW";
    EXPECT_EQ (userFiles(), juce::StringArray());
}

void PageJourney::useEscEnterAndTheUndoKeys()
{
    pick ("General", "Top Loop Shaper");
    beginEditing();
    // Point 1 of state 0 before the drag; right after the pick, Morph is on state 0.
    const auto before = processor().presetManager.getWorkingPreset()->states[0][1];
    dragAPoint (0, 1, 700.0, -3.0);
    ASSERT_TRUE (pumpUntil ([&] { return std::abs (processor().presetManager.getWorkingPreset()->states[0][1].gain + 3.0f) < 0.5f; }, 5000));
    // True while the drag is in place.
    const auto dragged = [&] { return std::abs (processor().presetManager.getWorkingPreset()->states[0][1].gain + 3.0f) < 0.5f; };

    // Ctrl+Z in a text field is the field's own; anywhere else it is the plug-in's.
    keyOn (".edit-bar input.name", "z", ", ctrlKey: true");
    // Ctrl+Z with the name field focused is left to the field, so the drag is still there after
    // 400 ms.
    pump (400);
    EXPECT_TRUE (dragged());
    keyOnPage ("z", ", ctrlKey: true");
    ASSERT_TRUE (pumpUntil ([&] { return std::abs (processor().presetManager.getWorkingPreset()->states[0][1].gain - before.gain) < 0.001f; }, 5000));
    // Ctrl+Y with nothing focused redoes the drag.
    keyOnPage ("y", ", ctrlKey: true");
    ASSERT_TRUE (pumpUntil (dragged, 5000));

    // Esc in the category field with its suggestions open: the list closes, nothing else.
    run ("(() => { const i = document.querySelector('.edit-bar input.category'); i.focus(); i.value = ''; i.dispatchEvent(new Event('input', { bubbles: true })); return true; })()");
    // Emptying the category field opens the page's suggestions.
    ASSERT_TRUE (waitFor ("!!document.querySelector('.menu.suggestions')"));
    // Escape with the suggestions open closes them, and no message appears.
    key ("Escape");
    ASSERT_TRUE (waitFor ("!document.querySelector('.menu.suggestions')"));
    EXPECT_TRUE ((bool) run ("document.querySelector('.edit-bar .message').hidden"));
    EXPECT_TRUE (processor().editModeActive.load());

    // Then Esc in the field asks, and Esc in the name leaves.
    key ("Escape");
    // The focus is still in the category field, and this Escape asks about the unsaved drag.
    ASSERT_TRUE (statusSays ("Unsaved changes"));
    // Escape from the name field leaves, dropping the drag.
    keyOn (".edit-bar input.name", "Escape");
    ASSERT_TRUE (waitFor ("window.varo.store.get('mode') === 'play'"));
    EXPECT_FALSE (processor().editModeActive.load());
    EXPECT_TRUE (plays ("Top Loop Shaper"));
    EXPECT_EQ (userFiles(), juce::StringArray()) << "nothing was written";
}

void PageJourney::renameMoveAndDeleteUserPresets()
{
    // Two user presets in different categories, told apart by gain.
    haveUserPreset ("Quick B", "User", 4.0);
    haveUserPreset ("Alpha", "Vocals", -5.0);
    // Quick B's file as text, to compare with the moved and renamed files.
    const auto quickBytes = userFile ("User/Quick-B.json").loadFileAsString().toStdString();
    pick ("User", "Quick B");
    // A copy of the preset, so its bands can be checked after its file is moved, renamed and
    // deleted.
    const auto quick = *processor().presetManager.findPreset ("Quick B");

    // A factory preset offers none of it.
    pick ("General", "Top Loop Shaper");
    // The list's own menu opens on a mouse press; for a factory preset it has no rename or delete
    // entry.
    run ("document.querySelector('select.preset').dispatchEvent(new MouseEvent('mousedown', { bubbles: true, cancelable: true, button: 0 })); true");
    ASSERT_TRUE (waitFor ("!!document.querySelector('.menu')"));
    EXPECT_FALSE ((bool) run ("[...document.querySelectorAll('.menu .item')].some((i) => i.textContent.startsWith('Rename') || i.textContent.startsWith('Delete'))"));
    // A press elsewhere closes the menu.
    run ("document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true })); true");
    pick ("User", "Quick B");

    // Moved to another category under the same name ("vocals" joins "Vocals"): every other byte kept.
    pickInMenu ("select.preset", "Rename or move \u201CQuick B\u201D\u2026");
    // The manage slot opens with its apply button shown whole.
    ASSERT_TRUE (waitFor ("!document.querySelector('#manage-slot').hidden"));
    EXPECT_TRUE (showsWhole ("#manage-slot button.apply"));
    typeInto ("#manage-slot input.category", "vocals");
    // With only the category changed, the apply button reads MOVE.
    EXPECT_EQ (run ("document.querySelector('#manage-slot button.apply').textContent").toString(), "MOVE");
    press ("#manage-slot button.apply");
    ASSERT_TRUE (waitFor ("document.querySelector('#manage-slot').hidden"));
    EXPECT_FALSE (userFile ("User/Quick-B.json").exists());
    // The moved file must equal the original text with only the name and category rewritten by
    // withNameAndCategory, so every other byte is kept.
    EXPECT_EQ (userFile ("Vocals/Quick-B.json").loadFileAsString().toStdString(), *Varo::withNameAndCategory (quickBytes, "Quick B", { "Vocals" }));
    EXPECT_TRUE (plays ("Quick B"));
    // Moving does not interrupt what plays.
    EXPECT_TRUE (bandsAre (quick.states[0])) << "it plays on, unchanged";
    EXPECT_TRUE (waitFor ("document.querySelector('select.category').value === 'Vocals' && document.querySelector('select.preset').value === 'Quick B'"));

    // Renamed: it plays on under the new name.
    pickInMenu ("select.preset", "Rename or move \u201CQuick B\u201D\u2026");
    typeInto ("#manage-slot input.name", "Quick C");
    // Enter in the name field applies the rename.
    keyOn ("#manage-slot input.name", "Enter");
    ASSERT_TRUE (waitFor ("document.querySelector('#manage-slot').hidden"));
    EXPECT_EQ (userFile ("Vocals/Quick-C.json").loadFileAsString().toStdString(), *Varo::withNameAndCategory (quickBytes, "Quick C", { "Vocals" }));
    EXPECT_TRUE (plays ("Quick C"));
    EXPECT_TRUE (waitFor ("document.querySelector('select.preset').value === 'Quick C'"));
    // Quick B is gone, and Vocals holds Alpha and Quick C.
    EXPECT_EQ (userFiles(), juce::StringArray ({ "Vocals/Alpha.json : Alpha", "Vocals/Quick-C.json : Quick C" }));

    // Onto another preset's name: asked, Cancel (and Esc) keep both; Replace replaces.
    const auto alphaBytes = bytesOf (userFile ("Vocals/Alpha.json"));
    pickInMenu ("select.preset", "Rename or move \u201CQuick C\u201D\u2026");
    typeInto ("#manage-slot input.name", "Alpha");
    // Renaming onto Alpha asks first; the question names Alpha and starts with the focus on
    // Cancel.
    press ("#manage-slot button.apply");
    ASSERT_TRUE (waitFor ("!document.querySelector('#manage-slot .ask').hidden"));
    EXPECT_TRUE ((bool) run ("document.activeElement === document.querySelector('#manage-slot .ask button.close')")) << "Cancel is the default";
    EXPECT_TRUE ((bool) run ("document.querySelector('#manage-slot .ask .question').textContent.includes('\\u201CAlpha\\u201D')"));
    key ("Escape");
    ASSERT_TRUE (waitFor ("document.querySelector('#manage-slot .ask').hidden"));
    // After Escape, both files are as they were.
    EXPECT_EQ (bytesOf (userFile ("Vocals/Alpha.json")), alphaBytes);
    EXPECT_TRUE (userFile ("Vocals/Quick-C.json").existsAsFile());
    press ("#manage-slot button.apply");
    ASSERT_TRUE (waitFor ("!document.querySelector('#manage-slot .ask').hidden"));
    click ("#manage-slot .ask button.replace");
    ASSERT_TRUE (waitFor ("document.querySelector('#manage-slot').hidden"));
    // Replace leaves a single file, Alpha's, holding what was Quick C.
    EXPECT_EQ (userFiles(), juce::StringArray ("Vocals/Alpha.json : Alpha"));
    EXPECT_TRUE (plays ("Alpha"));
    // The bands playing are still those of Quick B, now under the name Alpha.
    EXPECT_TRUE (bandsAre (quick.states[0])) << "Quick B's bands, now named Alpha";

    // Deleted: asked first, then into the desktop's trash; what plays plays on.
    pickInMenu ("select.preset", "Delete \u201C" "Alpha\u201D\u2026");
    // Delete asks first, with the focus on Cancel; the confirming button is the one with the class
    // replace.
    ASSERT_TRUE (waitFor ("!document.querySelector('#manage-slot .ask').hidden"));
    EXPECT_TRUE ((bool) run ("document.activeElement === document.querySelector('#manage-slot .ask button.close')"));
    EXPECT_TRUE (showsWhole ("#manage-slot .ask button.replace"));
    click ("#manage-slot .ask button.replace");
    ASSERT_TRUE (waitFor ("document.querySelector('#manage-slot').hidden"));
    EXPECT_EQ (userFiles(), juce::StringArray());
    // The trash is looked for under XDG_DATA_HOME: the file goes to files/, and an info file
    // recording its former path goes to info/, following the freedesktop trash layout.
    const auto trash = juce::File (juce::SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", {})).getChildFile ("Trash");
    EXPECT_TRUE (trash.getChildFile ("files/Alpha.json").existsAsFile());
    // The info file's Path line must hold the former path as trashInfoPath renders it.
    EXPECT_TRUE (trash.getChildFile ("info/Alpha.json.trashinfo").loadFileAsString().contains ("Path=" + Varo::Platform::trashInfoPath (userFile ("Vocals/Alpha.json").getFullPathName().toStdString())));
    // Once deleted, the preset is no longer listed, yet its name stays current and its bands play
    // on.
    EXPECT_EQ (processor().presetManager.findPreset ("Alpha"), nullptr);
    EXPECT_EQ (processor().getCurrentPresetName(), "Alpha");
    EXPECT_TRUE (bandsAre (quick.states[0]));
    EXPECT_TRUE (waitFor ("![...document.querySelectorAll('select.preset option')].some((o) => o.value === 'Alpha')"));
}

/** The page's layout faults, measured in its own layout: texts cut or spilling out of their boxes
    (inputs and lists measured by the width of what they show), visible labels that overlap (the
    display's axis labels included), edge marks over axis labels, content wider than its
    scrolling box, and scrollbars too short to hold a thumb (a stub beside a box of one row). Texts that end in "…" by design (long preset names, the log's last line, messages)
    are left out. */
const char* const layoutFaultsScript = R"js((() => {
  const faults = [];
  const name = (e) => (e.id ? '#' + e.id : e.tagName.toLowerCase() + (e.className && typeof e.className === 'string' ? '.' + e.className.trim().split(/\s+/).join('.') : ''));
  const ellipsisByDesign = '.choice select, .choice .shown, .log .bar .last, .status, button.notice, .inspector .hint, .hint-tip, .menu';
  const measure = document.createElement('canvas').getContext('2d');
  const textWidth = (e, text) => {
    const cs = getComputedStyle(e);
    measure.font = `${cs.fontStyle} ${cs.fontWeight} ${cs.fontSize} ${cs.fontFamily}`;
    return measure.measureText(text).width + (parseFloat(cs.letterSpacing) || 0) * text.length;
  };
  const shown = (e) => e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden' && !e.closest('.hint-tip, .menu, select');
  const ownText = (e) => [...e.childNodes].filter((n) => n.nodeType === 3 && n.textContent.trim());
  const textRect = (nodes) => {
    let r = null;
    for (const n of nodes) { const range = document.createRange(); range.selectNodeContents(n);
      for (const b of range.getClientRects()) if (b.width > 0 && b.height > 0) r = r ? { left: Math.min(r.left, b.left), top: Math.min(r.top, b.top), right: Math.max(r.right, b.right), bottom: Math.max(r.bottom, b.bottom) } : { left: b.left, top: b.top, right: b.right, bottom: b.bottom }; }
    return r;
  };
  // What of a box its clipping and scrolling ancestors leave visible (null: nothing). The area
  // under the header scrolls as the page did: what it holds is measured wherever it is scrolled.
  const clipped = (e, r) => {
    let out = { ...r };
    for (let a = e.parentElement; a && a !== document.body; a = a.parentElement) {
      const cs = getComputedStyle(a);
      if ((cs.overflowX === 'visible' && cs.overflowY === 'visible') || a.id === 'page-scroll') continue;
      const b = a.getBoundingClientRect();
      out = { left: Math.max(out.left, b.left), top: Math.max(out.top, b.top), right: Math.min(out.right, b.right), bottom: Math.min(out.bottom, b.bottom) };
      if (out.right - out.left < 1 || out.bottom - out.top < 1) return null;
    }
    return out;
  };
  const labels = [];
  for (const e of document.querySelectorAll('body *')) {
    if (!shown(e) || e.closest(ellipsisByDesign)) continue;
    const box = e.getBoundingClientRect();
    if (e.matches('input[type=text], input:not([type])')) {
      if (e.value && textWidth(e, e.value) > e.clientWidth - parseFloat(getComputedStyle(e).paddingLeft) - parseFloat(getComputedStyle(e).paddingRight) + 1)
        faults.push(`cut: "${e.value}" in ${name(e)} (${Math.round(box.width)} px)`);
      const v = clipped(e, box); if (v) labels.push({ e, r: v, what: e.value || name(e) });
      continue;
    }
    if (e.matches('select')) continue;
    const nodes = ownText(e);
    if (!nodes.length) continue;
    const text = nodes.map((n) => n.textContent.trim()).join(' ');
    const t = textRect(nodes);
    if (!t) continue;
    if (t.left < box.left - 1 || t.right > box.right + 1 || t.top < box.top - 1 || t.bottom > box.bottom + 1)
      faults.push(`spills: "${text}" out of ${name(e)}`);
    else if (e.scrollWidth > e.clientWidth + 1 && getComputedStyle(e).overflowX !== 'visible')
      faults.push(`cut: "${text}" in ${name(e)}`);
    const v = clipped(e, t); if (v) labels.push({ e, r: v, what: text });
  }
  for (const e of document.querySelectorAll('select')) {
    if (!e.getClientRects().length || getComputedStyle(e).visibility === 'hidden' || e.closest('.menu') || e.matches(ellipsisByDesign)) continue;
    const option = e.options[e.selectedIndex];
    const cs = getComputedStyle(e);
    if (option && textWidth(e, option.textContent) > e.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight) + 1)
      faults.push(`cut: "${option.textContent}" in ${name(e)} (${Math.round(e.getBoundingClientRect().width)} px)`);
    const v = clipped(e, e.getBoundingClientRect()); if (v) labels.push({ e, r: v, what: option ? option.textContent : name(e) });
  }
  // The display's axis labels, in the page's coordinates.
  const d = window.varo.display, c = d.canvas.getBoundingClientRect();
  const axis = (d.labels || []).map((l) => ({ what: 'axis ' + l.text, r: { left: c.left + l.left, right: c.left + l.right, top: c.top + l.top, bottom: c.top + l.bottom } }));
  for (const a of axis)
    if (a.r.left < c.left || a.r.right > c.right || a.r.top < c.top || a.r.bottom > c.bottom) faults.push(`${a.what} leaves the display`);
  for (const m of d.marks || []) for (const a of axis)
    if (c.left + m.left < a.r.right && a.r.left < c.left + m.right && c.top + m.top < a.r.bottom && a.r.top < c.top + m.bottom)
      faults.push(`an edge mark over ${a.what}`);
  // Axis labels keep a space between them ("100" and "200" side by side read as "100200").
  for (let i = 0; i < axis.length; ++i) for (let k = i + 1; k < axis.length; ++k) {
    const a = axis[i].r, b = axis[k].r;
    if (Math.min(a.bottom, b.bottom) > Math.max(a.top, b.top) && Math.min(a.right, b.right) - Math.max(a.left, b.left) > -3)
      faults.push(`${axis[i].what} and ${axis[k].what} run together`);
  }
  const all = labels.concat(axis);
  const meet = (a, b) => Math.min(a.right, b.right) - Math.max(a.left, b.left) > 1 && Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > 1;
  for (let i = 0; i < all.length; ++i) for (let k = i + 1; k < all.length; ++k) {
    const a = all[i], b = all[k];
    if (a.e && b.e && (a.e.contains(b.e) || b.e.contains(a.e))) continue;
    if (meet(a.r, b.r)) faults.push(`overlap: "${a.what}" / "${b.what}"`);
  }
  // The window itself never scrolls (the header would leave it).
  for (const e of [document.body, document.documentElement])
    if (e.scrollHeight > e.clientHeight + 1) faults.push(`${name(e)} scrolls (${e.scrollHeight} > ${e.clientHeight})`);
  // Nothing is wider than its scrolling box (but a row of states made to scroll sideways).
  for (const e of [document.body, document.documentElement, ...document.querySelectorAll('#page-scroll, .mod-list, .tabs, .log .lines')]) {
    if (!e.getClientRects().length || e.scrollWidth <= e.clientWidth + 1) continue;
    if (e.matches('.tabs') && getComputedStyle(e).flexWrap === 'nowrap') continue;
    const edge = e.getBoundingClientRect().left + e.clientWidth;
    const widest = [...e.querySelectorAll('*')].filter((c) => c.getBoundingClientRect().right > edge + 1).map((c) => `${name(c.parentElement)} > ${name(c)}`).slice(-3);
    faults.push(`${name(e)} scrolls sideways (${e.scrollWidth} > ${e.clientWidth}): ${widest.join(', ')}`);
  }
  for (const e of document.querySelectorAll('body *')) {
    const cs = getComputedStyle(e);
    if (!e.getClientRects().length || !/auto|scroll/.test(cs.overflowX + cs.overflowY)) continue;
    const upright = e.offsetWidth - e.clientWidth - parseFloat(cs.borderLeftWidth) - parseFloat(cs.borderRightWidth) > 1;
    const lying = e.offsetHeight - e.clientHeight - parseFloat(cs.borderTopWidth) - parseFloat(cs.borderBottomWidth) > 1;
    if ((upright && e.clientHeight < 40) || (lying && e.clientWidth < 40))
      faults.push(`a scrollbar stub beside ${name(e)} (${e.clientWidth} x ${e.clientHeight})`);
  }
  return JSON.stringify([...new Set(faults)]);
})())js";

/** (element) => whether it is whole in the window as a user sees it: not cut by any box around it
    nor by its own clipping, and nothing over its middle. */
const char* const wholeInViewFunction = R"js((e) => {
  if (!e) return false;
  const r = e.getBoundingClientRect();
  if (r.width < 4 || r.height < 4 || r.top < -0.5 || r.left < -0.5 || r.bottom > innerHeight + 0.5 || r.right > innerWidth + 0.5) return false;
  for (let a = e.parentElement; a && a !== document.body; a = a.parentElement) {
    const cs = getComputedStyle(a);
    if (cs.overflowX === 'visible' && cs.overflowY === 'visible') continue;
    const b = a.getBoundingClientRect(), left = b.left + a.clientLeft, top = b.top + a.clientTop;
    if (r.left < left - 0.5 || r.top < top - 0.5 || r.right > left + a.clientWidth + 0.5 || r.bottom > top + a.clientHeight + 0.5) return false;
  }
  if (getComputedStyle(e).overflowX !== 'visible' && e.scrollWidth > e.clientWidth + 1) return false;
  const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
  return !!hit && (hit === e || e.contains(hit));
})js";

/** The wheel turned over the display until nothing under the pointer scrolls any further: each turn
    goes to the element under the pointer (which must leave it to scroll) and scrolls the nearest box
    around it that can still scroll down, as the web view does. The number of turns, or what took
    the wheel. */
const char* const wheelToTheBottomScript = R"js((() => {
  const d = document.querySelector('#display-slot').getBoundingClientRect();
  const x = d.left + d.width / 2, y = d.top + Math.min(d.height / 2, 60);
  const canScroll = (b) => b.scrollTop + b.clientHeight < b.scrollHeight - 1;
  let turns = 0;
  for (; turns < 300; ++turns) {
    const hit = document.elementFromPoint(x, y);
    if (!hit) break;
    if (!hit.dispatchEvent(new WheelEvent('wheel', { bubbles: true, cancelable: true, deltaY: 120, clientX: x, clientY: y })))
      return 'the wheel was taken by ' + (hit.className || hit.tagName);
    let box = hit;
    while (box && !(/auto|scroll/.test(getComputedStyle(box).overflowY) && canScroll(box))) box = box.parentElement;
    if (!box && canScroll(document.scrollingElement)) box = document.scrollingElement;
    if (!box) break;
    box.scrollTop += 120;
  }
  return turns;
})())js";

/** (whole) => the places of the display's plot where something else is seen: a grid over the
    plot, in the window, within the scrolling area that holds it (what it scrolls out of sight is
    not covered); with whole, the plot must be in sight all over. */
const char* const plotFaultsFunction = R"js((whole) => {
  const d = window.varo.display, c = d.canvas.getBoundingClientRect(), p = d.view.plot;
  const area = document.querySelector('#page-scroll').getBoundingClientRect();
  const out = [];
  for (let i = 0; i <= 10; ++i) for (let k = 0; k <= 6; ++k) {
    const x = c.left + p.left + (p.width - 1) * i / 10, y = c.top + p.top + (p.height - 1) * k / 6;
    const at = `${Math.round(x)},${Math.round(y)}`;
    if (x < area.left || x >= area.right || y < area.top || y >= area.bottom || x >= innerWidth || y >= innerHeight) {
      if (whole) out.push(`${at} out of sight`);
      continue;
    }
    const hit = document.elementFromPoint(x, y);
    if (!hit || !document.querySelector('#display-slot').contains(hit)) out.push(`${at} under ${hit ? (hit.className || hit.tagName) : 'nothing'}`);
  }
  return JSON.stringify(out);
})js";

void PageJourney::layOutEveryPartWithoutCutsOrOverlaps()
{
    // The window size as text, used in every failure message and in the picture's name.
    const auto size = juce::String (GetParam().width) + "x" + juce::String (GetParam().height);
    const auto scrollToTheTop = [&]
    {
        // Scrolls the window, the body and the area below the header back to the top. Other
        // scrolling boxes, such as the card list, keep their position, so a card scrolled into
        // view stays there for checkLayout.
        run ("window.scrollTo(0, 0); document.body.scrollTop = 0; document.querySelector('#page-scroll').scrollTop = 0; true");
        pump (100);
    };
    const auto checkLayout = [&] (const juce::String& where)
    {
        // Pumps before reading the layout, then scrolls to the top, so the script always measures
        // from the same place.
        pump (300);
        scrollToTheTop();
        const auto faults = json (layoutFaultsScript);
        EXPECT_EQ (faults.size(), 0) << size << ", " << where << ": " << juce::JSON::toString (faults);
    };
    const auto wholeInView = [&] (const juce::String& selector)
    {
        // Runs wholeInViewFunction on the first element the selector finds; with no element it
        // gives false.
        return (bool) run ("(" + juce::String (wholeInViewFunction) + ")(document.querySelector(" + selector.quoted() + "))");
    };
    // What stays in the window however far the page is scrolled: the header always, the edit bar
    // while editing; and nothing of it ever over the display.
    const auto checkPinned = [&] (const juce::String& where)
    {
        scrollToTheTop();
        // At the top, every point of the grid over the plot must be in sight and on the display.
        const auto hidden = json ("(" + juce::String (plotFaultsFunction) + ")(true)");
        EXPECT_TRUE (hidden.isArray() && hidden.size() == 0) << size << ", " << where << ", at the top: " << juce::JSON::toString (hidden);
        // A string back means a control took the wheel, and that string becomes the failure
        // message.
        const auto turns = run (wheelToTheBottomScript);
        ASSERT_FALSE (turns.isString()) << turns.toString();
        pump (200);
        // After the wheel, the area below the header must be at its end, so the pinned checks run
        // at the page's furthest scroll.
        EXPECT_TRUE ((bool) run ("(() => { const a = document.querySelector('#page-scroll'); return a.scrollTop + a.clientHeight >= a.scrollHeight - 1; })()"))
            << size << ", " << where << ": the wheel scrolls the page below the header to its end";
        // Pinned in both modes: the preset list, undo, redo and bypass. Edit mode adds the bar's
        // save, close, state tools and picked tab; play mode adds the category list and EDIT.
        juce::StringArray pinned { ".preset-browser .choice-preset", "button[data-action=undo]", "button[data-action=redo]", "button.bypass" };
        if ((bool) run ("window.varo.store.get('mode') === 'edit'"))
            pinned.addArray ({ ".edit-bar button.save", ".edit-bar button.close", ".edit-bar .state-tools .icon", ".edit-bar .tab.on" });
        else
            pinned.addArray ({ ".preset-browser .choice-category", "button.edit" });
        for (const auto& selector : pinned)
            EXPECT_TRUE (wholeInView (selector)) << size << ", " << where << ", wheeled to the bottom: " << selector;
        // Wheeled to the bottom, each grid point of the plot that is still inside the scrolling
        // area must not be covered by anything outside the display.
        const auto covered = json ("(" + juce::String (plotFaultsFunction) + ")(false)");
        EXPECT_TRUE (covered.isArray() && covered.size() == 0) << size << ", " << where << ", wheeled to the bottom: " << juce::JSON::toString (covered);
    };
    // A modulator removed: the offer to take it back is whole in the window, wherever the page is
    // scrolled; taking it back restores the card.
    const auto checkRemovalOffer = [&] (const juce::String& where)
    {
        // This journey adds a single seq card, so removing it must offer "Removed SEQ 1".
        const auto count = (int) run ("document.querySelectorAll('.mod-card').length");
        click (".mod-card[data-kind=seq] .remove");
        ASSERT_TRUE (waitFor ("!document.querySelector('.mod-undo').hidden && document.querySelectorAll('.mod-card').length === " + juce::String (count - 1)));
        EXPECT_EQ (run ("document.querySelector('.mod-undo span').textContent").toString(), "Removed SEQ 1");
        // While the offer shows, neither the body nor the document may scroll.
        EXPECT_TRUE ((bool) run ("document.body.scrollHeight <= document.body.clientHeight + 1 && document.documentElement.scrollHeight <= document.documentElement.clientHeight + 1"))
            << size << ", " << where << ": the window scrolls with the offer";
        for (const auto* scrolled : { "at the top", "wheeled to the bottom" })
        {
            // The offer is checked at the top and again wheeled to the bottom.
            if (juce::String (scrolled) == "at the top")
                scrollToTheTop();
            else
                run (wheelToTheBottomScript);
            pump (100);
            EXPECT_TRUE (wholeInView (".mod-undo span")) << size << ", " << where << ", " << scrolled << ": the offer's text";
            EXPECT_TRUE (wholeInView (".mod-undo button")) << size << ", " << where << ", " << scrolled << ": its UNDO";
        }
        // Taking the card back restores the count, so later checks see the same cards.
        click (".mod-undo button");
        ASSERT_TRUE (waitFor ("document.querySelector('.mod-undo').hidden && document.querySelectorAll('.mod-card').length === " + juce::String (count)));
    };

    // At the narrowest the header's category still shows its name.
    settle();
    // The starting preset's category must be shown in full, even at 500 by 300.
    EXPECT_EQ (run ("document.querySelector('.choice-category .shown').textContent").toString(), "General");
    EXPECT_TRUE (wholeInView (".choice-category")) << size;
    EXPECT_TRUE ((bool) run ("(() => { const e = document.querySelector('.choice-category .shown'); return e.scrollWidth <= e.clientWidth + 0.5; })()"))
        << size << ": the category's name is cut";

    // Every kind of modulator, one with a target; a preset whose bands pass the display's range
    // (±6 dB, Intensity at 3x), so that edge marks are drawn; both cut filters and delta on.
    click (".mod-strip");
    ASSERT_TRUE (waitFor ("!document.querySelector('.modulation').classList.contains('collapsed')"));
    // One card of each kind, then a target on the LFO card.
    for (auto kind : { "lfo", "env", "seq", "mseg" })
    {
        const auto before = (int) run ("document.querySelectorAll('.mod-card').length");
        click ("button[data-add=" + juce::String (kind) + "]");
        ASSERT_TRUE (waitFor ("document.querySelectorAll('.mod-card').length === " + juce::String (before + 1)));
    }
    click (".mod-card[data-kind=lfo] .add-target");
    ASSERT_TRUE (waitFor ("!!document.querySelector('.mod-card[data-kind=lfo] .target-row')"));
    // The 6 dB range is chosen so that bands beyond it are drawn as edge marks.
    click (".range-choice button[data-range='6']");
    auto& set = processor().parameterSet;
    // Intensity goes to its maximum, with HP and DELTA on, before ten blocks are processed.
    set.gainScale->setValueNotifyingHost (1.0f);
    set.highpassEnabled->setValueNotifyingHost (1.0f);
    set.delta->setValueNotifyingHost (1.0f);
    harness->process (10, 0.3f);
    // The layout script checks edge marks against the axis labels, so the journey first waits
    // until some are drawn.
    EXPECT_TRUE (waitFor ("(window.varo.display.marks || []).length > 0", 5000)) << "a band beyond the range, drawn on the edge";
    EXPECT_TRUE (waitFor ("!!document.querySelector('.delta-sign') && !document.querySelector('.delta-sign').hidden", 5000)) << "delta on shows on the display";

    // Each card scrolled into view in turn (its fields are measured where the list shows them).
    for (auto kind : { "lfo", "env", "seq", "mseg" })
    {
        // Each card is scrolled to the top of the list in turn; checkLayout's scroll to the top
        // leaves the list's own scroll alone.
        run ("document.querySelector('.mod-card[data-kind=" + juce::String (kind) + "]').scrollIntoView({ block: 'start' }); true");
        checkLayout ("sidebar open, " + juce::String (kind) + " card in view");
    }
    checkPinned ("sidebar open");
    checkRemovalOffer ("sidebar open");
    // The sidebar is closed from its head.
    click (".mod-head .icon");
    ASSERT_TRUE (waitFor ("document.querySelector('.modulation').classList.contains('collapsed')"));
    checkLayout ("sidebar closed");
    checkPinned ("sidebar closed");

    // Edit mode on a preset of 16 states, a point selected, the sidebar closed then open.
    pick ("General", "Top Loop Shaper");
    beginEditing();
    // A press and release on handle 1 of the shown state select that point and fill the inspector.
    const auto selectAPoint = [&]
    {
        const auto at = json ("(() => { const h = window.varo.edit.shown().handles[1], r = window.varo.display.canvas.getBoundingClientRect();"
                              " return JSON.stringify({ x: r.left + h.x, y: r.top + h.y }); })()");
        run ("window.__t.pointer('#response', 'pointerdown', " + juce::String ((double) at["x"]) + ", " + juce::String ((double) at["y"]) + ");"
             " window.__t.pointer('#response', 'pointerup', " + juce::String ((double) at["x"]) + ", " + juce::String ((double) at["y"]) + "); true");
        ASSERT_TRUE (waitFor ("!document.querySelector('.edit-bar .inspector').classList.contains('empty')"));
    };
    selectAPoint();
    // Edit mode is checked with the sidebar closed, then open, then with a point selected and with
    // none.
    checkLayout ("edit mode, sidebar closed");
    click (".mod-strip");
    ASSERT_TRUE (waitFor ("!document.querySelector('.modulation').classList.contains('collapsed')"));
    checkLayout ("edit mode, sidebar open");
    checkRemovalOffer ("edit mode, a point selected");
    // No point selected: the line under the states holds the longer hint.
    const auto plot = json ("(() => { const r = window.varo.display.canvas.getBoundingClientRect(), p = window.varo.display.view.plot;"
                            " return JSON.stringify({ x: r.left + p.left + 2, y: r.top + p.top + 2 }); })()");
    // A click near the plot's top left corner clears the selection, as the next wait requires.
    run ("window.__t.pointer('#response', 'pointerdown', " + juce::String ((double) plot["x"]) + ", " + juce::String ((double) plot["y"]) + ");"
         " window.__t.pointer('#response', 'pointerup', " + juce::String ((double) plot["x"]) + ", " + juce::String ((double) plot["y"]) + "); true");
    ASSERT_TRUE (waitFor ("document.querySelector('.edit-bar .inspector').classList.contains('empty')"));
    checkRemovalOffer ("edit mode, no point selected");
    checkLayout ("edit mode, no point selected");
    scrollToTheTop();
    // A point is selected again before states are added.
    selectAPoint();

    // A 17th state: the state picked is scrolled into view in the row of states, however many there
    // are; nothing else moves.
    click (".edit-bar button.icon[data-hint^='Add a state']");
    // Adding a state picks it: there are 17 tabs, and the new one, index 16, is on.
    ASSERT_TRUE (waitFor ("document.querySelectorAll('.edit-bar .tab').length === 17 && document.querySelector('.edit-bar .tab.on').dataset.state === '16'"));
    // The last, the first and a middle state are each picked, and each must end up whole in view.
    for (const auto* state : { "16", "0", "9" })
    {
        click (".edit-bar .tab[data-state='" + juce::String (state) + "']");
        ASSERT_TRUE (waitFor ("document.querySelector('.edit-bar .tab.on').dataset.state === '" + juce::String (state) + "'"));
        pump (200);
        EXPECT_TRUE (wholeInView (".edit-bar .tab.on")) << size << ": state " << state << " picked";
    }
    // Where the row scrolls sideways (a short window), the wheel over it brings the other states in.
    if ((bool) run ("(() => { const t = document.querySelector('.edit-bar .tabs'); return t.scrollWidth > t.clientWidth + 1; })()"))
    {
        click (".edit-bar .tab[data-state='16']");
        ASSERT_TRUE (waitFor ("document.querySelector('.edit-bar .tab.on').dataset.state === '16'"));
        pump (200);
        // With state 16 picked, state 0 is scrolled out of the row.
        EXPECT_FALSE (wholeInView (".edit-bar .tab[data-state='0']"));
        // Ten upward wheel turns over the row bring state 0 back into view.
        run ("(() => { const t = document.querySelector('.edit-bar .tabs'), r = t.getBoundingClientRect();"
             " for (let i = 0; i < 10; ++i) t.dispatchEvent(new WheelEvent('wheel', { bubbles: true, cancelable: true, deltaY: -120,"
             " clientX: r.left + r.width / 2, clientY: r.top + 10 })); return true; })()");
        pump (200);
        EXPECT_TRUE (wholeInView (".edit-bar .tab[data-state='0']")) << size << ": the wheel scrolls the row of states";
        // State 9 is picked again before the layout check.
        click (".edit-bar .tab[data-state='9']");
        ASSERT_TRUE (waitFor ("document.querySelector('.edit-bar .tab.on').dataset.state === '9'"));
    }
    checkLayout ("edit mode, 17 states");

    // However far the page is scrolled, SAVE, CLOSE, the state tools, the state picked and the
    // point's fields stay in view and usable, and nothing of the bar covers the display.
    checkPinned ("edit mode");
    // The selected point's first three number fields stay whole however far the page is wheeled.
    for (auto selector : { ".edit-bar .inspector .param:nth-child(1) input.num", ".edit-bar .inspector .param:nth-child(2) input.num",
                           ".edit-bar .inspector .param:nth-child(3) input.num" })
        EXPECT_TRUE (wholeInView (selector)) << size << ", wheeled to the bottom: " << selector;
    // The edit bar must leave room for the display: at 300 pixels high it may be at most 152 tall
    // (300 - 48 - 100).
    EXPECT_LE ((double) run ("document.querySelector('#edit-slot').getBoundingClientRect().height"), GetParam().height - 48 - 100)
        << size << ": the edit bar leaves the display room in the window";

    // The category's suggestions: the page's own list, not the browser's.
    EXPECT_EQ ((int) run ("document.querySelectorAll('datalist, input[list]').length"), 0);
    run ("(() => { const i = document.querySelector('.edit-bar input.category'); i.focus(); i.value = ''; i.dispatchEvent(new Event('input', { bubbles: true })); return true; })()");
    EXPECT_TRUE (waitFor ("!!document.querySelector('.menu.suggestions') && document.querySelectorAll('.menu.suggestions .item').length > 3"));
    // A release on the Drums suggestion picks it.
    run ("(() => { const i = [...document.querySelectorAll('.menu.suggestions .item')].find((e) => e.textContent === 'Drums');"
         " i.dispatchEvent(new MouseEvent('mouseup', { bubbles: true })); return true; })()");
    EXPECT_TRUE (waitFor ("!document.querySelector('.menu') && document.querySelector('.edit-bar input.category').value === 'Drums'"));
    // Pictured at each size, when asked.
    pictureIfAsked (*harness->editor(), "layout-edit-" + size + ".png");
}

// Each row runs one journey at one size; the names become the tests' names, so a journey listed at
// several sizes carries the size in its names.
const Journey journeys[] = {
    { "PickEachCategorysFirstPreset", 1024, 768, &PageJourney::pickEachCategorysFirstPreset },
    { "WalkThePresetsWithTheArrows", 1024, 768, &PageJourney::walkThePresetsWithTheArrows },
    { "EditSixteenStatesAt1024x768AndLeaveWithEsc", 1024, 768, &PageJourney::editASixteenStatePresetAndLeaveWithEsc },
    { "EditSixteenStatesAt500x300AndLeaveWithEsc", 500, 300, &PageJourney::editASixteenStatePresetAndLeaveWithEsc },
    { "ScrollTheSidebarOverItsControls", 1024, 768, &PageJourney::scrollTheSidebarOverItsControls },
    { "SaveUnderATakenNameIsRefusedOrAsked", 1024, 768, &PageJourney::saveUnderATakenName },
    { "SaveUnderATakenNameIsRefusedOrAskedAt500x300", 500, 300, &PageJourney::saveUnderATakenName },
    { "SaveAndLandOnTheSavedPreset", 1024, 768, &PageJourney::saveAndLandOnTheSavedPreset },
    { "SaveUnderNamesOutsideAsciiAndLoadThemAgain", 1024, 768, &PageJourney::saveUnderNamesOutsideAsciiAndLoadThemAgain },
    { "SeeSkippedUserFilesMentionedOnce", 1024, 768, &PageJourney::seeSkippedUserFilesMentionedOnce },
    { "SaveEditedCopiesBesideTheirSources", 1024, 768, &PageJourney::saveEditedCopiesBesideTheirSources },
    { "AskBeforeReplacingAnotherPreset", 1024, 768, &PageJourney::askBeforeReplacingAnotherPreset },
    { "AskBeforeReplacingAnotherPresetAt500x300", 500, 300, &PageJourney::askBeforeReplacingAnotherPreset },
    { "SeeInEditModeWhatPlays", 1024, 768, &PageJourney::seeInEditModeWhatPlays },
    { "SeeInEditModeWhatPlaysAt500x300", 500, 300, &PageJourney::seeInEditModeWhatPlays },
    { "LeaveWithoutSavingAndFindMorphAsItWas", 1024, 768, &PageJourney::leaveWithoutSavingAndFindMorphAsItWas },
    { "TakeBackARemovedModulator", 1024, 768, &PageJourney::takeBackARemovedModulator },
    { "LayOutEveryPartAt1024x768", 1024, 768, &PageJourney::layOutEveryPartWithoutCutsOrOverlaps },
    { "LayOutEveryPartAt800x600", 800, 600, &PageJourney::layOutEveryPartWithoutCutsOrOverlaps },
    { "LayOutEveryPartAt500x300", 500, 300, &PageJourney::layOutEveryPartWithoutCutsOrOverlaps },
    { "UndoInEditModeReachesOnlyTheEdit", 1024, 768, &PageJourney::undoInEditModeReachesOnlyTheEdit },
    { "UndoInEditModeReachesOnlyTheEditAt800x600", 800, 600, &PageJourney::undoInEditModeReachesOnlyTheEdit },
    { "LeaveEditsUnsavedAndFindTheHistoryAsItWas", 1024, 768, &PageJourney::leaveEditsUnsavedAndFindTheHistoryAsItWas },
    { "RemoveAStateAndTakeItBackWithOneUndo", 1024, 768, &PageJourney::removeAStateAndTakeItBackWithOneUndo },
    { "RemoveAStateAndTakeItBackWithOneUndoAt500x300", 500, 300, &PageJourney::removeAStateAndTakeItBackWithOneUndo },
    { "UndoARemovedModulatorAfterItsOffer", 1024, 768, &PageJourney::undoARemovedModulatorAfterItsOffer },
    { "SaveNamesAsTyped", 1024, 768, &PageJourney::saveNamesAsTyped },
    { "SaveNamesAsTypedAt500x300", 500, 300, &PageJourney::saveNamesAsTyped },
    { "KeepKeysTypedBeforeAClickElsewhere", 1024, 768, &PageJourney::keepKeysTypedBeforeAClickElsewhere },
    { "StartANewPresetOnAState", 1024, 768, &PageJourney::startANewPresetOnAState },
    { "UseEscEnterAndTheUndoKeys", 1024, 768, &PageJourney::useEscEnterAndTheUndoKeys },
    { "RenameMoveAndDeleteUserPresets", 1024, 768, &PageJourney::renameMoveAndDeleteUserPresets },
    { "RenameMoveAndDeleteUserPresetsAt500x300", 500, 300, &PageJourney::renameMoveAndDeleteUserPresets },
};

// Runs the row's member function on this fixture.
TEST_P (PageJourney, Holds)
{
    (this->*GetParam().steps)();
}

// The generator hands gtest the row's name; gtest accepts only letters, digits and underscores
// there, and these names keep to them.
INSTANTIATE_TEST_SUITE_P (User, PageJourney, ::testing::ValuesIn (journeys),
                          [] (const ::testing::TestParamInfo<Journey>& p) { return std::string (p.param.name); });

/** Each test of a run has user folders of its own, whatever runs before it: they start empty but
    for the silenced advice, and no earlier test had them. Run twice, so that one run of the whole
    binary checks it; each leaves a preset of its own behind. */
class FreshUserFolders : public ::testing::TestWithParam<int> {};

TEST_P (FreshUserFolders, AtEachTestsStart)
{
    // seen lives across both runs of the test, so the second run sees the folder the first one
    // had.
    static std::set<std::string> seen;
    // The config folder comes from XDG_CONFIG_HOME; it must exist and must not be one an earlier
    // test had.
    const auto config = juce::File (juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {}));
    ASSERT_TRUE (config.isDirectory());
    EXPECT_TRUE (seen.insert (config.getFullPathName().toStdString()).second) << "folders of an earlier test";

    juce::StringArray found;
    // Every file under HOME and the three XDG folders, searched recursively, recorded by variable
    // and relative path.
    for (const auto* variable : { "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME" })
    {
        const auto folder = juce::File (juce::SystemStats::getEnvironmentVariable (variable, {}));
        for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles))
            found.add (juce::String (variable) + ": " + entry.getFile().getRelativePathFrom (folder));
    }
    // Only one file is allowed: the dismissed web view warning marker under the config folder.
    EXPECT_EQ (found, juce::StringArray ("XDG_CONFIG_HOME: Halden Studios/Varo Pro/.webview-warning-dismissed"));

    const auto mine = Varo::PresetManager::getUserPresetsDirectory().getChildFile ("User/Mine.json");
    // The user presets folder lies under the config folder.
    EXPECT_TRUE (mine.isAChildOf (config));
    ASSERT_TRUE (mine.getParentDirectory().createDirectory());
    // A file left on purpose, which the other run would find if the two shared folders.
    EXPECT_TRUE (mine.replaceWithText ("{}"));
}

// Two values, so the check runs a second time after a test that left a file behind.
INSTANTIATE_TEST_SUITE_P (Twice, FreshUserFolders, ::testing::Values (1, 2));
} // namespace
