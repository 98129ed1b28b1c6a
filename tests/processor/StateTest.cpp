#include "ProcessorHarness.h"
#include "support/StateText.h"

namespace
{
using namespace VaroTest;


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

namespace
{
using namespace VaroTest;

juce::MemoryBlock stateBlock (const std::string& text)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    out.writeInt (0x21324356);
    out.writeInt ((int) text.size());
    out.write (text.data(), text.size());
    out.writeByte (0);
    return block;
}

struct HostileStateCase
{
    const char* name;
    std::function<std::string()> text;
};

void PrintTo (const HostileStateCase& c, std::ostream* os) { *os << c.name; }

class HostileState : public ::testing::TestWithParam<HostileStateCase> {};

// Each of these crashed or froze the host inside JUCE's XML parser, or put invalid text into the tree.
TEST_P (HostileState, RestoresNothingAndLogsOneLine)
{
    Harness h;
    h.prepare();
    h.set ("morph", 30.0f);
    h.processor.modulationEngine.createLfo();
    h.processor.drainBackendLogs();
    const auto bands = h.processor.getInterpolatedBands();

    const auto block = stateBlock (GetParam().text());
    h.processor.setStateInformation (block.getData(), (int) block.getSize());

    EXPECT_TRUE (h.processor.stateRestored.load());
    EXPECT_FLOAT_EQ (h.processor.parameterSet.morph->get(), 30.0f);
    EXPECT_EQ (h.processor.modulationEngine.getLfoConfigs().size(), 1u);
    EXPECT_EQ (h.processor.getCurrentPresetName(), "Basic 4-Band Morph");
    EXPECT_TRUE (sameBands (h.processor.getInterpolatedBands(), bands));

    const auto log = h.processor.drainBackendLogs();
    ASSERT_EQ (log.size(), 1) << log.joinIntoString ("\n");
    EXPECT_TRUE (log[0].startsWith ("Saved state not restored: ")) << log[0];
}

INSTANTIATE_TEST_SUITE_P (Table, HostileState, ::testing::Values (
    HostileStateCase { "invalidUtf8", [] { return std::string ("<STATE>\xfe"); } },
    HostileStateCase { "overlongNulInAttribute", [] { return std::string ("<STATE currentPresetName=\"a\xc0\x80" "b\"/>"); } },
    HostileStateCase { "processingInstructionBeforeText", [] { return std::string ("<a><??>&"); } },
    HostileStateCase { "selfReferencingEntity", [] { return std::string (
        "<!DOCTYPE x [t1 t2 t3 t4 t5 <!ENTITY e \"&bcdefge;\">]><STATE a=\"&e;\"/>"); } },
    HostileStateCase { "deepNesting", [] {
        std::string text = "<STATE>";
        for (int i = 0; i < 200000; ++i)
            text += "<a>";
        return text; } },
    HostileStateCase { "surrogateReference", [] { return std::string ("<STATE currentPresetName=\"&#xD800;\"/>"); } },
    HostileStateCase { "codePointAboveUnicode", [] { return std::string ("<STATE><PARAM id=\"morph\" value=\"&#4294967295;\"/></STATE>"); } },
    HostileStateCase { "anotherRoot", [] { return std::string ("<OTHER/>"); } }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (SavedState, ValuesThatDoNotConvertReadAsAbsent)
{
    Harness h;
    h.prepare();

    for (const auto* id : { "morph", "mix", "inputGain", "driveScale" })
    {
        auto* p = h.processor.valueTreeState.getParameter (id);
        p->setValueNotifyingHost (p->getDefaultValue() > 0.5f ? 0.1f : 0.9f);
    }

    const auto block = stateBlock (
        "<STATE currentPresetName=\"Resonator\" editorWidth=\"-2147483648\" editorHeight=\"1e400\""
        " modulationSidebarCollapsed=\"-2147483648\""
        " modulationState=\"{&quot;lfos&quot;: [{&quot;id&quot;: 1, &quot;rate&quot;: &quot;nan&quot;, &quot;enabled&quot;: true,"
        " &quot;targets&quot;: [{&quot;targetId&quot;: &quot;morph&quot;, &quot;depth&quot;: 1e400}]}]}\">"
        "<PARAM id=\"morph\" value=\"nan\"/><PARAM id=\"mix\" value=\"1e400\"/>"
        "<PARAM id=\"inputGain\" value=\"-inf\"/><PARAM id=\"driveScale\" value=\"1e39\"/></STATE>");
    h.processor.setStateInformation (block.getData(), (int) block.getSize());

    EXPECT_EQ (h.processor.getCurrentPresetName(), "Resonator");
    EXPECT_EQ (h.processor.editorWidth.load(), 1024);
    EXPECT_EQ (h.processor.editorHeight.load(), 768);
    EXPECT_TRUE (h.processor.modulationSidebarCollapsed.load());

    for (const auto* id : { "morph", "mix", "inputGain", "driveScale" })
    {
        auto* p = h.processor.valueTreeState.getParameter (id);
        EXPECT_EQ (p->getValue(), p->getDefaultValue()) << id;
    }

    const auto lfos = h.processor.modulationEngine.getLfoConfigs();
    ASSERT_EQ (lfos.size(), 1u);
    EXPECT_EQ (lfos[0].rate, 0.0f);
    EXPECT_EQ (lfos[0].targets.at (0).depth, 0.0f);

    auto buffer = noise (48000);
    h.process (buffer);
    EXPECT_TRUE (allFinite (buffer));

    juce::MemoryBlock first, second;
    h.processor.getStateInformation (first);
    h.processor.setStateInformation (first.getData(), (int) first.getSize());
    h.processor.getStateInformation (second);
    EXPECT_EQ (first, second);
}
} // namespace

namespace
{
TEST (SavedState, RepeatedAttributesKeepTheFirst)
{
    Harness h;
    const auto block = stateBlock ("<STATE editorWidth=\"1200\" editorWidth=\"600\"><PARAM id=\"mix\" value=\"25\" value=\"75\"/>"
                                   "<PARAM id=\"morph\" value=\"nan\" value=\"90\"/></STATE>");
    h.processor.setStateInformation (block.getData(), (int) block.getSize());

    EXPECT_EQ (h.processor.editorWidth.load(), 1200);
    EXPECT_FLOAT_EQ (h.processor.parameterSet.mix->get(), 25.0f);
    auto* morph = static_cast<juce::AudioProcessorParameter*> (h.processor.parameterSet.morph);
    EXPECT_EQ (morph->getValue(), morph->getDefaultValue());

    juce::MemoryBlock first, second;
    h.processor.getStateInformation (first);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (first.getData(), (int) first.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getNumAttributes(), 5);   // the five properties the processor saves, each once

    h.processor.setStateInformation (first.getData(), (int) first.getSize());
    h.processor.getStateInformation (second);
    EXPECT_EQ (first, second);
}
} // namespace
