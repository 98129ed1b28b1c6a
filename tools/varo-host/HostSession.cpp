#include "HostSession.h"

#include <pluginterfaces/base/ipluginbase.h>

#include <csignal>
#include <dlfcn.h>

namespace VaroHost
{
void installIgnoringXErrorHandler(); // XErrors.cpp

void installHostEnvironment()
{
    std::signal (SIGPIPE, SIG_IGN);
    installIgnoringXErrorHandler();
}

juce::uint32 vst3ParamIdFor (const juce::String& identifier)
{
    // JUCE's VST3 wrapper hashes the identifier and clears the top bit (Studio One compatibility).
    return ((juce::uint32) identifier.hashCode()) & 0x7fffffffu;
}

//==============================================================================
std::optional<FactoryInfo> readFactoryInfo (const juce::String& bundlePath, juce::String& error)
{
    const juce::File bundle (bundlePath);
    const auto soFile = bundle.getChildFile ("Contents/x86_64-linux")
                            .getChildFile (bundle.getFileNameWithoutExtension() + ".so");
    void* handle = dlopen (soFile.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
    {
        error = "cannot open " + soFile.getFullPathName() + ": " + juce::String (dlerror());
        return std::nullopt;
    }

    using EntryFn = bool (*) (void*);
    using FactoryFn = Steinberg::IPluginFactory* (*)();
    auto moduleEntry = reinterpret_cast<EntryFn> (dlsym (handle, "ModuleEntry"));
    auto moduleExit = reinterpret_cast<bool (*)()> (dlsym (handle, "ModuleExit"));
    auto getFactory = reinterpret_cast<FactoryFn> (dlsym (handle, "GetPluginFactory"));
    if (getFactory == nullptr)
    {
        error = "the module exports no GetPluginFactory";
        dlclose (handle);
        return std::nullopt;
    }
    if (moduleEntry != nullptr)
        moduleEntry (handle);

    FactoryInfo info;
    if (auto* factory = getFactory())
    {
        Steinberg::PFactoryInfo fi;
        if (factory->getFactoryInfo (&fi) == Steinberg::kResultOk)
        {
            info.vendor = fi.vendor;
            info.url = fi.url;
            info.email = fi.email;
        }

        Steinberg::IPluginFactory2* factory2 = nullptr;
        const Steinberg::TUID iid2 = INLINE_UID (0x0007B650, 0xF24B4C0B, 0xA464EDB9, 0xF00B2ABB);
        factory->queryInterface (iid2, reinterpret_cast<void**> (&factory2));

        for (Steinberg::int32 i = 0; i < factory->countClasses(); ++i)
        {
            FactoryClass c;
            if (factory2 != nullptr)
            {
                Steinberg::PClassInfo2 ci;
                if (factory2->getClassInfo2 (i, &ci) != Steinberg::kResultOk)
                    continue;
                c.name = ci.name;
                c.category = ci.category;
                c.subCategories = ci.subCategories;
                c.vendor = ci.vendor;
                c.version = ci.version;
                c.sdkVersion = ci.sdkVersion;
                c.cid = juce::String::toHexString (ci.cid, (int) sizeof (ci.cid), 0).toUpperCase();
            }
            else
            {
                Steinberg::PClassInfo ci;
                if (factory->getClassInfo (i, &ci) != Steinberg::kResultOk)
                    continue;
                c.name = ci.name;
                c.category = ci.category;
                c.cid = juce::String::toHexString (ci.cid, (int) sizeof (ci.cid), 0).toUpperCase();
            }
            info.classes.push_back (c);
        }
        if (factory2 != nullptr)
            factory2->release();
        factory->release();
    }

    if (moduleExit != nullptr)
        moduleExit();
    // The module stays loaded: JUCE's hosting may hold it too, and unloading it here buys nothing.
    return info;
}

//==============================================================================
juce::Optional<juce::AudioPlayHead::PositionInfo> SimplePlayHead::getPosition() const
{
    if (! provideInfo)
        return {};

    PositionInfo info;
    info.setBpm (bpm);
    info.setTimeSignature (TimeSignature { 4, 4 });
    info.setIsPlaying (playing);
    info.setTimeInSamples (samplePosition);
    const auto seconds = (double) samplePosition / sampleRate;
    info.setTimeInSeconds (seconds);
    const auto ppq = seconds * bpm / 60.0;
    info.setPpqPosition (ppq);
    info.setPpqPositionOfLastBarStart (std::floor (ppq / 4.0) * 4.0);
    return info;
}

//==============================================================================
std::optional<LoadedPlugin> loadPlugin (const juce::String& bundlePath, double sampleRate, int blockSize,
                                        juce::String& error)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, bundlePath);
    if (types.isEmpty())
    {
        error = "no VST3 plug-in found in " + bundlePath;
        return std::nullopt;
    }

    LoadedPlugin loaded;
    loaded.description = *types[0];
    loaded.instance = format.createInstanceFromDescription (loaded.description, sampleRate, blockSize, error);
    if (loaded.instance == nullptr)
    {
        if (error.isEmpty())
            error = "the plug-in could not be instantiated";
        return std::nullopt;
    }
    return loaded;
}

juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& plugin, const juce::String& key)
{
    const auto hashed = juce::String (vst3ParamIdFor (key));
    for (auto* p : plugin.getParameters())
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
            if (hosted->getParameterID() == hashed || hosted->getParameterID() == key)
                return p;

    for (auto* p : plugin.getParameters())
        if (p->getName (256).equalsIgnoreCase (key))
            return p;

    return nullptr;
}

bool setParameterFromText (juce::AudioPluginInstance& plugin, const juce::String& key, const juce::String& text,
                           juce::String& error)
{
    auto* param = findParameter (plugin, key);
    if (param == nullptr)
    {
        error = "unknown parameter: " + key;
        return false;
    }
    float normalised = 0.0f;
    if (text.startsWith ("norm:"))
        normalised = text.fromFirstOccurrenceOf ("norm:", false, false).getFloatValue();
    else
        normalised = param->getValueForText (text);
    param->setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, normalised));
    return true;
}

bool configureAndPrepare (juce::AudioPluginInstance& plugin, int mainChannels, int sidechainChannels,
                          double sampleRate, int blockSize, juce::String& error)
{
    auto layout = plugin.getBusesLayout();
    const auto main = mainChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    if (layout.inputBuses.isEmpty() || layout.outputBuses.isEmpty())
    {
        error = "the plug-in has no main buses";
        return false;
    }
    layout.inputBuses.getReference (0) = main;
    layout.outputBuses.getReference (0) = main;
    if (layout.inputBuses.size() > 1)
        layout.inputBuses.getReference (1) = sidechainChannels == 0   ? juce::AudioChannelSet::disabled()
                                             : sidechainChannels == 1 ? juce::AudioChannelSet::mono()
                                                                      : juce::AudioChannelSet::stereo();
    if (! plugin.setBusesLayout (layout))
    {
        error = "the plug-in refused the bus layout";
        return false;
    }
    plugin.setRateAndBufferSizeDetails (sampleRate, blockSize);
    plugin.prepareToPlay (sampleRate, blockSize);
    return true;
}

//==============================================================================
namespace
{
    constexpr juce::uint32 stateMagic = 0x21324356;

    // JUCE's XML state block: magic number, text length, the XML text. `used` gets the block's size.
    std::unique_ptr<juce::XmlElement> readStateBlock (const void* data, size_t size, size_t& used)
    {
        used = 0;
        if (size <= 8)
            return nullptr;
        auto* bytes = static_cast<const juce::uint8*> (data);
        if (juce::ByteOrder::littleEndianInt (bytes) != stateMagic)
            return nullptr;
        const auto length = juce::jmin ((size_t) juce::ByteOrder::littleEndianInt (bytes + 4), size - 8);
        used = 8 + length;
        return juce::parseXML (juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes + 8), (int) length));
    }

    void writeStateBlock (const juce::XmlElement& xml, juce::MemoryOutputStream& out)
    {
        const auto text = xml.toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
        out.writeInt ((int) stateMagic);
        out.writeInt ((int) text.getNumBytesAsUTF8() + 1);
        out.write (text.toRawUTF8(), text.getNumBytesAsUTF8() + 1);
    }

    // JUCE's VST3 hosting wraps the component's state (the plug-in's own state block followed by
    // the wrapper's private data) as base64 in an "IComponent" element of a "VST3PluginState".
    juce::XmlElement* componentElement (juce::XmlElement& hostState)
    {
        return hostState.hasTagName ("VST3PluginState") ? hostState.getChildByName ("IComponent") : nullptr;
    }
} // namespace

std::unique_ptr<juce::XmlElement> stateAsXml (juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock block;
    plugin.getStateInformation (block);
    size_t used = 0;
    auto outer = readStateBlock (block.getData(), block.getSize(), used);
    if (outer == nullptr)
        return nullptr;

    if (auto* component = componentElement (*outer))
    {
        juce::MemoryBlock inner;
        if (! inner.fromBase64Encoding (component->getAllSubText()))
            return nullptr;
        return readStateBlock (inner.getData(), inner.getSize(), used);
    }
    return outer;
}

void restoreStateFromXml (juce::AudioPluginInstance& plugin, const juce::XmlElement& xml)
{
    juce::MemoryBlock current;
    plugin.getStateInformation (current);
    size_t used = 0;
    auto outer = readStateBlock (current.getData(), current.getSize(), used);

    if (auto* component = outer != nullptr ? componentElement (*outer) : nullptr)
    {
        juce::MemoryBlock inner;
        if (inner.fromBase64Encoding (component->getAllSubText()) && readStateBlock (inner.getData(), inner.getSize(), used) != nullptr)
        {
            juce::MemoryOutputStream replaced;
            writeStateBlock (xml, replaced);
            replaced.write (static_cast<const char*> (inner.getData()) + used, inner.getSize() - used);
            component->deleteAllTextElements();
            component->addTextElement (replaced.getMemoryBlock().toBase64Encoding());

            juce::MemoryOutputStream out;
            writeStateBlock (*outer, out);
            plugin.setStateInformation (out.getData(), (int) out.getDataSize());
            return;
        }
    }

    juce::MemoryOutputStream out;
    writeStateBlock (xml, out);
    plugin.setStateInformation (out.getData(), (int) out.getDataSize());
}

bool setStateAttributes (juce::AudioPluginInstance& plugin, const juce::StringPairArray& attributes,
                         juce::String& error)
{
    auto xml = stateAsXml (plugin);
    if (xml == nullptr)
    {
        error = "the plug-in's state is not a JUCE state block";
        return false;
    }
    for (auto& key : attributes.getAllKeys())
        xml->setAttribute (key, attributes[key]);
    restoreStateFromXml (plugin, *xml);
    return true;
}

//==============================================================================
juce::AudioBuffer<float> makeSignal (const juce::String& spec, int channels, int numSamples, double sampleRate,
                                     juce::String& error)
{
    juce::AudioBuffer<float> out (channels, numSamples);
    out.clear();
    auto* first = out.getWritePointer (0);

    if (spec == "sweep")
    {
        // Logarithmic sine sweep 20 Hz .. 20 kHz at -12 dBFS over the whole length.
        const double f0 = 20.0, f1 = juce::jmin (20000.0, sampleRate * 0.45);
        const double T = numSamples / sampleRate, k = std::log (f1 / f0);
        for (int i = 0; i < numSamples; ++i)
        {
            const double t = i / sampleRate;
            first[i] = (float) (0.25 * std::sin (juce::MathConstants<double>::twoPi * f0 * T / k * (std::exp (t / T * k) - 1.0)));
        }
    }
    else if (spec == "noise")
    {
        juce::Random random (0x5eed);
        for (int i = 0; i < numSamples; ++i)
            first[i] = 0.25f * (random.nextFloat() * 2.0f - 1.0f);
    }
    else if (spec == "impulse")
    {
        if (numSamples > 0)
            first[0] = 1.0f;
    }
    else if (spec.startsWith ("sine:"))
    {
        const double hz = spec.fromFirstOccurrenceOf (":", false, false).getDoubleValue();
        if (! (hz > 0.0 && hz < sampleRate * 0.5))
        {
            error = "sine frequency must lie between 0 and half the sample rate: " + spec;
            return {};
        }
        for (int i = 0; i < numSamples; ++i)
            first[i] = (float) (0.5 * std::sin (juce::MathConstants<double>::twoPi * hz * i / sampleRate));
    }
    else
    {
        error = "unknown signal '" + spec + "' (sweep, noise, impulse or sine:HZ)";
        return {};
    }

    for (int ch = 1; ch < channels; ++ch)
        out.copyFrom (ch, 0, out, 0, 0, numSamples);
    return out;
}

juce::AudioBuffer<float> render (juce::AudioPluginInstance& plugin, const juce::AudioBuffer<float>& input,
                                 const RenderOptions& options)
{
    const int mainIn = plugin.getMainBusNumInputChannels();
    const int mainOut = plugin.getMainBusNumOutputChannels();
    const int sidechainChannels = plugin.getTotalNumInputChannels() - mainIn;
    const int channels = juce::jmax (plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels());
    const int total = input.getNumSamples();

    juce::AudioBuffer<float> output (mainOut, total);
    juce::AudioBuffer<float> block (channels, options.blockSize);
    juce::MidiBuffer midi;

    plugin.setPlayHead (options.playHead);

    int emptyBlocksInARow = 0;
    for (int start = 0; start < total;)
    {
        int wanted = options.nextBlockSize ? juce::jlimit (0, options.blockSize, options.nextBlockSize (start))
                                           : options.blockSize;
        // Empty blocks are allowed, but a callback that only ever asks for them must not hang the render.
        emptyBlocksInARow = wanted == 0 ? emptyBlocksInARow + 1 : 0;
        if (emptyBlocksInARow > 16)
            wanted = options.blockSize;
        const int n = juce::jmin (wanted, total - start);
        block.setSize (channels, n, false, false, true);
        block.clear();
        for (int ch = 0; ch < mainIn; ++ch)
            block.copyFrom (ch, 0, input, juce::jmin (ch, input.getNumChannels() - 1), start, n);
        if (options.sidechain != nullptr)
            for (int ch = 0; ch < sidechainChannels; ++ch)
                block.copyFrom (mainIn + ch, 0, *options.sidechain,
                                juce::jmin (ch, options.sidechain->getNumChannels() - 1), start, n);

        if (options.beforeBlock)
            options.beforeBlock (start, n);
        if (options.playHead != nullptr)
            options.playHead->samplePosition = options.playHeadStart + start;

        midi.clear();
        if (options.hostBypassed)
            plugin.processBlockBypassed (block, midi);
        else
            plugin.processBlock (block, midi);

        for (int ch = 0; ch < mainOut; ++ch)
            output.copyFrom (ch, start, block, ch, 0, n);

        start += n;
        if (options.progress)
            options.progress ((double) start / juce::jmax (1, total));
    }

    plugin.setPlayHead (nullptr);
    return output;
}
} // namespace VaroHost
