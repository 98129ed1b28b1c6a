/*
 * Checks the Mseg envelope on two levels. The first level is the free functions that evaluate,
 * locate and normalise a point list. The second is the Mseg object, whose advanceMseg moves a
 * phase through its points on each tick in one-shot (mode 0), loop (mode 1) or ping-pong (mode 2)
 * playback. Each advance takes elapsed seconds, a tempo, a song position (-1 when there is none)
 * and a playing flag. The tests then read phase, value, finished and reversing directly. makeMseg
 * sends every configuration through applySettings, so each test sees the runtime fields as clamped
 * by it.
 */
#include "modulation/Mseg.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
using Varo::Mseg;
using Varo::MsegConfig;
using Varo::MsegPoint;
using Points = std::vector<MsegPoint>;

// Non-finite inputs for the tension, settings and sorting tests below.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// Builds one segment from time 0 to 1. Only the first point carries the curve type and tension
// under test, and the default values rise from 0 to 1, so the expected value can be read straight
// off the curve.
Points segment (int curveType, float tension, float startValue = 0.0f, float endValue = 1.0f)
{
    return { { 0.0f, startValue, curveType, tension }, { 1.0f, endValue, 0, 0.0f } };
}

// Builds an Mseg whose fields have been set through applySettings rather than written directly.
// Note value 5 is the length the transport table is traced against.
Mseg makeMseg (int loopMode, float durationMs = 1000.0f, bool tempoSync = false, bool transportSync = false, int syncedNoteValue = 5)
{
    MsegConfig c;
    c.loopMode = loopMode;
    c.durationMs = durationMs;
    c.tempoSync = tempoSync;
    c.transportSync = transportSync;
    c.syncedNoteValue = syncedNoteValue;
    Mseg m;
    m.applySettings (c);
    return m;
}

//==============================================================================
struct CurveCase { const char* name; Points points; float phase; float expected; };

class MsegCurve : public ::testing::TestWithParam<CurveCase> {};

TEST_P (MsegCurve, EvaluatesTheShapedSegment)
{
    const auto& c = GetParam();
    // Every shape is compared within 1e-4 of the expected value.
    EXPECT_NEAR (Varo::evaluateMseg (c.points, c.phase), c.expected, 1e-4f) << c.name;
}

INSTANTIATE_TEST_SUITE_P (Shapes, MsegCurve, ::testing::Values (
    CurveCase { "no points", {}, 0.3f, 0.5f },
    CurveCase { "single point", { { 0.3f, 0.8f, 0, 0.0f } }, 0.9f, 0.8f },
    CurveCase { "linear", segment (0, 0.0f), 0.25f, 0.25f },
    CurveCase { "unknown type is linear", segment (9, 0.7f), 0.25f, 0.25f },
    CurveCase { "power c0", segment (1, 0.0f), 0.5f, 0.25f },
    CurveCase { "power c1", segment (1, 1.0f), 0.5f, 0.0625f },
    CurveCase { "power c-1 jumps to the end", segment (1, -1.0f), 0.01f, 1.0f },
    CurveCase { "inverse power c0", segment (2, 0.0f), 0.5f, 0.75f },
    CurveCase { "inverse power c1 holds the start", segment (2, 1.0f, 0.2f, 0.9f), 0.99f, 0.2f },
    CurveCase { "inverse power c-1", segment (2, -1.0f), 0.5f, 0.9375f },
    CurveCase { "s-curve c0", segment (3, 0.0f), 0.25f, std::tanh (-1.0f) * 0.5f / std::tanh (2.0f) + 0.5f },
    CurveCase { "s-curve midpoint", segment (3, 0.8f), 0.5f, 0.5f },
    CurveCase { "step holds the start", segment (4, 0.0f, 0.3f, 0.9f), 0.99f, 0.3f },
    CurveCase { "falling linear", segment (0, 0.0f, 1.0f, 0.0f), 0.25f, 0.75f },
    CurveCase { "phase above 1 is clamped", segment (0, 0.0f), 1.7f, 1.0f },
    CurveCase { "zero-width last segment", { { 0.0f, 0.1f, 0, 0.0f }, { 1.0f, 0.4f, 0, 0.0f }, { 1.0f, 0.9f, 0, 0.0f } }, 1.0f, 0.4f },
    CurveCase { "middle segment", { { 0.0f, 0.0f, 0, 0.0f }, { 0.5f, 1.0f, 0, 0.0f }, { 1.0f, 0.0f, 0, 0.0f } }, 0.75f, 0.5f }));

// Sweeps types 0 to 3 over five tensions in 200 steps. Each value must not fall below the previous
// one and must stay within the segment's 0.2 to 0.8 range, with 1e-6 of slack for rounding.
TEST (Mseg, EveryCurveRunsMonotonicallyFromStartToEnd)
{
    for (int type = 0; type <= 3; ++type)
    {
        for (float tension : { -1.0f, -0.5f, 0.0f, 0.5f, 1.0f })
        {
            const auto points = segment (type, tension, 0.2f, 0.8f);
            auto previous = Varo::evaluateMseg (points, 0.0f);

            for (int i = 1; i <= 200; ++i)
            {
                const auto v = Varo::evaluateMseg (points, (float) i / 200.0f);
                ASSERT_GE (v, previous - 1e-6f) << "type " << type << " tension " << tension;
                ASSERT_GE (v, 0.2f - 1e-6f);
                ASSERT_LE (v, 0.8f + 1e-6f);
                previous = v;
            }

            // Inverse power at tension 1 holds its start value over the whole segment, its end included.
            const auto expectedEnd = (type == 2 && tension >= 1.0f) ? 0.2f : 0.8f;
            EXPECT_NEAR (Varo::evaluateMseg (points, 1.0f), expectedEnd, 1e-5f) << "type " << type << " tension " << tension;
        }
    }
}

// replaceMsegPoints must clamp every tension into [-1, 1], huge values, infinities and NaN
// included, for types 0 to 4. The clamped list must then evaluate to finite values within the
// points' own 0 to 1 range at all 101 phases.
TEST (Mseg, ExtremeTensionsAreClampedInTheRuntimeListAndStayFinite)
{
    for (int type = 0; type <= 4; ++type)
    {
        for (float tension : { -1.0e6f, -3.0f, 5.0f, 1.0e6f, inf, -inf, nan })
        {
            Points runtime;
            Varo::replaceMsegPoints (runtime, { { 0.0f, 0.0f, type, tension }, { 0.5f, 1.0f, type, tension }, { 1.0f, 0.3f, 0, 0.0f } });

            for (auto& p : runtime)
            {
                EXPECT_GE (p.curveTension, -1.0f);
                EXPECT_LE (p.curveTension, 1.0f);
            }

            for (int i = 0; i <= 100; ++i)
            {
                const auto v = Varo::evaluateMseg (runtime, (float) i / 100.0f);
                ASSERT_TRUE (std::isfinite (v)) << "type " << type << " tension " << tension << " phase " << i / 100.0f;
                ASSERT_GE (v, 0.0f);
                ASSERT_LE (v, 1.0f);
            }
        }
    }
}

// A point list, a phase, and the index of the segment expected to hold that phase.
struct SegmentCase { Points points; float phase; int expected; };

class MsegSegmentIndex : public ::testing::TestWithParam<SegmentCase> {};

TEST_P (MsegSegmentIndex, FindsTheSegmentHoldingThePhase)
{
    const auto& c = GetParam();
    EXPECT_EQ (Varo::getMsegSegmentIndex (c.points, c.phase), c.expected);
}

const Points threePoints { { 0.0f, 0.0f, 0, 0.0f }, { 0.4f, 1.0f, 0, 0.0f }, { 1.0f, 0.0f, 0, 0.0f } };

// With points at 0, 0.4 and 1, a phase exactly on a point belongs to the segment starting there,
// so 0.4 gives 1. Phase 1 and anything above stay in the last segment, giving 1 rather than 2. An
// empty list answers -1 and a single point answers 0.
INSTANTIATE_TEST_SUITE_P (Table, MsegSegmentIndex, ::testing::Values (
    SegmentCase { {}, 0.5f, -1 },
    SegmentCase { { { 0.3f, 0.8f, 0, 0.0f } }, 0.5f, 0 },
    SegmentCase { threePoints, 0.0f, 0 },
    SegmentCase { threePoints, 0.39f, 0 },
    SegmentCase { threePoints, 0.4f, 1 },
    SegmentCase { threePoints, 1.0f, 1 },
    SegmentCase { threePoints, 1.5f, 1 }));

//==============================================================================
TEST (Mseg, ReplacingSortsNormalisesAndFillsAnEmptyList)
{
    Points runtime;
    // An empty input is replaced by a default two-point ramp from (0, 0) to (1, 1).
    Varo::replaceMsegPoints (runtime, {});
    ASSERT_EQ (runtime.size(), 2u);
    EXPECT_EQ (runtime[0].time, 0.0f);
    EXPECT_EQ (runtime[0].value, 0.0f);
    EXPECT_EQ (runtime[1].time, 1.0f);
    EXPECT_EQ (runtime[1].value, 1.0f);

    // The points are sorted by time, then the first is moved to time 0 and the last to time 1,
    // both keeping their values. So (0.2, 0.2) becomes (0, 0.2), (0.8, 0.1) becomes (1, 0.1), and
    // the 0.5 point stays in the middle.
    Varo::replaceMsegPoints (runtime, { { 0.8f, 0.1f, 0, 0.0f }, { 0.2f, 0.2f, 0, 0.0f }, { 0.5f, 0.3f, 0, 0.0f } });
    ASSERT_EQ (runtime.size(), 3u);
    EXPECT_EQ (runtime[0].time, 0.0f);
    EXPECT_EQ (runtime[0].value, 0.2f);
    EXPECT_EQ (runtime[1].time, 0.5f);
    EXPECT_EQ (runtime[2].time, 1.0f);
    EXPECT_EQ (runtime[2].value, 0.1f);
}

TEST (Mseg, NonFiniteTimesAndValuesSortAsZero)
{
    Points runtime;
    // The NaN and infinite times both sort as 0, so the 0.6 point comes last and is pinned to time
    // 1. Every time and value must come out finite.
    Varo::replaceMsegPoints (runtime, { { 0.6f, 0.6f, 0, 0.0f }, { nan, nan, 0, 0.0f }, { 0.3f, 0.3f, 0, 0.0f }, { inf, 0.9f, 0, 0.0f } });
    ASSERT_EQ (runtime.size(), 4u);

    for (size_t i = 1; i < runtime.size(); ++i)
        EXPECT_LE (runtime[i - 1].time, runtime[i].time);

    for (auto& p : runtime)
    {
        EXPECT_TRUE (std::isfinite (p.time));
        EXPECT_TRUE (std::isfinite (p.value));
    }

    EXPECT_EQ (runtime.back().time, 1.0f);
}

//==============================================================================
TEST (Mseg, LoopFollowsTheLinearRampAndWraps)
{
    // Loops a 1000 ms envelope, so each 0.05 s tick adds 0.05 of phase and tick 20 wraps back to
    // 0.
    auto m = makeMseg (1);

    for (int tick = 1; tick <= 30; ++tick)
    {
        m.advanceMseg (0.05f, 120.0, -1.0, false);
        const auto expected = (float) std::fmod (tick * 0.05, 1.0);
        const auto distance = std::abs (m.phase - expected);
        // The distance is measured around the circle, so a phase just below 1 still matches an
        // expected 0 at the wrap.
        ASSERT_LT (std::min (distance, 1.0f - distance), 1e-4f) << "tick " << tick;
        ASSERT_LT (m.phase, 1.0f);
        // The value must equal the phase, which holds only while the default points form the
        // rising 0-to-1 ramp.
        ASSERT_NEAR (m.value, m.phase, 1e-6f);
    }
}

TEST (Mseg, OneShotFinishesAndHoldsTheEndValue)
{
    auto m = makeMseg (0);
    m.points = { { 0.0f, 0.0f, 0, 0.0f }, { 0.5f, 0.7f, 4, 0.0f }, { 1.0f, 0.1f, 0, 0.0f } };

    // Thirty 0.05 s ticks make 1.5 s, past the 1 s duration, so the one-shot must stop with its
    // phase clamped to 1.
    for (int tick = 0; tick < 30; ++tick)
        m.advanceMseg (0.05f, 120.0, -1.0, false);

    EXPECT_TRUE (m.finished);
    EXPECT_EQ (m.phase, 1.0f);
    EXPECT_FLOAT_EQ (m.value, 0.7f);   // the last segment is a step: its start value

    m.advanceMseg (0.05f, 120.0, 2.0, true);   // a running transport does not restart it
    EXPECT_TRUE (m.finished);
    EXPECT_FLOAT_EQ (m.value, 0.7f);
}

TEST (Mseg, PingPongTurnsAtTheEndsDroppingTheOvershoot)
{
    auto m = makeMseg (2);
    // Starting at 0.9 and moving 0.3 per tick, 1.2 is cut to 1.0 and the direction turns there
    // instead of reflecting to 0.8. On the way down, -0.2 is likewise cut to 0.0. The reversing
    // flag changes on the tick that reaches an end.
    m.phase = 0.9f;

    const float expected[] = { 1.0f, 0.7f, 0.4f, 0.1f, 0.0f, 0.3f, 0.6f, 0.9f, 1.0f };
    const bool reversing[] = { true, true, true, true, false, false, false, false, true };

    for (size_t i = 0; i < std::size (expected); ++i)
    {
        m.advanceMseg (0.3f, 120.0, -1.0, false);
        ASSERT_NEAR (m.phase, expected[i], 1e-5f) << "tick " << i;
        ASSERT_EQ (m.reversing, reversing[i]) << "tick " << i;
    }
}

// Loop mode, tempo sync, song position in beats, and the phase that position must produce.
struct SyncCase { int loopMode; bool tempoSync; double ppq; float expectedPhase; };

class MsegTransport : public ::testing::TestWithParam<SyncCase> {};

TEST_P (MsegTransport, FollowsTheSongPosition)
{
    const auto c = GetParam();
    // Transport sync is on with note value 5, so after one tick the phase must come from the song
    // position rather than from the 0.05 s elapsed.
    auto m = makeMseg (c.loopMode, 1000.0f, c.tempoSync, true, 5);
    m.advanceMseg (0.05f, 120.0, c.ppq, true);
    EXPECT_NEAR (m.phase, c.expectedPhase, 1e-5f) << "ppq " << c.ppq;
    EXPECT_FALSE (m.finished);
}

// The rows trace a four-beat length. Looping at 9 beats gives 9 / 4 = 2.25, so phase 0.25.
// Ping-pong rises over half the length and falls over the other half, so 2 and 6 beats sit at the
// top, and 7 beats, one beat down, gives 0.5. One-shot at 7 beats wraps to 0.75 instead of
// finishing.
INSTANTIATE_TEST_SUITE_P (Table, MsegTransport, ::testing::Values (
    SyncCase { 2, true, 6.0, 1.0f },       // half of a 4-beat note folds to the top
    SyncCase { 2, true, 7.0, 0.5f },
    SyncCase { 2, true, 2.0, 1.0f },
    SyncCase { 1, true, 6.0, 0.5f },
    SyncCase { 1, true, 9.0, 0.25f },
    SyncCase { 0, true, 7.0, 0.75f },
    SyncCase { 1, false, 3.0, 0.5f }));    // 1 s envelope, 1.5 s into the song at 120 bpm

TEST (Mseg, TempoSyncedEnvelopeStandsStillWithoutATempo)
{
    auto m = makeMseg (1, 1000.0f, true);
    m.phase = 0.3f;
    // With tempo sync and a tempo of 0, half a second must leave the phase where it was.
    m.advanceMseg (0.5f, 0.0, -1.0, false);
    EXPECT_FLOAT_EQ (m.phase, 0.3f);
}

TEST (Mseg, UnusableHostValuesGiveFiniteOutput)
{
    // Zero, negative and non-finite tempos are crossed with a normal, a negative, a NaN and a huge
    // song position. Every loop mode is tried with and without tempo sync.
    const double tempos[] = { 0.0, -90.0, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN() };
    const double positions[] = { 2.5, -1.0, std::numeric_limits<double>::quiet_NaN(), 1.0e300 };

    for (int loopMode : { 0, 1, 2 })
        for (bool tempoSync : { false, true })
            for (auto bpm : tempos)
                for (auto ppq : positions)
                {
                    auto m = makeMseg (loopMode, 1000.0f, tempoSync, true);

                    for (int tick = 0; tick < 3; ++tick)
                        m.advanceMseg (0.05f, bpm, ppq, true);

                    ASSERT_TRUE (std::isfinite (m.value)) << "bpm " << bpm << " ppq " << ppq;
                    ASSERT_GE (m.phase, 0.0f);
                    ASSERT_LE (m.phase, 1.0f);
                }
}

TEST (Mseg, SettingsClampTheRuntimeAndALoopingModeClearsFinished)
{
    MsegConfig c;
    c.durationMs = 5.0f;
    c.syncedNoteValue = 11;
    c.loopMode = 0;

    Mseg m;
    m.finished = true;
    // A 5 ms duration is raised to 10 ms and note value 11 lowered to 7. A one-shot keeps the
    // finished flag it already had.
    m.applySettings (c);
    EXPECT_FLOAT_EQ (m.durationMs, 10.0f);
    EXPECT_EQ (m.syncedNoteValue, 7);
    EXPECT_TRUE (m.finished);

    c.loopMode = 1;
    c.durationMs = 1.0e9f;
    // Switching to a looping mode clears finished, and 1e9 ms is cut to 60000 ms.
    m.applySettings (c);
    EXPECT_FALSE (m.finished);
    EXPECT_FLOAT_EQ (m.durationMs, 60000.0f);

    c.durationMs = nan;
    m.applySettings (c);
    // A NaN duration must not reach the runtime field.
    EXPECT_TRUE (std::isfinite (m.durationMs));
}

TEST (Mseg, DisabledOutputsZeroAndKeepsItsPhase)
{
    auto m = makeMseg (1);
    // A quarter second puts the loop at 0.25.
    m.advanceMseg (0.25f, 120.0, -1.0, false);
    m.enabled = false;
    // While disabled, the tick reports 0 and leaves the phase unmoved.
    m.advanceMseg (0.25f, 120.0, -1.0, false);
    EXPECT_EQ (m.value, 0.0f);
    EXPECT_NEAR (m.phase, 0.25f, 1e-6f);
}
} // namespace
