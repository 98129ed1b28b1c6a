/*
 * Shared helpers for the host tests: they load the built bundle into a plug-in instance, set its
 * parameters, prepare it, pump the message thread, render in fixed blocks and build test signals.
 * loadPrepared is the usual entry point. It loads a fresh instance, runs the optional callback,
 * applies the text settings, calls configureAndPrepare, and then pumps messages so that
 * notifications queued during preparation arrive before the first render. A failed load or
 * preparation is recorded as a gtest failure and returns null, so callers must check the pointer.
 * param instead throws when an id is missing.
 */
#include "HostFixture.h"

#include <cctype>

namespace VaroHostTest
{
std::unique_ptr<juce::AudioPluginInstance> loadFresh (double sampleRate, int blockSize)
{
    juce::String error;
    // When loading fails, loadPlugin fills error, and the message is streamed into the expectation
    // so the test log shows the reason.
    auto loaded = VaroHost::loadPlugin (bundlePath(), sampleRate, blockSize, error);
    EXPECT_TRUE (loaded.has_value()) << error;
    if (! loaded)
        return {};
    // Only the instance is moved out of the loaded result; the rest of the result is discarded.
    return std::move (loaded->instance);
}

juce::AudioProcessorParameter& param (juce::AudioPluginInstance& plugin, const juce::String& id)
{
    auto* p = VaroHost::findParameter (plugin, id);
    // An unknown id throws instead of returning a reference. gtest records the uncaught exception
    // as a failure of the running test.
    if (p == nullptr)
        throw std::runtime_error (("no parameter " + id).toStdString());
    return *p;
}

void setParam (juce::AudioPluginInstance& plugin, const juce::String& id, const juce::String& text)
{
    juce::String error;
    // ASSERT_TRUE inside a void helper returns only from this helper. The failure is recorded, but
    // the calling test keeps running.
    ASSERT_TRUE (VaroHost::setParameterFromText (plugin, id, text, error)) << error;
}

void setParamNormalised (juce::AudioPluginInstance& plugin, const juce::String& id, float normalised)
{
    // The value is on the normalised 0..1 scale, not the plug-in's own units.
    param (plugin, id).setValueNotifyingHost (normalised);
}

std::unique_ptr<juce::AudioPluginInstance> loadPrepared (double sampleRate, int blockSize,
                                                         std::initializer_list<Setting> settings,
                                                         const std::function<void (juce::AudioPluginInstance&)>& beforePrepare)
{
    auto plugin = loadFresh (sampleRate, blockSize);
    if (plugin == nullptr)
        return {};

    // The callback runs before the text settings, so a Setting overrides whatever the callback
    // changed. For example, a preset loaded here and then { "morph", "0" } leaves morph at 0.
    if (beforePrepare)
        beforePrepare (*plugin);
    for (const auto& s : settings)
        setParam (*plugin, s.id, s.text);

    juce::String error;
    const bool prepared = VaroHost::configureAndPrepare (*plugin, 2, 0, sampleRate, blockSize, error);
    EXPECT_TRUE (prepared) << error;
    if (! prepared)
        return {};
    // Twenty milliseconds of dispatch delivers asynchronous updates that preparation queued,
    // before any render or query.
    pumpMessages (20);
    return plugin;
}

void pumpMessages (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

int reportedLatency (juce::AudioPluginInstance& plugin)
{
    // Every call blocks for 50 ms, so a loop that polls this function waits in 50 ms steps.
    pumpMessages (50);
    return plugin.getLatencySamples();
}

juce::AudioBuffer<float> renderBlocks (juce::AudioPluginInstance& plugin, const juce::AudioBuffer<float>& input,
                                       int blockSize, VaroHost::RenderOptions options)
{
    // The block size argument replaces whatever options carried. options is taken by value, so the
    // caller's copy is unchanged.
    options.blockSize = blockSize;
    return VaroHost::render (plugin, input, options);
}

juce::AudioBuffer<float> sines (const std::vector<double>& frequencies, double amplitude, int channels,
                                int numSamples, double sampleRate)
{
    juce::AudioBuffer<float> out (channels, numSamples);
    for (int i = 0; i < numSamples; ++i)
    {
        double sum = 0.0;
        for (auto f : frequencies)
            sum += amplitude * std::sin (juce::MathConstants<double>::twoPi * f * i / sampleRate);
        for (int ch = 0; ch < channels; ++ch)
            out.setSample (ch, i, (float) sum);
    }
    return out;
}

juce::AudioBuffer<float> impulse (int channels, int numSamples, int at, float height)
{
    juce::AudioBuffer<float> out (channels, numSamples);
    // Every sample is zeroed because only one sample per channel is written afterwards; `at` must
    // lie in 0..numSamples-1.
    out.clear();
    for (int ch = 0; ch < channels; ++ch)
        out.setSample (ch, at, height);
    return out;
}

juce::AudioBuffer<float> noise (int channels, int numSamples, float amplitude, juce::int64 seed)
{
    juce::AudioBuffer<float> out (channels, numSamples);
    juce::Random random (seed);
    for (int i = 0; i < numSamples; ++i)
    {
        // nextFloat is in [0, 1), so v falls in [-amplitude, amplitude). The same seed gives the
        // same buffer, so two instances can be fed identical input.
        const float v = amplitude * (2.0f * random.nextFloat() - 1.0f);
        for (int ch = 0; ch < channels; ++ch)
            out.setSample (ch, i, v);
    }
    return out;
}

std::vector<float> delayed (const juce::AudioBuffer<float>& input, int channel, int delay)
{
    std::vector<float> out ((size_t) input.getNumSamples(), 0.0f);
    // Output samples before `delay` stay zero, and a delay of numSamples or more leaves the whole
    // vector at zero.
    for (int i = delay; i < input.getNumSamples(); ++i)
        out[(size_t) i] = input.getSample (channel, i - delay);
    return out;
}

std::string sanitiseTestName (std::string name)
{
    for (auto& c : name)
        if (! std::isalnum ((unsigned char) c))
            c = '_';
    return name;
}
} // namespace VaroHostTest
