/*
 * Tests VaroAudioProcessorWrapper as a host sees it: the order, IDs, ranges, defaults and labels
 * of its eighteen parameters, its buses and the layouts it accepts, state saved by one instance
 * and loaded into another, and repeated creation, preparation and processing. Each test builds its
 * own instance, so settings made in one test never reach another.
 */
#include "plugin/PluginProcessor.h"
#include "plugin/VaroConstants.h"

#include <gtest/gtest.h>

namespace
{
using Varo::VaroAudioProcessorWrapper;

// Expected attributes of one float parameter, with range and default in the parameter's own units
// rather than 0 to 1.
struct FloatCase
{
    const char* id;
    const char* name;
    float start, end, interval, skew, defaultValue;
    const char* label;
};

// Both frequency parameters have a skew of 0.3, which gives the low frequencies more of the
// normalised range.
const FloatCase floatCases[] = {
    { "morph", "Morph", 0.0f, 127.0f, 1.0f, 1.0f, 0.0f, "" },
    { "gainScale", "Intensity", 0.0f, 3.0f, 0.01f, 1.0f, 1.0f, "x" },
    { "qScale", "Sharpness", -3.0f, 3.0f, 0.01f, 1.0f, 0.0f, "" },
    { "driveScale", "Drive", 0.0f, 3.0f, 0.01f, 1.0f, 0.1f, "x" },
    { "inputGain", "Input Gain", -24.0f, 24.0f, 0.1f, 1.0f, 0.0f, "dB" },
    { "outputGain", "Output Gain", -24.0f, 24.0f, 0.1f, 1.0f, 0.0f, "dB" },
    { "mix", "Mix", 0.0f, 100.0f, 0.1f, 1.0f, 100.0f, "%" },
    { "highpassFreq", "Highpass Freq", 20.0f, 20000.0f, 1.0f, 0.3f, 80.0f, "Hz" },
    { "lowpassFreq", "Lowpass Freq", 20.0f, 20000.0f, 1.0f, 0.3f, 10000.0f, "Hz" },
};

// Each parameter must carry its expected ID and version hint 1, and getBypassParameter returns
// null even though a parameter with the ID bypass exists.
TEST (ParameterLayout, EighteenParametersInOrder)
{
    VaroAudioProcessorWrapper p;
    const char* expected[] = { "morph", "gainScale", "qScale", "driveScale", "inputGain", "outputGain", "mix",
                               "oversamplingFactor", "highpassFreq", "lowpassFreq", "highpassSlope", "lowpassSlope",
                               "highpassEnabled", "lowpassEnabled", "bypass", "delta", "scaleKey", "scaleType" };
    const auto& params = p.getParameters();
    ASSERT_EQ (params.size(), 18);
    for (int i = 0; i < 18; ++i)
    {
        auto* withId = dynamic_cast<juce::HostedAudioProcessorParameter*> (params[i]);
        ASSERT_NE (withId, nullptr);
        EXPECT_EQ (withId->getParameterID(), juce::String (expected[i])) << i;
        EXPECT_EQ (withId->getVersionHint(), 1) << i;
    }
    EXPECT_EQ (p.getBypassParameter(), nullptr);
}

TEST (ParameterLayout, FloatRangesDefaultsAndLabels)
{
    VaroAudioProcessorWrapper p;
    for (const auto& c : floatCases)
    {
        auto* param = dynamic_cast<juce::AudioParameterFloat*> (p.valueTreeState.getParameter (c.id));
        ASSERT_NE (param, nullptr) << c.id;
        // The 100-character limit is long enough that no name here is shortened.
        EXPECT_EQ (param->getName (100), juce::String (c.name)) << c.id;
        EXPECT_EQ (param->range.start, c.start) << c.id;
        EXPECT_EQ (param->range.end, c.end) << c.id;
        EXPECT_FLOAT_EQ (param->range.interval, c.interval) << c.id;
        EXPECT_FLOAT_EQ (param->range.skew, c.skew) << c.id;
        EXPECT_FALSE (param->range.symmetricSkew) << c.id;
        EXPECT_FLOAT_EQ (param->get(), c.defaultValue) << c.id;
        // The default is checked twice: as the current value of a fresh instance and as the
        // normalised default converted back through the range.
        EXPECT_FLOAT_EQ (param->convertFrom0to1 (static_cast<juce::AudioProcessorParameter*> (param)->getDefaultValue()), c.defaultValue) << c.id;
        EXPECT_EQ (param->getLabel(), juce::String (c.label)) << c.id;
    }
}

// With JUCE's skew formula the normalised midpoint maps to 20 + 19980 × 0.5^(1/0.3), about 2002
// Hz, far below the arithmetic middle near 10010 Hz.
TEST (ParameterLayout, SkewedFrequencyMiddleLiesFarBelowTheArithmeticMiddle)
{
    VaroAudioProcessorWrapper p;
    for (auto* param : { p.parameterSet.highpassFreq, p.parameterSet.lowpassFreq })
        EXPECT_LT (param->convertFrom0to1 (0.5f), 3000.0f);
}

TEST (ParameterLayout, ChoicesAndSwitches)
{
    VaroAudioProcessorWrapper p;
    auto& s = p.parameterSet;
    EXPECT_EQ (s.oversamplingFactor->choices, juce::StringArray ({ "Off", "2x", "4x", "8x", "16x" }));
    // The oversampling choice defaults to index 1, the "2x" entry.
    EXPECT_EQ (s.oversamplingFactor->getIndex(), 1);
    EXPECT_EQ (s.oversamplingFactor->getCurrentValueAsText(), "2x");
    for (auto* slope : { s.highpassSlope, s.lowpassSlope })
    {
        EXPECT_EQ (slope->choices, juce::StringArray ({ "6 dB/oct", "12 dB/oct", "24 dB/oct", "48 dB/oct" }));
        EXPECT_EQ (slope->getCurrentValueAsText(), "12 dB/oct");
    }
    EXPECT_EQ (s.scaleKey->choices.size(), 12);
    EXPECT_EQ (s.scaleKey->choices[1], "C#");
    EXPECT_EQ (s.scaleKey->getCurrentValueAsText(), "C");
    EXPECT_EQ (s.scaleType->choices,
               juce::StringArray ({ "Off", "Major", "Minor", "Harmonic Min", "Penta Maj", "Penta Min", "Blues" }));
    EXPECT_EQ (s.scaleType->getCurrentValueAsText(), "Off");
    // Morph runs from 0 to 127 with an interval of 1, which gives 128 steps and makes it discrete.
    EXPECT_EQ (static_cast<juce::AudioProcessorParameter*> (s.morph)->getNumSteps(), 128);
    EXPECT_TRUE (static_cast<juce::AudioProcessorParameter*> (s.morph)->isDiscrete());
    EXPECT_FALSE (static_cast<juce::AudioProcessorParameter*> (s.gainScale)->isDiscrete());

    // Morph moves in whole steps: any normalised value lands on an integer.
    for (float n : { 0.1f, 0.5f, 0.77f, 0.999f })
    {
        // setValueNotifyingHost takes a normalised value and get returns the real value snapped to
        // the interval, so 0.5 lands on a whole number instead of 63.5.
        s.morph->setValueNotifyingHost (n);
        EXPECT_EQ (s.morph->get(), std::round (s.morph->get())) << n;
    }

    // Each switch starts off, both by its own value and through Varo::isOn.
    for (auto* sw : { s.highpassEnabled, s.lowpassEnabled, s.bypass, s.delta })
    {
        EXPECT_FALSE (sw->get());
        EXPECT_FALSE (Varo::isOn (*sw));
    }
}

TEST (ParameterLayout, SwitchValueOfExactlyHalfCountsAsOn)
{
    VaroAudioProcessorWrapper p;
    p.parameterSet.delta->setValueNotifyingHost (0.5f);
    EXPECT_TRUE (Varo::isOn (*p.parameterSet.delta));
    p.parameterSet.delta->setValueNotifyingHost (0.49f);
    EXPECT_FALSE (Varo::isOn (*p.parameterSet.delta));
}

TEST (ProcessorShell, FreshInstance)
{
    VaroAudioProcessorWrapper p;
    EXPECT_EQ (p.getName(), "Varo Pro");
    EXPECT_EQ (p.getProgramName (0), "Default");
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_TRUE (p.getCurrentPresetName().isEmpty());
    EXPECT_EQ (p.getCurrentPreset(), nullptr);
    EXPECT_TRUE (p.interpolatedBands.isEmpty());
    EXPECT_EQ (p.editorWidth, 1024);
    EXPECT_EQ (p.editorHeight, 768);
    EXPECT_TRUE (p.modulationSidebarCollapsed);
    // Both spectra start at -90 in every bin.
    for (auto v : p.inputSpectrum) EXPECT_EQ (v, -90.0f);
    for (auto v : p.outputSpectrum) EXPECT_EQ (v, -90.0f);
    EXPECT_EQ (p.valueTreeState.state.getType().toString(), "STATE");
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
}

TEST (ProcessorShell, Buses)
{
    VaroAudioProcessorWrapper p;
    ASSERT_EQ (p.getBusCount (true), 2);
    ASSERT_EQ (p.getBusCount (false), 1);
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (true, 1)->getName(), "Sidechain");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_TRUE (p.getBus (true, 0)->isEnabled());
    // The sidechain input exists but starts disabled, with stereo as its default layout.
    EXPECT_FALSE (p.getBus (true, 1)->isEnabled());
    EXPECT_EQ (p.getBus (true, 1)->getDefaultLayout(), juce::AudioChannelSet::stereo());
}

struct LayoutCase
{
    juce::AudioChannelSet in, sidechain, out;
    bool accepted;
};

TEST (ProcessorShell, LayoutTable)
{
    using S = juce::AudioChannelSet;
    // Main input and output must match and be mono or stereo, while the sidechain may be disabled,
    // mono or stereo whatever the main layout is: a mono main with a stereo sidechain is accepted,
    // a 5.1 sidechain is not.
    const LayoutCase cases[] = {
        { S::mono(), S::disabled(), S::mono(), true },
        { S::stereo(), S::disabled(), S::stereo(), true },
        { S::stereo(), S::mono(), S::stereo(), true },
        { S::stereo(), S::stereo(), S::stereo(), true },
        { S::mono(), S::stereo(), S::mono(), true },
        { S::mono(), S::disabled(), S::stereo(), false },
        { S::stereo(), S::disabled(), S::mono(), false },
        { S::create5point1(), S::disabled(), S::create5point1(), false },
        { S::createLCR(), S::disabled(), S::createLCR(), false },
        { S::stereo(), S::create5point1(), S::stereo(), false },
    };
    VaroAudioProcessorWrapper p;
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.inputBuses.add (c.sidechain);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (p.checkBusesLayoutSupported (layout), c.accepted)
            << c.in.getDescription() << " + " << c.sidechain.getDescription() << " -> " << c.out.getDescription();
    }
}

// The block outlives the instance that wrote it, so only the saved bytes link the two instances.
TEST (ProcessorShell, ParametersRoundTripThroughStateIntoAFreshInstance)
{
    juce::MemoryBlock block;
    {
        VaroAudioProcessorWrapper a;
        // Values are given in real units and converted to the normalised form
        // setValueNotifyingHost takes: morph 64 and scale type index 3.
        a.parameterSet.morph->setValueNotifyingHost (a.parameterSet.morph->convertTo0to1 (64.0f));
        a.parameterSet.scaleType->setValueNotifyingHost (a.parameterSet.scaleType->convertTo0to1 (3.0f));
        a.parameterSet.delta->setValueNotifyingHost (1.0f);
        // The editor width is not a parameter, yet it is expected back, so the saved state carries
        // it too.
        a.editorWidth = 900;
        a.getStateInformation (block);
    }
    VaroAudioProcessorWrapper b;
    b.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_FLOAT_EQ (b.parameterSet.morph->get(), 64.0f);
    EXPECT_EQ (b.parameterSet.scaleType->getIndex(), 3);
    EXPECT_TRUE (b.parameterSet.delta->get());
    EXPECT_EQ (b.editorWidth, 900);
}

// Fifty instances each go through a host's order of calls: sizes set, prepare, one cleared stereo
// block of 256 samples, release and destruction; the test passes if none of it crashes.
TEST (ProcessorShell, ManyInstancesCreatedAndDestroyed)
{
    for (int i = 0; i < 50; ++i)
    {
        auto p = std::make_unique<VaroAudioProcessorWrapper>();
        p->setRateAndBufferSizeDetails (48000.0, 256);
        p->prepareToPlay (48000.0, 256);
        juce::AudioBuffer<float> buffer (2, 256);
        buffer.clear();
        juce::MidiBuffer midi;
        p->processBlock (buffer, midi);
        p->releaseResources();
    }
    SUCCEED();
}
} // namespace
