/*
 * Checks the editor's native function table against a fixed list. The first test requires the
 * table to have the list's length, each entry's name to match the list position by position, and
 * each entry to hold a callable. The second test runs every entry against a prepared processor
 * with an empty argument list and counts how often the answer callback fires. It expects exactly
 * one answer per function, so none may stay silent or answer twice when arguments are missing.
 */
#include "editor/NativeFunctions.h"
#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

namespace
{
// The expected registration order; a new native function must be added here at its matching
// position, or the first test fails at that position.
const char* const registrationOrder[] {
    "sayHello", "getPresetNames", "getCurrentPresetName", "getCurrentPresetData", "loadPreset", "getBackendLogs",
    "getModulationSidebarCollapsed", "setModulationSidebarCollapsed", "rescanPresets", "openUrlInBrowser",
    "revealUserPresetsFolder", "undo", "redo", "getUndoRedoState",
    "getModulators",
    "addModulator", "removeModulator", "setModulatorConfig", "addModulatorTarget", "removeModulatorTarget",
    "setModulatorTargetDepth", "getModulatorLfoValue", "hasModulatorsFor", "getModulationOffsets",
    "addEnvelopeFollower", "removeEnvelopeFollower", "setEnvelopeFollowerConfig", "addEnvelopeFollowerTarget",
    "removeEnvelopeFollowerTarget", "setEnvelopeFollowerTargetDepth", "getEnvelopeFollowerValue", "getSidechainStatus",
    "addStepSequencer", "removeStepSequencer", "setStepSequencerConfig", "setStepSequencerStepValue",
    "getStepSequencerStepValue", "addStepSequencerTarget", "removeStepSequencerTarget", "setStepSequencerTargetDepth",
    "getStepSequencerValue", "addMSEG", "removeMSEG", "setMSEGConfig", "setMSEGPoints", "addMSEGPoint",
    "removeMSEGPoint", "updateMSEGPoint", "addMSEGTarget", "removeMSEGTarget", "setMSEGTargetDepth", "getMSEGValue",
    "reportJsError",
    "createNewPreset", "getWorkingPreset", "updateEQPoint", "addState", "removeState", "reorderState", "saveUserPreset",
    "getUserPresetsPath", "getEditModeStatus", "enterEditMode", "exitEditMode", "renameWorkingPreset",
    "setEditStateIndex", "setEditMorphPreview",
    // Beyond the Parts' 67, after them.
    "getUserPresets", "renameUserPreset", "deleteUserPreset", "undoModulatorRemoval",
};

TEST (NativeFunctionTable, TheSixtySevenThenOurOwnInRegistrationOrder)
{
    const auto& table = Varo::nativeFunctions();
    ASSERT_EQ (table.size(), std::size (registrationOrder));
    for (size_t i = 0; i < table.size(); ++i)
    {
        // The position is printed as i + 1, so the first entry is reported as position 1.
        EXPECT_STREQ (table[i].name, registrationOrder[i]) << "position " << i + 1;
        EXPECT_TRUE ((bool) table[i].call) << table[i].name;
    }
}

TEST (NativeFunctionTable, EveryFunctionCalledWithNoArgumentsAnswersExactlyOnce)
{
    Varo::VaroAudioProcessorWrapper processor;
    // The processor is prepared at 48 kHz with 512-sample blocks before any call, and released
    // only after every function has run.
    processor.prepareToPlay (48000.0, 512);

    for (const auto& native : Varo::nativeFunctions())
    {
        int answers = 0;
        // An empty var stands for no arguments; a count of zero means no answer came and two means
        // the function answered twice.
        native.call (processor, {}, [&answers] (const juce::var&) { ++answers; });
        EXPECT_EQ (answers, 1) << native.name;
    }
    processor.releaseResources();
}
} // namespace
