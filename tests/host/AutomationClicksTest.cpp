#include "Analysis.h"
#include "Automation.h"
#include "HostFixture.h"

#include <cmath>

// Every control and switch automated the way a host automates it (one value per block, at the
// block's start, through the parameter), with a steady 1 kHz sine at -12 dBFS through a preset
// that is linear when nothing moves ("Resonant Filter Sweep", Drive 0). A control that glides
// and a switch that cross-fades only reshape the tone, so they add nothing far from 1 kHz; a
// step at a block start is a click, and a click is broadband. So everything above 2.5 kHz has to
// stay 60 dB below the sine, at every oversampling factor and at small and large blocks. And the
// delta output, held on with nothing moving, must carry nothing at the block rate.
namespace
{
using namespace VaroHostTest;
using namespace VaroAnalysis;

constexpr double rate = 48000.0;
constexpr double toneHz = 1000.0;
constexpr float toneAmplitude = 0.25f; // -12 dBFS
constexpr double splitHz = 2500.0;
constexpr int taper = 2400;            // 50 ms ends of the split's window
constexpr double clickLimitDb = -60.0;
constexpr double blockRateLimitDb = -90.0;

constexpr int settle = (int) (0.25 * rate);          // from the sine's first sample to a steady tone
constexpr int sweepLength = (int) (2.0 * rate);      // a control moves from its minimum to its maximum
constexpr int sweepTail = (int) (0.1 * rate);
constexpr int firstToggle = settle + (int) (0.25 * rate);
constexpr int secondToggle = settle + (int) (0.75 * rate);
constexpr int toggleEnd = settle + (int) (1.0 * rate);

// The held delta output is read over a window that holds a whole number of periods of the tone
// and of every block size here (1536 samples is one of each), after the tone has settled.
constexpr int deltaWindowStart = 16 * 1536;
constexpr int deltaWindowLength = 32 * 1536;

enum class Move
{
    sweep,     // 0 -> max over 2 s
    toggle,    // to another value and back
    heldDelta, // nothing moves, the delta output is on
};

struct Row
{
    const char* name;
    const char* parameter; // identifier; "" for the host's own bypass
    Move move;
    std::vector<Setting> setup;
    const char* toggleTo = ""; // for toggles; "" = the other end of a switch
};

const std::vector<Row>& rows()
{
    static const std::vector<Row> table {
        { "Morph", "morph", Move::sweep, {} },
        { "Intensity", "gainScale", Move::sweep, {} },
        { "Sharpness", "qScale", Move::sweep, {} },
        { "Drive", "driveScale", Move::sweep, {} },
        { "InputGain", "inputGain", Move::sweep, {} },
        { "OutputGain", "outputGain", Move::sweep, {} },
        { "Mix", "mix", Move::sweep, {} },
        { "ScaleType", "scaleType", Move::sweep, {} },
        { "ScaleKey", "scaleKey", Move::sweep, { { "scaleType", "Major" } } },
        { "HighpassFreq", "highpassFreq", Move::sweep, { { "highpassEnabled", "On" } } },
        { "LowpassFreq", "lowpassFreq", Move::sweep, { { "lowpassEnabled", "On" } } },
        { "HighpassSlope", "highpassSlope", Move::toggle, { { "highpassEnabled", "On" } }, "48 dB/oct" },
        { "LowpassSlope", "lowpassSlope", Move::toggle, { { "lowpassEnabled", "On" } }, "48 dB/oct" },
        { "HighpassEnabled", "highpassEnabled", Move::toggle, {} },
        { "LowpassEnabled", "lowpassEnabled", Move::toggle, {} },
        { "Bypass", "bypass", Move::toggle, {} },
        { "HostBypass", "", Move::toggle, {} },
        { "Delta", "delta", Move::toggle, {} },
        { "Oversampling", "oversamplingFactor", Move::toggle, {} },
        { "DeltaHeld", "delta", Move::heldDelta, { { "delta", "On" } } },
    };
    return table;
}

struct Column
{
    const char* oversampling;
    int block;
};

const Column columns[] = { { "Off", 64 }, { "Off", 512 }, { "2x", 64 }, { "2x", 512 }, { "16x", 64 }, { "16x", 512 } };

struct ClickCase
{
    size_t row;
    Column column;
};

std::string caseName (const ClickCase& c)
{
    return std::string (rows()[c.row].name) + "_" + c.column.oversampling + "_" + std::to_string (c.column.block);
}

void PrintTo (const ClickCase& c, std::ostream* os) { *os << caseName (c); }

std::vector<ClickCase> allCases()
{
    std::vector<ClickCase> cases;
    for (size_t r = 0; r < rows().size(); ++r)
        for (const auto& column : columns)
            cases.push_back ({ r, column });
    return cases;
}

juce::AudioProcessorParameter* rowParameter (juce::AudioPluginInstance& plugin, const Row& row)
{
    return *row.parameter == 0 ? plugin.getBypassParameter() : VaroHost::findParameter (plugin, row.parameter);
}

/** The lane a row plays on its parameter. */
VaroHost::AutomationLane laneFor (const Row& row, const Column& column, juce::AudioProcessorParameter& p)
{
    if (row.move == Move::sweep)
        return VaroHost::AutomationLane::sweep (p, 0.0f, 1.0f, settle, settle + sweepLength);

    const float held = p.getValue();
    float other = held < 0.5f ? 1.0f : 0.0f;
    if (*row.toggleTo != 0)
        other = p.getValueForText (row.toggleTo);
    if (juce::String (row.parameter) == "oversamplingFactor")
        other = p.getValueForText (juce::String (column.oversampling) == "Off" ? "2x" : "Off");
    return VaroHost::AutomationLane::steps (p, { { 0, held }, { firstToggle, other }, { secondToggle, held } });
}

/** The largest block-rate line (any multiple below Nyquist) in dB relative to the sine. */
double worstBlockRateLineDb (const float* x, int n, int block)
{
    double worst = -400.0;
    for (int m = 1; m * rate / block < rate / 2; ++m)
        worst = juce::jmax (worst, toDb (windowedToneAmplitude (x, n, rate, m * rate / block) / toneAmplitude));
    return worst;
}

class AutomationClicks : public ::testing::TestWithParam<ClickCase>
{
};

TEST_P (AutomationClicks, NothingAboveTheToneAndNoBlockRateLines)
{
    const auto& c = GetParam();
    const auto& row = rows()[c.row];

    std::vector<Setting> settings { { "oversamplingFactor", c.column.oversampling }, { "driveScale", "0" } };
    settings.insert (settings.end(), row.setup.begin(), row.setup.end());

    auto plugin = loadFresh (rate, c.column.block);
    ASSERT_NE (plugin, nullptr);
    juce::StringPairArray preset;
    preset.set ("currentPresetName", "Resonant Filter Sweep");
    juce::String error;
    ASSERT_TRUE (VaroHost::setStateAttributes (*plugin, preset, error)) << error;
    for (const auto& s : settings)
        setParam (*plugin, s.id, s.text);
    ASSERT_TRUE (VaroHost::configureAndPrepare (*plugin, 2, 0, rate, c.column.block, error)) << error;
    pumpMessages (20);

    auto* parameter = rowParameter (*plugin, row);
    ASSERT_NE (parameter, nullptr) << row.name;

    const int length = row.move == Move::sweep    ? settle + sweepLength + sweepTail
                       : row.move == Move::toggle ? toggleEnd
                                                  : deltaWindowStart + deltaWindowLength;
    const auto input = sines ({ toneHz }, toneAmplitude, 2, length, rate);

    VaroHost::Automation automation;
    if (row.move != Move::heldDelta)
        automation.add (laneFor (row, c.column, *parameter));
    VaroHost::RenderOptions options;
    options.beforeBlock = [&automation] (juce::int64 start, int) { automation.applyAt (start); };
    const auto out = renderBlocks (*plugin, input, c.column.block, options);
    ASSERT_EQ (out.getNumSamples(), length);
    ASSERT_TRUE (scan (out).clean()) << describe (scan (out));

    double worst = -400.0;
    for (int ch = 0; ch < out.getNumChannels(); ++ch)
    {
        if (row.move == Move::heldDelta)
            worst = juce::jmax (worst, worstBlockRateLineDb (out.getReadPointer (ch, deltaWindowStart), deltaWindowLength, c.column.block));
        else
        {
            const int from = settle - taper;
            const auto split = splitAt (out.getReadPointer (ch, from), length - from, rate, splitHz, taper);
            worst = juce::jmax (worst, toDb (split.highPeak / toneAmplitude));
        }
    }

    const double limit = row.move == Move::heldDelta ? blockRateLimitDb : clickLimitDb;
    RecordProperty ("worstDb", std::to_string (worst));
    std::printf ("[ figure   ] %s: %.1f dB relative to the sine (limit %.0f)\n", caseName (c).c_str(), worst, limit);
    EXPECT_LE (worst, limit) << (row.move == Move::heldDelta ? "a block-rate line in the held delta output"
                                                              : "a click above 2.5 kHz");
}

INSTANTIATE_TEST_SUITE_P (Host, AutomationClicks, ::testing::ValuesIn (allCases()),
                          [] (const auto& info) { return sanitiseTestName (caseName (info.param)); });

// The table is the whole plug-in: a parameter a host can automate without a row would go unheard.
TEST (AutomationClicksTable, HasARowForEveryAutomatableParameter)
{
    auto plugin = loadFresh();
    ASSERT_NE (plugin, nullptr);
    for (auto* p : plugin->getParameters())
    {
        if (! p->isAutomatable())
            continue;
        const bool covered = std::any_of (rows().begin(), rows().end(),
                                          [&] (const Row& row) { return row.move != Move::heldDelta && rowParameter (*plugin, row) == p; });
        EXPECT_TRUE (covered) << p->getName (256) << " (index " << p->getParameterIndex() << ") has no row";
    }
}

// The block-rate measurement itself: a steady tone reads far below its limit; the same tone
// with a spike of 1 % of the sine (-40 dB) on every block's last sample reads above it (a
// periodic spike spreads over every line: at block 512 each carries 2 / 512 of it, -88 dB).
TEST (AutomationClicksMeasure, FindsASpikeOnEveryBlocksLastSample)
{
    for (const int block : { 64, 512 })
    {
        auto tone = sines ({ toneHz }, toneAmplitude, 1, deltaWindowLength, rate);
        EXPECT_LT (worstBlockRateLineDb (tone.getReadPointer (0), deltaWindowLength, block), -120.0) << block;

        for (int i = block - 1; i < deltaWindowLength; i += block)
            tone.getWritePointer (0)[i] += 1.0e-2f * toneAmplitude;
        EXPECT_GT (worstBlockRateLineDb (tone.getReadPointer (0), deltaWindowLength, block), blockRateLimitDb) << block;
    }
}
} // namespace
