// What a scan holds at its highest, measured by the test thread's own heap use: a file parsed and
// refused is released before the next file is read, so a folder of many such files peaks no higher
// than one of them.

#include "presets/PresetJson.h"
#include "presets/UserPresetFiles.h"
#include "support/HeapCallCounter.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace
{
/** A valid preset of 64 states of 24 points whose modulation holds values values under a key
    this version does not read: parsed whole, then refused when its estimate passes what is left of
    the budget. */
std::string presetWithValues (const juce::String& name, int values)
{
    Varo::Preset preset;
    preset.name = name;
    preset.numPoints = 24;

    for (int s = 0; s < 64; ++s)
    {
        juce::Array<Varo::EqPoint> points;

        for (int p = 0; p < 24; ++p)
            points.add ({ 40.0f * (float) (p + 1), 1.0f, (float) (s % 5), 0.0f, 0 });

        preset.states.add (points);
    }

    auto text = Varo::presetToCompactJson (preset).toStdString();
    std::string later = "0";

    for (int i = 1; i < values - 1; ++i)
        later += ",0";

    // {"preset": {..., "modulation": {"later": [...]}}}
    text.insert (text.size() - 2, ",\"modulation\":{\"later\":[" + later + "]}");
    return text;
}

class ScanMemory : public ::testing::Test
{
protected:
    void SetUp() override { previous = Varo::getUserPresetMemoryBudget(); }
    void TearDown() override
    {
        Varo::setUserPresetMemoryBudget (previous);
        root.deleteRecursively();
    }

    juce::File folderOf (const juce::String& name, int files, int values)
    {
        const auto folder = root.getChildFile (name);
        folder.createDirectory();

        for (int i = 0; i < files; ++i)
        {
            std::ofstream out (folder.getChildFile ("P " + juce::String (i).paddedLeft ('0', 2) + ".json").getFullPathName().toStdString());
            out << presetWithValues ("P " + juce::String (i), values);
        }

        return folder;
    }

    const juce::File root = juce::File::createTempFile ("varo-scan-memory");
    size_t previous = 0;
};

TEST_F (ScanMemory, ARefusedFileIsReleasedBeforeTheNextIsRead)
{
    // Room for the modulation of each, not for its states besides: each file is parsed whole and
    // then refused as over the budget.
    constexpr int values = 40000;
    Varo::setUserPresetMemoryBudget (Varo::getUserPresetMemoryInUse() + (size_t) values * 96 + 1024);

    const auto one = folderOf ("one", 1, values), twelve = folderOf ("twelve", 12, values);
    long long peakOne = 0, peakTwelve = 0;

    {
        VaroTest::HeapCallCounter heap;
        const auto scan = Varo::scanUserPresetFolder (one);
        peakOne = heap.peakBytes();
        EXPECT_TRUE (scan.presets.empty());
        EXPECT_EQ (scan.skipped, juce::StringArray ("Skipped user preset file (over the memory budget for user presets): P 00.json"));
    }

    {
        VaroTest::HeapCallCounter heap;
        const auto scan = Varo::scanUserPresetFolder (twelve);
        peakTwelve = heap.peakBytes();
        EXPECT_TRUE (scan.presets.empty());
        EXPECT_EQ (scan.skipped.size(), 12);
    }

    // Each file's parsed preset takes well over a megabyte: held until the end, twelve would
    // take eleven more than one.
    EXPECT_GT (peakOne, 1024 * 1024);
    EXPECT_LT (peakTwelve, peakOne + peakOne / 4) << "one file: " << peakOne << " bytes";
}
} // namespace
