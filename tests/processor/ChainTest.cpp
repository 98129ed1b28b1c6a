/*
 * Checks the processor's signal chain through the test harness. It covers latency-aligned bypass
 * and dry paths at each oversampling factor, the mix and delta outputs, the safety clipper, gain
 * ramps, high- and low-pass slopes, the cutoff limit, oversize blocks and a sidechain bus. Each
 * test builds a fresh Harness, sets parameters, prepares it, and then pushes audio through either
 * the harness's process call or processBlock on views into one buffer, so filter and ramp state
 * carries from block to block. Many tests call neutral first so that only the stage under test
 * shapes the signal. Results are compared with the input shifted by getLatencySamples.
 */
#include "ProcessorHarness.h"

namespace
{
using namespace VaroTest;

// Bands without effect: no gain (intensity 0) and no drive.
void neutral (Harness& h)
{
    h.set ("gainScale", 0.0f);
    h.set ("driveScale", 0.0f);
}

// Returns the index of the largest absolute sample on channel ch. Because the comparison is
// strict, a tie keeps the earliest index, and a buffer of fewer than two samples gives 0. For
// example, samples {0, -0.6, 0.6} give 1.
int peakIndex (const juce::AudioBuffer<float>& b, int ch = 0)
{
    int best = 0;
    for (int i = 1; i < b.getNumSamples(); ++i)
        if (std::abs (b.getSample (ch, i)) > std::abs (b.getSample (ch, best)))
            best = i;
    return best;
}

// The parameter is an oversampling index from 0 to 4, written straight into the oversamplingFactor
// parameter.
class PerOversampling : public ::testing::TestWithParam<int> {};

// Turns the index into a test-name suffix. The table has five entries, so the parameter must lie
// in 0..4, which is the range instantiated below.
std::string factorName (const ::testing::TestParamInfo<int>& info)
{
    const char* names[] = { "Off", "x2", "x4", "x8", "x16" };
    return names[info.param];
}

TEST_P (PerOversampling, BypassOutputsTheInputDelayedByTheReportedLatency)
{
    // Runs twice with the same expectation: once through the plugin's own bypass parameter and
    // processBlock, and once through the host's processBlockBypassed.
    for (const bool hostBypass : { false, true })
    {
        Harness h;
        // The factor is set before prepare, so preparation already sees it.
        h.set ("oversamplingFactor", (float) GetParam());
        h.prepare (48000.0, 256);
        if (! hostBypass)
            h.set ("bypass", 1.0f);

        auto input = noise (4096);
        // Output is processed in place, while input keeps the original for the comparison.
        auto output = input;
        juce::MidiBuffer midi;
        // 4096 samples make 16 blocks of 256, so every view is full-sized.
        for (int start = 0; start < output.getNumSamples(); start += 256)
        {
            // The view aliases 256 samples of both output channels starting at start, so
            // processing writes straight back into output.
            juce::AudioBuffer<float> view (output.getArrayOfWritePointers(), 2, start, 256);
            if (hostBypass)
                h.processor.processBlockBypassed (view, midi);
            else
                h.processor.processBlock (view, midi);
        }

        // Read after processing. The first latency samples must be exact zeros and every later
        // sample an exact copy of the input, because ASSERT_EQ compares the floats bit for bit.
        const int latency = h.processor.getLatencySamples();
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < output.getNumSamples(); ++i)
                ASSERT_EQ (output.getSample (ch, i), i >= latency ? input.getSample (ch, i - latency) : 0.0f)
                    << "host bypass " << hostBypass << " ch " << ch << " sample " << i;
    }
}

TEST_P (PerOversampling, NeutralBandsDelayAnImpulseByTheReportedLatency)
{
    Harness h;
    neutral (h);
    h.set ("oversamplingFactor", (float) GetParam());
    h.prepare (48000.0, 128);
    juce::AudioBuffer<float> impulse (2, 2048);
    impulse.clear();
    // The impulse sits at sample 300 on both channels. Its peak after processing, minus 300, must
    // equal the reported latency; with a latency of 0 the peak stays at 300.
    impulse.setSample (0, 300, 0.5f);
    impulse.setSample (1, 300, 0.5f);
    h.process (impulse);
    const int latency = h.processor.getLatencySamples();
    EXPECT_EQ (peakIndex (impulse) - 300, latency);

    // A band-limited signal comes out as itself, delayed by exactly the latency: the oversampling
    // filters' ripple stays below 0.005 here, while even a tenth of a sample off would give 0.007.
    Harness s;
    neutral (s);
    s.set ("oversamplingFactor", (float) GetParam());
    s.prepare (48000.0, 128);
    const auto input = sine (1000.0, 48000.0, 4800, 0.5f);
    auto output = input;
    s.process (output);
    // Only the second half is checked, so the filters' start-up transient has passed. The index i
    // - latency stays non-negative while the latency is at most 2400.
    for (int i = 2400; i < 4800; ++i)
        ASSERT_NEAR (output.getSample (0, i), input.getSample (0, i - latency), 5.0e-3f) << i;
}

TEST_P (PerOversampling, HalfMixIsTheAverageOfTheAlignedDryAndTheWetSignal)
{
    const int factor = GetParam();
    auto input = sine (1000.0, 48000.0, 9600, 0.3f);
    // Noise is added to channel 0 only, so the two channels carry different signals.
    input.addFrom (0, 0, noise (9600, 0.1f, 1), 0, 0, 9600);

    // Renders the shared input through a fresh harness at the given mix percentage and returns the
    // output together with the latency reported afterwards.
    auto renderAt = [&] (float mix)
    {
        Harness h;
        h.set ("oversamplingFactor", (float) factor);
        h.set ("mix", mix);
        h.prepare (48000.0, 480);
        auto out = input;
        h.process (out);
        return std::make_pair (out, h.processor.getLatencySamples());
    };

    const auto [wet, latency] = renderAt (100.0f);
    const auto [half, latency2] = renderAt (50.0f);
    // Both renders must report the same latency, since the dry signal is realigned with it below.
    ASSERT_EQ (latency, latency2);
    double worst = 0.0;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < input.getNumSamples(); ++i)
        {
            const float dry = i >= latency ? input.getSample (ch, i - latency) : 0.0f;
            // At 50 % mix each output sample must equal 0.5 × delayed dry + 0.5 × wet. worst keeps
            // the largest deviation over both channels.
            worst = juce::jmax (worst, (double) std::abs (half.getSample (ch, i) - (0.5f * dry + 0.5f * wet.getSample (ch, i))));
        }
    EXPECT_LT (worst, 1.0e-5);
}

// Five cases with indices 0 to 4, named Off, x2, x4, x8 and x16 by factorName.
INSTANTIATE_TEST_SUITE_P (Factors, PerOversampling, ::testing::Range (0, 5), factorName);

TEST (Chain, DeltaOfSilenceIsSilenceAndOfNeutralBandsIsNothing)
{
    Harness h;
    neutral (h);
    h.set ("oversamplingFactor", 0.0f);
    h.set ("delta", 1.0f);
    h.prepare();
    juce::AudioBuffer<float> silence (2, 4096);
    silence.clear();
    h.process (silence);
    // Silence must come out as exact zeros even with the delta level match active.
    EXPECT_EQ (silence.getMagnitude (0, 4096), 0.0f);

    auto signal = noise (4096);
    // The same harness continues with noise. With neutral bands the processed and dry paths must
    // cancel to below 1e-6.
    h.process (signal);
    EXPECT_LT (signal.getMagnitude (0, 4096), 1.0e-6f);
}

TEST (Chain, DeltaLevelMatchIsBoundedToPlus24Decibels)
{
    // The processed signal 48 dB down: a full level match would need x 251; the bound is x 15.85.
    Harness h;
    neutral (h);
    h.set ("oversamplingFactor", 0.0f);
    h.set ("inputGain", -24.0f);
    h.set ("outputGain", -24.0f);
    h.set ("delta", 1.0f);
    h.prepare();
    auto signal = sine (1000.0, 48000.0, 48000, 0.5f);
    h.process (signal);
    EXPECT_TRUE (allFinite (signal));
    // The -24 dB input gain and -24 dB output gain together put the processed path 48 dB down:
    // wetGain = 10^(-48/20) ≈ 0.00398.
    const double wetGain = std::pow (10.0, -48.0 / 20.0);
    // The match is capped at 10^(24/20) ≈ 15.85, so the 1 kHz amplitude is 0.5 × (1 − 0.00398 ×
    // 15.85) ≈ 0.5 × 0.937 ≈ 0.468.
    const double expected = 0.5 * (1.0 - wetGain * 15.848932); // processed x bound - dry
    // Measured over the second half-second only, after the gains have ramped.
    EXPECT_NEAR (amplitudeAt (signal.getReadPointer (0, 24000), 24000, 1000.0, 48000.0), expected, 1e-3);
}

TEST (Chain, TheSafetyClipperCatchesFullScaleAndLeavesLowerLevelsAlone)
{
    for (const float amplitude : { 1.0f, 0.5f })
    {
        Harness h;
        neutral (h);
        h.set ("oversamplingFactor", 0.0f);
        h.prepare();
        auto input = sine (440.0, 48000.0, 9600, amplitude);
        auto out = input;
        h.process (out);
        // Picks out the full-scale case: amplitude 1.0 must be caught and must set limiterActive,
        // while 0.5 must pass untouched.
        if (amplitude > 0.966f)
        {
            EXPECT_LT (out.getMagnitude (0, 9600), 1.0f);
            EXPECT_TRUE (h.processor.limiterActive.load());
        }
        else
        {
            // Exact equality: below full scale, with neutral bands and no oversampling, not one
            // sample may change.
            for (int i = 0; i < 9600; ++i)
                ASSERT_EQ (out.getSample (0, i), input.getSample (0, i)) << i;
            EXPECT_FALSE (h.processor.limiterActive.load());
        }
    }
}

TEST (Chain, InputAndOutputGainsRampToTheirValues)
{
    Harness h;
    neutral (h);
    h.set ("oversamplingFactor", 0.0f);
    h.prepare();
    // The gains are set after prepare, so the new values have to ramp in rather than start at
    // their targets.
    h.set ("inputGain", -6.0f);
    h.set ("outputGain", -3.5f);
    auto out = sine (1000.0, 48000.0, 48000, 0.5f);
    h.process (out);
    // -6 dB and -3.5 dB add to -9.5 dB: 0.5 × 10^(-9.5/20) ≈ 0.5 × 0.335 ≈ 0.1675.
    const float expected = 0.5f * std::pow (10.0f, -9.5f / 20.0f);
    EXPECT_NEAR (amplitudeAt (out.getReadPointer (0, 24000), 24000, 1000.0, 48000.0), expected, 1e-4);
    EXPECT_NEAR (amplitudeAt (out.getReadPointer (1, 24000), 24000, 1000.0, 48000.0), expected, 1e-4);
    // The ramp is 50 ms: the first 10 ms are still on the way.
    EXPECT_GT (amplitudeAt (out.getReadPointer (0), 480, 1000.0, 48000.0), expected * 1.1);
}

// slope is the parameter index (0 is first order); ratio is the probe frequency divided by the 2
// kHz cutoff.
struct SlopeCase { int slope; bool highpass; double ratio; };

double expectedDb (const SlopeCase& c, double cutoff, double hz, double sampleRate)
{
    // Cascades of identical sections with Q 0.707 (one first-order section for 6 dB/oct).
    using AC = juce::dsp::IIR::ArrayCoefficients<double>;
    juce::dsp::IIR::Coefficients<double> section;
    if (c.slope == 0)
        section = c.highpass ? AC::makeFirstOrderHighPass (sampleRate, cutoff) : AC::makeFirstOrderLowPass (sampleRate, cutoff);
    else
        section = c.highpass ? AC::makeHighPass (sampleRate, cutoff, 0.707) : AC::makeLowPass (sampleRate, cutoff, 0.707);
    // Slope index s gives 2^s / 2 second-order sections, so 1 gives 1, 2 gives 2 and 3 gives 4.
    // Index 0 uses a single first-order section. The dB of one section is multiplied by the count
    // because cascaded magnitudes multiply.
    const int sections = c.slope == 0 ? 1 : (1 << c.slope) / 2;
    return 20.0 * std::log10 (section.getMagnitudeForFrequency (hz, sampleRate)) * sections;
}

TEST (Chain, HighAndLowPassSlopesMatchTheirCascades)
{
    // Each case probes the stopband: high-passes at 500 Hz or 1 kHz, low-passes at 8 kHz or 4 kHz.
    const SlopeCase cases[] = {
        { 0, true, 0.25 }, { 1, true, 0.25 }, { 2, true, 0.5 }, { 3, true, 0.5 },
        { 0, false, 4.0 }, { 1, false, 4.0 }, { 2, false, 2.0 }, { 3, false, 2.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.highpass ? "HP " : "LP ") + juce::String (c.slope));
        Harness h;
        neutral (h);
        h.set ("oversamplingFactor", 0.0f);
        h.set (c.highpass ? "highpassEnabled" : "lowpassEnabled", 1.0f);
        h.set (c.highpass ? "highpassFreq" : "lowpassFreq", 2000.0f);
        h.set (c.highpass ? "highpassSlope" : "lowpassSlope", (float) c.slope);
        h.prepare (48000.0, 512);
        const double hz = 2000.0 * c.ratio;
        auto out = sine (hz, 48000.0, 48000, 0.5f);
        h.process (out);
        // The gain in dB is the amplitude at hz over the second half, relative to the 0.5 input.
        // It must lie within 0.1 dB of the ideal cascade.
        const double measured = 20.0 * std::log10 (amplitudeAt (out.getReadPointer (0, 24000), 24000, hz, 48000.0) / 0.5);
        EXPECT_NEAR (measured, expectedDb (c, 2000.0, hz, 48000.0), 0.1);
    }
}

TEST (Chain, CutoffsAreLimitedBelowNyquist)
{
    Harness h;
    neutral (h);
    h.set ("oversamplingFactor", 0.0f);
    h.set ("highpassEnabled", 1.0f);
    h.set ("highpassFreq", 20000.0f);
    // Prepared at 32 kHz, so the 20 kHz request lies above the 16 kHz Nyquist frequency.
    h.prepare (32000.0, 512);
    // Limited to 0.49 x 32000 = 15680 Hz: a 12 dB/oct section is -3 dB there.
    auto out = sine (15680.0, 32000.0, 32000, 0.5f);
    h.process (out);
    const double db = 20.0 * std::log10 (amplitudeAt (out.getReadPointer (0, 16000), 16000, 15680.0, 32000.0) / 0.5);
    EXPECT_NEAR (db, -3.0, 0.3);
}

TEST (Chain, MixRampsAllTheWayWithoutAStep)
{
    Harness h;
    h.set ("mix", 50.0f);
    h.prepare (48000.0, 256);
    auto out = sine (200.0, 48000.0, 48000, 0.3f);
    juce::MidiBuffer midi;
    float largestStep = 0.0f;
    for (int start = 0; start < 48000; start += 256)
    {
        // 12800 is block 50 (50 × 256). The jump from 50 % to 100 % mix lands between blocks and
        // must be smoothed.
        if (start == 12800)
            h.set ("mix", 100.0f);
        // jmin trims the last block: 48000 is 187 blocks of 256 plus a final 128 samples.
        juce::AudioBuffer<float> view (out.getArrayOfWritePointers(), 2, start, juce::jmin (256, 48000 - start));
        h.processor.processBlock (view, midi);
    }
    // Largest sample-to-sample difference on channel 0 over the whole run. A mix step would show
    // as a jump well above the sine's own slope.
    for (int i = 1; i < 48000; ++i)
        largestStep = juce::jmax (largestStep, std::abs (out.getSample (0, i) - out.getSample (0, i - 1)));
    // A 200 Hz sine of 0.3 moves at most 0.008 per sample; the bands add a little.
    EXPECT_LT (largestStep, 0.03f);
}

TEST (Chain, ABlockLongerThanPreparedSoundsLikeTheSameAudioInPreparedBlocks)
{
    auto input = noise (6000);
    auto reference = input, chunked = input;

    Harness a;
    a.prepare (48000.0, 64);
    // Chunks here match the prepared size. Harness b below feeds 1500-sample blocks, and its
    // output must match this one exactly.
    a.blockSize = 64;
    a.process (reference);

    Harness b;
    b.prepare (48000.0, 64);
    b.blockSize = 1500; // the host breaks its promise
    b.process (chunked);

    // Bit-exact: the oversize blocks must give the same result as prepared-size pieces.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 6000; ++i)
            ASSERT_EQ (chunked.getSample (ch, i), reference.getSample (ch, i)) << ch << " " << i;
}

TEST (Chain, AMonoMainBusWithAStereoSidechainProcessesOnlyTheMainChannel)
{
    Harness h;
    // One main channel plus a two-channel sidechain, so the buffer carries three channels with the
    // main channel first.
    h.prepare (48000.0, 256, 1, 2);
    ASSERT_EQ (h.processor.getTotalNumInputChannels(), 3);
    juce::AudioBuffer<float> buffer (3, 4096);
    auto main = noise (4096, 0.25f, 1, 1);
    buffer.copyFrom (0, 0, main, 0, 0, 4096);
    // The sidechain channels get louder noise (0.9) than the main channel (0.25).
    buffer.copyFrom (1, 0, noise (4096, 0.9f, 1, 2), 0, 0, 4096);
    buffer.copyFrom (2, 0, noise (4096, 0.9f, 1, 3), 0, 0, 4096);
    h.process (buffer);
    EXPECT_TRUE (allFinite (buffer));
    // Only channel 0 is checked here: it must stay below full scale and must not be silenced.
    EXPECT_LT (buffer.getMagnitude (0, 0, 4096), 1.0f);
    EXPECT_GT (buffer.getRMSLevel (0, 0, 4096), 0.01f);
}
} // namespace
