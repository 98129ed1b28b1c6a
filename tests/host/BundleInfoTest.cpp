/*
 * Checks what the built VST3 bundle exposes. It reads the class list from the bundle's factory
 * info. Through instances from loadFresh it also checks: the parameters in order with their names,
 * units, texts and step counts; the bus layouts accepted; a state round trip into a second
 * instance; and repeated load, process and unload. The expected parameter table is matched by
 * index, so its row order must be the plug-in's order.
 */
#include "HostFixture.h"

namespace
{
using namespace VaroHostTest;

TEST (BundleFactory, RegistersTheAudioAndControllerClasses)
{
    juce::String error;
    auto info = VaroHost::readFactoryInfo (bundlePath(), error);
    ASSERT_TRUE (info.has_value()) << error;
    EXPECT_EQ (info->vendor, "Halden Studios");

    // Each of the two categories must appear exactly once. Class fields are checked only for those
    // two, and any other category is ignored.
    int audio = 0, controller = 0;
    for (const auto& c : info->classes)
    {
        if (c.category == "Audio Module Class") ++audio;
        if (c.category == "Component Controller Class") ++controller;
        if (c.category == "Audio Module Class" || c.category == "Component Controller Class")
        {
            EXPECT_EQ (c.name, "Varo Pro");
            EXPECT_EQ (c.vendor, "Halden Studios");
            EXPECT_EQ (c.version, "0.2.0");
            EXPECT_EQ (c.subCategories, "Fx|EQ");
            EXPECT_EQ (c.sdkVersion, "VST 3.7.12");
        }
    }
    EXPECT_EQ (audio, 1);
    EXPECT_EQ (controller, 1);
}

TEST (BundleFactory, ClassIdsComeFromTheManufacturerAndPluginCodes)
{
    juce::String error;
    auto info = VaroHost::readFactoryInfo (bundlePath(), error);
    ASSERT_TRUE (info.has_value()) << error;
    for (const auto& c : info->classes)
        if (c.category == "Audio Module Class")
            // JUCE builds the component's class id from "Manu" and "VrPl" (as ASCII hex).
            EXPECT_TRUE (c.cid.contains ("4D616E75") && c.cid.contains ("5672506C")) << c.cid;
}

struct ParamRow
{
    const char* id;
    const char* name;
    const char* label;
    const char* minText;
    const char* maxText;
    const char* defaultText;
    int numSteps; // as JUCE's VST3 hosting reports it: stepCount + 1, or the default for continuous
};

// JUCE's default step count for a parameter without steps, the largest int.
constexpr int continuous = 0x7fffffff;

// Rows follow the plug-in's parameter order. The texts are the plug-in's own for normalised 0, 1
// and the default value.
const ParamRow expectedParams[] = {
    { "morph", "Morph", "", "0", "127", "0", 128 }, // VST3 stepCount 127
    { "gainScale", "Intensity", "x", "0.00", "3.00", "1.00", continuous },
    { "qScale", "Sharpness", "", "-3.00", "3.00", "0.00", continuous },
    { "driveScale", "Drive", "x", "0.00", "3.00", "0.10", continuous },
    { "inputGain", "Input Gain", "dB", "-24.0", "24.0", "0.0", continuous },
    { "outputGain", "Output Gain", "dB", "-24.0", "24.0", "0.0", continuous },
    { "mix", "Mix", "%", "0.0", "100.0", "100.0", continuous },
    { "oversamplingFactor", "Oversampling", "", "Off", "16x", "2x", 5 },
    { "highpassFreq", "Highpass Freq", "Hz", "20", "20000", "80", continuous },
    { "lowpassFreq", "Lowpass Freq", "Hz", "20", "20000", "10000", continuous },
    { "highpassSlope", "Highpass Slope", "", "6 dB/oct", "48 dB/oct", "12 dB/oct", 4 },
    { "lowpassSlope", "Lowpass Slope", "", "6 dB/oct", "48 dB/oct", "12 dB/oct", 4 },
    { "highpassEnabled", "Highpass Enabled", "", "Off", "On", "Off", 2 },
    { "lowpassEnabled", "Lowpass Enabled", "", "Off", "On", "Off", 2 },
    { "bypass", "Bypass", "", "Off", "On", "Off", 2 },
    { "delta", "Delta", "", "Off", "On", "Off", 2 },
    { "scaleKey", "Scale Key", "", "C", "B", "C", 12 },
    { "scaleType", "Scale Type", "", "Off", "Blues", "Off", 7 },
};

TEST (BundleParameters, EighteenInOrderThenTheHostBypass)
{
    auto plugin = loadFresh();
    ASSERT_NE (plugin, nullptr);
    const auto& params = plugin->getParameters();
    // Eighteen plug-in parameters plus the bypass parameter the hosting layer appends, 19 in all.
    ASSERT_EQ (params.size(), 19);

    for (int i = 0; i < 18; ++i)
    {
        const auto& row = expectedParams[i];
        auto* p = params[i];
        // Only hosted parameters carry a parameter ID, so a failed cast stops the row.
        auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p);
        ASSERT_NE (hosted, nullptr);
        SCOPED_TRACE (row.id);
        // The hosted ID is the VST3 numeric ID as text, so it is compared with vst3ParamIdFor of
        // the string ID rather than with the string itself.
        EXPECT_EQ (hosted->getParameterID(), juce::String (VaroHost::vst3ParamIdFor (row.id)));
        EXPECT_EQ (p->getName (256), row.name);
        EXPECT_EQ (p->getLabel(), row.label);
        EXPECT_EQ (p->getText (0.0f, 256), row.minText);
        EXPECT_EQ (p->getText (1.0f, 256), row.maxText);
        EXPECT_EQ (p->getText (p->getDefaultValue(), 256), row.defaultText);
        EXPECT_EQ (p->getNumSteps(), row.numSteps);
        // Defaults must lie within the normalised range 0..1.
        EXPECT_GE (p->getDefaultValue(), 0.0f);
        EXPECT_LE (p->getDefaultValue(), 1.0f);
        EXPECT_TRUE (p->isAutomatable());
    }

    auto* hostBypass = params[18];
    // The last parameter must be the instance's bypass parameter, even though the plug-in's own
    // "bypass" at index 14 has the same name.
    EXPECT_EQ (plugin->getBypassParameter(), hostBypass);
    EXPECT_EQ (hostBypass->getName (256), "Bypass");
    EXPECT_EQ (dynamic_cast<juce::HostedAudioProcessorParameter*> (hostBypass)->getParameterID(), "1652125811");
}

TEST (BundleParameters, SkewedFrequenciesPutTheMiddleFarBelowTheArithmeticMiddle)
{
    auto plugin = loadFresh();
    ASSERT_NE (plugin, nullptr);
    for (auto* id : { "highpassFreq", "lowpassFreq" })
    {
        // Normalised 0.5 must read as between 500 and 3000 Hz for both filters.
        const auto middle = param (*plugin, id).getText (0.5f, 256).getFloatValue();
        EXPECT_GT (middle, 500.0f) << id;
        EXPECT_LT (middle, 3000.0f) << id; // the arithmetic middle would be 10010 Hz
    }
}

TEST (BundleParameters, MorphTakesWholeStepsAndTextRoundTrips)
{
    auto plugin = loadFresh();
    ASSERT_NE (plugin, nullptr);
    auto& morph = param (*plugin, "morph");
    // 0.5 is 63.5 of Morph's 127 intervals and reads as the whole step 64. Back from "64" it is
    // exactly 64 / 127.
    EXPECT_EQ (morph.getText (0.5f, 256), "64");
    EXPECT_NEAR (morph.getValueForText ("64"), 64.0f / 127.0f, 1e-6f);
    // Choice text must round-trip too: "8x" goes to a normalised value and back to "8x".
    EXPECT_EQ (param (*plugin, "oversamplingFactor").getText (param (*plugin, "oversamplingFactor").getValueForText ("8x"), 256), "8x");
}

struct LayoutRow
{
    const char* name;
    juce::AudioChannelSet in, sidechain, out;
    bool accepted;
};

TEST (BundleLayouts, AcceptsMonoAndStereoWithOptionalSidechainOnly)
{
    using S = juce::AudioChannelSet;
    const LayoutRow rows[] = {
        { "mono/mono", S::mono(), S::disabled(), S::mono(), true },
        { "stereo/stereo", S::stereo(), S::disabled(), S::stereo(), true },
        { "stereo + mono sidechain", S::stereo(), S::mono(), S::stereo(), true },
        { "stereo + stereo sidechain", S::stereo(), S::stereo(), S::stereo(), true },
        { "mono + stereo sidechain", S::mono(), S::stereo(), S::mono(), true },
        { "mono in, stereo out", S::mono(), S::disabled(), S::stereo(), false },
        { "5.1", S::create5point1(), S::disabled(), S::create5point1(), false },
    };
    auto plugin = loadFresh();
    ASSERT_NE (plugin, nullptr);
    const auto original = plugin->getBusesLayout();
    // Bus 0 is the main input and bus 1 the sidechain, so each row rewrites both, plus output bus
    // 0.
    ASSERT_EQ (original.inputBuses.size(), 2);
    for (const auto& row : rows)
    {
        auto layout = original;
        layout.inputBuses.getReference (0) = row.in;
        layout.inputBuses.getReference (1) = row.sidechain;
        layout.outputBuses.getReference (0) = row.out;
        // A layout counts as accepted only if both the check and the actual set succeed; the set
        // is not tried when the check fails.
        const bool accepted = plugin->checkBusesLayoutSupported (layout) && plugin->setBusesLayout (layout);
        EXPECT_EQ (accepted, row.accepted) << row.name;
        // Restores the original layout so each row starts from the same place whatever the
        // previous row did.
        plugin->setBusesLayout (original);
    }
}

TEST (BundleState, ParametersRestoreIntoAFreshInstance)
{
    juce::MemoryBlock state;
    {
        // This instance lives only in this block and is destroyed before the second one loads, so
        // restored values can only come from the saved bytes.
        auto a = loadFresh();
        ASSERT_NE (a, nullptr);
        setParam (*a, "morph", "100");
        setParam (*a, "oversamplingFactor", "8x");
        setParam (*a, "scaleType", "Blues");
        setParam (*a, "lowpassEnabled", "On");
        setParam (*a, "inputGain", "-6.5");
        a->getStateInformation (state);
    }
    auto b = loadFresh();
    ASSERT_NE (b, nullptr);
    b->setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_EQ (param (*b, "morph").getCurrentValueAsText(), "100");
    EXPECT_EQ (param (*b, "oversamplingFactor").getCurrentValueAsText(), "8x");
    EXPECT_EQ (param (*b, "scaleType").getCurrentValueAsText(), "Blues");
    EXPECT_EQ (param (*b, "lowpassEnabled").getCurrentValueAsText(), "On");
    EXPECT_EQ (param (*b, "inputGain").getCurrentValueAsText(), "-6.5");

    // Get-after-set gives the same bytes.
    juce::MemoryBlock again;
    b->getStateInformation (again);
    // Identical bytes, not just identical values.
    EXPECT_EQ (again, state);
}

TEST (BundleLifetime, ManyInstancesLoadProcessAndUnload)
{
    // Twenty instances one after another, each prepared, fed one cleared 256-sample two-channel
    // block, and released, so setup and teardown run many times in one process.
    for (int i = 0; i < 20; ++i)
    {
        auto plugin = loadFresh (44100.0, 256);
        ASSERT_NE (plugin, nullptr);
        juce::String error;
        ASSERT_TRUE (VaroHost::configureAndPrepare (*plugin, 2, 0, 44100.0, 256, error)) << error;
        juce::AudioBuffer<float> buffer (2, 256);
        buffer.clear();
        juce::MidiBuffer midi;
        plugin->processBlock (buffer, midi);
        plugin->releaseResources();
    }
}
} // namespace
