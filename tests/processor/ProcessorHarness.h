#pragma once

#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

namespace VaroTest
{
/** A processor hosted in-process, as a host would drive it (buses, rate, blocks). */
struct Harness
{
    Varo::VaroAudioProcessorWrapper processor;
    int blockSize = 512;

    void prepare (double sampleRate = 48000.0, int block = 512, int mainChannels = 2, int sidechainChannels = 0);

    /** Sets a parameter from its plain value, notifying the listener as a host would. */
    void set (const juce::String& id, float plainValue);

    /** Runs the whole buffer through the processor in blocks of blockSize. */
    void process (juce::AudioBuffer<float>& buffer);

    /** Processes silence for a while (lets ramps settle). */
    void settle (double seconds = 0.2);

    /** What the processor's timer does on the message thread: reports latency, brings the band
        list up to the newest request. */
    void handOver() { processor.publishPendingChanges(); }

    bool logContains (const juce::StringArray& lines, const juce::String& text) const;
};

juce::AudioBuffer<float> sine (double hz, double sampleRate, int numSamples, float amplitude = 0.5f, int channels = 2);
juce::AudioBuffer<float> noise (int numSamples, float amplitude = 0.25f, int channels = 2, int seed = 7);

/** Amplitude of the component at hz (least squares over the range). */
double amplitudeAt (const float* data, int numSamples, double hz, double sampleRate);

bool allFinite (const juce::AudioBuffer<float>& buffer);

bool sameBands (const juce::Array<Varo::EqPoint>& a, const juce::Array<Varo::EqPoint>& b);
} // namespace VaroTest
