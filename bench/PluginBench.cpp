// The whole plug-in's cost per stereo frame, loaded from its built VST3 bundle through the
// framework's VST3 host exactly as a host loads it, beside LSP Parametric Equalizer x32 Stereo
// (through the framework's LV2 host) playing 24 bell bands, in the same run: 48 kHz, blocks of
// 512, stereo noise. The blocks are processed on a thread of their own, as a host's audio thread,
// while the main thread runs the message loop.
//
//   varo_bench_plugin [--bundle=PATH] [benchmark options]
//
// The case with an editor open needs a display (run under xvfb-run -a); without DISPLAY it is
// skipped with a message.

#include "BenchSupport.h"

#include "HostSession.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace
{
using namespace VaroBench;

struct VaroCase
{
    const char* name;
    const char* preset;                  // null: the default preset
    std::vector<std::pair<const char*, const char*>> parameters;
    bool withEditor;
};

const char* const lspCase = "LSP Para EQ x32 Stereo, 24 bells, IIR";
const char* const defaultsCase = "Varo defaults (default preset, 2x)";
const char* const plainCase = "Varo oversampling off, Drive 0";
const char* const plain24Case = "Varo Comb Filter (24 bands), off, Drive 0";
const char* const drivenCase = "Varo Resonator (24 driven bands), 2x";
const char* const editorCase = "Varo Resonator (24 driven bands), 2x, editor open";

const VaroCase varoCases[] = {
    { defaultsCase, nullptr, {}, false },
    { plainCase, nullptr, { { "oversamplingFactor", "Off" }, { "driveScale", "0" } }, false },
    { plain24Case, "Comb Filter", { { "oversamplingFactor", "Off" }, { "driveScale", "0" } }, false },
    { drivenCase, "Resonator", {}, false },
    { editorCase, "Resonator", {}, true },
};

/** One prepared instance of the bundle for a case; null, with the reason, when it cannot be had. */
std::unique_ptr<juce::AudioPluginInstance> loadVaro (const juce::String& bundle, const VaroCase& c, juce::String& whyNot)
{
    auto loaded = VaroHost::loadPlugin (bundle, sampleRate, blockSize, whyNot);

    if (! loaded)
        return nullptr;

    auto plugin = std::move (loaded->instance);

    if (c.preset != nullptr)
    {
        juce::StringPairArray attributes;
        attributes.set ("currentPresetName", c.preset);

        if (! VaroHost::setStateAttributes (*plugin, attributes, whyNot))
            return nullptr;
    }

    for (const auto& [id, text] : c.parameters)
        if (! VaroHost::setParameterFromText (*plugin, id, text, whyNot))
            return nullptr;

    if (! VaroHost::configureAndPrepare (*plugin, 2, 0, sampleRate, blockSize, whyNot))
        return nullptr;

    if (c.preset != nullptr)
    {
        const auto state = VaroHost::stateAsXml (*plugin);

        if (state == nullptr || state->getStringAttribute ("currentPresetName") != c.preset)
        {
            whyNot = "the preset \"" + juce::String (c.preset) + "\" was not selected";
            return nullptr;
        }
    }

    return plugin;
}

void printRatio (const FrameReporter& r, const char* label, const char* ours, const char* aim)
{
    const auto* a = r.find (ours);
    const auto* b = r.find (lspCase);

    if (a != nullptr && b != nullptr)
        std::printf ("%-58s %6.2f   (aim %s)\n", label, *a / *b, aim);
    else
        std::printf ("%-58s %6s\n", label, "n/a");
}
} // namespace

int main (int argc, char** argv)
{
    VaroHost::installHostEnvironment();
    juce::ScopedJuceInitialiser_GUI juce;

    juce::String bundle = VARO_BUNDLE_PATH;
    std::vector<char*> args;

    for (int i = 0; i < argc; ++i)
    {
        const juce::String arg (argv[i]);

        if (arg.startsWith ("--bundle="))
            bundle = arg.fromFirstOccurrenceOf ("=", false, false);
        else
            args.push_back (argv[i]);
    }

    args = withRepetitions (args, 9, true);
    int count = (int) args.size();
    benchmark::Initialize (&count, args.data());

    std::printf ("Bundle: %s\n", bundle.toRawUTF8());
    const bool haveDisplay = std::getenv ("DISPLAY") != nullptr;

    std::vector<std::unique_ptr<juce::AudioPluginInstance>> instances;
    std::vector<std::unique_ptr<juce::AudioProcessorEditor>> editors;

    juce::String whyNot;
    auto lsp = loadLsp (whyNot);

    if (lsp != nullptr)
    {
        std::printf ("LSP loaded: %s; 24 bells change the test noise by %.1f dB\n", lsp->getName().toRawUTF8(), changeDb (*lsp));
        benchmark::RegisterBenchmark (lspCase, [p = lsp.get()] (benchmark::State& s) { runPlugin (s, *p); });
    }
    else
    {
        std::printf ("Skipping LSP: %s\n", whyNot.toRawUTF8());
    }

    for (const auto& c : varoCases)
    {
        if (c.withEditor && ! haveDisplay)
        {
            std::printf ("Skipping \"%s\": no DISPLAY (run under xvfb-run -a)\n", c.name);
            continue;
        }

        whyNot.clear();
        auto plugin = loadVaro (bundle, c, whyNot);

        if (plugin == nullptr)
        {
            std::printf ("Skipping \"%s\": %s\n", c.name, whyNot.toRawUTF8());
            continue;
        }

        if (c.withEditor)
        {
            // The plug-in's own editor, made through the host's editor as a host opens it.
            std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());

            if (editor == nullptr)
            {
                std::printf ("Skipping \"%s\": the plug-in gave no editor\n", c.name);
                continue;
            }

            editors.push_back (std::move (editor));
            juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
        }

        std::printf ("Varo case \"%s\": the test noise changes by %.1f dB\n", c.name, changeDb (*plugin));
        benchmark::RegisterBenchmark (c.name, [p = plugin.get()] (benchmark::State& s) { runPlugin (s, *p); });
        instances.push_back (std::move (plugin));
    }

    // The blocks run on a thread of their own, as a host's audio thread; the message thread
    // goes on dispatching (timers, the editor) meanwhile.
    FrameReporter reporter;
    std::atomic<bool> finished { false };
    std::thread audioThread ([&]
    {
        benchmark::RunSpecifiedBenchmarks (&reporter);
        finished = true;
    });

    while (! finished)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

    audioThread.join();

    std::printf ("\n%-58s %12s %12s\n", "case (48 kHz, stereo, blocks of 512)", "ns / frame", "% of a core");

    for (const auto& [name, ns] : reporter.perFrame)
        std::printf ("%-58s %12.1f %12.2f\n", name.c_str(), ns, ns * sampleRate / 1.0e7);

    std::printf ("\nratio to LSP's 24 bells:\n");
    printRatio (reporter, "defaults (default preset, 2x), no editor", defaultsCase, "<= 2");
    printRatio (reporter, "oversampling off, Drive 0", plainCase, "<= 1");
    printRatio (reporter, "24 plain bands (Comb Filter), off, Drive 0", plain24Case, "-");
    printRatio (reporter, "24 driven bands (Resonator), 2x", drivenCase, "-");
    printRatio (reporter, "24 driven bands (Resonator), 2x, editor open", editorCase, "-");

    const auto* with = reporter.find (editorCase);
    const auto* without = reporter.find (drivenCase);

    if (with != nullptr && without != nullptr)
        std::printf ("%-58s %6.1f ns / frame   (aim <= 10)\n", "the editor's analysers add", *with - *without);
    else
        std::printf ("%-58s %6s\n", "the editor's analysers add", "n/a");

    editors.clear();
    instances.clear();
    lsp.reset();
    benchmark::Shutdown();
    return 0;
}
