#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <array>

namespace Varo
{
namespace ParamIDs
{
    // Identifier order is the layout order, the ParameterSet order and the host's parameter order.
    inline const juce::ParameterID morph              { "morph", 1 };
    inline const juce::ParameterID gainScale          { "gainScale", 1 };
    inline const juce::ParameterID qScale             { "qScale", 1 };
    inline const juce::ParameterID driveScale         { "driveScale", 1 };
    inline const juce::ParameterID inputGain          { "inputGain", 1 };
    inline const juce::ParameterID outputGain         { "outputGain", 1 };
    inline const juce::ParameterID mix                { "mix", 1 };
    inline const juce::ParameterID oversamplingFactor { "oversamplingFactor", 1 };
    inline const juce::ParameterID highpassFreq       { "highpassFreq", 1 };
    inline const juce::ParameterID lowpassFreq        { "lowpassFreq", 1 };
    inline const juce::ParameterID highpassSlope      { "highpassSlope", 1 };
    inline const juce::ParameterID lowpassSlope       { "lowpassSlope", 1 };
    inline const juce::ParameterID highpassEnabled    { "highpassEnabled", 1 };
    inline const juce::ParameterID lowpassEnabled     { "lowpassEnabled", 1 };
    inline const juce::ParameterID bypass             { "bypass", 1 };
    inline const juce::ParameterID delta              { "delta", 1 };
    inline const juce::ParameterID scaleKey           { "scaleKey", 1 };
    inline const juce::ParameterID scaleType          { "scaleType", 1 };
} // namespace ParamIDs

inline constexpr int numParameters = 18;

/** The name of the factory preset that a first preparation selects. */
inline const juce::String defaultPresetName { "Basic 4-Band Morph" };

/** The page's local development server: the one address besides the resource root that the
    web view may navigate to, and the one origin the resource provider admits. */
inline const juce::String devServerUrl { "http://localhost:5173/" };

/** 2049 linear gains for -102.4 dB .. +102.4 dB in 0.1 dB steps; entry 1024 is exactly 1. */
inline constexpr int dbToGainTableSize = 2049;
const std::array<float, dbToGainTableSize>& dbToGainTable() noexcept;

/** Table lookup: the index is the truncated (dB + 102.4) x 10 in single precision, clamped to the
    table. Quantises downward to the 0.1 dB grid; NaN reads entry 0. */
float dbToGainLookup (float gainDb) noexcept;

/** Gain conversion used for the input and output gains: 0 at or below -100 dB, else 10^(dB/20). */
inline float decibelsToGain (float dB) noexcept
{
    return dB > -100.0f ? std::pow (10.0f, dB * 0.05f) : 0.0f;
}
} // namespace Varo
