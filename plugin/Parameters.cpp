/*
 * Builds the processor's parameters into a layout. The ParameterSet constructor creates each one
 * through add, which hands it to the layout and keeps a raw pointer in the matching field, so the
 * order of calls is the order of the layout. Floats made through addFloat become
 * WholeStepFloatParameter when their step is 1 or more, so hosts treat them as discrete.
 */
#include "plugin/Parameters.h"

#include "plugin/VaroConstants.h"

namespace Varo
{
namespace
{
    template <typename Param, typename... Args>
    Param* add (juce::AudioProcessorValueTreeState::ParameterLayout& layout, Args&&... args)
    {
        auto param = std::make_unique<Param> (std::forward<Args> (args)...);
        // The pointer is taken before the move; after it, param is empty and the layout owns the
        // object.
        auto* raw = param.get();
        layout.add (std::move (param));
        return raw;
    }

    // Both slope parameters share these choices and default to index 1, "12 dB/oct".
    const juce::StringArray slopeChoices { "6 dB/oct", "12 dB/oct", "24 dB/oct", "48 dB/oct" };

    // A float that moves in whole steps. JUCE reports a float parameter to VST3 hosts as
    // continuous whatever its interval; saying it is discrete lets the host see its 128 positions.
    class WholeStepFloatParameter final : public juce::AudioParameterFloat
    {
    public:
        using juce::AudioParameterFloat::AudioParameterFloat;

    private:
        // Uses the ranged base's count, which comes from the range's interval, instead of
        // AudioParameterFloat's own override.
        int getNumSteps() const override { return juce::RangedAudioParameter::getNumSteps(); }
        bool isDiscrete() const override { return true; }
    };
} // namespace

juce::AudioParameterFloat* ParameterSet::addFloat (juce::AudioProcessorValueTreeState::ParameterLayout& layout,
                                                   const juce::ParameterID& id,
                                                   const juce::String& name,
                                                   juce::NormalisableRange<float> range,
                                                   float defaultValue,
                                                   const juce::String& label)
{
    const auto attributes = juce::AudioParameterFloatAttributes().withLabel (label);
    // Of the four addFloat calls, only morph has a step of 1 or more and so gets the whole-step
    // type; the other three step by 0.01 and stay continuous.
    if (range.interval >= 1.0f)
        return add<WholeStepFloatParameter> (layout, id, name, range, defaultValue, attributes);
    return add<juce::AudioParameterFloat> (layout, id, name, range, defaultValue, attributes);
}

ParameterSet::ParameterSet (juce::AudioProcessorValueTreeState::ParameterLayout& layout)
{
    using Range = juce::NormalisableRange<float>;
    using Attributes = juce::AudioParameterFloatAttributes;

    // Morph runs from 0 to 127 in whole steps and starts at 0.
    morph      = addFloat (layout, ParamIDs::morph,      "Morph",     Range (0.0f, 127.0f, 1.0f, 1.0f),   0.0f, {});
    gainScale  = addFloat (layout, ParamIDs::gainScale,  "Intensity", Range (0.0f, 3.0f, 0.01f, 1.0f),   1.0f, "x");
    // Sharpness runs from -3 to 3 with a default of 0; the processor uses it as a power of two, so
    // 0 leaves Q unscaled.
    qScale     = addFloat (layout, ParamIDs::qScale,     "Sharpness", Range (-3.0f, 3.0f, 0.01f, 1.0f),  0.0f, {});
    driveScale = addFloat (layout, ParamIDs::driveScale, "Drive",     Range (0.0f, 3.0f, 0.01f, 1.0f),   0.1f, "x");

    // These go through add directly, so they stay plain continuous floats; the label comes from
    // the attributes.
    inputGain  = add<juce::AudioParameterFloat> (layout, ParamIDs::inputGain, "Input Gain",
                                                 Range (-24.0f, 24.0f, 0.1f, 1.0f), 0.0f, Attributes().withLabel ("dB"));
    outputGain = add<juce::AudioParameterFloat> (layout, ParamIDs::outputGain, "Output Gain",
                                                 Range (-24.0f, 24.0f, 0.1f, 1.0f), 0.0f, Attributes().withLabel ("dB"));
    mix        = add<juce::AudioParameterFloat> (layout, ParamIDs::mix, "Mix",
                                                 Range (0.0f, 100.0f, 0.1f, 1.0f), 100.0f, Attributes().withLabel ("%"));

    // Index 1, "2x", is the default.
    oversamplingFactor = add<juce::AudioParameterChoice> (layout, ParamIDs::oversamplingFactor, "Oversampling",
                                                          juce::StringArray { "Off", "2x", "4x", "8x", "16x" }, 1);

    // A skew of 0.3 gives more of the control's travel to low frequencies. The 1 Hz step does not
    // make these discrete, because they bypass addFloat.
    highpassFreq = add<juce::AudioParameterFloat> (layout, ParamIDs::highpassFreq, "Highpass Freq",
                                                   Range (20.0f, 20000.0f, 1.0f, 0.3f), 80.0f, Attributes().withLabel ("Hz"));
    lowpassFreq  = add<juce::AudioParameterFloat> (layout, ParamIDs::lowpassFreq, "Lowpass Freq",
                                                   Range (20.0f, 20000.0f, 1.0f, 0.3f), 10000.0f, Attributes().withLabel ("Hz"));

    highpassSlope = add<juce::AudioParameterChoice> (layout, ParamIDs::highpassSlope, "Highpass Slope", slopeChoices, 1);
    lowpassSlope  = add<juce::AudioParameterChoice> (layout, ParamIDs::lowpassSlope, "Lowpass Slope", slopeChoices, 1);

    // All four switches start off.
    highpassEnabled = add<juce::AudioParameterBool> (layout, ParamIDs::highpassEnabled, "Highpass Enabled", false);
    lowpassEnabled  = add<juce::AudioParameterBool> (layout, ParamIDs::lowpassEnabled, "Lowpass Enabled", false);
    bypass          = add<juce::AudioParameterBool> (layout, ParamIDs::bypass, "Bypass", false);
    delta           = add<juce::AudioParameterBool> (layout, ParamIDs::delta, "Delta", false);

    // The key starts at C and the scale type at "Off".
    scaleKey  = add<juce::AudioParameterChoice> (layout, ParamIDs::scaleKey, "Scale Key",
                                                 juce::StringArray { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" }, 0);
    scaleType = add<juce::AudioParameterChoice> (layout, ParamIDs::scaleType, "Scale Type",
                                                 juce::StringArray { "Off", "Major", "Minor", "Harmonic Min", "Penta Maj", "Penta Min", "Blues" }, 0);
}
} // namespace Varo
