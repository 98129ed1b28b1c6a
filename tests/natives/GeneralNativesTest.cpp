// The general natives: preset list and loading with undo, the backend log, the sidebar flag, the
// rescan, links, the user preset folder and script errors.

#include "NativesTestSupport.h"

#include "presets/PresetJson.h"

namespace
{
using namespace VaroTest;

// Reads the undo and redo flags through the native rather than the processor's undo manager, so
// the tests check the object the page receives; describe renders it as "object:" plus JSON, which
// is compared against the four constants below.
std::string undoState (NativesHarness& n)
{
    return describe (n.call ("getUndoRedoState"));
}

// The expected describe strings for each pair of flags; the comparison is textual, so the key
// order, canUndo then canRedo, must match what the native returns.
const std::string noSteps = R"(object:{"canUndo":false,"canRedo":false})";
const std::string canUndoOnly = R"(object:{"canUndo":true,"canRedo":false})";
const std::string both = R"(object:{"canUndo":true,"canRedo":true})";
const std::string canRedoOnly = R"(object:{"canUndo":false,"canRedo":true})";

TEST (GeneralNatives, LoadingPresetsIsUndoable)
{
    NativesHarness n;

    // Nothing selected yet (the processor was never prepared): no data, no history.
    EXPECT_EQ (describe (n.call ("getCurrentPresetData")), "void");
    // An empty name comes back as an empty string, not void, unlike the preset data on the line
    // before.
    EXPECT_EQ (describe (n.call ("getCurrentPresetName")), "string:");
    EXPECT_EQ (undoState (n), noSteps);
    // With an empty history both undo and redo answer false.
    EXPECT_EQ (describe (n.call ("undo")), "bool:false");
    EXPECT_EQ (describe (n.call ("redo")), "bool:false");

    // The expected JSON is built from the manager's own copy of the preset, so the test pins
    // loadPreset's answer, and getCurrentPresetData's later, to exactly that serialization.
    const auto resonator = n.processor().presetManager.findPreset ("Resonator");
    ASSERT_NE (resonator, nullptr);
    EXPECT_EQ (describe (n.call ("loadPreset", args ("Resonator"))), "string:" + Varo::presetToJson (*resonator).toStdString());
    EXPECT_EQ (n.processor().getCurrentPresetName(), "Resonator");
    EXPECT_EQ (describe (n.call ("getCurrentPresetData")), "string:" + Varo::presetToJson (*resonator).toStdString());
    EXPECT_EQ (undoState (n), canUndoOnly);
    // Checked with contains, so other lines in the drained log do not fail the test.
    EXPECT_TRUE (n.drainLog().contains ("Preset loaded: Resonator"));

    EXPECT_EQ (describe (n.call ("undo")), "bool:true");
    // Undoing the only step goes back to the empty selection seen at the start.
    EXPECT_EQ (n.processor().getCurrentPresetName(), "");
    EXPECT_EQ (undoState (n), canRedoOnly);
    EXPECT_EQ (describe (n.call ("redo")), "bool:true");
    EXPECT_EQ (n.processor().getCurrentPresetName(), "Resonator");

    // The same name twice makes two steps.
    n.call ("loadPreset", args ("Comb Filter"));
    n.call ("loadPreset", args ("Comb Filter"));
    // Three "Load Preset" entries: the Resonator load and both Comb Filter loads, because a
    // repeated name is not merged into the step before it.
    EXPECT_EQ (n.processor().undoManager.getUndoDescriptions(), juce::StringArray ({ "Load Preset", "Load Preset", "Load Preset" }));
    // Two undos go back over both Comb Filter loads and land on Resonator, so the second load of
    // the same name was a real step.
    EXPECT_TRUE ((bool) n.call ("undo"));
    EXPECT_TRUE ((bool) n.call ("undo"));
    EXPECT_EQ (n.processor().getCurrentPresetName(), "Resonator");

    // An unlisted name is selected all the same, with no preset behind it.
    EXPECT_EQ (describe (n.call ("loadPreset", args ("Zz"))), "string:{}");
    EXPECT_EQ (describe (n.call ("getCurrentPresetName")), "string:Zz");
    EXPECT_EQ (describe (n.call ("getCurrentPresetData")), "string:{}");
    // The new step discards the two redo steps left by the undos above, so canRedo is false again.
    EXPECT_EQ (undoState (n), canUndoOnly);
}

/** Flushes parameter changes into the value tree, and so into the undo history, as the value-tree
    state's timer would; true when the history then holds this many steps. */
bool flushedSteps (Varo::VaroAudioProcessor& p, int steps)
{
    // The returned copy is discarded; only the flush that the call causes matters here.
    p.valueTreeState.copyState();
    // Counts every entry in the history, not only the new ones, so callers pass the total expected
    // after all earlier steps.
    return p.undoManager.getUndoDescriptions().size() == steps;
}

// A preset load is a step of its own: a gesture in progress does not swallow it, and host automation
// that the history records afterwards does not join it.
TEST (GeneralNatives, ALoadIsItsOwnStepAmongGesturesAndAutomation)
{
    NativesHarness n;
    auto& p = n.processor();
    n.harness.prepare();
    auto* morph = p.valueTreeState.getParameter ("morph");
    auto* intensity = p.valueTreeState.getParameter ("gainScale");

    // Start from a settled history: whatever the value-tree state first writes is not under test.
    p.valueTreeState.copyState();
    // Clearing after the flush drops whatever that first write recorded, so the step counts below
    // start at zero.
    p.undoManager.clearUndoHistory();

    // A page gesture, as the parameter attachments make one.
    p.undoManager.beginNewTransaction();
    intensity->beginChangeGesture();
    n.harness.set ("gainScale", 2.0f);
    intensity->endChangeGesture();
    ASSERT_TRUE (flushedSteps (p, 1));

    // No new transaction is opened before the load, yet it is expected to become a step of its
    // own.
    n.call ("loadPreset", args ("Resonator"));

    // Host automation: no gesture, no transaction of its own.
    n.harness.set ("morph", 64.0f);
    // Three steps: the gesture, the load and the automation, which has no transaction of its own
    // but does not merge into the load; on failure the streamed descriptions show which steps
    // exist.
    ASSERT_TRUE (flushedSteps (p, 3)) << p.undoManager.getUndoDescriptions().joinIntoString ("|");

    // Undo the automation: the preset stays.
    EXPECT_TRUE ((bool) n.call ("undo"));
    // Undoing the automation puts morph back at 0, and the selected preset is unchanged.
    EXPECT_FLOAT_EQ (p.parameterSet.morph->get(), 0.0f);
    EXPECT_EQ (p.getCurrentPresetName(), "Resonator");

    // Undo the load: the morph stays where the first undo left it, the gesture's intensity too.
    EXPECT_TRUE ((bool) n.call ("undo"));
    // Undoing the load brings back the selection that was in effect before the history was
    // cleared, not an empty name.
    EXPECT_EQ (p.getCurrentPresetName(), "Basic 4-Band Morph");
    EXPECT_FLOAT_EQ (p.parameterSet.gainScale->get(), 2.0f);

    // The third undo takes back the gesture, restoring gainScale to 1.0 without touching the
    // selection.
    EXPECT_TRUE ((bool) n.call ("undo"));
    EXPECT_FLOAT_EQ (p.parameterSet.gainScale->get(), 1.0f);
    EXPECT_EQ (p.getCurrentPresetName(), "Basic 4-Band Morph");

    // And forward again, in order.
    EXPECT_TRUE ((bool) n.call ("redo"));
    EXPECT_TRUE ((bool) n.call ("redo"));
    EXPECT_EQ (p.getCurrentPresetName(), "Resonator");
    EXPECT_FLOAT_EQ (p.parameterSet.morph->get(), 0.0f);
    EXPECT_TRUE ((bool) n.call ("redo"));
    EXPECT_FLOAT_EQ (p.parameterSet.morph->get(), 64.0f);
    juce::ignoreUnused (morph);
}

TEST (GeneralNatives, BackendLogIsDrainedOnce)
{
    NativesHarness n;
    // Empties whatever was logged while the harness was built, so the first fetch below holds only
    // the two lines added here.
    n.drainLog();
    n.processor().addBackendLog ("one");
    n.processor().addBackendLog ("two");
    // Entries come back in the order they were added.
    EXPECT_EQ (describe (n.call ("getBackendLogs")), R"(array:["one","two"])");
    n.processor().addBackendLog ("three");
    // The fetch before removed "one" and "two", so only the line added since is returned; a third
    // fetch with nothing new gives an empty array.
    EXPECT_EQ (describe (n.call ("getBackendLogs")), R"(array:["three"])");
    EXPECT_EQ (describe (n.call ("getBackendLogs")), "array:[]");
}

TEST (GeneralNatives, SidebarFlagTravelsWithTheState)
{
    NativesHarness n;
    EXPECT_EQ (describe (n.call ("getModulationSidebarCollapsed")), "bool:true");
    // Called with no argument, the setter returns void and the flag still reads true afterwards.
    EXPECT_EQ (describe (n.call ("setModulationSidebarCollapsed")), "void");
    EXPECT_EQ (describe (n.call ("getModulationSidebarCollapsed")), "bool:true");
    EXPECT_EQ (describe (n.call ("setModulationSidebarCollapsed", args (false))), "void");
    EXPECT_EQ (describe (n.call ("getModulationSidebarCollapsed")), "bool:false");
    // Setting the flag is not an undoable step: the history stays empty.
    EXPECT_FALSE (n.processor().undoManager.canUndo());

    // The flag travels in the saved state: a fresh processor restored from these bytes reads the
    // false written above.
    juce::MemoryBlock state;
    n.processor().getStateInformation (state);
    Harness other;
    other.processor.setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_FALSE (other.processor.modulationSidebarCollapsed.load());
}

TEST (GeneralNatives, RescanReadsTheUserFolderAndLogs)
{
    NativesHarness n;
    n.drainLog();
    // With no user files yet, a rescan answers with the same listing as getPresetNames and logs
    // exactly one line.
    const auto listed = describe (n.call ("getPresetNames"));
    EXPECT_EQ (describe (n.call ("rescanPresets")), listed);
    EXPECT_EQ (n.drainLog(), juce::StringArray ("Presets rescanned"));

    // A preset dropped into the folder by hand appears; a broken file is named in the log.
    Varo::Preset added;
    added.name = "Dropped In";
    // File::create also makes the missing "Hand" subfolder before the JSON is written into the
    // file.
    ASSERT_TRUE (n.folders.userPresets().getChildFile ("Hand/Dropped In.json").create().wasOk());
    ASSERT_TRUE (n.folders.userPresets().getChildFile ("Hand/Dropped In.json").replaceWithText (Varo::presetToJson (added)));
    // A lone "{" is not valid JSON, so the rescan has to skip this file.
    ASSERT_TRUE (n.folders.userPresets().getChildFile ("Hand/Broken.json").replaceWithText ("{"));

    const auto rescanned = n.call ("rescanPresets");
    // The hand-placed preset is the last entry, and the subfolder "Hand" becomes its categoryPath.
    EXPECT_EQ (describe (rescanned[rescanned.size() - 1]), R"(object:{"name":"Dropped In","categoryPath":["Hand"]})");
    // The rescan's answer equals the listing that getPresetNames reports afterwards, so the rescan
    // replaces the list the page sees.
    EXPECT_EQ (describe (rescanned), describe (n.call ("getPresetNames")));
    // The skip message names the file by its path relative to the user folder, and it comes before
    // the summary line.
    EXPECT_EQ (n.drainLog(), juce::StringArray ({ "Skipped user preset file (not a preset): Hand/Broken.json", "Presets rescanned" }));

    // A save shows at once, and is still there after a rescan.
    n.call ("createNewPreset", args ("Saved", 3));
    ASSERT_TRUE ((bool) n.call ("saveUserPreset", args ("Mine"))["success"]);
    const auto afterSave = describe (n.call ("getPresetNames"));
    EXPECT_NE (afterSave.find (R"({"name":"Saved","categoryPath":["Mine"]})"), std::string::npos);
    // Rescanning reads the saved file back from disk and gives the identical listing, so the save
    // wrote it where the scan looks.
    EXPECT_EQ (describe (n.call ("rescanPresets")), afterSave);
}

TEST (GeneralNatives, UserPresetsComeBackInTheNextProcessor)
{
    // The folders outlive every processor below, so each Harness sees the same user preset folder.
    TempUserFolders folders;
    juce::String saved;

    {
        Harness first;
        // The natives are looked up by name in the registered table and called directly on the
        // processor, without a NativesHarness; the empty callbacks discard their answers.
        const auto& create = *std::find_if (Varo::nativeFunctions().begin(), Varo::nativeFunctions().end(),
                                            [] (const auto& f) { return juce::String (f.name) == "createNewPreset"; });
        const auto& save = *std::find_if (Varo::nativeFunctions().begin(), Varo::nativeFunctions().end(),
                                          [] (const auto& f) { return juce::String (f.name) == "saveUserPreset"; });
        create.call (first.processor, args ("Keeper", 5), [] (juce::var) {});
        save.call (first.processor, args ("Later/On"), [] (juce::var) {});
        // The working preset is serialized before first is destroyed at the closing brace.
        saved = Varo::presetToJson (*first.processor.presetManager.getWorkingPreset());
    }

    Harness second;
    // A new processor has to find the preset only from the files that first wrote, with "Later/On"
    // split at the slash into two category parts.
    const auto found = second.processor.presetManager.findPreset ("Keeper");
    ASSERT_NE (found, nullptr);
    EXPECT_EQ (found->categoryPath, juce::StringArray ({ "Later", "On" }));
    // Equal JSON shows the round trip through disk loses nothing.
    EXPECT_EQ (Varo::presetToJson (*found), saved);

    // A project that selected it restores it.
    second.processor.loadPresetByName ("Keeper");
    // The saved state records the selected user preset; a third processor restoring it resolves
    // the selection to the object its own manager holds.
    juce::MemoryBlock state;
    second.processor.getStateInformation (state);
    Harness third;
    third.processor.setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_EQ (third.processor.getCurrentPreset(), third.processor.presetManager.findPreset ("Keeper"));
    EXPECT_NE (third.processor.getCurrentPreset(), nullptr);
}

TEST (GeneralNatives, LinksGoToTheOpenerOnlyWhenTheyAreLinks)
{
    NativesHarness n;
    // Web and mail links are accepted and handed to the opener; a file URL and a non-string
    // argument are refused.
    EXPECT_EQ (describe (n.call ("openUrlInBrowser", args ("https://example.org/docs?a=1"))), "bool:true");
    EXPECT_EQ (describe (n.call ("openUrlInBrowser", args ("mailto:help@example.org"))), "bool:true");
    EXPECT_EQ (describe (n.call ("openUrlInBrowser", args ("file:///etc/passwd"))), "bool:false");
    EXPECT_EQ (describe (n.call ("openUrlInBrowser", args (5))), "bool:false");
    // The opener recorded only the two accepted links, in call order.
    EXPECT_EQ (n.opener.opened, juce::StringArray ({ "https://example.org/docs?a=1", "mailto:help@example.org" }));
}

TEST (GeneralNatives, RevealCreatesTheFolderAndShowsIt)
{
    NativesHarness n;
    const auto folder = n.folders.userPresets();
    ASSERT_FALSE (folder.exists());
    EXPECT_EQ (describe (n.call ("getUserPresetsPath")), "string:" + folder.getFullPathName().toStdString());
    EXPECT_FALSE (folder.exists()); // asking for the path creates nothing

    // Revealing creates the directory, passes its full path to the opener and answers true.
    EXPECT_EQ (describe (n.call ("revealUserPresetsFolder")), "bool:true");
    EXPECT_TRUE (folder.isDirectory());
    EXPECT_EQ (n.opener.opened, juce::StringArray (folder.getFullPathName()));
}

TEST (GeneralNatives, WithoutAUserFolderNothingIsRevealedOrCreated)
{
    NativesHarness n;
    // A snapshot of the temporary folders, compared at the end to show nothing was written.
    const auto before = n.folders.tree();
    // With XDG_CONFIG_HOME unset and HOME empty for the rest of the test, no user folder can be
    // found.
    ScopedEnv noXdg ("XDG_CONFIG_HOME", nullptr);
    ScopedEnv noHome ("HOME", "");

    EXPECT_EQ (describe (n.call ("revealUserPresetsFolder")), "bool:false");
    // The path comes back empty rather than some other location.
    EXPECT_EQ (describe (n.call ("getUserPresetsPath")), "string:");
    EXPECT_TRUE (n.opener.opened.isEmpty());

    n.call ("createNewPreset", args ("Nowhere", 2));
    // Saving fails with an error object instead of writing anywhere else.
    EXPECT_EQ (describe (n.call ("saveUserPreset")),
               R"(object:{"success":false,"error":"Failed to create directory: user folder unavailable"})");
    EXPECT_EQ (n.folders.tree(), before);
    // Nor was a folder made directly under the filesystem root.
    EXPECT_FALSE (juce::File ("/Varo").exists());
}

TEST (GeneralNatives, ScriptErrorsCarryTheirSourcePosition)
{
    NativesHarness n;
    auto error = [] (std::initializer_list<std::pair<const char*, juce::var>> properties)
    {
        // The object is handed to a var, which holds it by reference count, so there is no delete.
        auto* o = new juce::DynamicObject();

        for (const auto& [key, value] : properties)
            o->setProperty (key, value);

        return juce::var (o);
    };

    EXPECT_EQ (describe (n.call ("reportJsError", args (error ({ { "message", "m" } })))), "bool:true");
    EXPECT_EQ (describe (n.call ("reportJsError", args (error ({ { "message", "m" }, { "source", "s" } })))), "bool:true");
    EXPECT_EQ (describe (n.call ("reportJsError", args (error ({ { "message", "m" }, { "source", "app.js" }, { "line", 3 },
                                                                 { "column", 7 }, { "stack", "at f\nat g" },
                                                                 { "userAgent", "WebKit" } })))), "bool:true");
    EXPECT_EQ (describe (n.call ("reportJsError", args (error ({ { "message", malformedText() }, { "source", "s" },
                                                                 { "line", 3.0e10 } })))), "bool:true");
    // A plain string instead of an object answers false and records nothing, so five calls leave
    // four recorded errors.
    EXPECT_EQ (describe (n.call ("reportJsError", args ("text"))), "bool:false");

    ASSERT_EQ (n.scriptErrors.size(), 4u);
    EXPECT_EQ (n.scriptErrors[0].message, "m");
    EXPECT_EQ (n.scriptErrors[0].stack, "");
    EXPECT_EQ (n.scriptErrors[0].userAgent, "");
    // With a source, a frame "\n  at source:line:column" is appended to the message and a missing
    // line and column read as 0; without a source, as in entry 0, no frame is added.
    EXPECT_EQ (n.scriptErrors[1].message, "m\n  at s:0:0");
    EXPECT_EQ (n.scriptErrors[2].message, "m\n  at app.js:3:7");
    EXPECT_EQ (n.scriptErrors[2].stack, "at f\nat g"); // the frame goes into the message, not the stack
    EXPECT_EQ (n.scriptErrors[2].userAgent, "WebKit");
    EXPECT_EQ (n.scriptErrors[3].message, "\n  at s:0:0"); // malformed text and a line out of range read as absent
}

TEST (GeneralNatives, ScriptErrorsReachTheCrashReporter)
{
    TempUserFolders folders;
    Harness h;
    const auto& report = *std::find_if (Varo::nativeFunctions().begin(), Varo::nativeFunctions().end(),
                                        [] (const auto& f) { return juce::String (f.name) == "reportJsError"; });
    auto* o = new juce::DynamicObject();
    o->setProperty ("message", "natives test " + juce::Uuid().toString());
    // The crash reporter is one instance shared by the whole process, so its count is compared
    // against the value read before the call; the Uuid makes this message distinct.
    const auto before = Varo::CrashReporter::getInstance().getNumRecentJsErrors();

    int answers = 0;
    // The callback has to run exactly once, with true.
    report.call (h.processor, args (juce::var (o)), [&answers] (juce::var v) { ++answers; EXPECT_TRUE ((bool) v); });
    EXPECT_EQ (answers, 1);
    EXPECT_EQ (Varo::CrashReporter::getInstance().getNumRecentJsErrors(), before + 1);
}
} // namespace
