// Restoring saved states that carry far more than this plug-in writes: a root element with tens of
// thousands of extra attributes (what a damaged or hand-made project may hold), and a modulation state
// with one huge text under a key this version does not read. Each iteration restores the state into
// a processor and saves it again; the counter "saved_bytes" is the size of that second save.
//
//   varo_bench_state [benchmark options]

#include "plugin/PluginProcessor.h"
#include "support/StateText.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

namespace
{
using VaroTest::stateWith;
using VaroTest::withRootAttributes;

void restoreAndSave (benchmark::State& state, const juce::MemoryBlock& block)
{
    Varo::VaroAudioProcessorWrapper processor;
    juce::MemoryBlock saved;

    for (auto _ : state)
    {
        processor.setStateInformation (block.getData(), (int) block.getSize());
        state.PauseTiming();
        processor.getStateInformation (saved);
        processor.drainBackendLogs();
        state.ResumeTiming();
    }

    state.counters["state_bytes"] = (double) block.getSize();
    state.counters["saved_bytes"] = (double) saved.getSize();
}


// Restore only (the save after it is not timed): the root carries range(0) attributes a0, a1, ...
void BM_RestoreRootWithExtraAttributes (benchmark::State& state)
{
    const auto block = withRootAttributes (stateWith ([] (juce::XmlElement&) {}), (int) state.range (0));

    restoreAndSave (state, block);
}
BENCHMARK (BM_RestoreRootWithExtraAttributes)->Arg (20000)->Arg (40000)->Arg (100000)
    ->Unit (benchmark::kMillisecond)->Iterations (3);

// Restore, then save (both timed): 50 MB of text under an unknown key of the modulation state.
void BM_RestoreAndSaveHugeUnknownModulationKey (benchmark::State& state)
{
    const auto block = stateWith ([] (juce::XmlElement& x)
    {
        x.setAttribute ("modulationState", "{\"lfos\": [], \"notes\": \"" + juce::String::repeatedString ("x", 50 * 1000 * 1000) + "\"}");
    });

    Varo::VaroAudioProcessorWrapper processor;
    juce::MemoryBlock saved;

    for (auto _ : state)
    {
        processor.setStateInformation (block.getData(), (int) block.getSize());
        processor.getStateInformation (saved);
        processor.drainBackendLogs();
    }

    state.counters["state_bytes"] = (double) block.getSize();
    state.counters["saved_bytes"] = (double) saved.getSize();
}
BENCHMARK (BM_RestoreAndSaveHugeUnknownModulationKey)->Unit (benchmark::kMillisecond)->Iterations (2);
} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
