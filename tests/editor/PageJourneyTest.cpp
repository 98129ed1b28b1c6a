// The page as a user meets it, in the real web view: each journey acts through the page's own
// elements with the events a user's action fires (a "change" on a list after its value is set,
// clicks, pointer sequences, wheel and key events) and then checks what plays: the processor's
// selected preset, its edit state, the engine's published bands and the parameters.
#include "PageSession.h"
#include "Screenshot.h"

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
class PageJourney;
using Steps = void (PageJourney::*)();

struct Journey
{
    const char* name;
    int width, height;
    Steps steps;
};

class PageJourney : public PageSession, public ::testing::WithParamInterface<Journey>
{
public:
    void pickEachCategorysFirstPreset();
    void walkThePresetsWithTheArrows();
    void editASixteenStatePresetAndLeaveWithEsc();
    void scrollTheSidebarOverItsControls();
    void saveUnderATakenName();
    void saveAndLandOnTheSavedPreset();
    void saveUnderNamesOutsideAsciiAndLoadThemAgain();
    void seeSkippedUserFilesMentionedOnce();

protected:
    void SetUp() override
    {
        PageSession::SetUp();
        openPage();
        ASSERT_TRUE (waitFor ("window.varo.store.get('presetName') === 'Basic 4-Band Morph'"));
        const auto& j = GetParam();
        harness->editor()->setSize (j.width, j.height);
        ASSERT_TRUE (waitFor ("window.innerWidth === " + juce::String (j.width) + " && window.innerHeight === " + juce::String (j.height)));
    }

    Varo::VaroAudioProcessor& processor() { return harness->processor(); }

    /** A script's string literal of a text. */
    static juce::String jsText (const juce::String& text)
    {
        return juce::JSON::toString (juce::var (text));
    }

    /** The menus' order: categories in alphabetical order, each with its presets in list order, a
        name counted once (a name loads the first preset listed under it). */
    struct Listed
    {
        juce::String name, category;
    };
    std::vector<Listed> menuOrder()
    {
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
            if (byCategory.find (category) == byCategory.end())
                categories.push_back (category);
            auto& list = byCategory[category];
            const auto name = names[i]["name"].toString();
            if (! seen.contains (name))
                list.push_back (name);
            seen.add (name);
        }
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
        const auto name = processor().getCurrentPresetName();
        waitFor ("window.varo.store.get('presetName') === " + jsText (name) + " && document.querySelector('select.preset').value === " + jsText (name), 3000);
        pump (150);
    }

    /** The engine plays this preset: it is selected and the published bands have its point count. */
    bool plays (const juce::String& name)
    {
        return pumpUntil ([&]
        {
            const auto preset = processor().presetManager.findPreset (name);
            if (preset == nullptr || processor().getCurrentPresetName() != name)
                return false;
            const juce::SpinLock::ScopedLockType lock (processor().interpolatedBandsLock);
            return processor().interpolatedBands.size() == preset->numPoints;
        }, 5000);
    }

    /** The published bands are those of one state of a preset (at a morph on that state). */
    bool bandsAre (const juce::Array<Varo::EqPoint>& state)
    {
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
        click (".edit-bar .tab[data-state='0']");
        dragAPoint (0, 2, 3000.0, 5.0);
        enter (".edit-bar input.name", name);
        enter (".edit-bar input.category", category);
        click (".edit-bar button.save");
        ASSERT_TRUE (waitFor ("window.varo.store.get('mode') === 'play' && document.querySelector('#edit-slot').hidden"));
        EXPECT_FALSE (processor().editModeActive.load());
        EXPECT_FALSE (processor().modulationSuspended.load());
        ASSERT_TRUE (plays (name));
        EXPECT_TRUE (waitFor ("document.querySelector('select.category').value === " + jsText (shownCategory)
                              + " && document.querySelector('select.preset').value === " + jsText (name)
                              + " && !document.querySelector('select.preset').disabled"));
        EXPECT_EQ (run ("document.querySelector('select.preset').value").toString(), name);
        const auto saved = processor().presetManager.findPreset (name);
        ASSERT_NE (saved, nullptr);
        EXPECT_NEAR (saved->states[0][2].gain, 5.0f, 0.3f);
        EXPECT_TRUE (bandsAre (saved->states[0])) << "the saved preset plays, with the change";
    }

    void pick (const juce::String& category, const juce::String& name)
    {
        settle();
        enter ("select.category", category);
        enter ("select.preset", name);
        ASSERT_TRUE (plays (name)) << name << " in " << category << ", playing " << processor().getCurrentPresetName();
    }

    void key (const juce::String& keyName, const juce::String& extra = "")
    {
        run ("(document.activeElement || document.body).dispatchEvent(new KeyboardEvent('keydown', { key: " + keyName.quoted()
             + ", bubbles: true, cancelable: true" + extra + " })); true");
    }

    void beginEditing()
    {
        click ("button.edit");
        ASSERT_TRUE (waitFor ("window.varo.store.get('mode') === 'edit' && !document.querySelector('#edit-slot').hidden"));
        ASSERT_TRUE (processor().editModeActive.load());
    }

    /** Drags a point of the edited state somewhere else on the display. */
    void dragAPoint (int state, int point, double toFreq, double toGain)
    {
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
        return (bool) run ("(() => { const e = document.querySelector(" + selector.quoted() + "); if (!e) return false;"
                           " e.scrollIntoView({ block: 'nearest', inline: 'nearest' }); const r = e.getBoundingClientRect();"
                           " if (r.width < 4 || r.height < 4 || r.left < -0.5 || r.top < -0.5 || r.right > innerWidth + 0.5 || r.bottom > innerHeight + 0.5) return false;"
                           " const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);"
                           " return !!hit && (hit === e || e.contains(hit)); })()");
    }

    /** Pairs of visible controls in a container whose boxes overlap (as "a / b" texts). */
    juce::var overlaps (const juce::String& container)
    {
        return json ("(() => { const all = [...document.querySelectorAll(" + (container + " button, " + container + " input, " + container + " select").quoted() + ")]"
                     ".filter((e) => e.offsetParent !== null && getComputedStyle(e).visibility !== 'hidden');"
                     " const out = []; for (let i = 0; i < all.length; ++i) for (let k = i + 1; k < all.length; ++k) {"
                     " const a = all[i].getBoundingClientRect(), b = all[k].getBoundingClientRect();"
                     " if (a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5)"
                     " out.push((all[i].textContent || all[i].className) + ' / ' + (all[k].textContent || all[k].className)); }"
                     " return JSON.stringify(out); })()");
    }
};

void PageJourney::pickEachCategorysFirstPreset()
{
    // A category of one preset, saved by the user.
    callNative ("createNewPreset", "[\"Only One\", 3]");
    ASSERT_EQ (callNative ("saveUserPreset", "[\"Solo\"]")["success"], juce::var (true));
    callNative ("exitEditMode");
    run ("window.varo.refreshPresets(); true");
    ASSERT_TRUE (waitFor ("[...document.querySelectorAll('select.category option')].some((o) => o.value === 'Solo')"));
    ASSERT_TRUE (plays ("Basic 4-Band Morph"));

    std::map<juce::String, juce::String> firstOf;
    juce::StringArray categories;
    for (const auto& entry : menuOrder())
        if (firstOf.find (entry.category) == firstOf.end())
        {
            firstOf[entry.category] = entry.name;
            categories.add (entry.category);
        }
    ASSERT_GT (categories.size(), 10);

    for (const auto& category : categories)
    {
        SCOPED_TRACE (category);
        settle();
        const auto before = processor().getCurrentPresetName();
        enter ("select.category", category);
        // The preset list shows what plays, or asks for a pick: never an unloaded preset.
        const auto shown = run ("document.querySelector('select.preset').value").toString();
        EXPECT_TRUE (shown.isEmpty() || shown == before) << shown;
        enter ("select.preset", firstOf[category]);
        EXPECT_TRUE (plays (firstOf[category]));
        EXPECT_TRUE (waitFor ("document.querySelector('select.category').value === " + category.quoted()
                              + " && document.querySelector('select.preset').value === " + firstOf[category].quoted()));
    }
}

void PageJourney::walkThePresetsWithTheArrows()
{
    const auto order = menuOrder();
    const auto start = (int) (std::find_if (order.begin(), order.end(), [] (const Listed& l) { return l.name == "Basic 4-Band Morph"; }) - order.begin());
    ASSERT_LT (start, (int) order.size());
    const auto n = (int) order.size();

    // Once round every category with ▶, back where it started.
    for (int k = 1; k <= n; ++k)
    {
        const auto& expected = order[(size_t) ((start + k) % n)];
        click (".preset-browser button:last-child");
        ASSERT_TRUE (plays (expected.name)) << "step " << k << ": " << expected.name << ", playing " << processor().getCurrentPresetName();
        ASSERT_TRUE (waitFor ("document.querySelector('select.category').value === " + expected.category.quoted()
                              + " && document.querySelector('select.preset').value === " + expected.name.quoted()))
            << expected.category;
    }

    // A category shown without a pick: ◀ steps from what plays, not from what is shown.
    settle();
    enter ("select.category", order[(size_t) ((start + n / 2) % n)].category);
    click (".preset-browser button:first-child");
    EXPECT_TRUE (plays (order[(size_t) ((start - 1 + n) % n)].name));
    // ◀ from the first preset goes to the last.
    pick (order.front().category, order.front().name);
    click (".preset-browser button:first-child");
    EXPECT_TRUE (plays (order.back().name));
}

void PageJourney::editASixteenStatePresetAndLeaveWithEsc()
{
    pick ("General", "Top Loop Shaper");
    const auto preset = processor().presetManager.findPreset ("Top Loop Shaper");
    ASSERT_EQ (preset->states.size(), 16);
    beginEditing();
    ASSERT_EQ ((int) run ("document.querySelectorAll('.edit-bar .tab').length"), 16);

    // Every state can be reached and picked; SAVE and CLOSE stay whole; nothing overlaps.
    for (int i = 0; i < 16; ++i)
        EXPECT_TRUE (showsWhole (".edit-bar .tab[data-state='" + juce::String (i) + "']")) << "state " << i;
    EXPECT_TRUE (showsWhole (".edit-bar button.save"));
    EXPECT_TRUE (showsWhole (".edit-bar button.close"));
    EXPECT_EQ (overlaps ("#edit-slot").size(), 0) << juce::JSON::toString (overlaps ("#edit-slot"));
    EXPECT_EQ (overlaps ("#header-slot").size(), 0) << juce::JSON::toString (overlaps ("#header-slot"));
    EXPECT_EQ (run ("document.querySelector('.edit-bar button.close').textContent").toString(), "CLOSE");
    if (GetParam().width == 1024)
        pictureIfAsked (*harness->editor(), "editor-16-states.png");
    else
        pictureIfAsked (*harness->editor(), "editor-16-states-small.png");

    click (".edit-bar .tab[data-state='15']");
    EXPECT_TRUE (pumpUntil ([&] { return processor().editStateIndex.load() == 15 && juce::roundToInt (processor().parameterSet.morph->get()) == 127; }, 5000));
    EXPECT_TRUE (bandsAre (preset->states[15])) << "the last state plays";

    // A change, then Esc: the same question as CLOSE, in view; Esc again leaves without it.
    dragAPoint (15, 1, 700.0, -3.0);
    ASSERT_TRUE (pumpUntil ([&] { return std::abs (processor().presetManager.getWorkingPreset()->states[15][1].gain + 3.0f) < 0.5f; }, 5000));
    key ("Escape");
    ASSERT_TRUE (waitFor ("document.querySelector('.edit-bar .status').textContent.startsWith('Unsaved changes')"));
    EXPECT_TRUE (showsWhole (".edit-bar .status"));
    EXPECT_TRUE (processor().editModeActive.load());
    key ("Escape");
    ASSERT_TRUE (waitFor ("window.varo.store.get('mode') === 'play' && document.querySelector('#edit-slot').hidden"));
    EXPECT_FALSE (processor().editModeActive.load());
    EXPECT_TRUE (plays ("Top Loop Shaper"));
    EXPECT_TRUE (bandsAre (preset->states[15])) << "the edit is dropped: the preset's own last state plays";
}

void PageJourney::scrollTheSidebarOverItsControls()
{
    click (".mod-strip");
    ASSERT_TRUE (waitFor ("!document.querySelector('.modulation').classList.contains('collapsed')"));
    for (auto kind : { "env", "lfo", "seq", "mseg", "env" })
    {
        const auto before = (int) run ("document.querySelectorAll('.mod-card').length");
        click ("button[data-add=" + juce::String (kind) + "]");
        ASSERT_TRUE (waitFor ("document.querySelectorAll('.mod-card').length === " + juce::String (before + 1)));
        // A new card goes below the others and into view.
        EXPECT_TRUE (waitFor ("document.querySelector('.mod-list').lastElementChild.dataset.kind === " + juce::String (kind).quoted()));
    }
    click (".mod-card[data-kind=lfo] .add-target");
    ASSERT_TRUE (waitFor ("!!document.querySelector('.mod-card[data-kind=lfo] .target-row')"));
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
    EXPECT_EQ ((int) taken, 0) << "controls that took the wheel (-1: too few found)";
    pump (400);
    EXPECT_EQ (juce::JSON::toString (callNative ("getModulators")), listingBefore);
    EXPECT_EQ (run ("[...document.querySelectorAll('.mod-card input.num, .mod-card select')].map((e) => e.value).join('|')").toString(), textsBefore);
    EXPECT_EQ (processor().parameterSet.gainScale->get(), intensity);
    EXPECT_TRUE ((bool) run ("document.querySelector('.mod-list').scrollHeight > document.querySelector('.mod-list').clientHeight"))
        << "the cards overflow, so the list scrolls";
}

void PageJourney::saveUnderATakenName()
{
    // A preset of the user's own, saved once.
    beginEditing();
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
    const Case cases[] = {
        { "Tom Body", "User", "\u201CTom Body\u201D is already a preset in Drums: choose another name." },
        { "Tom Body", "Drums", "\u201CTom Body\u201D is already a preset in Drums: choose another name." },
        { "Filter Sweep", "Instruments", "\u201CFilter Sweep\u201D is already a preset in Creative: choose another name." },
        { "Mine", "Elsewhere", "\u201CMine\u201D is already a preset in User: choose another name." },
        { "Mine", "User", "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.name) + " in " + c.category);
        const auto count = processor().presetManager.getPresets().size();
        if (processor().getCurrentPresetName() != "Mine")
            pick ("User", "Mine");
        beginEditing();
        dragAPoint (0, 0, 150.0, 4.0);
        enter (".edit-bar input.name", c.name);
        enter (".edit-bar input.category", c.category);
        click (".edit-bar button.save");
        if (juce::String (c.refusal).isNotEmpty())
        {
            ASSERT_TRUE (waitFor ("document.querySelector('.edit-bar .status').classList.contains('error')"));
            EXPECT_EQ (run ("document.querySelector('.edit-bar .status').textContent").toString(), juce::String::fromUTF8 (c.refusal));
            EXPECT_TRUE (showsWhole (".edit-bar .status"));
            EXPECT_TRUE (processor().editModeActive.load()) << "refused: still editing";
            EXPECT_EQ (processor().presetManager.getPresets().size(), count) << "and nothing was saved";
            click (".edit-bar button.close");
            click (".edit-bar button.close");
            ASSERT_TRUE (waitFor ("window.varo.store.get('mode') === 'play'"));
        }
        else
        {
            // The same category's own file is saved over: still one "Mine", with the change.
            ASSERT_TRUE (waitFor ("window.varo.store.get('mode') === 'play'"));
            EXPECT_TRUE (plays ("Mine"));
            EXPECT_EQ (processor().presetManager.getPresets().size(), count);
            EXPECT_NEAR (processor().presetManager.findPreset ("Mine")->states[0][0].gain, 4.0f, 0.6f);
        }
    }
    EXPECT_TRUE (Varo::PresetManager::getUserPresetsDirectory().getChildFile ("User/Mine.json").existsAsFile());
    EXPECT_FALSE (Varo::PresetManager::getUserPresetsDirectory().getChildFile ("User/Tom Body.json").exists());
    EXPECT_FALSE (Varo::PresetManager::getUserPresetsDirectory().getChildFile ("Drums").exists());
}

void PageJourney::saveAndLandOnTheSavedPreset()
{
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
        const auto name = juce::String::fromUTF8 (c.name), category = juce::String::fromUTF8 (c.category);
        SCOPED_TRACE (name + " in " + category);
        saveAndLand (name, category, category.replace ("/", " / "));
        if (HasFatalFailure())
            return;

        // On disk, in the category's folder, under that exact name.
        const auto folder = Varo::PresetManager::getUserPresetsDirectory().getChildFile (category);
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
    ASSERT_TRUE (folder.getChildFile ("one.json").replaceWithText ("{ not a preset"));
    ASSERT_TRUE (folder.getChildFile ("two.json").replaceWithText ("[]"));
    harness.reset();
    harness = std::make_unique<EditorHarness>();
    harness->process (20);
    openPage();
    EXPECT_TRUE (waitFor ("!document.querySelector('button.notice').hidden"));
    EXPECT_EQ (run ("document.querySelector('button.notice').textContent").toString(), "2 user preset files skipped");
    EXPECT_TRUE ((bool) run ("document.querySelector('button.notice').title.includes('one.json')"));
    click ("button.notice");
    EXPECT_TRUE ((bool) run ("document.querySelector('button.notice').hidden"));
    folder.deleteRecursively();
}

const Journey journeys[] = {
    { "PickEachCategorysFirstPreset", 1024, 768, &PageJourney::pickEachCategorysFirstPreset },
    { "WalkThePresetsWithTheArrows", 1024, 768, &PageJourney::walkThePresetsWithTheArrows },
    { "EditSixteenStatesAt1024x768AndLeaveWithEsc", 1024, 768, &PageJourney::editASixteenStatePresetAndLeaveWithEsc },
    { "EditSixteenStatesAt500x300AndLeaveWithEsc", 500, 300, &PageJourney::editASixteenStatePresetAndLeaveWithEsc },
    { "ScrollTheSidebarOverItsControls", 1024, 768, &PageJourney::scrollTheSidebarOverItsControls },
    { "SaveUnderATakenNameIsRefused", 1024, 768, &PageJourney::saveUnderATakenName },
    { "SaveUnderATakenNameIsRefusedAt500x300", 500, 300, &PageJourney::saveUnderATakenName },
    { "SaveAndLandOnTheSavedPreset", 1024, 768, &PageJourney::saveAndLandOnTheSavedPreset },
    { "SaveUnderNamesOutsideAsciiAndLoadThemAgain", 1024, 768, &PageJourney::saveUnderNamesOutsideAsciiAndLoadThemAgain },
    { "SeeSkippedUserFilesMentionedOnce", 1024, 768, &PageJourney::seeSkippedUserFilesMentionedOnce },
};

TEST_P (PageJourney, Holds)
{
    (this->*GetParam().steps)();
}

INSTANTIATE_TEST_SUITE_P (User, PageJourney, ::testing::ValuesIn (journeys),
                          [] (const ::testing::TestParamInfo<Journey>& p) { return std::string (p.param.name); });

/** Each test of a run has user folders of its own, whatever runs before it: they start empty but
    for the silenced advice, and no earlier test had them. Run twice, so that one run of the whole
    binary checks it; each leaves a preset of its own behind. */
class FreshUserFolders : public ::testing::TestWithParam<int> {};

TEST_P (FreshUserFolders, AtEachTestsStart)
{
    static std::set<std::string> seen;
    const auto config = juce::File (juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {}));
    ASSERT_TRUE (config.isDirectory());
    EXPECT_TRUE (seen.insert (config.getFullPathName().toStdString()).second) << "folders of an earlier test";

    juce::StringArray found;
    for (const auto* variable : { "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME" })
    {
        const auto folder = juce::File (juce::SystemStats::getEnvironmentVariable (variable, {}));
        for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles))
            found.add (juce::String (variable) + ": " + entry.getFile().getRelativePathFrom (folder));
    }
    EXPECT_EQ (found, juce::StringArray ("XDG_CONFIG_HOME: Halden Studios/Varo Pro/.webview-warning-dismissed"));

    const auto mine = Varo::PresetManager::getUserPresetsDirectory().getChildFile ("User/Mine.json");
    EXPECT_TRUE (mine.isAChildOf (config));
    ASSERT_TRUE (mine.getParentDirectory().createDirectory());
    EXPECT_TRUE (mine.replaceWithText ("{}"));
}

INSTANTIATE_TEST_SUITE_P (Twice, FreshUserFolders, ::testing::Values (1, 2));
} // namespace
