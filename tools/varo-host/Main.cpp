// varo-host: a command-line VST3 host on JUCE's own VST3 hosting.
//   varo-host info BUNDLE [--json]
//   varo-host render BUNDLE --out FILE.wav [--in FILE.wav | --signal sweep|noise|impulse|sine:HZ]
//                    [--seconds S] [--rate R] [--block N] [--channels 1|2] [--bits 16|24|32]
//                    [--param id=value ...] [--preset NAME] [--morph A..B] [--modulation FILE.json]
//                    [--automate NAME=A..B | NAME=V1@T1,V2@T2,... ...]
//                    [--sidechain-signal SPEC] [--bpm B] [--playing]
//   varo-host editor BUNDLE [--preset NAME] [--seconds S] [--screenshot FILE.png]
#include "Automation.h"
#include "EditorSession.h"
#include "HostSession.h"
#include "WavIo.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <unistd.h>

namespace
{
using namespace VaroHost;

int fail (const juce::String& message)
{
    std::cerr << "varo-host: " << message << std::endl;
    return 1;
}

void usage()
{
    std::cerr <<
        "usage:\n"
        "  varo-host info BUNDLE [--json]\n"
        "  varo-host render BUNDLE --out FILE.wav [--in FILE.wav | --signal sweep|noise|impulse|sine:HZ]\n"
        "                   [--seconds S] [--rate R] [--block N] [--channels 1|2] [--bits 16|24|32]\n"
        "                   [--param id=value ...] [--preset NAME] [--morph A..B] [--modulation FILE.json]\n"
        "                   [--automate NAME=A..B | NAME=V1@T1,V2@T2,... ...]\n"
        "                   [--sidechain-signal SPEC] [--bpm B] [--playing]\n"
        "  varo-host editor BUNDLE [--preset NAME] [--seconds S] [--screenshot FILE.png]\n";
}

struct Args
{
    juce::StringArray positional;
    juce::StringPairArray options;
    juce::StringArray params;
    juce::StringArray automations;
    juce::StringArray flags;
    juce::String error;

    Args (int argc, char** argv, const juce::StringArray& valued)
    {
        for (int i = 1; i < argc; ++i)
        {
            const juce::String a (juce::CharPointer_UTF8 (argv[i]));
            if (a == "--param")
            {
                if (i + 1 >= argc) { error = "--param needs id=value"; return; }
                params.add (juce::String (juce::CharPointer_UTF8 (argv[++i])));
            }
            else if (a == "--automate")
            {
                if (i + 1 >= argc) { error = "--automate needs NAME=A..B or NAME=V1@T1,V2@T2,..."; return; }
                automations.add (juce::String (juce::CharPointer_UTF8 (argv[++i])));
            }
            else if (valued.contains (a))
            {
                if (i + 1 >= argc) { error = a + " needs a value"; return; }
                options.set (a, juce::String (juce::CharPointer_UTF8 (argv[++i])));
            }
            else if (a.startsWith ("--"))
                flags.add (a);
            else
                positional.add (a);
        }
    }
};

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

int runInfo (const Args& args)
{
    if (args.positional.size() < 2)
        return usage(), 2;
    const auto bundle = args.positional[1];
    const bool json = args.flags.contains ("--json");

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

// A render stopped by a signal: the first asks the render to stop at the next block (it then
// removes its unfinished file and exits); a second one removes the file at once and exits.
volatile std::sig_atomic_t stopSignal = 0;
std::atomic<const char*> unfinishedFile { nullptr };
static_assert (std::atomic<const char*>::is_always_lock_free);

extern "C" void onStopSignal (int sig)
{
    if (stopSignal != 0)
    {
        if (const auto* path = unfinishedFile.load())
            ::unlink (path);
        ::_exit (128 + sig);
    }
    stopSignal = sig;
}

void catchStopSignals()
{
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset (&action.sa_mask);
    for (const int sig : { SIGINT, SIGTERM, SIGHUP })
        sigaction (sig, &action, nullptr);
}

int runRender (const Args& args)
{
    if (args.positional.size() < 2 || ! args.options.containsKey ("--out"))
        return usage(), 2;

    const auto bundle = args.positional[1];
    double rate = args.options.getValue ("--rate", "48000").getDoubleValue();
    const int block = args.options.getValue ("--block", "512").getIntValue();
    const int channels = args.options.getValue ("--channels", "2").getIntValue();
    const int bits = args.options.getValue ("--bits", "32").getIntValue();
    const double seconds = args.options.getValue ("--seconds", "5").getDoubleValue();
    if (! (rate >= 8000.0 && rate <= 384000.0)) return fail ("--rate must lie in 8000..384000");
    if (block < 1 || block > 65536) return fail ("--block must lie in 1..65536");
    if (channels != 1 && channels != 2) return fail ("--channels must be 1 or 2");
    if (bits != 16 && bits != 24 && bits != 32) return fail ("--bits must be 16, 24 or 32");
    if (! (seconds > 0.0 && seconds <= 3600.0)) return fail ("--seconds must lie in (0, 3600]");

    // The input and the output are opened before the plug-in is loaded: what cannot be read or
    // written fails at once, and nothing is written under the output's name until the end.
    juce::String error;
    std::unique_ptr<SignalSource> input;
    if (args.options.containsKey ("--in"))
        input = openAudioFile (juce::File::getCurrentWorkingDirectory().getChildFile (args.options["--in"]), rate, error);
    else
        input = makeSignalSource (args.options.getValue ("--signal", "sweep"), channels, (juce::int64) (seconds * rate), rate, error);
    if (input == nullptr)
        return fail (error);

    std::unique_ptr<SignalSource> sidechain;
    if (args.options.containsKey ("--sidechain-signal"))
    {
        sidechain = makeSignalSource (args.options["--sidechain-signal"], 2, input->getLengthInSamples(), rate, error);
        if (sidechain == nullptr)
            return fail (error);
    }

    const auto outFile = juce::File::getCurrentWorkingDirectory().getChildFile (args.options["--out"]);
    auto writer = WavFileWriter::create (outFile, rate, channels, bits, error);
    if (writer == nullptr)
        return fail (error);
    unfinishedFile = writer->getTemporaryPath();
    struct ForgetUnfinishedFile { ~ForgetUnfinishedFile() { unfinishedFile = nullptr; } } forgetUnfinishedFile; // before the writer goes
    catchStopSignals();

    auto loaded = loadPlugin (bundle, rate, block, error);
    if (! loaded)
        return fail (error);
    auto& plugin = *loaded->instance;

    if (! configureAndPrepare (plugin, channels, 0, rate, block, error))
        return fail (error);

    // The preset and the modulation setup travel in the plug-in's saved state, so they are set the
    // way a host restores a project.
    juce::StringPairArray stateAttributes;
    if (args.options.containsKey ("--preset"))
        stateAttributes.set ("currentPresetName", args.options["--preset"]);
    if (args.options.containsKey ("--modulation"))
    {
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (args.options["--modulation"]);
        if (! file.existsAsFile())
            return fail ("no such file: " + file.getFullPathName());
        const auto text = file.loadFileAsString();
        if (juce::JSON::parse (text).isVoid())
            return fail ("not JSON: " + file.getFullPathName());
        stateAttributes.set ("modulationState", text);
    }
    if (stateAttributes.size() > 0 && ! setStateAttributes (plugin, stateAttributes, error))
        return fail (error);

    for (auto& kv : args.params)
    {
        if (! kv.contains ("="))
            return fail ("--param needs id=value: " + kv);
        if (! setParameterFromText (plugin, kv.upToFirstOccurrenceOf ("=", false, false),
                                    kv.fromFirstOccurrenceOf ("=", false, false), error))
            return fail (error);
    }

    SimplePlayHead playHead;
    playHead.sampleRate = rate;
    playHead.bpm = args.options.getValue ("--bpm", "120").getDoubleValue();
    playHead.playing = args.flags.contains ("--playing");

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
    if (args.options.containsKey ("--morph") && ! automation.addFromText (plugin, "morph=" + args.options["--morph"], rate, total, error))
        return fail (error);
    for (auto& lane : args.automations)
        if (! automation.addFromText (plugin, lane, rate, total, error))
            return fail (error);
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
        if (stopSignal != 0)
            return false;
        levels.add (processed, n);
        rendered += n;
        return writer->write (processed, n, sinkError);
    };
    const bool completed = renderStream (plugin, *input, sink, options, error);
    if (tty)
        std::fprintf (stderr, "\n");
    plugin.releaseResources();

    if (stopSignal != 0)
    {
        const int sig = stopSignal;
        unfinishedFile = nullptr;
        writer.reset();
        std::cerr << "varo-host: stopped by " << (sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "SIGHUP")
                  << "; nothing written to " << outFile.getFullPathName() << std::endl;
        return 128 + sig;
    }
    if (! completed || ! writer->finish (error))
        return fail (error);
    unfinishedFile = nullptr;

    std::printf ("rendered %lld samples at %.0f Hz (%d ch, block %d) through '%s' -> %s\n", (long long) rendered, rate,
                 channels, block, loaded->description.name.toRawUTF8(), outFile.getFullPathName().toRawUTF8());
    std::printf ("latency: %d samples\n", plugin.getLatencySamples());
    levels.print();
    return 0;
}
int runEditor (const Args& args)
{
    if (args.positional.size() < 2)
        return usage(), 2;

    const auto bundle = args.positional[1];
    const bool screenshot = args.options.containsKey ("--screenshot");
    const double seconds = args.options.getValue ("--seconds", screenshot ? "120" : "0").getDoubleValue();
    if (! (seconds >= 0.0 && seconds <= 86400.0))
        return fail ("--seconds must lie in [0, 86400]");

    constexpr double rate = 48000.0;
    constexpr int block = 512;
    juce::String error;
    auto loaded = loadPlugin (bundle, rate, block, error);
    if (! loaded)
        return fail (error);
    auto& plugin = *loaded->instance;

    if (! configureAndPrepare (plugin, 2, 0, rate, block, error))
        return fail (error);

    if (args.options.containsKey ("--preset"))
    {
        juce::StringPairArray attributes;
        attributes.set ("currentPresetName", args.options["--preset"]);
        if (! setStateAttributes (plugin, attributes, error))
            return fail (error);
    }

    if (! plugin.hasEditor())
        return fail ("the plug-in has no editor");

    RealtimeAudio audio (plugin, rate, block);
    audio.start();

    int status = 0;
    {
        EditorWindow window (plugin);
        if (window.getEditor() == nullptr)
        {
            audio.stop();
            return fail ("the plug-in did not create its editor");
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
            const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (args.options["--screenshot"]);
            if (! captureDrawnPage (window, seconds, pixels, waitError))
                status = fail (waitError + "; no screenshot written");
            else if (! writePng (toImage (pixels), file, error))
                status = fail (error);
            else
                std::printf ("screenshot: %s (%d x %d, %d colours, after %.1f s)\n", file.getFullPathName().toRawUTF8(),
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
    juce::ScopedJuceInitialiser_GUI juce;

    const Args args (argc, argv, { "--out", "--in", "--signal", "--seconds", "--rate", "--block", "--channels", "--bits",
                                   "--bpm", "--preset", "--morph", "--modulation", "--sidechain-signal",
                                   "--screenshot" });
    if (args.error.isNotEmpty())
        return fail (args.error);
    if (args.positional.isEmpty())
        return usage(), 2;

    const auto command = args.positional[0];
    if (command == "info")
        return runInfo (args);
    if (command == "render")
        return runRender (args);
    if (command == "editor")
        return runEditor (args);

    usage();
    return 2;
}
