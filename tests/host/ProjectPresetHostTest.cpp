// Through the built bundle: a project whose user preset file is gone (another machine, a renamed or
// deleted preset) still sounds as it was saved, from the copy of the preset its state carries.

#include "Analysis.h"
#include "HostFixture.h"

#include <cstdlib>

namespace
{
using namespace VaroHostTest;
using namespace VaroAnalysis;

constexpr double rate = 48000;
constexpr int block = 256;

/** A per-user folder of its own for the test's lifetime (the plug-in reads it at each construction). */
class UserFolder
{
public:
    UserFolder()
    {
        if (const char* old = std::getenv ("XDG_CONFIG_HOME"))
            previous = std::string (old);

        root.createDirectory();
        setenv ("XDG_CONFIG_HOME", root.getFullPathName().toRawUTF8(), 1);
    }

    ~UserFolder()
    {
        if (previous.has_value())
            setenv ("XDG_CONFIG_HOME", previous->c_str(), 1);
        else
            unsetenv ("XDG_CONFIG_HOME");

        root.deleteRecursively();
    }

    juce::File presetFile() const { return root.getChildFile ("Varo/User Presets/Travel/Far-Away-Lift.json"); }

    juce::File root = juce::File::createTempFile ("varo-host-user");
    std::optional<std::string> previous;
};

// A user preset as the plug-in writes one: three points that lift and cut, two states.
const char* const presetText = R"({
  "preset": {
    "name": "Far Away Lift",
    "categoryPath": ["Travel"],
    "numPoints": 3,
    "states": [
      [ { "freq": 150.0, "q": 1.2, "gain": 9.0, "drive": 0.0, "satType": "none" },
        { "freq": 1200.0, "q": 2.0, "gain": -6.0, "drive": 0.0, "satType": "none" },
        { "freq": 6000.0, "q": 0.8, "gain": 7.5, "drive": 0.0, "satType": "none" } ],
      [ { "freq": 300.0, "q": 0.9, "gain": -8.0, "drive": 0.0, "satType": "none" },
        { "freq": 2500.0, "q": 1.5, "gain": 5.0, "drive": 0.0, "satType": "none" },
        { "freq": 9000.0, "q": 1.0, "gain": -4.0, "drive": 0.0, "satType": "none" } ]
    ]
  }
})";

juce::MemoryBlock stateOf (juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock m;
    plugin.getStateInformation (m);
    return m;
}

juce::AudioBuffer<float> renderRestored (const juce::MemoryBlock& state, const juce::AudioBuffer<float>& input)
{
    auto plugin = loadPrepared (rate, block, {}, [&state] (juce::AudioPluginInstance& p)
    {
        p.setStateInformation (state.getData(), (int) state.getSize());
    });

    if (plugin == nullptr)
        return {};

    return renderBlocks (*plugin, input, block);
}

TEST (ProjectPresetThroughTheBundle, AProjectWithoutItsPresetFileSoundsAsSaved)
{
    UserFolder folder;
    ASSERT_TRUE (folder.presetFile().getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE (folder.presetFile().replaceWithText (presetText));

    // The project: the user preset chosen, the morph between its states.
    juce::MemoryBlock project;
    {
        auto plugin = loadFresh (rate, block);
        ASSERT_NE (plugin, nullptr);
        juce::StringPairArray attributes;
        attributes.set ("currentPresetName", "Far Away Lift");
        juce::String error;
        ASSERT_TRUE (VaroHost::setStateAttributes (*plugin, attributes, error)) << error;
        setParam (*plugin, "morph", "50");
        project = stateOf (*plugin);
    }

    const auto input = noise (2, (int) rate, 0.25f);
    const auto original = renderRestored (project, input);
    ASSERT_EQ (original.getNumSamples(), input.getNumSamples());

    ASSERT_TRUE (folder.presetFile().deleteFile());
    const auto elsewhere = renderRestored (project, input);
    ASSERT_EQ (elsewhere.getNumSamples(), input.getNumSamples());

    for (int ch = 0; ch < 2; ++ch)
        EXPECT_LE (maxAbsDifference (original.getReadPointer (ch), elsewhere.getReadPointer (ch), input.getNumSamples()), 1.0e-6)
            << "channel " << ch;

    // The preset is what made the sound: the instance's defaults sound clearly different.
    auto fresh = loadPrepared (rate, block);
    ASSERT_NE (fresh, nullptr);
    const auto flat = renderBlocks (*fresh, input, block);
    EXPECT_GT (maxAbsDifference (original.getReadPointer (0), flat.getReadPointer (0), input.getNumSamples()), 0.01);

    // Nothing was written back to the user's folder.
    EXPECT_FALSE (folder.presetFile().exists());
}
} // namespace
