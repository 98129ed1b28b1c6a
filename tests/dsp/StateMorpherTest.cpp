/*
 * Tests StateMorpher, which turns a preset of several states, each a list of EqPoint, into one
 * MorphedBand per point for a morph value. The tables spread morph evenly from 0 on the first
 * state to 127 on the last, with positive frequencies interpolated geometrically, q, gain and
 * drive linearly, and the curve code taken from the lower state. scaleKey and scaleType snap
 * positive frequencies to the nearest note of a scale, and editPreset, when set, is played instead
 * of preset. Presets that cannot be morphed give an empty morphBands result and fail canMorph.
 */
#include "plugin/dsp/StateMorpher.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
using namespace Varo;

// A numPoints below 0 takes the first state's size; passing it explicitly builds presets whose
// count disagrees with their states.
std::shared_ptr<const Preset> makePreset (std::initializer_list<std::initializer_list<EqPoint>> states, int numPoints = -1)
{
    auto p = std::make_shared<Preset>();
    p->name = "Test";

    for (const auto& s : states)
    {
        juce::Array<EqPoint> points;
        for (const auto& pt : s)
            points.add (pt);
        p->states.add (points);
    }

    p->numPoints = numPoints >= 0 ? numPoints : (p->states.isEmpty() ? 0 : p->states[0].size());
    return p;
}

// Five states of two points; state k has freq 100 x 2^k, q k + 1, gain 3k, drive k / 10 and the
// curve code k (4 is "tube").
std::shared_ptr<const Preset> fiveStates()
{
    auto p = std::make_shared<Preset>();
    p->numPoints = 2;

    for (int k = 0; k < 5; ++k)
    {
        juce::Array<EqPoint> points;
        points.add ({ 100.0f * (float) (1 << k), (float) k + 1.0f, 3.0f * (float) k, (float) k / 10.0f, k });
        // The second point's curve code runs the other way, 4 - k, so the second band's satTypeTo
        // is 4 - upper.
        points.add ({ 5000.0f, 1.0f, -(float) k, 0.0f, 4 - k });
        p->states.add (points);
    }

    return p;
}

TEST (StateMorpher, UnmorphablePresetsGiveNothing)
{
    const EqPoint a { 100.0f, 1.0f, 0.0f, 0.0f, 0 };
    const std::shared_ptr<const Preset> cases[] = {
        nullptr,
        makePreset ({ { a } }),                   // one state
        makePreset ({ { a }, { a } }, 0),         // no points
        makePreset ({ { a, a }, { a } }),         // ragged
        makePreset ({ { a }, { a, a } }, 1),
        makePreset ({ { a }, { a } }, 2),         // fewer points than numPoints
    };

    // Each preset is checked twice: morphBands must return an empty array and canMorph must refuse
    // it.
    for (const auto& p : cases)
    {
        StateMorpher morpher;
        morpher.preset = p;
        EXPECT_TRUE (morpher.morphBands (64.0f).isEmpty());
        EXPECT_FALSE (StateMorpher::canMorph (p.get()));
    }

    EXPECT_TRUE (StateMorpher::canMorph (fiveStates().get()));
}

struct MorphCase
{
    float morph;
    int lowerState;
    float t;
};

class FiveStateMorph : public ::testing::TestWithParam<MorphCase> {};

TEST_P (FiveStateMorph, LandsOnTheTabulatedSpanAndFraction)
{
    const auto c = GetParam();
    StateMorpher morpher;
    morpher.preset = fiveStates();

    const auto bands = morpher.morphBands (c.morph);
    ASSERT_EQ (bands.size(), 2);

    // At morph 127 and above the lower state is the last one, and upper is clamped to it so t = 0
    // keeps the last state's values.
    const int upper = juce::jmin (4, c.lowerState + 1);
    const auto& b = bands.getReference (0);
    const float fa = 100.0f * (float) (1 << c.lowerState);
    const float fb = 100.0f * (float) (1 << upper);

    EXPECT_EQ (b.lowerStateIndex, c.lowerState);
    EXPECT_FLOAT_EQ (b.blend, c.t);
    // Geometric: morph 15.875 gives 100 x (200 / 100)^0.5, about 141.4 Hz.
    EXPECT_FLOAT_EQ (b.freq, fa * std::pow (fb / fa, c.t));
    EXPECT_FLOAT_EQ (b.q, (float) c.lowerState + 1.0f + c.t * (float) (upper - c.lowerState));
    EXPECT_FLOAT_EQ (b.gain, 3.0f * ((float) c.lowerState + c.t * (float) (upper - c.lowerState)));
    // At t = 0.5 satType still equals the lower state's code, while satTypeFrom and satTypeTo name
    // both ends of the span.
    EXPECT_EQ (b.satType, c.lowerState);
    EXPECT_EQ (b.satTypeFrom, c.lowerState);
    EXPECT_EQ (b.satTypeTo, upper);
    EXPECT_EQ (bands.getReference (1).satTypeTo, 4 - upper);
}

// Four spans share 0..127, 31.75 each, so 111.125 is 3.5 spans: state 3 with t = 0.5. Values below
// 0 and NaN land on state 0, values above 127 and infinity on state 4.
INSTANTIATE_TEST_SUITE_P (Table, FiveStateMorph, ::testing::Values (
    MorphCase { 0.0f, 0, 0.0f },
    MorphCase { 31.75f, 1, 0.0f },
    MorphCase { 63.5f, 2, 0.0f },
    MorphCase { 127.0f, 4, 0.0f },
    MorphCase { 15.875f, 0, 0.5f },
    MorphCase { 111.125f, 3, 0.5f },
    MorphCase { -5.0f, 0, 0.0f },
    MorphCase { 500.0f, 4, 0.0f },
    MorphCase { std::numeric_limits<float>::quiet_NaN(), 0, 0.0f },
    MorphCase { std::numeric_limits<float>::infinity(), 4, 0.0f }));

TEST (StateMorpher, HalfWayIsTheGeometricMeanOfTheFrequencies)
{
    StateMorpher morpher;
    // With two states the single span covers all of 0..127, so 63.5 is t = 0.5.
    morpher.preset = makePreset ({ { { 100.0f, 1.0f, 0.0f, 0.0f, 1 } }, { { 400.0f, 3.0f, -6.0f, 1.0f, 2 } } });

    const auto b = morpher.morphBands (63.5f).getFirst();
    EXPECT_FLOAT_EQ (b.freq, 200.0f);
    EXPECT_FLOAT_EQ (b.q, 2.0f);
    EXPECT_FLOAT_EQ (b.gain, -3.0f);
    EXPECT_FLOAT_EQ (b.drive, 0.5f);
    EXPECT_FLOAT_EQ (b.blend, 0.5f);
}

TEST (StateMorpher, NonPositiveFrequenciesAreInterpolatedLinearlyAndNeverSnapped)
{
    StateMorpher morpher;
    morpher.preset = makePreset ({ { { 0.0f, 1.0f, 0.0f, 0.0f, 0 }, { -100.0f, 1.0f, 0.0f, 0.0f, 0 } },
                                   { { 400.0f, 1.0f, 0.0f, 0.0f, 0 }, { 300.0f, 1.0f, 0.0f, 0.0f, 0 } } });

    // At t = 0.25, 0 to 400 linearly gives 100 and -100 to 300 gives 0, where a geometric step
    // would be undefined for values not above 0.
    auto bands = morpher.morphBands (31.75f);
    EXPECT_FLOAT_EQ (bands[0].freq, 100.0f);
    EXPECT_FLOAT_EQ (bands[1].freq, 0.0f);

    // Scale 1 pulls the 100 Hz band to the nearest scale note, about 98 Hz, while the 0 Hz band
    // stays put since snapping leaves non-positive frequencies alone.
    morpher.scaleType = 1;
    bands = morpher.morphBands (31.75f);
    EXPECT_NEAR (bands[0].freq, 97.99886f, 1.0e-3f);   // above 0: snapped to G
    EXPECT_EQ (bands[1].freq, 0.0f);                    // 0: left alone

    bands = morpher.morphBands (0.0f);
    EXPECT_EQ (bands[0].freq, 0.0f);
    EXPECT_EQ (bands[1].freq, -100.0f);
}

TEST (StateMorpher, TheEditPresetIsPlayedWhenSet)
{
    StateMorpher morpher;
    morpher.preset = makePreset ({ { { 100.0f, 1.0f, 0.0f, 0.0f, 0 } }, { { 100.0f, 1.0f, 0.0f, 0.0f, 0 } } });
    morpher.editPreset = makePreset ({ { { 700.0f, 1.0f, 0.0f, 0.0f, 0 } }, { { 700.0f, 1.0f, 0.0f, 0.0f, 0 } } });
    EXPECT_FLOAT_EQ (morpher.morphBands (10.0f).getFirst().freq, 700.0f);

    morpher.editPreset.reset();
    EXPECT_FLOAT_EQ (morpher.morphBands (10.0f).getFirst().freq, 100.0f);
}

TEST (StateMorpher, ReusesTheCallersStorage)
{
    StateMorpher morpher;
    morpher.preset = fiveStates();
    juce::Array<MorphedBand> result;
    result.ensureStorageAllocated (24);
    const auto* storage = result.data();

    // The overload fills the caller's array and returns the band count; with room reserved for 24,
    // the unchanged data pointer shows no reallocation took place.
    EXPECT_EQ (morpher.morphBands (40.0f, result), 2);
    EXPECT_EQ (result.size(), 2);
    EXPECT_EQ (result.data(), storage);
}

//==============================================================================
struct SnapCase
{
    int key;
    int scaleType;
    float freq;
    float expected;
};

class ScaleSnap : public ::testing::TestWithParam<SnapCase> {};

TEST_P (ScaleSnap, GoesToTheNearestScaleNote)
{
    const auto c = GetParam();
    const auto snapped = StateMorpher::snapToScale (c.freq, c.key, c.scaleType);

    if (std::isnan (c.expected))
        EXPECT_TRUE (std::isnan (snapped));
    else if (std::isinf (c.expected))
        EXPECT_EQ (snapped, c.expected);
    else
        EXPECT_NEAR (snapped, c.expected, std::abs (c.expected) * 1.0e-5f) << c.freq << " Hz, key " << c.key << ", scale " << c.scaleType;
}

// Notes follow 12 log2 (f / 440) + 69, so 445 Hz is note 69.2 and rounds to A at 440 Hz.
INSTANTIATE_TEST_SUITE_P (Table, ScaleSnap, ::testing::Values (
    SnapCase { 0, 1, 445.0f, 440.0f },                // note 69.2 -> A
    SnapCase { 0, 1, 452.0f, 440.0f },                // note 69.47 -> A
    SnapCase { 8, 1, 440.0f, 415.3047f },             // G# major: exactly between 68 and 70, goes low
    SnapCase { 2, 5, 300.0f, 293.6648f },             // D penta minor: 62.37 -> D
    SnapCase { 0, 6, 370.0f, 369.9944f },             // C blues has F#
    SnapCase { 0, 4, 370.0f, 391.9954f },             // C penta major does not: G is nearer than E
    SnapCase { 11, 3, 20.0f, 20.60172f },             // B harmonic minor, lowest band
    SnapCase { 0, 0, 445.0f, 445.0f },                // "Off"
    SnapCase { 0, 7, 445.0f, 445.0f },                // no such scale
    SnapCase { 0, 1, 0.0f, 0.0f },
    SnapCase { 0, 1, -50.0f, -50.0f },
    SnapCase { 0, 1, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity() },
    SnapCase { 0, 1, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN() }));

TEST (ScaleSnap, EveryResultIsTheNearestNoteOfTheScale)
{
    // For every scale and key, f steps up by 1.37 % from 20 Hz to 20 kHz, and the nearest in-scale
    // note within an octave either side is found by brute force.
    for (int type = 1; type <= 6; ++type)
    {
        const auto& row = StateMorpher::scaleTable()[(size_t) (type - 1)];

        for (int key = 0; key < 12; ++key)
        {
            for (float f = 20.0f; f < 20000.0f; f *= 1.0137f)
            {
                const float m = 12.0f * std::log2 (f / 440.0f) + 69.0f;
                float nearest = 1000.0f;

                // Adding 12 before the second modulo keeps the pitch class in 0..11 when note lies
                // below key, so a difference of -3 gives 9.
                for (int note = (int) m - 12; note <= (int) m + 12; ++note)
                    if (std::find (row.begin(), row.end(), ((note - key) % 12 + 12) % 12) != row.end())
                        nearest = juce::jmin (nearest, std::abs (m - (float) note));

                const auto snapped = StateMorpher::snapToScale (f, key, type);
                const float note = 12.0f * std::log2 (snapped / 440.0f) + 69.0f;
                const int rounded = (int) std::lround (note);

                // The result must be a whole note to within a thousandth of a semitone, belong to
                // the scale, and lie no farther than the nearest one found.
                ASSERT_NEAR (note, (float) rounded, 1.0e-3f);
                ASSERT_NE (std::find (row.begin(), row.end(), ((rounded - key) % 12 + 12) % 12), row.end())
                    << f << " Hz, key " << key << ", type " << type;
                ASSERT_NEAR (std::abs (note - m), nearest, 1.0e-3f) << f << " Hz, key " << key << ", type " << type;
            }
        }
    }
}

TEST (ScaleSnap, AppliesToMorphedFrequencies)
{
    StateMorpher morpher;
    morpher.preset = makePreset ({ { { 445.0f, 1.0f, 0.0f, 0.0f, 0 } }, { { 445.0f, 1.0f, 0.0f, 0.0f, 0 } } });
    morpher.scaleKey = 0;
    morpher.scaleType = 1;
    // Morph 30 between two identical 445 Hz states leaves 445 Hz, which scale 1 in key 0 snaps to
    // 440.
    EXPECT_FLOAT_EQ (morpher.morphBands (30.0f).getFirst().freq, 440.0f);
}
} // namespace
