// The natives of our own for the user's preset files: which presets are the user's, renaming or
// moving one (what plays keeps playing under its new name; steps of the history that load it follow
// it), and moving one to the desktop's trash. Factory presets are never touched.

#include "NativesTestSupport.h"

#include "presets/PresetJson.h"

namespace
{
using namespace VaroTest;

/** Saves a user preset through the natives, as the page does, and leaves edit mode on it. */
void haveUserPreset (NativesHarness& n, const juce::String& name, const juce::String& category)
{
    n.call ("createNewPreset", args (name, 3));
    n.call ("enterEditMode");
    ASSERT_TRUE ((bool) n.call ("saveUserPreset", args (category))["success"]);
    n.call ("exitEditMode", args (name));
}

TEST (UserPresetNatives, ListOnlyTheUsersPresetsInListOrder)
{
    NativesHarness n;
    EXPECT_EQ (describe (n.call ("getUserPresets")), "array:[]");
    haveUserPreset (n, "Zed", "User");
    haveUserPreset (n, "Alpha", "User");
    haveUserPreset (n, "Deep", "Mixes/Drums");
    EXPECT_EQ (describe (n.call ("getUserPresets")),
               R"(array:[{"name":"Deep","categoryPath":["Mixes","Drums"]},{"name":"Alpha","categoryPath":["User"]},{"name":"Zed","categoryPath":["User"]}])");
}

TEST (UserPresetNatives, ARenamedPresetThatPlaysKeepsPlayingUnderItsNewName)
{
    NativesHarness n;
    n.harness.prepare (48000.0, 256);
    auto& p = n.processor();
    haveUserPreset (n, "Quick B", "User");
    n.call ("loadPreset", args ("Basic 4-Band Morph"));
    n.call ("loadPreset", args ("Quick B"));
    const auto bands = p.getInterpolatedBands();
    p.presetChanged.store (false);
    n.drainLog();

    // Moved to another category under the same name: the refusal of last round is gone.
    const auto moved = n.call ("renameUserPreset", args ("Quick B", "User", "Quick B", "Vocals"));
    EXPECT_EQ (describe (moved), R"(object:{"success":true,"name":"Quick B"})");
    EXPECT_EQ (p.getCurrentPresetName(), "Quick B");
    EXPECT_EQ (p.getCurrentPreset()->categoryPath, juce::StringArray ("Vocals"));

    const auto renamed = n.call ("renameUserPreset", args ("Quick B", "Vocals", "  Quick C  ", "Vocals"));
    EXPECT_EQ (describe (renamed), R"(object:{"success":true,"name":"Quick C"})");
    EXPECT_EQ (p.getCurrentPresetName(), "Quick C");
    EXPECT_TRUE (p.presetChanged.load()) << "the page hears of the new name";
    EXPECT_TRUE (sameBands (p.getInterpolatedBands(), bands)) << "and the sound is the same";
    EXPECT_EQ (n.drainLog(), juce::StringArray ({ "Renamed user preset: Quick B (User) to Quick B (Vocals)",
                                                   "Renamed user preset: Quick B (Vocals) to Quick C (Vocals)" }));
    EXPECT_TRUE (n.folders.userPresets().getChildFile ("Vocals/Quick-C.json").existsAsFile());
    EXPECT_FALSE (n.folders.userPresets().getChildFile ("User/Quick-B.json").exists());

    // The history's loads name it as it is now.
    EXPECT_TRUE ((bool) n.call ("undo"));
    EXPECT_EQ (p.getCurrentPresetName(), "Basic 4-Band Morph");
    EXPECT_TRUE ((bool) n.call ("redo"));
    EXPECT_EQ (p.getCurrentPresetName(), "Quick C");
    EXPECT_NE (p.getCurrentPreset(), nullptr);
}

TEST (UserPresetNatives, AReplaceIsAskedForAndDoneOnlyOnTheUsersWord)
{
    NativesHarness n;
    haveUserPreset (n, "Alpha", "Test");
    haveUserPreset (n, "Beta", "Test");
    const auto before = n.folders.tree();

    const auto asked = n.call ("renameUserPreset", args ("Beta", "Test", "Alpha", "Test"));
    EXPECT_EQ (describe (asked), R"(object:{"success":false,"error":"Saving would replace the preset \"Alpha\"","replaces":"Alpha"})");
    EXPECT_EQ (n.folders.tree(), before) << "nothing changed";

    // A non-boolean "yes" is no yes.
    EXPECT_FALSE ((bool) n.call ("renameUserPreset", args ("Beta", "Test", "Alpha", "Test", 1))["success"]);
    EXPECT_EQ (n.folders.tree(), before);

    EXPECT_TRUE ((bool) n.call ("renameUserPreset", args ("Beta", "Test", "Alpha", "Test", true))["success"]);
    EXPECT_EQ (describe (n.call ("getUserPresets")), R"(array:[{"name":"Alpha","categoryPath":["Test"]}])");
    const auto alpha = Varo::readPresetFile (n.folders.userPresets().getChildFile ("Test/Alpha.json"));
    ASSERT_TRUE (alpha.has_value());
    EXPECT_EQ (alpha->numPoints, 3);
}

TEST (UserPresetNatives, ADeletedPresetGoesToTheTrashAndWhatPlaysKeepsPlaying)
{
    NativesHarness n;
    n.harness.prepare (48000.0, 256);
    auto& p = n.processor();
    haveUserPreset (n, "Gone", "User");
    n.call ("loadPreset", args ("Gone"));
    const auto bands = p.getInterpolatedBands();
    const auto bytes = n.folders.userPresets().getChildFile ("User/Gone.json").loadFileAsString();
    n.drainLog();

    EXPECT_EQ (describe (n.call ("deleteUserPreset", args ("Gone", "User"))), R"(object:{"success":true})");
    EXPECT_FALSE (n.folders.userPresets().getChildFile ("User/Gone.json").exists());
    EXPECT_EQ (n.folders.trash().getChildFile ("files/Gone.json").loadFileAsString(), bytes);
    EXPECT_TRUE (n.folders.trash().getChildFile ("info/Gone.json.trashinfo").existsAsFile());
    EXPECT_EQ (describe (n.call ("getUserPresets")), "array:[]");
    EXPECT_EQ (p.presetManager.findPreset ("Gone"), nullptr);
    EXPECT_EQ (n.drainLog(), juce::StringArray ("Moved user preset to the trash: Gone (User)"));

    EXPECT_EQ (p.getCurrentPresetName(), "Gone");
    EXPECT_TRUE (sameBands (p.getInterpolatedBands(), bands));
    EXPECT_TRUE (n.processNoise());

    // EDIT on it edits a copy of what plays, which a save brings back to the list.
    const auto edited = n.call ("enterEditMode", args ("Gone"));
    EXPECT_EQ (edited["name"].toString(), "Gone (edited)");
    EXPECT_TRUE (p.editModeActive.load());
    EXPECT_TRUE (sameBands (p.getInterpolatedBands(), bands));
    n.call ("renameWorkingPreset", args ("Gone"));
    EXPECT_TRUE ((bool) n.call ("saveUserPreset", args ("User"))["success"]);
    n.call ("exitEditMode", args ("Gone"));
    EXPECT_EQ (describe (n.call ("getUserPresets")), R"(array:[{"name":"Gone","categoryPath":["User"]}])");
    EXPECT_NE (p.presetManager.findPreset ("Gone"), nullptr);
    EXPECT_TRUE (n.call ("deleteUserPreset", args ("Gone", "User"))["success"]);

    // Another unlisted name is not what plays: nothing.
    n.drainLog();
    EXPECT_EQ (describe (n.call ("enterEditMode", args ("Not Gone"))), "void");
    EXPECT_FALSE (p.editModeActive.load());

    // Never a factory preset.
    const auto tree = n.folders.tree();
    EXPECT_FALSE ((bool) n.call ("deleteUserPreset", args ("Basic 4-Band Morph", "General"))["success"]);
    EXPECT_FALSE ((bool) n.call ("renameUserPreset", args ("Basic 4-Band Morph", "General", "Mine", "User"))["success"]);
    EXPECT_NE (p.presetManager.findPreset ("Basic 4-Band Morph"), nullptr);
    EXPECT_EQ (n.folders.tree(), tree);
}
TEST (UserPresetNatives, AProjectsPresetWithoutAFileHereIsEditedAsItPlays)
{
    NativesHarness n;
    n.harness.prepare (48000.0, 256);
    auto& p = n.processor();
    haveUserPreset (n, "Far Away", "Mine");
    n.call ("loadPreset", args ("Far Away"));
    juce::MemoryBlock project;
    p.getStateInformation (project);
    ASSERT_TRUE (n.folders.userPresets().getChildFile ("Mine/Far-Away.json").deleteFile());
    p.presetManager.rescanUserPresets();
    ASSERT_EQ (p.presetManager.findPreset ("Far Away"), nullptr);

    n.call ("loadPreset", args ("Basic 4-Band Morph"));
    p.setStateInformation (project.getData(), (int) project.getSize());
    ASSERT_EQ (p.getCurrentPresetName(), "Far Away");
    const auto bands = p.getInterpolatedBands();

    const auto edited = n.call ("enterEditMode", args ("Far Away"));
    EXPECT_EQ (edited["name"].toString(), "Far Away (edited)");
    EXPECT_EQ (edited["numPoints"], juce::var (3));
    EXPECT_TRUE (p.editModeActive.load());
    EXPECT_TRUE (sameBands (p.getInterpolatedBands(), bands));
}
// A fuzz finding: the preset that plays is deleted while another folder's file has its name. What
// plays keeps playing; a project saved now names the preset, and the listed preset of that name wins
// its restore (as for any project whose preset is listed).
TEST (UserPresetNatives, ADeletedPresetWhoseNameAnotherFolderListsRestoresAsTheListedOne)
{
    NativesHarness n;
    n.harness.prepare (48000.0, 256);
    auto& p = n.processor();
    haveUserPreset (n, "Keep", "User");                 // three points
    n.call ("createNewPreset", args ("Keep", 2));       // two points, in a folder listed first
    ASSERT_TRUE ((bool) n.call ("saveUserPreset", args ("Moved"))["success"]);
    n.call ("exitEditMode");
    ASSERT_EQ (p.getCurrentPreset()->numPoints, 2);
    const auto bands = p.getInterpolatedBands();

    EXPECT_TRUE ((bool) n.call ("deleteUserPreset", args ("Keep", "Moved"))["success"]);
    EXPECT_EQ (p.getCurrentPreset()->numPoints, 2);
    EXPECT_TRUE (sameBands (p.getInterpolatedBands(), bands)) << "what plays keeps playing";
    ASSERT_NE (p.presetManager.findPreset ("Keep"), nullptr);
    EXPECT_EQ (p.presetManager.findPreset ("Keep")->numPoints, 3);

    juce::MemoryBlock project;
    p.getStateInformation (project);
    n.drainLog();
    p.setStateInformation (project.getData(), (int) project.getSize());
    EXPECT_EQ (p.getCurrentPreset(), p.presetManager.findPreset ("Keep"));
    EXPECT_TRUE (n.drainLog().contains ("Restored preset: Keep"));
}
} // namespace
