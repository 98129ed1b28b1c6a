// Cost of the band engine per stereo frame at 48 kHz in blocks of 512, beside a well-known
// parametric equaliser (LSP Parametric Equalizer x32 Stereo, through the framework's LV2 host)
// playing the same 24 bell bands in the same run.

#include "BenchSupport.h"

#include <juce_events/juce_events.h>

#include "plugin/dsp/EqEngine.h"
#include "plugin/dsp/ProcessingChain.h"
#include "plugin/dsp/SpectrumAnalyser.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace
{
using namespace Varo;
using namespace VaroBench;

// Builds the 24 bench bands as a BandSet; driven sets driveScale to 1 and each point's fourth
// field to 0.5 (both 0 otherwise), and shift scales every frequency, so 1.1 moves band 0 from 40
// Hz to 44 Hz while Q and gain stay as benchBands gives them.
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

// Times EqEngine::process on a fresh copy of the noise each iteration. The oversampling index is
// set before prepare, and the plain set is applied once with immediate on before the loop starts.
void runEngine (benchmark::State& state, int oversamplingIndex, bool driven, bool ramping)
{
    juce::ScopedNoDenormals noDenormals;
    EqEngine engine;
    engine.oversamplingIndex = oversamplingIndex;
    engine.prepare ({ sampleRate, (juce::uint32) blockSize, 2 });
    engine.applyBandSet (bandSet (driven, true));

    const auto source = noiseBlock();
    juce::AudioBuffer<float> work (2, blockSize);
    // The two ramp targets sit 10% above and below the start. With ramping on, even iterations
    // apply the 1.1 set and odd ones the 0.9 set, so every block's target differs from the one
    // before.
    const BandSet targets[2] = { bandSet (driven, false, 1.1f), bandSet (driven, false, 0.9f) };
    int64_t n = 0;

    for (auto _ : state)
    {
        // The engine works in place on work. Without this copy, each block would filter the last
        // block's output rather than the same noise.
        work.makeCopyOf (source, true);

        // A new ramp every block, as a modulated morph gives.
        if (ramping)
            engine.applyBandSet (targets[(n++) & 1]);

        engine.process (juce::dsp::AudioBlock<float> (work));
        benchmark::DoNotOptimize (work.getReadPointer (0));
        benchmark::ClobberMemory();
    }

    // One item is one stereo frame, so FrameReporter turns items_per_second into ns per frame as
    // 1e9 / items_per_second.
    state.SetItemsProcessed (state.iterations() * blockSize);
}

/** The whole chain at its default settings (no cut filters, unit gains, full mix) around 24 plain
    bands, Morph held or moving: a new morph target every block, as a host automating Morph or a
    modulator gives. */
void runChain (benchmark::State& state, int oversamplingIndex, bool moving)
{
    juce::ScopedNoDenormals noDenormals;
    ProcessingChain chain;
    ChainSettings settings;
    settings.oversamplingIndex = oversamplingIndex;
    // The same settings object goes to prepare and to every process call, so the oversampling
    // index it carries holds for the whole run.
    chain.prepare (sampleRate, blockSize, 2, settings);
    // The bands go in through the chain's engine after prepare, applied immediately, as runEngine
    // does.
    chain.getEngine().applyBandSet (bandSet (false, true));

    const auto source = noiseBlock();
    juce::AudioBuffer<float> work (2, blockSize);
    const BandSet targets[2] = { bandSet (false, false, 1.1f), bandSet (false, false, 0.9f) };
    int64_t n = 0;

    for (auto _ : state)
    {
        work.makeCopyOf (source, true);

        if (moving)
            chain.getEngine().applyBandSet (targets[(n++) & 1]);

        chain.process (work.getArrayOfWritePointers(), 2, blockSize, settings);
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
        // Only channel 0 of the noise feeds the analyser. levels is sized to
        // SpectrumAnalyser::numBands, and that size is passed with it.
        analyser.pushSamples (source.getReadPointer (0), (size_t) blockSize);
        analyser.computeSpectrum (levels.data(), levels.size());
        benchmark::DoNotOptimize (levels.data());
        benchmark::ClobberMemory();
    }

    state.SetItemsProcessed (state.iterations() * blockSize);
}

//==============================================================================
juce::AudioPluginInstance* lsp = nullptr;

// Dereferences the global lsp. lspCase is registered only when loadLsp returned an instance, so
// this runs only then.
void runLsp (benchmark::State& state) { runPlugin (state, *lsp); }

const char* const plainCase = "Varo 24 bands, no drive, base rate";
const char* const lspCase = "LSP Para EQ x32 Stereo, 24 bells, IIR";

// Index 0 reads "Off" and any other index "2x": (1, true) gives "Varo chain, 24 bands, 2x, Morph
// moving". The loop below rebuilds the same names to find the figures.
std::string chainCaseName (int oversamplingIndex, bool moving)
{
    return std::string ("Varo chain, 24 bands, ") + (oversamplingIndex == 0 ? "Off" : "2x") + (moving ? ", Morph moving" : ", Morph held");
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;

    // Adds five repetitions, reported as medians only, unless the command line already names a
    // repetition count.
    auto args = withRepetitions (std::vector<char*> (argv, argv + argc));

    int count = (int) args.size();
    benchmark::Initialize (&count, args.data());

    benchmark::RegisterBenchmark (plainCase, [] (benchmark::State& s) { runEngine (s, 0, false, false); });

    const char* const factorNames[] = { "Off", "2x", "4x", "8x", "16x" };

    for (int index = 0; index < 5; ++index)
        benchmark::RegisterBenchmark ((std::string ("Varo 24 bands, drive, ") + factorNames[index]).c_str(),
                                      [index] (benchmark::State& s) { runEngine (s, index, true, false); });

    benchmark::RegisterBenchmark ("Varo 24 bands, no drive, base rate, ramping", [] (benchmark::State& s) { runEngine (s, 0, false, true); });
    benchmark::RegisterBenchmark ("Varo 24 bands, drive, 2x, ramping", [] (benchmark::State& s) { runEngine (s, 1, true, true); });

    benchmark::RegisterBenchmark ("Varo 24 bands, no drive, 2x", [] (benchmark::State& s) { runEngine (s, 1, false, false); });
    benchmark::RegisterBenchmark ("Varo 24 bands, no drive, 2x, ramping", [] (benchmark::State& s) { runEngine (s, 1, false, true); });

    for (const int index : { 0, 1 })
        for (const bool moving : { false, true })
            benchmark::RegisterBenchmark (chainCaseName (index, moving).c_str(),
                                          [index, moving] (benchmark::State& s) { runChain (s, index, moving); });

    benchmark::RegisterBenchmark ("Spectrum analyser, a block pushed and read", runAnalyser);

    juce::String whyNot;
    // lspInstance owns the plug-in; lsp is the raw pointer runLsp reads.
    auto lspInstance = loadLsp (whyNot);
    lsp = lspInstance.get();

    if (lsp != nullptr)
    {
        // changeDb runs 50 blocks and compares channel 0 with the input. A clearly nonzero figure
        // shows the bells were actually set.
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

    // % of a core is ns per frame × 48000 frames per second / 1e9 × 100, hence / 1e7: 100 ns per
    // frame gives 0.48%.
    std::printf ("\n%-48s %12s %12s\n", "case (48 kHz, stereo, blocks of 512)", "ns / frame", "% of a core");

    // perFrame is a std::map, so rows print in name order, not in registration order.
    for (const auto& [name, ns] : reporter.perFrame)
        std::printf ("%-48s %12.1f %12.2f\n", name.c_str(), ns, ns * sampleRate / 1.0e7);

    const auto ours = reporter.perFrame.find (plainCase);
    const auto theirs = reporter.perFrame.find (lspCase);

    // The ratio needs both figures. A skipped LSP case or a run with an error leaves one missing.
    if (ours != reporter.perFrame.end() && theirs != reporter.perFrame.end())
        std::printf ("\nratio ours / LSP, 24 plain bands: %.2f\n", ours->second / theirs->second);
    else
        std::printf ("\nratio ours / LSP: not measured\n");

    // Answers 0 for a case with no figure; the checks below treat 0 as not measured.
    auto perFrame = [&reporter] (const std::string& name)
    {
        const auto found = reporter.perFrame.find (name);
        return found != reporter.perFrame.end() ? found->second : 0.0;
    };

    for (const int index : { 0, 1 })
    {
        const double held = perFrame (chainCaseName (index, false)), moving = perFrame (chainCaseName (index, true));
        if (held > 0.0 && moving > 0.0)
            std::printf ("ratio Morph moving / held, chain %s: %.2f\n", index == 0 ? "Off" : "2x", moving / held);
        if (held > 0.0 && theirs != reporter.perFrame.end())
            std::printf ("ratio chain %s held / LSP: %.2f\n", index == 0 ? "Off" : "2x", held / theirs->second);
    }

    // Releases the plug-in before benchmark shutdown and while the JUCE initialiser is still
    // alive.
    lspInstance.reset();
    benchmark::Shutdown();
    return 0;
}
