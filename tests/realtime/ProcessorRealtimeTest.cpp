#include "plugin/PluginProcessor.h"
#include "realtime/RealtimeScope.h"

#include <gtest/gtest.h>
#include <thread>

namespace
{
using Varo::VaroAudioProcessorWrapper;

struct Case
{
    double sampleRate;
    int blockSize;
    int mainChannels = 2;
    int sidechainChannels = 0;
    int processThreads = 1; // hosts hand blocks from one thread to another
};

std::string caseName (const ::testing::TestParamInfo<Case>& info)
{
    return std::to_string ((int) info.param.sampleRate) + "Hz_" + std::to_string (info.param.blockSize) + "_main"
         + std::to_string (info.param.mainChannels) + "_sidechain" + std::to_string (info.param.sidechainChannels)
         + "_threads" + std::to_string (info.param.processThreads);
}

void setPlain (VaroAudioProcessorWrapper& p, const char* id, float plain)
{
    auto* param = p.valueTreeState.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (plain));
}

const char* modulationSetup = R"({
  "lfos": [ { "id": 1, "rate": 3.0, "rateMode": 0, "syncedNoteValue": 3, "barCount": 1, "transportSync": false,
              "phaseOffset": 0.0, "waveform": 0, "enabled": true,
              "targets": [ { "targetId": "morph", "depth": 0.5 }, { "targetId": "gain", "depth": 0.2 } ] } ],
  "envelopeFollowers": [ { "id": 2, "attackMs": 5.0, "releaseMs": 80.0, "sensitivity": 1.0, "detectionMode": 1,
              "enabled": true, "audioSource": 0, "filterEnabled": true, "filterType": 1, "filterFrequency": 800.0,
              "targets": [ { "targetId": "drive", "depth": 0.3 } ] },
            { "id": 4, "attackMs": 1.0, "releaseMs": 200.0, "sensitivity": 2.0, "detectionMode": 0,
              "enabled": true, "audioSource": 1, "filterEnabled": false, "filterType": 0, "filterFrequency": 1000.0,
              "targets": [ { "targetId": "q", "depth": -0.3 } ] } ],
  "stepSequencers": [],
  "msegs": []
})";

class ProcessorRealtime : public ::testing::TestWithParam<Case> {};

// Blocks run on threads of their own, as in a host, taking turns when there are several (no
// thread is "the" audio thread); everything they do for our code after warm-up sits inside a
// real-time scope: our processBlock, and our parameter listener as a VST3 host calls it there (the
// framework's own notification path takes its own locks and stays outside the scope).
TEST_P (ProcessorRealtime, NothingAllocatesOrBlocksAfterWarmUp)
{
    const auto c = GetParam();
    VaroAudioProcessorWrapper p;
    p.modulationEngine.modulationFromVar (juce::JSON::parse (modulationSetup));
    auto layout = p.getBusesLayout();
    const auto main = c.mainChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    layout.inputBuses.getReference (0) = main;
    layout.outputBuses.getReference (0) = main;
    layout.inputBuses.getReference (1) = c.sidechainChannels == 0 ? juce::AudioChannelSet::disabled()
                                                                  : juce::AudioChannelSet::canonicalChannelSet (c.sidechainChannels);
    ASSERT_TRUE (p.setBusesLayout (layout));
    const int totalChannels = p.getTotalNumInputChannels();
    p.setRateAndBufferSizeDetails (c.sampleRate, c.blockSize);
    p.prepareToPlay (c.sampleRate, c.blockSize);
    setPlain (p, "mix", 70.0f);
    setPlain (p, "highpassEnabled", 1.0f);
    setPlain (p, "lowpassEnabled", 1.0f);

    std::atomic<int> nextBlock { 0 };
    constexpr int numBlocks = 400;

    auto processThread = [&] (int threadIndex)
    {
        juce::AudioBuffer<float> buffer (totalChannels, c.blockSize);
        juce::MidiBuffer midi;
        juce::Random random (42 + threadIndex);
        // The host hands the listener identifiers it already holds.
        const juce::String automated[] = { "morph", "gainScale", "qScale", "driveScale", "inputGain", "outputGain", "mix",
                                           "highpassFreq", "lowpassFreq", "highpassSlope", "lowpassSlope", "scaleKey", "scaleType" };
        const juce::String oversamplingId ("oversamplingFactor");

        auto fill = [&]
        {
            for (int ch = 0; ch < totalChannels; ++ch)
                for (int i = 0; i < c.blockSize; ++i)
                    buffer.setSample (ch, i, 0.5f * (random.nextFloat() * 2.0f - 1.0f));
        };

        for (;;)
        {
            int block = nextBlock.load();
            while (block < numBlocks && block % c.processThreads != threadIndex)
            {
                std::this_thread::yield();
                block = nextBlock.load();
            }
            if (block >= numBlocks)
                break;

            fill();
            const bool measured = block >= 20;

            // A host's automation on the audio thread: the parameter object changes, then our listener.
            const auto& id = automated[block % (int) std::size (automated)];
            auto* param = p.valueTreeState.getParameter (id);
            const float normalised = random.nextFloat();
            const float plain = param->convertFrom0to1 (normalised);

            if (block % 50 == 25)
                setPlain (p, "delta", (block / 50) % 2 == 0 ? 1.0f : 0.0f); // outside: the framework's path
            if (block % 60 == 30)
                setPlain (p, "bypass", (block / 60) % 2 == 0 ? 1.0f : 0.0f);
            if (block % 70 == 35)
                setPlain (p, (block / 70) % 2 == 0 ? "highpassEnabled" : "lowpassEnabled", (block / 140) % 2 == 0 ? 0.0f : 1.0f);

            // Every switch cross-fades: the host's bypass too, for a stretch of blocks now and then.
            const bool hostBypassed = block % 90 >= 80;

            if (measured)
            {
                VaroTest::RealtimeScope scope;
                p.parameterChanged (id, plain);
                if (block % 40 == 0)
                    p.parameterChanged (oversamplingId, (float) ((block / 40) % 5));
                if (hostBypassed)
                    p.processBlockBypassed (buffer, midi);
                else
                    p.processBlock (buffer, midi);
            }
            else
            {
                p.parameterChanged (id, plain);
                p.processBlock (buffer, midi);
            }

            nextBlock.store (block + 1);
        }
    };

    std::vector<std::thread> threads;
    for (int t = 0; t < c.processThreads; ++t)
        threads.emplace_back (processThread, t);

    // Meanwhile the message thread selects presets (handed over through the mailbox) and reads the
    // published band list and log, as the editor does.
    for (int i = 0; i < 40; ++i)
    {
        p.loadPresetByName (i % 2 == 0 ? "Comb Filter" : "Basic 4-Band Morph");
        juce::ignoreUnused (p.getInterpolatedBands(), p.drainBackendLogs());
        juce::Thread::sleep (2);
    }

    for (auto& t : threads)
        t.join();
    SUCCEED();
}

INSTANTIATE_TEST_SUITE_P (RatesAndBlocks, ProcessorRealtime,
                          ::testing::Values (Case { 44100.0, 32 }, Case { 48000.0, 512 }, Case { 96000.0, 1024 },
                                             Case { 48000.0, 97 }, Case { 48000.0, 256, 1, 2 }, Case { 44100.0, 128, 2, 1 },
                                             Case { 48000.0, 128, 2, 0, 2 }, Case { 44100.0, 64, 2, 1, 3 }),
                          caseName);
} // namespace
