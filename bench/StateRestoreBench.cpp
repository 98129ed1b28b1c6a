// Restoring saved states that carry far more than this plug-in writes: a root element with tens of
// thousands of extra attributes (what a damaged or hand-made project may hold), and a modulation state
// with one huge text under a key this version does not read. Each iteration restores the state into
// a processor and saves it again; the counter "saved_bytes" is the size of that second save.
//
//   varo_bench_state [benchmark options]

#include "plugin/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

namespace
{
juce::MemoryBlock stateWith (const std::function<void (juce::XmlElement&)>& edit)
{
    Varo::VaroAudioProcessorWrapper source;
    juce::MemoryBlock block;
    source.getStateInformation (block);
    auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    edit (*xml);
    juce::MemoryBlock out;
    juce::AudioProcessor::copyXmlToBinary (*xml, out);
    return out;
}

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

/** The state with count attributes a0="v", a1="v", ... added to its root, as text (XmlElement's
    setAttribute looks each name up, which takes minutes for a hundred thousand). */
juce::MemoryBlock withRootAttributes (const juce::MemoryBlock& block, int count)
{
    std::string text (static_cast<const char*> (block.getData()) + 8, block.getSize() - 8);
    text.resize (std::strlen (text.c_str()));
    std::string extra;

    for (int i = 0; i < count; ++i)
        extra += " a" + std::to_string (i) + "=\"v\"";

    const auto root = text.find ('<', text.find ("?>"));
    text.insert (text.find_first_of (" />", root), extra);

    juce::MemoryBlock out;
    juce::MemoryOutputStream stream (out, false);
    stream.writeInt (0x21324356);
    stream.writeInt ((int) text.size());
    stream.write (text.data(), text.size());
    stream.writeByte (0);
    return out;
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
