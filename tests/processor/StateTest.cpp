#include "ProcessorHarness.h"

namespace
{
using namespace VaroTest;

juce::MemoryBlock stateWith (const std::function<void (juce::XmlElement&)>& edit)
{
    Varo::VaroAudioProcessorWrapper source;
    juce::MemoryBlock block;
    source.getStateInformation (block);
    auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    edit (*xml);
    juce::MemoryBlock out;
    juce::AudioProcessor::copyXmlToBinary (*xml, out);
    return out;
}

struct SizeCase { int savedWidth, savedHeight, width, height; };

TEST (SavedState, EditorSizesAreLimitedOnRestore)
{
    const SizeCase cases[] = { { 50, 99, 1024, 768 }, { 400, 250, 500, 300 }, { 1600, 900, 1600, 900 }, { 100, 100, 500, 300 } };
    for (const auto& c : cases)
    {
        auto block = stateWith ([&] (juce::XmlElement& x)
        {
            x.setAttribute ("editorWidth", c.savedWidth);
            x.setAttribute ("editorHeight", c.savedHeight);
        });
        Varo::VaroAudioProcessorWrapper p;
        p.setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_EQ (p.editorWidth.load(), c.width) << c.savedWidth;
        EXPECT_EQ (p.editorHeight.load(), c.height) << c.savedHeight;
    }
}

TEST (SavedState, UnreadableDataChangesNothingButTheRestoredFlag)
{
    const std::vector<juce::MemoryBlock> bad {
        juce::MemoryBlock ("12345678", 8),
        juce::MemoryBlock ("this is not a state block at all", 32),
        stateWith ([] (juce::XmlElement& x) { x.setTagName ("OTHER"); }),
    };
    for (const auto& block : bad)
    {
        Harness h;
        h.set ("morph", 30.0f);
        h.processor.setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_TRUE (h.processor.stateRestored.load());
        EXPECT_FLOAT_EQ (h.processor.parameterSet.morph->get(), 30.0f);
        h.prepare();
        EXPECT_TRUE (h.processor.getCurrentPresetName().isEmpty()); // the default preset is not chosen after a restore
    }
}

TEST (SavedState, SaveAndRestoreCarryEverything)
{
    juce::MemoryBlock block;
    {
        Harness a;
        a.prepare();
        a.processor.loadPresetByName ("Resonator");
        a.set ("morph", 77.0f);
        a.set ("lowpassSlope", 3.0f);
        a.processor.editorWidth = 1200;
        a.processor.modulationSidebarCollapsed = false;
        a.processor.modulationEngine.modulationFromVar (juce::JSON::parse (R"({ "lfos": [ { "id": 3, "rate": 1.5,
            "enabled": true, "targets": [ { "targetId": "gain", "depth": 0.25 } ] } ] })"));
        a.processor.getStateInformation (block);
    }

    Harness b;
    b.set ("morph", 5.0f);
    b.processor.undoManager.beginNewTransaction();
    b.set ("qScale", 1.0f);
    b.processor.drainBackendLogs();
    b.processor.setStateInformation (block.getData(), (int) block.getSize());

    EXPECT_EQ (b.processor.getCurrentPresetName(), "Resonator");
    EXPECT_NE (b.processor.getCurrentPreset(), nullptr);
    EXPECT_FLOAT_EQ (b.processor.parameterSet.morph->get(), 77.0f);
    EXPECT_FLOAT_EQ (b.processor.morphValue.load(), 77.0f);
    EXPECT_EQ (b.processor.parameterSet.lowpassSlope->getIndex(), 3);
    EXPECT_EQ (b.processor.editorWidth.load(), 1200);
    EXPECT_FALSE (b.processor.modulationSidebarCollapsed.load());
    EXPECT_TRUE (b.processor.modulationEngine.isTargetModulated ("gain"));
    EXPECT_TRUE (b.processor.modulatorsChanged.load()); // an open editor lists them again
    EXPECT_FALSE (b.processor.undoManager.canUndo());
    EXPECT_FALSE (b.processor.presetChanged.load());
    const auto log = b.processor.drainBackendLogs();
    EXPECT_TRUE (log.contains ("Restored modulation state with 1 modulators")) << log.joinIntoString ("\n");
    EXPECT_TRUE (log.contains ("Restored preset: Resonator"));
    EXPECT_EQ (b.processor.getInterpolatedBands().size(), 24);

    juce::MemoryBlock again;
    b.processor.getStateInformation (again);
    EXPECT_EQ (again, block);
}

TEST (SavedState, AnEmptyNameClearsTheSelectionButKeepsTheBands)
{
    Harness h;
    h.prepare();
    const auto bands = h.processor.getInterpolatedBands();
    auto block = stateWith ([] (juce::XmlElement& x) { x.setAttribute ("currentPresetName", ""); });
    h.processor.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_TRUE (h.processor.getCurrentPresetName().isEmpty());
    EXPECT_EQ (h.processor.getCurrentPreset(), nullptr);
    EXPECT_TRUE (sameBands (h.processor.getInterpolatedBands(), bands));
}

TEST (SavedState, AMissingModulationStateKeepsTheModulators)
{
    Harness h;
    h.processor.modulationEngine.createLfo();
    auto block = stateWith ([] (juce::XmlElement& x) { x.removeAttribute ("modulationState"); });
    h.processor.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_EQ (h.processor.modulationEngine.getLfoConfigs().size(), 1u);
    EXPECT_FALSE (h.processor.modulatorsChanged.load());

    auto garbage = stateWith ([] (juce::XmlElement& x) { x.setAttribute ("modulationState", "{not json"); });
    h.processor.drainBackendLogs();
    h.processor.setStateInformation (garbage.getData(), (int) garbage.getSize());
    EXPECT_EQ (h.processor.modulationEngine.getLfoConfigs().size(), 0u);
    EXPECT_TRUE (h.processor.drainBackendLogs().contains ("Restored modulation state with 0 modulators"));
}
} // namespace

namespace
{
TEST (SavedState, RestoredSwitchesReadExactlyOnOrOff)
{
    juce::MemoryBlock block;
    {
        Varo::VaroAudioProcessorWrapper a;
        a.parameterSet.delta->setValueNotifyingHost (1.0f);
        a.getStateInformation (block);
    }
    Varo::VaroAudioProcessorWrapper b;
    auto* delta = static_cast<juce::AudioProcessorParameter*> (b.parameterSet.delta);
    delta->setValueNotifyingHost (0.6f); // on, as a host may send it
    b.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_EQ (delta->getValue(), 1.0f);
}
} // namespace
