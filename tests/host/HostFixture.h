#pragma once

#include "HostSession.h"

#include <gtest/gtest.h>

#include <functional>

namespace VaroHostTest
{
inline juce::String bundlePath() { return VARO_BUNDLE_PATH; }

/** Loads a fresh instance of the built bundle; fails the test when it cannot. */
std::unique_ptr<juce::AudioPluginInstance> loadFresh (double sampleRate = 48000.0, int blockSize = 512);

/** Sets a parameter through the host from the plug-in's own text ("64", "4x"). */
void setParam (juce::AudioPluginInstance& plugin, const juce::String& id, const juce::String& text);

/** Sets a parameter through the host from a normalised value. */
void setParamNormalised (juce::AudioPluginInstance& plugin, const juce::String& id, float normalised);

juce::AudioProcessorParameter& param (juce::AudioPluginInstance& plugin, const juce::String& id);

/** A parameter setting as the plug-in's own text. */
struct Setting
{
    const char* id;
    const char* text;
};

/** Loads a fresh stereo instance, applies the settings (before the first preparation, as a host
    restoring a project would), then prepares it; null (and a failed test) when it cannot. */
std::unique_ptr<juce::AudioPluginInstance> loadPrepared (double sampleRate, int blockSize,
                                                         std::initializer_list<Setting> settings = {},
                                                         const std::function<void (juce::AudioPluginInstance&)>& beforePrepare = {});

/** Lets the message thread deliver what is queued (latency changes reach the host this way). */
void pumpMessages (int milliseconds = 50);

/** The latency the host sees once pending notifications have been delivered. */
int reportedLatency (juce::AudioPluginInstance& plugin);

/** Renders in fixed blocks of the given size (other options as given). */
juce::AudioBuffer<float> renderBlocks (juce::AudioPluginInstance& plugin, const juce::AudioBuffer<float>& input,
                                       int blockSize, VaroHost::RenderOptions options = {});

/** A sum of steady sines of one amplitude each, the same on every channel. */
juce::AudioBuffer<float> sines (const std::vector<double>& frequencies, double amplitude, int channels,
                                int numSamples, double sampleRate);

/** Silence with one impulse of the given height at `at` on every channel. */
juce::AudioBuffer<float> impulse (int channels, int numSamples, int at, float height);

/** White noise, uniform in -amplitude..amplitude, reproducible from the seed, the same on every channel. */
juce::AudioBuffer<float> noise (int channels, int numSamples, float amplitude, juce::int64 seed = 1234);

/** The input signal of one channel delayed by `delay` samples (zeros before it). */
std::vector<float> delayed (const juce::AudioBuffer<float>& input, int channel, int delay);

/** The test's name parameter for INSTANTIATE_TEST_SUITE_P: letters, digits and underscores only. */
std::string sanitiseTestName (std::string name);
} // namespace VaroHostTest
