/*
 * Exercises PresetManager end to end: lookups in the factory list, building and editing a working
 * preset, and saving it below a per-user preset folder found from XDG_CONFIG_HOME or HOME. Every
 * edit that succeeds publishes a fresh immutable snapshot through onWorkingPresetChanged, while
 * presets already handed out keep their values. Saves must either finish completely or leave the
 * folder tree, the list and the working preset as they were. The fixtures create TempUserFolders
 * before the manager and then load the factory presets, so each test starts from 121 listed
 * presets and no working preset.
 */
#include "presets/PresetJson.h"
#include "presets/PresetManager.h"
#include "support/TempUserFolders.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>

namespace
{
using Varo::EqPoint;
using Varo::Preset;
using Varo::PresetManager;

// The single message a save returns for any refused category, and also for a malformed preset name
// or a file name starting with a tilde.
const juce::String invalidCategory = "Failed to create directory: invalid category";

using VaroTest::ScopedEnv;

// Builds one state with a point for each frequency, using q 1 and zero gain, drive and saturation
// type, so a test can add a state of a chosen point count.
juce::Array<EqPoint> stateOf (std::initializer_list<float> freqs)
{
    juce::Array<EqPoint> state;

    for (auto f : freqs)
        state.add ({ f, 1.0f, 0.0f, 0.0f, 0 });

    return state;
}

//==============================================================================
class PresetManagerTest : public ::testing::Test
{
protected:
    // Loading the factory presets here gives every test the 121-entry list that the counts below
    // (121, 122, 131) are measured from.
    void SetUp() override { manager.loadFactoryPresets(); }

    VaroTest::TempUserFolders folders; // an empty user folder, read when the manager is built
    // Members are built in declaration order, so the temporary folders and their environment are
    // in place before the manager's constructor reads them.
    PresetManager manager;
};

// Lookup by name is exact: case and a trailing space both miss, and an empty name finds nothing.
TEST_F (PresetManagerTest, FindsByExactNameTakingTheFirstMatch)
{
    // 121 is the factory count while the user folder is empty; saved presets are appended after
    // these.
    ASSERT_EQ (manager.getNumPresets(), 121);

    const auto basic = manager.findPreset ("Basic 4-Band Morph");
    ASSERT_NE (basic, nullptr);
    EXPECT_EQ (basic->numPoints, 4);
    EXPECT_EQ (manager.findPreset ("basic 4-band morph"), nullptr);
    EXPECT_EQ (manager.findPreset ("Basic 4-Band Morph "), nullptr);
    EXPECT_EQ (manager.findPreset (""), nullptr);
    EXPECT_EQ (manager.findPreset ("Filter Sweep")->categoryPath, juce::StringArray ("Creative"));

    // getPresetJson gives the same text as presetToJson for a hit, and the empty object text for a
    // miss.
    EXPECT_EQ (manager.getPresetJson ("Basic 4-Band Morph"), Varo::presetToJson (*basic));
    EXPECT_EQ (manager.getPresetJson ("Nothing"), "{}");

    EXPECT_EQ (manager.getPreset (0).name, "808 Character");
    EXPECT_EQ (manager.getPreset (120).name, "Warmth to Presence");

    // Out-of-range indices on either side return an empty default Preset with no name, states or
    // points; they do not fail.
    for (auto index : { -1, 121, 100000 })
    {
        const auto outside = manager.getPreset (index);
        EXPECT_TRUE (outside.name.isEmpty() && outside.states.isEmpty() && outside.numPoints == 0) << index;
    }

    const auto entries = manager.getPresetEntries();
    ASSERT_EQ (entries.size(), 121);
    EXPECT_EQ (entries[0]["name"].toString(), "808 Character");
    EXPECT_EQ (entries[0]["categoryPath"][0].toString(), "Bass");
    // The entry object lists "name" as its first property, so entry order is part of what callers
    // receive.
    EXPECT_EQ (entries[0].getDynamicObject()->getProperties().getName (0).toString(), "name");
}

// A new working preset has two identical states whose points are spaced logarithmically from 50 Hz
// to 12 kHz.
TEST_F (PresetManagerTest, CreatesAWorkingPresetSpreadFrom50HzTo12kHz)
{
    EXPECT_FALSE (manager.hasWorkingPreset());
    EXPECT_EQ (manager.getWorkingPreset(), nullptr);

    manager.createWorkingPreset ("New", 4);
    const auto preset = manager.getWorkingPreset();
    ASSERT_NE (preset, nullptr);
    EXPECT_EQ (preset->name, "New");
    EXPECT_EQ (preset->categoryPath, juce::StringArray ("User"));
    EXPECT_EQ (manager.getSourcePresetName(), "New");
    // Exactly two states, both built from the same spacing.
    ASSERT_EQ (preset->states.size(), 2);

    // 12000 / 50 = 240, so with 4 points each step multiplies by the cube root of 240 (about
    // 6.21): 50, about 310.7, about 1931 and 12000 Hz.
    const float expected[] = { 50.0f, 50.0f * std::pow (240.0f, 1.0f / 3.0f), 50.0f * std::pow (240.0f, 2.0f / 3.0f), 12000.0f };

    for (int s = 0; s < 2; ++s)
    {
        ASSERT_EQ (preset->states[s].size(), 4);

        for (int p = 0; p < 4; ++p)
        {
            const auto& point = preset->states[s][p];
            // The tolerance is relative, one millionth of the expected frequency, because pow and
            // the manager's own arithmetic may round differently.
            EXPECT_NEAR (point.freq, expected[p], expected[p] * 1e-6f);
            EXPECT_EQ (point.q, 1.0f);
            EXPECT_EQ (point.gain, 0.0f);
            EXPECT_EQ (point.drive, 0.0f);
            EXPECT_EQ (point.satType, 0);
        }
    }

    // Pairs of (requested points, points per state): a negative count gives empty states, and 16
    // is kept as asked.
    const std::pair<int, int> counts[] = { { 1, 1 }, { 0, 0 }, { -3, 0 }, { 16, 16 } };

    for (const auto& [numPoints, pointsPerState] : counts)
    {
        manager.createWorkingPreset ("N", numPoints);
        const auto created = manager.getWorkingPreset();
        ASSERT_EQ (created->states.size(), 2) << numPoints;
        EXPECT_EQ (created->states[0].size(), pointsPerState) << numPoints;
        EXPECT_EQ (created->states[1].size(), pointsPerState) << numPoints;

        // With one point there is no span to spread over, so it sits at the 50 Hz low end.
        if (numPoints == 1)
        {
            EXPECT_EQ (created->states[0][0].freq, 50.0f);
        }
    }
}

// Creating a new working preset carries the previous one's modulation over, while clearing forgets
// it, so the next create starts with void modulation.
TEST_F (PresetManagerTest, CreatingKeepsTheModulationAndClearingDropsIt)
{
    manager.createWorkingPreset ("A", 2);
    manager.setWorkingPresetModulation (juce::JSON::parse (R"({"lfos": [1]})"));
    manager.createWorkingPreset ("B", 3);
    // The true argument asks JSON::toString for one-line output, which makes the text comparable.
    EXPECT_EQ (juce::JSON::toString (manager.getWorkingPreset()->modulation, true), R"({"lfos": [1]})");

    manager.clearWorkingPreset();
    EXPECT_FALSE (manager.hasWorkingPreset());
    EXPECT_EQ (manager.getWorkingPreset(), nullptr);
    EXPECT_TRUE (manager.getSourcePresetName().isEmpty());
    // With no working preset the JSON text is the literal "null" and the edited object is a void
    // var.
    EXPECT_EQ (manager.getWorkingPresetJson(), "null");
    EXPECT_TRUE (manager.getEditedPresetObject().isVoid());

    manager.createWorkingPreset ("C", 2);
    EXPECT_TRUE (manager.getWorkingPreset()->modulation.isVoid());
}

// Editing a listed preset works on a copy named with " (edited)" in the User category, and the
// source name records the listed original.
TEST_F (PresetManagerTest, EditsACopyOfAListedPreset)
{
    // A null source is ignored and creates no working preset.
    manager.enterEditFrom (nullptr);
    EXPECT_FALSE (manager.hasWorkingPreset());
    EXPECT_FALSE (manager.enterEditFromListed ("Not listed"));
    EXPECT_FALSE (manager.hasWorkingPreset());

    ASSERT_TRUE (manager.enterEditFromListed ("Basic 4-Band Morph"));
    auto working = manager.getWorkingPreset();
    EXPECT_EQ (working->name, "Basic 4-Band Morph (edited)");
    EXPECT_EQ (working->categoryPath, juce::StringArray ("User"));
    EXPECT_EQ (working->states.size(), 5);
    EXPECT_EQ (working->states[0][1].freq, 500.0f);
    EXPECT_EQ (manager.getSourcePresetName(), "Basic 4-Band Morph");

    // Changing the copy leaves the listed preset's point at 500 Hz, so the copy shares no state
    // with the list.
    ASSERT_TRUE (manager.updatePoint (0, 1, { 777.0f, 2.0f, 3.0f, 0.0f, 3 }));
    EXPECT_EQ (manager.findPreset ("Basic 4-Band Morph")->states[0][1].freq, 500.0f);

    // Entering edit from the current working snapshot adds no second " (edited)" suffix, and the
    // source name becomes that snapshot's name.
    manager.enterEditFrom (working.get());
    EXPECT_EQ (manager.getWorkingPreset()->name, "Basic 4-Band Morph (edited)");
    EXPECT_EQ (manager.getSourcePresetName(), "Basic 4-Band Morph (edited)");

    // An unlisted name leaves the existing working preset in place.
    manager.createWorkingPreset ("Mine", 3);
    EXPECT_FALSE (manager.enterEditFromListed ("Nope"));
    EXPECT_EQ (manager.getWorkingPreset()->name, "Mine");

    // The edited object mirrors the current working preset, including the two states that
    // createWorkingPreset makes.
    const auto edited = manager.getEditedPresetObject();
    EXPECT_EQ (edited["name"].toString(), "Mine");
    EXPECT_EQ ((int) edited["numPoints"], 3);
    EXPECT_EQ (edited["states"].size(), 2);
}

// One row: the from and to indices, the expected return value, and each state's first-point
// frequency afterwards, which identifies the states.
struct MoveCase { int from, to; bool answer; std::vector<float> order; };

// Lets gtest print a readable row in failure output instead of raw bytes.
void PrintTo (const MoveCase& c, std::ostream* os) { *os << c.from << " to " << c.to; }

class MoveState : public ::testing::TestWithParam<MoveCase> {};

// Three one-point states are tagged 100, 200 and 300 Hz through their only point; addState answers
// with the new state's index, 2.
TEST_P (MoveState, MovesOneStateOrRefuses)
{
    PresetManager manager;
    manager.createWorkingPreset ("M", 1);
    manager.updatePoint (0, 0, { 100.0f, 1.0f, 0.0f, 0.0f, 0 });
    manager.updatePoint (1, 0, { 200.0f, 1.0f, 0.0f, 0.0f, 0 });
    ASSERT_EQ (manager.addState (stateOf ({ 300.0f })), 2);

    EXPECT_EQ (manager.moveState (GetParam().from, GetParam().to), GetParam().answer);

    const auto preset = manager.getWorkingPreset();
    std::vector<float> order;

    for (const auto& state : preset->states)
        order.push_back (state[0].freq);

    EXPECT_EQ (order, GetParam().order);
}

// A move takes the state out at from and reinserts it at to: 0 to 2 turns 100,200,300 into
// 200,300,100. A same-index move answers true and changes nothing. Any index outside 0..2 is
// refused and keeps the order.
INSTANTIATE_TEST_SUITE_P (Table, MoveState, ::testing::Values (
    MoveCase { 0, 2, true, { 200, 300, 100 } },
    MoveCase { 2, 0, true, { 300, 100, 200 } },
    MoveCase { 0, 1, true, { 200, 100, 300 } },
    MoveCase { 1, 1, true, { 100, 200, 300 } },
    MoveCase { 0, 3, false, { 100, 200, 300 } },
    MoveCase { -1, 0, false, { 100, 200, 300 } },
    MoveCase { 3, 3, false, { 100, 200, 300 } }));

// Without a working preset every edit is refused, addState answers -1, and none of them creates a
// working preset.
TEST_F (PresetManagerTest, EditsAnswerFalseWithoutAWorkingPreset)
{
    EXPECT_FALSE (manager.moveState (0, 0));
    EXPECT_FALSE (manager.updatePoint (0, 0, {}));
    EXPECT_EQ (manager.addState ({}), -1);
    EXPECT_FALSE (manager.removeState (0));
    EXPECT_FALSE (manager.renameWorkingPreset ("X"));
    EXPECT_FALSE (manager.hasWorkingPreset());
    EXPECT_EQ (manager.getWorkingPresetJson(), "null");
}

TEST_F (PresetManagerTest, PointsAndStatesChangeOnlyWithinRange)
{
    manager.createWorkingPreset ("E", 2);

    // Indices are (state, point); with two states of two points, 2 is out of range on either axis,
    // as is -1.
    EXPECT_FALSE (manager.updatePoint (2, 0, {}));
    EXPECT_FALSE (manager.updatePoint (0, 2, {}));
    EXPECT_FALSE (manager.updatePoint (-1, 0, {}));
    EXPECT_TRUE (manager.updatePoint (1, 1, { 321.0f, 4.0f, -6.0f, 1.5f, 4 }));
    const auto point = manager.getWorkingPreset()->states[1][1];
    EXPECT_EQ (point.freq, 321.0f);
    EXPECT_EQ (point.satType, 4);

    EXPECT_FALSE (manager.removeState (0)); // never below two states
    // A state whose point count differs from numPoints (3 against 2) is refused.
    EXPECT_EQ (manager.addState (stateOf ({ 1.0f, 2.0f, 3.0f })), -1);
    EXPECT_EQ (manager.addState ({}), 2); // the first state again
    // The added copy of the first state still carries the 50 Hz lowest point.
    EXPECT_EQ (manager.getWorkingPreset()->states[2][0].freq, 50.0f);
    // A matching two-point state is accepted as index 3, so there are now four states.
    EXPECT_EQ (manager.addState (stateOf ({ 60.0f, 600.0f })), 3);
    // Index 4 is one past the last state, 3.
    EXPECT_FALSE (manager.removeState (4));
    EXPECT_TRUE (manager.removeState (0));
    EXPECT_EQ (manager.getWorkingPreset()->states.size(), 3);
    // After removing state 0, the old state 1 (edited to 321 Hz at point 1) is first.
    EXPECT_EQ (manager.getWorkingPreset()->states[0][1].freq, 321.0f);

    // Renaming accepts an empty name; the source name is not changed by a rename and stays "E".
    EXPECT_TRUE (manager.renameWorkingPreset (""));
    EXPECT_TRUE (manager.getWorkingPreset()->name.isEmpty());
    EXPECT_EQ (manager.getSourcePresetName(), "E");
}

// Each accepted change publishes a new snapshot, and an earlier snapshot keeps its old point, name
// and modulation.
TEST_F (PresetManagerTest, SnapshotsNeverChangeAfterTheyAreHandedOut)
{
    std::vector<Varo::PresetPtr> published;
    manager.onWorkingPresetChanged = [&] (Varo::PresetPtr snapshot) { published.push_back (snapshot); };

    manager.createWorkingPreset ("S", 2);
    const auto before = manager.getWorkingPreset();
    manager.updatePoint (0, 0, { 999.0f, 1.0f, 0.0f, 0.0f, 0 });
    manager.renameWorkingPreset ("T");

    auto modulation = juce::JSON::parse (R"({"lfos": []})");
    manager.setWorkingPresetModulation (modulation);
    // Changing the caller's var after handing it over leaves the stored modulation an array, so
    // the manager keeps no shared reference to that object.
    modulation.getDynamicObject()->setProperty ("lfos", 5);

    EXPECT_EQ (before->states[0][0].freq, 50.0f);
    EXPECT_EQ (before->name, "S");

    const auto after = manager.getWorkingPreset();
    EXPECT_EQ (after->states[0][0].freq, 999.0f);
    EXPECT_EQ (after->name, "T");
    EXPECT_TRUE (after->modulation["lfos"].isArray());

    // Four publications: create, updatePoint, rename and setWorkingPresetModulation.
    ASSERT_EQ (published.size(), 4u);
    EXPECT_EQ (published.front(), before);
    EXPECT_EQ (published.back(), after);

    manager.updatePoint (9, 9, {}); // refused: nothing published
    EXPECT_EQ (published.size(), 4u);

    manager.clearWorkingPreset();
    ASSERT_EQ (published.size(), 5u);
    // Clearing publishes a null snapshot, so listeners learn there is no working preset.
    EXPECT_EQ (published.back(), nullptr);
}

// The working-preset JSON text leaves out modulation, writes numPoints before categoryPath, and
// nests the fields under a "preset" key.
TEST_F (PresetManagerTest, WorkingPresetTextHasNoModulation)
{
    manager.createWorkingPreset ("Text", 2);
    manager.setWorkingPresetModulation (juce::JSON::parse (R"({"lfos": []})"));

    const auto text = manager.getWorkingPresetJson();
    EXPECT_FALSE (text.contains ("modulation"));
    EXPECT_LT (text.indexOf ("\"numPoints\""), text.indexOf ("\"categoryPath\""));
    EXPECT_EQ (juce::JSON::parse (text)["preset"]["categoryPath"][0].toString(), "User");
}

// Space, slash, backslash, colon, asterisk, question mark, quote, angle brackets and bar each
// become a hyphen; every other character is kept.
TEST (SanitizePresetFileName, ReplacesTheTenReservedCharacters)
{
    EXPECT_EQ (PresetManager::sanitizePresetFileName ("a b/c\\d:e*f?g\"h<i>j|k"), "a-b-c-d-e-f-g-h-i-j-k");
    EXPECT_EQ (PresetManager::sanitizePresetFileName ("Basic 4-Band Morph (edited)"), "Basic-4-Band-Morph-(edited)");
    // Dots, tildes and ampersands survive sanitizing; a leading tilde is refused later, at save
    // time.
    EXPECT_EQ (PresetManager::sanitizePresetFileName ("..~.&"), "..~.&");
}

//==============================================================================
class PresetFiles : public ::testing::Test
{
protected:
    // The temporary config and home folders must exist before the rows below point the environment
    // at them.
    void SetUp() override
    {
        ASSERT_TRUE (config.isDirectory());
        ASSERT_TRUE (home.isDirectory());
        manager.loadFactoryPresets();
    }

    // The folder the manager should use, found by the temporary-folder helper.
    juce::File userPresets() const { return folders.userPresets(); }

    /** Every file and folder below the temporary root, with the content of the files. */
    std::set<std::string> tree() const { return folders.tree(); }

    // Writes a default Preset with only its name set, creating the parent folder first, so a test
    // can place a file the manager did not write.
    static void writePresetFile (const juce::File& file, const juce::String& name)
    {
        Preset preset;
        preset.name = name;
        ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());
        ASSERT_TRUE (file.replaceWithText (Varo::presetToJson (preset)));
    }

    // The folders come first: the manager reads the user preset folder when it is built.
    VaroTest::TempUserFolders folders;
    // References into folders; valid because folders is declared, and so built, first.
    const juce::File& root = folders.root;
    const juce::File& config = folders.config;
    const juce::File& home = folders.home;
    PresetManager manager;
};

// The user folder is derived from XDG_CONFIG_HOME when it is absolute and usable, otherwise from
// HOME, otherwise it is an empty File.
TEST_F (PresetFiles, UserFolderFollowsXdgConfigHome)
{
    EXPECT_EQ (PresetManager::getUserPresetsDirectory(), userPresets());
    // Looking the folder up does not create it.
    EXPECT_FALSE (userPresets().exists());

    const auto configPath = config.getFullPathName().toStdString();
    const auto homePath = home.getFullPathName().toStdString();
    const auto fromHome = home.getChildFile (".config/Varo/User Presets");

    // (XDG_CONFIG_HOME, HOME) -> the folder; an empty File when no per-user folder can be found.
    const struct { std::optional<std::string> xdg, home; juce::File expected; } table[] = {
        { configPath + "/", homePath, userPresets() },
        { std::string ("relative/config"), homePath, fromHome },
        { std::nullopt, homePath, fromHome },
        { std::string (""), homePath, fromHome },
        { std::string ("//"), homePath, fromHome },
        { std::string ("/.."), homePath, fromHome },
        { configPath + "/../config", homePath, fromHome },
        { std::string ("~/config"), homePath, fromHome },
        { configPath + "/caf\xc0\x80", homePath, fromHome },  // not valid UTF-8: counts as unset
        { std::nullopt, homePath + "/\xfe", {} },
        { std::nullopt, std::string (""), {} },
        { std::nullopt, std::string ("/"), {} },
        { std::nullopt, std::string ("home"), {} },
        { std::nullopt, std::nullopt, {} },
        { std::string ("/"), std::string ("//"), {} } };

    for (const auto& row : table)
    {
        // A null value stands for an unset variable in these rows, matching the "(unset)" text in
        // the failure message.
        ScopedEnv xdgRow ("XDG_CONFIG_HOME", row.xdg ? row.xdg->c_str() : nullptr);
        ScopedEnv homeRow ("HOME", row.home ? row.home->c_str() : nullptr);
        EXPECT_EQ (PresetManager::getUserPresetsDirectory(), row.expected)
            << (row.xdg ? *row.xdg : "(unset)") << " / " << (row.home ? *row.home : "(unset)");
    }

    // The folder that the start of the test showed missing is created on request.
    EXPECT_TRUE (PresetManager::createUserPresetsDirectory());
    EXPECT_TRUE (userPresets().isDirectory());
}

// With no user folder found, every path query answers an empty File and a save fails without
// writing anywhere.
TEST_F (PresetFiles, WithoutAUserFolderNothingIsWritten)
{
    ScopedEnv noXdg ("XDG_CONFIG_HOME", nullptr);
    // An empty HOME with XDG_CONFIG_HOME unset gives no user folder, as the table above shows.
    ScopedEnv noHome ("HOME", "");
    manager.createWorkingPreset ("Orphan", 2);
    const auto before = tree();

    EXPECT_EQ (PresetManager::getUserPresetsDirectory(), juce::File());
    EXPECT_EQ (PresetManager::getUserPresetsDirectory().getFullPathName(), "");
    EXPECT_FALSE (PresetManager::createUserPresetsDirectory());
    EXPECT_EQ (manager.getWorkingPresetFile ("User"), juce::File());

    const auto result = manager.saveWorkingPreset ("User");
    EXPECT_EQ (result.getErrorMessage(), "Failed to create directory: user folder unavailable");
    EXPECT_EQ (tree(), before);
    // Guards against a save that treats the empty base path as the filesystem root.
    EXPECT_FALSE (juce::File ("/Varo").exists());
}

// A preset read from a compact file grows when laid out for reading; what is saved is still a file
// the list reads back, or the save says why it cannot be.
TEST_F (PresetFiles, ABigPresetIsSavedAsAFileTheListReadsBack)
{
    // 256 states of 24 points whose values each print longer than they were written.
    juce::String point ("{\"freq\":1234.3,\"q\":0.7,\"gain\":-3.3,\"drive\":0.1,\"satType\":\"tanh\"}");
    // The compact source stays under maxUserPresetFileBytes while its re-laid-out form exceeds it,
    // so a save must write compact text to keep the file readable by the list.
    juce::StringArray points, states;
    for (int i = 0; i < Varo::maxPresetPoints; ++i)
        points.add (point);
    for (int i = 0; i < Varo::maxPresetStates; ++i)
        states.add ("[" + points.joinIntoString (",") + "]");
    const auto source = "{\"preset\":{\"name\":\"Big\",\"numPoints\":24,\"states\":[" + states.joinIntoString (",") + "]}}";
    // The source must fit the cap, or the rescan would not list it.
    ASSERT_LE ((size_t) source.getNumBytesAsUTF8(), Varo::maxUserPresetFileBytes);
    ASSERT_TRUE (userPresets().getChildFile ("User").createDirectory().wasOk());
    ASSERT_TRUE (userPresets().getChildFile ("User/Big.json").replaceWithText (source));
    manager.rescanUserPresets();
    const auto big = manager.findPreset ("Big");
    ASSERT_NE (big, nullptr);
    // presetToJson's laid-out text is larger than the cap, so writing it would give a file the
    // list would not read back.
    ASSERT_GT ((size_t) presetToJson (*big).getNumBytesAsUTF8(), Varo::maxUserPresetFileBytes) << "the laid-out text must not fit";

    ASSERT_TRUE (manager.enterEditFromListed ("Big"));
    const auto saved = manager.saveWorkingPreset ("User");
    ASSERT_TRUE (saved.wasOk()) << saved.getErrorMessage();
    const auto file = manager.getWorkingPresetFile ("User");
    // The saved file respects the cap even though presetToJson's text of the same preset would
    // not.
    EXPECT_LE ((size_t) file.getSize(), Varo::maxUserPresetFileBytes);

    manager.rescanUserPresets();
    const auto copy = manager.findPreset ("Big (edited)");
    ASSERT_NE (copy, nullptr) << "the list reads the saved file back";
    ASSERT_EQ (copy->states.size(), big->states.size());
    for (int s = 0; s < big->states.size(); ++s)
        for (int i = 0; i < big->numPoints; ++i)
        {
            const auto& a = copy->states[s][i];
            const auto& b = big->states[s][i];
            // Every field of every point must survive the compact save exactly, not just
            // approximately.
            ASSERT_TRUE (a.freq == b.freq && a.q == b.q && a.gain == b.gain && a.drive == b.drive && a.satType == b.satType) << s << " " << i;
        }

    // Too large even as compact text: refused, and nothing is written.
    juce::Array<juce::var> values;
    // Each element costs 16 characters, two quotes and a comma, so 60000 × 19 = 1,140,000 bytes,
    // above 1024 KiB (1,048,576 bytes) even before any states.
    for (int i = 0; i < 60000; ++i)
        values.add (juce::String::repeatedString ("x", 16));
    auto* modulation = new juce::DynamicObject();
    modulation->setProperty ("notes", values);
    // The var takes a reference to the new DynamicObject, so no manual delete is needed.
    manager.setWorkingPresetModulation (juce::var (modulation));
    manager.renameWorkingPreset ("Bigger");
    const auto before = tree();
    const auto refused = manager.saveWorkingPreset ("User");
    EXPECT_TRUE (refused.getErrorMessage().startsWith ("Preset is too large to save: ")) << refused.getErrorMessage();
    // The message gives the size in KiB against the 1024 KiB cap.
    EXPECT_TRUE (refused.getErrorMessage().endsWith (" KiB, at most 1024 KiB")) << refused.getErrorMessage();
    EXPECT_EQ (tree(), before);
}

// Saving a copy of a factory preset writes a new file under the sanitized "(edited)" name, leaves
// a same-named older file alone, and appends the copy to the list.
TEST_F (PresetFiles, SavingTheEditedDefaultKeepsItBesideTheCopy)
{
    const auto held = manager.findPreset ("Basic 4-Band Morph");
    ASSERT_TRUE (manager.enterEditFromListed ("Basic 4-Band Morph"));
    // Index 4 is the fifth state; Basic 4-Band Morph has five states of four points.
    ASSERT_TRUE (manager.updatePoint (4, 3, { 9100.0f, 2.5f, -7.5f, 0.25f, 4 }));

    // A save under the source's name from an earlier session: another preset, which stays.
    const auto oldFile = userPresets().getChildFile ("User/Basic-4-Band-Morph.json");
    writePresetFile (oldFile, "Basic 4-Band Morph");
    const auto oldBytes = oldFile.loadFileAsString();

    const auto result = manager.saveWorkingPreset ("User");
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();

    const auto file = userPresets().getChildFile ("User/Basic-4-Band-Morph-(edited).json");
    EXPECT_TRUE (file.existsAsFile());
    EXPECT_EQ (manager.getWorkingPresetFile ("User"), file);
    EXPECT_EQ (oldFile.loadFileAsString(), oldBytes);

    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));
    const auto text = bytes.toString();
    // Saved text uses CRLF line ends.
    EXPECT_TRUE (text.startsWith ("{\r\n"));
    // Equal character and byte counts show the file is pure ASCII with no byte-order mark.
    EXPECT_EQ (text.length(), (int) bytes.getSize()); // ASCII: no byte-order mark, nothing else
    // After dropping every CRLF no bare LF remains, so line ends are never mixed.
    EXPECT_EQ (text.replace ("\r\n", "").indexOfChar ('\n'), -1);
    // The file holds exactly presetToJson of the working preset, with nothing added or
    // reformatted.
    EXPECT_EQ (text, Varo::presetToJson (*manager.getWorkingPreset()));

    const auto saved = Varo::parsePresetJson (text);
    ASSERT_TRUE (saved.has_value());
    EXPECT_EQ (saved->name, "Basic 4-Band Morph (edited)");
    EXPECT_EQ (saved->states[4][3].freq, 9100.0f);
    EXPECT_EQ (juce::JSON::parse (text)["preset"]["categoryPath"][0].toString(), "User");

    // The factory preset stays in the list and the saved copy has joined it, at the end.
    EXPECT_EQ (manager.getNumPresets(), 122);
    // The listed factory entry is still the very same shared object that was held before the save.
    EXPECT_EQ (manager.findPreset ("Basic 4-Band Morph"), held);
    EXPECT_EQ (manager.findPreset ("Basic 4-Band Morph (edited)"), manager.getWorkingPreset());
    EXPECT_EQ (manager.getPreset (121).name, "Basic 4-Band Morph (edited)");
    // getPresetFiles runs in step with the list, so the last entry is the file of the copy just
    // saved.
    EXPECT_EQ (manager.getPresetFiles().back(), file);
    EXPECT_EQ (manager.getSourcePresetName(), "Basic 4-Band Morph (edited)");

    // The listed preset is untouched.
    ASSERT_NE (held, nullptr);
    EXPECT_EQ (held->name, "Basic 4-Band Morph");
    ASSERT_EQ (held->states.size(), 5);
    EXPECT_EQ (held->states[0][1].freq, 500.0f);
    EXPECT_EQ (held->states[4][3].freq, 8500.0f);

    // A second identical save leaves the tree byte-for-byte the same and replaces its own list
    // entry instead of adding one.
    const auto afterFirstSave = tree();
    ASSERT_TRUE (manager.saveWorkingPreset ("User").wasOk());
    EXPECT_EQ (tree(), afterFirstSave);
    EXPECT_EQ (manager.getNumPresets(), 122);
    EXPECT_EQ (manager.getPreset (121).name, "Basic 4-Band Morph (edited)");
}

// One row: how to rewrite the old file after the first save, and whether the second save should
// delete it.
struct OldFileCase
{
    const char* description;
    std::function<void (const juce::File&)> make;
    bool deleted;
};

void PrintTo (const OldFileCase& c, std::ostream* os) { *os << c.description; }

class OldFile : public PresetFiles, public ::testing::WithParamInterface<OldFileCase> {};

// After a rename, the old file is removed only if it still reads as a preset named the source
// name.
TEST_P (OldFile, IsDeletedOnlyWhenItIsTheSourcePreset)
{
    // Saved as "Old Name", then that file is changed behind the manager's back, then the preset is
    // renamed and saved again.
    manager.createWorkingPreset ("Old Name", 2);
    ASSERT_TRUE (manager.saveWorkingPreset ("Mine").wasOk());
    manager.renameWorkingPreset ("New Name");

    const auto oldFile = userPresets().getChildFile ("Mine/Old-Name.json");
    ASSERT_TRUE (oldFile.deleteFile());
    GetParam().make (oldFile);

    ASSERT_TRUE (manager.saveWorkingPreset ("Mine").wasOk());
    EXPECT_TRUE (userPresets().getChildFile ("Mine/New-Name.json").existsAsFile());
    // Exists must be the opposite of deleted for every row.
    EXPECT_NE (oldFile.exists(), GetParam().deleted) << GetParam().description;
}

// "Old:Name" sanitizes to the same file stem but is another preset, so it stays. A byte-order mark
// does not hide the source preset, while text that is not UTF-8, plain notes and a folder are all
// kept.
INSTANTIATE_TEST_SUITE_P (Table, OldFile, ::testing::Values (
    OldFileCase { "the source preset", [] (const juce::File& f) { Preset p; p.name = "Old Name"; f.replaceWithText (Varo::presetToJson (p)); }, true },
    OldFileCase { "another preset", [] (const juce::File& f) { Preset p; p.name = "Old:Name"; f.replaceWithText (Varo::presetToJson (p)); }, false },
    OldFileCase { "not a preset", [] (const juce::File& f) { f.replaceWithText ("my notes"); }, false },
    OldFileCase { "the source preset behind a byte-order mark", [] (const juce::File& f)
        { Preset p; p.name = "Old Name"; f.replaceWithText (Varo::presetToJson (p), false, true); }, true },
    OldFileCase { "the source preset, but not UTF-8", [] (const juce::File& f)
        {
            // sizeof minus one drops the array's terminating NUL so only the JSON bytes are
            // written.
            static const char bytes[] = "{\"preset\": {\"name\": \"Old Name\", \"note\": \"\xc0\x80\"}}";
            f.replaceWithData (bytes, sizeof (bytes) - 1);
        }, false },
    OldFileCase { "a folder", [] (const juce::File& f) { f.createDirectory(); }, false }));

// Saving under a new name writes the new file, removes the old one and puts the new preset in the
// old one's list slot.
TEST_F (PresetFiles, RenamingMovesTheFileAndSameStemNamesKeepIt)
{
    manager.createWorkingPreset ("A", 3);
    ASSERT_TRUE (manager.saveWorkingPreset ("Mine").wasOk());
    const auto a = userPresets().getChildFile ("Mine/A.json");
    EXPECT_TRUE (a.existsAsFile());

    manager.renameWorkingPreset ("B");
    ASSERT_TRUE (manager.saveWorkingPreset ("Mine").wasOk());
    EXPECT_FALSE (a.exists());
    EXPECT_TRUE (userPresets().getChildFile ("Mine/B.json").existsAsFile());
    EXPECT_EQ (manager.getSourcePresetName(), "B");
    // 121 factory presets plus the one saved preset; the rename replaced it rather than adding a
    // second entry.
    EXPECT_EQ (manager.getNumPresets(), 122); // B took A's place in the list, as in the folder
    EXPECT_EQ (manager.findPreset ("A"), nullptr);
    EXPECT_NE (manager.findPreset ("B"), nullptr);

    // "B C" and "B-C" share a file name: the rename must not delete what it has just written.
    manager.renameWorkingPreset ("B C");
    ASSERT_TRUE (manager.saveWorkingPreset ("Mine").wasOk());
    manager.renameWorkingPreset ("B-C");
    ASSERT_TRUE (manager.saveWorkingPreset ("Mine").wasOk());

    const auto shared = userPresets().getChildFile ("Mine/B-C.json");
    ASSERT_TRUE (shared.existsAsFile());
    // The shared file holds whichever of the two names was saved last.
    EXPECT_EQ (Varo::parsePresetJson (shared.loadFileAsString())->name, "B-C");
}

// A folder standing at the target file path makes the write fail, and the failure leaves the tree,
// the list and the working preset as they were.
TEST_F (PresetFiles, AFailedWriteChangesNothing)
{
    ASSERT_TRUE (manager.enterEditFromListed ("Basic 4-Band Morph"));
    const auto oldFile = userPresets().getChildFile ("Mine/Basic-4-Band-Morph.json");
    writePresetFile (oldFile, "Basic 4-Band Morph");

    // A folder stands where the new file must go.
    ASSERT_TRUE (userPresets().getChildFile ("Mine/Basic-4-Band-Morph-(edited).json").createDirectory().wasOk());

    const auto before = tree();
    const auto working = manager.getWorkingPreset();

    const auto result = manager.saveWorkingPreset ("Mine");
    EXPECT_EQ (result.getErrorMessage(), "Failed to write preset file");

    EXPECT_EQ (tree(), before);
    EXPECT_TRUE (oldFile.existsAsFile());
    // The failed save added no list entry.
    EXPECT_EQ (manager.getNumPresets(), 121);
    EXPECT_NE (manager.findPreset ("Basic 4-Band Morph"), nullptr);
    EXPECT_EQ (manager.getWorkingPreset(), working);
    // The requested "Mine" category is not applied when the write fails.
    EXPECT_EQ (manager.getWorkingPreset()->categoryPath, juce::StringArray ("User"));
    EXPECT_EQ (manager.getSourcePresetName(), "Basic 4-Band Morph");
}

// A plain file named Blocked stands where a folder must be made, so creating "Blocked/Deeper"
// fails.
TEST_F (PresetFiles, AFolderThatCannotBeMadeChangesNothing)
{
    ASSERT_TRUE (manager.enterEditFromListed ("Basic 4-Band Morph"));
    ASSERT_TRUE (userPresets().createDirectory().wasOk());
    ASSERT_TRUE (userPresets().getChildFile ("Blocked").replaceWithText ("a file, not a folder"));
    const auto before = tree();

    const auto result = manager.saveWorkingPreset ("Blocked/Deeper");
    EXPECT_TRUE (result.getErrorMessage().startsWith ("Failed to create directory: ")) << result.getErrorMessage();
    // This is a real folder-creation failure, reported differently from a refused category.
    EXPECT_NE (result.getErrorMessage(), invalidCategory);
    EXPECT_EQ (tree(), before);
    EXPECT_EQ (manager.getNumPresets(), 121);
    EXPECT_EQ (manager.getWorkingPreset()->categoryPath, juce::StringArray ("User"));
}

// A save needs a working preset and a non-empty name, and neither refusal writes anything.
TEST_F (PresetFiles, RefusesToSaveWithoutAPresetOrAName)
{
    const auto before = tree();
    EXPECT_EQ (manager.saveWorkingPreset ("User").getErrorMessage(), "No working preset to save");
    EXPECT_EQ (manager.getWorkingPresetFile ("User"), juce::File());

    // createWorkingPreset accepts an empty name; only the save refuses it.
    manager.createWorkingPreset ("", 2);
    EXPECT_EQ (manager.saveWorkingPreset ("User").getErrorMessage(), "Preset name cannot be empty");
    EXPECT_EQ (tree(), before);
}

// Each parameter is a category that would leave the user folder or has no fixed meaning as a path:
// parent references, absolute or root paths, tilde forms, dot segments, backslash variants and
// drive letters.
class RefusedCategory : public PresetFiles, public ::testing::WithParamInterface<const char*> {};

TEST_P (RefusedCategory, TouchesNothing)
{
    ASSERT_TRUE (manager.enterEditFromListed ("Basic 4-Band Morph"));
    ASSERT_TRUE (userPresets().getChildFile ("User").createDirectory().wasOk());
    // Files are planted where an escaping path could land, so the tree comparison catches any
    // overwrite or deletion there.
    writePresetFile (config.getChildFile ("Varo/x/Basic-4-Band-Morph.json"), "Basic 4-Band Morph");
    writePresetFile (home.getChildFile ("x/Basic-4-Band-Morph.json"), "Basic 4-Band Morph");
    const auto before = tree();

    EXPECT_EQ (manager.saveWorkingPreset (GetParam()).getErrorMessage(), invalidCategory);
    EXPECT_EQ (manager.getWorkingPresetFile (GetParam()), juce::File());

    EXPECT_EQ (tree(), before);
    EXPECT_FALSE (juce::File ("/abs").exists());
    EXPECT_EQ (manager.getNumPresets(), 121);
    EXPECT_EQ (manager.getWorkingPreset()->categoryPath, juce::StringArray ("User"));
}

INSTANTIATE_TEST_SUITE_P (Table, RefusedCategory, ::testing::Values (
    "../x", "/abs", "A/../../x", "~/x", "~", "..", ".", "A/./B", "~x", "x/~y", "\\abs", "..\\x", "A\\..\\..\\x",
    "C:", "c:/x", "/"));

// Text that is not well-formed UTF-8 (here a lone surrogate) never becomes a folder or file name.
TEST_F (PresetFiles, MalformedNamesAndCategoriesAreRefused)
{
    // A lone surrogate code point, used in both a category and a preset name.
    const auto surrogate = juce::String::charToString ((juce::juce_wchar) 0xd800);
    const auto before = tree();

    manager.createWorkingPreset ("Fine", 2);
    EXPECT_EQ (manager.saveWorkingPreset ("User/" + surrogate).getErrorMessage(), invalidCategory);
    EXPECT_EQ (manager.getWorkingPresetFile ("User/" + surrogate), juce::File());

    // The same message is returned when the bad text is in the preset name rather than the
    // category.
    manager.createWorkingPreset ("Bad " + surrogate, 2);
    EXPECT_EQ (manager.saveWorkingPreset ("User").getErrorMessage(), invalidCategory);
    EXPECT_EQ (manager.getWorkingPresetFile ("User"), juce::File());

    EXPECT_EQ (tree(), before);
    EXPECT_EQ (manager.getNumPresets(), 121);
}

// Although sanitizing keeps a leading tilde, a file name starting with one is refused at save
// time.
TEST_F (PresetFiles, AFileNameStartingWithTildeIsRefused)
{
    manager.createWorkingPreset ("~root", 2);
    const auto before = tree();
    EXPECT_EQ (manager.saveWorkingPreset ("User").getErrorMessage(), invalidCategory);
    EXPECT_EQ (tree(), before);
}

// Saves on a thread of its own, with a manager of its own: a save that takes for ever fails the
// test instead of hanging the suite.
std::optional<juce::String> saveErrorWithin (const juce::String& name, const juce::String& category, std::chrono::seconds limit)
{
    // The manager and promise are shared with the detached thread, so they stay alive if this
    // function returns early on a timeout.
    auto manager = std::make_shared<PresetManager>();
    manager->createWorkingPreset (name, 2);
    auto finished = std::make_shared<std::promise<juce::String>>();
    auto error = finished->get_future();

    // getWorkingPresetFile is expected to give an empty File for these categories; if it names a
    // file, a marker text is returned instead so the comparison fails.
    std::thread ([manager, category, finished]
    {
        const auto file = manager->getWorkingPresetFile (category);
        const auto result = manager->saveWorkingPreset (category);
        finished->set_value (file == juce::File() ? result.getErrorMessage() : juce::String ("a file was named"));
    }).detach();

    // A timeout answers nullopt, leaving the detached thread to finish on its own.
    if (error.wait_for (limit) != std::future_status::ready)
        return std::nullopt;

    return error.get();
}

// A category that makes a path longer than the system allows fails as creating its folders would,
// at once: before, each of its thousands of folders was built as a path of its own (and a long
// piece a character at a time), which froze the page's thread for minutes.
TEST_F (PresetFiles, ACategoryTooLongForTheSystemFailsAtOnceAndTouchesNothing)
{
    // The expected text uses the system's own message for a name that is too long.
    const auto tooLong = "Failed to create directory: " + juce::String (std::strerror (ENAMETOOLONG));
    const auto before = tree();

    // Folders of 200 characters up to a file path ("<user presets>/<folders>/Deep.json") of exactly
    // PATH_MAX bytes, which no system call takes.
    auto remaining = PATH_MAX - (int) userPresets().getFullPathName().getNumBytesAsUTF8() - (int) std::strlen ("/Deep.json");
    juce::StringArray pieces;

    while (remaining > 0)
    {
        auto length = juce::jmin (200, remaining - 1);

        // Keeps a remainder of 1 from arising, since its piece would be empty. From 202: 200 would
        // leave 1, so 199 is used, leaving 2, then a 1-character piece leaves 0.
        if (remaining - (length + 1) == 1)
            --length; // no piece is left that short

        pieces.add (juce::String::repeatedString ("C", length));
        remaining -= length + 1;
    }

    // Three shapes: 2^19 one-character folders, one folder name of 2^20 characters, and
    // 200-character folders reaching exactly PATH_MAX.
    const juce::String categories[] = { juce::String::repeatedString ("A/", 1 << 19), juce::String::repeatedString ("B", 1 << 20),
                                        pieces.joinIntoString ("/") };

    for (const auto& category : categories)
    {
        // Each save runs with its own manager and gets 30 seconds before it counts as hung.
        const auto error = saveErrorWithin ("Deep", category, std::chrono::seconds (30));
        ASSERT_TRUE (error.has_value()) << "the save did not finish (" << category.length() << " characters)";
        EXPECT_EQ (*error, tooLong) << category.length() << " characters";
    }

    EXPECT_EQ (tree(), before);
}

// One row: the category passed to the save, the categoryPath expected in the preset and file, and
// the folder below the user presets (empty for the folder itself).
struct CategoryCase { const char* category; std::vector<const char*> categoryPath; const char* folder; };

void PrintTo (const CategoryCase& c, std::ostream* os) { *os << '"' << c.category << '"'; }

class SavedCategory : public PresetFiles, public ::testing::WithParamInterface<CategoryCase> {};

TEST_P (SavedCategory, NamesTheFolderBelowUserPresets)
{
    // "Odd: Name?" sanitizes to "Odd--Name-": colon and space each give a hyphen, and so does the
    // question mark.
    manager.createWorkingPreset ("Odd: Name?", 2);
    const auto result = manager.saveWorkingPreset (GetParam().category);
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();

    auto folder = userPresets();

    // An empty folder means the file goes directly in the user presets folder.
    if (juce::String (GetParam().folder).isNotEmpty())
        folder = folder.getChildFile (GetParam().folder);

    const auto file = folder.getChildFile ("Odd--Name-.json");
    EXPECT_TRUE (file.existsAsFile());
    EXPECT_EQ (manager.getWorkingPresetFile (GetParam().category), file);

    juce::StringArray expected;

    for (auto* piece : GetParam().categoryPath)
        expected.add (piece);

    EXPECT_EQ (manager.getWorkingPreset()->categoryPath, expected);

    // The written categoryPath must match the in-memory one piece for piece, including empty
    // pieces.
    const auto written = juce::JSON::parse (file.loadFileAsString())["preset"]["categoryPath"];
    ASSERT_EQ (written.size(), expected.size());

    for (int i = 0; i < expected.size(); ++i)
        EXPECT_EQ (written[i].toString(), expected[i]);
}

// A backslash splits like a slash; empty pieces stay in categoryPath but collapse on disk; names
// with leading or inner dots are ordinary folders.
INSTANTIATE_TEST_SUITE_P (Table, SavedCategory, ::testing::Values (
    CategoryCase { "User", { "User" }, "User" },
    CategoryCase { "A/B", { "A", "B" }, "A/B" },
    CategoryCase { "A\\B", { "A", "B" }, "A/B" },
    CategoryCase { "", {}, "" },
    CategoryCase { "User/", { "User", "" }, "User" },
    CategoryCase { "A//B", { "A", "", "B" }, "A/B" },
    CategoryCase { "Mix and Master", { "Mix and Master" }, "Mix and Master" },
    CategoryCase { "a.b/..c", { "a.b", "..c" }, "a.b/..c" }));

// The host's restore thread looks presets up while the message thread saves and edits.
TEST_F (PresetFiles, LookupsFromAnotherThreadSeeWholePresets)
{
    // A reader thread keeps looking presets up while this thread edits and saves, counting any
    // snapshot that is not whole.
    std::atomic<bool> stop { false };
    std::atomic<int> lookups { 0 };
    std::atomic<int> mismatches { 0 };

    std::thread reader ([&]
    {
        const juce::String names[] = { "808 Character", "Basic 4-Band Morph", "Filter Sweep", "Warmth to Presence" };

        while (! stop.load())
        {
            for (const auto& name : names)
            {
                // A hit must carry the asked-for name and pass isPlayable, so a partly built
                // preset counts as a mismatch.
                if (const auto preset = manager.findPreset (name))
                    if (preset->name != name || ! Varo::isPlayable (*preset))
                        ++mismatches;

                ++lookups;
            }

            for (const auto& preset : manager.getPresets())
                if (preset == nullptr || preset->states.isEmpty())
                    ++mismatches;

            // A working snapshot always has at least the two states every preset starts with.
            if (const auto working = manager.getWorkingPreset())
                if (working->states.size() < 2)
                    ++mismatches;
        }
    });

    // Forty rounds over the first ten listed presets, each entering edit, changing a point, adding
    // a state and saving into "Stress".
    for (int i = 0; i < 40; ++i)
    {
        const auto name = manager.getPreset (i % 10).name;
        manager.enterEditFromListed (name);
        manager.updatePoint (0, 0, { 100.0f + (float) i, 1.0f, 0.0f, 0.0f, 0 });
        manager.addState ({});
        manager.saveWorkingPreset ("Stress");
    }

    stop = true;
    reader.join();

    EXPECT_GT (lookups.load(), 0);
    EXPECT_EQ (mismatches.load(), 0);
    // The ten edited copies were saved beside the factory presets they came from (the later saves
    // of the same names would replace another preset's file, and are refused without the user's word).
    const auto files = manager.getPresetFiles();
    // Factory presets have no file, so 121 entries are empty Files; the ten saved copies bring the
    // list to 131.
    EXPECT_EQ (std::count (files.begin(), files.end(), juce::File()), 121);
    EXPECT_EQ (manager.getNumPresets(), 131);
}
} // namespace
