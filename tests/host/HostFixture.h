#pragma once

#include "HostSession.h"

#include <gtest/gtest.h>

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
} // namespace VaroHostTest
