#include "plugin/dsp/ProcessingChain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

// The chain driven directly with plain buffers and settings. With no bands, oversampling off and
// no filters the processed signal is the input times the gains, so a switch between two outputs
// shows its fade sample by sample.
namespace
{
using namespace Varo;

constexpr double rate = 48000.0;

struct Rig
{
    ProcessingChain chain;
    ChainSettings settings;
    int block = 256;
    std::vector<float> left, right;

    explicit Rig (ChainSettings s, int blockSize = 256) : settings (s), block (blockSize)
    {
        chain.prepare (rate, block, 2, settings);
    }

    /** n samples of a constant through the chain, in blocks; the left channel's output. */
    std::vector<float> run (int n, float value = 0.5f)
    {
        std::vector<float> out;
        left.assign ((size_t) block, value);
        right.assign ((size_t) block, value);

        for (int done = 0; done < n; done += block)
        {
            const int m = std::min (block, n - done);
            std::fill (left.begin(), left.end(), value);
            std::fill (right.begin(), right.end(), value);
            float* ch[] = { left.data(), right.data() };
            chain.process (ch, 2, m, settings);
            out.insert (out.end(), left.begin(), left.begin() + m);
        }

        return out;
    }

    std::vector<float> runSine (int n, double hz, float amplitude, int& phase)
    {
        std::vector<float> out;
        for (int done = 0; done < n; done += block)
        {
            const int m = std::min (block, n - done);
            left.resize ((size_t) block);
            right.resize ((size_t) block);
            for (int i = 0; i < m; ++i)
                left[(size_t) i] = right[(size_t) i] = amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * hz * (phase++) / rate);
            float* ch[] = { left.data(), right.data() };
            chain.process (ch, 2, m, settings);
            out.insert (out.end(), left.begin(), left.begin() + m);
        }
        return out;
    }
};

ChainSettings plain()
{
    ChainSettings s;
    s.oversamplingIndex = 0;
    s.outputGain = 0.5f;
    return s;
}

TEST (SwitchFadeCurve, RisesSmoothlyFromZeroToOneAndIsItsOwnMirror)
{
    const auto curve = SwitchFade::makeCurve (480);
    ASSERT_EQ (curve.size(), 481u);
    EXPECT_EQ (curve.front(), 0.0f);
    EXPECT_EQ (curve.back(), 1.0f);

    for (size_t i = 1; i < curve.size(); ++i)
        EXPECT_GE (curve[i], curve[i - 1]) << i;

    // Level and slope both start at zero (a linear fade would be 1/480 after one sample).
    EXPECT_LT (curve[1], 1.0e-6f);
    EXPECT_LT (curve[10], 1.0e-3f);
    EXPECT_NEAR (curve[240], 0.5f, 1.0e-6f);

    // The two outputs' weights add up to one all the way.
    for (size_t i = 0; i < curve.size(); ++i)
        EXPECT_NEAR (curve[i] + curve[480 - i], 1.0f, 1.0e-6f) << i;
}

struct SwitchCase
{
    const char* name;
    void (*flip) (ChainSettings&, bool);
    float before, after; // the output of a constant 0.5 before and after the switch
};

void PrintTo (const SwitchCase& c, std::ostream* os) { *os << c.name; }

class SwitchFades : public ::testing::TestWithParam<SwitchCase> {};

// The output during a switch is exactly the weighted sum of the two outputs, the weights
// following the curve over 10 ms; after it the new output alone. Switching back fades back.
TEST_P (SwitchFades, CrossFadeTheTwoOutputsOverTenMilliseconds)
{
    const auto& c = GetParam();
    Rig rig (plain(), 100);
    const int fade = rig.chain.getFadeLengthSamples();
    ASSERT_EQ (fade, 480);
    const auto curve = SwitchFade::makeCurve (fade);

    auto steady = rig.run (1000);
    EXPECT_FLOAT_EQ (steady.back(), c.before);

    c.flip (rig.settings, true);
    auto out = rig.run (1000);
    for (int i = 0; i < fade; ++i)
        ASSERT_NEAR (out[(size_t) i], c.before + (c.after - c.before) * curve[(size_t) i + 1], 1.0e-6f) << i;
    for (int i = fade; i < 1000; ++i)
        ASSERT_NEAR (out[(size_t) i], c.after, 1.0e-6f) << i;
    EXPECT_FALSE (rig.chain.isSwitching());

    c.flip (rig.settings, false);
    out = rig.run (1000);
    for (int i = 0; i < fade; ++i)
        ASSERT_NEAR (out[(size_t) i], c.after + (c.before - c.after) * curve[(size_t) i + 1], 1.0e-6f) << i;
    EXPECT_NEAR (out.back(), c.before, 1.0e-6f);
}

const SwitchCase switchCases[] = {
    { "Bypass", [] (ChainSettings& s, bool on) { s.bypass = on; }, 0.25f, 0.5f },
    // The level match brings the processed half back to the input's level: nothing differs.
    { "Delta", [] (ChainSettings& s, bool on) { s.delta = on; }, 0.25f, 0.0f },
};

INSTANTIATE_TEST_SUITE_P (Chain, SwitchFades, ::testing::ValuesIn (switchCases),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (ProcessingChain, ASwitchAskedBackHalfwayTurnsRoundWhereItIs)
{
    Rig rig (plain(), 120);
    rig.run (480);
    rig.settings.bypass = true;
    const auto there = rig.run (240);
    rig.settings.bypass = false;
    const auto back = rig.run (480);

    // No jump at the turn: the next sample continues from the last one.
    EXPECT_NEAR (back.front(), there.back(), 2.0e-3f);
    EXPECT_NEAR (back[239], 0.25f, 1.0e-6f);
    EXPECT_FALSE (rig.chain.isSwitching());
}

TEST (ProcessingChain, TheFirstBlockAfterPreparationTakesEverySwitchAtOnce)
{
    // Nothing played before: there is nothing to fade from.
    auto s = plain();
    Rig rig (s);
    rig.settings.bypass = true;
    const auto out = rig.run (256);
    for (float v : out)
        ASSERT_EQ (v, 0.5f);
}

// A cut filter switched on, or its slope changed, fades in over the old output: the output of a
// sine never jumps between samples, and after 10 ms the new filter plays alone.
TEST (ProcessingChain, CutFilterSwitchesAndSlopesFadeWithoutASkip)
{
    struct Case { const char* name; void (*flip) (ChainSettings&); };
    const Case cases[] = {
        { "highpass on", [] (ChainSettings& s) { s.highpassOn = true; } },
        { "lowpass on", [] (ChainSettings& s) { s.lowpassOn = true; } },
        { "highpass slope", [] (ChainSettings& s) { s.highpassOn = true; s.highpassSlope = 3; } },
        { "lowpass slope", [] (ChainSettings& s) { s.lowpassOn = true; s.lowpassSlope = 0; } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto s = plain();
        s.highpassFreq = 1500.0f;
        s.lowpassFreq = 700.0f;
        s.highpassOn = std::string (c.name) == "highpass slope";
        s.lowpassOn = std::string (c.name) == "lowpass slope";
        Rig rig (s, 64);
        int phase = 0;
        auto before = rig.runSine (4800, 1000.0, 0.5f, phase);

        c.flip (rig.settings);
        auto during = rig.runSine (2400, 1000.0, 0.5f, phase);
        EXPECT_FALSE (rig.chain.isSwitching());

        // A 1 kHz sine of 0.25 (after the output gain) moves at most 0.033 per sample.
        float largest = std::abs (during.front() - before.back());
        for (size_t i = 1; i < during.size(); ++i)
            largest = std::max (largest, std::abs (during[i] - during[i - 1]));
        EXPECT_LT (largest, 0.034f);

        // After the fade: the new filter alone, as a chain prepared with it plays it.
        Rig reference (rig.settings, 64);
        int referencePhase = 0;
        const auto settled = reference.runSine (7200, 1000.0, 0.5f, referencePhase);
        const auto amplitude = [] (const std::vector<float>& x, size_t from)
        {
            float peak = 0.0f;
            for (size_t i = from; i < x.size(); ++i)
                peak = std::max (peak, std::abs (x[i]));
            return peak;
        };
        EXPECT_NEAR (amplitude (during, 1200), amplitude (settled, 6000), 2.0e-3f);
    }
}

// An oversampling change: the output fades to silence over 10 ms, the new oversampling starts
// clean and, once its filters are full, fades in over 10 ms. The latency changes in the silent
// middle; the output never exceeds the input.
TEST (ProcessingChain, AnOversamplingChangeFadesOutSwitchesAndFadesIn)
{
    auto s = plain();
    s.outputGain = 1.0f;
    s.oversamplingIndex = 0;
    Rig rig (s, 128);
    int phase = 0;
    rig.runSine (4800, 1000.0, 0.5f, phase);
    EXPECT_EQ (rig.chain.getLatencySamples(), 0);

    rig.settings.oversamplingIndex = 1;
    const auto out = rig.runSine (9600, 1000.0, 0.5f, phase);
    const int latency = (int) rig.chain.getEngine().getLatencySamplesFor (1);
    EXPECT_GT (latency, 0);
    EXPECT_EQ (rig.chain.getLatencySamples(), latency);
    EXPECT_EQ (rig.chain.getPlayedOversamplingIndex(), 1);
    EXPECT_FALSE (rig.chain.isSwitching());

    const int fade = rig.chain.getFadeLengthSamples();
    const int silentFrom = fade, silentTo = fade + 2 * latency + fade / 2;
    float peak = 0.0f;
    for (int i = 0; i < (int) out.size(); ++i)
    {
        peak = std::max (peak, std::abs (out[(size_t) i]));
        if (i >= silentFrom && i < silentTo)
            ASSERT_EQ (out[(size_t) i], 0.0f) << i;
    }
    EXPECT_LE (peak, 0.5f);

    // Fading out: the sine times the falling curve.
    const auto curve = SwitchFade::makeCurve (fade);
    for (int i = 0; i < fade; ++i)
    {
        const float x = 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 1000.0 * (4800 + i) / rate);
        ASSERT_NEAR (out[(size_t) i], x * curve[(size_t) (fade - 1 - i)], 1.0e-6f) << i;
    }

    // Back at full level once faded in.
    float tail = 0.0f;
    for (int i = silentTo + fade + 200; i < (int) out.size(); ++i)
        tail = std::max (tail, std::abs (out[(size_t) i]));
    EXPECT_NEAR (tail, 0.5f, 5.0e-3f);
}

TEST (ProcessingChain, ReportsTheLatencyOfTheOversamplingItPlays)
{
    for (int index = 0; index <= EqEngine::numOversamplers; ++index)
    {
        auto s = plain();
        s.oversamplingIndex = index;
        Rig rig (s);
        EXPECT_EQ (rig.chain.getLatencySamples(), (int) rig.chain.getEngine().getLatencySamplesFor (index)) << index;
        EXPECT_EQ (rig.chain.getLatencySamples() > 0, index > 0);
    }
}

// Bypassed, the chain passes the input delayed by its latency, so leaving and entering the bypass
// keeps the timing.
TEST (ProcessingChain, BypassedOutputIsTheInputDelayedByTheLatency)
{
    auto s = plain();
    s.oversamplingIndex = 2;
    s.bypass = true;
    Rig rig (s, 64);
    int phase = 0;
    const auto out = rig.runSine (1024, 440.0, 0.5f, phase);
    const int latency = rig.chain.getLatencySamples();
    ASSERT_GT (latency, 0);
    for (int i = 0; i < 1024; ++i)
    {
        const float x = i >= latency ? 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 440.0 * (i - latency) / rate) : 0.0f;
        ASSERT_EQ (out[(size_t) i], x) << i;
    }
}

// The delta output's level match follows the signal's level smoothly: with the processed signal at
// half the input's level, a steady tone gives a steady zero difference at any block size.
TEST (ProcessingChain, TheDeltaLevelMatchIsTheSameAtEveryBlockSize)
{
    for (const int block : { 16, 64, 333, 512 })
    {
        auto s = plain();
        s.delta = true;
        Rig rig (s, block);
        int phase = 0;
        const auto out = rig.runSine (24000, 1000.0, 0.5f, phase);
        float residue = 0.0f;
        for (size_t i = 12000; i < out.size(); ++i)
            residue = std::max (residue, std::abs (out[i]));
        EXPECT_LT (residue, 1.0e-5f) << block;
    }
}
} // namespace
