#include "Analysis.h"
#include "HostFixture.h"

#include <cmath>
#include <complex>

// A morph sweep heard as a listener hears it: a steady 1 kHz sine through a resonant preset
// while the host automates Morph from 0 to 127. Moving filters only reshape the tone (its level
// and phase, so sidebands close to 1 kHz); a coefficient that jumps instead of gliding is a
// click, and a click is broadband. Everything the output carries above 2.5 kHz is therefore
// what the sweep added, and it has to stay far below the tone.
namespace
{
using namespace VaroHostTest;
using namespace VaroAnalysis;

constexpr double rate = 48000.0;
constexpr int block = 512;
constexpr double toneHz = 1000.0;
constexpr float toneAmplitude = 0.25f;   // the preset's +10 dB resonance stays clear of the safety clipper
constexpr double splitHz = 2500.0;

constexpr int taper = 2400;   // 50 ms raised-cosine ends: the tone's leakage falls far below the limit by 2.5 kHz

/** The peak of everything above the split frequency, relative to the tone's amplitude (in dB). */
double peakAboveSplitDb (const float* x, int n)
{
    const auto split = splitAt (x, n, rate, splitHz, taper);
    return toDb (split.highPeak / split.toneAmplitude);
}

struct SweepCase
{
    const char* name;
    double seconds;
};

void PrintTo (const SweepCase& c, std::ostream* os) { *os << c.seconds << " s"; }

class MorphSweep : public ::testing::TestWithParam<SweepCase>
{
protected:
    /** The output of the sweep: settled at 0 first, the sweep itself, then its last ramps. */
    static juce::AudioBuffer<float> renderSweep (double sweepSeconds, int& sweepStart, int& sweepEnd)
    {
        auto plugin = loadPrepared (rate, block, { { "oversamplingFactor", "Off" }, { "morph", "0" } },
                                    [] (juce::AudioPluginInstance& p)
                                    {
                                        juce::StringPairArray a;
                                        a.set ("currentPresetName", "Resonant Filter Sweep");
                                        juce::String error;
                                        EXPECT_TRUE (VaroHost::setStateAttributes (p, a, error)) << error;
                                    });
        if (plugin == nullptr)
            return {};

        auto xml = VaroHost::stateAsXml (*plugin);
        EXPECT_TRUE (xml != nullptr && xml->getStringAttribute ("currentPresetName") == "Resonant Filter Sweep");

        const int settle = (int) (0.25 * rate);   // from the first block's start-up to a steady tone
        const int sweep = (int) (sweepSeconds * rate);
        const int tail = (int) (0.1 * rate);
        sweepStart = settle - taper;
        sweepEnd = settle + sweep + tail;

        auto& morph = param (*plugin, "morph");
        VaroHost::RenderOptions options;
        options.beforeBlock = [&morph, settle, sweep] (juce::int64 start, int)
        {
            const double t = juce::jlimit (0.0, 1.0, (double) (start - settle) / (double) sweep);
            morph.setValueNotifyingHost (morph.getValueForText (juce::String (juce::roundToInt (127.0 * t))));
        };

        const auto input = sines ({ toneHz }, toneAmplitude, 2, sweepEnd, rate);
        return renderBlocks (*plugin, input, block, options);
    }
};

TEST_P (MorphSweep, AddsNothingAudibleAboveTheTone)
{
    int from = 0, to = 0;
    const auto out = renderSweep (GetParam().seconds, from, to);
    ASSERT_EQ (out.getNumSamples(), to);
    ASSERT_TRUE (scan (out).clean()) << describe (scan (out));

    for (int ch = 0; ch < out.getNumChannels(); ++ch)
    {
        const auto db = peakAboveSplitDb (out.getReadPointer (ch, from), to - from);
        RecordProperty ("peakAboveToneDb" + std::to_string (ch), std::to_string (db));
        EXPECT_LE (db, -50.0) << "channel " << ch;
    }
}

INSTANTIATE_TEST_SUITE_P (Host, MorphSweep,
                          ::testing::Values (SweepCase { "half_second", 0.5 }, SweepCase { "eight_seconds", 8.0 }),
                          [] (const auto& info) { return std::string (info.param.name); });

// The measurement itself: a steady tone alone reads far below the limit, and the same tone with
// one 0.1 dB step in its level (one stair of a 0.1 dB gain grid) reads above it.
TEST (MorphSweepMeasure, SeparatesASteadyToneFromOneStairInItsLevel)
{
    const int n = (int) (0.5 * rate);
    auto tone = sines ({ toneHz }, toneAmplitude, 1, n, rate);
    EXPECT_LT (peakAboveSplitDb (tone.getReadPointer (0), n), -90.0);

    // At a crest of the tone (12 samples is a quarter period after a zero crossing).
    const auto stair = (float) std::pow (10.0, 0.1 / 20.0);

    for (int i = n / 2 + 12; i < n; ++i)
        tone.setSample (0, i, tone.getSample (0, i) * stair);

    EXPECT_GT (peakAboveSplitDb (tone.getReadPointer (0), n), -50.0);
}
} // namespace
