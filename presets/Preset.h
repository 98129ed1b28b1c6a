#pragma once

#include <juce_core/juce_core.h>

#include <memory>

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

/** Presets are shared between threads as immutable snapshots: an edit makes a new copy. */
using PresetPtr = std::shared_ptr<const Preset>;

/** "tanh", "softclip", "hardclip" or "tube" (ignoring case) give 1 to 4; any other text gives 0. */
int32_t satTypeFromString (const juce::String& name);

/** 1 to 4 give their names; 0 and every other code give "none". */
juce::String satTypeToString (int32_t code);

/** True when the engine can play the preset: at least two states, numPoints above 0 and every
    state holding exactly numPoints points. */
bool isPlayable (const Preset& preset) noexcept;
} // namespace Varo
