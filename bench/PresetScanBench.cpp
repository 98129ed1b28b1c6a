// The user preset scan against what a hostile or unlucky folder holds: a document of the largest size allowed, all
// empty objects and 199 more names of it (hard links), which must be refused for the price of one
// read; and the second instance of a process reading an unchanged folder of 500 presets, which takes
// the first one's parsed presets instead of parsing again.

#include "presets/PresetJson.h"
#include "presets/UserPresetFiles.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

namespace
{
juce::File freshFolder (const char* name)
{
    auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (name)
                      .getNonexistentSibling();
    folder.createDirectory();
    return folder;
}

void BM_ScanRefusedHugeFileWith200Names (benchmark::State& state)
{
    const auto folder = freshFolder ("varo-bench-refused");
    std::string text = "{\"preset\": {\"name\": \"Huge\", \"modulation\": [{}";

    while (text.size() + 8 < Varo::maxUserPresetFileBytes)
        text += ",{}";

    text += "]}}";
    const auto huge = folder.getChildFile ("Huge.json");
    huge.replaceWithData (text.data(), text.size());

    for (int i = 1; i < 200; ++i)
        ::link (huge.getFullPathName().toRawUTF8(), folder.getChildFile ("Huge " + juce::String (i) + ".json").getFullPathName().toRawUTF8());

    for (auto _ : state)
    {
        const auto scan = Varo::scanUserPresetFolder (folder);
        benchmark::DoNotOptimize (scan.skipped.size());
    }

    folder.deleteRecursively();
}
BENCHMARK (BM_ScanRefusedHugeFileWith200Names)->Unit (benchmark::kMillisecond);

void BM_ScanUnchangedFolderWhileAnotherInstanceHoldsIt (benchmark::State& state)
{
    const auto folder = freshFolder ("varo-bench-shared");

    for (int i = 0; i < 500; ++i)
    {
        Varo::Preset preset;
        preset.name = "Preset " + juce::String (i);
        preset.numPoints = 8;

        for (int s = 0; s < 4; ++s)
        {
            juce::Array<Varo::EqPoint> points;

            for (int p = 0; p < 8; ++p)
                points.add ({ 100.0f * (float) (p + 1), 1.0f, (float) s, 0.0f, 0 });

            preset.states.add (points);
        }

        folder.getChildFile (preset.name + ".json").replaceWithText (Varo::presetToJson (preset));
    }

    const auto held = Varo::scanUserPresetFolder (folder); // the first instance

    for (auto _ : state)
    {
        const auto scan = Varo::scanUserPresetFolder (folder);
        benchmark::DoNotOptimize (scan.presets.size());
    }

    state.counters["presets"] = (double) held.presets.size();
    folder.deleteRecursively();
}
BENCHMARK (BM_ScanUnchangedFolderWhileAnotherInstanceHoldsIt)->Unit (benchmark::kMillisecond);

// A first scan (nothing held from before) of range(0) distinct valid presets of range(1) KiB each
// (256 states of 24 points for 4 MiB, 160 for less), padded with white space.
void BM_ScanDistinct4MiBPresets (benchmark::State& state)
{
    const auto folder = freshFolder ("varo-bench-big");
    const auto count = (int) state.range (0);
    const auto bytes = (size_t) state.range (1) * 1024;
    const auto states = bytes >= 2 * 1024 * 1024 ? 256 : 160; // a text that fits in bytes

    for (int i = 0; i < count; ++i)
    {
        Varo::Preset preset;
        preset.name = "Big " + juce::String (i);
        preset.numPoints = 24;

        for (int s = 0; s < states; ++s)
        {
            juce::Array<Varo::EqPoint> points;

            for (int p = 0; p < 24; ++p)
                points.add ({ 40.0f * (float) (p + 1) + (float) i, 1.0f, (float) (s % 7), 0.0f, 0 });

            preset.states.add (points);
        }

        auto text = Varo::presetToJson (preset).toStdString();
        jassert (text.size() <= bytes);
        text.resize (bytes, ' ');
        folder.getChildFile (preset.name + ".json").replaceWithData (text.data(), text.size());
    }

    size_t listed = 0, skipped = 0;

    for (auto _ : state)
    {
        const auto scan = Varo::scanUserPresetFolder (folder);
        listed = scan.presets.size();
        skipped = (size_t) scan.skipped.size();
    }

    state.counters["listed"] = (double) listed;
    state.counters["skipped"] = (double) skipped;
    folder.deleteRecursively();
}
BENCHMARK (BM_ScanDistinct4MiBPresets)->Args ({ 100, 4096 })->Args ({ 100, 1000 })->Unit (benchmark::kMillisecond)->Iterations (3);
} // namespace

BENCHMARK_MAIN();
