// Cost of the band engine per stereo frame at 48 kHz in blocks of 512, beside a well-known
// parametric equaliser (LSP Parametric Equalizer x32 Stereo, through the framework's LV2 host)
// playing the same 24 bell bands in the same run.

#include <benchmark/benchmark.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include "plugin/dsp/EqEngine.h"
#include "plugin/dsp/SpectrumAnalyser.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace
{
using namespace Varo;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int numBands = 24;

const char* const lspUri = "http://lsp-plug.in/plugins/lv2/para_equalizer_x32_stereo";

struct Band
{
    float freq, q, gainDb;
};

/** 24 bells spread log-wise over 40 Hz..16 kHz with alternating gains. */
std::vector<Band> benchBands()
{
    std::vector<Band> bands;

    for (int i = 0; i < numBands; ++i)
    {
        const float freq = 40.0f * std::pow (400.0f, (float) i / (float) (numBands - 1));
        const float gain = (i % 2 == 0 ? 1.0f : -1.0f) * (2.0f + (float) (i % 5));
        bands.push_back ({ freq, 1.2f, gain });
    }

    return bands;
}

BandSet bandSet (bool driven, bool immediate, float shift = 1.0f)
{
    BandSet set;
    set.numBands = numBands;
    set.immediate = immediate;
    set.driveScale = driven ? 1.0f : 0.0f;
    const auto bands = benchBands();

    for (int i = 0; i < numBands; ++i)
    {
        auto& b = set.bands[(size_t) i];
        b.point = { bands[(size_t) i].freq * shift, bands[(size_t) i].q, bands[(size_t) i].gainDb, driven ? 0.5f : 0.0f, 0 };

        // Every curve in use, each band blending two of them.
        b.satTypeA = 1 + i % 4;
        b.satTypeB = 1 + (i + 1) % 4;
        b.blend = 0.3f;
    }

    return set;
}

juce::AudioBuffer<float> noiseBlock()
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::Random rng (42);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < blockSize; ++i)
            buffer.setSample (c, i, 0.5f * (rng.nextFloat() * 2.0f - 1.0f));

    return buffer;
}

void runEngine (benchmark::State& state, int oversamplingIndex, bool driven, bool ramping)
{
    juce::ScopedNoDenormals noDenormals;
    EqEngine engine;
    engine.oversamplingIndex = oversamplingIndex;
    engine.prepare ({ sampleRate, (juce::uint32) blockSize, 2 });
    engine.applyBandSet (bandSet (driven, true));

    const auto source = noiseBlock();
    juce::AudioBuffer<float> work (2, blockSize);
    const BandSet targets[2] = { bandSet (driven, false, 1.1f), bandSet (driven, false, 0.9f) };
    int64_t n = 0;

    for (auto _ : state)
    {
        work.makeCopyOf (source, true);

        // A new ramp every block, as a modulated morph gives.
        if (ramping)
            engine.applyBandSet (targets[(n++) & 1]);

        engine.process (juce::dsp::AudioBlock<float> (work));
        benchmark::DoNotOptimize (work.getReadPointer (0));
        benchmark::ClobberMemory();
    }

    state.SetItemsProcessed (state.iterations() * blockSize);
}

/** One analyser as block processing drives it: a block pushed, the spectrum read. */
void runAnalyser (benchmark::State& state)
{
    juce::ScopedNoDenormals noDenormals;
    SpectrumAnalyser analyser;
    analyser.prepare (sampleRate);
    const auto source = noiseBlock();
    std::vector<float> levels ((size_t) SpectrumAnalyser::numBands);

    for (auto _ : state)
    {
        analyser.pushSamples (source.getReadPointer (0), (size_t) blockSize);
        analyser.computeSpectrum (levels.data(), levels.size());
        benchmark::DoNotOptimize (levels.data());
        benchmark::ClobberMemory();
    }

    state.SetItemsProcessed (state.iterations() * blockSize);
}

//==============================================================================
std::unique_ptr<juce::AudioPluginInstance> loadLsp (juce::String& whyNot)
{
    juce::LV2PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, lspUri);

    if (types.isEmpty())
    {
        whyNot = "LV2 plug-in " + juce::String (lspUri) + " not found (Debian package lsp-plugins-lv2)";
        return nullptr;
    }

    juce::String error;
    auto instance = format.createInstanceFromDescription (*types[0], sampleRate, blockSize, error);

    if (instance == nullptr)
    {
        whyNot = "could not instantiate " + juce::String (lspUri) + ": " + error;
        return nullptr;
    }

    std::map<juce::String, juce::AudioProcessorParameter*> byId;

    for (auto* p : instance->getParameters())
        if (auto* hosted = dynamic_cast<juce::AudioPluginInstance::HostedParameter*> (p))
            byId[hosted->getParameterID().fromFirstOccurrenceOf ("sym:", false, false)] = p;   // port symbol

    auto set = [&] (const juce::String& id, const juce::String& text)
    {
        auto it = byId.find (id);

        if (it == byId.end())
        {
            whyNot = "port \"" + id + "\" not found";
            return false;
        }

        it->second->setValue (it->second->getValueForText (text));
        return true;
    };

    instance->enableAllBuses();
    instance->prepareToPlay (sampleRate, blockSize);

    // IIR mode, analysis off, then 24 bells ("RLC (BT)", slope x1) and the rest off.
    bool ok = set ("mode", "IIR") && set ("fft", "Off");
    const auto bands = benchBands();

    for (int i = 0; i < 32 && ok; ++i)
    {
        const auto n = juce::String (i);

        if (i < numBands)
        {
            const auto& b = bands[(size_t) i];
            ok = set ("ft_" + n, "Bell") && set ("fm_" + n, "RLC (BT)") && set ("s_" + n, "x1")
              && set ("f_" + n, juce::String (b.freq))
              && set ("g_" + n, juce::String (std::pow (10.0f, b.gainDb / 20.0f), 6))
              && set ("q_" + n, juce::String (b.q));
        }
        else
        {
            ok = set ("ft_" + n, "Off");
        }
    }

    if (! ok)
        return nullptr;

    return instance;
}

juce::AudioPluginInstance* lsp = nullptr;

void runLsp (benchmark::State& state)
{
    juce::ScopedNoDenormals noDenormals;
    const auto source = noiseBlock();
    juce::AudioBuffer<float> work (2, blockSize);
    juce::MidiBuffer midi;

    for (auto _ : state)
    {
        work.makeCopyOf (source, true);
        lsp->processBlock (work, midi);
        benchmark::DoNotOptimize (work.getReadPointer (0));
        benchmark::ClobberMemory();
    }

    state.SetItemsProcessed (state.iterations() * blockSize);
}

/** How far a plug-in's output is from its input, in dB of the input level: proof it filters. */
double changeDb (juce::AudioPluginInstance& p)
{
    const auto source = noiseBlock();
    juce::AudioBuffer<float> work (2, blockSize);
    juce::MidiBuffer midi;

    for (int i = 0; i < 50; ++i)
    {
        work.makeCopyOf (source, true);
        p.processBlock (work, midi);
    }

    double diff = 0.0, ref = 0.0;

    for (int i = 0; i < blockSize; ++i)
    {
        diff += std::pow (work.getSample (0, i) - source.getSample (0, i), 2.0);
        ref += std::pow (source.getSample (0, i), 2.0);
    }

    return 10.0 * std::log10 (diff / ref);
}

//==============================================================================
/** Keeps the median (or the single run) of every case as ns per frame. */
class FrameReporter final : public benchmark::ConsoleReporter
{
public:
    void ReportRuns (const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns (runs);

        for (const auto& run : runs)
        {
            if (run.error_occurred)
                continue;

            const auto it = run.counters.find ("items_per_second");

            if (it == run.counters.end() || it->second.value <= 0.0)
                continue;

            const auto name = run.run_name.str();
            const bool isMedian = run.aggregate_name == "median";

            if (isMedian || (run.aggregate_name.empty() && medians.count (name) == 0))
                perFrame[name] = 1.0e9 / it->second.value;

            if (isMedian)
                medians[name] = true;
        }
    }

    std::map<std::string, double> perFrame;
    std::map<std::string, bool> medians;
};

const char* const plainCase = "Varo 24 bands, no drive, base rate";
const char* const lspCase = "LSP Para EQ x32 Stereo, 24 bells, IIR";
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;

    std::vector<char*> args (argv, argv + argc);
    std::string repetitions = "--benchmark_repetitions=5";
    std::string aggregatesOnly = "--benchmark_report_aggregates_only=true";

    if (std::none_of (args.begin(), args.end(), [] (const char* a) { return juce::String (a).startsWith ("--benchmark_repetitions"); }))
    {
        args.push_back (repetitions.data());
        args.push_back (aggregatesOnly.data());
    }

    int count = (int) args.size();
    benchmark::Initialize (&count, args.data());

    benchmark::RegisterBenchmark (plainCase, [] (benchmark::State& s) { runEngine (s, 0, false, false); });

    const char* const factorNames[] = { "Off", "2x", "4x", "8x", "16x" };

    for (int index = 0; index < 5; ++index)
        benchmark::RegisterBenchmark ((std::string ("Varo 24 bands, drive, ") + factorNames[index]).c_str(),
                                      [index] (benchmark::State& s) { runEngine (s, index, true, false); });

    benchmark::RegisterBenchmark ("Varo 24 bands, no drive, base rate, ramping", [] (benchmark::State& s) { runEngine (s, 0, false, true); });
    benchmark::RegisterBenchmark ("Varo 24 bands, drive, 2x, ramping", [] (benchmark::State& s) { runEngine (s, 1, true, true); });

    benchmark::RegisterBenchmark ("Spectrum analyser, a block pushed and read", runAnalyser);

    juce::String whyNot;
    auto lspInstance = loadLsp (whyNot);
    lsp = lspInstance.get();

    if (lsp != nullptr)
    {
        std::printf ("LSP loaded: %s; 24 bells change the test noise by %.1f dB\n",
                     lsp->getName().toRawUTF8(), changeDb (*lsp));
        benchmark::RegisterBenchmark (lspCase, runLsp);
    }
    else
    {
        std::printf ("Skipping the LSP comparison: %s\n", whyNot.toRawUTF8());
    }

    FrameReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);

    std::printf ("\n%-48s %12s %12s\n", "case (48 kHz, stereo, blocks of 512)", "ns / frame", "% of a core");

    for (const auto& [name, ns] : reporter.perFrame)
        std::printf ("%-48s %12.1f %12.2f\n", name.c_str(), ns, ns * sampleRate / 1.0e7);

    const auto ours = reporter.perFrame.find (plainCase);
    const auto theirs = reporter.perFrame.find (lspCase);

    if (ours != reporter.perFrame.end() && theirs != reporter.perFrame.end())
        std::printf ("\nratio ours / LSP, 24 plain bands: %.2f\n", ours->second / theirs->second);
    else
        std::printf ("\nratio ours / LSP: not measured\n");

    lspInstance.reset();
    benchmark::Shutdown();
    return 0;
}
