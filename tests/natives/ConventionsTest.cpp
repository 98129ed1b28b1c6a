// One table over all the natives (the Parts' 67 and ours): every call answers exactly once; calls with too few arguments,
// refused kinds, non-finite numbers or malformed text answer as the natives' conventions say and
// change nothing, log nothing and never upset the audio.

#include "NativesTestSupport.h"

#include <cmath>
#include <limits>

namespace
{
using namespace VaroTest;

// NaN and infinity must be refused wherever a finite number is read.
const juce::var nan = std::numeric_limits<double>::quiet_NaN();
const juce::var inf = std::numeric_limits<double>::infinity();
// Passes as a double but must fail every float argument.
const juce::var hugeDouble = 1.0e300;   // finite as a double, not as a float
// Must fail every int argument and every id.
const juce::var hugeInt = 3.0e10;       // outside the int range
// The same int overflow, written as text digits.
const juce::var longDigits = "99999999999";

struct Case
{
    // The arguments passed to the native.
    Args args;
    // The expected answer in describe's kind:value form, checked with matches.
    std::string answer;
    bool unchanged = true;  // nothing a native may change has changed
    bool silent = true;     // no log line
};

struct Row
{
    // The native's name, as registered and as called.
    const char* name;
    // Cases run in order on one fixture, so each case sees what the earlier ones changed.
    std::vector<Case> cases;
};

// Lets gtest print a row by its name.
void PrintTo (const Row& row, std::ostream* os) { *os << row.name; }

// A refusal answers a false boolean, and noValue is the void answer.
const std::string refused = "bool:false";
const std::string noValue = "void";
// createNewPreset's answer to a missing, non-text or malformed name, or a missing or unusable
// point count.
const std::string nameRequired = R"(string:{"error": "Name and numPoints required"})";

/** The failure object of our own natives. */
std::string failed (const char* message)
{
    // The var takes reference-counted ownership of the object. describe renders it the same way as
    // a real answer, so the expected text is directly comparable.
    auto* o = new juce::DynamicObject();
    o->setProperty ("success", false);
    o->setProperty ("error", juce::String::fromUTF8 (message));
    return describe (juce::var (o));
}

// Rows follow the registration order of the natives, which the final test checks. Each case runs
// against the state built in SetUp.
std::vector<Row> table()
{
    // Text every text reader must refuse, used wherever a native takes a name or a link.
    const auto bad = malformedText();

    // SetUp takes ids 1 to 4, one per modulator kind, so every add answers 5: ids are shared
    // across kinds. An unknown id such as 77 reads as zero value and phase, and an out-of-range
    // step reads 0.5. hasModulatorsFor matches names case-sensitively, and answers true with no
    // readable name. createNewPreset needs 2 to 16 points, and a category reaching outside the
    // folder is refused. undoModulatorRemoval is refused even for id 1, since nothing has been
    // removed.
    return {
        { "sayHello", { { {}, "string:Hello " }, { args (5), "string:Hello 5" }, { args (bad), "string:Hello " }, { args (nan), "string:Hello " } } },
        { "getPresetNames", { { {}, R"(array:[{"name":"808 Character",*)" } } },
        { "getCurrentPresetName", { { {}, "string:Basic 4-Band Morph" } } },
        { "getCurrentPresetData", { { {}, "string:{*" } } },
        { "loadPreset", { { {}, R"(string:{"error": "No preset name provided"})" },
                          { args (bad), R"(string:{"error": "No preset name provided"})" },
                          { args (nan), R"(string:{"error": "No preset name provided"})" } } },
        { "getBackendLogs", { { {}, "array:[]" } } },
        { "getModulationSidebarCollapsed", { { {}, "bool:true" } } },
        { "setModulationSidebarCollapsed", { { {}, noValue } } },
        { "rescanPresets", { { {}, "array:*", true, false } } },
        { "openUrlInBrowser", { { {}, refused }, { args (5), refused }, { args (bad), refused },
                                { args ("file:///etc/passwd"), refused }, { args ("javascript:alert(1)"), refused },
                                { args ("/usr/bin/xterm"), refused }, { args ("http://"), refused },
                                { args ("-https://example.org"), refused }, { args ("https://example.org/\x01"), refused } } },
        { "revealUserPresetsFolder", { { {}, "bool:true", false } } },
        { "undo", { { {}, "bool:true", false, false } } },
        { "redo", { { {}, "bool:true", false, false } } },
        { "getUndoRedoState", { { {}, R"(object:{"canUndo":true,"canRedo":true})" } } },
        { "getModulators", { { {}, R"(array:[{"id":1,"type":0,"bipolar":true,*)" }, { args (1, 2, 3), R"(array:[{"id":1,*)" } } },

        { "addModulator", { { {}, "int:5", false, false } } },
        { "removeModulator", { { {}, refused }, { args (nan), refused }, { args (hugeInt), refused }, { args (longDigits), refused } } },
        { "setModulatorConfig", { { args (1, 2.0, 0, 3, 1, true, 0.0, 0), refused },
                                  { args (1, "nan", 0, 3, 1, true, 0.0, 0, true), refused },
                                  { args (1, "inf", 0, 3, 1, true, 0.0, 0, true), refused },
                                  { args (1, "1e999", 0, 3, 1, true, 0.0, 0, true), refused },
                                  { args (1, hugeDouble, 0, 3, 1, true, 0.0, 0, true), refused },
                                  { args (1, 2.0, 0, 3, hugeInt, true, 0.0, 0, true), refused },
                                  { args (1, 2.0, 0, 3, 1, true, nan, 0, true), refused } } },
        { "addModulatorTarget", { { args (1), refused }, { args (1, bad), refused }, { args (1, nan), refused }, { args (1, inf), refused }, { args (1, "gain", "nan"), refused } } },
        { "removeModulatorTarget", { { args (1), refused }, { args (1, bad), refused } } },
        { "setModulatorTargetDepth", { { args (1, "morph"), refused }, { args (1, "morph", nan), refused },
                                       { args (1, "morph", hugeDouble), refused }, { args (1, bad, 0.3), refused } } },
        { "getModulatorLfoValue", { { {}, noValue }, { args (nan), noValue }, { args (77), R"(object:{"value":0.0,"phase":0.0})" } } },
        { "hasModulatorsFor", { { {}, "bool:true" }, { args (bad), "bool:true" }, { args (nan), "bool:true" }, { args ("gain"), "bool:true" }, { args ("Gain"), "bool:false" } } },
        { "getModulationOffsets", { { {}, R"(object:{"morph":0.0,"gain":0.0,"q":0.0,"drive":0.0})" } } },
        { "addEnvelopeFollower", { { {}, "int:5", false, false } } },
        { "removeEnvelopeFollower", { { {}, refused }, { args (inf), refused } } },
        { "setEnvelopeFollowerConfig", { { args (2, 10.0, 100.0, 1.0, 0), refused },
                                         { args (2, "inf", 100.0, 1.0, 0, true), refused },
                                         { args (2, 10.0, 100.0, 1.0, 0, true, 0, false, 0, nan), refused },
                                         { args (2, 10.0, 100.0, 1.0, 0, true, hugeInt), refused } } },
        { "addEnvelopeFollowerTarget", { { args (2, "morph"), refused }, { args (2, "morph", "nan"), refused } } },
        { "removeEnvelopeFollowerTarget", { { args (2), refused }, { args (2, bad), refused } } },
        { "setEnvelopeFollowerTargetDepth", { { args (2, "gain"), refused }, { args (2, "gain", inf), refused } } },
        { "getEnvelopeFollowerValue", { { {}, noValue }, { args (hugeInt), noValue } } },
        { "getSidechainStatus", { { {}, R"(object:{"connected":false})" } } },

        { "addStepSequencer", { { {}, "int:5", false, false } } },
        { "removeStepSequencer", { { {}, refused } } },
        { "setStepSequencerConfig", { { args (3, 8, 0.5, 1, false), refused }, { args (3, 8, "nan", 1, false, true), refused } } },
        { "setStepSequencerStepValue", { { args (3, 0), refused }, { args (3, 0, "nan"), refused }, { args (3, hugeInt, 0.2), refused } } },
        { "getStepSequencerStepValue", { { args (3), "double:0.5" }, { args (3, hugeInt), "double:0.5" }, { args (3, 40), "double:0.5" } } },
        { "addStepSequencerTarget", { { args (3, "gain"), refused }, { args (3, "gain", inf), refused } } },
        { "removeStepSequencerTarget", { { args (3), refused } } },
        { "setStepSequencerTargetDepth", { { args (3, "q"), refused }, { args (3, "q", "nan"), refused } } },
        { "getStepSequencerValue", { { {}, noValue } } },
        { "addMSEG", { { {}, "int:5", false, false } } },
        { "removeMSEG", { { {}, refused } } },
        { "setMSEGConfig", { { args (4, 500.0, 5, false, false, 1), refused }, { args (4, inf, 5, false, false, 1, true), refused } } },
        { "setMSEGPoints", { { args (4), refused }, { args (nan, juce::var (Args())), refused } } },
        { "addMSEGPoint", { { args (4, 0.5, 0.5, 0), refused }, { args (4, "nan", 0.5, 0, 0.0), refused }, { args (4, 0.5, 0.5, 0, inf), refused } } },
        { "removeMSEGPoint", { { args (4), refused }, { args (4, hugeInt), refused } } },
        { "updateMSEGPoint", { { args (4, 0, 0.0, 0.5, 0), refused }, { args (4, 0, 0.0, "inf", 0, 0.0), refused } } },
        { "addMSEGTarget", { { args (4, "drive"), refused } } },
        { "removeMSEGTarget", { { args (4), refused } } },
        { "setMSEGTargetDepth", { { args (4, "drive"), refused }, { args (4, "drive", nan), refused } } },
        { "getMSEGValue", { { {}, noValue } } },

        { "reportJsError", { { {}, refused }, { args ("text"), refused }, { args (5), refused }, { args (juce::var (Args { juce::var (1), juce::var (2) })), refused } } },

        { "createNewPreset", { { {}, nameRequired }, { args ("X"), nameRequired }, { args ("X", hugeInt), nameRequired },
                               { args (bad, 4), nameRequired },
                               { args (juce::var ("X"), 1), R"(string:{"error": "numPoints must be between 2 and 16"})" },
                               { args (juce::var ("X"), 17), R"(string:{"error": "numPoints must be between 2 and 16"})" } } },
        { "getWorkingPreset", { { {}, R"(string:{*)" } } },
        { "updateEQPoint", { { args (0, 0, 1000.0, 1.0), refused }, { args (0, 0, "nan", 1.0, 0.0), refused },
                             { args (0, 0, 1000.0, 1.0, 0.0, "inf"), refused }, { args (0, 0, 1000.0, hugeDouble, 0.0), refused },
                             { args (hugeInt, 0, 1000.0, 1.0, 0.0), refused }, { args (0, 0, 1000.0, 1.0, 0.0, 0.0, bad), refused } } },
        { "addState", { { {}, "int:2", false } } },
        { "removeState", { { {}, refused }, { args (nan), refused } } },
        { "reorderState", { { args (0), refused }, { args (0, hugeInt), refused } } },
        { "saveUserPreset", { { {}, R"(object:{"success":true,"path":*)", false } } },
        { "getUserPresetsPath", { { {}, "string:/*" } } },
        { "getEditModeStatus", { { {}, R"(object:{"isEditing":true,"presetName":"Work","stateIndex":0})" } } },
        { "enterEditMode", { { args (bad), R"(object:{"name":"Work","numPoints":4,"states":*)", true, false } } },
        { "exitEditMode", { { {}, "bool:true", false, false } } },
        { "renameWorkingPreset", { { {}, refused }, { args (5), refused }, { args (bad), refused } } },
        { "setEditStateIndex", { { {}, refused }, { args (hugeInt), refused }, { args (nan), refused } } },
        { "setEditMorphPreview", { { {}, refused } } },

        { "getUserPresets", { { {}, R"(array:[{"name":"Work","categoryPath":["Mine"]}])" } } },
        { "renameUserPreset", { { {}, failed ("Name, category, new name and new category required") },
                                { args ("Work", "Mine", "New"), failed ("Name, category, new name and new category required") },
                                { args ("Work", "Mine", bad, "Mine"), failed ("Name, category, new name and new category required") },
                                { args ("Work", 5, "New", "Mine"), failed ("Name, category, new name and new category required") },
                                { args ("Work", "Mine", "   ", "Mine"), failed ("Preset name cannot be empty") },
                                { args ("Work", "Mine", "New", "../../Escape"), failed ("Failed to create directory: invalid category") },
                                { args ("Work", "Mine", "Comb Filter", "Mine"), failed ("\u201CComb Filter\u201D is already a preset in Creative: choose another name.") },
                                { args ("Basic 4-Band Morph", "General", "New", "Mine"), failed ("\u201CBasic 4-Band Morph\u201D is not one of your presets in General.") } } },
        { "deleteUserPreset", { { {}, failed ("Name and category required") }, { args ("Work"), failed ("Name and category required") },
                                { args (bad, "Mine"), failed ("Name and category required") },
                                { args ("Basic 4-Band Morph", "General"), failed ("\u201CBasic 4-Band Morph\u201D is not one of your presets in General.") },
                                { args ("Work", "Elsewhere"), failed ("\u201CWork\u201D is not one of your presets in Elsewhere.") } } },
        { "undoModulatorRemoval", { { {}, refused }, { args (nan), refused }, { args (1), refused } } },
    };
}

//==============================================================================
class Conventions : public ::testing::TestWithParam<Row>
{
protected:
    void SetUp() override
    {
        // Prepares the audio side at 48 kHz with 256-sample blocks before anything is added.
        n.harness.prepare (48000.0, 256);
        auto& engine = n.processor().modulationEngine;
        // The four adds must hand out ids 1 to 4 in this order, because the table's ids and its
        // "int:5" answers depend on it.
        ASSERT_EQ (n.call ("addModulator"), juce::var (1));
        ASSERT_EQ (n.call ("addEnvelopeFollower"), juce::var (2));
        ASSERT_EQ (n.call ("addStepSequencer"), juce::var (3));
        ASSERT_EQ (n.call ("addMSEG"), juce::var (4));
        // Targets are attached on the engine directly, so each kind has a known target (morph,
        // gain, q, drive) without going through the natives under test.
        engine.attachLfoTarget (1, "morph", 0.5f);
        engine.attachEnvelopeFollowerTarget (2, "gain", 0.25f);
        engine.attachStepSequencerTarget (3, "q", 0.1f);
        engine.attachMsegTarget (4, "drive", 0.2f);

        // A saved user preset, a working preset in edit mode, and an undo history with a step to
        // undo and one to redo.
        n.call ("loadPreset", args ("Comb Filter"));
        // Loaded last, so it is the current preset the table expects.
        n.call ("loadPreset", args ("Basic 4-Band Morph"));
        // The working preset "Work" with four points, which the edit-mode and user-preset rows
        // rely on.
        n.call ("createNewPreset", args ("Work", 4));
        // Saves it under category "Mine". The rename and delete rows depend on this succeeding.
        ASSERT_TRUE ((bool) n.call ("saveUserPreset", args ("Mine"))["success"]);
        // Enters edit mode, so the EQ edits below act on the working preset.
        n.call ("enterEditMode");
        n.call ("updateEQPoint", args (0, 1, 700.0, 1.0, 2.0, 0.0, "none", 1));
        n.call ("updateEQPoint", args (0, 1, 900.0, 1.0, -3.0, 0.0, "none", 2));
        n.call ("undo");
        // One run of audio must succeed before any case, so a later failure points at the call.
        ASSERT_TRUE (n.processNoise());
        // Empties the log, so the first case starts silent.
        n.drainLog();
    }

    NativesHarness n;
};

TEST_P (Conventions, EachCallAnswersOnceAndRefusalsChangeNothing)
{
    const auto& row = GetParam();

    for (const auto& c : row.cases)
    {
        const auto args = describe (c.args);
        // Snapshot of everything a native may change, taken before the call for the unchanged
        // check.
        const auto before = n.observe();

        const auto answer = n.call (row.name, c.args);
        // Exactly one answer: neither none nor a second.
        EXPECT_EQ (n.lastAnswerCount(), 1) << row.name << " " << args;
        // The answer is first turned into describe's kind:value text, then matched against the
        // case's pattern.
        EXPECT_PRED2 (matches, describe (answer), c.answer) << row.name << " " << args;

        if (c.unchanged)
        {
            EXPECT_EQ (n.observe(), before) << row.name << " " << args;
        }

        // The log is drained whether or not silence is required, so a case that logs leaves
        // nothing for the next case.
        const auto log = n.drainLog();

        if (c.silent)
        {
            EXPECT_TRUE (log.isEmpty()) << row.name << " " << args << ": " << log.joinIntoString ("\n");
        }

        // Two rounds of audio must still process after every call, refusals included.
        EXPECT_TRUE (n.processNoise (2)) << row.name << " " << args;
    }
}

// Each row becomes its own test, named after the native.
INSTANTIATE_TEST_SUITE_P (AllNatives, Conventions, ::testing::ValuesIn (table()),
                          [] (const ::testing::TestParamInfo<Row>& row) { return std::string (row.param.name); });

TEST (NativeTable, HoldsTheSixtySevenThenOurOwnInRegistrationOrder)
{
    // The first 67 names, up to setEditMorphPreview, then four more: 71 in all.
    const std::vector<std::string> expected {
        "sayHello", "getPresetNames", "getCurrentPresetName", "getCurrentPresetData", "loadPreset", "getBackendLogs",
        "getModulationSidebarCollapsed", "setModulationSidebarCollapsed", "rescanPresets", "openUrlInBrowser",
        "revealUserPresetsFolder", "undo", "redo", "getUndoRedoState", "getModulators", "addModulator", "removeModulator",
        "setModulatorConfig", "addModulatorTarget", "removeModulatorTarget", "setModulatorTargetDepth",
        "getModulatorLfoValue", "hasModulatorsFor", "getModulationOffsets", "addEnvelopeFollower",
        "removeEnvelopeFollower", "setEnvelopeFollowerConfig", "addEnvelopeFollowerTarget",
        "removeEnvelopeFollowerTarget", "setEnvelopeFollowerTargetDepth", "getEnvelopeFollowerValue",
        "getSidechainStatus", "addStepSequencer", "removeStepSequencer", "setStepSequencerConfig",
        "setStepSequencerStepValue", "getStepSequencerStepValue", "addStepSequencerTarget",
        "removeStepSequencerTarget", "setStepSequencerTargetDepth", "getStepSequencerValue", "addMSEG", "removeMSEG",
        "setMSEGConfig", "setMSEGPoints", "addMSEGPoint", "removeMSEGPoint", "updateMSEGPoint", "addMSEGTarget",
        "removeMSEGTarget", "setMSEGTargetDepth", "getMSEGValue", "reportJsError", "createNewPreset",
        "getWorkingPreset", "updateEQPoint", "addState", "removeState", "reorderState", "saveUserPreset",
        "getUserPresetsPath", "getEditModeStatus", "enterEditMode", "exitEditMode", "renameWorkingPreset",
        "setEditStateIndex", "setEditMorphPreview",
        "getUserPresets", "renameUserPreset", "deleteUserPreset", "undoModulatorRemoval"
    };

    std::vector<std::string> names;

    for (const auto& f : Varo::nativeFunctions())
    {
        names.push_back (f.name);
        // Every registered entry must carry a callable function.
        EXPECT_TRUE (static_cast<bool> (f.call)) << f.name;
    }

    // The registered names, compared in order.
    EXPECT_EQ (names, expected);

    std::vector<std::string> tested;

    for (const auto& row : table())
        tested.push_back (row.name);

    EXPECT_EQ (tested, expected); // the conventions table covers every native, in the same order
}
} // namespace
