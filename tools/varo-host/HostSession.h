#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <optional>

namespace VaroHost
{
/** Process-wide set-up every JUCE-based host needs: SIGPIPE ignored, an X error handler that
    does not end the process. Call once, before the first plug-in is loaded. */
void installHostEnvironment();

/** The VST3 parameter id that JUCE's wrapper derives from a string parameter identifier. */
juce::uint32 vst3ParamIdFor (const juce::String& identifier);

/** What the module's factory says about itself and its classes (read from GetPluginFactory). */
struct FactoryClass
{
    juce::String name, category, subCategories, vendor, version, sdkVersion, cid;
};
struct FactoryInfo
{
    juce::String vendor, url, email;
    std::vector<FactoryClass> classes;
};
std::optional<FactoryInfo> readFactoryInfo (const juce::String& bundlePath, juce::String& error);

/** A play head fed by the renderer: tempo, time signature 4/4, playing or stopped. */
class SimplePlayHead : public juce::AudioPlayHead
{
public:
    double bpm = 120.0;
    bool playing = false;
    juce::int64 samplePosition = 0;
    double sampleRate = 48000.0;
    bool provideInfo = true;

    juce::Optional<PositionInfo> getPosition() const override;
};

/** A loaded plug-in instance with the bundle's description. */
struct LoadedPlugin
{
    juce::PluginDescription description;
    std::unique_ptr<juce::AudioPluginInstance> instance;
};

/** Loads the first class of a VST3 bundle. Requires a message manager on this thread. */
std::optional<LoadedPlugin> loadPlugin (const juce::String& bundlePath, double sampleRate, int blockSize,
                                        juce::String& error);

/** Finds a parameter by string identifier (through the VST3 id hash), VST3 id number or name. */
juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& plugin, const juce::String& key);

/** Sets a parameter from text as the plug-in reads it ("64", "4x", "On"); returns false when the
    parameter is unknown. Normalised values may be given as "norm:0.25". */
bool setParameterFromText (juce::AudioPluginInstance& plugin, const juce::String& key, const juce::String& text,
                           juce::String& error);

/** Reads the plug-in's saved state as the XML it holds (JUCE's state block, unwrapped from the
    VST3 host's own state wrapper), or null. */
std::unique_ptr<juce::XmlElement> stateAsXml (juce::AudioPluginInstance& plugin);

/** Writes the XML back as the plug-in's state (JUCE's state block, inside the VST3 host's wrapper
    with the wrapper's other data kept), as a host restoring a project. */
void restoreStateFromXml (juce::AudioPluginInstance& plugin, const juce::XmlElement& xml);

/** Sets attributes of the state's root element and restores it: the way a host (or a user with a
    project file) chooses the preset or the modulation setup. */
bool setStateAttributes (juce::AudioPluginInstance& plugin, const juce::StringPairArray& attributes,
                         juce::String& error);

/** Enables the main buses, sets main in/out to the given channel count and the sidechain
    to sidechainChannels (0 = disabled), then prepares. */
bool configureAndPrepare (juce::AudioPluginInstance& plugin, int mainChannels, int sidechainChannels,
                          double sampleRate, int blockSize, juce::String& error);

/** Test signals. */
juce::AudioBuffer<float> makeSignal (const juce::String& spec, int channels, int numSamples, double sampleRate,
                                     juce::String& error);

struct RenderOptions
{
    int blockSize = 512;
    int sidechainChannels = 0;
    const juce::AudioBuffer<float>* sidechain = nullptr;
    SimplePlayHead* playHead = nullptr;
    /** Called before each block with the block's first sample index. */
    std::function<void (juce::int64 startSample, int numSamples)> beforeBlock;
    std::function<void (double fraction)> progress;
    /** The play head's position at the first sample (the song may start anywhere). */
    juce::int64 playHeadStart = 0;
    /** Processes through processBlockBypassed, as a host whose own bypass is engaged. */
    bool hostBypassed = false;
    /** When set, gives the size of each block in turn (0-sample blocks included, at most
        blockSize); it must eventually return a positive size. */
    std::function<int (juce::int64 startSample)> nextBlockSize;
};

/** Runs the whole input through the prepared plug-in in blocks; the output has the main bus's
    channel count and the input's length. */
juce::AudioBuffer<float> render (juce::AudioPluginInstance& plugin, const juce::AudioBuffer<float>& input,
                                 const RenderOptions& options);
} // namespace VaroHost
