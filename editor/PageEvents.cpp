#include "editor/PageEvents.h"

#include "editor/ResourceProvider.h"
#include "plugin/PluginProcessor.h"

#include <array>

namespace Varo
{
namespace
{
    // Room reserved before the band-list lock is tried, so the copy under it does not allocate
    // (the engine keeps at most 24 bands).
    constexpr int bandCopyCapacity = 64;

    const juce::Identifier freqKey { "freq" }, qKey { "q" }, gainKey { "gain" }, driveKey { "drive" }, satTypeKey { "satType" };
    const juce::Identifier nameKey { "name" }, dataKey { "data" };
} // namespace

juce::var bandToVar (const EqPoint& band)
{
    auto* object = new juce::DynamicObject();
    object->setProperty (freqKey, (double) band.freq);
    object->setProperty (qKey, (double) band.q);
    object->setProperty (gainKey, (double) band.gain);
    object->setProperty (driveKey, (double) band.drive);
    object->setProperty (satTypeKey, satTypeToString (band.satType));
    return juce::var (object);
}

void sendPageEvents (VaroAudioProcessor& processor, EventSink& sink, bool pageLoaded)
{
    // Events sent before the page's listeners exist reach nobody; lines and flags wait instead.
    if (! pageLoaded)
        return;

    for (const auto& line : processor.drainBackendLogs())
        sink.emit (PageEvents::backendLog, line);

    if (processor.interpolatedStateChanged.load())
    {
        juce::Array<EqPoint> bands;
        bands.ensureStorageAllocated (bandCopyCapacity);
        bool copied = false;

        if (processor.interpolatedBandsLock.tryEnter())
        {
            processor.interpolatedStateChanged.exchange (false);
            bands.addArray (processor.interpolatedBands);
            processor.interpolatedBandsLock.exit();
            copied = true;
        }

        if (copied)
        {
            juce::Array<juce::var> list;
            list.ensureStorageAllocated (bands.size());
            for (const auto& band : bands)
                list.add (bandToVar (band));
            sink.emit (PageEvents::interpolatedState, list);
        }
    }

    if (processor.presetChanged.exchange (false))
    {
        const auto name = processor.getCurrentPresetName();
        auto* object = new juce::DynamicObject();
        object->setProperty (nameKey, name);
        object->setProperty (dataKey, processor.presetManager.getPresetJson (name));
        sink.emit (PageEvents::presetChanged, juce::var (object));
    }

    if (processor.modulatorsChanged.exchange (false))
        sink.emit (PageEvents::modulatorsChanged, true);

    std::array<float, 64> input {}, output {};
    size_t numInput = 0, numOutput = 0;

    if (processor.spectrumLock.tryEnter())
    {
        numInput = juce::jmin (input.size(), processor.inputSpectrum.size());
        numOutput = juce::jmin (output.size(), processor.outputSpectrum.size());
        std::copy_n (processor.inputSpectrum.begin(), numInput, input.begin());
        std::copy_n (processor.outputSpectrum.begin(), numOutput, output.begin());
        processor.spectrumLock.exit();

        sink.emit (PageEvents::spectrumData, ResourceProvider::spectraToVar (input.data(), numInput, output.data(), numOutput));
    }

    sink.emit (PageEvents::limiterActive, processor.limiterActive.load());

    const auto& bypass = static_cast<const juce::AudioProcessorParameter&> (*processor.parameterSet.bypass);
    sink.emit (PageEvents::bypassActive, bypass.getValue() >= 0.5f);
}
} // namespace Varo
