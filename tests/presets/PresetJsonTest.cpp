/*
 * Tests the preset JSON layer: the satType names in both directions, the exact text presetToJson
 * writes, and what parsePresetJson refuses, defaults and converts. They also cover the key order
 * of the working and edited forms, when isPlayable holds, and the checks readPresetFile and the
 * byte-level parse make before parsing. The crlf helper turns expected texts into the written line
 * endings. expectSamePoint compares the parsed EqPoints exactly.
 */
#include "presets/PresetJson.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
using Varo::EqPoint;
using Varo::Preset;

// Expected texts are written as raw literals with plain newlines, while presetToJson writes CRLF
// line endings. Converting the literal lets the two be compared byte for byte.
juce::String crlf (const char* text)
{
    return juce::String (text).replace ("\n", "\r\n");
}

// Each field is compared exactly, with no tolerance, so a round trip must give back the very same
// float. For example, q 0.7f is written as 0.699999988079071 and has to read back as 0.7f.
void expectSamePoint (const EqPoint& actual, const EqPoint& expected)
{
    EXPECT_EQ (actual.freq, expected.freq);
    EXPECT_EQ (actual.q, expected.q);
    EXPECT_EQ (actual.gain, expected.gain);
    EXPECT_EQ (actual.drive, expected.drive);
    EXPECT_EQ (actual.satType, expected.satType);
}

//==============================================================================
struct SatNameCase { const char* name; int code; };

// Lets gtest name a failing case by its quoted satType name instead of printing the struct's raw
// bytes.
void PrintTo (const SatNameCase& c, std::ostream* os) { *os << '"' << c.name << '"'; }

class SatTypeFromString : public ::testing::TestWithParam<SatNameCase> {};

TEST_P (SatTypeFromString, MapsNamesIgnoringCase)
{
    EXPECT_EQ (Varo::satTypeFromString (GetParam().name), GetParam().code) << GetParam().name;
}

// Matching ignores case but nothing else: a leading space, an inner space or an extra letter all
// give 0, as does the empty string.
INSTANTIATE_TEST_SUITE_P (Table, SatTypeFromString, ::testing::Values (
    SatNameCase { "tanh", 1 }, SatNameCase { "TANH", 1 }, SatNameCase { "softclip", 2 },
    SatNameCase { "SoftClip", 2 }, SatNameCase { "hardclip", 3 }, SatNameCase { "Tube", 4 },
    SatNameCase { "none", 0 }, SatNameCase { "", 0 }, SatNameCase { "soft clip", 0 },
    SatNameCase { " tanh", 0 }, SatNameCase { "tubes", 0 }));

TEST (SatTypeToString, WritesUnknownCodesAsNone)
{
    // Codes outside 0 to 4, here 5, 7 and -1, are written as "none", so this table writes only the
    // five known names.
    const std::pair<int, const char*> table[] = { { 0, "none" }, { 1, "tanh" }, { 2, "softclip" }, { 3, "hardclip" },
                                                  { 4, "tube" }, { 5, "none" }, { 7, "none" }, { -1, "none" } };

    for (const auto& [code, name] : table)
        EXPECT_EQ (Varo::satTypeToString (code), juce::String (name)) << code;
}

//==============================================================================
TEST (PresetToJson, WritesJucesLayoutKeyOrderAndNumberForms)
{
    Preset preset;
    // The quotes in the name must come out escaped. Draw code 7 has no name and is written as
    // "none". Whole numbers keep their ".0", and the float 0.7 is widened to double and printed in
    // full.
    preset.name = "A \"B\"";
    preset.numPoints = 1;
    preset.states.add ({ EqPoint { 1000.0f, 0.7f, 0.0f, -5.0f, 7 } });

    EXPECT_EQ (Varo::presetToJson (preset), crlf (R"({
  "preset": {
    "name": "A \"B\"",
    "categoryPath": [],
    "numPoints": 1,
    "states": [
      [
        {
          "freq": 1000.0,
          "q": 0.699999988079071,
          "gain": 0.0,
          "drive": -5.0,
          "satType": "none"
        }
      ]
    ]
  }
})"));
}

TEST (PresetToJson, WritesModulationLastAndOnlyWhenPresent)
{
    Preset preset;
    preset.name = "M";
    preset.categoryPath = { "Bass", "Sub" };

    // With no modulation the key is left out entirely, and an empty categoryPath would still be
    // written as [].
    const auto withoutModulation = Varo::presetToJson (preset);
    EXPECT_FALSE (withoutModulation.contains ("modulation"));
    EXPECT_TRUE (withoutModulation.contains (crlf (R"("categoryPath": [
      "Bass",
      "Sub"
    ],)")));

    preset.modulation = juce::JSON::parse (R"({"lfos": [{"id": 3, "rate": 1.5}], "msegs": []})");
    const auto text = Varo::presetToJson (preset);
    const auto body = juce::JSON::parse (text).getProperty ("preset", {});
    const auto& props = body.getDynamicObject()->getProperties();

    // Four fixed keys come first, so modulation must be the fifth property, at index 4.
    ASSERT_EQ (props.size(), 5);
    EXPECT_EQ (props.getName (4).toString(), "modulation");
    EXPECT_EQ (juce::JSON::toString (props.getValueAt (4)), juce::JSON::toString (preset.modulation));
}

TEST (PresetJson, RoundTripKeepsEverythingButTheCategory)
{
    Preset preset;
    preset.name = juce::String::fromUTF8 ("Rund \xc3\xbc / Test");
    preset.categoryPath = { "User" };
    preset.numPoints = 3;

    for (int s = 0; s < 4; ++s)
    {
        juce::Array<EqPoint> state;

        for (int p = 0; p < 3; ++p)
            state.add ({ 20.0f + 1234.567f * (float) (s * 3 + p), 0.5f + 0.3f * (float) p, -24.0f + 3.3f * (float) s,
                         0.1f * (float) p, (s + p) % 5 });

        preset.states.add (state);
    }

    // The tiny step value -1e-7 checks that small magnitudes survive the write and the read.
    preset.modulation = juce::JSON::parse (R"({"lfos": [], "stepSequencers": [{"steps": [0.25, -1e-7]}]})");

    const auto back = Varo::parsePresetJson (Varo::presetToJson (preset));
    ASSERT_TRUE (back.has_value());
    EXPECT_EQ (back->name, preset.name);
    EXPECT_TRUE (back->categoryPath.isEmpty());
    EXPECT_EQ (back->numPoints, 3);
    ASSERT_EQ (back->states.size(), 4);

    for (int s = 0; s < 4; ++s)
        for (int p = 0; p < 3; ++p)
            expectSamePoint (back->states[s][p], preset.states[s][p]);

    EXPECT_EQ (juce::JSON::toString (back->modulation), juce::JSON::toString (preset.modulation));
    // The category is not read back from the text, so the second write is compared with a copy
    // whose category was cleared.
    EXPECT_EQ (Varo::presetToJson (*back), Varo::presetToJson ([&] { auto p = preset; p.categoryPath.clear(); return p; }()));
}

//==============================================================================
class ParseRejects : public ::testing::TestWithParam<const char*> {};

TEST_P (ParseRejects, DocumentsThatAreNotPresets)
{
    EXPECT_FALSE (Varo::parsePresetJson (GetParam()).has_value()) << GetParam();
}

// Refused when the top level is not an object, when "preset" is missing or is not an object, when
// the text is cut short, or when the document is wrapped in an array.
INSTANTIATE_TEST_SUITE_P (Table, ParseRejects, ::testing::Values (
    "", "[]", "null", "{}", "42", "\"preset\"", R"({"preset": []})", R"({"preset": 5})", R"({"preset": null})",
    R"({"other": {"name": "x"}})", R"({"preset": {"name": "x")", "not json at all", R"([{"preset": {}}])"));

TEST (ParsePresetJson, MissingKeysTakeTheirDefaults)
{
    // An empty preset object is still accepted. Every missing key takes its default, and the name
    // default is "Unnamed", not the empty string.
    const auto preset = Varo::parsePresetJson (R"({"preset": {}})");
    ASSERT_TRUE (preset.has_value());
    EXPECT_EQ (preset->name, "Unnamed");
    EXPECT_EQ (preset->numPoints, 0);
    EXPECT_TRUE (preset->states.isEmpty());
    EXPECT_TRUE (preset->modulation.isVoid());
    EXPECT_TRUE (preset->categoryPath.isEmpty());
}

struct PointCase { const char* json; EqPoint expected; };

void PrintTo (const PointCase& c, std::ostream* os) { *os << c.json; }

class ParsePoint : public ::testing::TestWithParam<PointCase> {};

TEST_P (ParsePoint, ReadsWithTheFrameworksConversions)
{
    // Each case places one point in a one-state preset, so the parsed value is always
    // states[0][0].
    const auto text = juce::String (R"({"preset": {"numPoints": 1, "states": [[)") + GetParam().json + "]]}}";
    const auto preset = Varo::parsePresetJson (text);
    ASSERT_TRUE (preset.has_value());
    ASSERT_EQ (preset->states.size(), 1);
    ASSERT_EQ (preset->states[0].size(), 1);
    expectSamePoint (preset->states[0][0], GetParam().expected);
}

// Values beyond the float range are expected to clamp to this, with its sign kept.
constexpr auto maxFloat = std::numeric_limits<float>::max();

// A point that is not an object gives all defaults. A present key is converted instead: null freq
// gives 0, the string "250" gives 250, true gives 1. satType is read only as a name, so the number
// 3 gives 0. 1e300 clamps to the float maximum, and a 30-digit integer rounds to 1.2345679e29f.
INSTANTIATE_TEST_SUITE_P (Table, ParsePoint, ::testing::Values (
    PointCase { "{}", { 1000.0f, 1.0f, 0.0f, 0.0f, 0 } },
    PointCase { "5", { 1000.0f, 1.0f, 0.0f, 0.0f, 0 } },
    PointCase { "[1, 2]", { 1000.0f, 1.0f, 0.0f, 0.0f, 0 } },
    PointCase { R"({"freq": null})", { 0.0f, 1.0f, 0.0f, 0.0f, 0 } },
    PointCase { R"({"freq": "250", "q": true, "gain": -3.5})", { 250.0f, 1.0f, -3.5f, 0.0f, 0 } },
    PointCase { R"({"satType": null})", { 1000.0f, 1.0f, 0.0f, 0.0f, 0 } },
    PointCase { R"({"satType": "TUBE", "drive": 2})", { 1000.0f, 1.0f, 0.0f, 2.0f, 4 } },
    PointCase { R"({"satType": 3})", { 1000.0f, 1.0f, 0.0f, 0.0f, 0 } },
    PointCase { R"({"freq": 1e300, "gain": -1e300})", { maxFloat, 1.0f, -maxFloat, 0.0f, 0 } },
    // Numbers that are not finite count as absent: JSON cannot carry them back.
    PointCase { R"({"freq": "nan", "q": 1e400, "gain": "-inf", "drive": -1e999})", { 1000.0f, 1.0f, 0.0f, 0.0f, 0 } },
    PointCase { R"({"freq": 1e4294967306, "q": "Infinity"})", { 1000.0f, 1.0f, 0.0f, 0.0f, 0 } },
    PointCase { R"({"gain": 123456789012345678901234567890})", { 1000.0f, 1.0f, 1.2345679e29f, 0.0f, 0 } }));

TEST (ParsePresetJson, PresentKeysAreConvertedNotDefaulted)
{
    // Present keys are converted even when odd: a null name becomes "", not "Unnamed", and "4"
    // becomes 4. Each states entry that is not an array becomes an empty state rather than being
    // dropped, so three entries give three states.
    const auto preset = Varo::parsePresetJson (R"({"preset": {"name": null, "numPoints": "4", "modulation": null,
        "categoryPath": ["Ignored"], "states": [7, [], [{}, {}]]}})");
    ASSERT_TRUE (preset.has_value());
    EXPECT_EQ (preset->name, "");
    EXPECT_EQ (preset->numPoints, 4);
    EXPECT_TRUE (preset->modulation.isVoid());
    EXPECT_TRUE (preset->categoryPath.isEmpty());
    ASSERT_EQ (preset->states.size(), 3);
    EXPECT_EQ (preset->states[0].size(), 0);
    EXPECT_EQ (preset->states[1].size(), 0);
    EXPECT_EQ (preset->states[2].size(), 2);
}

TEST (ParsePresetJson, OutOfRangeCountsDoNotOverflow)
{
    // numPoints is clamped to the int range rather than wrapping. Non-finite values such as 1e400
    // or "nan" give 0, and 2.9 is truncated to 2.
    const std::pair<const char*, int> table[] = { { "1e20", std::numeric_limits<int>::max() },
                                                  { "-1e20", std::numeric_limits<int>::min() },
                                                  { "123456789012345678901234567890", std::numeric_limits<int>::max() },
                                                  { "\"-2147483648\"", std::numeric_limits<int>::min() },
                                                  { "1e400", 0 }, { "\"nan\"", 0 },
                                                  { "-3", -3 }, { "2.9", 2 } };

    for (const auto& [number, expected] : table)
    {
        const auto preset = Varo::parsePresetJson (juce::String (R"({"preset": {"numPoints": )") + number + "}}");
        ASSERT_TRUE (preset.has_value()) << number;
        EXPECT_EQ (preset->numPoints, expected) << number;
    }
}

TEST (ParsePresetJson, StatesThatAreNotAnArrayGiveNoStates)
{
    // Any states value that is not an array, an object included, gives no states rather than a
    // refusal.
    for (auto* states : { "{}", "3", "\"x\"", "null" })
    {
        const auto preset = Varo::parsePresetJson (juce::String (R"({"preset": {"states": )") + states + "}}");
        ASSERT_TRUE (preset.has_value()) << states;
        EXPECT_TRUE (preset->states.isEmpty()) << states;
    }
}

//==============================================================================
TEST (WorkingPresetToJson, PutsNumPointsBeforeCategoryAndLeavesOutModulation)
{
    Preset preset;
    preset.name = "W";
    preset.categoryPath = { "User" };
    preset.numPoints = 2;
    preset.states.add ({ EqPoint {}, EqPoint { 50.0f, 1.0f, 0.0f, 0.0f, 2 } });
    preset.modulation = juce::JSON::parse (R"({"lfos": []})");

    // The working form puts numPoints before categoryPath and leaves modulation out. Its satType
    // is still written as a name, so code 2 becomes "softclip".
    const auto body = juce::JSON::parse (Varo::workingPresetToJson (preset)).getProperty ("preset", {});
    const auto& props = body.getDynamicObject()->getProperties();
    ASSERT_EQ (props.size(), 4);
    EXPECT_EQ (props.getName (0).toString(), "name");
    EXPECT_EQ (props.getName (1).toString(), "numPoints");
    EXPECT_EQ (props.getName (2).toString(), "categoryPath");
    EXPECT_EQ (props.getName (3).toString(), "states");
    EXPECT_EQ (props["states"][0][1]["satType"].toString(), "softclip");

    // The edited form drops the category as well, keeping only name, numPoints and states.
    const auto edited = Varo::editedPresetToVar (preset);
    const auto& keys = edited.getDynamicObject()->getProperties();
    ASSERT_EQ (keys.size(), 3);
    EXPECT_EQ (keys.getName (0).toString(), "name");
    EXPECT_EQ (keys.getName (1).toString(), "numPoints");
    EXPECT_EQ (keys.getName (2).toString(), "states");
}

TEST (IsPlayable, NeedsTwoStatesOfExactlyNumPoints)
{
    // Builds a preset whose states have the given sizes. The points are default EqPoints, because
    // only the counts matter to isPlayable.
    const auto make = [] (int numPoints, std::initializer_list<int> sizes)
    {
        Preset preset;
        preset.numPoints = numPoints;

        for (auto size : sizes)
        {
            juce::Array<EqPoint> state;
            state.resize (size);
            preset.states.add (state);
        }

        return preset;
    };

    // Two or more states are needed, each exactly numPoints long, and numPoints must be above 0:
    // one state fails, a state of 3 among 2s fails, and 0 points fails.
    EXPECT_TRUE (Varo::isPlayable (make (2, { 2, 2 })));
    EXPECT_TRUE (Varo::isPlayable (make (1, { 1, 1, 1 })));
    EXPECT_FALSE (Varo::isPlayable (make (2, { 2 })));
    EXPECT_FALSE (Varo::isPlayable (make (2, { 2, 3 })));
    EXPECT_FALSE (Varo::isPlayable (make (0, { 0, 0 })));
    EXPECT_FALSE (Varo::isPlayable (make (-1, {})));
}
//==============================================================================
TEST (PresetJson, WhatIsReadIsWhatASaveWritesBack)
{
    // Non-finite values are dropped on the first read: numPoints "inf" becomes 0, freq "nan" and q
    // 1e400 take their defaults, and the lfo rate key vanishes. Inside the modulation arrays
    // -1e400 becomes null, but the string "nan" stays a string.
    const auto first = Varo::parsePresetJson (R"({"preset": {"name": "N", "numPoints": "inf", "states": [[
        {"freq": "nan", "q": 1e400, "gain": 0.1, "drive": 1e-7, "satType": "Tube"}]],
        "modulation": {"lfos": [{"id": 1, "rate": 1e400, "phaseOffset": 0.25}], "steps": [0.5, -1e400, "nan"]}}})");
    ASSERT_TRUE (first.has_value());

    const auto text = Varo::presetToJson (*first);
    const auto second = Varo::parsePresetJson (text);
    ASSERT_TRUE (second.has_value());
    EXPECT_EQ (second->numPoints, 0);
    ASSERT_EQ (second->states.size(), 1);
    expectSamePoint (second->states[0][0], first->states[0][0]);
    expectSamePoint (second->states[0][0], { 1000.0f, 1.0f, 0.1f, 1e-7f, 4 });
    EXPECT_EQ (juce::JSON::toString (second->modulation, true),
               R"({"lfos": [{"id": 1, "phaseOffset": 0.25}], "steps": [0.5, null, "nan"]})");
    // A second save writes the same text as the first, so once a file has been read and saved its
    // form is stable.
    EXPECT_EQ (Varo::presetToJson (*second), text);
}

TEST (PresetJson, BytesFromOutsideAreCheckedBeforeParsing)
{
    // Valid UTF-8 is accepted and decoded. The two-byte overlong form of NUL is refused, and so is
    // nesting 100000 deep.
    const std::string good = R"({"preset": {"name": "Caf)" "\xc3\xa9" R"("}})";
    const std::string overlongNul = std::string (R"({"preset": {"name": "a)") + "\xc0\x80" + R"(b"}})";
    const auto deep = R"({"preset": {"modulation": )" + std::string (100000, '[') + std::string (100000, ']') + "}}";

    ASSERT_TRUE (Varo::parsePresetJson (good.data(), good.size()).has_value());
    EXPECT_EQ (Varo::parsePresetJson (good.data(), good.size())->name, juce::String::fromUTF8 ("Caf\xc3\xa9"));
    EXPECT_FALSE (Varo::parsePresetJson (overlongNul.data(), overlongNul.size()).has_value());
    EXPECT_FALSE (Varo::parsePresetJson (deep.data(), deep.size()).has_value());   // would overflow the parser's stack
}

TEST (ReadPresetFile, ReadsUtf8FilesWithOrWithoutAByteOrderMark)
{
    const auto file = juce::File::createTempFile (".json");
    Preset preset;
    preset.name = juce::String::fromUTF8 ("Caf\xc3\xa9");
    preset.numPoints = 1;

    // The same preset is written twice with different replaceWithText flags, and both files must
    // read back the UTF-8 name.
    ASSERT_TRUE (file.replaceWithText (Varo::presetToJson (preset), false, true));
    ASSERT_TRUE (Varo::readPresetFile (file).has_value());
    EXPECT_EQ (Varo::readPresetFile (file)->name, preset.name);

    ASSERT_TRUE (file.replaceWithText (Varo::presetToJson (preset)));
    EXPECT_EQ (Varo::readPresetFile (file)->name, preset.name);

    // A lone Latin-1 byte for é is not valid UTF-8, so the file is refused rather than read with a
    // guessed encoding.
    const std::string latin1 = "{\"preset\": {\"name\": \"Caf\xe9\"}}";
    ASSERT_TRUE (file.replaceWithData (latin1.data(), latin1.size()));
    EXPECT_FALSE (Varo::readPresetFile (file).has_value());

    file.deleteFile();
    // A missing file gives an empty result, not an error thrown.
    EXPECT_FALSE (Varo::readPresetFile (file).has_value());
}
} // namespace
