#include "WavIo.h"

namespace VaroHost
{
bool readAudioFile (const juce::File& file, juce::AudioBuffer<float>& out, double& sampleRate, juce::String& error)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
    {
        error = "cannot read audio file: " + file.getFullPathName();
        return false;
    }
    if (reader->lengthInSamples > (juce::int64) std::numeric_limits<int>::max())
    {
        error = "audio file too long: " + file.getFullPathName();
        return false;
    }
    out.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&out, 0, (int) reader->lengthInSamples, 0, true, true);
    sampleRate = reader->sampleRate;
    return true;
}

bool writeWavFile (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate, int bits,
                   juce::String& error)
{
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    if (! stream->openedOk())
    {
        error = "cannot write " + file.getFullPathName();
        return false;
    }
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), sampleRate, (unsigned int) buffer.getNumChannels(), bits, {}, 0));
    if (writer == nullptr)
    {
        error = "cannot create a WAV writer for " + juce::String (bits) + " bits";
        return false;
    }
    stream.release(); // the writer owns it now
    if (! writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples()))
    {
        error = "write failed: " + file.getFullPathName();
        return false;
    }
    return true;
}
} // namespace VaroHost
