/*
 * Checks that the host tool's streamed `render` writes exactly the bytes of an in-memory reference
 * render. Each `StreamCase` row becomes one test, and each test gets a fresh temporary folder that
 * holds the input WAVs, the modulation JSON and both output files. The tool runs first, as a child
 * process. `referenceRender` then rebuilds the same case in process: `wholeSignal` makes the whole
 * input, `wholeRender` processes it block by block into one buffer, and `writeWholeWav` writes
 * that buffer out. For sidechain cases the reference is also rendered without the sidechain bus,
 * and that output must differ.
 */
#include "HostFixture.h"

#include <juce_audio_formats/juce_audio_formats.h>

// `varo-host render` reads, processes and writes a block at a time. What it writes has to be,
// byte for byte, what the tool wrote when it held the whole input and the whole output in
// memory. That way of rendering is kept here, as the reference: the signal made whole, the file
// read whole, the render into one buffer, one WAV written at the end, Morph set from its text
// before every block.
namespace
{
using namespace VaroHostTest;

//==============================================================================
juce::AudioBuffer<float> wholeSignal (const juce::String& spec, int channels, int numSamples, double sampleRate)
{
    // Clearing matters because only channel 0 is generated below, "impulse" sets just one sample,
    // and an unknown spec must still return silence.
    juce::AudioBuffer<float> out (channels, numSamples);
    out.clear();
    // Needs at least one channel; the other channels are filled from this one at the end.
    auto* first = out.getWritePointer (0);

    if (spec == "sweep")
    {
        // Exponential sweep from 20 Hz up to the lower of 20 kHz and 0.45 × rate. At 48 kHz, 0.45
        // × 48000 = 21600, so f1 is 20000; at 44.1 kHz f1 becomes 19845.
        const double f0 = 20.0, f1 = juce::jmin (20000.0, sampleRate * 0.45);
        // With k = ln(f1/f0), the phase 2π·f0·T/k·(e^(t·k/T) − 1) has instantaneous frequency
        // f0·e^(t·k/T), which is f0 at t = 0 and exactly f1 at t = T.
        const double T = numSamples / sampleRate, k = std::log (f1 / f0);
        for (int i = 0; i < numSamples; ++i)
        {
            const double t = i / sampleRate;
            first[i] = (float) (0.25 * std::sin (juce::MathConstants<double>::twoPi * f0 * T / k * (std::exp (t / T * k) - 1.0)));
        }
    }
    else if (spec == "noise")
    {
        // The seed is fixed, so every call yields the same sequence in [-0.25, 0.25). The byte
        // comparison can only pass if this matches what the tool produces for `--signal noise`.
        juce::Random random (0x5eed);
        for (int i = 0; i < numSamples; ++i)
            first[i] = 0.25f * (random.nextFloat() * 2.0f - 1.0f);
    }
    else if (spec == "impulse")
    {
        // Guards against writing into a zero-length buffer.
        if (numSamples > 0)
            first[0] = 1.0f;
    }
    else if (spec.startsWith ("sine:"))
    {
        // Takes the text after the colon as the frequency, so "sine:440" gives 440 Hz, at
        // amplitude 0.5.
        const double hz = spec.fromFirstOccurrenceOf (":", false, false).getDoubleValue();
        for (int i = 0; i < numSamples; ++i)
            first[i] = (float) (0.5 * std::sin (juce::MathConstants<double>::twoPi * hz * i / sampleRate));
    }
    else
        ADD_FAILURE() << "no such signal in the reference: " << spec;

    // Every other channel is a copy of channel 0; with one channel the loop does nothing.
    for (int ch = 1; ch < channels; ++ch)
        out.copyFrom (ch, 0, out, 0, 0, numSamples);
    return out;
}

// Splits the input into blocks of `blockSize`, with a shorter last block; 47311 samples at 256
// give 184 full blocks and one of 207. Only the main output channels are kept.
juce::AudioBuffer<float> wholeRender (juce::AudioPluginInstance& plugin, const juce::AudioBuffer<float>& input,
                                      const juce::AudioBuffer<float>* sidechain, int blockSize,
                                      VaroHost::SimplePlayHead& playHead,
                                      const std::function<void (juce::int64)>& beforeBlock)
{
    const int mainIn = plugin.getMainBusNumInputChannels();
    const int mainOut = plugin.getMainBusNumOutputChannels();
    // Zero when the plugin was prepared without a sidechain bus, which makes the sidechain copy
    // loop a no-op.
    const int sidechainChannels = plugin.getTotalNumInputChannels() - mainIn;
    // A single buffer is processed in place, so it needs room for whichever side has more
    // channels.
    const int channels = juce::jmax (plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels());
    const int total = input.getNumSamples();

    juce::AudioBuffer<float> output (mainOut, total);
    juce::AudioBuffer<float> block (channels, blockSize);
    juce::MidiBuffer midi;
    plugin.setPlayHead (&playHead);

    for (int start = 0; start < total;)
    {
        const int n = juce::jmin (blockSize, total - start);
        // Shrinks to `n` for the last block without reallocating. Clearing afterwards leaves
        // output-only channels at zero rather than holding stale samples.
        block.setSize (channels, n, false, false, true);
        block.clear();
        for (int ch = 0; ch < mainIn; ++ch)
            block.copyFrom (ch, 0, input, juce::jmin (ch, input.getNumChannels() - 1), start, n);
        if (sidechain != nullptr)
            for (int ch = 0; ch < sidechainChannels; ++ch)
                block.copyFrom (mainIn + ch, 0, *sidechain, juce::jmin (ch, sidechain->getNumChannels() - 1), start, n);

        // Runs before `processBlock`, so the parameter change (Morph) is already in place for the
        // block that starts at `start`.
        if (beforeBlock)
            beforeBlock (start);
        // The play head reports the block's first sample as the transport position.
        playHead.samplePosition = start;
        midi.clear();
        plugin.processBlock (block, midi);

        for (int ch = 0; ch < mainOut; ++ch)
            output.copyFrom (ch, start, block, ch, 0, n);
        start += n;
    }
    // `playHead` belongs to the caller, so the plugin must not keep pointing at it after return.
    plugin.setPlayHead (nullptr);
    return output;
}

// The old file is deleted first because `juce::FileOutputStream` writes after any existing content
// rather than replacing it.
void writeWholeWav (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate, int bits)
{
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    ASSERT_TRUE (stream->openedOk());
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), sampleRate, (unsigned int) buffer.getNumChannels(), bits, {}, 0));
    ASSERT_NE (writer, nullptr);
    // The writer now owns the stream, so the `unique_ptr` lets go of it to avoid a second delete.
    // If an assertion fails earlier, the `unique_ptr` still frees the stream.
    stream.release();
    // The writer is destroyed at return, and the WAV is only complete once that has happened.
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples()));
}

//==============================================================================
// An envelope follower listening to the sidechain and moving Morph: the sidechain is heard.
const char* const sidechainFollower =
    R"({"lfos": [], "stepSequencers": [], "msegs": [], "envelopeFollowers": [{"id": 1, "attackMs": 2, "releaseMs": 40,)"
    R"( "sensitivity": 1, "detectionMode": 0, "enabled": true, "audioSource": 1, "filterEnabled": false, "filterType": 0,)"
    R"( "filterFrequency": 100, "targets": [{"targetId": "morph", "depth": 1}]}]})";

struct StreamCase
{
    const char* name;
    const char* inputFile;   // "" for a generated signal; else "mono16" or "stereo24", written by the test
    const char* signal;
    int channels;
    // Length of a generated signal; 0 in rows that read a file, whose length comes from the file.
    double seconds;
    int block;
    // Sample size of the output WAV, passed to the tool as `--bits` and to `writeWholeWav`.
    int bits;
    const char* preset;
    // Either "from..to", ramped across the render, or a single value held throughout.
    const char* morph;       // "" for none
    const char* sidechain;   // "" for none
};

// Makes gtest show the case name instead of dumping the struct's bytes.
void PrintTo (const StreamCase& c, std::ostream* os) { *os << c.name; }

// Block sizes include 300 and 200, which do not divide the inputs evenly. "sidechain_mono_file"
// feeds stereo input to a one-channel render, so only its first channel is used.
const StreamCase streamCases[] = {
    { "sweep_stereo", "", "sweep", 2, 1.3, 512, 32, "", "", "" },
    { "noise_mono_morph_odd_block", "", "noise", 1, 1.0, 300, 32, "Comb Filter", "0..127", "" },
    { "sine_stereo_24_bit", "", "sine:440", 2, 0.7, 128, 24, "", "", "" },
    { "file_stereo_morph", "stereo24", "", 2, 0, 256, 32, "Resonant Filter Sweep", "127..0", "" },
    { "file_mono_16_bit", "mono16", "", 1, 0, 512, 16, "", "", "" },
    { "file_mono_into_stereo", "mono16", "", 2, 0, 1024, 32, "", "64", "" },
    { "sidechain_stereo_morph", "", "noise", 2, 1.2, 512, 32, "", "0..40", "sine:150" },
    { "sidechain_mono_file", "stereo24", "", 1, 0, 200, 32, "", "", "sweep" },
};

class StreamedRender : public ::testing::TestWithParam<StreamCase>
{
protected:
    juce::TemporaryFile folderName;
    // Built from `folderName` as declared before it. `SetUp` creates it as a directory, and
    // `TearDown` removes it together with everything written inside.
    juce::File folder = folderName.getFile();

    void SetUp() override { ASSERT_TRUE (folder.createDirectory()); }
    void TearDown() override { folder.deleteRecursively(); }

    // Input files the tool and the reference both read: 44.1 kHz, a different tone on each
    // channel over noise, not a whole number of blocks long.
    juce::File writeInputFile (const juce::String& kind)
    {
        // Any kind other than "stereo24" gives a mono 16-bit file.
        const bool stereo = kind == "stereo24";
        // 47311 is not a whole number of blocks for any block size in the table; at 512 that is
        // 92.4 blocks.
        const int n = 47311;
        juce::AudioBuffer<float> b (stereo ? 2 : 1, n);
        juce::Random random (7);
        for (int ch = 0; ch < b.getNumChannels(); ++ch)
            for (int i = 0; i < n; ++i)
                b.setSample (ch, i, 0.3f * (float) std::sin (0.05 * (ch + 1) * i) + 0.1f * (random.nextFloat() - 0.5f));
        auto file = folder.getChildFile (kind + ".wav");
        writeWholeWav (file, b, 44100.0, stereo ? 24 : 16);
        return file;
    }

    // What the tool did before it streamed, step for step.
    static juce::AudioBuffer<float> referenceRender (const StreamCase& c, const juce::AudioBuffer<float>& input, double rate,
                                                     bool withSidechain)
    {
        auto plugin = loadFresh (rate, c.block);
        // With no plugin this returns an empty buffer, which then fails the size checks in the
        // test.
        if (plugin == nullptr)
            return {};
        juce::String error;
        // Prepared first without a sidechain; the state attributes are applied only after
        // preparing.
        EXPECT_TRUE (VaroHost::configureAndPrepare (*plugin, c.channels, 0, rate, c.block, error)) << error;
        juce::StringPairArray attributes;
        if (*c.preset != 0)
            attributes.set ("currentPresetName", c.preset);
        if (*c.sidechain != 0)
            attributes.set ("modulationState", sidechainFollower);
        if (attributes.size() > 0)
            EXPECT_TRUE (VaroHost::setStateAttributes (*plugin, attributes, error)) << error;

        VaroHost::SimplePlayHead playHead;
        playHead.sampleRate = rate;

        juce::AudioBuffer<float> sidechain;
        // When `withSidechain` is false the bus is never added, so the follower has nothing on the
        // sidechain to hear.
        if (*c.sidechain != 0 && withSidechain)
        {
            // Always two channels, as long as the input, then the plugin is released and
            // re-prepared with two sidechain inputs.
            sidechain = wholeSignal (c.sidechain, 2, input.getNumSamples(), rate);
            plugin->releaseResources();
            EXPECT_TRUE (VaroHost::configureAndPrepare (*plugin, c.channels, 2, rate, c.block, error)) << error;
        }

        std::function<void (juce::int64)> beforeBlock;
        if (*c.morph != 0)
        {
            const juce::String spec (c.morph);
            // "0..127" gives from 0 and to 127. A spec with no ".." gives from = to, as with "64".
            const auto from = spec.upToFirstOccurrenceOf ("..", false, false).getFloatValue();
            const auto to = spec.contains ("..") ? spec.fromFirstOccurrenceOf ("..", false, false).getFloatValue() : from;
            auto* morph = &param (*plugin, "morph");
            // Dividing by samples − 1 would put `to` on the final sample, but block starts never
            // reach it. Example: 48000 samples in blocks of 300 end on start 47700, which gives
            // 127 · 47700 / 47999 ≈ 126.2, rounded to 126.
            const auto total = (double) juce::jmax (1, input.getNumSamples() - 1);
            beforeBlock = [morph, from, to, total] (juce::int64 start)
            {
                const auto value = from + (to - from) * (float) ((double) start / total);
                // The value is rounded, turned into text and parsed back, so Morph lands on the
                // same normalised value the tool reaches from the text; it is then clamped to
                // 0..1.
                morph->setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, morph->getValueForText (juce::String (juce::roundToInt (value)))));
            };
        }
        // The sidechain buffer is passed only when one was made; otherwise it stays channel-less
        // and nullptr is passed.
        return wholeRender (*plugin, input, sidechain.getNumChannels() > 0 ? &sidechain : nullptr, c.block, playHead, beforeBlock);
    }

    // A file that is missing or unreadable gives an empty block, so the size checks fail.
    static juce::MemoryBlock bytesOf (const juce::File& f)
    {
        juce::MemoryBlock m;
        f.loadFileAsData (m);
        return m;
    }
};

TEST_P (StreamedRender, WritesTheFileTheWholeBufferRenderWrote)
{
    const auto& c = GetParam();
    // Generated signals use 48 kHz; file cases take their rate from the file (44.1 kHz).
    double rate = 48000.0;

    juce::File inputFile;
    juce::AudioBuffer<float> input;
    if (*c.inputFile != 0)
    {
        inputFile = writeInputFile (c.inputFile);
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (inputFile));
        ASSERT_NE (reader, nullptr);
        // The buffer takes the file's own channel count and length; `wholeRender` maps those
        // channels onto the plugin's.
        input.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&input, 0, (int) reader->lengthInSamples, 0, true, true);
        rate = reader->sampleRate;
    }
    else
        input = wholeSignal (c.signal, c.channels, (int) (c.seconds * rate), rate);

    // Written in every case but passed to the tool only for sidechain rows.
    const auto modulationFile = folder.getChildFile ("modulation.json");
    ASSERT_TRUE (modulationFile.replaceWithText (sidechainFollower));

    // The tool, streaming.
    // VARO_HOST_TOOL in the environment tries another build of the tool against the same reference.
    const auto tool = juce::SystemStats::getEnvironmentVariable ("VARO_HOST_TOOL", VARO_HOST_TOOL);
    juce::StringArray command { tool, "render", bundlePath(), "--out", folder.getChildFile ("streamed.wav").getFullPathName(),
                                "--block", juce::String (c.block), "--channels", juce::String (c.channels), "--bits", juce::String (c.bits) };
    if (inputFile != juce::File())
        command.addArray ({ "--in", inputFile.getFullPathName() });
    else
        command.addArray ({ "--signal", c.signal, "--seconds", juce::String (c.seconds), "--rate", juce::String (rate) });
    if (*c.preset != 0)
        command.addArray ({ "--preset", c.preset });
    if (*c.morph != 0)
        command.addArray ({ "--morph", c.morph });
    if (*c.sidechain != 0)
        command.addArray ({ "--sidechain-signal", c.sidechain, "--modulation", modulationFile.getFullPathName() });

    juce::ChildProcess child;
    ASSERT_TRUE (child.start (command));
    // The tool's output is collected so that a nonzero exit code is reported along with what it
    // printed.
    const auto printed = child.readAllProcessOutput();
    // Allows the tool up to 120 seconds.
    ASSERT_TRUE (child.waitForProcessToFinish (120000));
    ASSERT_EQ (child.getExitCode(), 0u) << printed;

    // The reference is rendered only after the tool has finished, with the same bit depth for its
    // WAV.
    const auto output = referenceRender (c, input, rate, true);
    const auto reference = folder.getChildFile ("whole.wav");
    writeWholeWav (reference, output, rate, c.bits);

    const auto streamed = bytesOf (folder.getChildFile ("streamed.wav"));
    const auto expected = bytesOf (reference);
    // More than 1000 bytes shows the reference holds audio and not just a header.
    ASSERT_GT (expected.getSize(), 1000u);
    // Checked apart from the content, so that a length mismatch is easy to read in the failure.
    EXPECT_EQ (streamed.getSize(), expected.getSize());
    EXPECT_TRUE (streamed == expected) << "the streamed file differs from the whole render's";

    // The case is what it says: the sidechain moves the sound (without its bus, the follower
    // listens to the main input and the output differs).
    if (*c.sidechain != 0)
    {
        const auto without = referenceRender (c, input, rate, false);
        bool differs = false;
        // Stops at the first sample that differs between the two renders.
        for (int ch = 0; ch < output.getNumChannels() && ! differs; ++ch)
            for (int i = 0; i < output.getNumSamples() && ! differs; ++i)
                differs = output.getSample (ch, i) != without.getSample (ch, i);
        EXPECT_TRUE (differs) << "the sidechain changed nothing";
    }
}

// Test names come from each row's `name` field.
INSTANTIATE_TEST_SUITE_P (Host, StreamedRender, ::testing::ValuesIn (streamCases),
                          [] (const auto& info) { return std::string (info.param.name); });
} // namespace
