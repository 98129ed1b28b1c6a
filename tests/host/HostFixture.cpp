#include "HostFixture.h"

namespace VaroHostTest
{
std::unique_ptr<juce::AudioPluginInstance> loadFresh (double sampleRate, int blockSize)
{
    juce::String error;
    auto loaded = VaroHost::loadPlugin (bundlePath(), sampleRate, blockSize, error);
    EXPECT_TRUE (loaded.has_value()) << error;
    if (! loaded)
        return {};
    return std::move (loaded->instance);
}

juce::AudioProcessorParameter& param (juce::AudioPluginInstance& plugin, const juce::String& id)
{
    auto* p = VaroHost::findParameter (plugin, id);
    if (p == nullptr)
        throw std::runtime_error (("no parameter " + id).toStdString());
    return *p;
}

void setParam (juce::AudioPluginInstance& plugin, const juce::String& id, const juce::String& text)
{
    juce::String error;
    ASSERT_TRUE (VaroHost::setParameterFromText (plugin, id, text, error)) << error;
}

void setParamNormalised (juce::AudioPluginInstance& plugin, const juce::String& id, float normalised)
{
    param (plugin, id).setValueNotifyingHost (normalised);
}
} // namespace VaroHostTest
