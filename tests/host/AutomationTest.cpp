/*
 * Checks automation in three layers. First, AutomationLane is built directly by sweep or steps on
 * free-standing JUCE parameters. Second, Automation::addFromText reads command-line text against
 * one loaded plug-in. Third, applyAt writes lane values into that plug-in's parameters. A lane
 * answers valueAt(sample) with an optional normalised value, where empty means nothing is sent for
 * that block. Expectations are written either as exact numbers or as the plug-in's own text for
 * the value, and one Automation holds at most one lane per parameter.
 */
#include "Automation.h"
#include "HostFixture.h"

#include <cmath>

// The host tool's automation: which value a block gets, read from the command line's forms,
// on the built bundle's own parameters.
namespace
{
using namespace VaroHostTest;
using VaroHost::Automation;
using VaroHost::AutomationLane;

TEST (AutomationLane, HoldsBeforeASweepRampsAcrossItAndHoldsAfter)
{
    // The range 0..1 makes the lane's normalised values equal the plain numbers in the table
    // below.
    juce::AudioParameterFloat continuous ({ "c", 1 }, "C", 0.0f, 1.0f, 0.5f);
    const auto lane = AutomationLane::sweep (continuous, 0.2f, 0.8f, 1000, 2000);

    // The ramp divides by the 1000-sample span: at 1250 it is 0.2 + 0.6 * 250 / 1000 = 0.35, and
    // at 1999 it is 0.2 + 0.6 * 999 / 1000 = 0.7994. It holds 0.2 before 1000 and 0.8 from 2000
    // on.
    const std::pair<juce::int64, float> expected[] = { { 0, 0.2f }, { 999, 0.2f }, { 1000, 0.2f }, { 1250, 0.35f },
                                                       { 1999, 0.7994f }, { 2000, 0.8f }, { 100000, 0.8f } };
    for (const auto& [sample, value] : expected)
    {
        const auto v = lane.valueAt (sample);
        ASSERT_TRUE (v.has_value()) << sample;
        EXPECT_NEAR (*v, value, 1.0e-6f) << sample;
    }
}

// 128 whole positions that say so, as a host sees Morph.
struct WholePositions final : juce::AudioParameterInt
{
    using juce::AudioParameterInt::AudioParameterInt;
    bool isDiscrete() const override { return true; }
};

TEST (AutomationLane, MovesAParameterWithPositionsOnlyToItsPositions)
{
    WholePositions whole ({ "w", 1 }, "W", 0, 127, 0);
    juce::AudioParameterChoice list ({ "l", 1 }, "L", { "a", "b", "c", "d" }, 0);

    for (auto* p : { static_cast<juce::AudioProcessorParameter*> (&whole), static_cast<juce::AudioProcessorParameter*> (&list) })
    {
        // getNumSteps counts positions, so last is the top position index: 127 for the int
        // parameter and 3 for the four-choice list.
        const int last = p->getNumSteps() - 1;
        const auto lane = AutomationLane::sweep (*p, 0.0f, 1.0f, 0, 99991);
        int previous = 0, changes = 0;
        // Sampling every 97th sample is far finer than one position's width (about 99991 / 127 ≈
        // 787 samples for the int, about 33330 for the list), so no position can be passed over
        // unseen.
        for (juce::int64 s = 0; s < 100000; s += 97)
        {
            const float v = *lane.valueAt (s);
            const float position = v * (float) last;
            ASSERT_EQ (position, std::round (position)) << "between positions at " << s;
            // Exact equality, not a tolerance: the normalised value must be the position divided
            // by last, e.g. 64 / 127 for position 64.
            ASSERT_EQ (v, (float) (int) position / (float) last) << "not the position's exact value at " << s;
            // Counts position changes. With the start at 0 and the end at last, a count equal to
            // last means each change went up by exactly one.
            changes += (int) position != previous;
            previous = (int) position;
        }
        EXPECT_EQ (previous, last);
        EXPECT_EQ (changes, last) << "every position is visited once, in order";
    }
}

TEST (AutomationLane, StepsTakeEffectFromTheirSampleAndNothingIsSentBeforeTheFirst)
{
    juce::AudioParameterFloat p ({ "p", 1 }, "P", 0.0f, 1.0f, 0.5f);
    const auto lane = AutomationLane::steps (p, { { 4800, 1.0f }, { 9600, 0.25f } });
    // Before the first step valueAt is empty, so the parameter keeps whatever value it already
    // had.
    EXPECT_FALSE (lane.valueAt (0).has_value());
    EXPECT_FALSE (lane.valueAt (4799).has_value());
    EXPECT_EQ (lane.valueAt (4800), 1.0f);
    EXPECT_EQ (lane.valueAt (9599), 1.0f);
    EXPECT_EQ (lane.valueAt (9600), 0.25f);
    // The last step holds with no end, even at sample 2^30.
    EXPECT_EQ (lane.valueAt (1 << 30), 0.25f);
}

//==============================================================================
struct TextCase
{
    const char* text;
    const char* parameter;                                  // the parameter the lane moves ("" when refused)
    std::vector<std::pair<juce::int64, const char*>> sent;  // block start -> the plug-in's text of the value sent ("" = nothing)
    const char* error = "";                                 // part of the error text when refused
};

// Lets gtest print a case as its command-line text.
void PrintTo (const TextCase& c, std::ostream* os) { *os << c.text; }

constexpr double textRate = 48000.0;
// Worked: 96001 / 48000 = 2.0000208 s, shown as 2.000021 s in a refusal below. A sweep spans the
// 96000 samples from first to last, so 0..127 is 63.5 at 48000 (read as "64") and 127 at 96000.
constexpr juce::int64 textTotal = 96001; // 2 s and a sample

// Times after '@' are seconds unless given with a unit: 0.5 s and 1.5 s fall on samples 24000 and
// 72000, and a step's value takes effect exactly at its sample.
const TextCase textCases[] = {
    { "morph=0..127", "morph", { { 0, "0" }, { 48000, "64" }, { 96000, "127" } } },
    { "Morph=127..0", "morph", { { 0, "127" }, { 48000, "64" }, { 96000, "0" } } },
    { "oversamplingFactor=Off@0,16x@0.5,2x@1.5", "oversamplingFactor",
      { { 0, "Off" }, { 23999, "Off" }, { 24000, "16x" }, { 71999, "16x" }, { 72000, "2x" } } },
    { "Highpass Enabled=on@1", "highpassEnabled", { { 0, "" }, { 47999, "" }, { 48000, "On" } } },
    { "Highpass Enabled=1@0,0@1", "highpassEnabled", { { 0, "On" }, { 47999, "On" }, { 48000, "Off" } } },
    { "delta=2", "", {}, "'2' is not a value of Delta (Off, On, or 0 and 1)" },
    { "Highpass Freq=20..20000", "highpassFreq", { { 0, "20" }, { 96000, "20000" } } },
    { "mix=norm:0.25", "mix", { { 0, "25.0" }, { 96000, "25.0" } } },
    { "nosuch=1", "", {}, "unknown parameter: nosuch" },
    { "oversamplingFactor=3x@0", "", {}, "'3x' is not a value of Oversampling (Off, 2x, 4x, 8x, 16x)" },
    { "morph=10@1,20@0.5", "", {}, "in order of time" },
    { "morph=10@soon", "", {}, "'soon' is not a time for morph" },
    { "morph=10@-1", "", {}, "'-1' is not a time for morph" },
    { "morph=10@1e400", "", {}, "'1e400' is not a time for morph" },
    { "morph=10@0,20@2.5", "", {}, "the time 2.5 s for morph lies beyond the render's end (2.000021 s)" },
    { "morph=10@1e300", "", {}, "the time 1e300 s for morph lies beyond the render's end" },
    { "morph=1....5", "", {}, "a sweep is A..B, with one '..'" },
    { "morph=0..nan", "", {}, "'nan' is not a value of Morph" },
    { "morph=norm:1.5", "", {}, "lies in 0..1" },
    { "morph=loud", "", {}, "is not a value of Morph" },
    { "morph", "", {}, "NAME=A..B" },
    { "morph=", "", {}, "no values" },
    // Numbers in the parameter's own unit, read exactly; beyond the range is refused, not clamped.
    { "Highpass Freq=2 kHz", "highpassFreq", { { 0, "2000" } } },
    { "Highpass Freq=1.1kHz@0", "highpassFreq", { { 0, "1100" } } },
    { "Highpass Freq=200 Hz..2 kHz", "highpassFreq", { { 0, "200" }, { 96000, "2000" } } },
    { "Input Gain=-6 dB", "inputGain", { { 0, "-6.0" } } },
    { "inputGain=-6db", "inputGain", { { 0, "-6.0" } } },
    { "mix=50 %", "mix", { { 0, "50.0" } } },
    { "Intensity=1.5x", "gainScale", { { 0, "1.50" } } },
    { "morph=10@500 ms,20@1.5 s", "morph", { { 23999, "" }, { 24000, "10" }, { 72000, "20" } } },
    { "morph=1e30", "", {}, "'1e30' for Morph lies outside its range, 0 to 127" },
    { "morph=-5", "", {}, "'-5' for Morph lies outside its range, 0 to 127" },
    { "Highpass Freq=200 kHz", "", {}, "'200 kHz' for Highpass Freq lies outside its range, 20 Hz to 20000 Hz" },
    { "mix=50..150 %", "", {}, "'150 %' for Mix lies outside its range, 0.0 % to 100.0 %" },
    { "Input Gain=6 bananas", "", {}, "'6 bananas' for Input Gain: 'bananas' is not its unit (dB)" },
    { "Highpass Freq=2 mHz", "", {}, "'mHz' is not its unit (Hz, kHz or MHz)" },
    { "morph=5 dB", "", {}, "'5 dB' for Morph: it takes a plain number, without a unit" },
    { "morph=0..64.5", "", {}, "'64.5' is not one of the steps of Morph (the plug-in would take 65)" },
    { "morph=64.0", "morph", { { 0, "64" } } },
    { "morph=.25", "", {}, "'.25' is not a value of Morph" },
    { "morph= 64", "", {}, "' 64' is not a value of Morph" },
    { "morph=10@ 0.5", "", {}, "' 0.5' is not a time for morph" },
    { "morph=10@1 min", "", {}, "'1 min' is not a time for morph" },
};

class AutomationText : public ::testing::TestWithParam<TextCase>
{
protected:
    // One plug-in instance serves every case of the suite, loaded once before the first case and
    // released after the last.
    static inline std::unique_ptr<juce::AudioPluginInstance> plugin;
    static void SetUpTestSuite() { plugin = loadFresh(); }
    static void TearDownTestSuite() { plugin.reset(); }
};

TEST_P (AutomationText, ReadsTheFormsAndRefusesWhatDoesNotRead)
{
    ASSERT_NE (plugin, nullptr);
    const auto& c = GetParam();
    Automation automation;
    juce::String error;
    const bool added = automation.addFromText (*plugin, c.text, textRate, textTotal, error);

    // An empty parameter name marks a case that must be refused.
    if (*c.parameter == 0)
    {
        EXPECT_FALSE (added);
        EXPECT_TRUE (error.contains (c.error)) << error;
        // A refused text must leave no lane behind.
        EXPECT_TRUE (automation.isEmpty());
        return;
    }

    ASSERT_TRUE (added) << error;
    ASSERT_EQ (automation.getLanes().size(), 1u);
    const auto& lane = automation.getLanes().front();
    // Compared by address, so the lane must point at the plug-in's own parameter object whatever
    // spelling the text used, e.g. "Highpass Enabled" resolving to highpassEnabled.
    EXPECT_EQ (lane.getParameter(), &param (*plugin, c.parameter));
    for (const auto& [sample, text] : c.sent)
    {
        const auto value = lane.valueAt (sample);
        if (*text == 0)
            EXPECT_FALSE (value.has_value()) << sample;
        else
        {
            ASSERT_TRUE (value.has_value()) << sample;
            // Expected values are the plug-in's text for the sent normalised value, so the case
            // table needs no knowledge of each parameter's range or skew.
            EXPECT_EQ (lane.getParameter()->getText (*value, 64), juce::String (text)) << sample;
        }
    }
}

// Each case's text, sanitised, becomes its test name.
INSTANTIATE_TEST_SUITE_P (Host, AutomationText, ::testing::ValuesIn (textCases),
                          [] (const auto& info) { return sanitiseTestName (info.param.text); });

TEST (AutomationTextOnce, RefusesAParameterAutomatedTwice)
{
    auto plugin = loadFresh();
    ASSERT_NE (plugin, nullptr);
    Automation automation;
    juce::String error;
    ASSERT_TRUE (automation.addFromText (*plugin, "morph=0..127", 48000.0, 48000, error)) << error;
    // Refused although spelt "Morph" rather than "morph": the check is per parameter, not per
    // spelling.
    EXPECT_FALSE (automation.addFromText (*plugin, "Morph=5@1", 48000.0, 48000, error));
    EXPECT_TRUE (error.contains ("Morph is automated twice")) << error;
}

// `--morph A..B` is now a sweep lane on Morph: every block has to get exactly the value the
// tool used to send, Morph's text rounded to a whole position before every block.
TEST (AutomationMorphShorthand, SendsWhatTheMorphOptionAlwaysSent)
{
    auto plugin = loadFresh();
    ASSERT_NE (plugin, nullptr);
    auto& morph = param (*plugin, "morph");

    for (const auto& [from, to] : { std::pair { 0, 127 }, { 127, 0 }, { 10, 90 }, { 64, 64 } })
        for (const int total : { 48000, 441000, 1234567 })
            for (const int block : { 64, 300, 512 })
            {
                Automation automation;
                juce::String error;
                ASSERT_TRUE (automation.addFromText (*plugin, "morph=" + juce::String (from) + ".." + juce::String (to), 48000.0, total, error));
                const auto& lane = automation.getLanes().front();
                // Mirrors the sweep's span of total - 1 samples; jmax keeps a one-sample render
                // from dividing by zero.
                const auto span = (double) juce::jmax (1, total - 1);
                for (int start = 0; start < total; start += block)
                {
                    // Example: 0..127 over 48000 samples at start 24000 gives 127 * 24000 / 47999
                    // ≈ 63.501. That rounds to 64 and becomes Morph's normalised value for the
                    // text "64", clamped to 0..1.
                    const auto value = (float) from + (float) (to - from) * (float) ((double) start / span);
                    const auto before = juce::jlimit (0.0f, 1.0f, morph.getValueForText (juce::String (juce::roundToInt (value))));
                    // Exact equality holds the lane to the same float as the round-through-text
                    // path, for every length, block size and block start.
                    ASSERT_EQ (*lane.valueAt (start), before) << from << ".." << to << " over " << total << " at " << start;
                }
            }
}

// The value reaches the plug-in through its parameter, as a host's parameter change.
TEST (AutomationApply, SendsEachLanesValueThroughTheParameter)
{
    auto plugin = loadFresh();
    ASSERT_NE (plugin, nullptr);
    Automation automation;
    juce::String error;
    ASSERT_TRUE (automation.addFromText (*plugin, "morph=0..127", 48000.0, 1001, error));
    // 0.01 s at 48000 Hz is sample 480. At 0 nothing is sent for delta, so it reads its default
    // Off; at 500 it reads On.
    ASSERT_TRUE (automation.addFromText (*plugin, "delta=On@0.01", 48000.0, 1001, error));
    auto& morph = param (*plugin, "morph");
    auto& delta = param (*plugin, "delta");

    automation.applyAt (0);
    EXPECT_EQ (morph.getText (morph.getValue(), 64), "0");
    EXPECT_EQ (delta.getText (delta.getValue(), 64), "Off");
    // The 1001-sample render spans 1000 samples, so morph at 500 is 63.5, read as "64".
    automation.applyAt (500);
    EXPECT_EQ (morph.getText (morph.getValue(), 64), "64");
    EXPECT_EQ (delta.getText (delta.getValue(), 64), "On");
    automation.applyAt (1000);
    EXPECT_EQ (morph.getText (morph.getValue(), 64), "127");
}
} // namespace
