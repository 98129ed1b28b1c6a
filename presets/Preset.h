#pragma once

#include <juce_core/juce_core.h>

namespace Varo
{
/** One point of a preset state; the band engine calls it a band. */
struct EqPoint
{
    float freq = 1000.0f;
    float q = 1.0f;
    float gain = 0.0f;
    float drive = 0.0f;
    int32_t satType = 0;
};

/** A preset: a number of points and the states the morph moves through. A value type. */
struct Preset
{
    juce::String name;
    juce::StringArray categoryPath;
    int32_t numPoints = 0;
    juce::Array<juce::Array<EqPoint>> states;
    juce::var modulation;
};
} // namespace Varo
