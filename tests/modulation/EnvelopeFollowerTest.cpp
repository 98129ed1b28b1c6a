/*
 * Exercises the envelope follower alone and inside the modulation engine. Each follower is given
 * its settings, prepared for a sample rate and block size, then fed blocks as channel pointers,
 * and the tests read its state back afterwards: the published envelope, its working state, its RMS
 * window and its coefficients. The tests check that the timing is the same at any block size, that
 * peak and RMS detection are told apart, and that RMS and filter state carry on across blocks.
 * They also check blocks longer than prepared, empty, disabled and non-finite input, the detection
 * filter and its glide, and which input a follower listens to.
 */
#include "modulation/EnvelopeFollower.h"
#include "modulation/ModulationEngine.h"

#include <gtest/gtest.h>

namespace
{
using Varo::EnvelopeFollower;
using Varo::EnvelopeFollowerConfig;

constexpr double rate48k = 48000.0;

// Settings first, then preparation, the order every test here follows; each test gets a fresh
// follower of its own by value.
EnvelopeFollower makeFollower (double sampleRate, int blockSize, EnvelopeFollowerConfig config = {})
{
    EnvelopeFollower f;
    f.applySettings (config);
    f.prepareEnvelopeFollower (sampleRate, blockSize);
    return f;
}

// At 48 kHz, 0.1 ms attack is under five samples and 1 ms release is 48, so the envelope settles
// within a fraction of any block fed here. Mode 0 is peak and any other mode is RMS, as the
// detection table shows.
EnvelopeFollowerConfig fastConfig (int detectionMode = 0)
{
    EnvelopeFollowerConfig c;
    c.attackMs = 0.1f;
    c.releaseMs = 1.0f;
    c.detectionMode = detectionMode;
    return c;
}

// Starts at phase zero; at 1 kHz and 48 kHz one cycle is 48 samples.
std::vector<float> sine (double frequency, float amplitude, int numSamples, double sampleRate = rate48k)
{
    std::vector<float> s ((size_t) numSamples);

    for (int i = 0; i < numSamples; ++i)
        s[(size_t) i] = amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * frequency * i / sampleRate);

    return s;
}

// Cuts the signal into blocks of blockSize with a shorter last block if needed, always mono and
// with no sidechain.
void feedMono (EnvelopeFollower& f, const std::vector<float>& signal, int blockSize)
{
    for (size_t offset = 0; offset < signal.size(); offset += (size_t) blockSize)
    {
        const float* channel = signal.data() + offset;
        f.processEnvelopeFollower (&channel, 1, (int) std::min ((size_t) blockSize, signal.size() - offset), nullptr, 0);
    }
}

//==============================================================================
TEST (EnvelopeFollower, PreparationSetsWindowAndCoefficients)
{
    // At 44.1 kHz the defaults give a 441-sample RMS window and attack and release coefficients
    // for 441 and 4410 samples, that is 10 ms and 100 ms. The mono buffer is sized to the block.
    auto f = makeFollower (44100.0, 512);
    EXPECT_EQ (f.rmsWindowSize, 441);
    EXPECT_FLOAT_EQ (f.attackCoefficient, std::exp (-1.0f / 441.0f));
    EXPECT_FLOAT_EQ (f.releaseCoefficient, std::exp (-1.0f / 4410.0f));
    EXPECT_EQ (f.monoBuffer.size(), 512u);

    // Preparing again at a new rate resizes the window (10 ms is 480 samples at 48 kHz) and clears
    // the published envelope.
    f.prepareEnvelopeFollower (rate48k, 256);
    EXPECT_EQ (f.rmsWindowSize, 480);
    EXPECT_EQ (f.envelope.load(), 0.0f);
}

// The attack and release times must be the same in seconds whatever the host's block size.
class EnvelopeFollowerTiming : public ::testing::TestWithParam<int> {};

TEST_P (EnvelopeFollowerTiming, StepReaches63PercentAfterTheAttackTime)
{
    const auto blockSize = GetParam();
    // 10240 is 320 blocks of 32, 20 of 512 and 5 of 2048; as attackMs it is 10240 × 1000 / 48000 ≈
    // 213.3 ms.
    constexpr int attackSamples = 10240;   // a whole number of blocks for 32, 512 and 2048
    EnvelopeFollowerConfig c;
    c.attackMs = (float) (attackSamples * 1000.0 / rate48k);
    auto f = makeFollower (rate48k, blockSize, c);

    const std::vector<float> ones ((size_t) blockSize, 1.0f);
    const float* channel = ones.data();

    // After every block the envelope must follow a per-sample one-pole step, 1 − exp(−n/N). A
    // coefficient applied once per block would drift outside 0.01 at the larger sizes.
    for (int done = blockSize; done <= 3 * attackSamples; done += blockSize)
    {
        f.processEnvelopeFollower (&channel, 1, blockSize, nullptr, 0);
        const auto expected = 1.0f - std::exp (-(float) done / (float) attackSamples);
        ASSERT_NEAR (f.envelope.load(), expected, 0.01f) << "after " << done << " samples";

        if (done == attackSamples)
        {
            EXPECT_NEAR (f.envelope.load(), 0.632f, 0.632f * 0.05f);
        }
    }
}

TEST_P (EnvelopeFollowerTiming, FallsTo37PercentAfterTheReleaseTime)
{
    const auto blockSize = GetParam();
    // 20480 is 640, 40 or 10 whole blocks, about 426.7 ms; the state starts at 1 so only the
    // release acts.
    constexpr int releaseSamples = 20480;
    EnvelopeFollowerConfig c;
    c.releaseMs = (float) (releaseSamples * 1000.0 / rate48k);
    auto f = makeFollower (rate48k, blockSize, c);
    f.envelopeState = 1.0f;

    const std::vector<float> silence ((size_t) blockSize, 0.0f);
    const float* channel = silence.data();

    for (int done = blockSize; done <= 2 * releaseSamples; done += blockSize)
    {
        f.processEnvelopeFollower (&channel, 1, blockSize, nullptr, 0);
        ASSERT_NEAR (f.envelope.load(), std::exp (-(float) done / (float) releaseSamples), 0.01f) << "after " << done << " samples";

        if (done == releaseSamples)
        {
            EXPECT_NEAR (f.envelope.load(), 0.368f, 0.368f * 0.05f);
        }
    }
}

INSTANTIATE_TEST_SUITE_P (BlockSizes, EnvelopeFollowerTiming, ::testing::Values (32, 512, 2048));

TEST (EnvelopeFollower, FirstBlockMovesByTheBlockCoefficient)
{
    auto f = makeFollower (44100.0, 256);
    auto block = std::vector<float> (256, 0.0f);
    block[17] = -0.5f;
    feedMono (f, block, 256);
    // The lone −0.5 makes the block's target 0.5 with the sign dropped. After 256 samples the
    // state is 1 − exp(−256/441) ≈ 0.440 of the way there, ≈ 0.220.
    EXPECT_NEAR (f.envelopeState, (1.0f - std::pow (std::exp (-1.0f / 441.0f), 256.0f)) * 0.5f, 1e-5f);
}

struct DetectionCase { int detectionMode; float sensitivity; float amplitude; float expected; };

class EnvelopeFollowerDetection : public ::testing::TestWithParam<DetectionCase> {};

TEST_P (EnvelopeFollowerDetection, MeasuresPeakOrRmsLevel)
{
    const auto c = GetParam();
    auto config = fastConfig (c.detectionMode);
    config.sensitivity = c.sensitivity;
    auto f = makeFollower (rate48k, 512, config);
    // 12288 samples is 24 blocks of 512. The 480-sample window holds exactly ten cycles of 1 kHz,
    // so RMS reads amplitude/√2: 0.8 gives ≈ 0.566.
    feedMono (f, sine (1000.0, c.amplitude, 12288), 512);
    EXPECT_NEAR (f.envelope.load(), c.expected, 2e-3f);
}

// Sensitivity scales the level before the clamp: 0.5 × 0.8 = 0.4, and 2 × 1 = 2 is held at 1.
INSTANTIATE_TEST_SUITE_P (Table, EnvelopeFollowerDetection, ::testing::Values (
    DetectionCase { 0, 1.0f, 0.8f, 0.8f },
    DetectionCase { 1, 1.0f, 0.8f, 0.8f / std::sqrt (2.0f) },
    DetectionCase { 7, 1.0f, 0.8f, 0.8f / std::sqrt (2.0f) },   // any mode but 0 is RMS
    DetectionCase { 0, 0.5f, 0.8f, 0.4f },
    DetectionCase { 0, 2.0f, 1.0f, 1.0f },                       // clamped to 1
    DetectionCase { 1, 2.0f, 1.0f, 1.0f }));

TEST (EnvelopeFollower, RmsWindowRunsOnAcrossBlocks)
{
    // 441 samples is one full 10 ms window at 44.1 kHz. The split run must leave the same write
    // index and running sum as the whole run, so the window state carries across calls.
    const auto signal = sine (330.0, 0.6f, 441, 44100.0);
    auto whole = makeFollower (44100.0, 512, fastConfig (1));
    auto split = makeFollower (44100.0, 512, fastConfig (1));

    feedMono (whole, signal, 441);
    const float* first = signal.data();
    const float* second = signal.data() + 100;
    split.processEnvelopeFollower (&first, 1, 100, nullptr, 0);
    split.processEnvelopeFollower (&second, 1, 341, nullptr, 0);

    EXPECT_EQ (split.rmsIndex, whole.rmsIndex);
    EXPECT_NEAR (split.rmsSum, whole.rmsSum, 1e-5f);
}

TEST (EnvelopeFollower, BlockLongerThanPreparedGivesTheSameResultAsAPreparedOne)
{
    for (int mode : { 0, 1 })
    {
        auto config = fastConfig (mode);
        config.filterEnabled = true;
        config.filterType = 1;
        config.filterFrequency = 3000.0f;

        // Both take 3000-sample blocks, far longer than 64. The small one must match the large one
        // without growing its buffer, so it has to work through the block in pieces.
        auto small = makeFollower (rate48k, 64, config);
        auto large = makeFollower (rate48k, 4096, config);

        auto signal = sine (440.0, 0.3f, 3000);
        // Sample 2900 lies in the 46th chunk of 64, so a follower reading only its first chunk
        // would miss it.
        signal[2900] = 0.95f;   // beyond many chunks of 64

        feedMono (small, signal, 3000);
        feedMono (large, signal, 3000);

        EXPECT_EQ (small.monoBuffer.size(), 64u) << "the mono buffer must not grow";
        EXPECT_NEAR (small.envelope.load(), large.envelope.load(), 1e-6f) << "mode " << mode;
        EXPECT_GT (small.envelope.load(), 0.2f);
    }
}

TEST (EnvelopeFollower, PeakLateInABlockLongerThanPreparedIsCaught)
{
    auto f = makeFollower (rate48k, 64, fastConfig());
    // 5000 samples prepared for 64; the spike sits in the last ten samples and its magnitude,
    // 0.95, must be what is published.
    std::vector<float> block (5000, 0.0f);
    block[4990] = -0.95f;
    feedMono (f, block, 5000);
    EXPECT_NEAR (f.envelope.load(), 0.95f, 1e-4f);
}

TEST (EnvelopeFollower, DisabledOrEmptyBlocksDecayByOnePercent)
{
    auto f = makeFollower (rate48k, 512);
    f.envelopeState = 0.5f;
    const std::vector<float> loud (512, 1.0f);
    const float* channel = loud.data();

    // A zero-length block and a disabled follower both multiply the envelope by 0.99 and ignore
    // the loud input: 0.5 → 0.495 → 0.49005.
    f.processEnvelopeFollower (&channel, 1, 0, nullptr, 0);
    EXPECT_FLOAT_EQ (f.envelope.load(), 0.495f);

    f.enabled = false;
    f.processEnvelopeFollower (&channel, 1, 512, nullptr, 0);
    EXPECT_FLOAT_EQ (f.envelope.load(), 0.495f * 0.99f);
}

TEST (EnvelopeFollower, NonFiniteInputDoesNotPoisonTheEnvelope)
{
    for (int mode : { 0, 1 })
    {
        auto config = fastConfig (mode);
        config.filterEnabled = true;
        auto f = makeFollower (rate48k, 512, config);
        // NaN everywhere with an infinity at index 3, run through the detection filter in both
        // modes.
        std::vector<float> bad (512, std::numeric_limits<float>::quiet_NaN());
        bad[3] = std::numeric_limits<float>::infinity();
        feedMono (f, bad, 512);
        EXPECT_TRUE (std::isfinite (f.envelope.load()));

        // 4608 samples (nine blocks, 96 ms) of a clean sine must bring it back to 0.5 peak or ≈
        // 0.354 RMS. Neither the envelope nor the filter or window may keep the bad values.
        feedMono (f, sine (1000.0, 0.5f, 4608), 512);
        EXPECT_NEAR (f.envelope.load(), mode == 0 ? 0.5f : 0.5f / std::sqrt (2.0f), 0.01f);
    }
}

//==============================================================================
struct FilterCase { int filterType; float cutoff; double toneHz; bool passes; };

class EnvelopeFollowerFilter : public ::testing::TestWithParam<FilterCase> {};

TEST_P (EnvelopeFollowerFilter, DetectionFilterShapesWhatIsMeasured)
{
    const auto c = GetParam();
    auto config = fastConfig();
    config.filterEnabled = true;
    config.filterType = c.filterType;
    config.filterFrequency = c.cutoff;
    auto f = makeFollower (rate48k, 512, config);
    // 14336 is 28 blocks of 512, about 0.3 s. Type 0 passes the tone above its cutoff and blocks
    // the one below, and the other types do the opposite; a unit sine must read above 0.9 when
    // passed and below 0.05 when stopped.
    feedMono (f, sine (c.toneHz, 1.0f, 14336), 512);   // whole blocks only

    if (c.passes)
        EXPECT_GT (f.envelope.load(), 0.9f);
    else
        EXPECT_LT (f.envelope.load(), 0.05f);
}

INSTANTIATE_TEST_SUITE_P (Table, EnvelopeFollowerFilter, ::testing::Values (
    FilterCase { 0, 2000.0f, 100.0, false },
    FilterCase { 0, 200.0f, 5000.0, true },
    FilterCase { 1, 200.0f, 5000.0, false },
    FilterCase { 3, 200.0f, 5000.0, false },      // any type but 0 is low-pass
    FilterCase { 1, 5000.0f, 100.0, true }));

TEST (EnvelopeFollower, DetectionFrequencyIsLimitedBelowNyquist)
{
    EnvelopeFollowerConfig c;
    c.filterFrequency = 20000.0f;
    auto f = makeFollower (32000.0, 512, c);
    // At 32 kHz, 20 kHz is held to 15680 Hz, which is 0.49 of the rate.
    EXPECT_FLOAT_EQ (f.getDetectionFrequency(), 15680.0f);
}

TEST (EnvelopeFollower, DetectionFrequencyGlidesOver50Milliseconds)
{
    auto config = fastConfig();
    config.filterEnabled = true;
    auto f = makeFollower (rate48k, 600, config);

    // Changed after preparation, so the filter glides from its starting frequency instead of
    // jumping. The 400 Hz midpoint implies a start of 100 Hz, since √(100 × 1600) = 400.
    config.filterFrequency = 1600.0f;
    f.applySettings (config);
    const std::vector<float> silence (1200, 0.0f);

    // Two blocks of 600 samples, 25 ms at 48 kHz; the second 25 ms must land exactly on 1600.
    feedMono (f, silence, 600);   // 25 ms: half way, geometrically
    EXPECT_NEAR (f.getDetectionFrequency(), 400.0f, 4.0f);

    feedMono (f, silence, 600);
    EXPECT_FLOAT_EQ (f.getDetectionFrequency(), 1600.0f);
}

//==============================================================================
struct SourceCase { int audioSource; float mainLevel; float sidechainLevel; int sidechainChannels; bool moves; };

class EnvelopeFollowerSource : public ::testing::TestWithParam<SourceCase> {};

TEST_P (EnvelopeFollowerSource, ReadsOnlyItsOwnSource)
{
    const auto c = GetParam();
    Varo::ModulationEngine engine;
    engine.prepare (rate48k, 256);
    const auto id = engine.createEnvelopeFollower();
    // The seventh argument chooses the audio source; the follower then drives "morph" at depth 1.
    engine.configureEnvelopeFollower (id, 0.1f, 1.0f, 1.0f, 0, true, c.audioSource, false, 0, 100.0f);
    engine.attachEnvelopeFollowerTarget (id, "morph", 1.0f);

    const std::vector<float> main (256, c.mainLevel), side (256, c.sidechainLevel);
    const float* mainChannels[] = { main.data(), main.data() };
    const float* sideChannels[] = { side.data(), side.data() };

    // Eight blocks of 256 constant samples, about 43 ms. A null sidechain is passed whenever the
    // case has no sidechain channels.
    for (int block = 0; block < 8; ++block)
        ASSERT_TRUE (engine.feedEnvelopeFollowers (mainChannels, 2, 256,
                                                   c.sidechainChannels > 0 ? sideChannels : nullptr, c.sidechainChannels));

    const auto envelope = engine.getEnvelopeFollowerValue (id).envelope;

    if (c.moves)
        EXPECT_GT (envelope, 0.7f);
    else
        EXPECT_EQ (envelope, 0.0f);

    // At depth 1 the morph offset must equal the envelope, and stay zero when the follower does
    // not move.
    EXPECT_FLOAT_EQ (engine.morphOffset.load(), envelope);
}

INSTANTIATE_TEST_SUITE_P (Table, EnvelopeFollowerSource, ::testing::Values (
    SourceCase { 0, 0.0f, 0.8f, 2, false },   // a sidechain-only signal never moves a main-input follower
    SourceCase { 1, 0.0f, 0.8f, 2, true },
    SourceCase { 0, 0.8f, 0.0f, 2, true },
    SourceCase { 1, 0.8f, 0.0f, 2, false },
    SourceCase { 1, 0.8f, 0.0f, 0, true },    // no sidechain connected: falls back to the main input
    SourceCase { 1, 0.0f, 0.8f, 0, false },
    SourceCase { 2, 0.0f, 0.8f, 2, false })); // any source but 1 is the main input

TEST (EnvelopeFollower, SidechainChannelsAreAveraged)
{
    auto config = fastConfig();
    config.audioSource = 1;
    auto f = makeFollower (rate48k, 256, config);
    const std::vector<float> left (256, 1.0f), right (256, 0.0f);
    const float* side[] = { left.data(), right.data() };
    const float* main[] = { right.data() };

    for (int block = 0; block < 4; ++block)
        f.processEnvelopeFollower (main, 1, 256, side, 2);

    // The sidechain's left channel is 1 and its right channel is 0, so the averaged level is 0.5.
    // The main input is silent, so 0.5 can only come from the sidechain.
    EXPECT_NEAR (f.envelope.load(), 0.5f, 1e-4f);
}
} // namespace
