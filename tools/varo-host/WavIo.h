#pragma once

#include "HostSession.h"
#include "OutputFile.h"

#include "platform/FileInput.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <sys/types.h>

namespace VaroHost
{
/** The sample rates the tool renders at, given (--rate) or read from an input file. */
constexpr double minSampleRate = 8000.0, maxSampleRate = 384000.0;

/** The most channels an input file may have (the render reads the first ones). */
constexpr int maxInputChannels = 64;

/** "a folder", "a FIFO", "a device", "a socket", "a symbolic link" for the mode stat gives. */
juce::String describeFileKind (mode_t mode);

/** Why the file at path could not be opened or read, from the status Varo::Platform::openRegularFile
    or readRegularFile (with maxBytes) gave: "no such file", "it is a FIFO, not a regular file", ...;
    empty for ok. */
juce::String describeReadProblem (const std::string& path, Varo::Platform::FileReadStatus status, size_t maxBytes);

/** Reads a whole WAV file into a buffer; false with an error text when it cannot. */
bool readAudioFile (const juce::File& file, juce::AudioBuffer<float>& out, double& sampleRate, juce::String& error);

/** Opens a WAV file (RIFF or RF64; PCM of 8 to 32 bits or 32-bit float) to be read a block at a
    time, as a regular file only (Varo::Platform::openRegularFile: a FIFO or a device there is never
    waited on). The file is read for what it holds: every chunk size is held against the file's size,
    and a data chunk that declares more than the file holds (an RF64 size of any width included) is
    refused ("truncated: N of M frames"); more than 4096 chunks before the data are refused as such.
    Null with an error text naming the reason (a format the tool does not read is named, a sample
    rate outside minSampleRate..maxSampleRate, no audio). */
std::unique_ptr<SignalSource> openAudioFile (const juce::File& file, double& sampleRate, juce::String& error);

/** Writes a WAV file a block at a time (bits 16, 24 or 32 = float) through an OutputFile: the
    target is either the whole file or untouched (an older file of that name included). Only a
    regular file or a new name is written (outputTargetProblem), checked on creation and again
    before the rename. A writer destroyed before finish() succeeds removes its temporary file at
    once, without syncing it to the disk. */
class WavFileWriter
{
public:
    /** Creates the temporary file and writes the header; null with an error text when the file
        cannot be created. The target is an absolute path (absolutePath). */
    static std::unique_ptr<WavFileWriter> create (const std::string& target, double sampleRate, int numChannels,
                                                  int bits, juce::String& error);
    ~WavFileWriter();

    /** Appends numSamples samples of the first getNumChannels() channels of the block. */
    bool write (const juce::AudioBuffer<float>& block, int numSamples, juce::String& error);

    /** Writes the header, flushes to the disk and renames the file to the target's name. */
    bool finish (juce::String& error);

    int getNumChannels() const noexcept { return numChannels; }

    /** The temporary file's path as the C library takes it, for a signal handler that must
        remove the file without allocating. */
    const char* getTemporaryPath() const noexcept { return file->getTemporaryPath(); }

    /** What the file's stream saw (defined where the stream is). */
    struct StreamState;

private:
    WavFileWriter (std::unique_ptr<OutputFile> file, int numChannels);

    std::unique_ptr<OutputFile> file;
    const int numChannels;
    std::shared_ptr<StreamState> state;
    std::unique_ptr<juce::AudioFormatWriter> writer;
};

/** Writes a buffer as a WAV file (bits 16, 24 or 32 = float). */
bool writeWavFile (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate, int bits,
                   juce::String& error);
} // namespace VaroHost
