// A saved state carries its selected preset, so that a project keeps its sound where the preset's
// file is gone; and what a saved state brings from outside is bounded.

#include "ProcessorHarness.h"

#include <cstring>

#include "platform/KeptText.h"
#include "presets/PresetJson.h"
#include "support/StateText.h"
#include "support/TempUserFolders.h"

namespace
{
using namespace VaroTest;
using Varo::EqPoint;
using Varo::Preset;

// The saved state and the restore's log lines both refer to the preset by this name, as in
// "Restored preset: My Bright Lift".
const juce::String presetName = "My Bright Lift";

/** A playable user preset, clearly not flat: three points that lift and cut across two states. */
Preset userPreset (float lift = 9.0f, int numPoints = 3)
{
    Preset preset;
    preset.name = presetName;
    preset.numPoints = numPoints;

    // Two states, the second the first scaled by -0.5, so a morph between them changes the sound.
    for (const float sign : { 1.0f, -0.5f })
    {
        juce::Array<EqPoint> state;

        // The first value spreads points logarithmically from 100 to 15000, with three points 100,
        // about 1225 and 15000; numPoints must be at least 2 or i / (numPoints - 1) divides by
        // zero. Gains alternate lift and -0.6·lift, so with lift 9 the first state is 9, -5.4, 9
        // and the second -4.5, 2.7, -4.5.
        for (int i = 0; i < numPoints; ++i)
            state.add ({ 100.0f * (float) std::pow (150.0, (double) i / (numPoints - 1)), 1.2f,
                         sign * lift * (i % 2 == 0 ? 1.0f : -0.6f), 0.0f, 0 });

        preset.states.add (state);
    }

    return preset;
}

juce::File presetFile (const TempUserFolders& folders)
{
    // Writes and deletes in these tests all go through this one path, in a subfolder of the user
    // presets folder.
    return folders.userPresets().getChildFile ("Mine").getChildFile ("My-Bright-Lift.json");
}

void writePreset (const TempUserFolders& folders, const Preset& preset)
{
    const auto file = presetFile (folders);
    // ASSERT only returns from this helper; a failed write still fails the test.
    ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE (file.replaceWithText (Varo::presetToJson (preset)));
}

/** A project saved with the user preset selected at a morph position between its states. */
juce::MemoryBlock savedProject()
{
    Harness h;
    h.prepare();
    // Finds the preset by name, so writePreset must have put its file in place before this call.
    h.processor.loadPresetByName (presetName);
    // 40 sits between the two states, so the saved sound depends on both.
    h.set ("morph", 40.0f);
    // Lets the morph ramp reach its target before the state is saved.
    h.settle();
    juce::MemoryBlock block;
    h.processor.getStateInformation (block);
    return block;
}

// What one restore produced, kept so two restores of the same project can be compared.
struct Restored
{
    juce::AudioBuffer<float> output;
    juce::StringArray log;
    Varo::PresetPtr preset;
    // Whether the preset manager lists the preset by name, i.e. it was found on disk rather than
    // taken from the project.
    bool listed = false;
};

/** A new instance restores the project, as a host opening it does, then plays noise through it. */
Restored restore (const juce::MemoryBlock& block)
{
    Harness h;
    // State restored before prepare, the order a host opening a project uses.
    h.processor.setStateInformation (block.getData(), (int) block.getSize());
    h.prepare();
    // Ramps settle before the measured noise runs, so the output reflects only the restored
    // settings.
    h.settle (0.3);

    Restored r;
    // Same length and default seed every time, so two restores get identical input and their
    // outputs compare sample for sample.
    r.output = noise (48000);
    h.process (r.output);
    // Drained after playback so the log holds what both the restore and the processing reported.
    r.log = h.processor.drainBackendLogs();
    r.preset = h.processor.getCurrentPreset();
    r.listed = h.processor.presetManager.findPreset (presetName) != nullptr;
    return r;
}

float largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    float largest = 0.0f;

    // Walks a's channels and samples, so b needs at least as many of each.
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            largest = std::max (largest, std::abs (a.getSample (c, i) - b.getSample (c, i)));

    return largest;
}

juce::MemoryBlock edited (const juce::MemoryBlock& block, const std::function<void (juce::XmlElement&)>& edit)
{
    // The block must hold readable state: edit dereferences the parsed XML.
    auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    edit (*xml);
    juce::MemoryBlock out;
    // Written back in the processor's binary form so setStateInformation reads it like a saved
    // project.
    juce::AudioProcessor::copyXmlToBinary (*xml, out);
    return out;
}

TEST (ProjectPreset, AProjectRestoredWithoutItsPresetFileSoundsAsSaved)
{
    TempUserFolders folders;
    writePreset (folders, userPreset());
    const auto project = savedProject();

    // First restore with the file on disk: the baseline output, and a log naming the listed
    // preset.
    const auto original = restore (project);
    ASSERT_NE (original.preset, nullptr);
    ASSERT_TRUE (original.log.contains ("Restored preset: " + presetName)) << original.log.joinIntoString ("\n");

    ASSERT_TRUE (presetFile (folders).deleteFile());
    // Snapshot of the user folders, to check below that the second restore writes nothing.
    const auto before = folders.tree();
    const auto elsewhere = restore (project);

    // The carried copy plays the same as the file did, at most 1e-6 apart.
    EXPECT_LE (largestDifference (original.output, elsewhere.output), 1.0e-6f);
    EXPECT_TRUE (elsewhere.log.contains ("Restored preset from the project: " + presetName)) << elsewhere.log.joinIntoString ("\n");
    ASSERT_NE (elsewhere.preset, nullptr);
    EXPECT_EQ (elsewhere.preset->name, presetName);
    EXPECT_FALSE (elsewhere.listed);          // not added to the list
    EXPECT_EQ (folders.tree(), before);       // nor written to disk

    // What the fault sounded like: the same project without the carried copy plays flat.
    const auto flat = restore (edited (project, [] (juce::XmlElement& x) { x.removeAttribute ("currentPresetJson"); }));
    EXPECT_EQ (flat.preset, nullptr);
    EXPECT_GT (largestDifference (original.output, flat.output), 0.01f);

    // Saved again, the project still carries the copy it played.
    {
        Harness h;
        // Restored without prepare: only the state round trip is tested here.
        h.processor.setStateInformation (project.getData(), (int) project.getSize());
        juce::MemoryBlock again;
        h.processor.getStateInformation (again);
        const auto xml = juce::AudioProcessor::getXmlFromBinary (again.getData(), (int) again.getSize());
        ASSERT_NE (xml, nullptr);
        const auto carried = Varo::parsePresetJson (xml->getStringAttribute ("currentPresetJson"));
        ASSERT_TRUE (carried.has_value());
        EXPECT_EQ (carried->name, presetName);

        // The same text it was restored from: save, restore, save changes nothing.
        const auto first = juce::AudioProcessor::getXmlFromBinary (project.getData(), (int) project.getSize());
        // The carried text is written back as it was read, not re-encoded from the parsed preset.
        EXPECT_EQ (xml->getStringAttribute ("currentPresetJson"), first->getStringAttribute ("currentPresetJson"));
    }
}

// One row of the table below: a state edit, whether the file is on disk, and what the restore
// should select and log.
struct CarriedCase
{
    const char* name;
    bool fileThere;                                      // the user preset file exists (unchanged)
    std::function<void (juce::XmlElement&)> edit;        // applied to the saved state
    const char* expectedLog;                             // a log line the restore writes ("" for none)
    bool plays;                                          // a preset is selected afterwards
    bool playsListed;                                    // ... and it is the listed one
};

// The same JSON form the preset files use, so the carried text parses as a preset.
juce::String carriedText (const Preset& preset) { return Varo::presetToJson (preset); }

TEST (ProjectPreset, TheListedPresetWinsAndOnlyAPresetWithinBoundsIsPlayedFromTheProject)
{
    // Same points and states as the file but another name, so only the name check can refuse it.
    auto otherName = userPreset();
    otherName.name = "Somebody Else";

    // Each returned lambda holds its own copy of text, so it outlives this call and the table can
    // keep it.
    const auto withCarried = [] (const juce::String& text)
    {
        return [text] (juce::XmlElement& x) { x.setAttribute ("currentPresetJson", text); };
    };

    // Rows run in order and share the file on disk. The first row's copy lifts by -12, so playing
    // it would sound unlike the file. The point rows set the bound: 24 points are accepted, 25
    // refused. Refused rows select nothing and log why.
    const CarriedCase cases[] = {
        { "the file is there: the listed preset wins over a different copy", true, withCarried (carriedText (userPreset (-12.0f))),
          "Restored preset: My Bright Lift", true, true },
        { "an older state without a copy reads as before", false, [] (juce::XmlElement& x) { x.removeAttribute ("currentPresetJson"); },
          "", false, false },
        { "a copy of 24 points is played", false, withCarried (carriedText (userPreset (6.0f, 24))),
          "Restored preset from the project: My Bright Lift", true, false },
        { "a copy of 25 points is not", false, withCarried (carriedText (userPreset (6.0f, 25))),
          "Preset carried by the project not used: too many points", false, false },
        { "a copy of another preset is not", false, withCarried (carriedText (otherName)),
          "Preset carried by the project not used: another name", false, false },
        { "a copy that is not a preset is not", false, withCarried ("{\"preset\": 3}"),
          "Preset carried by the project not used: not a preset", false, false },
        { "a copy that is not JSON is not", false, withCarried ("{\"preset\": {\"name\": "),
          "Preset carried by the project not used: not a preset", false, false },
    };

    TempUserFolders folders;
    writePreset (folders, userPreset());
    // Saved once with the file present; each row edits its own copy of this block.
    const auto project = savedProject();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        // Reset per row because an earlier row may have deleted the file; the result of deleteFile
        // is not checked, so a file already gone is fine.
        if (c.fileThere)
            writePreset (folders, userPreset());
        else
            presetFile (folders).deleteFile();

        Harness h;
        // Discards lines from construction, so log holds only what the restore writes.
        h.processor.drainBackendLogs();
        const auto block = edited (project, c.edit);
        h.processor.setStateInformation (block.getData(), (int) block.getSize());
        const auto log = h.processor.drainBackendLogs();

        // An empty expectedLog means the row checks no line.
        if (juce::String (c.expectedLog).isNotEmpty())
            EXPECT_TRUE (log.contains (c.expectedLog)) << log.joinIntoString ("\n");

        const auto selected = h.processor.getCurrentPreset();
        EXPECT_EQ (selected != nullptr, c.plays);
        // Even when nothing is selected, the saved name survives the restore.
        EXPECT_EQ (h.processor.getCurrentPresetName(), presetName); // the name is kept either way

        // A listed row must select the manager's own object, not a separate copy.
        if (selected != nullptr && c.playsListed)
            EXPECT_EQ (selected, h.processor.presetManager.findPreset (presetName));

        // A copy played from the project must not be added to the manager's list.
        if (selected != nullptr && ! c.playsListed)
            EXPECT_EQ (h.processor.presetManager.findPreset (presetName), nullptr);
    }
}

TEST (ProjectPreset, NoPresetSelectedCarriesNoCopy)
{
    TempUserFolders folders;
    writePreset (folders, userPreset());
    const auto project = savedProject();

    // A state restored with the preset missing and no copy selects nothing: its next save carries none,
    // even though the restored tree held the attribute once.
    presetFile (folders).deleteFile();
    Harness h;
    // An unparseable copy plus a missing file leaves nothing selected, which the save below
    // depends on.
    const auto block = edited (project, [] (juce::XmlElement& x) { x.setAttribute ("currentPresetJson", "not a preset"); });
    h.processor.setStateInformation (block.getData(), (int) block.getSize());
    ASSERT_EQ (h.processor.getCurrentPreset(), nullptr);

    juce::MemoryBlock again;
    h.processor.getStateInformation (again);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (again.getData(), (int) again.getSize());
    ASSERT_NE (xml, nullptr);
    // The attribute follows the selection at save time, not what the restored tree held.
    EXPECT_FALSE (xml->hasAttribute ("currentPresetJson"));
}

//==============================================================================
juce::String modulationWith (int lfos, int targets)
{
    juce::Array<juce::var> lfoArray;

    for (int i = 0; i < lfos; ++i)
    {
        juce::Array<juce::var> targetArray;

        for (int t = 0; t < targets; ++t)
        {
            auto* target = new juce::DynamicObject();
            target->setProperty ("targetId", t == 0 ? "morph" : "elsewhere");
            target->setProperty ("depth", 0.1);
            targetArray.add (juce::var (target));
        }

        auto* lfo = new juce::DynamicObject();
        lfo->setProperty ("id", i + 1);
        lfo->setProperty ("enabled", true);
        lfo->setProperty ("targets", targetArray);
        lfoArray.add (juce::var (lfo));
    }

    auto* state = new juce::DynamicObject();
    state->setProperty ("lfos", lfoArray);
    return juce::JSON::toString (juce::var (state));
}

TEST (ProjectModulation, AStateBeyondTheModulationBoundsRestoresNoModulatorsAndSaysWhy)
{
    // 64 is the largest count of LFOs, and of targets per LFO, that restores; one more refuses the
    // whole modulation state, leaving 0 modulators, and logs which bound was crossed.
    struct Case { int lfos, targets; size_t restored; const char* log; };
    const Case cases[] = {
        { 64, 1, 64, nullptr },
        { 65, 1, 0, "Modulation state not restored: more than 64 lfos" },
        { 1, 64, 1, nullptr },
        { 1, 65, 0, "Modulation state not restored: a modulator with more than 64 targets" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.lfos) + " LFOs of " + juce::String (c.targets) + " targets");
        Harness h;
        // The LFO already present shows that a refused state clears modulators rather than keeping
        // the old ones.
        h.processor.modulationEngine.createLfo();
        const auto text = modulationWith (c.lfos, c.targets);
        juce::MemoryBlock source;
        // A real saved state, so only modulationState differs from what the processor writes.
        h.processor.getStateInformation (source);
        const auto block = edited (source, [&text] (juce::XmlElement& x) { x.setAttribute ("modulationState", text); });
        // Discards earlier lines so the check sees only the restore's log.
        h.processor.drainBackendLogs();
        h.processor.setStateInformation (block.getData(), (int) block.getSize());

        EXPECT_EQ (h.processor.modulationEngine.getLfoConfigs().size(), c.restored);
        const auto log = h.processor.drainBackendLogs();

        if (c.log != nullptr)
            EXPECT_TRUE (log.contains (c.log)) << log.joinIntoString ("\n");
        else
            EXPECT_TRUE (log.contains ("Restored modulation state with " + juce::String (c.lfos) + " modulators"))
                << log.joinIntoString ("\n");
    }
}

TEST (ProjectModulation, UnknownKeysInTheModulationStateSurviveTheNextSave)
{
    // Mixes keys that are read (id, rate, enabled, targets) with unread ones at the top level,
    // inside an LFO and inside an mseg.
    const juce::String text = R"({ "lfos": [ { "id": 2, "rate": 1.5, "enabled": true, "shape2": { "skew": 0.25 },
                                   "targets": [ { "targetId": "morph", "depth": 0.5 } ] } ],
                                   "envelopeFollowers": [], "stepSequencers": [],
                                   "msegs": [ { "id": 3, "points": [], "lane": "B" } ],
                                   "macros": [ 1, 2, 3 ], "version": 7 })";

    Harness a;
    juce::MemoryBlock source;
    a.processor.getStateInformation (source);
    const auto block = edited (source, [&text] (juce::XmlElement& x) { x.setAttribute ("modulationState", text); });

    Harness b;
    b.processor.setStateInformation (block.getData(), (int) block.getSize());
    juce::MemoryBlock saved;
    b.processor.getStateInformation (saved);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);
    const auto state = juce::JSON::parse (xml->getStringAttribute ("modulationState"));

    // Unread keys come back at the level they were found, with their values unchanged.
    EXPECT_EQ (juce::JSON::toString (state["macros"], true), "[1, 2, 3]");
    EXPECT_EQ ((int) state["version"], 7);
    EXPECT_EQ ((double) state["lfos"][0]["shape2"]["skew"], 0.25);
    EXPECT_EQ (state["msegs"][0]["lane"].toString(), "B");

    // What this version writes still wins over a kept key of the same name.
    EXPECT_DOUBLE_EQ ((double) state["lfos"][0]["rate"], 1.5);
    EXPECT_EQ (state["lfos"][0]["targets"].size(), 1);
}
} // namespace

namespace
{
using namespace VaroTest;

/** One saved state from outside, as an edit of the state a fresh processor saves. */
struct KeptCase
{
    const char* name;
    std::function<void (juce::XmlElement&)> edit;
    int rootAttributesAdded;      // a0="v", a1="v", ... after the edit
    int rootKept;                 // unknown root attributes a save after the restore writes
    int modulationKept;           // unknown keys in its modulation state
    const char* log;              // a line the restore logs (null: none about what was not kept)
};

// Names each parameterised case by its name in gtest's output.
void PrintTo (const KeptCase& c, std::ostream* os) { *os << c.name; }

class KeptFromOutside : public ::testing::TestWithParam<KeptCase> {};

// Root attributes the processor writes itself; any other attribute in a save was kept from
// outside.
const juce::StringArray rootWritten { "currentPresetName", "editorWidth", "editorHeight", "modulationSidebarCollapsed",
                                      "modulationState", "currentPresetJson" };
// Top-level modulation keys that are read; any other key counts as kept.
const juce::StringArray modulationWritten { "lfos", "envelopeFollowers", "stepSequencers", "msegs" };


/** A modulation state of one LFO, with extra top-level keys. */
juce::String modulationWithKeys (int count, const juce::String& value)
{
    // One LFO, then keys k0..k(count-1), each set to value as a JSON string, so escaping counts
    // toward size: modulationWithKeys (2, "z") adds "k0": "z", "k1": "z".
    juce::String text = R"({"lfos": [{"id": 1, "rate": 2.0, "enabled": true, "targets": [{"targetId": "morph", "depth": 0.5}]}])";

    for (int i = 0; i < count; ++i)
        text << ", \"k" << i << "\": " << juce::JSON::toString (value);

    return text + "}";
}

int unknownModulationKeys (const juce::var& state)
{
    int count = 0;

    // A state that is not an object has no keys and counts 0.
    if (auto* object = state.getDynamicObject())
        for (const auto& property : object->getProperties())
            count += modulationWritten.contains (property.name.toString()) ? 0 : 1;

    return count;
}

// Whatever a state holds beyond what this version reads, the restore keeps at most the budget of it,
// so a save after the restore is at most that much larger than the plain state, and a restore of that
// save keeps the same again. Huge texts are refused before they are copied.
TEST_P (KeptFromOutside, ARestoreKeepsNoMoreThanTheBudget)
{
    const auto& c = GetParam();
    Harness plain;
    juce::MemoryBlock base;
    plain.processor.getStateInformation (base);
    // The numbered root attributes are added after the edit, beside whatever it set.
    const auto block = withRootAttributes (edited (base, c.edit), c.rootAttributesAdded);

    Harness h;
    h.processor.drainBackendLogs();
    h.processor.setStateInformation (block.getData(), (int) block.getSize());
    const auto log = h.processor.drainBackendLogs();
    // Dropping unread items must never refuse the state itself.
    EXPECT_FALSE (log.joinIntoString ("\n").contains ("not restored")) << log.joinIntoString ("\n");

    if (c.log != nullptr)
        EXPECT_TRUE (log.contains (c.log)) << log.joinIntoString ("\n");
    else
        EXPECT_FALSE (log.joinIntoString ("\n").contains ("not kept")) << log.joinIntoString ("\n");

    // Each row's state holds the one LFO of modulationWithKeys, so the read part is restored
    // whatever else is dropped.
    EXPECT_EQ (h.processor.modulationEngine.getLfoConfigs().size(), 1u);

    juce::MemoryBlock saved;
    h.processor.getStateInformation (saved);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);

    int rootKept = 0;

    // Counts root attributes the save writes beyond those the processor writes itself.
    for (int i = 0; i < xml->getNumAttributes(); ++i)
        rootKept += rootWritten.contains (xml->getAttributeName (i)) ? 0 : 1;

    EXPECT_EQ (rootKept, c.rootKept);
    EXPECT_EQ (unknownModulationKeys (juce::JSON::parse (xml->getStringAttribute ("modulationState"))), c.modulationKept);

    // The plain state with this one LFO, and then room for the two budgets' worth of kept items.
    Harness withLfo;
    // The same LFO without extra keys: the baseline, which a save may exceed by at most one budget
    // for root items and one for modulation keys.
    withLfo.processor.modulationEngine.modulationFromVar (juce::JSON::parse (modulationWithKeys (0, {})));
    juce::MemoryBlock plainWithLfo;
    withLfo.processor.getStateInformation (plainWithLfo);
    EXPECT_LE (saved.getSize(), plainWithLfo.getSize() + 2 * Varo::Platform::maxKeptUnknownBytes);

    Harness again;
    again.processor.setStateInformation (saved.getData(), (int) saved.getSize());
    juce::MemoryBlock savedAgain;
    again.processor.getStateInformation (savedAgain);
    // Save, restore and save again give identical bytes, so what was kept is kept again and not
    // trimmed further.
    EXPECT_EQ (savedAgain, saved);
}

// Sets the one-LFO modulation state; rows that replace modulationState build their own.
const auto oneLfo = [] (juce::XmlElement& x) { x.setAttribute ("modulationState", modulationWithKeys (0, {})); };

// At most 64 unread items are kept at each level: 20000 added root attributes keep 64 and drop
// 19936, 100 EXTRA elements drop 36, and 100 modulation keys keep 64 and drop 36. A single huge
// text, 8 << 20 = 8388608 bytes at the root, is dropped on its own size while the three small
// attributes beside it stay. The control-character rows count each text by its escaped size, not
// its raw length.
INSTANTIATE_TEST_SUITE_P (Table, KeptFromOutside, ::testing::Values (
    KeptCase { "tenSmallRootAttributes", oneLfo, 10, 10, 0, nullptr },
    KeptCase { "rootAttributes20k", oneLfo, 20000, 64, 0, "Saved state: 19936 items this version does not read were not kept" },
    KeptCase { "rootAttributes100k", oneLfo, 100000, 64, 0, "Saved state: 99936 items this version does not read were not kept" },
    KeptCase { "oneRootTextOf8MiB", [] (juce::XmlElement& x)
               { oneLfo (x); x.setAttribute ("notes", juce::String::repeatedString ("x", 8 << 20)); }, 3, 3, 0,
               "Saved state: 1 items this version does not read were not kept" },
    KeptCase { "rootTextOfControlCharactersTakesItsEscapedSize", [] (juce::XmlElement& x)
               { oneLfo (x); x.setAttribute ("notes", juce::String::repeatedString ("\x01", 20000)); }, 0, 0, 0,
               "Saved state: 1 items this version does not read were not kept" },
    KeptCase { "unknownElementsCountToo", [] (juce::XmlElement& x)
               { oneLfo (x); for (int i = 0; i < 100; ++i) x.createNewChildElement ("EXTRA")->setAttribute ("n", i); }, 0, 0, 0,
               "Saved state: 36 items this version does not read were not kept" },
    KeptCase { "modulationKeyOf2MiBOfU0001", [] (juce::XmlElement& x)
               { x.setAttribute ("modulationState", modulationWithKeys (1, juce::String::repeatedString ("\x01", 2 << 20))); }, 0, 0, 0,
               "Modulation state: 1 keys this version does not read were not kept" },
    KeptCase { "modulationKeyOf8MB", [] (juce::XmlElement& x)
               { x.setAttribute ("modulationState", modulationWithKeys (1, juce::String::repeatedString ("y", 8000000))); }, 0, 0, 0,
               "Modulation state: 1 keys this version does not read were not kept" },
    KeptCase { "manySmallModulationKeys", [] (juce::XmlElement& x)
               { x.setAttribute ("modulationState", modulationWithKeys (100, "z")); }, 0, 0, 64,
               "Modulation state: 36 keys this version does not read were not kept" }),
    [] (const auto& info) { return std::string (info.param.name); });

// Texts the restore uses are bounded too: a preset name beyond the bound refuses the state, as one
// that does not parse, and a target id beyond its bound refuses the modulation state.
TEST (KeptFromOutside, TextsBeyondTheirBoundsAreRefused)
{
    Harness plain;
    juce::MemoryBlock base;
    plain.processor.getStateInformation (base);

    // A preset name of exactly maxNameBytes restores; one byte more refuses the whole saved state
    // and logs why.
    for (const auto bytes : { Varo::Platform::maxNameBytes, Varo::Platform::maxNameBytes + 1 })
    {
        // ASCII characters, so the count of characters equals the count of bytes.
        const auto block = edited (base, [bytes] (juce::XmlElement& x) { x.setAttribute ("currentPresetName", juce::String::repeatedString ("n", (int) bytes)); });
        Harness h;
        h.processor.drainBackendLogs();
        h.processor.setStateInformation (block.getData(), (int) block.getSize());
        const auto log = h.processor.drainBackendLogs();
        EXPECT_EQ (log.contains ("Saved state not restored: a preset name longer than 1024 bytes"), bytes > Varo::Platform::maxNameBytes)
            << log.joinIntoString ("\n");
    }

    for (const auto bytes : { Varo::Platform::maxIdBytes, Varo::Platform::maxIdBytes + 1 })
    {
        // A target id of exactly maxIdBytes keeps the one LFO; one byte more refuses the
        // modulation state and leaves none.
        const auto text = R"({"lfos": [{"id": 1, "targets": [{"targetId": ")" + juce::String::repeatedString ("t", (int) bytes) + R"(", "depth": 0.5}]}]})";
        const auto block = edited (base, [&text] (juce::XmlElement& x) { x.setAttribute ("modulationState", text); });
        Harness h;
        h.processor.drainBackendLogs();
        h.processor.setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_EQ (h.processor.modulationEngine.getLfoConfigs().size(), bytes > Varo::Platform::maxIdBytes ? 0u : 1u);
    }
}
} // namespace
