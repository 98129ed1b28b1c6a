// The user preset scan against what a hostile or unlucky folder holds: a 4 MiB document of 1.4 million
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
} // namespace

BENCHMARK_MAIN();
