// What outside plug-in validators check, reproduced through the built bundle.
#include "Analysis.h"
#include "HostFixture.h"

#include <atomic>
#include <thread>

namespace
{
using namespace VaroHostTest;
using namespace VaroAnalysis;

// Loops over parameters stop at this index. `setRandomly` can go past it to reach the host's
// bypass.
constexpr int numPluginParameters = 18; // the host's bypass follows them

// A generous ceiling: +24 dB of output gain after the clipper, or the level-matched delta.
constexpr double outputCeiling = 300.0;

// Picks one index uniformly below `count` and gives that parameter a random normalised value in
// [0, 1).
void setRandomly (juce::AudioPluginInstance& plugin, juce::Random& random, bool includeHostBypass)
{
    const auto& params = plugin.getParameters();
    const int count = includeHostBypass ? params.size() : numPluginParameters;
    params[random.nextInt (count)]->setValueNotifyingHost (random.nextFloat());
}

//==============================================================================
struct SettingsVariant
{
    const char* name;
    std::vector<Setting> settings;
};

// `SanityCase::variant` indexes this array. Settings are applied as text after loading, in the
// order listed.
const SettingsVariant settingsVariants[] = {
    { "defaults", {} },
    { "hot", { { "driveScale", "3.00" }, { "gainScale", "3.00" }, { "qScale", "3.00" }, { "oversamplingFactor", "16x" },
               { "inputGain", "24.0" }, { "highpassEnabled", "On" }, { "lowpassEnabled", "On" }, { "morph", "90" } } },
    { "delta", { { "delta", "On" }, { "morph", "127" }, { "driveScale", "2.00" } } },
};

struct SanityCase
{
    double sampleRate;
    int variant;
};

std::string sanityCaseName (const ::testing::TestParamInfo<SanityCase>& info)
{
    // Joins the rate and variant name, as in "44100Hz_defaults", before it is sanitised.
    return sanitiseTestName (std::to_string ((int) info.param.sampleRate) + "Hz_" + settingsVariants[info.param.variant].name);
}

void PrintTo (const SanityCase& c, std::ostream* os) { *os << c.sampleRate << " Hz, " << settingsVariants[c.variant].name; }

class AudioSanity : public ::testing::TestWithParam<SanityCase>
{
};

// Twelve blocks of noise, then twelve of silence while the filters ring out.
TEST_P (AudioSanity, NoNaNInfinityOrSubnormalAtAnyBlockSize)
{
    const auto& c = GetParam();
    // Each block size gets a freshly loaded plugin, so no state carries over between sizes.
    for (int block : { 64, 128, 256, 512, 1024 })
    {
        auto plugin = loadPrepared (c.sampleRate, block, {}, [&] (juce::AudioPluginInstance& p)
        {
            for (const auto& s : settingsVariants[c.variant].settings)
                setParam (p, s.id, s.text);
        });
        ASSERT_NE (plugin, nullptr);
        // With block 64 this is 1536 samples of noise at 0.5 amplitude.
        auto input = noise (2, 24 * block, 0.5f, block);
        // Zeroes the second half, from 12·block onward, so the check also covers filter tails
        // decaying into silence.
        input.clear (12 * block, 12 * block);
        const auto out = renderBlocks (*plugin, input, block);
        const auto s = scan (out);
        EXPECT_TRUE (s.clean()) << "block " << block << ": " << describe (s);
        // A clean scan alone is not enough; the peak must also stay under the ceiling.
        EXPECT_LT (s.maxAbs, outputCeiling) << "block " << block;
    }
}

INSTANTIATE_TEST_SUITE_P (Host, AudioSanity,
                          ::testing::Values (SanityCase { 44100, 0 }, SanityCase { 48000, 0 }, SanityCase { 96000, 0 },
                                             SanityCase { 44100, 1 }, SanityCase { 48000, 1 }, SanityCase { 96000, 1 },
                                             SanityCase { 48000, 2 }),
                          sanityCaseName);

//==============================================================================
// With nothing ramping or modulated, how the host cuts the stream into blocks must not matter:
// random sizes up to the prepared maximum, 0-sample blocks among them, give the output of
// fixed blocks.
TEST (VariableBlocks, RandomSizesAndEmptyBlocksGiveTheSameOutputAsFixedBlocks)
{
    const double rate = 48000;
    const int maxBlock = 512;
    const auto input = noise (2, 48000, 0.3f);

    // Two separate instances with identical settings, so that the fixed-block render cannot affect
    // the varied one.
    auto fixed = loadPrepared (rate, maxBlock);
    auto varied = loadPrepared (rate, maxBlock);
    ASSERT_TRUE (fixed != nullptr && varied != nullptr);
    const auto expected = renderBlocks (*fixed, input, maxBlock);

    juce::Random random (77);
    int empty = 0;
    VaroHost::RenderOptions options;
    // One call in five returns a 0-sample block; the others return 1 to 512, because `nextInt
    // (maxBlock)` yields 0 to 511.
    options.nextBlockSize = [&] (juce::int64)
    {
        if (random.nextInt (5) == 0)
        {
            ++empty;
            return 0;
        }
        return 1 + random.nextInt (maxBlock);
    };
    const auto out = renderBlocks (*varied, input, maxBlock, options);
    // Nonzero blocks average about 256 samples, so 48000 samples need about 187 of them and
    // roughly 47 empty ones are expected along the way.
    EXPECT_GT (empty, 10);

    EXPECT_TRUE (scan (out).clean()) << describe (scan (out));
    // Each channel must match the fixed-block render to within 1e-6.
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_LT (maxAbsDifference (out.getReadPointer (ch), expected.getReadPointer (ch), input.getNumSamples()), 1.0e-6)
            << "channel " << ch;
}

//==============================================================================
TEST (Automation, RandomParametersEvery32SamplesStayFiniteAndBounded)
{
    for (double rate : { 44100.0, 96000.0 })
    {
        auto plugin = loadPrepared (rate, 512);
        ASSERT_NE (plugin, nullptr);
        // The seed is the rate, so the two passes draw different parameter sequences.
        juce::Random random ((juce::int64) rate);
        VaroHost::RenderOptions options;
        // Before each 32-sample block one parameter gets a random value, host bypass included; 2 s
        // at 44.1 kHz is 2756 such blocks.
        options.beforeBlock = [&] (juce::int64, int) { setRandomly (*plugin, random, true); };
        const auto out = renderBlocks (*plugin, noise (2, (int) (2 * rate), 0.25f), 32, options);
        const auto s = scan (out);
        EXPECT_TRUE (s.clean()) << rate << " Hz: " << describe (s);
        EXPECT_LT (s.maxAbs, outputCeiling) << rate << " Hz";
        pumpMessages (20);
    }
}

//==============================================================================
TEST (ParameterText, RandomValuesRoundTripThroughTheirText)
{
    auto plugin = loadFresh();
    ASSERT_NE (plugin, nullptr);
    juce::Random random (3);
    for (auto* p : plugin->getParameters())
    {
        for (int i = 0; i < 40; ++i)
        {
            // Forty random normalised values per parameter.
            const float v = random.nextFloat();
            const auto text = p->getText (v, 256);
            const float back = p->getValueForText (text);
            SCOPED_TRACE ((p->getName (64) + ": " + juce::String (v) + " reads \"" + text + "\"").toStdString());
            EXPECT_FALSE (text.isEmpty());
            EXPECT_GE (back, 0.0f);
            EXPECT_LE (back, 1.0f);
            // The round trip has to be stable in text, not exact in value: the parsed value must
            // print the same text again.
            EXPECT_EQ (p->getText (back, 256), text);
        }
    }
}

//==============================================================================
class StateRecall : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Non-default settings make the saved state differ from a fresh instance's.
        plugin = loadPrepared (48000, 256, { { "morph", "33" }, { "oversamplingFactor", "8x" }, { "scaleType", "Minor" },
                                             { "highpassEnabled", "On" }, { "mix", "72.5" } });
        ASSERT_NE (plugin, nullptr);
        // `juce::AudioBuffer`'s constructor leaves samples uninitialised, so the buffer is cleared
        // before it is used as silence.
        silence.clear();
        // One render before the snapshot, so the saved state reflects a plugin that has already
        // processed.
        renderBlocks (*plugin, silence, 256);
        // `values` and `texts` hold the first `numPluginParameters` parameters as they stood when
        // saved; both tests compare against them.
        plugin->getStateInformation (saved);
        for (int i = 0; i < numPluginParameters; ++i)
        {
            values.push_back (plugin->getParameters()[i]->getValue());
            texts.push_back (plugin->getParameters()[i]->getCurrentValueAsText());
        }
    }

    // Scrambles every plugin parameter and renders so the changes pass through processing, then
    // restores the saved bytes.
    void randomiseThenRestore (juce::Random& random)
    {
        for (int i = 0; i < numPluginParameters; ++i)
            plugin->getParameters()[i]->setValueNotifyingHost (random.nextFloat());
        renderBlocks (*plugin, silence, 256);
        plugin->setStateInformation (saved.getData(), (int) saved.getSize());
    }

    std::unique_ptr<juce::AudioPluginInstance> plugin;
    juce::AudioBuffer<float> silence { 2, 1024 };
    juce::MemoryBlock saved;
    std::vector<float> values;
    std::vector<juce::String> texts;
};

TEST_F (StateRecall, RandomisedParametersReadTheSavedValuesAndTheStateReadsTheSameBytes)
{
    juce::Random random (11);
    // The generator carries on across rounds, so each round scrambles to different values.
    for (int round = 0; round < 3; ++round)
    {
        randomiseThenRestore (random);
        for (int i = 0; i < numPluginParameters; ++i)
            EXPECT_EQ (plugin->getParameters()[i]->getCurrentValueAsText(), texts[(size_t) i])
                << plugin->getParameters()[i]->getName (64) << ", round " << round;

        juce::MemoryBlock again;
        plugin->getStateInformation (again);
        // Saving straight after restoring must reproduce the original bytes exactly.
        EXPECT_TRUE (again == saved) << "round " << round;
    }
}

// Validators compare the host's normalised values with a tolerance of 0.1.
TEST_F (StateRecall, RandomisedParametersComeBackWithinATenthNormalised)
{
    juce::Random random (11);
    for (int round = 0; round < 3; ++round)
    {
        randomiseThenRestore (random);
        for (int i = 0; i < numPluginParameters; ++i)
            EXPECT_NEAR (plugin->getParameters()[i]->getValue(), values[(size_t) i], 0.1f)
                << plugin->getParameters()[i]->getName (64) << ", round " << round;
    }
}

//==============================================================================
// Preparing again at another rate, without releasing first, leaves the instance as a fresh one
// prepared at that rate: same latency, same sound.
TEST (Repreparation, ANewSampleRateWithoutReleasingSoundsLikeAFreshInstance)
{
    // Two tones, at 2000 and 500 Hz with amplitude 0.01, lasting 0.3 s.
    const auto tone = [] (double rate) { return sines ({ 2000.0, 500.0 }, 0.01, 2, (int) (0.3 * rate), rate); };
    auto levelsOf = [] (const juce::AudioBuffer<float>& out, double rate)
    {
        // The first 0.1 s is skipped so the level is measured once the output has settled. Only
        // channel 0 is measured, in dB relative to the input amplitude of 0.01.
        const int start = (int) (0.1 * rate);
        const auto a = toneAmplitudes (out.getReadPointer (0, start), out.getNumSamples() - start, rate, { 2000.0, 500.0 });
        return std::pair { toDb (a[0] / 0.01), toDb (a[1] / 0.01) };
    };

    auto plugin = loadPrepared (44100, 256, { { "driveScale", "0.00" }, { "oversamplingFactor", "4x" } });
    auto reference = loadPrepared (96000, 512, { { "driveScale", "0.00" }, { "oversamplingFactor", "4x" } });
    ASSERT_TRUE (plugin != nullptr && reference != nullptr);
    // One second of noise first, so the plugin carries state from its 44.1 kHz preparation.
    renderBlocks (*plugin, noise (2, 44100, 0.25f), 256);

    // Re-prepared at the reference's rate and block size without `releaseResources`.
    plugin->prepareToPlay (96000, 512);
    pumpMessages (20);
    EXPECT_EQ (reportedLatency (*plugin), reportedLatency (*reference));

    const auto out = renderBlocks (*plugin, tone (96000), 512);
    EXPECT_TRUE (scan (out).clean());
    const auto [at2k, at500] = levelsOf (out, 96000);
    const auto [ref2k, ref500] = levelsOf (renderBlocks (*reference, tone (96000), 512), 96000);
    // Both tone levels must match the fresh instance to within 0.05 dB.
    EXPECT_NEAR (at2k, ref2k, 0.05);
    EXPECT_NEAR (at500, ref500, 0.05);
}

//==============================================================================
// The message thread sets parameters while another thread processes and sets them too, or the
// other way round (the thread that processes is the one the plug-in treats as its audio thread).
enum class Processing
{
    onThisThread,
    onAnotherThread
};

std::string processingName (const ::testing::TestParamInfo<Processing>& info)
{
    return info.param == Processing::onThisThread ? "processingOnTheMessageThread" : "processingOnAnAudioThread";
}

void PrintTo (Processing p, std::ostream* os)
{
    *os << (p == Processing::onThisThread ? "processing on the message thread" : "processing on an audio thread");
}

class ThreadSafety : public ::testing::TestWithParam<Processing>
{
};

TEST_P (ThreadSafety, ParametersSetFromTwoThreadsWhileProcessing)
{
    auto plugin = loadPrepared (48000, 32);
    ASSERT_NE (plugin, nullptr);
    // 500 blocks of 32 samples, which is 16000 samples.
    const int blocks = 500, block = 32;
    const auto input = noise (2, blocks * block, 0.25f);
    juce::AudioBuffer<float> output (2, blocks * block);

    std::atomic<bool> processingDone { false };
    // Before each block, all plugin parameters are set with `setValue`, which does not notify the
    // host. The output is assembled block by block into `output`.
    auto process = [&]
    {
        juce::Random random (5);
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        for (int b = 0; b < blocks; ++b)
        {
            for (int i = 0; i < numPluginParameters; ++i)
                plugin->getParameters()[i]->setValue (random.nextFloat());
            for (int ch = 0; ch < 2; ++ch)
                buffer.copyFrom (ch, 0, input, ch, b * block, block);
            plugin->processBlock (buffer, midi);
            for (int ch = 0; ch < 2; ++ch)
                output.copyFrom (ch, b * block, buffer, ch, 0, block);
        }
        processingDone = true;
    };
    // Messages are pumped only from the thread that calls this with `pumpWhileSetting` true, the
    // one that runs the message loop.
    auto setEverything = [&] (bool pumpWhileSetting)
    {
        juce::Random random (9);
        for (int round = 0; round < 500; ++round)
        {
            for (int i = 0; i < numPluginParameters; ++i)
                plugin->getParameters()[i]->setValue (random.nextFloat());
            if (pumpWhileSetting && round % 10 == 0)
                pumpMessages (1);
        }
    };

    // Here the setter runs on a separate thread while this thread processes. Otherwise this thread
    // sets and pumps messages while a separate thread processes.
    if (GetParam() == Processing::onThisThread)
    {
        std::thread setter ([&] { setEverything (false); });
        process();
        setter.join();
    }
    else
    {
        std::thread audio (process);
        setEverything (true);
        // Keeps pumping until the audio thread ends, in case its work posts messages.
        while (! processingDone)
            pumpMessages (5);
        audio.join();
    }
    pumpMessages (50);

    const auto s = scan (output);
    EXPECT_TRUE (s.clean()) << describe (s);
    EXPECT_LT (s.maxAbs, outputCeiling);
}

INSTANTIATE_TEST_SUITE_P (Host, ThreadSafety, ::testing::Values (Processing::onThisThread, Processing::onAnotherThread),
                          processingName);

// A host restoring a project from a worker thread while the audio thread runs: the state lands
// whole, and the audio stays finite throughout.
TEST (ThreadSafety, StateSetFromABackgroundThreadWhileProcessing)
{
    const double rate = 48000;
    const int block = 64;
    auto plugin = loadPrepared (rate, block);
    ASSERT_NE (plugin, nullptr);

    // `stateA` is the default state. `stateB` adds a preset, an LFO on morph and drive, 8x
    // oversampling and morph 100. The plugin is then put back to A before playback starts.
    juce::MemoryBlock stateA, stateB;
    plugin->getStateInformation (stateA);
    {
        juce::String error;
        juce::StringPairArray attributes;
        attributes.set ("currentPresetName", "Resonant Peak");
        attributes.set ("modulationState", R"({"lfos": [{"id": 1, "rate": 3.0, "rateMode": 0, "syncedNoteValue": 3,
            "barCount": 1, "transportSync": false, "phaseOffset": 0.0, "waveform": 1, "enabled": true,
            "targets": [{"targetId": "morph", "depth": 0.7}, {"targetId": "drive", "depth": 0.4}]}],
            "envelopeFollowers": [], "stepSequencers": [], "msegs": []})");
        ASSERT_TRUE (VaroHost::setStateAttributes (*plugin, attributes, error)) << error;
        setParam (*plugin, "oversamplingFactor", "8x");
        setParam (*plugin, "morph", "100");
        plugin->getStateInformation (stateB);
        plugin->setStateInformation (stateA.getData(), (int) stateA.getSize());
    }

    std::atomic<bool> restoresDone { false }, audioDone { false };
    std::atomic<int> processedBlocks { 0 };
    SampleScan total;

    std::thread audio ([&]
    {
        const auto input = noise (2, block * 64, 0.25f);
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        // The host keeps playing for a while after the last restore.
        for (int b = 0, afterRestores = 0; afterRestores < 20 || b < 200; ++b)
        {
            if (restoresDone)
                ++afterRestores;
            for (int ch = 0; ch < 2; ++ch)
                buffer.copyFrom (ch, 0, input, ch, (b % 64) * block, block);
            plugin->processBlock (buffer, midi);
            // Every processed block is scanned, so a single bad block fails the test.
            accumulate (total, scan (buffer));
            ++processedBlocks;
        }
        audioDone = true;
    });

    std::thread restorer ([&]
    {
        // Waits for 10 processed blocks, so the restores overlap running audio.
        while (processedBlocks < 10)
            std::this_thread::yield();
        for (int i = 0; i < 40; ++i)
        {
            // Even iterations restore B and odd ones A, so the loop ends on A.
            const auto& s = (i % 2 == 0) ? stateB : stateA;
            plugin->setStateInformation (s.getData(), (int) s.getSize());
        }
        // The final restore makes B the state the checks below expect.
        plugin->setStateInformation (stateB.getData(), (int) stateB.getSize());
        restoresDone = true;
    });

    while (! audioDone)
        pumpMessages (2);
    restorer.join();
    audio.join();
    pumpMessages (50);

    EXPECT_TRUE (total.clean()) << describe (total);
    EXPECT_LT (total.maxAbs, outputCeiling);

    auto xml = VaroHost::stateAsXml (*plugin);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("currentPresetName"), "Resonant Peak");
    EXPECT_EQ (param (*plugin, "oversamplingFactor").getCurrentValueAsText(), "8x");
    // The latency must be the one B's settings report, not A's.
    EXPECT_EQ (reportedLatency (*plugin), 65);
}
} // namespace
