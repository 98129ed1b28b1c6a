/*
 * Measures the plug-in's processing through the host and compares it with models computed here:
 * the default preset's morphed peak filters, scale snapping of band centres, input and output
 * gain, dry/wet mix, delta output, cut filters, soft clipping, latency for each oversampling
 * factor, and bypass. Each test loads a prepared instance, renders a generated signal in fixed
 * blocks, and compares levels, impulse responses or samples only after a settling span, so that
 * ramps and start-up are excluded. Expected responses come from basicMorphStates through
 * morphedBands, or from JUCE's coefficient makers evaluated with biquadResponse. The neutral
 * settings set band gain and drive to zero so the other stages can be measured on their own.
 */
#include "Analysis.h"
#include "HostFixture.h"

#include <juce_dsp/juce_dsp.h>

#include <cmath>

namespace
{
using namespace VaroHostTest;
using namespace VaroAnalysis;

//==============================================================================
// The default preset's five states of four points: frequency, q, gain (dB).
struct Point
{
    // The centre frequency is in Hz and the gain in dB; q is used as given by makePeakFilter.
    double freq, q, gain;
};

// The rows are the states at morph 0, 31.75, 63.5, 95.25 and 127, since x = 4·morph/127. The
// columns are the four bands in rising frequency order.
const Point basicMorphStates[5][4] = {
    { { 100, 1.0, 0 }, { 500, 1.2, 4 }, { 2000, 0.8, -5 }, { 8000, 1.1, 2 } },
    { { 120, 1.1, 3 }, { 600, 1.0, 6 }, { 2200, 0.9, -4 }, { 9000, 1.2, 4 } },
    { { 80, 0.9, 6 }, { 450, 1.3, -2 }, { 1800, 1.0, 3 }, { 7500, 0.8, -6 } },
    { { 140, 1.2, -4 }, { 700, 0.7, -6 }, { 2500, 1.1, 5 }, { 10000, 1.0, 6 } },
    { { 90, 0.8, -6 }, { 550, 1.4, 0 }, { 1900, 0.6, 6 }, { 8500, 1.3, -3 } },
};

// The bands at a morph position: neighbouring states, frequency geometric, q and gain linear.
std::vector<Point> morphedBands (double morph)
{
    const int numStates = 5;
    // x runs from 0 to 4. For example, morph 48 gives x ≈ 1.512, so i0 = 1, i1 = 2 and t ≈ 0.512.
    const double x = (numStates - 1) * juce::jlimit (0.0, 1.0, morph / 127.0);
    const int i0 = juce::jlimit (0, numStates - 1, (int) std::floor (x));
    // At morph 127, x = 4, so i0 = 4, i1 is clamped to 4 and t = 0, which yields state 4 exactly.
    const int i1 = juce::jmin (i0 + 1, numStates - 1);
    const double t = juce::jlimit (0.0, 1.0, x - i0);

    std::vector<Point> bands;
    for (int k = 0; k < 4; ++k)
    {
        const auto& a = basicMorphStates[i0][k];
        const auto& b = basicMorphStates[i1][k];
        // Frequency is interpolated on a log scale and q and gain linearly. Halfway from 500 Hz to
        // 600 Hz gives √(500·600) ≈ 547.7 Hz, while a gain going from +4 to +6 dB gives +5 dB.
        bands.push_back ({ a.freq * std::pow (b.freq / a.freq, t), a.q + (b.q - a.q) * t, a.gain + (b.gain - a.gain) * t });
    }
    return bands;
}

double peakFilterChainDb (const std::vector<Point>& bands, double sampleRate, double frequency)
{
    // The bands are in cascade, so their complex responses multiply and their dB values add.
    std::complex<double> h (1.0, 0.0);
    for (const auto& b : bands)
        h *= biquadResponse (juce::dsp::IIR::ArrayCoefficients<double>::makePeakFilter (
                                 sampleRate, b.freq, b.q, std::pow (10.0, b.gain / 20.0)),
                             sampleRate, frequency);
    return toDb (std::abs (h));
}

double expectedDefaultPresetDb (double morph, double sampleRate, double frequency)
{
    return peakFilterChainDb (morphedBands (morph), sampleRate, frequency);
}

/** Level in dB, relative to `amplitude`, of each tone over [start, start + length) of both channels. */
std::vector<double> toneLevelsDb (const juce::AudioBuffer<float>& out, int start, int length, double sampleRate,
                                  const std::vector<double>& frequencies, double amplitude)
{
    // Each channel adds its dB divided by the channel count, so the result is the mean level over
    // the channels in dB.
    std::vector<double> levels (frequencies.size(), 0.0);
    for (int ch = 0; ch < out.getNumChannels(); ++ch)
    {
        const auto a = toneAmplitudes (out.getReadPointer (ch, start), length, sampleRate, frequencies);
        for (size_t i = 0; i < a.size(); ++i)
            levels[i] += toDb (a[i] / amplitude) / out.getNumChannels();
    }
    return levels;
}

//==============================================================================
struct ResponseCase
{
    double sampleRate;
    int blockSize;
    const char* oversampling;
    int morph;
};

std::string responseCaseName (const ::testing::TestParamInfo<ResponseCase>& info)
{
    const auto& c = info.param;
    // For example, { 44100, 32, "Off", 0 } is named "44100Hz_block32_osOff_morph0".
    return sanitiseTestName (std::to_string ((int) c.sampleRate) + "Hz_block" + std::to_string (c.blockSize) + "_os"
                             + c.oversampling + "_morph" + std::to_string (c.morph));
}

void PrintTo (const ResponseCase& c, std::ostream* os)
{
    *os << c.sampleRate << " Hz, block " << c.blockSize << ", oversampling " << c.oversampling << ", morph " << c.morph;
}

class DefaultPresetResponse : public ::testing::TestWithParam<ResponseCase>
{
};

// Small tones and no drive keep the saturation out: the chain is then the product of the bands.
TEST_P (DefaultPresetResponse, IsTheProductOfTheMorphedPeakFiltersFromTheFirstPreparation)
{
    const auto& c = GetParam();
    const auto morphText = juce::String (c.morph);
    // Setting stores raw char pointers, so morphText must outlive the call. A pointer into a
    // temporary string would dangle.
    auto plugin = loadPrepared (c.sampleRate, c.blockSize,
                                { { "driveScale", "0" }, { "oversamplingFactor", c.oversampling }, { "morph", morphText.toRawUTF8() } });
    ASSERT_NE (plugin, nullptr);

    auto state = VaroHost::stateAsXml (*plugin);
    ASSERT_NE (state, nullptr);
    // No preset was chosen, so the freshly loaded default preset is expected.
    EXPECT_EQ (state->getStringAttribute ("currentPresetName"), "Basic 4-Band Morph");

    // 1900 Hz and 2000 Hz are the centres of the neighbouring bands in states 4 and 0.
    const std::vector<double> frequencies { 100, 500, 1900, 2000, 8000 };
    const double amplitude = 0.01;
    // The first 0.1 s settles and the next 0.2 s is measured, which at 48 kHz means 4800 and 9600
    // samples.
    const int settle = (int) (0.1 * c.sampleRate), window = (int) (0.2 * c.sampleRate);
    const auto out = renderBlocks (*plugin, sines (frequencies, amplitude, 2, settle + window, c.sampleRate), c.blockSize);
    const auto measured = toneLevelsDb (out, settle, window, c.sampleRate, frequencies, amplitude);

    for (size_t i = 0; i < frequencies.size(); ++i)
        EXPECT_NEAR (measured[i], expectedDefaultPresetDb (c.morph, c.sampleRate, frequencies[i]), 0.3)
            << frequencies[i] << " Hz";
}

// The cases span three sample rates, block sizes from 32 to 1024, four oversampling settings, and
// morph at both ends and in between.
INSTANTIATE_TEST_SUITE_P (Host, DefaultPresetResponse,
                          ::testing::Values (ResponseCase { 44100, 32, "Off", 0 },
                                             ResponseCase { 48000, 512, "Off", 127 },
                                             ResponseCase { 96000, 1024, "Off", 0 },
                                             ResponseCase { 48000, 256, "Off", 48 },
                                             ResponseCase { 44100, 1024, "4x", 127 },
                                             ResponseCase { 96000, 64, "2x", 90 }),
                          responseCaseName);

TEST (DefaultPreset, StateBandsAreHeardAtTheirCentres)
{
    struct Row
    {
        int morph;
        double frequency, bandGainDb;
    };
    // State 0 (morph 0) has its 2000 Hz band at -5 dB and its 500 Hz band at +4 dB. State 4 (morph
    // 127) has its 1900 Hz band at +6 dB.
    const Row rows[] = { { 0, 2000, -5 }, { 0, 500, 4 }, { 127, 1900, 6 } };
    const double rate = 48000, amplitude = 0.01;

    for (const auto& row : rows)
    {
        const auto morphText = juce::String (row.morph);
        auto plugin = loadPrepared (rate, 512, { { "driveScale", "0" }, { "oversamplingFactor", "Off" }, { "morph", morphText.toRawUTF8() } });
        ASSERT_NE (plugin, nullptr);
        // 9600 samples is 0.2 s. The first half settles and the second half is measured.
        const auto out = renderBlocks (*plugin, sines ({ row.frequency }, amplitude, 2, 9600, rate), 512);
        const double level = toneLevelsDb (out, 4800, 4800, rate, { row.frequency }, amplitude)[0];
        // The neighbouring bands pull each centre by well under a decibel.
        EXPECT_NEAR (level, row.bandGainDb, 1.0) << "morph " << row.morph << ", " << row.frequency << " Hz";
    }
}

// Within one span of states a band moves steadily towards the next state: the level at a
// frequency on its way rises (or falls) with every step of "morph", as the preset predicts.
TEST (DefaultPreset, MorphSweepMovesTheResponseMonotonicallyWithinASpan)
{
    struct Span
    {
        std::vector<int> morphs;
        double frequency;
        int direction;
    };
    // Each morph list stays inside one span. State 0→1 covers morph 0..31.75, 1→2 covers
    // 31.75..63.5, and 3→4 covers 95.25..127, so no list crosses a state.
    const Span spans[] = {
        { { 0, 8, 16, 24, 31 }, 600, +1 },      // state 0 -> 1: the 500 Hz band rises to 600 Hz, +4 -> +6 dB
        { { 32, 40, 48, 56, 63 }, 500, -1 },    // state 1 -> 2: 600 Hz +6 dB -> 450 Hz -2 dB
        { { 96, 104, 112, 120, 127 }, 1900, +1 }, // state 3 -> 4: 2500 Hz +5 dB -> 1900 Hz +6 dB, wider
    };
    const double rate = 48000, amplitude = 0.01;
    const int block = 256, settle = 4800, window = 2400;

    // One instance serves every span. Morph is changed between renders, and each render plays the
    // input again from its start.
    auto plugin = loadPrepared (rate, block, { { "driveScale", "0" }, { "oversamplingFactor", "Off" } });
    ASSERT_NE (plugin, nullptr);

    for (const auto& span : spans)
    {
        const auto input = sines ({ span.frequency }, amplitude, 2, settle + window, rate);
        // previous is only compared from the second step on, so its starting value is never used.
        double previous = 0;
        for (size_t i = 0; i < span.morphs.size(); ++i)
        {
            setParam (*plugin, "morph", juce::String (span.morphs[i]));
            const auto out = renderBlocks (*plugin, input, block);
            // The 4800-sample settle skips the response to the new morph setting before the
            // 2400-sample window.
            const double level = toneLevelsDb (out, settle, window, rate, { span.frequency }, amplitude)[0];
            SCOPED_TRACE ("morph " + std::to_string (span.morphs[i]) + ", " + std::to_string (span.frequency) + " Hz");
            EXPECT_NEAR (level, expectedDefaultPresetDb (span.morphs[i], rate, span.frequency), 0.3);
            if (i > 0)
                EXPECT_GT ((level - previous) * span.direction, 0.1) << "from " << previous << " dB to " << level << " dB";
            previous = level;
        }
    }
}

//==============================================================================
struct ScaleCase
{
    const char* key;
    const char* scale;
    double expected[3]; // where the 500, 2000 and 8000 Hz bands of state 0 should sit
};

// MIDI note to Hz, with note 69 at 440 Hz. Notes 71, 95 and 119 give about 493.9, 1975.5 and
// 7902.1 Hz.
double noteHz (int note) { return 440.0 * std::pow (2.0, (note - 69) / 12.0); }

std::string scaleCaseName (const ::testing::TestParamInfo<ScaleCase>& info)
{
    // '#' is spelled out first, so "F#" with "Penta Maj" becomes "Fsharp_Penta_Maj" and does not
    // collide with "F".
    return sanitiseTestName (juce::String (info.param.key).replace ("#", "sharp").toStdString() + "_" + info.param.scale);
}

void PrintTo (const ScaleCase& c, std::ostream* os) { *os << c.key << " " << c.scale; }

class ScaleSnap : public ::testing::TestWithParam<ScaleCase>
{
};

// With the sharpness and intensity at their maximum the bands are narrow, tall peaks and dips:
// the response's extremum near each band is its centre, measured on a 2-cent grid.
TEST_P (ScaleSnap, MovesEachBandCentreToTheNearestNoteOfTheScale)
{
    const auto& c = GetParam();
    const double rate = 48000;
    const int block = 512, settle = 9600, length = 16384;
    auto plugin = loadPrepared (rate, block,
                                { { "driveScale", "0" }, { "oversamplingFactor", "Off" }, { "qScale", "3" }, { "gainScale", "3" } });
    ASSERT_NE (plugin, nullptr);

    // Chosen as a user would, after playback started: the bands glide to the scale.
    setParam (*plugin, "scaleKey", c.key);
    setParam (*plugin, "scaleType", c.scale);
    // The scale text must round-trip exactly, which shows that the setting was recognised and not
    // mapped to another choice.
    ASSERT_EQ (param (*plugin, "scaleType").getCurrentValueAsText(), c.scale);

    const float height = 0.05f;
    // The impulse comes only after settle samples, so the bands have reached the scale before the
    // response is captured. 16384 samples sets the frequency resolution.
    const auto out = renderBlocks (*plugin, impulse (2, settle + length, settle, height), block);
    std::vector<float> h ((size_t) length);
    for (int i = 0; i < length; ++i)
        h[(size_t) i] = out.getSample (0, settle + i) / height;

    const double unsnapped[3] = { 500, 2000, 8000 };
    // State 0 boosts at 500 Hz (+4 dB) and 8000 Hz (+2 dB) and cuts at 2000 Hz (-5 dB), so the
    // search looks for a peak, a dip and a peak.
    const bool boost[3] = { true, false, true };
    for (int band = 0; band < 3; ++band)
    {
        // The search spans three semitones on each side of the unsnapped centre. For 500 Hz that
        // is about 420.4 to 594.6 Hz, so it cannot reach a neighbouring band.
        const double found = extremumFrequency (h.data(), length, rate, unsnapped[band] * std::pow (2.0, -3.0 / 12.0),
                                                unsnapped[band] * std::pow (2.0, 3.0 / 12.0), boost[band]);
        // Cents are 1200·log2 of the ratio. 2 cents is about 0.12 % in frequency.
        const double cents = 1200.0 * std::log2 (found / c.expected[band]);
        EXPECT_NEAR (cents, 0.0, 2.0) << "band at " << unsnapped[band] << " Hz sits at " << found << " Hz, expected "
                                      << c.expected[band] << " Hz";
    }
}

// With "Off" the centres stay where the preset puts them. Every other case expects the nearest
// note of the scale, in the same octave pattern for all three bands.
INSTANTIATE_TEST_SUITE_P (
    Host, ScaleSnap,
    ::testing::Values (ScaleCase { "C", "Off", { 500, 2000, 8000 } },
                       ScaleCase { "C", "Major", { noteHz (71), noteHz (95), noteHz (119) } },        // B
                       ScaleCase { "D", "Penta Min", { noteHz (72), noteHz (96), noteHz (120) } },    // C
                       ScaleCase { "F#", "Penta Maj", { noteHz (70), noteHz (94), noteHz (118) } },   // A#
                       ScaleCase { "G#", "Major", { noteHz (72), noteHz (96), noteHz (120) } },       // C
                       ScaleCase { "C", "Minor", { noteHz (72), noteHz (96), noteHz (120) } },        // C
                       ScaleCase { "A", "Blues", { noteHz (72), noteHz (96), noteHz (120) } }),       // C
    scaleCaseName);

//==============================================================================
// Bands at 0 dB and no drive: the band engine is transparent, so what is measured is the rest.
const Setting neutralBands[] { { "gainScale", "0" }, { "driveScale", "0" } };

// The settings are applied in beforePrepare, so a runtime-built vector can be used. The lambda
// captures by reference, which holds because loadPrepared calls it before returning.
std::unique_ptr<juce::AudioPluginInstance> loadPreparedWith (double rate, int block, const std::vector<Setting>& settings)
{
    return loadPrepared (rate, block, {}, [&] (juce::AudioPluginInstance& p)
    {
        for (const auto& s : settings)
            setParam (p, s.id, s.text);
    });
}

std::vector<Setting> neutral (std::initializer_list<Setting> more)
{
    // The neutral settings come first and the extras are appended, so an extra for the same id
    // would be applied last.
    std::vector<Setting> settings (std::begin (neutralBands), std::end (neutralBands));
    settings.insert (settings.end(), more.begin(), more.end());
    return settings;
}

struct GainCase
{
    const char* inputDb;
    const char* outputDb;
};

std::string gainCaseName (const ::testing::TestParamInfo<GainCase>& info)
{
    return sanitiseTestName (std::string ("in") + info.param.inputDb + "dB_out" + info.param.outputDb + "dB");
}

void PrintTo (const GainCase& c, std::ostream* os) { *os << "in " << c.inputDb << " dB, out " << c.outputDb << " dB"; }

class InputOutputGain : public ::testing::TestWithParam<GainCase>
{
};

// Without drive the chain is linear, so after the 50 ms ramps the output is the 0 dB output
// scaled by both gains, sample for sample (oversampling and the preset's bands included).
TEST_P (InputOutputGain, ScaleTheOutputByBothGainsAfterTheRamp)
{
    const auto& c = GetParam();
    const double rate = 48000;
    const int block = 128, length = 14400, afterRamp = 4800;
    const auto input = noise (2, length, 0.25f);

    // Two instances with identical setup. reference keeps both gains at 0 dB and provides the
    // signal that the gains should scale.
    auto reference = loadPrepared (rate, block, { { "driveScale", "0" } });
    auto plugin = loadPrepared (rate, block, { { "driveScale", "0" } });
    ASSERT_TRUE (reference != nullptr && plugin != nullptr);
    // The gains are set after preparation, so they ramp from 0 dB once the render starts. That
    // ramp is what the second check measures.
    setParam (*plugin, "inputGain", c.inputDb);
    setParam (*plugin, "outputGain", c.outputDb);

    const auto expectedOut = renderBlocks (*reference, input, block);
    const auto out = renderBlocks (*plugin, input, block);

    // dB to linear is 10^(dB/20). "-6" and "-6" give about 0.501 each, so the total gain is about
    // 0.251. "6" with "-12" gives 1.995·0.251 ≈ 0.501.
    const float gainIn = std::pow (10.0f, juce::String (c.inputDb).getFloatValue() * 0.05f);
    const float gainOut = std::pow (10.0f, juce::String (c.outputDb).getFloatValue() * 0.05f);
    const float gain = gainIn * gainOut;
    double worst = 0;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = afterRamp; i < length; ++i)
            worst = std::max (worst, std::abs ((double) out.getSample (ch, i) - gain * (double) expectedOut.getSample (ch, i)));
    // The absolute tolerance grows with the total gain when that gain exceeds 1.
    EXPECT_LT (worst, 2.0e-5 * std::max (1.0f, gain));

    // Both gains ramp linearly over 50 ms (2400 samples): the output starts at the 0 dB level
    // and is halfway along both ramps after 25 ms.
    auto levelRatio = [&] (int centre)
    {
        // RMS ratio over the 100 samples centred on `centre`. Centre 50 covers samples 0..99.
        return rms (out.getReadPointer (0, centre - 50), 100) / rms (expectedOut.getReadPointer (0, centre - 50), 100);
    };
    EXPECT_NEAR (levelRatio (50), 1.0, 0.05);
    // At sample 1200 each ramp is halfway, at (1+g)/2 of its linear gain, so the product is
    // 0.25·(1+gIn)·(1+gOut). For -6/-6 that is 0.25·1.501·1.501 ≈ 0.563.
    EXPECT_NEAR (levelRatio (1200) / (0.25 * (1.0 + gainIn) * (1.0 + gainOut)), 1.0, 0.05);
}

INSTANTIATE_TEST_SUITE_P (Host, InputOutputGain,
                          ::testing::Values (GainCase { "-6", "-6" }, GainCase { "6", "-12" }, GainCase { "-12", "6" }),
                          gainCaseName);

//==============================================================================
struct OversamplingCase
{
    const char* factor;
    int expectedLatency;
};

// The expected reported latency in samples for each factor, shared by HalfMix, Delta and Bypass.
const OversamplingCase oversamplingCases[] = { { "Off", 0 }, { "2x", 49 }, { "4x", 61 }, { "8x", 65 }, { "16x", 67 } };

std::string oversamplingCaseName (const ::testing::TestParamInfo<OversamplingCase>& info)
{
    return sanitiseTestName (std::string ("os") + info.param.factor);
}

void PrintTo (const OversamplingCase& c, std::ostream* os) { *os << "oversampling " << c.factor; }

class HalfMix : public ::testing::TestWithParam<OversamplingCase>
{
};

// At 50 % the output is half the dry input, delayed by the reported latency, plus half of what
// the same settings give at 100 % (the preset's saturation included).
TEST_P (HalfMix, IsHalfTheDelayedDryPlusHalfTheWet)
{
    const auto& c = GetParam();
    const double rate = 48000;
    const int block = 256, length = 14400, afterRamp = 4800;
    const auto input = noise (2, length, 0.25f);

    // wetOnly keeps the default mix and serves as the wet reference for the same settings.
    auto wetOnly = loadPrepared (rate, block, { { "oversamplingFactor", c.factor } });
    auto plugin = loadPrepared (rate, block, { { "oversamplingFactor", c.factor } });
    ASSERT_TRUE (wetOnly != nullptr && plugin != nullptr);
    // The latency is read before the mix changes and then used to align the dry reference.
    const int latency = reportedLatency (*plugin);
    EXPECT_EQ (latency, c.expectedLatency);
    setParam (*plugin, "mix", "50");

    const auto wet = renderBlocks (*wetOnly, input, block);
    const auto out = renderBlocks (*plugin, input, block);

    for (int ch = 0; ch < 2; ++ch)
    {
        // The dry part must come out delayed by exactly the reported latency, so the dry path has
        // to match the wet path's delay.
        const auto dry = delayed (input, ch, latency);
        double worst = 0;
        // The first 4800 samples, covering the mix ramp, are skipped, and the tolerance is 1e-5.
        for (int i = afterRamp; i < length; ++i)
            worst = std::max (worst, std::abs (out.getSample (ch, i) - (0.5 * dry[(size_t) i] + 0.5 * wet.getSample (ch, i))));
        EXPECT_LT (worst, 1.0e-5) << "channel " << ch;
    }
}

INSTANTIATE_TEST_SUITE_P (Host, HalfMix, ::testing::ValuesIn (oversamplingCases), oversamplingCaseName);

//==============================================================================
TEST (Delta, SilenceInGivesSilenceOut)
{
    // Every oversampling factor is loaded with delta on, and silence in must give exact zeros out.
    for (const auto& c : oversamplingCases)
    {
        auto plugin = loadPrepared (44100, 512, { { "oversamplingFactor", c.factor }, { "delta", "On" } });
        ASSERT_NE (plugin, nullptr);
        juce::AudioBuffer<float> silence (2, 22050);
        silence.clear();
        const auto out = renderBlocks (*plugin, silence, 512);
        // The maximum must be exactly 0.0, so no residue, noise or denormal may reach the output.
        EXPECT_EQ (scan (out).maxAbs, 0.0) << c.factor;
        EXPECT_TRUE (scan (out).clean()) << c.factor;
    }
}

TEST (Delta, NeutralBandsWithoutOversamplingCancelCompletely)
{
    const double rate = 48000;
    auto plugin = loadPreparedWith (rate, 512, neutral ({ { "oversamplingFactor", "Off" }, { "delta", "On" } }));
    ASSERT_NE (plugin, nullptr);
    const auto input = noise (2, 24000, 0.25f);
    const auto out = renderBlocks (*plugin, input, 512);
    // Without oversampling, transparent bands and a dry signal that match keep the difference
    // below 1e-6.
    EXPECT_LT (scan (out).maxAbs, 1.0e-6);
}

// The oversampler's filters pass a mid-band tone untouched but for the latency, which the
// delta path's dry signal matches, so the difference stays far below the tone.
TEST (Delta, NeutralBandsLeaveOnlyAFaintResidueWithOversampling)
{
    const double rate = 48000;
    for (const auto& c : oversamplingCases)
    {
        auto plugin = loadPreparedWith (rate, 512, neutral ({ { "oversamplingFactor", c.factor }, { "delta", "On" } }));
        ASSERT_NE (plugin, nullptr);
        const auto input = sines ({ 1000.0 }, 0.25, 2, 24000, rate);
        const auto out = renderBlocks (*plugin, input, 512);
        const int from = 4800;
        const double residue = rms (out.getReadPointer (0, from), 24000 - from);
        // The residue is measured relative to the input's RMS after 4800 settling samples. -60 dB
        // means a ratio of 0.001.
        EXPECT_LT (toDb (residue / rms (input.getReadPointer (0, from), 24000 - from)), -60.0) << c.factor;
    }
}

//==============================================================================
struct FilterCase
{
    bool highpass;
    int slopeIndex;
    double sampleRate;
};

// Slope index k stands for 6·2^k dB/oct, that is 6, 12, 24 and 48.
const char* slopeTexts[] = { "6 dB/oct", "12 dB/oct", "24 dB/oct", "48 dB/oct" };

std::string filterCaseName (const ::testing::TestParamInfo<FilterCase>& info)
{
    const auto& c = info.param;
    return sanitiseTestName (std::string (c.highpass ? "highpass_" : "lowpass_") + slopeTexts[c.slopeIndex] + "_"
                             + std::to_string ((int) c.sampleRate) + "Hz");
}

void PrintTo (const FilterCase& c, std::ostream* os)
{
    *os << (c.highpass ? "high-pass " : "low-pass ") << slopeTexts[c.slopeIndex] << " at " << c.sampleRate << " Hz";
}

class CutFilters : public ::testing::TestWithParam<FilterCase>
{
};

// Cascades of identical sections (first order for 6 dB/oct, Q 0.707 otherwise), measured one and
// two octaves beyond the cutoff from the impulse response of the whole chain. The high-pass
// cutoff sits at 4 kHz: the single-precision sections' rounding floor (about -108 dB for a
// 1 kHz cutoff at 48 kHz) stays clear of the -96 dB a 48 dB/oct slope reaches two octaves down.
TEST_P (CutFilters, AttenuateOneAndTwoOctavesBeyondTheCutoffBySlope)
{
    const auto& c = GetParam();
    const double cutoff = c.highpass ? 4000 : 1000;
    const std::string prefix = c.highpass ? "highpass" : "lowpass";
    const auto enabledId = prefix + "Enabled", freqId = prefix + "Freq", slopeId = prefix + "Slope";
    // cutoffText and the std::string ids must outlive loadPreparedWith, because each Setting keeps
    // only their raw pointers.
    const auto cutoffText = juce::String ((int) cutoff);
    auto plugin = loadPreparedWith (c.sampleRate, 256,
                                    neutral ({ { "oversamplingFactor", "Off" }, { enabledId.c_str(), "On" },
                                               { freqId.c_str(), cutoffText.toRawUTF8() }, { slopeId.c_str(), slopeTexts[c.slopeIndex] } }));
    ASSERT_NE (plugin, nullptr);
    // The cutoff must read back as the exact text, so the model below uses the same frequency as
    // the plug-in.
    ASSERT_EQ (param (*plugin, freqId).getCurrentValueAsText(), cutoffText);

    const int length = 16384;
    const float height = 0.25f;
    // The impulse at sample 0 with height 0.25 is captured over 16384 samples and divided back to
    // a unit response below.
    const auto out = renderBlocks (*plugin, impulse (2, length, 0, height), 256);
    std::vector<float> h ((size_t) length);
    for (int i = 0; i < length; ++i)
        h[(size_t) i] = out.getSample (0, i) / height;

    using AC = juce::dsp::IIR::ArrayCoefficients<double>;
    // Index 0 is one first-order section. Index k > 0 gives 2^k/2 biquads of 12 dB/oct each: 12 →
    // 1, 24 → 2, 48 → 4.
    const int stages = c.slopeIndex == 0 ? 1 : (1 << c.slopeIndex) / 2;
    std::array<double, 6> section {};
    if (c.slopeIndex == 0)
    {
        const auto first = c.highpass ? AC::makeFirstOrderHighPass (c.sampleRate, cutoff) : AC::makeFirstOrderLowPass (c.sampleRate, cutoff);
        // The first-order maker returns four coefficients. Zero second-order terms are slotted in
        // so that biquadResponse can evaluate it in biquad layout.
        section = { first[0], first[1], 0.0, first[2], first[3], 0.0 };
    }
    else
    {
        section = c.highpass ? AC::makeHighPass (c.sampleRate, cutoff, 0.707) : AC::makeLowPass (c.sampleRate, cutoff, 0.707);
    }
    // The sections are identical, so the cascade's dB is stages times one section's dB.
    auto expectedDb = [&] (double f) { return stages * toDb (std::abs (biquadResponse (section, c.sampleRate, f))); };
    auto measuredDb = [&] (double f) { return toDb (std::abs (responseAt (h.data(), length, c.sampleRate, f))); };

    // away is -1 for the high-pass (below its cutoff) and +1 for the low-pass. The high-pass at 4
    // kHz is measured at 2 kHz and 1 kHz, the low-pass at 1 kHz at 2 kHz and 4 kHz.
    const double away = c.highpass ? -1.0 : 1.0;
    const double oneOctave = cutoff * std::pow (2.0, away), twoOctaves = cutoff * std::pow (2.0, 2 * away);
    EXPECT_NEAR (measuredDb (oneOctave), expectedDb (oneOctave), 0.3) << oneOctave << " Hz";
    EXPECT_NEAR (measuredDb (twoOctaves), expectedDb (twoOctaves), 0.3) << twoOctaves << " Hz";

    // The nominal dB per octave. The tolerance is the larger of 1 dB and 12 %, for example ±5.76
    // dB at 48 dB/oct and ±1 dB at 6 and 12 dB/oct.
    const double nominal = 6.0 * (1 << c.slopeIndex);
    EXPECT_NEAR (measuredDb (oneOctave) - measuredDb (twoOctaves), nominal, std::max (1.0, 0.12 * nominal))
        << "dB from one octave to the next";

    // Two octaves on the other side of the cutoff the passband is left alone.
    const double passband = cutoff * std::pow (2.0, -2.0 * away);
    // The passband point is 16 kHz for the high-pass and 250 Hz for the low-pass.
    EXPECT_NEAR (measuredDb (passband), expectedDb (passband), 0.1) << passband << " Hz";
    EXPECT_GT (measuredDb (passband), -0.5);
}

std::vector<FilterCase> filterCases()
{
    std::vector<FilterCase> cases;
    // Eight cases at 48 kHz cover both kinds and all four slopes, and two more check other sample
    // rates.
    for (bool highpass : { true, false })
        for (int slope = 0; slope < 4; ++slope)
            cases.push_back ({ highpass, slope, 48000 });
    cases.push_back ({ false, 3, 44100 });
    cases.push_back ({ true, 2, 96000 });
    return cases;
}

INSTANTIATE_TEST_SUITE_P (Host, CutFilters, ::testing::ValuesIn (filterCases()), filterCaseName);

//==============================================================================
TEST (SoftClipper, HoldsAFullScaleSineBelowOneAndLeavesTheRestAlone)
{
    const double rate = 48000;
    auto plugin = loadPreparedWith (rate, 512, neutral ({ { "oversamplingFactor", "Off" } }));
    ASSERT_NE (plugin, nullptr);
    // A full-scale 997 Hz sine at 48 kHz, whose peaks land at many phases across the render.
    const auto input = sines ({ 997.0 }, 1.0, 2, 24000, rate);
    const auto out = renderBlocks (*plugin, input, 512);

    const double peak = scan (out).maxAbs;
    EXPECT_LT (peak, 1.0);
    // The peak must end up between 0.966 and 1.0, held below full scale but not crushed.
    EXPECT_GT (peak, 0.966);

    double worstBelowThreshold = 0;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < input.getNumSamples(); ++i)
            if (std::abs (input.getSample (ch, i)) <= 0.96f)
                worstBelowThreshold = std::max (worstBelowThreshold, (double) std::abs (out.getSample (ch, i) - input.getSample (ch, i)));
    EXPECT_LT (worstBelowThreshold, 1.0e-6);
}

TEST (SoftClipper, PassesAMinusSixDecibelSineUnchanged)
{
    const double rate = 44100;
    auto plugin = loadPreparedWith (rate, 256, neutral ({ { "oversamplingFactor", "Off" } }));
    ASSERT_NE (plugin, nullptr);
    // -6 dB is an amplitude of about 0.501, below the clipper's range, so every sample must equal
    // the input within 1e-6.
    const auto input = sines ({ 997.0 }, std::pow (10.0, -6.0 / 20.0), 2, 22050, rate);
    const auto out = renderBlocks (*plugin, input, 256);
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_LT (maxAbsDifference (out.getReadPointer (ch), input.getReadPointer (ch), input.getNumSamples()), 1.0e-6);
}

//==============================================================================
struct LatencyCase
{
    const char* factor;
    int expectedLatency;
    double sampleRate;
    int blockSize;
};

std::string latencyCaseName (const ::testing::TestParamInfo<LatencyCase>& info)
{
    const auto& c = info.param;
    return sanitiseTestName (std::string ("os") + c.factor + "_" + std::to_string ((int) c.sampleRate) + "Hz_block"
                             + std::to_string (c.blockSize));
}

void PrintTo (const LatencyCase& c, std::ostream* os)
{
    *os << "oversampling " << c.factor << ", " << c.sampleRate << " Hz, block " << c.blockSize;
}

class Latency : public ::testing::TestWithParam<LatencyCase>
{
};

TEST_P (Latency, ReportedEqualsTheMeasuredDelayOfAnImpulse)
{
    const auto& c = GetParam();
    auto plugin = loadPreparedWith (c.sampleRate, c.blockSize, neutral ({ { "oversamplingFactor", c.factor } }));
    ASSERT_NE (plugin, nullptr);
    const int reported = reportedLatency (*plugin);
    EXPECT_EQ (reported, c.expectedLatency);

    const int at = 1000, length = 4096;
    const auto out = renderBlocks (*plugin, impulse (2, length, at, 0.5f), c.blockSize);
    for (int ch = 0; ch < 2; ++ch)
    {
        // The position of the largest output sample minus the impulse position is the measured
        // delay, which must equal the reported latency.
        EXPECT_EQ (argmaxAbs (out.getReadPointer (ch), length) - at, reported) << "channel " << ch;
        // The oversampler's filters spread the impulse over a few samples but keep its level.
        double sum = 0;
        for (int i = 0; i < length; ++i)
            sum += out.getSample (ch, i);
        // The sum of the response is its DC gain times the 0.5 height, so 0.5 means the level is
        // kept.
        EXPECT_NEAR (sum, 0.5, 0.005) << "channel " << ch;
    }
}

TEST_P (Latency, FollowsTheOversamplingFactorChosenWhilePlaying)
{
    const auto& c = GetParam();
    auto plugin = loadPreparedWith (c.sampleRate, c.blockSize, neutral ({ { "oversamplingFactor", "Off" } }));
    ASSERT_NE (plugin, nullptr);
    // Four blocks of silence get playback going before the factor is changed.
    juce::AudioBuffer<float> silence (2, c.blockSize * 4);
    silence.clear();
    renderBlocks (*plugin, silence, c.blockSize);

    // The change fades out, switches and fades in again (some 25 ms): 100 ms of blocks.
    setParam (*plugin, "oversamplingFactor", c.factor);
    juce::AudioBuffer<float> switching (2, (int) (0.1 * c.sampleRate));
    switching.clear();
    renderBlocks (*plugin, switching, c.blockSize);

    // A value set on the process thread reaches the message thread with the parameter state's
    // own copy of it (within half a second while nothing else moves): then the host hears of it.
    int reported = reportedLatency (*plugin);
    // Polls for up to about two seconds. Each reportedLatency call pumps messages for 50 ms.
    for (int waitedMs = 0; reported != c.expectedLatency && waitedMs < 2000; waitedMs += 50)
        reported = reportedLatency (*plugin);
    EXPECT_EQ (reported, c.expectedLatency);

    const int at = 1000, length = 4096;
    const auto out = renderBlocks (*plugin, impulse (2, length, at, 0.5f), c.blockSize);
    // The new latency must also match the delay actually heard, checked on channel 0.
    EXPECT_EQ (argmaxAbs (out.getReadPointer (0), length) - at, reported);
}

INSTANTIATE_TEST_SUITE_P (Host, Latency,
                          ::testing::Values (LatencyCase { "Off", 0, 48000, 512 },
                                             LatencyCase { "2x", 49, 48000, 512 },
                                             LatencyCase { "4x", 61, 44100, 32 },
                                             LatencyCase { "8x", 65, 96000, 1024 },
                                             LatencyCase { "16x", 67, 48000, 256 },
                                             LatencyCase { "16x", 67, 96000, 64 }),
                          latencyCaseName);

//==============================================================================
enum class BypassKind
{
    pluginParameter,
    host
};

struct BypassCase
{
    BypassKind kind;
    OversamplingCase oversampling;
};

std::string bypassCaseName (const ::testing::TestParamInfo<BypassCase>& info)
{
    return sanitiseTestName (std::string (info.param.kind == BypassKind::host ? "hostBypass_os" : "pluginBypass_os")
                             + info.param.oversampling.factor);
}

void PrintTo (const BypassCase& c, std::ostream* os)
{
    *os << (c.kind == BypassKind::host ? "host bypass, " : "plug-in bypass, ") << "oversampling " << c.oversampling.factor;
}

class Bypass : public ::testing::TestWithParam<BypassCase>
{
};

// A bypassed plug-in keeps its latency, so the host's compensation stays right: the input
// comes out delayed by exactly the reported latency, bit for bit.
TEST_P (Bypass, PassesTheInputDelayedByTheReportedLatency)
{
    const auto& c = GetParam();
    const double rate = 48000;
    const int block = 256;
    auto plugin = loadPrepared (rate, block, { { "oversamplingFactor", c.oversampling.factor } });
    ASSERT_NE (plugin, nullptr);

    const auto input = noise (2, 12000, 0.5f);
    VaroHost::RenderOptions options;
    // Host bypass is requested through the render options, while plug-in bypass goes through its
    // own parameter before the render.
    if (c.kind == BypassKind::host)
        options.hostBypassed = true;
    else
        setParam (*plugin, "bypass", "On");
    const auto out = renderBlocks (*plugin, input, block, options);

    // The latency is read after the bypassed render, so it must still be the one the oversampling
    // factor reports.
    const int latency = reportedLatency (*plugin);
    EXPECT_EQ (latency, c.oversampling.expectedLatency);
    for (int ch = 0; ch < 2; ++ch)
    {
        const auto expected = delayed (input, ch, latency);
        // A difference of exactly 0.0 means the delayed input passes bit for bit.
        EXPECT_EQ (maxAbsDifference (out.getReadPointer (ch), expected.data(), input.getNumSamples()), 0.0) << "channel " << ch;
    }
}

std::vector<BypassCase> bypassCases()
{
    std::vector<BypassCase> cases;
    // Two kinds times five oversampling factors gives ten cases.
    for (auto kind : { BypassKind::pluginParameter, BypassKind::host })
        for (const auto& o : oversamplingCases)
            cases.push_back ({ kind, o });
    return cases;
}

INSTANTIATE_TEST_SUITE_P (Host, Bypass, ::testing::ValuesIn (bypassCases()), bypassCaseName);
} // namespace
