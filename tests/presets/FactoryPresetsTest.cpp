/*
 * Tests the built-in factory preset set end to end. The file-name rule gives each preset its
 * category path. The embedded resources must be the listed files in strict byte order, UTF-8 with
 * CRLF line ends, and exactly what presetToJson writes. readFactoryPresets must yield the whole
 * set with its categories, ranges, prescribed shapes and tonal character. factorySet is the
 * reference table walked by index; the FactoryPresets fixture reads the set once per suite into a
 * static vector shared by named and the tests, and responseDb sums peak-filter magnitudes for the
 * tonal checks.
 */
#include "presets/FactoryPresets.h"
#include "presets/PresetJson.h"
#include "presets/PresetManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <map>
#include <set>

namespace
{
using Varo::EqPoint;
using Varo::Preset;

// One reference row: the embedded file name and the preset name its document must parse to.
struct FactoryEntry { const char* fileName; const char* name; };

// The factory set in list order.
const FactoryEntry factorySet[] = {
    { "Bass--808-character.json", "808 Character" },
    { "Bass--electric-bass.json", "Electric Bass Presence" },
    { "Bass--growl-sweep.json", "Bass Growl" },
    { "Bass--harmonic-sweep.json", "Harmonic Sweep" },
    { "Bass--sub-bass-enhancer.json", "Sub Bass Enhancer" },
    { "Bass--sub-harmonics.json", "Sub Harmonics" },
    { "Bass--synth-bass-growl.json", "Synth Bass Growl" },
    { "Bass--upright-bass.json", "Upright Bass Warmth" },
    { "Bass-808-shaper.json", "808 Bass Shaper" },
    { "Creative--am-radio.json", "AM Radio" },
    { "Creative--bit-crusher.json", "Bit Crusher Sim" },
    { "Creative--broken-speaker.json", "Broken Speaker" },
    { "Creative--comb-filter.json", "Comb Filter" },
    { "Creative--feedback-sim.json", "Feedback Simulator" },
    { "Creative--filter-sweep.json", "Filter Sweep" },
    { "Creative--industrial.json", "Industrial" },
    { "Creative--lofi-to-hifi.json", "Lo-Fi to Hi-Fi" },
    { "Creative--resonator.json", "Resonator" },
    { "Creative--robotic.json", "Robotic" },
    { "Creative--shimmer.json", "Shimmer" },
    { "Creative--spectral-freeze.json", "Spectral Freeze" },
    { "Creative--spectral-inversion.json", "Spectral Inversion" },
    { "Creative--spectral-tilt.json", "Spectral Tilt" },
    { "Creative--underwater.json", "Underwater" },
    { "Drums--808-enhancer.json", "808 Enhancer" },
    { "Drums--drums-loop-morphs.json", "Drum Loop Morphs" },
    { "Drums--hihat-shimmer.json", "Hi-Hat Shimmer" },
    { "Drums--kick-scultor.json", "Kick Sculptor" },
    { "Drums--overhead-enhancer.json", "Overhead Enhancer" },
    { "Drums--parallel-crush.json", "Parallel Crush" },
    { "Drums--resonant-shells.json", "Resonant Shells" },
    { "Drums--room-shaper.json", "Room Shaper" },
    { "Drums--snare-sculptor.json", "Snare Sculptor" },
    { "Drums--tom-body.json", "Tom Body" },
    { "Drums--transient-attack.json", "Transient Attack" },
    { "General--basic-4band-morph.json", "Basic 4-Band Morph" },
    { "General--body-vs-presence.json", "Body vs Presence" },
    { "General--focus-sweep.json", "Focus Sweep" },
    { "General--frequency-sweep.json", "Frequency Sweep" },
    { "General--gentle-tilt.json", "Gentle Tilt" },
    { "General--low-pass-to-high-pass-morph.json", "Low-Pass to High-Pass Morph" },
    { "General--mud-to-clarity.json", "Mud to Clarity" },
    { "General--resonant-peak.json", "Resonant Peak" },
    { "General--resonate-16-band.json", "Resonate 16-Band" },
    { "General--spectrum-focus.json", "Spectrum Focus" },
    { "General--top-loop-shaper.json", "Top Loop Shaper" },
    { "General--vintage-rolloff.json", "Vintage Rolloff" },
    { "Genre--ambient.json", "Ambient" },
    { "Genre--drum-and-bass.json", "Drum and Bass" },
    { "Genre--dubstep.json", "Dubstep" },
    { "Genre--edm-big-room.json", "EDM Big Room" },
    { "Genre--future-bass.json", "Future Bass" },
    { "Genre--house.json", "House" },
    { "Genre--lo-fi.json", "Lo-Fi" },
    { "Genre--synthwave.json", "Synthwave" },
    { "Genre--techno.json", "Techno" },
    { "Genre--trance.json", "Trance" },
    { "Guitars--acoustic-body.json", "Acoustic Body" },
    { "Guitars--cabinet-morph.json", "Cabinet Morph" },
    { "Guitars--clean-to-driven.json", "Clean to Driven" },
    { "Guitars--mid-scoop.json", "Mid Scoop" },
    { "Guitars--presence-bite.json", "Presence Bite" },
    { "Guitars--solo-presence.json", "Solo Presence" },
    { "Guitars--wah-sweep.json", "Wah Sweep" },
    { "Instruments--brass-bite.json", "Brass Bite" },
    { "Instruments--electric-keys.json", "Electric Keys" },
    { "Instruments--filter-sweep.json", "Filter Sweep" },
    { "Instruments--organ-growl.json", "Organ Growl" },
    { "Instruments--pad-warmth.json", "Pad Warmth" },
    { "Instruments--piano-presence.json", "Piano Presence" },
    { "Instruments--pluck-attack.json", "Pluck Attack" },
    { "Instruments--resonant-sweep.json", "Resonant Sweep" },
    { "Instruments--string-shimmer.json", "String Shimmer" },
    { "Instruments--vowel-morph.json", "Vowel Morph" },
    { "Mix and Master--air-presence.json", "Air & Presence" },
    { "Mix and Master--analog-glue.json", "Analog Glue" },
    { "Mix and Master--console-warmth.json", "Console Warmth" },
    { "Mix and Master--glue-bus.json", "Glue Bus" },
    { "Mix and Master--harshness-tamer.json", "Harshness Tamer" },
    { "Mix and Master--loudness-contour.json", "Loudness Contour" },
    { "Mix and Master--master-polish.json", "Master Polish" },
    { "Mix and Master--mid-scoop-focus.json", "Mid Scoop / Focus" },
    { "Mix and Master--spectrum-sweep.json", "Spectrum Sweep" },
    { "Mix and Master--sub-to-punch.json", "Sub to Punch" },
    { "Mix and Master--tape-character.json", "Tape Character" },
    { "Mix and Master--tilt-eq.json", "Tilt EQ" },
    { "Piano--bright-modern.json", "Bright Modern" },
    { "Piano--concert-grand.json", "Concert Grand" },
    { "Piano--lofi-tape.json", "Lo-Fi Tape" },
    { "Piano--mix-cut-through.json", "Mix Cut-Through" },
    { "Piano--shimmer-sweep.json", "Shimmer Sweep" },
    { "Piano--warm-vintage.json", "Warm Vintage" },
    { "Strings--cello-body.json", "Cello Body" },
    { "Strings--cinematic-swell.json", "Cinematic Swell" },
    { "Strings--orchestral-warm-bright.json", "Orchestral Warm to Bright" },
    { "Strings--resonance-bloom.json", "Resonance Bloom" },
    { "Strings--rosin-texture.json", "Rosin Texture" },
    { "Strings--solo-violin.json", "Solo Violin" },
    { "Synths--lead-presence.json", "Lead Presence" },
    { "Synths--pad-evolution.json", "Pad Evolution" },
    { "Synths--pluck-attack.json", "Pluck Attack" },
    { "Synths--resonant-filter-sweep.json", "Resonant Filter Sweep" },
    { "Synths--sub-bass-focus.json", "Sub Bass Focus" },
    { "Synths--supersaw-sculptor.json", "Supersaw Sculptor" },
    { "Vocals--background-shaper.json", "Background Vocal Shaper" },
    { "Vocals--de-esser.json", "Vocal De-Esser" },
    { "Vocals--formant-sweep.json", "Formant Sweep" },
    { "Vocals--glitch.json", "Vocal Glitch" },
    { "Vocals--presence-boost.json", "Vocal Presence" },
    { "Vocals--radio-ready.json", "Radio Ready" },
    { "Vocals--resonant-character.json", "Resonant Character" },
    { "Vocals--telephone-lofi.json", "Telephone Lo-Fi" },
    { "Vocals--vintage-mic.json", "Vintage Mic Character" },
    { "Vocals--vovcal-formants.json", "Vowel Formants" },
    { "Vocals--warmth.json", "Vocal Warmth" },
    { "Woodwinds--breath-and-air.json", "Breath & Air" },
    { "Woodwinds--classical-to-jazz.json", "Classical to Jazz" },
    { "Woodwinds--reed-character.json", "Reed Character" },
    { "Woodwinds--reed-resonance.json", "Reed Resonance" },
    { "Woodwinds--solo-spotlight.json", "Solo Spotlight" },
    { "Woodwinds--warmth-to-presence.json", "Warmth to Presence" },
};

//==============================================================================
struct CategoryCase { const char* fileName; std::vector<const char*> expected; };

// Lets gtest print a failing case by its file name instead of raw bytes.
void PrintTo (const CategoryCase& c, std::ostream* os) { *os << c.fileName; }

class CategoryPathFromFileName : public ::testing::TestWithParam<CategoryCase> {};

TEST_P (CategoryPathFromFileName, SplitsAtDoubleHyphens)
{
    juce::StringArray expected;

    for (auto* piece : GetParam().expected)
        expected.add (piece);

    // The expected pieces are gathered into a StringArray so the comparison is element by element,
    // empty pieces included.
    EXPECT_EQ (Varo::categoryPathFromFileName (GetParam().fileName), expected) << GetParam().fileName;
}

// The cases pin the rule: the name is split at each "--" from the left and the last piece (the
// preset's own part, whatever its extension) is dropped; with no "--" the path is General. Worked:
// "A----b.json" splits into "A", "", "b.json" and keeps "A" and an empty piece, while "A---b.json"
// splits into "A", "-b.json" and keeps only "A".
INSTANTIATE_TEST_SUITE_P (Table, CategoryPathFromFileName, ::testing::Values (
    CategoryCase { "Bass--808-character.json", { "Bass" } },
    CategoryCase { "Bass-808-shaper.json", { "General" } },
    CategoryCase { "X.JSON", { "General" } },
    CategoryCase { "Drums--Kick.JSON", { "Drums" } },
    CategoryCase { "A--B--c.json", { "A", "B" } },
    CategoryCase { "A---b.json", { "A" } },
    CategoryCase { "A----b.json", { "A", "" } },
    CategoryCase { "A--b", { "A" } },
    CategoryCase { "A--b.txt", { "A" } },
    CategoryCase { "a.json.json", { "General" } },
    CategoryCase { "A--b.json.x", { "A" } },
    CategoryCase { "--x.json", { "" } },
    CategoryCase { "Mix and Master--x.json", { "Mix and Master" } }));

//==============================================================================
juce::String rawText (const Varo::FactoryPresetResource& resource)
{
    const auto bytes = Varo::getFactoryPresetBytes (resource.resourceName);
    // Decodes the bytes as UTF-8 without touching line ends, so the CRLFs survive for the exact
    // comparison below.
    return juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()), (int) bytes.getSize());
}

TEST (FactoryResources, AreTheListedFilesInByteOrder)
{
    const auto resources = Varo::getFactoryPresetResources();
    // ASSERT so the index loop below never reads past either list.
    ASSERT_EQ (resources.size(), std::size (factorySet));

    for (size_t i = 0; i < resources.size(); ++i)
        EXPECT_EQ (resources[i].fileName, juce::String (factorySet[i].fileName)) << i;

    // strcmp on raw bytes demands strictly increasing order, which also excludes duplicate file
    // names; e.g. "Bass--808-character" sorts before "Bass-808-shaper" because '-' is below '8'.
    for (size_t i = 1; i < resources.size(); ++i)
        EXPECT_LT (std::strcmp (resources[i - 1].fileName.toRawUTF8(), resources[i].fileName.toRawUTF8()), 0);
}

TEST (FactoryResources, AreUtf8WithoutBomWithCrlfLineEnds)
{
    for (const auto& resource : Varo::getFactoryPresetResources())
    {
        const auto bytes = Varo::getFactoryPresetBytes (resource.resourceName);
        const auto* data = static_cast<const char*> (bytes.getData());
        const auto size = bytes.getSize();
        SCOPED_TRACE (resource.fileName);

        // Requires more than three bytes, so the three-byte memcmp below stays inside the data and
        // the file holds more than that prefix.
        ASSERT_GT (size, 3u);
        EXPECT_NE (std::memcmp (data, "\xef\xbb\xbf", 3), 0);
        // Validates the whole byte range, not just up to a terminator.
        EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (data, (int) size));

        size_t lineFeeds = 0;

        for (size_t i = 0; i < size; ++i)
        {
            if (data[i] == '\n')
            {
                ++lineFeeds;
                // Every LF must follow a CR; i > 0 is tested first so data[i - 1] is never read
                // before the start.
                EXPECT_TRUE (i > 0 && data[i - 1] == '\r') << "lone line feed at " << i;
            }
        }

        // More than ten line feeds rules out a one-line document, which would pass the CRLF check
        // with nothing to check.
        EXPECT_GT (lineFeeds, 10u);
    }

    // An unknown resource name gives an empty block, not a failure.
    EXPECT_EQ (Varo::getFactoryPresetBytes ("NoSuchResource_json").getSize(), 0u);
}

// What the plug-in writes for a document it read must be the document itself: factory presets may
// be written back as user presets, and the generator has to match JUCE's writer exactly.
TEST (FactoryResources, AreExactlyWhatJucesWriterProduces)
{
    for (const auto& resource : Varo::getFactoryPresetResources())
    {
        const auto text = rawText (resource);
        const auto preset = Varo::parsePresetJson (text);
        ASSERT_TRUE (preset.has_value()) << resource.fileName;

        auto written = Varo::presetToJson (*preset);
        // presetToJson writes an empty categoryPath line that the factory documents do not hold;
        // exactly that line (four spaces, CRLF) is cut once, so any other difference in spacing,
        // line ends or number text fails the comparison.
        const juce::String emptyCategory = "    \"categoryPath\": [],\r\n";
        ASSERT_TRUE (written.contains (emptyCategory));
        written = written.replaceSection (written.indexOf (emptyCategory), emptyCategory.length(), {});

        EXPECT_EQ (written, text) << resource.fileName;
    }
}

TEST (FactoryResources, HoldOnlyNameNumPointsAndStates)
{
    for (const auto& resource : Varo::getFactoryPresetResources())
    {
        const auto document = juce::JSON::parse (rawText (resource));
        // The top level must hold exactly one property, read below as "preset".
        ASSERT_EQ (document.getDynamicObject()->getProperties().size(), 1) << resource.fileName;

        const auto& props = document.getProperty ("preset", {}).getDynamicObject()->getProperties();
        // Parsed properties keep the document's order, so the checks by index demand name,
        // numPoints and states in that order and nothing else.
        ASSERT_EQ (props.size(), 3) << resource.fileName;
        EXPECT_EQ (props.getName (0).toString(), "name");
        EXPECT_EQ (props.getName (1).toString(), "numPoints");
        EXPECT_EQ (props.getName (2).toString(), "states");
    }
}

//==============================================================================
class FactoryPresets : public ::testing::Test
{
protected:
    // Read once for the whole suite and shared through a static pointer; TearDownTestSuite frees
    // it and clears the pointer.
    static void SetUpTestSuite() { presets = new std::vector<Preset> (Varo::readFactoryPresets()); }
    static void TearDownTestSuite() { delete presets; presets = nullptr; }

    // Returns the first preset with this exact name, so for the duplicated names "Filter Sweep"
    // and "Pluck Attack" it gives the earlier one in list order.
    static const Preset& named (const char* name)
    {
        const auto found = std::find_if (presets->begin(), presets->end(), [&] (const Preset& p) { return p.name == name; });
        EXPECT_NE (found, presets->end()) << name;
        return *found;
    }

    static std::vector<Preset>* presets;
};

std::vector<Preset>* FactoryPresets::presets = nullptr;

TEST_F (FactoryPresets, ListTheWholeSetInOrderWithCategories)
{
    ASSERT_EQ (presets->size(), std::size (factorySet));

    for (size_t i = 0; i < presets->size(); ++i)
    {
        EXPECT_EQ ((*presets)[i].name, juce::String (factorySet[i].name)) << i;
        // Each preset's category must be what the file-name rule gives for its own file.
        EXPECT_EQ ((*presets)[i].categoryPath, Varo::categoryPathFromFileName (factorySet[i].fileName)) << i;
        // Factory documents carry no modulation, so it stays void after reading.
        EXPECT_TRUE ((*presets)[i].modulation.isVoid());
    }

    EXPECT_EQ (presets->front().name, "808 Character");
    EXPECT_EQ (presets->front().categoryPath, juce::StringArray ("Bass"));
    EXPECT_EQ (presets->back().name, "Warmth to Presence");
    EXPECT_EQ (presets->back().categoryPath, juce::StringArray ("Woodwinds"));
    // Its file name has only single hyphens, so it falls back to General.
    EXPECT_EQ (named ("808 Bass Shaper").categoryPath, juce::StringArray ("General"));
}

TEST_F (FactoryPresets, FillThirteenCategoriesWithTheirCounts)
{
    std::map<juce::String, int> counts;

    for (const auto& preset : *presets)
    {
        // Every factory preset has a one-level category; ASSERT stops before indexing an empty
        // path.
        ASSERT_EQ (preset.categoryPath.size(), 1) << preset.name;
        ++counts[preset.categoryPath[0]];
    }

    // The counts add up to 121, the size of factorySet and of the manager checked at the end.
    const std::map<juce::String, int> expected { { "Bass", 8 }, { "Creative", 15 }, { "Drums", 11 }, { "General", 13 },
                                                 { "Genre", 10 }, { "Guitars", 7 }, { "Instruments", 10 },
                                                 { "Mix and Master", 12 }, { "Piano", 6 }, { "Strings", 6 },
                                                 { "Synths", 6 }, { "Vocals", 11 }, { "Woodwinds", 6 } };
    EXPECT_EQ (counts, expected);
}

TEST_F (FactoryPresets, AreAllPlayableAndInRange)
{
    // Start values lie outside the allowed ranges, so the first preset sets each extreme; the
    // extremes are then required to be reached, e.g. some preset must have exactly 2 points and
    // some 24.
    int minPoints = 1000, maxPoints = 0, minStates = 1000, maxStates = 0;
    float maxDrive = 0.0f;
    std::set<int> satTypes;

    for (const auto& preset : *presets)
    {
        SCOPED_TRACE (preset.name);
        EXPECT_TRUE (Varo::isPlayable (preset));
        EXPECT_GE (preset.states.size(), 4);
        EXPECT_LE (preset.states.size(), 16);
        EXPECT_GE (preset.numPoints, 2);
        EXPECT_LE (preset.numPoints, 24);

        minPoints = std::min (minPoints, (int) preset.numPoints);
        maxPoints = std::max (maxPoints, (int) preset.numPoints);
        minStates = std::min (minStates, preset.states.size());
        maxStates = std::max (maxStates, preset.states.size());

        for (const auto& state : preset.states)
        {
            // Every state must hold exactly numPoints points; ASSERT stops at the first mismatch
            // instead of checking points of a ragged state.
            ASSERT_EQ (state.size(), preset.numPoints);

            for (const auto& point : state)
            {
                EXPECT_TRUE (point.freq >= 20.0f && point.freq <= 20000.0f) << point.freq;
                EXPECT_TRUE (point.q >= 0.5f && point.q <= 10.0f) << point.q;
                EXPECT_TRUE (point.gain >= -24.0f && point.gain <= 24.0f) << point.gain;
                EXPECT_TRUE (point.drive >= 0.0f && point.drive <= 3.0f) << point.drive;
                EXPECT_TRUE (point.satType >= 0 && point.satType <= 4) << point.satType;
                satTypes.insert (point.satType);
                maxDrive = std::max (maxDrive, point.drive);
            }
        }
    }

    EXPECT_EQ (minPoints, 2);
    EXPECT_EQ (maxPoints, 24);
    EXPECT_EQ (minStates, 4);
    EXPECT_EQ (maxStates, 16);
    // Exact equality: at least one point must sit at the 3.0 drive ceiling.
    EXPECT_EQ (maxDrive, 3.0f);
    // Each of the five saturation types 0..4 must be used somewhere in the set.
    EXPECT_EQ (satTypes, (std::set<int> { 0, 1, 2, 3, 4 }));
}

TEST_F (FactoryPresets, HaveThePrescribedShapes)
{
    // Point and state counts for selected presets; named picks the first of duplicated names, so
    // "Filter Sweep" here is the Creative one with 8 points and 7 states.
    const struct { const char* name; int points, states; } shapes[] = {
        { "Comb Filter", 24, 6 }, { "Resonator", 24, 4 }, { "Spectral Freeze", 20, 6 },
        { "Frequency Sweep", 2, 12 }, { "Wah Sweep", 2, 9 }, { "Resonant Sweep", 2, 9 },
        { "Drum Loop Morphs", 16, 16 }, { "Kick Sculptor", 16, 16 }, { "Snare Sculptor", 16, 16 },
        { "Top Loop Shaper", 16, 16 }, { "Robotic", 8, 12 }, { "Formant Sweep", 6, 12 }, { "Vocal Glitch", 12, 12 },
        { "Filter Sweep", 8, 7 }, { "Basic 4-Band Morph", 4, 5 } };

    for (const auto& shape : shapes)
    {
        const auto& preset = named (shape.name);
        EXPECT_EQ (preset.numPoints, shape.points) << shape.name;
        EXPECT_EQ (preset.states.size(), shape.states) << shape.name;
    }

    // The second "Filter Sweep" and "Pluck Attack" are the later ones in list order.
    const auto second = [] (const char* name)
    {
        auto first = std::find_if (presets->begin(), presets->end(), [&] (const Preset& p) { return p.name == name; });
        // The second search starts after the first hit, so it finds the later preset of that name
        // in list order.
        return *std::find_if (std::next (first), presets->end(), [&] (const Preset& p) { return p.name == name; });
    };

    EXPECT_EQ (second ("Filter Sweep").categoryPath, juce::StringArray ("Instruments"));
    EXPECT_EQ (second ("Filter Sweep").numPoints, 4);
    EXPECT_EQ (second ("Filter Sweep").states.size(), 7);
    EXPECT_EQ (named ("Pluck Attack").categoryPath, juce::StringArray ("Instruments"));
    EXPECT_EQ (second ("Pluck Attack").categoryPath, juce::StringArray ("Synths"));
}

TEST_F (FactoryPresets, DefaultPresetIsExactlyAsGiven)
{
    // Compared with EXPECT_EQ, not a tolerance, so each value parsed from the document must equal
    // its float literal exactly, e.g. 1.2f.
    const EqPoint expected[5][4] = {
        { { 100, 1.0f, 0, 0, 0 }, { 500, 1.2f, 4, 0.5f, 1 }, { 2000, 0.8f, -5, 0, 0 }, { 8000, 1.1f, 2, 0.3f, 2 } },
        { { 120, 1.1f, 3, 0.8f, 1 }, { 600, 1.0f, 6, 1.0f, 4 }, { 2200, 0.9f, -4, 0, 0 }, { 9000, 1.2f, 4, 0.5f, 2 } },
        { { 80, 0.9f, 6, 1.2f, 4 }, { 450, 1.3f, -2, 0, 0 }, { 1800, 1.0f, 3, 0.4f, 1 }, { 7500, 0.8f, -6, 0, 0 } },
        { { 140, 1.2f, -4, 0, 0 }, { 700, 0.7f, -6, 0, 0 }, { 2500, 1.1f, 5, 0.7f, 3 }, { 10000, 1.0f, 6, 0.6f, 1 } },
        { { 90, 0.8f, -6, 0, 0 }, { 550, 1.4f, 0, 0.3f, 2 }, { 1900, 0.6f, 6, 1.5f, 4 }, { 8500, 1.3f, -3, 0, 0 } } };

    const auto& preset = named ("Basic 4-Band Morph");
    EXPECT_EQ (preset.categoryPath, juce::StringArray ("General"));
    ASSERT_EQ (preset.numPoints, 4);
    ASSERT_EQ (preset.states.size(), 5);

    // Walks all 5 states by 4 points; the ASSERTs above guarantee these indices exist.
    for (int s = 0; s < 5; ++s)
    {
        for (int p = 0; p < 4; ++p)
        {
            const auto& actual = preset.states[s][p];
            const auto& want = expected[s][p];
            EXPECT_EQ (actual.freq, want.freq) << s << "/" << p;
            EXPECT_EQ (actual.q, want.q) << s << "/" << p;
            EXPECT_EQ (actual.gain, want.gain) << s << "/" << p;
            EXPECT_EQ (actual.drive, want.drive) << s << "/" << p;
            EXPECT_EQ (actual.satType, want.satType) << s << "/" << p;
        }
    }
}

//==============================================================================
// The summed magnitude of a state's peak filters (the band engine's shape, drive ignored).
double responseDb (const juce::Array<EqPoint>& state, double freq, double sampleRate = 48000.0)
{
    double total = 0.0;

    for (const auto& point : state)
    {
        // A = 10^(gain/40), so A² is the linear gain at the centre frequency; e.g. gain +6 gives
        // A² = 10^(6/20), which is +6 dB.
        const auto a = std::pow (10.0, point.gain / 40.0);
        const auto w0 = juce::MathConstants<double>::twoPi * point.freq / sampleRate;
        // Bandwidth term from Q: a higher Q gives a smaller alpha and a narrower peak.
        const auto alpha = std::sin (w0) / (2.0 * point.q);
        // z1 is e^(-jω) at the probe frequency and z2 its square, the two delay terms of the
        // biquad.
        const std::complex<double> z1 = std::polar (1.0, -juce::MathConstants<double>::twoPi * freq / sampleRate);
        const auto z2 = z1 * z1;
        // Peaking biquad numerator over denominator; at the centre frequency the magnitude is
        // exactly A², i.e. the point's gain in dB.
        const auto h = (1.0 + alpha * a - 2.0 * std::cos (w0) * z1 + (1.0 - alpha * a) * z2)
                     / (1.0 + alpha / a - 2.0 * std::cos (w0) * z1 + (1.0 - alpha / a) * z2);
        // Adding each band's dB equals the dB of the bands in series.
        total += 20.0 * std::log10 (std::abs (h));
    }

    return total;
}

TEST_F (FactoryPresets, SoundLikeTheirNamesInEveryState)
{
    // Inclusive dB ranges required in every state of the preset; e.g. the de-esser must cut by 3
    // to 24 dB at 5.5, 7 and 8.5 kHz while staying within 1 dB at 500 Hz.
    const struct { const char* name; double freq; double atLeast; double atMost; } checks[] = {
        { "Sub Bass Enhancer", 45, 3, 24 },
        { "Sub Bass Enhancer", 1000, -3, 3 },
        { "Vocal De-Esser", 5500, -24, -3 },
        { "Vocal De-Esser", 7000, -24, -3 },
        { "Vocal De-Esser", 8500, -24, -3 },
        { "Vocal De-Esser", 500, -1, 1 },
        { "Telephone Lo-Fi", 80, -40, -12 },
        { "Telephone Lo-Fi", 300, -12, -3 },
        { "Telephone Lo-Fi", 1000, 0, 12 },
        { "Telephone Lo-Fi", 2500, 0, 12 },
        { "Telephone Lo-Fi", 5000, -40, -10 },
        { "Telephone Lo-Fi", 10000, -40, -12 },
        { "Harshness Tamer", 3500, -12, -1.5 },
        { "Air & Presence", 15000, 1, 8 },
        { "Underwater", 8000, -30, -9 },
        { "Mid Scoop", 800, -15, -2 } };

    for (const auto& check : checks)
    {
        const auto& preset = named (check.name);

        for (int s = 0; s < preset.states.size(); ++s)
        {
            // Probes at the default 48 kHz rate, and drive is ignored, so only the filter shape is
            // judged.
            const auto db = responseDb (preset.states[s], check.freq);
            EXPECT_TRUE (db >= check.atLeast && db <= check.atMost)
                << check.name << " state " << s << " at " << check.freq << " Hz: " << db << " dB";
        }
    }
}

TEST_F (FactoryPresets, SweepsMoveABandAcrossTheSpectrum)
{
    int sweeps = 0;

    for (const auto& preset : *presets)
    {
        // Sweeps are the names containing "Sweep" plus "Bass Growl": eleven plus one.
        if (! preset.name.contains ("Sweep") && preset.name != "Bass Growl")
            continue;

        ++sweeps;
        auto found = false;

        // Stops at the first point that qualifies.
        for (int p = 0; p < preset.numPoints && ! found; ++p)
        {
            auto rising = true;

            // The point's frequency must rise strictly from each state to the next; one equal or
            // lower step rules the point out.
            for (int s = 1; s < preset.states.size(); ++s)
                rising = rising && preset.states[s][p].freq > preset.states[s - 1][p].freq;

            // It must also end at least four times where it began; e.g. 200 Hz in the first state
            // must reach 800 Hz or more in the last.
            found = rising && preset.states.getLast()[p].freq >= 4.0f * preset.states.getFirst()[p].freq;
        }

        EXPECT_TRUE (found) << preset.name;
    }

    // Exactly twelve sweeps, so renaming a preset to or from a "Sweep" name fails here.
    EXPECT_EQ (sweeps, 12);
}

TEST (FactoryLookup, FindsTheFirstOfTwoEqualNames)
{
    Varo::PresetManager manager;
    // A manager holding only the factory set; 121 means every listed preset, duplicated names
    // included.
    manager.loadFactoryPresets();
    ASSERT_EQ (manager.getNumPresets(), 121);

    // The lookup must return the first match in list order: the Creative 8-point Filter Sweep, not
    // the Instruments 4-point one.
    const auto filterSweep = manager.findPreset ("Filter Sweep");
    ASSERT_NE (filterSweep, nullptr);
    EXPECT_EQ (filterSweep->categoryPath, juce::StringArray ("Creative"));
    EXPECT_EQ (filterSweep->numPoints, 8);
    EXPECT_EQ (filterSweep->states.size(), 7);

    // Instruments comes before Synths in list order, so its Pluck Attack wins.
    const auto pluck = manager.findPreset ("Pluck Attack");
    ASSERT_NE (pluck, nullptr);
    EXPECT_EQ (pluck->categoryPath, juce::StringArray ("Instruments"));
}
} // namespace
