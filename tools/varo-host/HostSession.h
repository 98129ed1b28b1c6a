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

/** Loads the first class of a VST3 bundle. Requires a message manager on this thread. Before the
    framework reads anything of the bundle, what it would read unbounded is checked: a module
    description (Contents/Resources/moduleinfo.json or Contents/moduleinfo.json) must be a regular
    file of at most 1 MiB of UTF-8 within the JSON bounds, and the module a regular 64-bit x86-64
    ELF shared library no shorter than its headers and loaded segments say (a truncated module would
    die of SIGBUS in the loader). Beyond that, a bundle is code the host runs, and trusted. */
std::optional<LoadedPlugin> loadPlugin (const juce::String& bundlePath, double sampleRate, int blockSize,
                                        juce::String& error);

/** Finds a parameter by string identifier (through the VST3 id hash), VST3 id number or name. */
juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& plugin, const juce::String& key);

/** Sets a parameter from text as the plug-in reads it ("64", "4x", "On"); returns false when the
    parameter is unknown or the text is not one of its values (normalisedValueFromText in
    Automation.h: "nan" or "1....5" never reaches the plug-in). Normalised values may be given as
    "norm:0.25". */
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

/** A render's input, read in order a block at a time: a buffer, a generated test signal or an
    audio file (WavIo.h). */
class SignalSource
{
public:
    virtual ~SignalSource() = default;
    virtual int getNumChannels() const = 0;
    virtual juce::int64 getLengthInSamples() const = 0;
    /** Reads the next numSamples samples into channels 0..getNumChannels()-1 of dest, from its
        first sample; false with an error text when the source cannot be read. */
    virtual bool readNext (juce::AudioBuffer<float>& dest, int numSamples, juce::String& error) = 0;
};

/** Reads a buffer (which must outlive the source). */
class BufferSource final : public SignalSource
{
public:
    explicit BufferSource (const juce::AudioBuffer<float>& b) : buffer (b) {}
    int getNumChannels() const override { return buffer.getNumChannels(); }
    juce::int64 getLengthInSamples() const override { return buffer.getNumSamples(); }
    bool readNext (juce::AudioBuffer<float>& dest, int numSamples, juce::String& error) override;

private:
    const juce::AudioBuffer<float>& buffer;
    int position = 0;
};

/** A test signal made as it is read: sweep (logarithmic, 20 Hz to 20 kHz over the whole length,
    -12 dBFS), noise (white, -12 dBFS peak, reproducible), impulse (one full-scale sample at the
    start) or sine:HZ (-6 dBFS; the frequency read by readQuantity: "440", "1.5 kHz"); the same on
    every channel. Null with an error text for an unknown signal or a frequency that does not read. */
std::unique_ptr<SignalSource> makeSignalSource (const juce::String& spec, int channels, juce::int64 numSamples,
                                                double sampleRate, juce::String& error);

/** The same test signal as a whole buffer. */
juce::AudioBuffer<float> makeSignal (const juce::String& spec, int channels, int numSamples, double sampleRate,
                                     juce::String& error);

struct RenderOptions
{
    int blockSize = 512;
    int sidechainChannels = 0;
    /** The sidechain input as a buffer or as a source (read in step with the main input). */
    const juce::AudioBuffer<float>* sidechain = nullptr;
    SignalSource* sidechainSource = nullptr;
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

/** Receives each processed block: the main outputs are its first channels, numSamples long.
    Returning false (with an error text) stops the render. */
using BlockSink = std::function<bool (const juce::AudioBuffer<float>& block, int numSamples, juce::String& error)>;

/** Runs the whole input through the prepared plug-in in blocks, handing each processed block to
    the sink as it comes: memory does not grow with the input's length. False with an error
    text when the input or the sidechain cannot be read or the sink stops the render. */
bool renderStream (juce::AudioPluginInstance& plugin, SignalSource& input, const BlockSink& sink,
                   const RenderOptions& options, juce::String& error);

/** Runs the whole input through the prepared plug-in in blocks; the output has the main bus's
    channel count and the input's length. */
juce::AudioBuffer<float> render (juce::AudioPluginInstance& plugin, const juce::AudioBuffer<float>& input,
                                 const RenderOptions& options);
} // namespace VaroHost
