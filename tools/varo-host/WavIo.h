#pragma once

#include "HostSession.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace VaroHost
{
/** Reads a whole audio file into a buffer; false with an error text when it cannot. */
bool readAudioFile (const juce::File& file, juce::AudioBuffer<float>& out, double& sampleRate, juce::String& error);

/** Opens an audio file (WAV or AIFF) to be read a block at a time; null with an error text when
    it cannot be read. */
std::unique_ptr<SignalSource> openAudioFile (const juce::File& file, double& sampleRate, juce::String& error);

/** Writes a WAV file a block at a time (bits 16, 24 or 32 = float). The samples go to a hidden
    file beside the target; finish() completes it and only then renames it to the target's name,
    so the target is either the whole file or untouched (an older file of that name included).
    A writer destroyed before finish() succeeds removes its temporary file. */
class WavFileWriter
{
public:
    /** Creates the temporary file and writes the header; null with an error text when the file
        cannot be created. */
    static std::unique_ptr<WavFileWriter> create (const juce::File& target, double sampleRate, int numChannels,
                                                  int bits, juce::String& error);
    ~WavFileWriter();

    /** Appends numSamples samples of the first getNumChannels() channels of the block. */
    bool write (const juce::AudioBuffer<float>& block, int numSamples, juce::String& error);

    /** Writes the header, flushes to the disk and renames the file to the target's name. */
    bool finish (juce::String& error);

    int getNumChannels() const noexcept { return numChannels; }
    const juce::File& getTarget() const noexcept { return target; }
    const juce::File& getTemporaryFile() const noexcept { return temporary; }

    /** The temporary file's path as the C library takes it, for a signal handler that must
        remove the file without allocating. */
    const char* getTemporaryPath() const noexcept { return temporaryPath.data(); }

    /** What the file's stream saw (defined where the stream is). */
    struct StreamState;

private:
    WavFileWriter (const juce::File& target, const juce::File& temporary, int numChannels);

    const juce::File target, temporary;
    const int numChannels;
    std::vector<char> temporaryPath;
    std::shared_ptr<StreamState> state;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    bool finished = false;
};

/** Writes a buffer as a WAV file (bits 16, 24 or 32 = float). */
bool writeWavFile (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate, int bits,
                   juce::String& error);
} // namespace VaroHost
