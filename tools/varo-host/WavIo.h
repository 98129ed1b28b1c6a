#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace VaroHost
{
/** Reads a whole audio file into a buffer; false with an error text when it cannot. */
bool readAudioFile (const juce::File& file, juce::AudioBuffer<float>& out, double& sampleRate, juce::String& error);

/** Writes a buffer as a WAV file (bits 16, 24 or 32 = float). */
bool writeWavFile (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate, int bits,
                   juce::String& error);
} // namespace VaroHost
