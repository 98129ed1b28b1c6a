// The user preset scan against what a hostile or unlucky folder holds: a document of the largest size allowed, all
// empty objects and 199 more names of it (hard links), which must be refused for the price of one
// read; the second instance of a process reading an unchanged folder of 500 presets, which takes
// the first one's parsed presets instead of parsing again; JSON files that are not presets, with
// member names distinct across files; 1990 names of one large preset; and valid presets carrying
// far more under an unknown modulation key than the budget can hold.
//
// The counter "held_MB" is what the heap holds while the scan's result is kept (glibc's in-use
// figure after the scan less before it): what an instance keeps of what it scanned.

#include "presets/PresetJson.h"
#include "presets/UserPresetFiles.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include <malloc.h>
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

double heapInUseMB()
{
    const auto info = ::mallinfo2();
    return (double) (info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

void writeFile (const juce::File& file, const std::string& text)
{
    std::ofstream out (file.getFullPathName().toStdString(), std::ios::binary);
    out << text;
}

/** Scans the folder once per iteration, keeping each result until the next scan, and reports what
    the last result holds and how long the first scan took ("first_ms": the process's first look at
    these files; later ones find what it remembered). */
void scanKeepingTheResult (benchmark::State& state, const juce::File& folder)
{
    Varo::UserPresetScan kept;
    double held = 0.0, firstMs = -1.0;

    for (auto _ : state)
    {
        kept = {};
        const auto before = heapInUseMB();
        const auto start = juce::Time::getMillisecondCounterHiRes();
        kept = Varo::scanUserPresetFolder (folder);

        if (firstMs < 0.0)
            firstMs = juce::Time::getMillisecondCounterHiRes() - start;

        held = heapInUseMB() - before;
    }

    state.counters["listed"] = (double) kept.presets.size();
    state.counters["skipped"] = (double) kept.skipped.size();
    state.counters["held_MB"] = held;
    state.counters["first_ms"] = firstMs;
}

// range(0) JSON files that are not presets, each an array of 4 objects of 1023 members, every member
// name distinct across the files and across runs, in no order. The first iteration is the first
// scan of the process; the others scan the same unchanged files again.
void BM_ScanJsonFilesOfDistinctNames (benchmark::State& state)
{
    static std::uint32_t salt = 0;
    const auto folder = freshFolder ("varo-bench-names");
    const auto files = (int) state.range (0);
    std::uint32_t counter = (salt++) << 24;

    for (int f = 0; f < files; ++f)
    {
        std::string text = "[";

        for (int o = 0; o < 4; ++o)
        {
            text += o == 0 ? "{" : ",{";

            for (int m = 0; m < 1023; ++m)
            {
                char name[32];
                std::snprintf (name, sizeof (name), "%s\"n%08x\":0", m == 0 ? "" : ",", (unsigned) (counter++ * 2654435761u));
                text += name;
            }

            text += "}";
        }

        writeFile (folder.getChildFile ("names " + juce::String (f).paddedLeft ('0', 4) + ".json"), text + "]");
    }

    scanKeepingTheResult (state, folder);
    folder.deleteRecursively();
}
BENCHMARK (BM_ScanJsonFilesOfDistinctNames)->Arg (200)->Arg (500)->Unit (benchmark::kMillisecond)->Iterations (2);

// 1990 names (hard links) of one 232 KB preset of 256 states of 24 points.
void BM_ScanHardLinksOfOneLargePreset (benchmark::State& state)
{
    const auto folder = freshFolder ("varo-bench-links");
    std::string text = "{\"preset\":{\"name\":\"Linked\",\"numPoints\":24,\"states\":[";

    for (int s = 0; s < 256; ++s)
    {
        text += s == 0 ? "[" : ",[";

        for (int p = 0; p < 24; ++p)
            text += (p == 0 ? "{\"freq\":" : ",{\"freq\":") + std::to_string (40 * (p + 1) + s) + ",\"q\":1,\"gain\":"
                    + std::to_string (s % 7) + ",\"drive\":0}";

        text += "]";
    }

    const auto first = folder.getChildFile ("Linked 0000.json");
    writeFile (first, text + "]}}");

    for (int i = 1; i < 1990; ++i)
        ::link (first.getFullPathName().toRawUTF8(),
                folder.getChildFile ("Linked " + juce::String (i).paddedLeft ('0', 4) + ".json").getFullPathName().toRawUTF8());

    scanKeepingTheResult (state, folder);
    state.counters["file_KB"] = (double) first.getSize() / 1024.0;
    folder.deleteRecursively();
}
BENCHMARK (BM_ScanHardLinksOfOneLargePreset)->Unit (benchmark::kMillisecond)->Iterations (3);

// 200 valid presets of 390 KB, each carrying 131,000 values under a modulation key this version
// does not read: far more than the budget holds.
void BM_ScanPresetsWithHugeUnknownModulation (benchmark::State& state)
{
    const auto folder = freshFolder ("varo-bench-unknown");
    std::string values = "12";

    for (int i = 1; i < 131000; ++i)
        values += ",12";

    for (int i = 0; i < 200; ++i)
    {
        const auto name = "Unknown " + juce::String (i).paddedLeft ('0', 3);
        const std::string point = "{\"freq\":1000.0,\"q\":1.0,\"gain\":0.0,\"drive\":0.0,\"satType\":\"none\"}";
        writeFile (folder.getChildFile (name + ".json"),
                   "{\"preset\":{\"name\":\"" + name.toStdString() + "\",\"categoryPath\":[],\"numPoints\":1,\"states\":[["
                       + point + "],[" + point + "]],\"modulation\":{\"lfos\":[],\"later\":[" + values + "]}}}");
    }

    scanKeepingTheResult (state, folder);
    folder.deleteRecursively();
}
BENCHMARK (BM_ScanPresetsWithHugeUnknownModulation)->Unit (benchmark::kMillisecond)->Iterations (2);
} // namespace

BENCHMARK_MAIN();
