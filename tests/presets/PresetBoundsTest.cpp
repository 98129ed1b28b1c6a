// Presets from outside are bounded, refused early and cheaply; the parsed user presets of the process
// stay within one memory budget shared by every instance.

#include "modulation/ModulationEngine.h"
#include "platform/JsonInput.h"
#include "presets/PresetJson.h"
#include "presets/PresetManager.h"
#include "support/TempUserFolders.h"

#include <gtest/gtest.h>

#include <cstring>

#include <unistd.h>

namespace
{
using Varo::EqPoint;
using Varo::Preset;

Preset presetOf (int numStates, int numPoints, const juce::String& name = "Bounded")
{
    Preset preset;
    preset.name = name;
    preset.numPoints = numPoints;

    for (int s = 0; s < numStates; ++s)
    {
        juce::Array<EqPoint> state;

        for (int p = 0; p < numPoints; ++p)
            state.add ({ 100.0f + 50.0f * (float) p, 1.0f, (float) (s % 3) - 1.0f, 0.0f, 0 });

        preset.states.add (state);
    }

    return preset;
}

/** A modulation state with count modulators of one kind, each with the given number of targets
    and (for envelopes) points or (for step sequencers) step values. */
juce::var modulationOf (const char* kind, int count, int targets = 1, int items = 0)
{
    juce::Array<juce::var> list;

    for (int i = 0; i < count; ++i)
    {
        auto* modulator = new juce::DynamicObject();
        modulator->setProperty ("id", i + 1);
        juce::Array<juce::var> targetArray, itemArray;

        for (int t = 0; t < targets; ++t)
        {
            auto* target = new juce::DynamicObject();
            target->setProperty ("targetId", "morph");
            target->setProperty ("depth", 0.5);
            targetArray.add (juce::var (target));
        }

        for (int p = 0; p < items; ++p)
        {
            if (juce::String (kind) == "msegs")
            {
                auto* point = new juce::DynamicObject();
                point->setProperty ("time", (double) p / juce::jmax (1, items - 1));
                point->setProperty ("value", 0.5);
                itemArray.add (juce::var (point));
            }
            else
            {
                itemArray.add (0.25);
            }
        }

        modulator->setProperty ("targets", targetArray);

        if (juce::String (kind) == "msegs")
            modulator->setProperty ("points", itemArray);
        else if (juce::String (kind) == "stepSequencers")
            modulator->setProperty ("stepValues", itemArray);

        list.add (juce::var (modulator));
    }

    auto* state = new juce::DynamicObject();
    state->setProperty (kind, list);
    return juce::var (state);
}

std::optional<Preset> readText (const juce::String& text, juce::String& whyNot)
{
    return Varo::readOutsidePreset (text.toRawUTF8(), text.getNumBytesAsUTF8(), whyNot);
}

struct BoundCase
{
    const char* name;
    std::function<juce::String()> document;
    const char* whyNot; // nullptr: accepted
};

juce::String withModulation (const juce::var& modulation)
{
    auto preset = presetOf (2, 2);
    preset.modulation = modulation;
    return Varo::presetToJson (preset);
}

/** {"preset": {"name": "x", "pad": [0, 0, ...]}} measuring exactly values (containers and separators). */
juce::String paddedDocument (size_t values)
{
    // Four before the zeros: two objects, the array and the comma after the name; then one per comma.
    const auto zeros = values - 4 + 1;
    std::string text = "{\"preset\": {\"name\": \"x\", \"pad\": [0";
    text.reserve (zeros * 2 + 64);

    for (size_t i = 1; i < zeros; ++i)
        text += ",0";

    text += "]}}";
    return juce::String::fromUTF8 (text.data(), (int) text.size());
}

TEST (PresetBounds, JustInsideIsReadAndJustOutsideIsRefusedWithItsReason)
{
    const BoundCase cases[] = {
        { "256 states", [] { return Varo::presetToJson (presetOf (256, 2)); }, nullptr },
        { "257 states", [] { return Varo::presetToJson (presetOf (257, 2)); }, "too many states" },
        { "24 points", [] { return Varo::presetToJson (presetOf (2, 24)); }, nullptr },
        { "25 points", [] { return Varo::presetToJson (presetOf (2, 25)); }, "too many points" },
        { "one state of 25 points among short ones",
          [] { auto p = presetOf (3, 2); p.states.getReference (1) = presetOf (1, 25).states[0]; return Varo::presetToJson (p); },
          "too many points" },
        { "64 LFOs", [] { return withModulation (modulationOf ("lfos", 64)); }, nullptr },
        { "65 LFOs", [] { return withModulation (modulationOf ("lfos", 65)); }, "modulation out of bounds: more than 64 lfos" },
        { "65 envelope followers", [] { return withModulation (modulationOf ("envelopeFollowers", 65)); },
          "modulation out of bounds: more than 64 envelopeFollowers" },
        { "65 step sequencers", [] { return withModulation (modulationOf ("stepSequencers", 65)); },
          "modulation out of bounds: more than 64 stepSequencers" },
        { "64 envelopes", [] { return withModulation (modulationOf ("msegs", 64)); }, nullptr },
        { "65 envelopes", [] { return withModulation (modulationOf ("msegs", 65)); }, "modulation out of bounds: more than 64 msegs" },
        { "64 targets", [] { return withModulation (modulationOf ("stepSequencers", 1, 64)); }, nullptr },
        { "65 targets", [] { return withModulation (modulationOf ("stepSequencers", 1, 65)); },
          "modulation out of bounds: a modulator with more than 64 targets" },
        { "64 envelope points", [] { return withModulation (modulationOf ("msegs", 1, 1, 64)); }, nullptr },
        { "65 envelope points", [] { return withModulation (modulationOf ("msegs", 1, 1, 65)); },
          "modulation out of bounds: an envelope with more than 64 points" },
        { "256 step values", [] { return withModulation (modulationOf ("stepSequencers", 1, 1, 256)); }, nullptr },
        { "257 step values", [] { return withModulation (modulationOf ("stepSequencers", 1, 1, 257)); },
          "modulation out of bounds: a step sequencer with more than 256 steps" },
        { "an old-style list of 65 LFOs",
          [] { return withModulation (modulationOf ("lfos", 65)["lfos"]); }, "modulation out of bounds: more than 64 lfos" },
        { "a modulation of exactly its value bound",
          [] { juce::Array<juce::var> pad; pad.resize ((int) Varo::maxPresetModulationValues - 2);
               auto* o = new juce::DynamicObject(); o->setProperty ("pad", pad); return withModulation (juce::var (o)); },
          nullptr },
        { "a modulation one value over",
          [] { juce::Array<juce::var> pad; pad.resize ((int) Varo::maxPresetModulationValues - 1);
               auto* o = new juce::DynamicObject(); o->setProperty ("pad", pad); return withModulation (juce::var (o)); },
          "modulation out of bounds: too large" },
        { "a document of exactly the value bound", [] { return paddedDocument (Varo::Platform::maxJsonValues); }, nullptr },
        { "a document one value over", [] { return paddedDocument (Varo::Platform::maxJsonValues + 1); }, "too complex" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::String whyNot;
        const auto preset = readText (c.document(), whyNot);

        if (c.whyNot == nullptr)
        {
            EXPECT_TRUE (preset.has_value()) << whyNot;
        }
        else
        {
            EXPECT_FALSE (preset.has_value());
            EXPECT_EQ (whyNot, c.whyNot);
        }
    }
}

TEST (PresetBounds, TheValueCountIsMeasuredOnTheBytesOutsideStrings)
{
    const std::pair<const char*, size_t> cases[] = {
        { "{}", 1 },
        { "[1, 2, 3]", 3 },
        { "{\"a\": [{}, {}], \"b\": \"x,y[z{\"}", 6 },        // brackets and commas inside a string do not count
        { "{\"a\": \"q\\\",[\", \"b\": 1}", 2 },              // nor after an escaped quote
        { "['it''s', {'a': 1}]", 3 },                          // JUCE reads single-quoted strings too
    };

    for (const auto& [text, values] : cases)
        EXPECT_EQ (Varo::Platform::measureJson (text, std::strlen (text)).values, values) << text;
}

//==============================================================================
class UserPresetBudget : public ::testing::Test
{
protected:
    void SetUp() override { previous = Varo::getUserPresetMemoryBudget(); }
    void TearDown() override { Varo::setUserPresetMemoryBudget (previous); }

    void write (const juce::String& relativePath, const juce::String& text)
    {
        const auto file = folders.userPresets().getChildFile (relativePath);
        ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());
        ASSERT_TRUE (file.replaceWithText (text));
    }

    static juce::StringArray userNames (const Varo::PresetManager& manager)
    {
        juce::StringArray names;
        const auto presets = manager.getPresets();
        const auto files = manager.getPresetFiles();

        for (size_t i = 0; i < presets.size(); ++i)
            if (files[i] != juce::File())
                names.add (presets[i]->name);

        return names;
    }

    VaroTest::TempUserFolders folders;
    size_t previous = 0;
};

// The budget admits presets while their charge fits; a file beyond it is skipped with a log line.
TEST_F (UserPresetBudget, FilesBeyondTheBudgetAreSkippedWithALogLine)
{
    const auto a = presetOf (4, 8, "A"), b = presetOf (4, 8, "B"), c = presetOf (4, 8, "C");
    write ("A.json", Varo::presetToJson (a));
    write ("B.json", Varo::presetToJson (b));
    write ("C.json", Varo::presetToJson (c));

    auto charged = [] (Preset p) { p.categoryPath = {}; return Varo::estimatePresetMemory (p); };
    const auto inUse = Varo::getUserPresetMemoryInUse();
    ASSERT_EQ (charged (a), charged (b));

    struct Case { size_t budget; juce::StringArray listed; };
    const Case cases[] = {
        { inUse + 2 * charged (a), { "A", "B" } },       // just inside for two
        { inUse + 2 * charged (a) - 1, { "A" } },        // just outside for the second
        { inUse + 3 * charged (a), { "A", "B", "C" } },
    };

    for (const auto& k : cases)
    {
        SCOPED_TRACE ((juce::int64) k.budget);
        Varo::setUserPresetMemoryBudget (k.budget);
        juce::StringArray log;
        Varo::PresetManager manager;
        manager.setLogSink ([&log] (const juce::String& line) { log.add (line); });
        manager.loadFactoryPresets();

        EXPECT_EQ (userNames (manager), k.listed);

        for (const auto* name : { "A", "B", "C" })
            EXPECT_EQ (log.contains ("Skipped user preset file (over the memory budget for user presets): " + juce::String (name) + ".json"),
                       ! k.listed.contains (name)) << log.joinIntoString ("\n");
    }

    EXPECT_EQ (Varo::getUserPresetMemoryInUse(), inUse); // every charge returned with its preset
}

// Instances of one process share the parsed presets: a second one holds no second copy and is
// charged nothing more, so the budget does not shrink with the number of instances.
TEST_F (UserPresetBudget, InstancesShareTheirParsedPresets)
{
    write ("Shared/One.json", Varo::presetToJson (presetOf (8, 16, "One")));
    const auto inUse = Varo::getUserPresetMemoryInUse();

    Varo::PresetManager first;
    const auto charged = Varo::getUserPresetMemoryInUse() - inUse;
    ASSERT_GT (charged, 0u);

    std::vector<std::unique_ptr<Varo::PresetManager>> more;

    for (int i = 0; i < 8; ++i)
        more.push_back (std::make_unique<Varo::PresetManager>());

    EXPECT_EQ (Varo::getUserPresetMemoryInUse() - inUse, charged);
    EXPECT_EQ (more.back()->findPreset ("One"), first.findPreset ("One"));

    // A changed file is read again, its old preset lives on in whoever still holds it.
    write ("Shared/One.json", Varo::presetToJson (presetOf (8, 16, "One")).replace ("One", "One again"));
    more.back()->rescanUserPresets();
    EXPECT_NE (more.back()->findPreset ("One again"), nullptr);
    EXPECT_NE (first.findPreset ("One"), nullptr);
}

// A refused file and its other names (hard links) are read once per scan; each name is still skipped
// with its own log line. A 4 MiB preset of 1.4 million empty objects is refused before it is parsed.
TEST_F (UserPresetBudget, AHugeDocumentAndItsHardLinksAreRefusedWithTheirNames)
{
    ASSERT_TRUE (folders.userPresets().createDirectory().wasOk());
    std::string text = "{\"preset\": {\"name\": \"Huge\", \"numPoints\": 0, \"states\": [], \"modulation\": [{}";
    text.reserve (Varo::maxUserPresetFileBytes);

    while (text.size() + 8 < Varo::maxUserPresetFileBytes)
        text += ",{}";

    text += "]}}";
    const auto huge = folders.userPresets().getChildFile ("Huge.json");
    ASSERT_TRUE (huge.replaceWithData (text.data(), text.size()));

    for (int i = 0; i < 20; ++i)
    {
        const auto link = folders.userPresets().getChildFile ("Huge " + juce::String (i) + ".json");
        ASSERT_EQ (::link (huge.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
    }

    const auto inUse = Varo::getUserPresetMemoryInUse();
    juce::StringArray log;
    Varo::PresetManager manager;
    manager.setLogSink ([&log] (const juce::String& line) { log.add (line); });
    manager.loadFactoryPresets();

    EXPECT_TRUE (userNames (manager).isEmpty());
    EXPECT_TRUE (log.contains ("Skipped user preset file (too complex): Huge.json")) << log.joinIntoString ("\n");
    EXPECT_TRUE (log.contains ("Skipped user preset file (too complex): Huge 19.json"));
    EXPECT_EQ (log.size(), 21);
    EXPECT_EQ (Varo::getUserPresetMemoryInUse(), inUse);
}
} // namespace
