// varo-host: a command-line VST3 host on JUCE's own VST3 hosting. Its commands and options are
// defined once, in CommandLine.cpp; `varo-host --help` prints them.
#include "Automation.h"
#include "CommandLine.h"
#include "EditorSession.h"
#include "HostSession.h"
#include "ModulationFile.h"
#include "OutputFile.h"
#include "WavIo.h"

#include "platform/JsonInput.h"
#include "platform/KeptText.h"
#include "platform/Utf8.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <set>
#include <unistd.h>

namespace
{
using namespace VaroHost;

// Every refusal is one line: what it echoes (names, paths, values) has its control characters escaped.
int fail (const juce::String& message)
{
    std::cerr << "varo-host: " << printable (message) << std::endl;
    return 1;
}

juce::var parameterJson (juce::AudioProcessorParameter& p, bool isBypass)
{
    auto* o = new juce::DynamicObject();
    juce::String id;
    if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (&p))
        id = hosted->getParameterID();
    o->setProperty ("index", p.getParameterIndex());
    o->setProperty ("vstId", id);
    o->setProperty ("name", p.getName (256));
    o->setProperty ("label", p.getLabel());
    o->setProperty ("defaultNormalised", p.getDefaultValue());
    o->setProperty ("defaultText", p.getText (p.getDefaultValue(), 256));
    o->setProperty ("minText", p.getText (0.0f, 256));
    o->setProperty ("maxText", p.getText (1.0f, 256));
    o->setProperty ("midText", p.getText (0.5f, 256));
    o->setProperty ("numSteps", p.getNumSteps());
    o->setProperty ("discrete", p.isDiscrete());
    o->setProperty ("automatable", p.isAutomatable());
    o->setProperty ("isBypass", isBypass);
    return o;
}

int runInfo (const CommandLine& line)
{
    const auto bundle = pathText (absolutePath (line.bundle));
    const bool json = line.json;

    juce::String error;
    auto factory = readFactoryInfo (bundle, error);
    if (! factory)
        return fail (error);

    auto loaded = loadPlugin (bundle, 48000.0, 512, error);
    if (! loaded)
        return fail (error);
    auto& plugin = *loaded->instance;

    auto* root = new juce::DynamicObject();
    juce::var rootVar (root);

    auto* fac = new juce::DynamicObject();
    fac->setProperty ("vendor", factory->vendor);
    fac->setProperty ("url", factory->url);
    fac->setProperty ("email", factory->email);
    juce::Array<juce::var> classes;
    for (const auto& c : factory->classes)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("name", c.name);
        o->setProperty ("category", c.category);
        o->setProperty ("subCategories", c.subCategories);
        o->setProperty ("vendor", c.vendor);
        o->setProperty ("version", c.version);
        o->setProperty ("sdkVersion", c.sdkVersion);
        o->setProperty ("cid", c.cid);
        classes.add (juce::var (o));
    }
    fac->setProperty ("classes", classes);
    root->setProperty ("factory", juce::var (fac));

    auto* desc = new juce::DynamicObject();
    desc->setProperty ("name", loaded->description.name);
    desc->setProperty ("manufacturer", loaded->description.manufacturerName);
    desc->setProperty ("version", loaded->description.version);
    desc->setProperty ("category", loaded->description.category);
    root->setProperty ("plugin", juce::var (desc));

    juce::Array<juce::var> buses;
    for (const bool isInput : { true, false })
        for (int i = 0; i < plugin.getBusCount (isInput); ++i)
        {
            auto* bus = plugin.getBus (isInput, i);
            auto* o = new juce::DynamicObject();
            o->setProperty ("direction", isInput ? "input" : "output");
            o->setProperty ("name", bus->getName());
            o->setProperty ("layout", bus->getDefaultLayout().getDescription());
            o->setProperty ("enabledByDefault", bus->isEnabledByDefault());
            buses.add (juce::var (o));
        }
    root->setProperty ("buses", buses);

    // Which layouts the plug-in accepts, asked through the VST3 bus-arrangement calls.
    struct Candidate { const char* name; juce::AudioChannelSet in, sidechain, out; };
    using S = juce::AudioChannelSet;
    const Candidate candidates[] = {
        { "mono/mono", S::mono(), S::disabled(), S::mono() },
        { "stereo/stereo", S::stereo(), S::disabled(), S::stereo() },
        { "stereo+mono sidechain/stereo", S::stereo(), S::mono(), S::stereo() },
        { "stereo+stereo sidechain/stereo", S::stereo(), S::stereo(), S::stereo() },
        { "mono+stereo sidechain/mono", S::mono(), S::stereo(), S::mono() },
        { "mono/stereo", S::mono(), S::disabled(), S::stereo() },
        { "stereo/mono", S::stereo(), S::disabled(), S::mono() },
        { "5.1/5.1", S::create5point1(), S::disabled(), S::create5point1() },
    };
    auto* layouts = new juce::DynamicObject();
    const auto original = plugin.getBusesLayout();
    for (const auto& c : candidates)
    {
        auto layout = original;
        layout.inputBuses.getReference (0) = c.in;
        if (layout.inputBuses.size() > 1)
            layout.inputBuses.getReference (1) = c.sidechain;
        layout.outputBuses.getReference (0) = c.out;
        layouts->setProperty (c.name, plugin.checkBusesLayoutSupported (layout) && plugin.setBusesLayout (layout));
    }
    plugin.setBusesLayout (original);
    root->setProperty ("layouts", juce::var (layouts));

    juce::Array<juce::var> params;
    auto* bypass = plugin.getBypassParameter();
    for (auto* p : plugin.getParameters())
        params.add (parameterJson (*p, p == bypass));
    root->setProperty ("parameters", params);

    plugin.prepareToPlay (48000.0, 512);
    root->setProperty ("latencySamples", plugin.getLatencySamples());
    plugin.releaseResources();

    if (json)
    {
        std::cout << juce::JSON::toString (rootVar).toStdString() << std::endl;
        return 0;
    }

    std::cout << "factory: vendor '" << factory->vendor << "', " << factory->classes.size() << " classes\n";
    for (const auto& c : factory->classes)
        std::cout << "  class '" << c.name << "' category '" << c.category << "' sub '" << c.subCategories
                  << "' vendor '" << c.vendor << "' version " << c.version << " sdk '" << c.sdkVersion << "'\n";
    std::cout << "buses:\n";
    for (auto& b : buses)
        std::cout << "  " << b["direction"].toString() << " '" << b["name"].toString() << "' "
                  << b["layout"].toString() << (b["enabledByDefault"] ? "" : " (disabled by default)") << "\n";
    std::cout << "layouts:\n";
    for (auto& prop : layouts->getProperties())
        std::cout << "  " << prop.name.toString() << ": " << ((bool) prop.value ? "accepted" : "refused") << "\n";
    std::cout << "parameters (" << params.size() << "):\n";
    for (auto& p : params)
        std::cout << "  " << (int) p["index"] << " id " << p["vstId"].toString() << " '" << p["name"].toString()
                  << "' label '" << p["label"].toString() << "' default " << p["defaultText"].toString()
                  << " (" << (double) p["defaultNormalised"] << ") steps " << (int) p["numSteps"]
                  << ((bool) p["isBypass"] ? "  <- host bypass" : "") << "\n";
    std::cout << "latency: " << plugin.getLatencySamples() << " samples\n";
    return 0;
}

/** Peak and RMS per second and channel, gathered as the blocks go by. */
class LevelMeter
{
public:
    LevelMeter (int channelCount, double rate) : channels (channelCount), perSecond ((int) rate), peaks ((size_t) channelCount), sums ((size_t) channelCount) {}

    void add (const juce::AudioBuffer<float>& block, int numSamples)
    {
        for (int done = 0; done < numSamples;)
        {
            const int n = juce::jmin (numSamples - done, perSecond - counted);
            for (int ch = 0; ch < channels; ++ch)
            {
                const auto* x = block.getReadPointer (ch, done);
                auto& peak = peaks[(size_t) ch];
                auto& sum = sums[(size_t) ch];
                for (int i = 0; i < n; ++i)
                {
                    peak = juce::jmax (peak, std::abs (x[i]));
                    sum += x[i] * x[i];
                }
            }
            counted += n;
            done += n;
            if (counted == perSecond)
                endSecond();
        }
    }

    /** Prints one line per second (the last one may be shorter). */
    void print()
    {
        if (counted > 0)
            endSecond();
        for (size_t second = 0; second < seconds.size(); ++second)
        {
            std::printf ("  %3d s", (int) second);
            for (int ch = 0; ch < channels; ++ch)
            {
                const auto [peak, rms] = seconds[second][(size_t) ch];
                std::printf ("  ch%d peak %7.2f dBFS rms %7.2f dBFS", ch, juce::Decibels::gainToDecibels (peak, -120.0f),
                             juce::Decibels::gainToDecibels (rms, -120.0f));
            }
            std::printf ("\n");
        }
    }

private:
    void endSecond()
    {
        std::vector<std::pair<float, float>> levels;
        for (int ch = 0; ch < channels; ++ch)
            levels.emplace_back (peaks[(size_t) ch], (float) std::sqrt (sums[(size_t) ch] / counted));
        seconds.push_back (std::move (levels));
        std::fill (peaks.begin(), peaks.end(), 0.0f);
        std::fill (sums.begin(), sums.end(), 0.0);
        counted = 0;
    }

    const int channels, perSecond;
    std::vector<float> peaks;
    std::vector<double> sums;
    int counted = 0;
    std::vector<std::vector<std::pair<float, float>>> seconds; // a few bytes a second
};

// A render stopped by a signal (SIGINT, SIGTERM, SIGHUP, SIGQUIT): the first asks the render to
// stop at the next block; it then removes its unfinished file, without syncing it to the disk, and
// exits with 128 + that signal. A further signal while that happens does not cut the removal
// short: it removes the file itself (when it is still there) and exits at once, with the same code.
std::atomic<int> stopSignal { 0 };
std::atomic<bool> unfinishedFileExists { false };
std::string unfinishedPath;                           // set while no handler reads it, then never changed
std::vector<std::pair<int, std::string>> stopMessages; // the line each signal's stop prints, made beforehand
static_assert (std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

const int stopSignals[] = { SIGINT, SIGTERM, SIGHUP, SIGQUIT };

const char* signalName (int sig)
{
    switch (sig)
    {
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
        case SIGHUP: return "SIGHUP";
        case SIGQUIT: return "SIGQUIT";
        default: return "a signal";
    }
}

extern "C" void onStopSignal (int sig)
{
    int first = 0;
    if (stopSignal.compare_exchange_strong (first, sig))
        return;

    const int savedErrno = errno;
    if (unfinishedFileExists.load())
        ::unlink (unfinishedPath.c_str());
    for (const auto& [signal, message] : stopMessages)
        if (signal == first)
            [[maybe_unused]] const auto written = ::write (STDERR_FILENO, message.data(), message.size());
    errno = savedErrno;
    ::_exit (128 + first);
}

void catchStopSignals (const std::string& output)
{
    for (const int sig : stopSignals)
        stopMessages.emplace_back (sig, std::string ("varo-host: stopped by ") + signalName (sig) + "; nothing written to "
                                            + printable (pathText (output)).toStdString() + "\n");
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset (&action.sa_mask);
    for (const int sig : stopSignals)
        sigaddset (&action.sa_mask, sig); // one handler at a time on a thread
    for (const int sig : stopSignals)
        sigaction (sig, &action, nullptr);
}

/** A number option: its default when absent; an error naming it when its text is not a number
    (readQuantity: a number, with the unit given when it has one, "500 ms" for seconds). */
std::optional<double> numberOption (const std::optional<std::string>& given, const char* name, const char* fallback,
                                    const juce::String& unit, juce::String& error)
{
    const auto text = given ? juce::String::fromUTF8 (given->data(), (int) given->size()) : juce::String (fallback);
    const auto read = readQuantity (text, unit);
    if (! read.value && error.isEmpty())
        error = juce::String (name) + " " + text + ": " + (read.refusedUnit.isEmpty() ? juce::String ("not a number") : read.problem);
    return read.value;
}

juce::String textOf (const std::optional<std::string>& given)
{
    return given ? juce::String::fromUTF8 (given->data(), (int) given->size()) : juce::String();
}

/** Why a --preset name cannot name a preset: none given, or longer than the plug-in reads from a
    saved state (it would refuse the whole state). */
juce::String presetNameProblem (const std::optional<std::string>& name)
{
    if (! name)
        return {};
    if (name->empty())
        return "--preset needs a name";
    if (name->size() > Varo::Platform::maxNameBytes)
        return "--preset: a name of " + juce::String ((juce::int64) name->size()) + " bytes; the plug-in reads names of at most "
               + juce::String ((juce::int64) Varo::Platform::maxNameBytes);
    return {};
}

/** Whether the plug-in took the preset a restored state named: the state it reports back carries
    the selected preset (its name and its copy) only when it found one of that name. */
bool presetWasTaken (juce::AudioPluginInstance& plugin, const juce::String& name)
{
    const auto state = stateAsXml (plugin);
    return state != nullptr && state->getStringAttribute ("currentPresetName") == name
           && state->getStringAttribute ("currentPresetJson").isNotEmpty();
}

/** The modulation state the plug-in holds, as its saved state reports it back (void when none). */
juce::var heldModulation (juce::AudioPluginInstance& plugin)
{
    const auto state = stateAsXml (plugin);
    if (state == nullptr)
        return {};
    return VaroHost::parseModulationState (state->getStringAttribute ("modulationState")).value_or (juce::var());
}

juce::String unknownPresetMessage (const juce::String& name)
{
    return "--preset: no preset named '" + name + "' (names are exact; the editor's preset browser lists them: varo-host editor BUNDLE)";
}

int runRender (const CommandLine& line)
{
    const auto bundle = pathText (absolutePath (line.bundle));
    juce::String error;
    const auto rateOption = numberOption (line.rate, "--rate", "48000", "Hz", error);
    const auto blockOption = numberOption (line.block, "--block", "512", {}, error);
    const auto channelsOption = numberOption (line.channels, "--channels", "2", {}, error);
    const auto bitsOption = numberOption (line.bits, "--bits", "32", {}, error);
    const auto secondsOption = numberOption (line.seconds, "--seconds", "5", "s", error);
    const auto bpmOption = numberOption (line.bpm, "--bpm", "120", "bpm", error);
    if (error.isNotEmpty())
        return fail (error);
    double rate = *rateOption;
    const double seconds = *secondsOption;
    const int block = (int) juce::jlimit (-1.0, 1.0e6, std::trunc (*blockOption));
    const int channels = (int) juce::jlimit (-1.0, 1.0e6, *channelsOption);
    const int bits = (int) juce::jlimit (-1.0, 1.0e6, *bitsOption);
    // A WAV file holds a whole number of hertz: a fraction would be dropped from the output in silence.
    if (! (rate >= minSampleRate && rate <= maxSampleRate) || rate != std::floor (rate))
        return fail ("--rate must be a whole number of Hz in 8000..384000");
    if (block < 1 || block > 65536 || block != *blockOption) return fail ("--block must lie in 1..65536");
    if ((channels != 1 && channels != 2) || channels != *channelsOption) return fail ("--channels must be 1 or 2");
    if ((bits != 16 && bits != 24 && bits != 32) || bits != *bitsOption) return fail ("--bits must be 16, 24 or 32");
    if (! (seconds > 0.0 && seconds <= 3600.0)) return fail ("--seconds must lie in (0, 3600]");
    if (! (*bpmOption >= 1.0 && *bpmOption <= 999.0)) return fail ("--bpm must lie in 1..999");
    const auto preset = textOf (line.preset);
    if (const auto problem = presetNameProblem (line.preset); problem.isNotEmpty())
        return fail (problem);
    for (const auto& [given, name] : { std::pair { &line.out, "--out" }, { &line.in, "--in" }, { &line.modulation, "--modulation" } })
        if (*given && (*given)->empty())
            return fail (juce::String (name) + " needs a file name");

    // Stop signals are caught from here on: the render checks for one before each block.
    const auto outPath = absolutePath (*line.out);
    catchStopSignals (outPath);

    // The input and the output are opened before the plug-in is loaded: what cannot be read or
    // written fails at once, and nothing is written under the output's name until the end.
    std::unique_ptr<SignalSource> input;
    if (line.in)
        input = openAudioFile (juce::File (pathText (absolutePath (*line.in))), rate, error);
    else
    {
        const auto frames = (juce::int64) (seconds * rate);
        if (frames < 1)
            return fail ("--seconds " + textOf (line.seconds) + " is less than one frame at " + juce::String (rate)
                         + " Hz: nothing would be rendered");
        input = makeSignalSource (line.signal ? textOf (line.signal) : juce::String ("sweep"), channels, frames, rate, error);
    }
    if (input == nullptr)
        return fail ((line.in ? "--in: " : "--signal: ") + error);

    std::optional<ModulationFile> modulation;
    const auto modulationPath = line.modulation ? absolutePath (*line.modulation) : std::string();
    if (line.modulation)
    {
        modulation = readModulationFile (modulationPath, error);
        if (! modulation)
            return fail ("--modulation: " + error);
    }

    std::unique_ptr<SignalSource> sidechain;
    if (line.sidechainSignal)
    {
        sidechain = makeSignalSource (textOf (line.sidechainSignal), 2, input->getLengthInSamples(), rate, error);
        if (sidechain == nullptr)
            return fail ("--sidechain-signal: " + error);
    }

    // Declared before the writer, so lowered only once the writer has removed an unfinished file:
    // until then a further signal removes it too.
    struct ForgetUnfinishedFile { ~ForgetUnfinishedFile() { unfinishedFileExists = false; } } forgetUnfinishedFile;
    auto writer = WavFileWriter::create (outPath, rate, channels, bits, error);
    if (writer == nullptr)
        return fail ("--out: " + error);
    unfinishedPath = writer->getTemporaryPath();
    unfinishedFileExists = true;

    auto loaded = loadPlugin (bundle, rate, block, error);
    if (! loaded)
        return fail (error);
    auto& plugin = *loaded->instance;

    if (! configureAndPrepare (plugin, channels, 0, rate, block, error))
        return fail (error);

    // The preset and the modulation setup travel in the plug-in's saved state, so they are set the
    // way a host restores a project; what the plug-in then reports back tells whether it took them.
    juce::StringPairArray stateAttributes;
    if (line.preset)
        stateAttributes.set ("currentPresetName", preset);
    if (modulation)
        stateAttributes.set ("modulationState", modulation->text);
    if (stateAttributes.size() > 0 && ! setStateAttributes (plugin, stateAttributes, error))
        return fail (error);
    if (line.preset && ! presetWasTaken (plugin, preset))
        return fail (unknownPresetMessage (preset));
    if (modulation)
        if (const auto reason = modulationNotTakenReason (modulation->state, heldModulation (plugin)); reason.isNotEmpty())
            return fail ("--modulation: the plug-in did not take " + pathText (modulationPath) + ": " + reason);

    std::set<juce::AudioProcessorParameter*> parametersSet;
    for (const auto& given : line.params)
    {
        const auto kv = juce::String::fromUTF8 (given.data(), (int) given.size());
        if (! kv.contains ("="))
            return fail ("--param needs id=value: " + kv);
        const auto key = kv.upToFirstOccurrenceOf ("=", false, false);
        if (auto* parameter = findParameter (plugin, key); parameter != nullptr && ! parametersSet.insert (parameter).second)
            return fail ("--param " + kv + ": " + parameter->getName (256) + " is set twice");
        if (! setParameterFromText (plugin, key, kv.fromFirstOccurrenceOf ("=", false, false), error))
            return fail ("--param " + kv + ": " + error);
    }

    SimplePlayHead playHead;
    playHead.sampleRate = rate;
    playHead.bpm = *bpmOption;
    playHead.playing = line.playing;

    RenderOptions options;
    options.blockSize = block;
    options.playHead = &playHead;

    if (sidechain != nullptr)
    {
        plugin.releaseResources();
        if (! configureAndPrepare (plugin, channels, 2, rate, block, error))
            return fail (error);
        options.sidechainSource = sidechain.get();
    }
    if (plugin.getMainBusNumOutputChannels() != channels)
        return fail ("the plug-in's main output has " + juce::String (plugin.getMainBusNumOutputChannels()) + " channels");

    // Automation as a host plays it: a value per block, at the block's start.
    const auto total = input->getLengthInSamples();
    Automation automation;
    const auto morph = textOf (line.morph);
    if (line.morph && ! automation.addFromText (plugin, "morph=" + morph, rate, total, error))
        return fail ("--morph " + morph + ": " + error);
    for (const auto& given : line.automations)
    {
        const auto lane = juce::String::fromUTF8 (given.data(), (int) given.size());
        if (! automation.addFromText (plugin, lane, rate, total, error))
            return fail ("--automate " + lane + ": " + error);
    }
    if (! automation.isEmpty())
        options.beforeBlock = [&automation] (juce::int64 start, int) { automation.applyAt (start); };

    const bool tty = isatty (fileno (stderr)) != 0;
    int lastShown = -1;
    if (tty)
        options.progress = [&] (double f)
        {
            const int percent = (int) (f * 100.0);
            if (percent == lastShown) return;
            lastShown = percent;
            const int bar = percent / 4;
            std::fprintf (stderr, "\r[%-25s] %3d%%", std::string ((size_t) bar, '#').c_str(), percent);
            std::fflush (stderr);
        };

    LevelMeter levels (channels, rate);
    juce::int64 rendered = 0;
    const auto sink = [&] (const juce::AudioBuffer<float>& processed, int n, juce::String& sinkError)
    {
        if (stopSignal.load() != 0)
            return false;
        levels.add (processed, n);
        rendered += n;
        return writer->write (processed, n, sinkError);
    };
    const bool completed = renderStream (plugin, *input, sink, options, error);
    if (tty)
        std::fprintf (stderr, "\n");
    plugin.releaseResources();

    const auto shownOut = printable (pathText (outPath));
    if (const int sig = stopSignal.load(); sig != 0)
    {
        writer.reset(); // removes the unfinished file, unsynced
        unfinishedFileExists = false;
        std::cerr << "varo-host: stopped by " << signalName (sig) << "; nothing written to " << shownOut << std::endl;
        return 128 + sig;
    }
    if (! completed || ! writer->finish (error))
        return fail (error);
    unfinishedFileExists = false;

    std::printf ("rendered %lld samples at %.0f Hz (%d ch, block %d) through '%s' -> %s\n", (long long) rendered, rate,
                 channels, block, printable (loaded->description.name).toRawUTF8(), shownOut.toRawUTF8());
    std::printf ("latency: %d samples\n", plugin.getLatencySamples());
    levels.print();
    return 0;
}

int runEditor (const CommandLine& line)
{
    const auto bundle = pathText (absolutePath (line.bundle));
    const bool screenshot = line.screenshot.has_value();
    juce::String error;
    const auto secondsOption = numberOption (line.seconds, "--seconds", screenshot ? "120" : "0", "s", error);
    if (! secondsOption)
        return fail (error);
    const double seconds = *secondsOption;
    if (! (seconds >= 0.0 && seconds <= 86400.0))
        return fail ("--seconds must lie in [0, 86400]");
    const auto preset = textOf (line.preset);
    if (const auto problem = presetNameProblem (line.preset); problem.isNotEmpty())
        return fail (problem);
    if (screenshot && line.screenshot->empty())
        return fail ("--screenshot needs a file name");

    // Where the picture goes is checked before the editor runs, not after it.
    const auto screenshotPath = screenshot ? absolutePath (*line.screenshot) : std::string();
    if (screenshot)
        if (const auto problem = outputTargetProblem (screenshotPath); problem.isNotEmpty())
            return fail ("--screenshot: cannot create " + pathText (screenshotPath) + ": " + problem);

    constexpr double rate = 48000.0;
    constexpr int block = 512;
    auto loaded = loadPlugin (bundle, rate, block, error);
    if (! loaded)
        return fail (error);
    auto& plugin = *loaded->instance;

    if (! configureAndPrepare (plugin, 2, 0, rate, block, error))
        return fail (error);

    if (line.preset)
    {
        juce::StringPairArray attributes;
        attributes.set ("currentPresetName", preset);
        if (! setStateAttributes (plugin, attributes, error))
            return fail (error);
        if (! presetWasTaken (plugin, preset))
            return fail (unknownPresetMessage (preset));
    }

    // No hasEditor() first: the framework's answer to it makes a whole editor and throws it away,
    // which for a web editor starts and ends its helper process before the real one starts.
    RealtimeAudio audio (plugin, rate, block);
    audio.start();

    int status = 0;
    {
        EditorWindow window (plugin);
        if (window.getEditor() == nullptr)
        {
            audio.stop();
            return fail ("the plug-in has no editor");
        }

        std::printf ("editor: %d x %d\n", window.getEditor()->getWidth(), window.getEditor()->getHeight());
        const auto start = juce::Time::getMillisecondCounterHiRes();
        const auto elapsed = [start] { return (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0; };

        if (screenshot)
        {
            // The page is drawn by the web view's own process, as late as the machine makes it:
            // the picture is taken once the window has shown the drawn page for a moment.
            WindowPixels pixels;
            juce::String waitError;
            if (! captureDrawnPage (window, seconds, pixels, waitError))
                status = fail (waitError + "; no screenshot written");
            else if (! writePng (toImage (pixels), screenshotPath, error))
                status = fail ("--screenshot: " + error);
            else
                std::printf ("screenshot: %s (%d x %d, %d colours, after %.1f s)\n", printable (pathText (screenshotPath)).toRawUTF8(),
                             pixels.width, pixels.height, countDistinctColours (pixels), elapsed());
        }
        else
        {
            while (! window.closeRequested && (seconds <= 0.0 || elapsed() < seconds))
                pumpMessageLoop (50);
        }
    }

    audio.stop();
    std::printf ("processed %lld blocks while the editor was open\n", (long long) audio.blocksProcessed());
    plugin.releaseResources();
    return status;
}
} // namespace

int main (int argc, char** argv)
{
    VaroHost::installHostEnvironment();
    // A file grown past the process's size limit is a failed write to report (and its temporary to
    // remove), not the end of the process.
    std::signal (SIGXFSZ, SIG_IGN);

    // Arguments are text from outside: checked before any becomes a juce::String.
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i)
    {
        if (! Varo::Platform::isValidUtf8 (argv[i], std::strlen (argv[i])))
            return fail ("argument " + juce::String (i) + " is not valid UTF-8");
        arguments.emplace_back (argv[i]);
    }

    const auto parsed = parseCommandLine (arguments);
    if (parsed.outcome == ParsedCommandLine::Outcome::help)
    {
        std::cout << parsed.text << std::flush;
        return 0;
    }
    if (parsed.outcome == ParsedCommandLine::Outcome::usageError)
    {
        std::cerr << "varo-host: " << printable (juce::String::fromUTF8 (parsed.text.data(), (int) parsed.text.size())) << std::endl;
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    switch (parsed.line.command)
    {
        case CommandLine::Command::info: return runInfo (parsed.line);
        case CommandLine::Command::render: return runRender (parsed.line);
        case CommandLine::Command::editor: return runEditor (parsed.line);
    }
    return 2;
}
