// The working preset and edit mode: creating, editing, saving (also with hostile categories),
// entering and leaving edit mode, and what the engine plays meanwhile.

#include "NativesTestSupport.h"

#include "presets/PresetJson.h"

namespace
{
using namespace VaroTest;

juce::var parsed (const juce::var& text)
{
    return juce::JSON::parse (text.toString());
}

juce::StringArray keysOf (const juce::var& object)
{
    juce::StringArray keys;

    if (auto* o = object.getDynamicObject())
        for (const auto& p : o->getProperties())
            keys.add (p.name.toString());

    return keys;
}

/** The level of a quiet 1 kHz sine (well below the safety clipper) after the processor, relative to
    its input, in dB. */
double gainAt1k (Harness& h)
{
    constexpr float amplitude = 0.05f;
    auto buffer = sine (1000.0, 48000.0, 48000 / 2, amplitude);
    h.process (buffer);
    const int tail = 48000 / 8;
    return juce::Decibels::gainToDecibels (amplitudeAt (buffer.getReadPointer (0, buffer.getNumSamples() - tail), tail, 1000.0, 48000.0) / amplitude);
}

//==============================================================================
TEST (EditNatives, CreatingAWorkingPreset)
{
    NativesHarness n;
    EXPECT_EQ (describe (n.call ("getWorkingPreset")), "string:null");

    for (const int points : { 2, 16 })
    {
        const auto answer = n.call ("createNewPreset", args ("Fresh", points));
        ASSERT_TRUE (answer.isString());
        const auto working = n.processor().presetManager.getWorkingPreset();
        ASSERT_NE (working, nullptr);
        EXPECT_EQ (answer.toString(), Varo::workingPresetToJson (*working));
        EXPECT_EQ (describe (n.call ("getWorkingPreset")), describe (answer));

        const auto document = parsed (answer);
        EXPECT_EQ (keysOf (document), juce::StringArray ("preset"));
        EXPECT_EQ (keysOf (document["preset"]), juce::StringArray ({ "name", "numPoints", "categoryPath", "states" }));
        EXPECT_EQ ((int) document["preset"]["numPoints"], points);
        EXPECT_EQ (document["preset"]["states"].size(), 2);
        EXPECT_EQ (document["preset"]["states"][1].size(), points);
        EXPECT_EQ (keysOf (document["preset"]["states"][0][0]), juce::StringArray ({ "freq", "q", "gain", "drive", "satType" }));
        EXPECT_EQ (document["preset"]["states"][0][0]["satType"].toString(), "none");
        EXPECT_EQ (describe (document["preset"]["categoryPath"]), R"(array:["User"])");

        EXPECT_TRUE (n.processor().modulationSuspended.load());
        EXPECT_FALSE (n.processor().editModeActive.load());
    }

    // Any name is taken, an empty one too.
    EXPECT_TRUE (n.call ("createNewPreset", args ("", 3)).toString().contains ("\"name\": \"\""));
}

TEST (EditNatives, UpdatingPoints)
{
    NativesHarness n;
    n.harness.prepare();
    n.call ("createNewPreset", args ("Points", 3));

    auto point = [&n] (int state, int index) { return n.processor().presetManager.getWorkingPreset()->states[state][index]; };

    EXPECT_EQ (describe (n.call ("updateEQPoint", args (0, 1, 700.0, 2.0, 6.0, 0.5, "TUBE"))), "bool:true");
    EXPECT_EQ (point (0, 1).freq, 700.0f);
    EXPECT_EQ (point (0, 1).drive, 0.5f);
    EXPECT_EQ (point (0, 1).satType, 4);

    // Five arguments reset drive and saturation; an unknown saturation name is "none".
    EXPECT_EQ (describe (n.call ("updateEQPoint", args (0, 1, 800.0, 2.0, 6.0))), "bool:true");
    EXPECT_EQ (point (0, 1).drive, 0.0f);
    EXPECT_EQ (point (0, 1).satType, 0);
    n.call ("updateEQPoint", args (0, 1, 800.0, 2.0, 6.0, 0.1, "softclip"));
    EXPECT_EQ (point (0, 1).satType, 2);
    n.call ("updateEQPoint", args (0, 1, 800.0, 2.0, 6.0, 0.1, "bogus"));
    EXPECT_EQ (point (0, 1).satType, 0);

    // Values are stored as sent, unclamped.
    n.call ("updateEQPoint", args (1, 2, 5.0, 0.0, -80.0, 9.0));
    EXPECT_EQ (point (1, 2).freq, 5.0f);
    EXPECT_EQ (point (1, 2).q, 0.0f);

    // Indices outside the preset change nothing.
    const auto before = n.call ("getWorkingPreset");

    for (const auto& outside : { args (2, 0, 1.0, 1.0, 1.0), args (0, 3, 1.0, 1.0, 1.0), args (-1, 0, 1.0, 1.0, 1.0), args (0, -1, 1.0, 1.0, 1.0) })
        EXPECT_EQ (describe (n.call ("updateEQPoint", outside)), "bool:true");

    EXPECT_EQ (describe (n.call ("getWorkingPreset")), describe (before));

    // Outside edit mode the sound does not follow.
    const auto bands = n.processor().getInterpolatedBands();
    n.call ("updateEQPoint", args (0, 0, 333.0, 1.0, 3.0));
    EXPECT_TRUE (sameBands (n.processor().getInterpolatedBands(), bands));
}

// The whole editing session: the engine plays the working preset while it is edited, the saved file
// holds what was edited, and leaving edit mode brings the selected preset back.
TEST (EditNatives, EditingSessionIsHeardSavedAndLeft)
{
    NativesHarness n;
    n.harness.prepare (48000.0, 256);
    auto& p = n.processor();
    const auto selectedBands = p.getInterpolatedBands();
    const auto selectedLevel = gainAt1k (n.harness);

    n.call ("createNewPreset", args ("Session", 3));
    n.drainLog();
    const auto entered = n.call ("enterEditMode");
    EXPECT_EQ (keysOf (entered), juce::StringArray ({ "name", "numPoints", "states" }));
    EXPECT_EQ (entered["name"].toString(), "Session");
    EXPECT_EQ (n.drainLog(), juce::StringArray ("Entered edit mode with live preview for: Session"));
    EXPECT_EQ (describe (n.call ("getEditModeStatus")), R"(object:{"isEditing":true,"presetName":"Session","stateIndex":0})");

    // Flat working preset: the engine plays it, not the selected one.
    EXPECT_NEAR (gainAt1k (n.harness), 0.0, 0.2);

    // Raise 1 kHz by 12 dB in both states.
    EXPECT_TRUE ((bool) n.call ("updateEQPoint", args (0, 1, 1000.0, 1.0, 12.0)));
    EXPECT_TRUE ((bool) n.call ("updateEQPoint", args (1, 1, 1000.0, 1.0, 12.0)));
    const auto bands = p.getInterpolatedBands();
    ASSERT_EQ (bands.size(), 3);
    EXPECT_EQ (bands[1].freq, 1000.0f);
    EXPECT_EQ (bands[1].gain, 12.0f);
    EXPECT_NEAR (gainAt1k (n.harness), 12.0, 0.5);

    // A third state is what plays now; then states are removed and moved.
    EXPECT_EQ (describe (n.call ("addState")), "int:2");
    EXPECT_EQ (p.presetManager.getWorkingPreset()->states[2][1].gain, 12.0f);
    EXPECT_TRUE ((bool) n.call ("updateEQPoint", args (2, 0, 60.0, 0.7, -6.0)));
    EXPECT_EQ (describe (n.call ("removeState", args (0))), "bool:true");
    EXPECT_EQ (describe (n.call ("removeState", args (0))), "bool:false"); // two states stay
    EXPECT_EQ (describe (n.call ("reorderState", args (1, 0))), "bool:true");
    EXPECT_EQ (describe (n.call ("reorderState", args (1, 1))), "bool:true");
    EXPECT_EQ (describe (n.call ("reorderState", args (0, 2))), "bool:false");
    const auto working = p.presetManager.getWorkingPreset();
    ASSERT_EQ (working->states.size(), 2);
    EXPECT_EQ (working->states[0][0].freq, 60.0f); // the added state, moved to the front

    // Save: the file holds the edit, the list shows it, modulation counts again, editing goes on.
    const auto saved = n.call ("saveUserPreset", args ("Sessions"));
    const auto file = n.folders.userPresets().getChildFile ("Sessions/Session.json");
    EXPECT_EQ (describe (saved), R"(object:{"success":true,"path":")" + file.getFullPathName().toStdString() + "\"}");
    ASSERT_TRUE (file.existsAsFile());
    const auto onDisk = Varo::parsePresetJson (file.loadFileAsString());
    ASSERT_TRUE (onDisk.has_value());
    EXPECT_EQ (Varo::presetToJson (*onDisk).fromFirstOccurrenceOf ("\"numPoints\"", true, false),
               Varo::presetToJson (*p.presetManager.getWorkingPreset()).fromFirstOccurrenceOf ("\"numPoints\"", true, false));
    EXPECT_EQ (p.presetManager.findPreset ("Session"), p.presetManager.getWorkingPreset());
    EXPECT_FALSE (p.modulationSuspended.load());
    EXPECT_TRUE (p.editModeActive.load());
    EXPECT_EQ (parsed (n.call ("getWorkingPreset"))["preset"].getProperty ("modulation", "absent").toString(), "absent");
    EXPECT_TRUE (p.presetManager.getWorkingPreset()->modulation.isObject()); // kept, not shown

    // Leave: the selected preset plays again.
    n.drainLog();
    EXPECT_EQ (describe (n.call ("exitEditMode")), "bool:true");
    EXPECT_EQ (n.drainLog(), juce::StringArray ("Exited edit mode, restored original preset"));
    EXPECT_TRUE (sameBands (p.getInterpolatedBands(), selectedBands));
    EXPECT_NEAR (gainAt1k (n.harness), selectedLevel, 0.2);
    EXPECT_EQ (describe (n.call ("getWorkingPreset")), "string:null");
    EXPECT_EQ (describe (n.call ("getEditModeStatus")), R"(object:{"isEditing":false})");
    EXPECT_EQ (describe (n.call ("exitEditMode")), "bool:true");
    EXPECT_EQ (n.drainLog(), juce::StringArray ("Exited edit mode, restored original preset"));
}

TEST (EditNatives, HostilePointValuesKeepTheAudioFinite)
{
    NativesHarness n;
    n.harness.prepare (48000.0, 256);
    n.call ("createNewPreset", args ("Hostile", 2));
    n.call ("enterEditMode");

    for (const auto& values : { args (0, 0, 0.0, 0.0, 0.0), args (1, 0, 0.0, 0.0, 0.0), args (0, 1, 1.0e30, 1.0e-30, 300.0, 50.0),
                                args (1, 1, -5.0, -1.0, -300.0, -2.0), args (0, 0, 3.0e38, 3.0e38, 3.0e38, 3.0e38) })
    {
        EXPECT_TRUE ((bool) n.call ("updateEQPoint", values)) << describe (values);
        EXPECT_TRUE (n.processNoise (8)) << describe (values);
    }
}

TEST (EditNatives, AddStateTakesWhatPlaysOrTheFirstState)
{
    NativesHarness n;
    n.harness.prepare();
    auto& p = n.processor();
    EXPECT_EQ (describe (n.call ("addState")), "int:-1"); // no working preset

    // Outside edit mode the selected preset plays: 4 bands against a working preset of 3.
    n.call ("createNewPreset", args ("Three", 3));
    EXPECT_EQ (describe (n.call ("addState")), "int:-1");
    EXPECT_EQ (p.presetManager.getWorkingPreset()->states.size(), 2);

    // Four points: the selected preset's bands become the new state.
    n.call ("createNewPreset", args ("Four", 4));
    EXPECT_EQ (describe (n.call ("addState")), "int:2");
    EXPECT_TRUE (sameBands (p.presetManager.getWorkingPreset()->states[2], p.getInterpolatedBands()));

    // With the band list busy, the first state is copied; the native does not wait.
    {
        const juce::SpinLock::ScopedLockType busy (p.interpolatedBandsLock);
        EXPECT_EQ (describe (n.call ("addState")), "int:3");
    }

    const auto working = p.presetManager.getWorkingPreset();
    EXPECT_TRUE (sameBands (working->states[3], working->states[0]));
}

TEST (EditNatives, RemovingAndReorderingStates)
{
    NativesHarness n;
    EXPECT_EQ (describe (n.call ("removeState", args (0))), "bool:false");
    EXPECT_EQ (describe (n.call ("reorderState", args (0, 0))), "bool:false");

    n.call ("createNewPreset", args ("S", 2));
    EXPECT_EQ (describe (n.call ("removeState", args (0))), "bool:false");
    EXPECT_EQ (describe (n.call ("reorderState", args (1, 1))), "bool:true");
    n.call ("updateEQPoint", args (0, 0, 111.0, 1.0, 0.0));
    n.call ("addState");
    EXPECT_EQ (n.processor().presetManager.getWorkingPreset()->states.size(), 3);
    EXPECT_EQ (describe (n.call ("removeState", args (3))), "bool:false");
    EXPECT_EQ (describe (n.call ("removeState", args (0))), "bool:true");
    EXPECT_EQ (n.processor().presetManager.getWorkingPreset()->states.size(), 2);
    EXPECT_NE (n.processor().presetManager.getWorkingPreset()->states[0][0].freq, 111.0f);
}

TEST (EditNatives, SavingWithoutAWorkingPresetOrAName)
{
    NativesHarness n;
    n.processor().modulationSuspended = true;
    EXPECT_EQ (describe (n.call ("saveUserPreset")), R"(object:{"success":false,"error":"No working preset to save"})");
    EXPECT_FALSE (n.processor().modulationSuspended.load());

    n.call ("createNewPreset", args ("Named", 2));
    EXPECT_EQ (describe (n.call ("renameWorkingPreset", args (""))), "bool:true");
    EXPECT_EQ (n.processor().presetManager.getWorkingPreset()->name, "");
    EXPECT_EQ (describe (n.call ("saveUserPreset")), R"(object:{"success":false,"error":"Preset name cannot be empty"})");

    // A number is no category: the preset goes to "User".
    n.call ("renameWorkingPreset", args ("Numbered"));
    const auto answer = n.call ("saveUserPreset", args (5));
    EXPECT_EQ (answer["path"].toString(), n.folders.userPresets().getChildFile ("User/Numbered.json").getFullPathName());
    EXPECT_EQ (describe (n.processor().presetManager.getWorkingPreset()->categoryPath.joinIntoString ("/")), "string:User");
}

// A name is a file name too: one the folder cannot hold, or one a preset file may not carry, is
// refused with a message and nothing on disk changes; the longest that fits is saved and reads back.
TEST (EditNatives, ANameTooLongToSaveIsRefusedClearly)
{
    NativesHarness n;
    n.call ("createNewPreset", args ("Long", 2));

    for (const auto* piece : { "a", "\xc3\xa9" }) // one byte, two bytes
    {
        const auto unit = juce::String (juce::CharPointer_UTF8 (piece));
        const auto unitBytes = (int) unit.getNumBytesAsUTF8();

        for (const int bytes : { 251, 300, 1100 })
        {
            n.call ("renameWorkingPreset", args (juce::String::repeatedString (unit, (bytes + unitBytes - 1) / unitBytes)));
            const auto before = n.folders.tree();
            EXPECT_EQ (describe (n.call ("saveUserPreset", args ("User"))),
                       R"(object:{"success":false,"error":"Preset name is too long: at most 250 bytes"})") << piece << bytes;
            EXPECT_EQ (n.folders.tree(), before);
        }

        const auto longest = juce::String::repeatedString (unit, 250 / unitBytes);
        n.call ("renameWorkingPreset", args (longest));
        EXPECT_TRUE ((bool) n.call ("saveUserPreset", args ("User"))["success"]) << piece;
        n.call ("rescanPresets");
        EXPECT_NE (n.processor().presetManager.findPreset (longest), nullptr) << piece;
    }
}

TEST (EditNatives, RenamingTheWorkingPreset)
{
    NativesHarness n;
    EXPECT_EQ (describe (n.call ("renameWorkingPreset", args ("Nobody"))), "bool:true"); // no working preset: nothing to rename
    EXPECT_EQ (describe (n.call ("getWorkingPreset")), "string:null");

    n.call ("createNewPreset", args ("Old", 2));
    n.drainLog();
    EXPECT_EQ (describe (n.call ("renameWorkingPreset", args (5))), "bool:false");
    EXPECT_EQ (describe (n.call ("renameWorkingPreset", args ("New"))), "bool:true");
    EXPECT_EQ (n.processor().presetManager.getWorkingPreset()->name, "New");
    EXPECT_TRUE (n.drainLog().isEmpty());
}

//==============================================================================
struct HostileSave
{
    const char* description;
    juce::var category;
    juce::String name;
};

void PrintTo (const HostileSave& c, std::ostream* os) { *os << c.description; }

class HostileSaves : public ::testing::TestWithParam<HostileSave> {};

// Whatever the page sends as category or name, nothing outside "User Presets" is created, changed or
// deleted, and nothing there is left half-written.
TEST_P (HostileSaves, TouchNothingOutsideTheUserPresets)
{
    NativesHarness n;

    // Files a traversal would reach: the save's old-file removal would delete "Old.json" in the
    // target folder.
    for (const auto* path : { "config/Varo/Old.json", "config/Old.json", "home/Old.json", "Old.json", "home/x/Old.json" })
        ASSERT_TRUE (n.folders.root.getChildFile (path).create().wasOk());

    n.call ("createNewPreset", args ("Old", 2));
    n.call ("renameWorkingPreset", args (GetParam().name));

    const auto before = n.folders.tree();
    const auto listBefore = describe (n.call ("getPresetNames"));
    const auto answer = n.call ("saveUserPreset", args (GetParam().category));

    EXPECT_EQ (describe (answer), R"(object:{"success":false,"error":"Failed to create directory: invalid category"})");
    EXPECT_EQ (n.folders.tree(), before);
    EXPECT_EQ (describe (n.call ("getPresetNames")), listBefore);
    EXPECT_FALSE (juce::File ("/abs").exists());
    EXPECT_FALSE (n.processor().modulationSuspended.load());
}

INSTANTIATE_TEST_SUITE_P (Table, HostileSaves, ::testing::Values (
    HostileSave { "parent", "../x", "Fine" },
    HostileSave { "deep parent", "A/../../x", "Fine" },
    HostileSave { "absolute", "/abs", "Fine" },
    HostileSave { "root", "/", "Fine" },
    HostileSave { "home", "~", "Fine" },
    HostileSave { "home path", "~/x", "Fine" },
    HostileSave { "tilde piece", "x/~y", "Fine" },
    HostileSave { "drive", "C:", "Fine" },
    HostileSave { "drive path", "c:/x", "Fine" },
    HostileSave { "dot piece", "a/./b", "Fine" },
    HostileSave { "dot", ".", "Fine" },
    HostileSave { "dot dot", "..", "Fine" },
    HostileSave { "backslash parent", "..\\x", "Fine" },
    HostileSave { "backslash absolute", "\\abs", "Fine" },
    HostileSave { "malformed category", malformedText(), "Fine" },
    HostileSave { "tilde name", "User", "~Fine" }));

TEST (EditNatives, NamesThatLookLikePathsStayFileNames)
{
    NativesHarness n;
    n.call ("createNewPreset", args ("../../escape/now", 2));
    const auto answer = n.call ("saveUserPreset");
    ASSERT_TRUE ((bool) answer["success"]);
    const auto file = n.folders.userPresets().getChildFile ("User/..-..-escape-now.json");
    EXPECT_EQ (answer["path"].toString(), file.getFullPathName());
    EXPECT_TRUE (file.existsAsFile());

    // Everything written lies inside "User Presets".
    for (const auto& entry : n.folders.tree())
    {
        if (entry.back() != '/')
        {
            EXPECT_EQ (entry.rfind ("config/Varo/User Presets/", 0), 0u) << entry;
        }
    }
}

//==============================================================================
TEST (EditNatives, EnteringEditMode)
{
    NativesHarness n;
    n.harness.prepare();
    auto& p = n.processor();
    n.drainLog();

    // An unlisted name and no working preset: nothing.
    EXPECT_EQ (describe (n.call ("enterEditMode", args ("No Such Preset"))), "void");
    EXPECT_EQ (describe (n.call ("enterEditMode")), "void");
    EXPECT_FALSE (p.editModeActive.load());
    EXPECT_TRUE (n.drainLog().isEmpty());

    // A factory preset: an edited copy.
    const auto answer = n.call ("enterEditMode", args ("Resonator"));
    EXPECT_EQ (keysOf (answer), juce::StringArray ({ "name", "numPoints", "states" }));
    EXPECT_EQ (answer["name"].toString(), "Resonator (edited)");
    EXPECT_EQ (describe (answer["states"]), describe (Varo::statesToVar (p.presetManager.findPreset ("Resonator")->states)));
    EXPECT_EQ (n.drainLog(), juce::StringArray ("Entered edit mode with live preview for: Resonator (edited)"));
    EXPECT_TRUE (p.editModeActive.load());
    EXPECT_TRUE (p.modulationSuspended.load());
    EXPECT_EQ (p.presetManager.getWorkingPreset()->categoryPath, juce::StringArray ("User"));

    // The bands now come from the copy; and the index and preview are reset on every entry.
    n.call ("setEditStateIndex", args (3));
    n.call ("setEditMorphPreview", args (true));
    n.call ("enterEditMode", args (5)); // not text: the copy stays
    EXPECT_EQ (p.presetManager.getWorkingPreset()->name, "Resonator (edited)");
    EXPECT_EQ (p.editStateIndex.load(), 0);
    EXPECT_FALSE (p.morphPreviewEnabled.load());

    // After "createNewPreset", entering without a name edits the new preset.
    n.call ("exitEditMode");
    n.call ("createNewPreset", args ("Created", 5));
    EXPECT_EQ (n.call ("enterEditMode")["name"].toString(), "Created");
    EXPECT_EQ (p.getInterpolatedBands().size(), 5);
}

TEST (EditNatives, StateIndexAndPreview)
{
    NativesHarness n;
    n.harness.prepare();
    auto& p = n.processor();
    n.drainLog();

    EXPECT_EQ (describe (n.call ("setEditStateIndex", args (-5))), "bool:true");
    EXPECT_EQ (p.editStateIndex.load(), -5);
    EXPECT_EQ (n.drainLog(), juce::StringArray ("Edit state index set to: -5"));
    EXPECT_EQ (describe (n.call ("getEditModeStatus")), R"(object:{"isEditing":false})");

    // Outside edit mode the preview only logs.
    p.interpolatedStateChanged = false;
    EXPECT_EQ (describe (n.call ("setEditMorphPreview", args (false))), "bool:true");
    EXPECT_EQ (n.drainLog(), juce::StringArray ("Morph preview disabled"));
    EXPECT_FALSE (p.interpolatedStateChanged.load());

    n.call ("createNewPreset", args ("Preview", 4));
    n.call ("enterEditMode");
    n.call ("setEditStateIndex", args (-5));
    EXPECT_EQ (describe (n.call ("getEditModeStatus")), R"(object:{"isEditing":true,"presetName":"Preview","stateIndex":-5})");
    n.drainLog();

    // Switching the preview on changes no sound; switching it off while editing re-applies the morph.
    p.interpolatedStateChanged = false;
    EXPECT_EQ (describe (n.call ("setEditMorphPreview", args (true))), "bool:true");
    EXPECT_TRUE (p.morphPreviewEnabled.load());
    EXPECT_FALSE (p.interpolatedStateChanged.load());
    EXPECT_EQ (describe (n.call ("setEditMorphPreview", args ("false"))), "bool:true");
    EXPECT_FALSE (p.morphPreviewEnabled.load());
    EXPECT_TRUE (p.interpolatedStateChanged.load());
    EXPECT_EQ (n.drainLog(), juce::StringArray ({ "Morph preview enabled", "Morph preview disabled" }));
}

//==============================================================================
// The usual flow edits the selected preset and saves it. The selection follows the list where the
// list still has its name, and keeps its own snapshot where the save removed it.
TEST (EditNatives, SavingAnEditedUserPresetUnderItsNameUpdatesTheSelection)
{
    NativesHarness n;
    {
        Varo::Preset lead;
        lead.name = "Lead";
        lead.numPoints = 2;
        lead.states.add (juce::Array<Varo::EqPoint> { Varo::EqPoint { 200.0f, 1.0f, 0.0f, 0.0f, 0 }, Varo::EqPoint { 2000.0f, 1.0f, 0.0f, 0.0f, 0 } });
        lead.states.add (lead.states[0]);
        ASSERT_TRUE (n.folders.userPresets().getChildFile ("User").createDirectory().wasOk());
        ASSERT_TRUE (n.folders.userPresets().getChildFile ("User/Lead.json").replaceWithText (Varo::presetToJson (lead)));
    }

    n.call ("rescanPresets");
    n.harness.prepare (48000.0, 256);
    auto& p = n.processor();
    n.call ("loadPreset", args ("Lead"));
    const auto original = p.getCurrentPreset();
    ASSERT_NE (original, nullptr);
    EXPECT_NEAR (gainAt1k (n.harness), 0.0, 0.2);

    n.call ("enterEditMode", args ("Lead"));
    n.call ("renameWorkingPreset", args ("Lead"));
    n.call ("updateEQPoint", args (0, 1, 1000.0, 1.0, 9.0));
    n.call ("updateEQPoint", args (1, 1, 1000.0, 1.0, 9.0));

    // Saving the copy over its source replaces another preset's file: asked first, nothing saved.
    const auto file = n.folders.userPresets().getChildFile ("User/Lead.json");
    const auto bytes = file.loadFileAsString();
    EXPECT_EQ (describe (n.call ("saveUserPreset", args ("User"))),
               R"(object:{"success":false,"error":"Saving would replace the preset \"Lead\"","replaces":"Lead"})");
    EXPECT_EQ (file.loadFileAsString(), bytes);
    EXPECT_TRUE (p.modulationSuspended.load()) << "still editing, as before the question";
    EXPECT_EQ (p.getCurrentPreset(), original);
    // Anything but true is no answer.
    EXPECT_EQ (n.call ("saveUserPreset", args ("User", 1))["replaces"].toString(), "Lead");
    ASSERT_TRUE ((bool) n.call ("saveUserPreset", args ("User", true))["success"]);

    EXPECT_EQ (p.getCurrentPresetName(), "Lead");
    EXPECT_EQ (p.getCurrentPreset(), p.presetManager.findPreset ("Lead"));
    EXPECT_NE (p.getCurrentPreset(), original);
    EXPECT_EQ (p.getCurrentPreset()->states[0][1].gain, 9.0f);

    n.call ("exitEditMode");
    EXPECT_NEAR (gainAt1k (n.harness), 9.0, 0.5); // what a reload of the project would play
}

TEST (EditNatives, SavingAnEditedFactoryCopyKeepsTheSelectionAsItWas)
{
    NativesHarness n;
    n.harness.prepare (48000.0, 256);
    auto& p = n.processor();
    const auto selected = p.getCurrentPreset();
    ASSERT_NE (selected, nullptr);
    const auto selectedBands = p.getInterpolatedBands();

    n.call ("enterEditMode", args ("Basic 4-Band Morph"));
    n.call ("updateEQPoint", args (0, 0, 1000.0, 1.0, 9.0));
    ASSERT_TRUE ((bool) n.call ("saveUserPreset")["success"]);

    // The copy is saved beside the factory preset, which stays listed, selected and played.
    EXPECT_EQ (p.presetManager.findPreset ("Basic 4-Band Morph"), selected);
    EXPECT_NE (p.presetManager.findPreset ("Basic 4-Band Morph (edited)"), nullptr);
    EXPECT_EQ (p.getCurrentPresetName(), "Basic 4-Band Morph");
    EXPECT_EQ (p.getCurrentPreset(), selected);

    n.call ("exitEditMode");
    EXPECT_TRUE (sameBands (p.getInterpolatedBands(), selectedBands));

    juce::MemoryBlock state;
    p.getStateInformation (state);
    EXPECT_NE (std::string ((const char*) state.getData(), state.getSize()).find ("\"Basic 4-Band Morph\""), std::string::npos);
}
//==============================================================================
// Leaving after a save selects the saved preset without passing through the one selected before,
// and the log's last line names what plays.
TEST (EditNatives, LeavingAfterASaveSelectsTheSavedPresetAndSaysSoLast)
{
    NativesHarness n;
    n.harness.prepare (48000.0, 256);
    auto& p = n.processor();

    n.call ("enterEditMode", args ("Basic 4-Band Morph"));
    n.call ("updateEQPoint", args (0, 0, 1000.0, 1.0, 9.0));
    n.call ("renameWorkingPreset", args ("Kept"));
    ASSERT_TRUE ((bool) n.call ("saveUserPreset", args ("User"))["success"]);
    const auto playing = p.getInterpolatedBands();
    n.drainLog();

    EXPECT_EQ (describe (n.call ("exitEditMode", args ("Kept"))), "bool:true");
    EXPECT_EQ (n.drainLog(), juce::StringArray ({ "Exited edit mode", "Preset loaded: Kept" }));
    EXPECT_EQ (p.getCurrentPresetName(), "Kept");
    EXPECT_FALSE (p.editModeActive.load());
    EXPECT_FALSE (p.presetManager.hasWorkingPreset());
    EXPECT_TRUE (sameBands (p.getInterpolatedBands(), playing));
    EXPECT_NEAR (gainAt1k (n.harness), 9.0, 1.0);

    // One undo step, as a load from the menu.
    EXPECT_TRUE ((bool) n.call ("undo"));
    EXPECT_EQ (p.getCurrentPresetName(), "Basic 4-Band Morph");
}

// While a preset is edited, the Morph step nearest a state plays that state itself; outside edit
// mode the same step plays the blend, as always.
TEST (EditNatives, InEditModeTheMorphStepNearestAStatePlaysThatState)
{
    NativesHarness n;
    n.harness.prepare (48000.0, 256);
    auto& p = n.processor();
    const auto source = p.presetManager.findPreset ("Top Loop Shaper");
    ASSERT_NE (source, nullptr);
    ASSERT_EQ (source->states.size(), 16);
    n.call ("loadPreset", args ("Top Loop Shaper"));

    const auto bandsAt = [&p] (float morph) { p.applyMorph (morph, true); return p.getInterpolatedBands(); };
    const auto isState = [] (const juce::Array<Varo::EqPoint>& bands, const juce::Array<Varo::EqPoint>& state)
    {
        if (bands.size() != state.size())
            return false;
        for (int i = 0; i < bands.size(); ++i)
            if (bands[i].freq != state[i].freq || bands[i].gain != state[i].gain || bands[i].q != state[i].q)
                return false;
        return true;
    };

    // 8 is the step nearest state B (127 / 15 = 8.47).
    EXPECT_FALSE (isState (bandsAt (8.0f), source->states[1]));
    n.call ("enterEditMode", args ("Top Loop Shaper"));
    for (int k = 0; k < 16; ++k)
        EXPECT_TRUE (isState (bandsAt ((float) juce::roundToInt (127.0 * k / 15.0)), source->states[k])) << "state " << k;
    // Between two states' steps, the blend.
    EXPECT_FALSE (isState (bandsAt (12.0f), source->states[1]));
    EXPECT_FALSE (isState (bandsAt (12.0f), source->states[2]));
    n.call ("exitEditMode");
    EXPECT_FALSE (isState (bandsAt (8.0f), source->states[1]));
}

// Each drag of a point is one undo step; undo and redo put the working preset back and the engine
// plays it; once edit mode is left, its steps are passed over.
TEST (EditNatives, EveryPointGestureIsOneUndoStepOfItsEditOnly)
{
    NativesHarness n;
    n.harness.prepare (48000.0, 256);
    auto& p = n.processor();
    n.call ("loadPreset", args ("Resonator"));
    n.call ("enterEditMode", args ("Basic 4-Band Morph"));
    p.applyMorph (0.0f, true);
    const auto original = p.presetManager.getWorkingPreset()->states[0][1];

    const auto pointNow = [&p] { return p.presetManager.getWorkingPreset()->states[0][1]; };
    const auto plays = [&p] (float freq, float gain)
    {
        const auto bands = p.getInterpolatedBands();
        return bands.size() > 1 && std::abs (bands[1].freq - freq) < 0.01f && std::abs (bands[1].gain - gain) < 0.01f;
    };

    // A drag (three calls of gesture 1), then a typed value (gesture 2).
    for (auto gain : { 1.0, 2.0, 3.0 })
        n.call ("updateEQPoint", args (0, 1, 700.0, 1.0, gain, 0.0, "none", 1));
    n.call ("updateEQPoint", args (0, 1, 900.0, 1.0, -4.0, 0.0, "none", 2));
    EXPECT_TRUE (plays (900.0f, -4.0f));

    EXPECT_TRUE ((bool) n.call ("undo"));
    EXPECT_EQ (pointNow().gain, 3.0f);
    EXPECT_TRUE (plays (700.0f, 3.0f));
    EXPECT_TRUE ((bool) n.call ("undo"));
    EXPECT_EQ (pointNow().gain, original.gain);
    EXPECT_EQ (pointNow().freq, original.freq);
    EXPECT_TRUE (plays (original.freq, original.gain)) << "the whole drag is undone at once";
    EXPECT_TRUE ((bool) n.call ("redo"));
    EXPECT_EQ (pointNow().gain, 3.0f);
    EXPECT_TRUE (plays (700.0f, 3.0f));

    // Calls without a gesture number (older pages) record nothing.
    n.call ("updateEQPoint", args (0, 1, 300.0, 1.0, 5.0));
    EXPECT_TRUE ((bool) n.call ("undo"));
    EXPECT_EQ (pointNow().gain, original.gain) << "the undo took back gesture 1, not the unnumbered call";

    // A state added is a step too.
    EXPECT_EQ (describe (n.call ("addState")), "int:5");
    EXPECT_TRUE ((bool) n.call ("undo"));
    EXPECT_EQ (p.presetManager.getWorkingPreset()->states.size(), 5);

    // While editing, the load before the edit is out of reach: it would change what CLOSE goes back
    // to, not what plays.
    EXPECT_FALSE ((bool) n.call ("getUndoRedoState")["canUndo"]);
    EXPECT_FALSE ((bool) n.call ("undo"));
    EXPECT_EQ (p.getCurrentPresetName(), "Resonator");
    EXPECT_TRUE ((bool) n.call ("getUndoRedoState")["canRedo"]) << "the state added";

    // Left: the edit's steps change nothing any more and are passed over; the load before it is next.
    n.call ("exitEditMode");
    EXPECT_TRUE ((bool) n.call ("getUndoRedoState")["canUndo"]);
    EXPECT_FALSE ((bool) n.call ("getUndoRedoState")["canRedo"]) << "the redo of the state added belonged to the edit";
    EXPECT_TRUE ((bool) n.call ("undo"));
    EXPECT_EQ (p.getCurrentPresetName(), "Basic 4-Band Morph");
}
} // namespace
