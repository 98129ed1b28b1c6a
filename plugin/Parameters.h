#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace Varo
{
/** Non-owning pointers to the processor's 18 parameters, in identifier order. The value-tree state
    owns the parameter objects; the pointers stay valid for the processor's whole life. */
struct ParameterSet
{
    /** Creates the 18 parameters into the layout, in order, and keeps their pointers. */
    explicit ParameterSet (juce::AudioProcessorValueTreeState::ParameterLayout& layout);

    juce::AudioParameterFloat* morph = nullptr;
    juce::AudioParameterFloat* gainScale = nullptr;
    juce::AudioParameterFloat* qScale = nullptr;
    juce::AudioParameterFloat* driveScale = nullptr;
    juce::AudioParameterFloat* inputGain = nullptr;
    juce::AudioParameterFloat* outputGain = nullptr;
    juce::AudioParameterFloat* mix = nullptr;
    juce::AudioParameterChoice* oversamplingFactor = nullptr;
    juce::AudioParameterFloat* highpassFreq = nullptr;
    juce::AudioParameterFloat* lowpassFreq = nullptr;
    juce::AudioParameterChoice* highpassSlope = nullptr;
    juce::AudioParameterChoice* lowpassSlope = nullptr;
    juce::AudioParameterBool* highpassEnabled = nullptr;
    juce::AudioParameterBool* lowpassEnabled = nullptr;
    juce::AudioParameterBool* bypass = nullptr;
    juce::AudioParameterBool* delta = nullptr;
    juce::AudioParameterChoice* scaleKey = nullptr;
    juce::AudioParameterChoice* scaleType = nullptr;

private:
    static juce::AudioParameterFloat* addFloat (juce::AudioProcessorValueTreeState::ParameterLayout& layout,
                                                const juce::ParameterID& id,
                                                const juce::String& name,
                                                juce::NormalisableRange<float> range,
                                                float defaultValue,
                                                const juce::String& label);
};

/** A switch reads as on at 0.5 or more. */
inline bool isOn (const juce::AudioParameterBool& p) noexcept
{
    return static_cast<const juce::AudioProcessorParameter&> (p).getValue() >= 0.5f;
}
} // namespace Varo
