// varo-host: a command-line VST3 host on JUCE's own VST3 hosting.
//   varo-host info BUNDLE [--json]
//   varo-host render BUNDLE --out FILE.wav [--in FILE.wav | --signal sweep|noise|impulse|sine:HZ]
//                    [--seconds S] [--rate R] [--block N] [--channels 1|2] [--bits 16|24|32]
//                    [--param id=value ...] [--preset NAME] [--morph A..B] [--modulation FILE.json]
//                    [--sidechain-signal SPEC] [--bpm B] [--playing]
//   varo-host editor BUNDLE [--preset NAME] [--seconds S] [--screenshot FILE.png]
#include "EditorSession.h"
#include "HostSession.h"
#include "WavIo.h"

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
        "                   [--sidechain-signal SPEC] [--bpm B] [--playing]\n"
        "  varo-host editor BUNDLE [--preset NAME] [--seconds S] [--screenshot FILE.png]\n";
}

struct Args
{
    juce::StringArray positional;
    juce::StringPairArray options;
    juce::StringArray params;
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

void printLevels (const juce::AudioBuffer<float>& out, double rate)
{
    const int perSecond = (int) rate;
    for (int start = 0, second = 0; start < out.getNumSamples(); start += perSecond, ++second)
    {
        const int n = juce::jmin (perSecond, out.getNumSamples() - start);
        std::printf ("  %3d s", second);
        for (int ch = 0; ch < out.getNumChannels(); ++ch)
        {
            const float peak = out.getMagnitude (ch, start, n);
            const float rms = out.getRMSLevel (ch, start, n);
            std::printf ("  ch%d peak %7.2f dBFS rms %7.2f dBFS", ch, juce::Decibels::gainToDecibels (peak, -120.0f),
                         juce::Decibels::gainToDecibels (rms, -120.0f));
        }
        std::printf ("\n");
    }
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

    juce::String error;
    juce::AudioBuffer<float> input;
    if (args.options.containsKey ("--in"))
    {
        if (! readAudioFile (juce::File::getCurrentWorkingDirectory().getChildFile (args.options["--in"]), input, rate, error))
            return fail (error);
    }
    else
    {
        input = makeSignal (args.options.getValue ("--signal", "sweep"), channels, (int) (seconds * rate), rate, error);
        if (error.isNotEmpty())
            return fail (error);
    }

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

    juce::AudioBuffer<float> sidechain;
    if (args.options.containsKey ("--sidechain-signal"))
    {
        sidechain = makeSignal (args.options["--sidechain-signal"], 2, input.getNumSamples(), rate, error);
        if (error.isNotEmpty())
            return fail (error);
        plugin.releaseResources();
        if (! configureAndPrepare (plugin, channels, 2, rate, block, error))
            return fail (error);
        options.sidechain = &sidechain;
    }

    if (args.options.containsKey ("--morph"))
    {
        const auto spec = args.options["--morph"];
        const auto from = spec.upToFirstOccurrenceOf ("..", false, false).getFloatValue();
        const auto to = spec.contains ("..") ? spec.fromFirstOccurrenceOf ("..", false, false).getFloatValue() : from;
        auto* morph = findParameter (plugin, "morph");
        if (morph == nullptr)
            return fail ("the plug-in has no morph parameter");
        const auto total = (double) juce::jmax (1, input.getNumSamples() - 1);
        options.beforeBlock = [morph, from, to, total] (juce::int64 start, int)
        {
            const auto value = from + (to - from) * (float) ((double) start / total);
            morph->setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, morph->getValueForText (juce::String (juce::roundToInt (value)))));
        };
    }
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

    auto output = render (plugin, input, options);
    if (tty)
        std::fprintf (stderr, "\n");

    const auto outFile = juce::File::getCurrentWorkingDirectory().getChildFile (args.options["--out"]);
    if (! writeWavFile (outFile, output, rate, bits, error))
        return fail (error);

    std::printf ("rendered %d samples at %.0f Hz (%d ch, block %d) through '%s' -> %s\n", output.getNumSamples(), rate,
                 output.getNumChannels(), block, loaded->description.name.toRawUTF8(),
                 outFile.getFullPathName().toRawUTF8());
    std::printf ("latency: %d samples\n", plugin.getLatencySamples());
    printLevels (output, rate);
    plugin.releaseResources();
    return 0;
}
int runEditor (const Args& args)
{
    if (args.positional.size() < 2)
        return usage(), 2;

    const auto bundle = args.positional[1];
    const bool screenshot = args.options.containsKey ("--screenshot");
    const double seconds = args.options.getValue ("--seconds", screenshot ? "30" : "0").getDoubleValue();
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
            // The page is drawn by the web view's own process: wait until the window shows it, then
            // give the spectra a moment to fill before the picture is taken.
            WindowPixels pixels;
            std::string captureError;
            bool shown = false;
            while (! shown && elapsed() < seconds && ! window.closeRequested)
            {
                pumpMessageLoop (250);
                shown = captureXWindow (window.getXWindow(), pixels, captureError) && looksLikeThePage (pixels);
            }

            if (shown)
            {
                pumpMessageLoop (700);
                captureXWindow (window.getXWindow(), pixels, captureError);
            }

            const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (args.options["--screenshot"]);
            if (pixels.argb.empty())
                status = fail ("no picture of the window: " + juce::String (captureError));
            else if (! writePng (toImage (pixels), file, error))
                status = fail (error);
            else
            {
                std::printf ("screenshot: %s (%d x %d, %d colours)\n", file.getFullPathName().toRawUTF8(),
                             pixels.width, pixels.height, countDistinctColours (pixels));
                if (! shown)
                    status = fail ("the page did not appear within " + juce::String (seconds) + " s");
            }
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
