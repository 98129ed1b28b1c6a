/*
 * Tests one Lfo at a time. makeLfo applies an LfoConfig, then each test calls advanceLfo with
 * elapsed seconds, a tempo, a song position in beats and a playing flag, and reads back the public
 * phase and value. Tables pin the waveform shapes, the rate each rate mode gives at 120 bpm, the
 * phase taken from the song position under transport sync, and the cases that fall back to free
 * running. Single tests cover the phase offset, the enabled flag, unusable host values and the
 * clamping of settings.
 */
#include "modulation/Lfo.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
using Varo::Lfo;
using Varo::LfoConfig;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float twoPi = 6.2831855f;

// Goes through applySettings, so tests read the clamped runtime copy; the defaults give 1 Hz, note
// value 3, one bar, no sync and no offset.
Lfo makeLfo (int waveform, int rateMode, float rate = 1.0f, int syncedNoteValue = 3, int barCount = 1,
             bool transportSync = false, float phaseOffset = 0.0f)
{
    LfoConfig c;
    c.waveform = waveform;
    c.rateMode = rateMode;
    c.rate = rate;
    c.syncedNoteValue = syncedNoteValue;
    c.barCount = barCount;
    c.transportSync = transportSync;
    c.phaseOffset = phaseOffset;
    Lfo lfo;
    lfo.applySettings (c);
    return lfo;
}

//==============================================================================
struct WaveCase { int waveform; float phase; float expected; };

class LfoWaveform : public ::testing::TestWithParam<WaveCase> {};

TEST_P (LfoWaveform, GivesTheShapeAtThePhase)
{
    const auto c = GetParam();
    EXPECT_NEAR (Varo::lfoWaveform (c.waveform, c.phase), c.expected, 1e-5f)
        << "waveform " << c.waveform << " at phase " << c.phase;
}

// Expected shapes: 0 is a sine, 1 a triangle (0.5 at 0.125), 2 a square that falls to -1 at 0.5,
// and 3 a saw of 2p - 1 (phase 0.75 gives 0.5); the unknown waveforms 9 and -1 give 0.
INSTANTIATE_TEST_SUITE_P (Shapes, LfoWaveform, ::testing::Values (
    WaveCase { 0, 0.0f, 0.0f }, WaveCase { 0, 0.25f, 1.0f }, WaveCase { 0, 0.5f, 0.0f }, WaveCase { 0, 0.75f, -1.0f },
    WaveCase { 1, 0.0f, 0.0f }, WaveCase { 1, 0.125f, 0.5f }, WaveCase { 1, 0.25f, 1.0f }, WaveCase { 1, 0.5f, 0.0f },
    WaveCase { 1, 0.75f, -1.0f }, WaveCase { 1, 0.875f, -0.5f },
    WaveCase { 2, 0.0f, 1.0f }, WaveCase { 2, 0.4999f, 1.0f }, WaveCase { 2, 0.5f, -1.0f }, WaveCase { 2, 0.99f, -1.0f },
    WaveCase { 3, 0.0f, -1.0f }, WaveCase { 3, 0.5f, 0.0f }, WaveCase { 3, 0.75f, 0.5f },
    WaveCase { 9, 0.3f, 0.0f }, WaveCase { -1, 0.3f, 0.0f }));

TEST (Lfo, FreeRunningSineFollowsTimeOverTwoCycles)
{
    auto lfo = makeLfo (0, 0, 1.0f);

    // Thirty ticks of 1/30 s make one second, so at 1 Hz tick 45 expects phase 0.5; the bounds
    // checks show the phase wraps into [0, 1) instead of growing.
    for (int tick = 1; tick <= 60; ++tick)
    {
        lfo.advanceLfo (1.0f / 30.0f, 120.0, -1.0, false);
        const auto expectedPhase = std::fmod (tick / 30.0, 1.0);
        ASSERT_NEAR (lfo.value, std::sin (twoPi * (float) expectedPhase), 2e-4f) << "tick " << tick;
        ASSERT_GE (lfo.phase, 0.0f);
        ASSERT_LT (lfo.phase, 1.0f);
    }
}

//==============================================================================
struct RateCase { int rateMode; int syncedNoteValue; int barCount; float rate; float expectedHz; };

class LfoRate : public ::testing::TestWithParam<RateCase> {};

TEST_P (LfoRate, AdvancesThePhaseByRateTimesElapsed)
{
    const auto c = GetParam();
    auto lfo = makeLfo (3, c.rateMode, c.rate, c.syncedNoteValue, c.barCount);
    EXPECT_FLOAT_EQ (lfo.getRateHz (120.0), c.expectedHz);

    lfo.advanceLfo (0.1f, 120.0, -1.0, false);
    // At 16 Hz, 0.1 s gives 1.6, which wraps to 0.6.
    EXPECT_NEAR (lfo.phase, std::fmod (c.expectedHz * 0.1f, 1.0f), 1e-5f);
}

// A beat lasts 0.5 s here. Note values fit a cycle of 2^(value - 3) beats: 3 is one beat (2 Hz), 0
// is an eighth of a beat (16 Hz), and 9 clamps to 7, which is sixteen beats (0.125 Hz). Bars count
// four beats, so two bars take 4 s (0.25 Hz).
INSTANTIATE_TEST_SUITE_P (At120Bpm, LfoRate, ::testing::Values (
    RateCase { 1, 3, 1, 1.0f, 2.0f },          // a quarter note per cycle
    RateCase { 1, 9, 1, 1.0f, 0.125f },        // note value clamped to 16 beats
    RateCase { 1, 0, 1, 1.0f, 16.0f },
    RateCase { 2, 3, 2, 1.0f, 0.25f },         // two bars per cycle
    RateCase { 2, 3, 40, 1.0f, 0.015625f },    // bars clamped to 32
    RateCase { 0, 3, 1, 5.0f, 5.0f },
    RateCase { 0, 3, 1, 0.0f, 0.01f },         // free rate clamped
    RateCase { 7, 3, 1, 3.0f, 3.0f }));        // unknown mode uses the Hz rate

//==============================================================================
struct SyncCase { int rateMode; int syncedNoteValue; int barCount; double ppq; float expectedPhase; };

class LfoTransportSync : public ::testing::TestWithParam<SyncCase> {};

TEST_P (LfoTransportSync, TakesThePhaseFromTheSongPosition)
{
    const auto c = GetParam();
    // Preset so that a result of 0.95 would show the elapsed time was added instead of the
    // position being used.
    auto lfo = makeLfo (0, c.rateMode, 1.0f, c.syncedNoteValue, c.barCount, true);
    lfo.phase = 0.9f;
    lfo.advanceLfo (0.05f, 120.0, c.ppq, true);
    EXPECT_NEAR (lfo.phase, c.expectedPhase, 1e-5f) << "ppq " << c.ppq;
}

// The phase is the position modulo the cycle length in beats: a four-beat bar at 5 gives 0.25, and
// an eight-beat cycle at 4 gives 0.5. In the Hz row, 1.5 beats is 0.75 s, so 1 Hz gives 0.75.
INSTANTIATE_TEST_SUITE_P (BarAndNoteGrid, LfoTransportSync, ::testing::Values (
    SyncCase { 1, 3, 1, 1.5, 0.5f },
    SyncCase { 1, 3, 1, 7.0, 0.0f },
    SyncCase { 2, 3, 1, 0.0, 0.0f },
    SyncCase { 2, 3, 1, 4.0, 0.0f },           // every bar restarts the cycle
    SyncCase { 2, 3, 1, 8.0, 0.0f },
    SyncCase { 2, 3, 1, 2.0, 0.5f },
    SyncCase { 2, 3, 1, 5.0, 0.25f },
    SyncCase { 2, 3, 2, 4.0, 0.5f },           // two-bar cycle: restarts every 8 beats
    SyncCase { 2, 3, 2, 8.0, 0.0f },
    SyncCase { 0, 3, 1, 1.5, 0.75f }));        // 1 Hz at 120 bpm: 0.75 s into the song

TEST (Lfo, SyncedSineAtHalfCycleIsZero)
{
    auto lfo = makeLfo (0, 1, 1.0f, 3, 1, true);
    lfo.advanceLfo (0.05f, 120.0, 1.5, true);
    EXPECT_NEAR (lfo.phase, 0.5f, 1e-6f);
    EXPECT_NEAR (lfo.value, 0.0f, 1e-5f);
}

struct FreeRunCase { bool transportSync; bool playing; double ppq; };

class LfoFreeRuns : public ::testing::TestWithParam<FreeRunCase> {};

TEST_P (LfoFreeRuns, WhenThePositionLockDoesNotApply)
{
    const auto c = GetParam();
    // Each row breaks one condition of the position lock, which leaves free running: 0.97 + 0.05 s
    // × 1 Hz wraps to 0.02.
    auto lfo = makeLfo (0, 0, 1.0f, 3, 1, c.transportSync);
    lfo.phase = 0.97f;
    lfo.advanceLfo (0.05f, 120.0, c.ppq, c.playing);
    EXPECT_NEAR (lfo.phase, 0.02f, 1e-5f);
}

INSTANTIATE_TEST_SUITE_P (Conditions, LfoFreeRuns, ::testing::Values (
    FreeRunCase { false, true, 1.5 },          // sync off
    FreeRunCase { true, false, 1.5 },          // transport stopped
    FreeRunCase { true, true, -1.0 },          // host gives no position
    FreeRunCase { true, true, std::numeric_limits<double>::quiet_NaN() },
    FreeRunCase { true, true, std::numeric_limits<double>::infinity() }));

TEST (Lfo, PhaseOffsetShiftsTheWave)
{
    // Zero elapsed time keeps the phase at 0.3; the 0.25 offset then reads the square at 0.55, in
    // its lower half.
    auto lfo = makeLfo (2, 0, 1.0f, 3, 1, false, 0.25f);
    lfo.phase = 0.3f;
    lfo.advanceLfo (0.0f, 120.0, -1.0, false);
    EXPECT_EQ (lfo.value, -1.0f);   // square at 0.55
}

TEST (Lfo, DisabledOutputsZeroAndResumesFromItsPhase)
{
    auto lfo = makeLfo (3, 0, 1.0f);
    // While disabled, the 0.3 s is not added; resuming adds 0.1 s to 0.4, and the saw at 0.5 is 2
    // × 0.5 - 1 = 0.
    lfo.advanceLfo (0.4f, 120.0, -1.0, false);
    ASSERT_NEAR (lfo.phase, 0.4f, 1e-6f);

    lfo.enabled = false;
    lfo.advanceLfo (0.3f, 120.0, -1.0, false);
    EXPECT_EQ (lfo.value, 0.0f);
    EXPECT_NEAR (lfo.phase, 0.4f, 1e-6f);

    lfo.enabled = true;
    lfo.advanceLfo (0.1f, 120.0, -1.0, false);
    EXPECT_NEAR (lfo.phase, 0.5f, 1e-6f);
    EXPECT_NEAR (lfo.value, 0.0f, 1e-5f);
}

//==============================================================================
struct HostCase { double bpm; double ppq; float elapsed; };

class LfoHostValues : public ::testing::TestWithParam<HostCase> {};

TEST_P (LfoHostValues, UnusableTempoPositionOrTimeStillGivesAFiniteWave)
{
    const auto c = GetParam();

    for (int rateMode : { 0, 1, 2 })
    {
        for (bool sync : { false, true })
        {
            // Every rate mode, with and without sync, gets three ticks of the same host values;
            // only a finite value and a phase in [0, 1) are required.
            auto lfo = makeLfo (0, rateMode, 3.0f, 3, 1, sync);

            for (int tick = 0; tick < 3; ++tick)
                lfo.advanceLfo (c.elapsed, c.bpm, c.ppq, true);

            EXPECT_TRUE (std::isfinite (lfo.value)) << "bpm " << c.bpm << " mode " << rateMode;
            EXPECT_GE (lfo.phase, 0.0f);
            EXPECT_LT (lfo.phase, 1.0f);
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Table, LfoHostValues, ::testing::Values (
    HostCase { 0.0, 3.3, 0.05f },
    HostCase { -120.0, 3.3, 0.05f },
    HostCase { std::numeric_limits<double>::infinity(), 3.3, 0.05f },
    HostCase { std::numeric_limits<double>::quiet_NaN(), 3.3, 0.05f },
    HostCase { 1.0e300, 1.0e300, 0.05f },
    HostCase { 120.0, 3.3, 1.0e30f },
    HostCase { 120.0, 3.3, inf },
    HostCase { 120.0, 3.3, nan }));

TEST (Lfo, SyncedModesStandStillWithoutATempo)
{
    // Note-value mode with a zero tempo: the 0.5 s must not move the phase.
    auto lfo = makeLfo (3, 1, 1.0f, 3, 1, false);
    lfo.phase = 0.3f;
    lfo.advanceLfo (0.5f, 0.0, -1.0, false);
    EXPECT_FLOAT_EQ (lfo.phase, 0.3f);
}

//==============================================================================
TEST (Lfo, RuntimeCopiesAreClampedAndNonFiniteValuesFallBack)
{
    // Out-of-range settings: the runtime copy expects rate 0.01, one bar, note value 7 and offset
    // 1, while waveform 9 passes through unclamped.
    LfoConfig c;
    c.rate = 0.0f;
    c.barCount = 0;
    c.syncedNoteValue = 12;
    c.phaseOffset = 1.5f;
    c.waveform = 9;

    Lfo lfo;
    lfo.applySettings (c);
    EXPECT_FLOAT_EQ (lfo.rate, 0.01f);
    EXPECT_EQ (lfo.barCount, 1);
    EXPECT_EQ (lfo.syncedNoteValue, 7);
    EXPECT_FLOAT_EQ (lfo.phaseOffset, 1.0f);
    EXPECT_EQ (lfo.waveform, 9);

    c.rate = 25.0f;
    c.barCount = 40;
    c.syncedNoteValue = -3;
    c.phaseOffset = -0.2f;
    lfo.applySettings (c);
    EXPECT_FLOAT_EQ (lfo.rate, 20.0f);
    EXPECT_EQ (lfo.barCount, 32);
    EXPECT_EQ (lfo.syncedNoteValue, 0);
    EXPECT_FLOAT_EQ (lfo.phaseOffset, 0.0f);

    // Non-finite values only have to become finite; no particular fallback value is fixed.
    c.rate = nan;
    c.phaseOffset = inf;
    lfo.applySettings (c);
    EXPECT_TRUE (std::isfinite (lfo.rate));
    EXPECT_TRUE (std::isfinite (lfo.phaseOffset));
}
} // namespace
