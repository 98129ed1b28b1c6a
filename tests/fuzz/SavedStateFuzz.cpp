// The processor's saved state, as a host hands it back from a project file: setStateInformation
// with arbitrary bytes, then preparation and a few blocks of noise. The output stays finite, and the
// state the processor then saves restores to itself (save, restore, save gives the same bytes).
// Hangs are findings through libFuzzer's -timeout.

#include "fuzz/FuzzSupport.h"

#include "plugin/PluginProcessor.h"

namespace
{
juce::String textOf (const juce::MemoryBlock& state)
{
    // Only the processor's own output is shown, which is always a state block of UTF-8 text.
    return state.getSize() > 8 ? juce::String::fromUTF8 (static_cast<const char*> (state.getData()) + 8, (int) state.getSize() - 9)
                               : juce::String();
}

struct Fixture
{
    Fixture()
    {
        prepare (48000.0, 256);
        processor.getStateInformation (baseline);
    }

    void prepare (double sampleRate, int blockSize)
    {
        auto layout = processor.getBusesLayout();
        layout.inputBuses.getReference (0) = juce::AudioChannelSet::stereo();
        layout.outputBuses.getReference (0) = juce::AudioChannelSet::stereo();
        layout.inputBuses.getReference (1) = juce::AudioChannelSet::stereo();
        processor.setBusesLayout (layout);
        processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor.prepareToPlay (sampleRate, blockSize);
    }

    void processNoise (int blocks, int blockSize)
    {
        juce::AudioBuffer<float> buffer (4, blockSize);
        juce::MidiBuffer midi;

        for (int b = 0; b < blocks; ++b)
        {
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample (ch, i, 0.5f * (random.nextFloat() * 2.0f - 1.0f));

            processor.processBlock (buffer, midi);

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockSize; ++i)
                    VARO_FUZZ_CHECK (std::isfinite (buffer.getSample (ch, i)), "block " + juce::String (b));
        }
    }

    Varo::VaroAudioProcessorWrapper processor;
    juce::MemoryBlock baseline;
    juce::Random random { 1 };
};
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    VaroFuzz::initialise();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static Fixture f;

    if (size > (size_t) std::numeric_limits<int>::max())
        return -1;

    // Every input starts from the same processor state: the default preset, no modulators.
    f.processor.setStateInformation (f.baseline.getData(), (int) f.baseline.getSize());
    f.random.setSeed (1);

    f.processor.setStateInformation (data, (int) size);
    f.prepare (48000.0, 256);
    f.processNoise (4, 256);

    juce::MemoryBlock first, second;
    f.processor.getStateInformation (first);
    f.processor.setStateInformation (first.getData(), (int) first.getSize());
    f.processor.getStateInformation (second);
    VARO_FUZZ_CHECK (first == second, "save, restore, save changed the state:\n" + textOf (first) + "\n" + textOf (second));

    f.processor.drainBackendLogs();
    VaroFuzz::dispatchPendingMessages();
    return 0;
}
