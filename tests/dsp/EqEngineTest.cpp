/*
 * Tests Varo::EqEngine from outside, through its public methods and its fields banks, activeBank,
 * numBands and oversamplingIndex. Most tests prepare an engine with the helper prepare, apply a
 * BandSet and run helper signals through it. Outputs are compared either bit for bit with another
 * engine or with analytic peak-filter responses. The areas covered are ramp length, latency per
 * oversampling index, coefficient limits, frequency response and drive, the latency-exact null
 * through the oversamplers, bank flipping, blend re-expression across saturation spans, and
 * robustness to bad points, bad input, channel counts, long blocks and oversampler switches.
 */
#include "DspTestHelpers.h"


#include <gtest/gtest.h>
#include <complex>
#include <cstring>
#include <limits>

namespace
{
using namespace Varo;
using namespace Varo::test;

// Used both as bad band values and as bad input samples.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// The bank the engine is currently processing with, picked by e.activeBank.
EqBank& activeBank (EqEngine& e) { return e.banks[(size_t) e.activeBank]; }

//==============================================================================
struct RampCase { double rate; int steps; };

// steps is 50 ms in samples: 0.05 × 44100 = 2205 and 0.05 × 48000 = 2400.
class EngineRamp : public ::testing::TestWithParam<RampCase> {};

TEST_P (EngineRamp, LastsFiftyMillisecondsInWholeSteps)
{
    const auto c = GetParam();
    EqEngine engine;
    prepare (engine, c.rate, 512, 2, 0);

    auto& band = engine.banks[0].bands[0];
    // The engine is prepared, so these targets start a ramp instead of applying at once.
    engine.setBandTargets (0, 0, { 2000.0f, 3.0f, 6.0f, 0.5f, 0 }, 0, 0, 0.5f);
    ASSERT_TRUE (band.isRamping());

    // One step short of the end the values are still smoothing, and one more step ends them. This
    // shows the ramp lasts exactly steps samples.
    band.freq.skip (c.steps - 1);
    band.gain.skip (c.steps - 1);
    EXPECT_TRUE (band.freq.isSmoothing());
    EXPECT_TRUE (band.gain.isSmoothing());

    band.freq.skip (1);
    band.gain.skip (1);
    EXPECT_FALSE (band.freq.isSmoothing());
    EXPECT_FLOAT_EQ (band.freq.getCurrentValue(), 2000.0f);
    EXPECT_FLOAT_EQ (band.gain.getCurrentValue(), 6.0f);

    // A ramp still running when the engine is prepared again ends at its target.
    EXPECT_TRUE (band.q.isSmoothing());
    engine.prepare ({ c.rate, 512, 2 });
    EXPECT_FALSE (band.isRamping());
    EXPECT_FLOAT_EQ (band.q.getCurrentValue(), 3.0f);
    EXPECT_FLOAT_EQ (band.blend.getCurrentValue(), 0.5f);
}

INSTANTIATE_TEST_SUITE_P (Rates, EngineRamp, ::testing::Values (RampCase { 44100.0, 2205 }, RampCase { 48000.0, 2400 }));

TEST (EngineRamp, TargetsBeforeTheFirstPreparationApplyAtOnce)
{
    EqEngine engine;
    // No prepare has run, so the values land at once, even for band 3 of bank 0.
    engine.setBandTargets (0, 3, { 500.0f, 2.0f, -6.0f, 0.0f, 0 }, 1, 2, 0.5f);
    EXPECT_FALSE (engine.banks[0].bands[3].isRamping());
    EXPECT_FLOAT_EQ (engine.banks[0].bands[3].freq.getCurrentValue(), 500.0f);
}

//==============================================================================
struct LatencyCase { int index; float latency; };

class EngineLatency : public ::testing::TestWithParam<LatencyCase> {};

TEST_P (EngineLatency, IsTheWholeSampleLatencyOfTheSelectedOversampler)
{
    const auto c = GetParam();

    // The same latency at three rates shows it is fixed in samples per index, not in time. Before
    // prepare every index reports 0.
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        EqEngine engine;
        EXPECT_EQ (engine.getLatencySamplesFor (c.index), 0.0f) << "before preparation";

        prepare (engine, rate, 256, 2, c.index);
        EXPECT_EQ (engine.getLatencySamples(), c.latency) << rate;
        EXPECT_EQ (engine.getLatencySamplesFor (c.index), c.latency);
    }
}

// Indexes 1 to 4 report whole-sample latencies. Index 0 and the out-of-range 5 and -1 report none.
INSTANTIATE_TEST_SUITE_P (Factors, EngineLatency, ::testing::Values (
    LatencyCase { 0, 0.0f }, LatencyCase { 1, 49.0f }, LatencyCase { 2, 61.0f },
    LatencyCase { 3, 65.0f }, LatencyCase { 4, 67.0f }, LatencyCase { 5, 0.0f }, LatencyCase { -1, 0.0f }));

//==============================================================================
struct ClampCase
{
    double rate;
    float f, q, gainDb;
    float expectedF, expectedQ, expectedGainDb;
};

// Lets gtest name a failing case in readable form instead of dumping its bytes.
void PrintTo (const ClampCase& c, std::ostream* os) { *os << c.f << " Hz, q " << c.q << ", " << c.gainDb << " dB at " << c.rate; }

class BandCoefficients : public ::testing::TestWithParam<ClampCase> {};

TEST_P (BandCoefficients, AreTheFrameworkPeakFilterOfTheLimitedValues)
{
    const auto c = GetParam();
    // The inputs go through the engine's limits and the expected values go straight to the
    // framework. EXPECT_EQ then demands bit-identical coefficients, not merely close ones.
    const auto ours = EqEngine::makeBandCoefficients (c.rate, c.f, c.q, c.gainDb);
    // dB to linear as 10^(dB/20), e.g. 6 dB gives about 1.995.
    const auto gain = std::pow (10.0f, c.expectedGainDb * 0.05f);
    const auto theirs = juce::dsp::IIR::Coefficients<float>::makePeakFilter (c.rate, c.expectedF, c.expectedQ, gain);
    const auto* raw = theirs->getRawCoefficients();
    // Same order as the framework's raw coefficients of a normalised biquad, whose a0 is 1 and not
    // stored.
    const float mine[5] = { ours.b0, ours.b1, ours.b2, ours.a1, ours.a2 };

    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (mine[i], raw[i]) << "coefficient " << i << " for f " << c.f << " q " << c.q << " g " << c.gainDb;
}

// The gain is the exact conversion of the band's dB (no 0.1 dB grid), held to +-102.4 dB.
INSTANTIATE_TEST_SUITE_P (Table, BandCoefficients, ::testing::Values (
    ClampCase { 48000.0, 1000.0f, 2.0f, 6.0f, 1000.0f, 2.0f, 6.0f },
    ClampCase { 48000.0, 10.0f, 1.0f, 0.0f, 20.0f, 1.0f, 0.0f },                // below 20 Hz
    ClampCase { 48000.0, 30000.0f, 1.0f, 0.0f, 23520.0f, 1.0f, 0.0f },          // above 0.49 x rate
    ClampCase { 44100.0, 22000.0f, 1.0f, 3.0f, (float) (0.49 * 44100.0), 1.0f, 3.0f },
    ClampCase { 48000.0, 440.0f, 0.01f, -3.05f, 440.0f, 0.1f, -3.05f },         // q floor; between grid steps
    ClampCase { 48000.0, 440.0f, 1.0f, 0.04f, 440.0f, 1.0f, 0.04f },            // less than a grid step
    ClampCase { 48000.0, 440.0f, 0.0f, 200.0f, 440.0f, 0.1f, 102.4f },          // gain limits
    ClampCase { 48000.0, 440.0f, -4.0f, -200.0f, 440.0f, 0.1f, -102.4f },
    ClampCase { 48000.0, 440.0f, 1.0f, -inf, 440.0f, 1.0f, -102.4f },
    ClampCase { 48000.0, nan, nan, nan, 20.0f, 0.1f, -102.4f }));               // never NaN coefficients

/** |H| of normalised biquad coefficients at the given frequency, in double. */
double magnitudeAt (const PeakCoefficients& c, double rate, double f)
{
    // z1 is e^(−jω) at f. The ratio below is H(z) = (b0 + b1·z⁻¹ + b2·z⁻²) / (1 + a1·z⁻¹ + a2·z⁻²)
    // on the unit circle.
    const auto z1 = std::polar (1.0, -2.0 * juce::MathConstants<double>::pi * f / rate);
    const auto z2 = z1 * z1;
    return std::abs (((double) c.b0 + (double) c.b1 * z1 + (double) c.b2 * z2)
                     / (1.0 + (double) c.a1 * z1 + (double) c.a2 * z2));
}

// A gain ramp glides: every 8-sample step of a 50 ms ramp gives the filter a new gain, the
// exact conversion of the ramp's dB value, so no step of the ramp is a jump of 0.1 dB.
TEST (BandGainRamp, TheFilterGainFollowsTheRampStepByStep)
{
    const double rate = 48000.0;
    EqEngine engine;
    prepare (engine, rate, 512, 2, 0);
    // The immediate set starts the band at −1 dB. The ramped set then glides it to −0.5 dB.
    engine.applyBandSet (bandSet ({ band (1000.0f, 1.0f, -1.0f) }, true));
    engine.applyBandSet (bandSet ({ band (1000.0f, 1.0f, -0.5f) }, false));

    Signal s (2, 8);
    double previous = 0.0;
    int steps = 0;

    // Each pass processes one 8-sample block. The centre gain must match the current dB and rise
    // strictly, so every block has to get new coefficients.
    while (engine.isRamping())
    {
        processInBlocks (engine, s, 8);
        const double dB = engine.banks[(size_t) engine.activeBank].bands[0].gain.getCurrentValue();
        const double centre = magnitudeAt (activeBank (engine).coefficients[0], rate, 1000.0);

        // A peak filter's gain at its centre is its gain factor.
        ASSERT_NEAR (centre, std::pow (10.0, dB / 20.0), 1.0e-4) << "step " << steps;
        ASSERT_GT (centre, previous) << "step " << steps;
        previous = centre;
        ++steps;
    }

    // 2400 samples of ramp at 48 kHz in blocks of 8 is 300 blocks.
    EXPECT_EQ (steps, 2400 / 8);
    EXPECT_NEAR (previous, std::pow (10.0, -0.5 / 20.0), 1.0e-4);
}

//==============================================================================
std::complex<double> peakResponse (double rate, double f0, double q, double gain, double f)
{
    // A is the square root of the linear gain. The numerator uses alpha·A and the denominator
    // alpha/A, so at f0 the magnitude is A² = gain, and at DC it is 1.
    const double A = std::sqrt (gain);
    const double w0 = 2.0 * juce::MathConstants<double>::pi * f0 / rate;
    const double alpha = std::sin (w0) / (2.0 * q);
    const std::complex<double> z1 = std::polar (1.0, -2.0 * juce::MathConstants<double>::pi * f / rate);
    const auto z2 = z1 * z1;
    const double c = -2.0 * std::cos (w0);
    return ((1.0 + alpha * A) + c * z1 + (1.0 - alpha * A) * z2) / ((1.0 + alpha / A) + c * z1 + (1.0 - alpha / A) * z2);
}

double measuredGainDb (EqEngine& engine, double rate, double f)
{
    // One second of signal. Only the last 12000 samples (0.25 s) are measured, once the filter's
    // start-up has died away.
    const int total = 48000;
    const int tail = 12000;
    Signal s (2, total);

    for (int i = 0; i < total; ++i)
        s.data[0][(size_t) i] = s.data[1][(size_t) i]
            = f > 0.0 ? 0.25f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * f * i / rate) : 0.25f;

    processInBlocks (engine, s, 512);

    if (f <= 0.0)
        return 20.0 * std::log10 (s.data[0].back() / 0.25);

    double si = 0.0, co = 0.0;

    // Correlating with sin and cos gives the amplitude as 2/N · √(si² + co²). This is exact when
    // the tail holds whole cycles, e.g. 1000 Hz over 12000 samples at 48 kHz is 250 cycles, and 15
    // kHz is 3750.
    for (int i = total - tail; i < total; ++i)
    {
        const double w = 2.0 * juce::MathConstants<double>::pi * f * i / rate;
        si += s.data[0][(size_t) i] * std::sin (w);
        co += s.data[0][(size_t) i] * std::cos (w);
    }

    return 20.0 * std::log10 (2.0 / tail * std::sqrt (si * si + co * co) / 0.25);
}

TEST (EngineResponse, OneBandMatchesTheAnalyticPeakFilter)
{
    const double rate = 48000.0;
    const float gainDb = 9.0f;
    const auto gain = std::pow (10.0, (double) gainDb / 20.0);

    for (double f : { 0.0, 100.0, 1000.0, 4000.0, 15000.0 })
    {
        EqEngine engine;
        prepare (engine, rate, 512, 2, 0);
        engine.applyBandSet (bandSet ({ band (1000.0f, 2.0f, gainDb) }, true));

        // Measured and analytic gains must agree within 0.01 dB at every test frequency.
        const double expected = 20.0 * std::log10 (std::abs (peakResponse (rate, 1000.0, 2.0, gain, f)));
        EXPECT_NEAR (measuredGainDb (engine, rate, f), expected, 0.01) << f << " Hz";
    }

    // At the centre the gain is the band's gain, at DC it is unity.
    EXPECT_NEAR (std::abs (peakResponse (rate, 1000.0, 2.0, gain, 1000.0)), gain, 1.0e-9);
    EXPECT_NEAR (std::abs (peakResponse (rate, 1000.0, 2.0, gain, 0.0)), 1.0, 1.0e-12);
}

TEST (EngineResponse, DriveWithoutCurvesIsAGainOfOnePlusDrive)
{
    const double rate = 48000.0;
    auto input = noise (2, 4000, 0.5f);
    auto plain = input;
    auto driven = input;

    EqEngine a, b;
    prepare (a, rate, 512, 2, 0);
    prepare (b, rate, 512, 2, 0);
    // The two bands differ only in drive. band leaves satTypeA and satTypeB at 0, and with no
    // curve the drive is expected to act as a plain gain of 1 + 0.4 × 0.5 = 1.2.
    a.applyBandSet (bandSet ({ band (700.0f, 1.0f, 4.0f, 0.0f) }, true, 0.5f));
    b.applyBandSet (bandSet ({ band (700.0f, 1.0f, 4.0f, 0.4f) }, true, 0.5f));   // d = 0.2
    processInBlocks (a, plain, 512);
    processInBlocks (b, driven, 512);

    for (int c = 0; c < 2; ++c)
        for (size_t i = 0; i < 4000; ++i)
            ASSERT_NEAR (driven.data[(size_t) c][i], plain.data[(size_t) c][i] * 1.2f, 1.0e-5f) << i;
}

//==============================================================================
class OversampledNull : public ::testing::TestWithParam<int> {};

TEST_P (OversampledNull, NeutralBandsDelayTheInputByExactlyTheReportedLatency)
{
    const int index = GetParam();
    const double rate = 48000.0;

    for (int channels : { 1, 2 })
    {
        EqEngine engine;
        prepare (engine, rate, 512, channels, index);
        // 24 bands at 0 dB with no drive should be transparent, so only the oversampler's delay
        // remains.
        engine.applyBandSet (spreadBands (24, 0.0f, true, 0.0f));

        const auto latency = (int) engine.getLatencySamples();
        // The reported latency must be a whole number for an integer shift to null the output.
        ASSERT_EQ ((float) latency, engine.getLatencySamples());

        const auto input = sines (channels, 16384, rate, { 220.0, 1100.0, 3300.0 }, 0.2f);
        auto output = input;
        // Blocks of 480 are shorter than the prepared 512, so block edges fall at other places
        // than a full-size run.
        processInBlocks (engine, output, 480);

        // Compares output i with input i − shift. The first 2000 samples are skipped so start-up
        // and the zero-filled delay line don't count.
        auto maxError = [&] (int shift)
        {
            float worst = 0.0f;
            for (int c = 0; c < channels; ++c)
                for (int i = 2000; i < input.numSamples(); ++i)
                    worst = juce::jmax (worst, std::abs (output.data[(size_t) c][(size_t) i]
                                                         - input.data[(size_t) c][(size_t) (i - shift)]));
            return worst;
        };

        // What remains is the half-band filters' passband ripple and, at 4x and above, the
        // fractional-delay allpass that makes the latency whole.
        EXPECT_LT (maxError (latency), 5.0e-3f) << "factor index " << index << ", channels " << channels;
        // Shifting one sample either way must make the error far larger, so the null at the
        // reported latency can't come from slowly moving signals.
        EXPECT_GT (maxError (latency - 1), 2.0e-2f);
        EXPECT_GT (maxError (latency + 1), 2.0e-2f);
    }
}

INSTANTIATE_TEST_SUITE_P (Factors, OversampledNull, ::testing::Values (1, 2, 3, 4));

TEST (OversampledNull, ZeroBandsStillHaveTheLatency)
{
    EqEngine engine;
    prepare (engine, 48000.0, 256, 2, 1);
    ASSERT_EQ (engine.numBands, 0);

    Signal s (2, 1024);
    // An impulse at sample 10 through index 1 (latency 49) must peak at 59 even with no bands.
    s.data[0][10] = s.data[1][10] = 1.0f;
    processInBlocks (engine, s, 256);

    const auto peak = std::max_element (s.data[0].begin(), s.data[0].end(),
                                        [] (float a, float b) { return std::abs (a) < std::abs (b); });
    EXPECT_EQ (peak - s.data[0].begin(), 10 + 49);
}

TEST (OversampledNull, ProcessingBeforePreparationLeavesTheBlockUntouched)
{
    EqEngine engine;
    // With no prepare, process must leave every sample bitwise unchanged, even with 12 dB bands
    // and drive applied.
    engine.applyBandSet (spreadBands (4, 12.0f, true, 1.0f));
    auto s = noise (2, 300, 0.5f);
    const auto before = s.data;
    engine.process (s.block());
    EXPECT_EQ (s.data, before);
}

//==============================================================================
// A morph update writes the other bank and flips to it; the filters' memory is the band's, not
// the bank's, so a stream of identical updates must not change a single sample.
TEST (BankFlip, IdenticalUpdatesLeaveTheSignalUnchanged)
{
    for (int index : { 0, 1 })
    {
        for (bool immediate : { false, true })
        {
            const double rate = 48000.0;
            EqEngine steady, flipping;
            prepare (steady, rate, 256, 2, index);
            prepare (flipping, rate, 256, 2, index);

            // steady gets the set once. flipping gets it again before every block, so it changes
            // bank 40 times, and the outputs must still be bit-identical.
            auto set = spreadBands (8, 6.0f, true, 0.3f);
            steady.applyBandSet (set);
            flipping.applyBandSet (set);
            // The first apply stays immediate. Only the repeated applies use the flag under test.
            set.immediate = immediate;

            auto a = sines (2, 256 * 40, rate, { 440.0, 2500.0 }, 0.3f);
            auto b = a;

            for (int blk = 0; blk < 40; ++blk)
            {
                steady.process (a.block (blk * 256, 256));
                flipping.applyBandSet (set);
                flipping.process (b.block (blk * 256, 256));
            }

            EXPECT_EQ (a.data, b.data) << "oversampling " << index << ", immediate " << immediate;
        }
    }
}

TEST (BankFlip, CopyActiveBankAndBandsOutOfRangeChangeNothing)
{
    EqEngine engine;
    prepare (engine, 48000.0, 256, 2, 0);
    engine.applyBandSet (spreadBands (3, 5.0f, true));
    const int active = engine.activeBank;

    // A marker goes into the inactive bank. Copying with the active bank as target must leave it
    // there.
    engine.banks[(size_t) (1 - active)].bands[0].freq.setCurrentAndTargetValue (333.0f);
    engine.copyActiveBank (active);
    EXPECT_FLOAT_EQ (engine.banks[(size_t) (1 - active)].bands[0].freq.getCurrentValue(), 333.0f);

    const auto before = engine.banks[0].bands[23].freq.getCurrentValue();
    // Band 24, band -1 and bank 2 are out of range. Each call must be ignored, which is checked on
    // band 23 of bank 0.
    engine.setBandImmediately (0, 24, { 5000.0f, 1.0f, 3.0f, 0.0f, 0 }, 0, 0, 0.0f);
    engine.setBandImmediately (0, -1, { 5000.0f, 1.0f, 3.0f, 0.0f, 0 }, 0, 0, 0.0f);
    engine.setBandImmediately (2, 0, { 5000.0f, 1.0f, 3.0f, 0.0f, 0 }, 0, 0, 0.0f);
    EXPECT_EQ (engine.banks[0].bands[23].freq.getCurrentValue(), before);

    engine.copyActiveBank (1 - active);
    EXPECT_FLOAT_EQ (engine.banks[(size_t) (1 - active)].bands[0].freq.getCurrentValue(),
                     engine.banks[(size_t) active].bands[0].freq.getCurrentValue());
}

TEST (BankFlip, ABandSetWritesTheOtherBankAndMakesItActive)
{
    EqEngine engine;
    prepare (engine, 48000.0, 256, 2, 0);
    const int before = engine.activeBank;

    auto set = spreadBands (5, 3.0f, true, 0.0f, 1.7f);
    engine.applyBandSet (set);
    // The set was written into the bank that was inactive, which is now active.
    EXPECT_EQ (engine.activeBank, 1 - before);
    EXPECT_EQ (engine.numBands, 5);
    EXPECT_FLOAT_EQ (engine.driveScale, 1.7f);
    EXPECT_FLOAT_EQ (activeBank (engine).bands[4].freq.getCurrentValue(), set.bands[4].point.freq);

    // A ramped update flips back to the first bank and ramps band 4 toward 9000 Hz there.
    set.immediate = false;
    set.bands[4].point.freq = 9000.0f;
    engine.applyBandSet (set);
    EXPECT_EQ (engine.activeBank, before);
    EXPECT_TRUE (engine.isRamping());
    EXPECT_FLOAT_EQ (activeBank (engine).bands[4].freq.getTargetValue(), 9000.0f);
}

//==============================================================================
struct SpanCase
{
    int oldLower;
    float oldBlend;
    int newLower;
    float newBlend;
    float expectedCurrent;
};

class BlendAcrossSpans : public ::testing::TestWithParam<SpanCase> {};

TEST_P (BlendAcrossSpans, IsReExpressedInTheNewSpanBeforeRamping)
{
    const auto c = GetParam();
    EqEngine engine;
    prepare (engine, 48000.0, 256, 2, 0);
    // The first set is immediate, and the second ramps to a new lower state. The current blend is
    // re-expressed above the new lower state and held to 0..1. For example, 0.3 above state 2
    // becomes 2.3 − 1 = 1.3 above state 1, held to 1.0.
    engine.applyBandSet (bandSet ({ band (1000.0f, 1.0f, 0.0f, 0.5f, 1, 2, c.oldBlend, c.oldLower) }, true));
    engine.applyBandSet (bandSet ({ band (1000.0f, 1.0f, 0.0f, 0.5f, 2, 3, c.newBlend, c.newLower) }, false));

    const auto& b = activeBank (engine).bands[0];
    EXPECT_FLOAT_EQ (b.blend.getCurrentValue(), c.expectedCurrent);
    EXPECT_FLOAT_EQ (b.blend.getTargetValue(), c.newBlend);
    EXPECT_EQ (b.lowerStateIndex, c.newLower);
    EXPECT_EQ (b.satTypeA, 2);
    EXPECT_EQ (b.satTypeB, 3);
}

INSTANTIATE_TEST_SUITE_P (Table, BlendAcrossSpans, ::testing::Values (
    SpanCase { 1, 0.9f, 2, 0.2f, 0.0f },    // moving up: 0.9 of span 1 is -0.1 of span 2
    SpanCase { 1, 1.0f, 2, 0.1f, 0.0f },    // the shared state: exactly continuous
    SpanCase { 2, 0.0f, 1, 0.9f, 1.0f },
    SpanCase { 2, 0.3f, 1, 0.9f, 1.0f },
    SpanCase { 1, 0.4f, 1, 0.7f, 0.4f },    // same span: the ramp starts where it is
    SpanCase { 0, 0.5f, 3, 0.5f, 0.0f }));  // far away: the least jump

//==============================================================================
struct BadPointCase
{
    const char* name;
    EqPoint point;
};

class BadPoints : public ::testing::TestWithParam<std::tuple<BadPointCase, int>> {};

TEST_P (BadPoints, GiveFiniteOutputRampedAndImmediate)
{
    const auto [c, index] = GetParam();
    const double rate = 48000.0;
    EqEngine engine;
    prepare (engine, rate, 256, 2, index);

    auto good = spreadBands (6, 6.0f, true, 0.5f);
    engine.applyBandSet (good);

    auto bad = good;
    // Bands 0, 2 and 4 take the bad point, while the others stay good.
    for (int i = 0; i < bad.numBands; i += 2)
        bad.bands[(size_t) i].point = c.point;

    auto s = noise (2, 256 * 80, 0.5f);
    int blk = 0;

    // good -> bad ramped, bad -> good ramped, good -> bad immediate, bad -> good immediate, with
    // ramps interrupted half way as well.
    for (auto [set, immediate, blocks] : { std::tuple { &bad, false, 15 }, std::tuple { &good, false, 3 },
                                           std::tuple { &bad, false, 15 }, std::tuple { &good, false, 15 },
                                           std::tuple { &bad, true, 10 }, std::tuple { &good, true, 10 },
                                           std::tuple { &bad, true, 6 }, std::tuple { &good, false, 6 } })
    {
        // The set is copied so the shared good and bad sets keep their own immediate flags.
        auto applied = *set;
        applied.immediate = immediate;
        engine.applyBandSet (applied);

        // 15 blocks is 3840 samples, longer than the 2400-sample ramp. 3 and 6 blocks stop a ramp
        // part way.
        for (int i = 0; i < blocks; ++i, ++blk)
            engine.process (s.block (blk * 256, 256));
    }

    EXPECT_TRUE (allFinite (s)) << c.name;

    for (int i = 0; i < engine.numBands; ++i)
    {
        const auto f = activeBank (engine).bands[(size_t) i].freq.getCurrentValue();
        // Even mid-ramp, the current frequency stays within 20 Hz..0.49 × 48000.
        EXPECT_TRUE (f >= 20.0f && f <= 0.49f * 48000.0f) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P (Table, BadPoints, ::testing::Combine (::testing::Values (
    BadPointCase { "freq 0", { 0.0f, 1.0f, 6.0f, 0.2f, 1 } },
    BadPointCase { "freq -100", { -100.0f, 1.0f, 6.0f, 0.2f, 1 } },
    BadPointCase { "freq NaN", { nan, 1.0f, 6.0f, 0.2f, 1 } },
    BadPointCase { "freq inf", { inf, 1.0f, 6.0f, 0.2f, 1 } },
    BadPointCase { "q 0", { 1000.0f, 0.0f, 6.0f, 0.2f, 1 } },
    BadPointCase { "q NaN", { 1000.0f, nan, 6.0f, 0.2f, 1 } },
    BadPointCase { "gain NaN", { 1000.0f, 1.0f, nan, 0.2f, 1 } },
    BadPointCase { "gain inf", { 1000.0f, 1.0f, -inf, 0.2f, 1 } },
    BadPointCase { "drive NaN", { 1000.0f, 1.0f, 6.0f, nan, 1 } },
    BadPointCase { "all NaN", { nan, nan, nan, nan, 1 } }),
    ::testing::Values (0, 1)));

TEST (NonFinite, InputDoesNotPoisonTheFiltersForGood)
{
    for (int index : { 0, 2 })
    {
        EqEngine engine;
        prepare (engine, 48000.0, 256, 2, index);
        engine.applyBandSet (spreadBands (24, 6.0f, true, 0.5f));

        auto s = noise (2, 256 * 12, 0.5f);
        // Both bad samples fall in the second 256-sample block (256..511), so checking starts at
        // 512.
        s.data[0][300] = nan;
        s.data[1][310] = inf;
        processInBlocks (engine, s, 256);

        // The block that carried them may be lost; what follows must be clean.
        for (int c = 0; c < 2; ++c)
            for (size_t i = 512; i < s.data[0].size(); ++i)
                ASSERT_TRUE (std::isfinite (s.data[(size_t) c][i])) << "index " << index << " sample " << i;
    }
}

//==============================================================================
TEST (Channels, AMonoEngineTouchesOnlyTheFirstChannel)
{
    for (int index : { 0, 1 })
    {
        EqEngine mono, stereo;
        prepare (mono, 48000.0, 256, 1, index);
        prepare (stereo, 48000.0, 256, 2, index);
        mono.applyBandSet (spreadBands (7, 4.0f, true, 0.4f));
        stereo.applyBandSet (spreadBands (7, 4.0f, true, 0.4f));

        // Both engines get the same two-channel noise. The mono engine must leave channel 1 alone
        // and treat channel 0 exactly as the stereo engine does.
        auto m = noise (2, 1000, 0.5f, 7);
        auto s = m;
        const auto untouched = m.data[1];
        processInBlocks (mono, m, 200);
        processInBlocks (stereo, s, 200);

        EXPECT_EQ (m.data[1], untouched);
        EXPECT_EQ (m.data[0], s.data[0]) << "index " << index;
    }
}

TEST (Channels, ABlockWithFewerChannelsThanPreparedIsSafe)
{
    EqEngine engine;
    prepare (engine, 48000.0, 256, 2, 1);
    engine.applyBandSet (spreadBands (4, 4.0f, true, 0.4f));

    // One channel into an engine prepared for two must run without reading a channel it doesn't
    // have, and without producing NaN.
    auto s = noise (1, 1000, 0.5f);
    processInBlocks (engine, s, 256);
    EXPECT_TRUE (allFinite (s));
}

TEST (Channels, ABlockLongerThanPreparedIsProcessedInPieces)
{
    for (int index : { 0, 1, 4 })
    {
        EqEngine whole, pieces;
        prepare (whole, 48000.0, 64, 2, index);
        prepare (pieces, 48000.0, 64, 2, index);
        whole.applyBandSet (spreadBands (5, 4.0f, true, 0.4f));
        pieces.applyBandSet (spreadBands (5, 4.0f, true, 0.4f));

        auto a = noise (2, 200, 0.5f);
        auto b = a;
        // 200 samples in one call to an engine prepared for 64 must match runs of 64, 64, 64 and 8
        // bit for bit.
        whole.process (a.block());
        processInBlocks (pieces, b, 64);
        EXPECT_EQ (a.data, b.data) << "index " << index;
    }
}

//==============================================================================
TEST (OversamplerSwitch, ANewlySelectedOversamplerStartsClean)
{
    EqEngine switched, fresh;
    prepare (switched, 48000.0, 256, 2, 1);
    prepare (fresh, 48000.0, 256, 2, 1);

    auto history = noise (2, 1024, 0.8f, 3);
    // The history is run through index 1, and then, after the switch, through index 3.
    processInBlocks (switched, history, 256);
    switched.setOversamplingIndex (3);
    processInBlocks (switched, history, 256);
    switched.oversamplingIndex = 1;   // a direct write is noticed too

    // Both engines now use index 1. The switched engine's index-1 oversampler has already seen the
    // history, so a bit-for-bit match shows its state was cleared when it was selected again.
    auto a = noise (2, 512, 0.5f, 4);
    auto b = a;
    processInBlocks (switched, a, 256);
    processInBlocks (fresh, b, 256);
    EXPECT_EQ (a.data, b.data);
}
} // namespace
