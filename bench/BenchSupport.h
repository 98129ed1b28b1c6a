#pragma once

// What the benchmarks share: the 24 bell bands they compare, the test noise, the reference
// equaliser (LSP Parametric Equalizer x32 Stereo through the framework's LV2 host, Debian's
// lsp-plugins-lv2) set to those bands, and a reporter that keeps ns per frame for each case.
// Header-only: each program compiles it against the framework build it links.

#include <benchmark/benchmark.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace VaroBench
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int numBands = 24;

inline const char* const lspUri = "http://lsp-plug.in/plugins/lv2/para_equalizer_x32_stereo";

struct Band
{
    float freq, q, gainDb;
};

/** 24 bells spread log-wise over 40 Hz..16 kHz with alternating gains. */
inline std::vector<Band> benchBands()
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

/** Stereo noise at -6 dBFS, reproducible. */
inline juce::AudioBuffer<float> noiseBlock (int channels = 2, int numSamples = blockSize)
{
    juce::AudioBuffer<float> buffer (channels, numSamples);
    juce::Random rng (42);

    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (c, i, 0.5f * (rng.nextFloat() * 2.0f - 1.0f));

    return buffer;
}

/** LSP's parametric equaliser in IIR mode, analysis off, with the 24 bells ("RLC (BT)", slope
    x1) and its other bands off; prepared for 48 kHz in blocks of 512. Null, with the reason,
    when it cannot be had. */
inline std::unique_ptr<juce::AudioPluginInstance> loadLsp (juce::String& whyNot)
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

/** Processes the test noise through a prepared plug-in, block after block, as a host would. */
inline void runPlugin (benchmark::State& state, juce::AudioPluginInstance& plugin)
{
    juce::ScopedNoDenormals noDenormals;
    const auto source = noiseBlock();
    juce::AudioBuffer<float> work (2, blockSize);
    juce::MidiBuffer midi;

    for (auto _ : state)
    {
        work.makeCopyOf (source, true);
        plugin.processBlock (work, midi);
        benchmark::DoNotOptimize (work.getReadPointer (0));
        benchmark::ClobberMemory();
    }

    state.SetItemsProcessed (state.iterations() * blockSize);
}

/** How far a plug-in's output is from its input, in dB of the input level: proof it filters. */
inline double changeDb (juce::AudioPluginInstance& p)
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

    const double* find (const std::string& name) const
    {
        const auto it = perFrame.find (name);
        return it != perFrame.end() ? &it->second : nullptr;
    }

    std::map<std::string, double> perFrame;
    std::map<std::string, bool> medians;
};

/** The arguments with repetitions reported as aggregates (their medians are the figures), unless
    repetitions were given. Interleaved, the repetitions of all cases share the machine's
    slower and faster moments alike, which keeps the differences between cases honest. */
inline std::vector<char*> withRepetitions (std::vector<char*> args, int count = 5, bool interleaved = false)
{
    static std::string repetitions, aggregatesOnly = "--benchmark_report_aggregates_only=true",
                       interleaving = "--benchmark_enable_random_interleaving=true";
    repetitions = "--benchmark_repetitions=" + std::to_string (count);

    if (std::none_of (args.begin(), args.end(), [] (const char* a) { return juce::String (a).startsWith ("--benchmark_repetitions"); }))
    {
        args.push_back (repetitions.data());
        args.push_back (aggregatesOnly.data());

        if (interleaved)
            args.push_back (interleaving.data());
    }

    return args;
}
} // namespace VaroBench
