// Presets from outside are bounded, refused early and cheaply; the parsed user presets of the process
// stay within one memory budget shared by every instance.

#include "modulation/ModulationEngine.h"
#include "platform/FileInput.h"
#include "platform/JsonInput.h"
#include "presets/PresetJson.h"
#include "presets/PresetManager.h"
#include "support/IdentifierPool.h"
#include "support/TempUserFolders.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <set>

#include <malloc.h>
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

/** {"preset": {"name": "x", "pad": [{...}, ...]}}: objects objects of members members each, named
    m0, m1, ... in each (distinct: o0m0, o0m1, ..., o1m0, ...), plus extra more distinct names. */
juce::String objectsDocument (int objects, size_t members, bool distinct, int extra = 0)
{
    std::string text = "{\"preset\": {\"name\": \"x\", \"pad\": [";

    for (int o = 0; o < objects; ++o)
    {
        text += o == 0 ? "{" : ", {";

        for (size_t m = 0; m < members; ++m)
            text += (m == 0 ? "\"" : ", \"") + (distinct ? "o" + std::to_string (o) : std::string()) + "m" + std::to_string (m) + "\": 0";

        text += "}";
    }

    for (int e = 0; e < extra; ++e)
        text += ", {\"extra" + std::to_string (e) + "\": 0}";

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
        { "an object of exactly its member bound", [] { return objectsDocument (1, Varo::Platform::maxJsonObjectMembers, true); }, nullptr },
        { "an object one member over", [] { return objectsDocument (1, Varo::Platform::maxJsonObjectMembers + 1, true); }, "too complex" },
        // With "preset", "name" and "pad": 4 x 1023 + 3 + the extra ones.
        { "exactly the bound of distinct names", [] { return objectsDocument (4, 1023, true, 1); }, nullptr },
        { "one distinct name over", [] { return objectsDocument (4, 1023, true, 2); }, "too complex" },
        { "many objects of the same names", [] { return objectsDocument (100, 1000, false); }, nullptr },
        { "a name of 1024 bytes", [] { auto p = presetOf (2, 2, juce::String::repeatedString ("n", 1024)); return Varo::presetToJson (p); }, nullptr },
        { "a name of 1025 bytes", [] { auto p = presetOf (2, 2, juce::String::repeatedString ("n", 1025)); return Varo::presetToJson (p); },
          "a name longer than 1024 bytes" },
        { "a category piece of 1025 bytes", [] { auto p = presetOf (2, 2); p.categoryPath.add (juce::String::repeatedString ("c", 1025)); return Varo::presetToJson (p); },
          "a category name longer than 1024 bytes" },
        { "a target id of 257 bytes", [] {
              auto m = modulationOf ("lfos", 1); m["lfos"][0]["targets"][0].getDynamicObject()->setProperty ("targetId", juce::String::repeatedString ("t", 257));
              return withModulation (m); },
          "modulation out of bounds: a target id longer than 256 bytes" },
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

// A file is charged once, the larger of its estimate and its size, while that fits what is left of
// the budget; one beyond it is skipped with a log line. A file over the size cap, or larger than what
// is left, is skipped by its size without being read; a file with several names (hard links) is read
// once and listed under each name: its names in one folder share one preset, charged once, and its
// names in another folder a copy with that category, charged its estimate.
TEST_F (UserPresetBudget, FilesBeyondTheBudgetAreSkippedWithALogLine)
{
    const auto a = presetOf (4, 8, "A"), b = presetOf (4, 8, "B"), c = presetOf (4, 8, "C");
    const auto inUse = Varo::getUserPresetMemoryInUse();
    auto estimate = [] (Preset p) { p.categoryPath = {}; return Varo::estimatePresetMemory (p); };
    ASSERT_EQ (estimate (a), estimate (b));

    // Each of A, B and C takes this much of the budget (its file is larger than its estimate here).
    write ("A.json", Varo::presetToJson (a));
    const auto fileSize = (size_t) folders.userPresets().getChildFile ("A.json").getSize();
    const auto unit = std::max (estimate (a), fileSize);
    ASSERT_GT (fileSize, estimate (a));

    /** A valid preset document padded with white space to bytes. */
    auto padded = [] (const Preset& p, size_t bytes)
    {
        auto text = Varo::presetToJson (p).toStdString();
        text.resize (bytes, ' ');
        return juce::String::fromUTF8 (text.data(), (int) text.size());
    };

    const auto abc = [&]
    {
        write ("A.json", Varo::presetToJson (a));
        write ("B.json", Varo::presetToJson (b));
        write ("C.json", Varo::presetToJson (c));
    };

    /** A.json and more names of it (hard links): "A 0.json", ... beside it, and "Linked/A 10.json", ...
        in a folder of its own. */
    const auto links = [&] (int beside, int inFolder)
    {
        write ("A.json", Varo::presetToJson (a));
        ASSERT_TRUE (folders.userPresets().getChildFile ("Linked").createDirectory().wasOk());

        for (int i = 0; i < beside + inFolder; ++i)
        {
            const auto name = (i < beside ? "A " : "Linked/A ") + juce::String (i) + ".json";
            ASSERT_EQ (::link (folders.userPresets().getChildFile ("A.json").getFullPathName().toRawUTF8(),
                               folders.userPresets().getChildFile (name).getFullPathName().toRawUTF8()), 0);
        }
    };

    const auto timesA = [] (int count)
    {
        juce::StringArray names;

        for (int i = 0; i < count; ++i)
            names.add ("A");

        return names;
    };

    // The names in "Linked" share a copy of the preset with that category, charged its estimate.
    auto linkedCopy = a;
    linkedCopy.categoryPath = { "Linked" };
    const auto copyUnit = Varo::estimatePresetMemory (linkedCopy);

    const auto skippedForBudget = [] (const juce::String& file) { return "Skipped user preset file (over the memory budget for user presets): " + file; };
    juce::StringArray linkedSkipped;

    for (int i = 10; i < 20; ++i)
        linkedSkipped.add (skippedForBudget ("Linked/A " + juce::String (i) + ".json"));

    struct Case
    {
        const char* name;
        std::function<void()> files;
        size_t budget;
        juce::StringArray listed, skipped;
        size_t bytesRead, charged;
    };

    const Case cases[] = {
        { "just inside for two", abc, inUse + 2 * unit, { "A", "B" }, { skippedForBudget ("C.json") }, 2 * fileSize, 2 * unit },
        { "just outside for the second", abc, inUse + 2 * unit - 1, { "A" }, { skippedForBudget ("B.json"), skippedForBudget ("C.json") },
          fileSize, unit },
        { "room for all three", abc, inUse + 3 * unit, { "A", "B", "C" }, {}, 3 * fileSize, 3 * unit },
        { "a file over the size cap", [&] { write ("A.json", Varo::presetToJson (a)); write ("Big.json", padded (b, Varo::maxUserPresetFileBytes + 1)); },
          inUse + 64 * Varo::maxUserPresetFileBytes, { "A" }, { "Skipped user preset file (too large): Big.json" }, fileSize, unit },
        { "a file larger than what is left", [&] { write ("A.json", Varo::presetToJson (a)); write ("Large.json", padded (b, 512 * 1024)); },
          inUse + unit + 256 * 1024, { "A" }, { skippedForBudget ("Large.json") }, fileSize, unit },
        { "hard links to one file in one folder", [&] { links (20, 0); }, inUse + unit, timesA (21), {}, fileSize, unit },
        { "hard links in two folders", [&] { links (10, 10); }, inUse + unit + copyUnit, timesA (21), {}, fileSize, unit + copyUnit },
        { "hard links in a folder beyond the budget", [&] { links (10, 10); }, inUse + unit, timesA (11), linkedSkipped, fileSize, unit },
    };

    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.name);
        ASSERT_TRUE (folders.userPresets().deleteRecursively());
        k.files();
        Varo::setUserPresetMemoryBudget (k.budget);
        juce::StringArray log;
        const auto readBefore = Varo::Platform::bytesReadFromFiles();
        Varo::PresetManager manager;
        manager.setLogSink ([&log] (const juce::String& line) { log.add (line); });
        manager.loadFactoryPresets();

        EXPECT_EQ (userNames (manager), k.listed);
        EXPECT_EQ (log, k.skipped) << log.joinIntoString ("\n");
        EXPECT_EQ (Varo::Platform::bytesReadFromFiles() - readBefore, k.bytesRead);
        EXPECT_EQ (Varo::getUserPresetMemoryInUse() - inUse, k.charged);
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
// with its own log line. A preset of the largest size allowed, all empty objects, is refused before it is parsed.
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

//==============================================================================
// What hostile folders hold: JSON that is not presets, names by the thousand, junk before presets.

void writeRaw (const juce::File& file, const std::string& bytes)
{
    std::ofstream out (file.getFullPathName().toStdString(), std::ios::binary);
    out << bytes;
}

/** [{...}, ...]: objects objects of members members each, every name starting with prefix. */
std::string namesDocument (const std::string& prefix, int objects, int members)
{
    std::string text = "[";

    for (int o = 0; o < objects; ++o)
    {
        text += o == 0 ? "{" : ",{";

        for (int m = 0; m < members; ++m)
            text += (m == 0 ? "\"" : ",\"") + prefix + std::to_string (o) + "-" + std::to_string (m) + "\":0";

        text += "}";
    }

    return text + "]";
}

size_t heapInUse()
{
    const auto info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Files of names met nowhere else: none of the names reaches JUCE's Identifier pool (neither those of
// files refused nor the unknown keys of a preset listed), the scan keeps nothing that grows with them,
// and a second scan of the unchanged refused files reads and parses none of them.
TEST_F (UserPresetBudget, NamesFromFilesAreNeitherPooledNorKeptAndRefusedFilesAreNotParsedTwice)
{
    ASSERT_TRUE (folders.userPresets().createDirectory().wasOk());
    VaroTest::holdPoolStill();
    const auto run = juce::Uuid().toDashedString().toStdString();
    std::vector<std::string> sampled;

    for (int f = 0; f < 60; ++f)
    {
        const auto prefix = "f" + std::to_string (f) + "-" + run + "-";
        writeRaw (folders.userPresets().getChildFile ("Names " + juce::String (f).paddedLeft ('0', 2) + ".json"), namesDocument (prefix, 2, 500));
        sampled.push_back (prefix + "0-0");
        sampled.push_back (prefix + "1-499");
    }

    // A preset listed, whose modulation carries keys this version does not read.
    const auto unknownKey = "later-" + run, unknownInner = "inner-" + run;
    auto preset = presetOf (2, 2, "Kept");
    preset.modulation = juce::JSON::parse ("{\"lfos\": [{\"id\": 1, \"" + juce::String (unknownKey) + "\": {\"" + juce::String (unknownInner) + "\": 1}}]}");
    const auto presetText = Varo::presetToJson (preset);
    writeRaw (folders.userPresets().getChildFile ("Kept.json"), presetText.toStdString());
    preset.modulation = juce::var();
    VaroTest::holdPoolStill(); // the test's own parse above pooled those two names: let the pool drop them

    const auto heapBefore = heapInUse();
    const auto readBefore = Varo::Platform::bytesReadFromFiles();
    const auto first = Varo::scanUserPresetFolder (folders.userPresets());
    const auto kept = heapInUse() - std::min (heapInUse(), heapBefore);
    const auto read = Varo::Platform::bytesReadFromFiles() - readBefore;

    ASSERT_EQ (first.presets.size(), 1u);
    EXPECT_EQ (first.skipped.size(), 60);
    EXPECT_EQ (Varo::presetToJson (*first.presets[0].preset), presetText) << "the unknown keys are written back as they came";
    EXPECT_LT (kept, 256u * 1024) << "60 files of 1000 names each";

    for (const auto& name : sampled)
        EXPECT_FALSE (VaroTest::identifierPoolHolds (name)) << name;

    EXPECT_FALSE (VaroTest::identifierPoolHolds (unknownKey));
    EXPECT_FALSE (VaroTest::identifierPoolHolds (unknownInner));
    EXPECT_TRUE (VaroTest::identifierPoolHolds ("numPoints")) << "the names of the format are";

    // Again, while the first scan's preset is held: nothing is read.
    const auto readAgain = Varo::Platform::bytesReadFromFiles();
    const auto second = Varo::scanUserPresetFolder (folders.userPresets());
    EXPECT_EQ (Varo::Platform::bytesReadFromFiles() - readAgain, 0u) << "of " << read << " bytes the first time";
    EXPECT_EQ (second.skipped, first.skipped);
    ASSERT_EQ (second.presets.size(), 1u);
    EXPECT_EQ (second.presets[0].preset, first.presets[0].preset);

    // A refused file that changes is read again.
    writeRaw (folders.userPresets().getChildFile ("Names 00.json"), Varo::presetToJson (presetOf (2, 2, "Now a preset")).toStdString());
    const auto third = Varo::scanUserPresetFolder (folders.userPresets());
    EXPECT_EQ (third.presets.size(), 2u);
    EXPECT_EQ (third.skipped.size(), 59);
}

// All the names (hard links) of a file in one folder list one and the same preset, charged once;
// those in another folder share a copy with that folder's category.
TEST_F (UserPresetBudget, HardLinksInAFolderShareOnePreset)
{
    const auto source = Varo::presetToJson (presetOf (256, 24, "Linked"));
    ASSERT_TRUE (folders.userPresets().getChildFile ("Other").createDirectory().wasOk());
    const auto first = folders.userPresets().getChildFile ("Linked.json");
    writeRaw (first, source.toStdString());

    for (int i = 0; i < 120; ++i)
    {
        const auto name = i < 100 ? "Linked " + juce::String (i) + ".json" : "Other/Linked " + juce::String (i) + ".json";
        ASSERT_EQ (::link (first.getFullPathName().toRawUTF8(), folders.userPresets().getChildFile (name).getFullPathName().toRawUTF8()), 0);
    }

    const auto inUse = Varo::getUserPresetMemoryInUse();
    const auto readBefore = Varo::Platform::bytesReadFromFiles();
    const auto heapBefore = heapInUse();
    const auto scan = Varo::scanUserPresetFolder (folders.userPresets());
    const auto held = heapInUse() - std::min (heapInUse(), heapBefore);

    ASSERT_EQ (scan.presets.size(), 121u);
    std::set<const Varo::Preset*> inRoot, inOther;

    for (const auto& p : scan.presets)
        (p.preset->categoryPath.isEmpty() ? inRoot : inOther).insert (p.preset.get());

    EXPECT_EQ (inRoot.size(), 1u);
    ASSERT_EQ (inOther.size(), 1u);
    EXPECT_EQ ((*inOther.begin())->categoryPath, juce::StringArray ({ "Other" }));
    EXPECT_EQ (Varo::Platform::bytesReadFromFiles() - readBefore, (std::uint64_t) first.getSize()) << "read once";

    const auto charge = std::max (Varo::estimatePresetMemory (**inRoot.begin()), (size_t) first.getSize())
                        + Varo::estimatePresetMemory (**inOther.begin());
    EXPECT_EQ (Varo::getUserPresetMemoryInUse() - inUse, charge);
    EXPECT_LT (held, 3 * charge) << "two presets of 256 states, not 121";
}

// A file refused for want of room is not read again while there is no more room; once there is,
// it is.
TEST_F (UserPresetBudget, AFileOverTheBudgetIsReadAgainOnceThereIsRoom)
{
    write ("A.json", Varo::presetToJson (presetOf (64, 24, "A")));
    write ("B.json", Varo::presetToJson (presetOf (64, 24, "B")));
    const auto size = (size_t) folders.userPresets().getChildFile ("B.json").getSize();
    const auto inUse = Varo::getUserPresetMemoryInUse();
    Varo::setUserPresetMemoryBudget (inUse + size + size / 2);

    const auto first = Varo::scanUserPresetFolder (folders.userPresets());
    ASSERT_EQ (first.presets.size(), 1u);
    EXPECT_EQ (first.skipped, juce::StringArray ("Skipped user preset file (over the memory budget for user presets): B.json"));

    const auto readBefore = Varo::Platform::bytesReadFromFiles();
    const auto again = Varo::scanUserPresetFolder (folders.userPresets());
    EXPECT_EQ (Varo::Platform::bytesReadFromFiles() - readBefore, 0u);
    EXPECT_EQ (again.skipped, first.skipped);

    Varo::setUserPresetMemoryBudget (inUse + 3 * size);
    const auto roomier = Varo::scanUserPresetFolder (folders.userPresets());
    EXPECT_EQ (Varo::Platform::bytesReadFromFiles() - readBefore, size);
    EXPECT_EQ (roomier.presets.size(), 2u);
    EXPECT_TRUE (roomier.skipped.isEmpty());
}

// Files that are not presets, sorting before good ones, never push them out of the list: only what
// is listed counts toward the 2000 presets. What a scan looks at is bounded by the entries it looks
// at and the bytes it reads, each with a line when it stops.
TEST_F (UserPresetBudget, JunkBeforeGoodPresetsNeverHidesThem)
{
    const auto goodPreset = [] (const char* name) { return Varo::presetToJson (presetOf (2, 1, name)).toStdString(); };
    const std::string junk[] = { "not json at all", "{\"note\": \"JSON, not a preset\"}", "", "{\"preset\": 7}", "[1, 2, 3]" };

    struct Case
    {
        const char* name;
        std::function<void (const juce::File&)> files;
        size_t budget; // 0: the default
        bool goodLastListed;
        size_t listed;
        const char* stopLine; // the line that starts so, once; nullptr: none
    };

    const Case cases[] = {
        { "2500 files that are not presets first",
          [&] (const juce::File& folder)
          {
              for (int i = 0; i < 2500; ++i)
                  writeRaw (folder.getChildFile ("0 junk " + juce::String (i).paddedLeft ('0', 4) + ".json"), junk[i % 5]);

              writeRaw (folder.getChildFile ("Good Last.json"), goodPreset ("Good Last"));
          },
          0, true, 1, nullptr },
        { "2000 presets and more: the list stops at 2000",
          [&] (const juce::File& folder)
          {
              for (int i = 0; i < 2001; ++i)
                  writeRaw (folder.getChildFile ("A " + juce::String (i).paddedLeft ('0', 4) + ".json"), goodPreset (("A " + std::to_string (i)).c_str()));

              writeRaw (folder.getChildFile ("Good Last.json"), goodPreset ("Good Last"));
          },
          0, false, 2000, "Stopped reading user presets after listing 2000 presets" },
        { "20,000 entries looked at",
          [&] (const juce::File& folder)
          {
              for (int i = 0; i < Varo::maxUserPresetEntries; ++i)
                  writeRaw (folder.getChildFile ("0 junk " + juce::String (i).paddedLeft ('0', 5) + (i % 2 == 0 ? ".json" : ".txt")), "");

              writeRaw (folder.getChildFile ("Good Last.json"), goodPreset ("Good Last"));
          },
          0, false, 0, "Stopped reading user presets after looking at 20000 entries" },
        { "the budget's worth of bytes read",
          [&] (const juce::File& folder)
          {
              for (int i = 0; i < 20; ++i)
                  writeRaw (folder.getChildFile ("0 junk " + juce::String (i).paddedLeft ('0', 2) + ".json"), std::string (10000, '['));

              writeRaw (folder.getChildFile ("Good Last.json"), goodPreset ("Good Last"));
          },
          64 * 1024, false, 0, "Stopped reading user presets after reading " },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (folders.userPresets().deleteRecursively());
        ASSERT_TRUE (folders.userPresets().createDirectory().wasOk());
        c.files (folders.userPresets());
        Varo::setUserPresetMemoryBudget (c.budget > 0 ? Varo::getUserPresetMemoryInUse() + c.budget : previous);

        Varo::PresetManager manager;
        manager.loadFactoryPresets();
        const auto scan = Varo::scanUserPresetFolder (folders.userPresets());

        EXPECT_EQ (manager.findPreset ("Good Last") != nullptr, c.goodLastListed);
        EXPECT_EQ (userNames (manager).size(), (int) c.listed);
        const auto stops = std::count_if (scan.skipped.begin(), scan.skipped.end(), [] (const juce::String& l) { return l.startsWith ("Stopped"); });

        if (c.stopLine == nullptr)
        {
            EXPECT_EQ (stops, 0);
        }
        else
        {
            EXPECT_EQ (stops, 1);
            EXPECT_TRUE (scan.skipped[scan.skipped.size() - 1].startsWith (c.stopLine)) << scan.skipped[scan.skipped.size() - 1];
        }
    }
}
} // namespace
