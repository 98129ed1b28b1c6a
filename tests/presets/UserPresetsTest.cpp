#include "presets/PresetJson.h"
#include "presets/PresetManager.h"
#include "support/TempUserFolders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <fstream>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
using Varo::Preset;
using Varo::PresetManager;

/** A playable preset document of this name. */
juce::String presetText (const juce::String& name, float firstFreq = 100.0f)
{
    Preset preset;
    preset.name = name;
    preset.numPoints = 2;
    using Point = Varo::EqPoint;
    preset.states.add (juce::Array<Point> { Point { firstFreq, 1.0f, 3.0f, 0.0f, 0 }, Point { 2000.0f, 1.0f, 0.0f, 0.0f, 0 } });
    preset.states.add (juce::Array<Point> { Point { firstFreq, 1.0f, -3.0f, 0.0f, 0 }, Point { 4000.0f, 1.0f, 0.0f, 0.0f, 0 } });
    return Varo::presetToJson (preset);
}

void writeBytes (const std::string& path, const std::string& bytes)
{
    std::ofstream out (path, std::ios::binary);
    out << bytes;
}

class UserPresets : public ::testing::Test
{
protected:
    void write (const juce::String& relativePath, const juce::String& text)
    {
        const auto file = folders.userPresets().getChildFile (relativePath);
        ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());
        ASSERT_TRUE (file.replaceWithText (text));
    }

    std::string userPath (const std::string& relative) const
    {
        return folders.userPresets().getFullPathName().toStdString() + "/" + relative;
    }

    /** The names of the list after the 121 factory presets, with their categories. */
    static juce::StringArray userEntries (const PresetManager& manager)
    {
        juce::StringArray entries;
        const auto presets = manager.getPresets();
        const auto files = manager.getPresetFiles();

        for (size_t i = 0; i < presets.size(); ++i)
            if (files[i] != juce::File())
                entries.add (presets[i]->categoryPath.joinIntoString ("/") + " : " + presets[i]->name);

        return entries;
    }

    VaroTest::TempUserFolders folders;
};

TEST_F (UserPresets, AreListedAfterTheFactoryPresetsWithTheirFolderAsCategory)
{
    write ("Top.json", presetText ("Top"));
    write ("Drums/Kick.json", presetText ("Kick"));
    write ("Drums/Snare 2.json", presetText ("Snare 2"));
    write ("Drums/Snare 10.json", presetText ("Snare 10"));
    write ("A/B/Deep.json", presetText ("Deep", 123.0f));
    write ("Notes.txt", "not a preset, and not a .json file");
    write (".hidden/Ghost.json", presetText ("Ghost"));
    write ("Upper.JSON", presetText ("Upper"));

    PresetManager manager;
    manager.loadFactoryPresets();

    ASSERT_EQ (manager.getNumPresets(), 121 + 6);
    const auto files = manager.getPresetFiles();

    for (int i = 0; i < 121; ++i)
        EXPECT_EQ (files[(size_t) i], juce::File()) << i;

    EXPECT_EQ (userEntries (manager), juce::StringArray ({ "A/B : Deep", "Drums : Kick", "Drums : Snare 2", "Drums : Snare 10",
                                                         " : Top", " : Upper" }))
        << userEntries (manager).joinIntoString ("\n");

    const auto deep = manager.findPreset ("Deep");
    ASSERT_NE (deep, nullptr);
    EXPECT_TRUE (Varo::isPlayable (*deep));
    EXPECT_EQ (deep->states[0][0].freq, 123.0f);
    EXPECT_EQ (files[121], folders.userPresets().getChildFile ("A/B/Deep.json"));
}

// Whatever lies in the folder, the manager is built, lists what it can read and says what it skipped.
TEST_F (UserPresets, BadFilesAreSkippedWithALogLine)
{
    write ("Good.json", presetText ("Good"));
    write ("Broken.json", "{ \"preset\": { \"name\": ");
    write ("Array.json", "[1, 2, 3]");
    write ("Empty.json", "");
    ASSERT_TRUE (folders.userPresets().isDirectory());
    writeBytes (userPath ("Latin1.json"), "{\"preset\": {\"name\": \"Caf\xE9\"}}");
    writeBytes (userPath ("Name \xFF\xFE.json"), presetText ("Odd name").toStdString());
    writeBytes (userPath ("Huge.json"), std::string (Varo::maxUserPresetFileBytes + 1, ' '));
    ASSERT_EQ (::mkfifo (userPath ("Fifo.json").c_str(), 0600), 0);
    ASSERT_EQ (::mkdir (userPath ("Loop").c_str(), 0700), 0);
    ASSERT_EQ (::symlink (userPath ("Loop").c_str(), userPath ("Loop/Again").c_str()), 0);
    writeBytes (userPath ("Loop/Inside.json"), presetText ("Inside").toStdString());

    juce::StringArray log;
    PresetManager manager;
    manager.setLogSink ([&log] (const juce::String& line) { log.add (line); });
    EXPECT_TRUE (log.isEmpty()); // held until the owner has loaded the factory presets
    manager.loadFactoryPresets();

    EXPECT_EQ (userEntries (manager), juce::StringArray ({ " : Good", "Loop : Inside" }));

    log.sort (false);
    EXPECT_EQ (log, juce::StringArray ({ "Skipped a user preset entry whose name is not valid UTF-8 in: User Presets",
                                         "Skipped user preset file (not a preset): Array.json",
                                         "Skipped user preset file (not a preset): Broken.json",
                                         "Skipped user preset file (not a preset): Empty.json",
                                         "Skipped user preset file (not valid UTF-8): Latin1.json",
                                         "Skipped user preset file (too large): Huge.json" }))
        << log.joinIntoString ("\n");
}

TEST_F (UserPresets, RescanReplacesTheUserPresetsAndKeepsTheFactoryPart)
{
    write ("Mine/One.json", presetText ("One"));
    write ("Mine/Two.json", presetText ("Two"));

    juce::StringArray log;
    PresetManager manager;
    manager.setLogSink ([&log] (const juce::String& line) { log.add (line); });
    manager.loadFactoryPresets();
    ASSERT_EQ (userEntries (manager), juce::StringArray ({ "Mine : One", "Mine : Two" }));

    // A factory preset replaced by a saved edit stays out of the list until the next processor.
    ASSERT_TRUE (manager.enterEditFromListed ("Comb Filter"));
    ASSERT_TRUE (manager.saveWorkingPreset ("Edits").wasOk());
    ASSERT_NE (manager.findPreset ("Comb Filter"), nullptr); // the copy is saved beside it

    ASSERT_TRUE (folders.userPresets().getChildFile ("Mine/One.json").deleteFile());
    write ("Mine/Three.json", presetText ("Three"));
    write ("Mine/Bad.json", "nope");
    const auto held = manager.findPreset ("Two");

    manager.rescanUserPresets();

    EXPECT_EQ (userEntries (manager), juce::StringArray ({ "Edits : Comb Filter (edited)", "Mine : Three", "Mine : Two" }));
    EXPECT_NE (manager.findPreset ("Comb Filter"), nullptr);
    EXPECT_EQ (manager.getNumPresets(), 121 + 3);
    EXPECT_EQ (log, juce::StringArray ("Skipped user preset file (not a preset): Mine/Bad.json"));

    ASSERT_NE (held, nullptr);
    EXPECT_EQ (held->name, "Two"); // a holder keeps its snapshot across the rescan
}

TEST_F (UserPresets, ASaveReplacesTheEntryOfItsFileAndReadsBackTheSame)
{
    write ("User/Lead.json", presetText ("Lead", 100.0f));
    write ("Other/Lead.json", presetText ("Lead", 300.0f));

    PresetManager manager;
    manager.loadFactoryPresets();
    ASSERT_EQ (userEntries (manager), juce::StringArray ({ "Other : Lead", "User : Lead" }));

    // A new preset under the name of the one in "User": saved over it only once the user confirmed;
    // the entry of that file is replaced in place.
    manager.createWorkingPreset ("Lead", 3);
    ASSERT_TRUE (manager.updatePoint (0, 0, { 777.0f, 2.0f, 6.0f, 0.0f, 1 }));
    EXPECT_EQ (manager.presetReplacedBySave ("User"), "Lead");
    EXPECT_TRUE (manager.saveWorkingPreset ("User").failed());
    ASSERT_TRUE (manager.saveWorkingPreset ("User", true).wasOk());

    EXPECT_EQ (manager.getNumPresets(), 121 + 2);
    const auto presets = manager.getPresets();
    EXPECT_EQ (presets[121]->states[0][0].freq, 300.0f);  // the other folder's preset is untouched
    EXPECT_EQ (presets[122]->states[0][0].freq, 777.0f);
    EXPECT_EQ (presets[122], manager.getWorkingPreset());

    PresetManager reread;
    reread.loadFactoryPresets();
    const auto again = reread.getPresets();
    ASSERT_EQ (again.size(), presets.size());
    EXPECT_EQ (Varo::presetToJson (*again[122]), Varo::presetToJson (*presets[122]));
}

//==============================================================================
// A save never loses a preset the user did not choose to replace. Each case starts from the user
// files "Test/Alpha.json", "Test/Beta.json" and "Deep/Inner/Epsilon.json", acts on a fresh manager,
// then compares what the folder holds (file : the name inside) and the user part of the list.
struct KeepCase
{
    const char* description;
    std::function<void (PresetManager&)> act;
    std::vector<std::string> files;  // "relative path : name inside", sorted
    juce::StringArray entries;       // the list after the factory presets
    bool unchangedBytes = false;     // every file exactly as before, byte for byte
};

void PrintTo (const KeepCase& c, std::ostream* os) { *os << c.description; }

class SavesKeepPresets : public UserPresets, public ::testing::WithParamInterface<KeepCase>
{
protected:
    std::vector<std::string> filesNow() const
    {
        std::vector<std::string> out;
        const auto base = folders.userPresets();

        for (const auto& f : base.findChildFiles (juce::File::findFiles, true, "*.json"))
        {
            const auto read = Varo::parsePresetJson (f.loadFileAsString());
            out.push_back ((f.getRelativePathFrom (base) + " : " + (read.has_value() ? read->name : juce::String ("?"))).toStdString());
        }

        std::sort (out.begin(), out.end());
        return out;
    }
};

TEST_P (SavesKeepPresets, OnlyAConfirmedSaveReplacesAnotherPreset)
{
    write ("Test/Alpha.json", presetText ("Alpha", 111.0f));
    write ("Test/Beta.json", presetText ("Beta", 222.0f));
    write ("Deep/Inner/Epsilon.json", presetText ("Epsilon", 333.0f));
    const auto before = folders.tree();

    PresetManager manager;
    manager.loadFactoryPresets();
    GetParam().act (manager);

    EXPECT_EQ (filesNow(), GetParam().files);
    EXPECT_EQ (userEntries (manager), GetParam().entries);
    EXPECT_EQ (manager.getNumPresets(), 121 + GetParam().entries.size()) << "factory presets stay listed";

    if (GetParam().unchangedBytes)
        EXPECT_EQ (folders.tree(), before);
}

const std::vector<std::string> startFiles { "Deep/Inner/Epsilon.json : Epsilon", "Test/Alpha.json : Alpha", "Test/Beta.json : Beta" };
const juce::StringArray startEntries { "Deep/Inner : Epsilon", "Test : Alpha", "Test : Beta" };

INSTANTIATE_TEST_SUITE_P (Table, SavesKeepPresets, ::testing::Values (
    KeepCase { "an edited user preset saved as it came (\" (edited)\") is a new preset beside it",
               [] (PresetManager& m)
               {
                   ASSERT_TRUE (m.enterEditFromListed ("Epsilon"));
                   ASSERT_EQ (m.getWorkingPreset()->categoryPath, juce::StringArray ({ "Deep", "Inner" })) << "starts in its own category";
                   ASSERT_TRUE (m.saveWorkingPreset ("Deep/Inner").wasOk());
               },
               { "Deep/Inner/Epsilon-(edited).json : Epsilon (edited)", "Deep/Inner/Epsilon.json : Epsilon", "Test/Alpha.json : Alpha", "Test/Beta.json : Beta" },
               // Listed where the folder lists its file ("Epsilon-(edited).json" before "Epsilon.json").
               { "Deep/Inner : Epsilon (edited)", "Deep/Inner : Epsilon", "Test : Alpha", "Test : Beta" } },
    KeepCase { "an edited factory preset saved under another name is a new preset; it starts in User",
               [] (PresetManager& m)
               {
                   ASSERT_TRUE (m.enterEditFromListed ("Comb Filter"));
                   ASSERT_EQ (m.getWorkingPreset()->categoryPath, juce::StringArray ({ "User" }));
                   m.renameWorkingPreset ("My Comb");
                   ASSERT_TRUE (m.saveWorkingPreset ("User").wasOk());
                   ASSERT_NE (m.findPreset ("Comb Filter"), nullptr);
               },
               { "Deep/Inner/Epsilon.json : Epsilon", "Test/Alpha.json : Alpha", "Test/Beta.json : Beta", "User/My-Comb.json : My Comb" },
               { "Deep/Inner : Epsilon", "Test : Alpha", "Test : Beta", "User : My Comb" } },
    KeepCase { "once saved, a rename replaces the file it was saved as",
               [] (PresetManager& m)
               {
                   ASSERT_TRUE (m.enterEditFromListed ("Beta"));
                   m.renameWorkingPreset ("Gamma");
                   ASSERT_TRUE (m.saveWorkingPreset ("Test").wasOk());
                   m.renameWorkingPreset ("Delta");
                   ASSERT_TRUE (m.saveWorkingPreset ("Test").wasOk());
                   ASSERT_TRUE (m.saveWorkingPreset ("Test").wasOk()) << "its own file, saved over without a question";
               },
               { "Deep/Inner/Epsilon.json : Epsilon", "Test/Alpha.json : Alpha", "Test/Beta.json : Beta", "Test/Delta.json : Delta" },
               { "Deep/Inner : Epsilon", "Test : Alpha", "Test : Beta", "Test : Delta" } },
    KeepCase { "another preset's name in the same category is refused until confirmed: both files stay",
               [] (PresetManager& m)
               {
                   ASSERT_TRUE (m.enterEditFromListed ("Beta"));
                   m.renameWorkingPreset ("Alpha");
                   EXPECT_EQ (m.presetReplacedBySave ("Test"), "Alpha");
                   EXPECT_EQ (m.saveWorkingPreset ("Test").getErrorMessage(), PresetManager::replaceRefusal ("Alpha"));
               },
               startFiles, startEntries, true },
    KeepCase { "the edited copy saved back under its source's name asks too",
               [] (PresetManager& m)
               {
                   ASSERT_TRUE (m.enterEditFromListed ("Epsilon"));
                   m.renameWorkingPreset ("Epsilon");
                   EXPECT_EQ (m.presetReplacedBySave ("Deep/Inner"), "Epsilon");
                   EXPECT_TRUE (m.saveWorkingPreset ("Deep/Inner").failed());
               },
               startFiles, startEntries, true },
    KeepCase { "confirmed, the other preset's file and entry take the saved preset; the source stays",
               [] (PresetManager& m)
               {
                   ASSERT_TRUE (m.enterEditFromListed ("Beta"));
                   m.renameWorkingPreset ("Alpha");
                   ASSERT_TRUE (m.saveWorkingPreset ("Test", true).wasOk());
                   EXPECT_EQ (m.findPreset ("Alpha")->states[0][0].freq, 222.0f) << "Beta's bands";
                   EXPECT_EQ (m.findPreset ("Beta")->states[0][0].freq, 222.0f);
                   EXPECT_EQ (m.presetReplacedBySave ("Test"), "") << "now its own file";
               },
               startFiles, startEntries },
    KeepCase { "a factory preset's name is refused in any category",
               [] (PresetManager& m)
               {
                   m.createWorkingPreset ("Comb Filter", 3);
                   EXPECT_TRUE (m.saveWorkingPreset ("Test").getErrorMessage().contains ("is already a preset in"));
               },
               startFiles, startEntries, true }));

TEST_F (UserPresets, WithoutAUserFolderTheListIsTheFactoryList)
{
    VaroTest::ScopedEnv noXdg ("XDG_CONFIG_HOME", nullptr);
    VaroTest::ScopedEnv noHome ("HOME", "");
    PresetManager manager;
    manager.loadFactoryPresets();
    manager.rescanUserPresets();
    EXPECT_EQ (manager.getNumPresets(), 121);
}
// Instances made on several threads at once, while others rescan and go, share the parsed presets of
// the process: every one lists the same presets, and once all are gone nothing stays charged.
TEST_F (UserPresets, InstancesOnSeveralThreadsShareTheirPresets)
{
    for (int i = 0; i < 12; ++i)
        write ("Threads/P" + juce::String (i) + ".json", presetText ("P" + juce::String (i), 100.0f + (float) i));

    const auto inUse = Varo::getUserPresetMemoryInUse();
    std::vector<std::thread> threads;
    std::atomic<int> wrong { 0 };

    for (int t = 0; t < 6; ++t)
    {
        threads.emplace_back ([&wrong, t]
        {
            for (int round = 0; round < 10; ++round)
            {
                PresetManager manager;

                if ((t + round) % 3 == 0)
                    manager.rescanUserPresets();

                const auto p7 = manager.findPreset ("P7");

                if (manager.getNumPresets() != 12 || p7 == nullptr || p7->states[0][0].freq != 107.0f)
                    ++wrong;
            }
        });
    }

    for (auto& thread : threads)
        thread.join();

    EXPECT_EQ (wrong.load(), 0);
    EXPECT_EQ (Varo::getUserPresetMemoryInUse(), inUse);
}
} // namespace
