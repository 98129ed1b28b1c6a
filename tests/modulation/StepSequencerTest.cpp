/*
 * Checks StepSequencer stepping and glide. advanceStepSequencer takes elapsed seconds, a tempo, a
 * song position and a playing flag, moves currentStep and stepPhase through stepCount steps, and
 * moves value toward the current step's value. makeSequencer applies the settings and then the
 * step values, filling step i with i / 32 so that every value identifies its step. Free-running
 * tests feed elapsed time, transport tests place the step from the song position, and the glide
 * tests call with zero elapsed time and still see the value move on each call.
 */
#include "modulation/StepSequencer.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
using Varo::StepSequencer;
using Varo::StepSequencerConfig;

StepSequencer makeSequencer (int stepCount, float glide, int syncedNoteValue = 1, bool transportSync = false)
{
    StepSequencerConfig c;
    c.stepCount = stepCount;
    c.glide = glide;
    c.syncedNoteValue = syncedNoteValue;
    c.transportSync = transportSync;

    for (int i = 0; i < Varo::maxSequencerSteps; ++i)
        c.stepValues[(size_t) i] = (float) i / 32.0f;

    StepSequencer s;
    s.applySettings (c);
    s.applyStepValues (c);
    return s;
}

TEST (StepSequencer, FreeRunningPlaysOneStepPerNoteLengthAndWraps)
{
    // 120 bpm, sixteenth notes: 8 steps per second, so one step per 0.125 s tick.
    auto s = makeSequencer (16, 0.0f);

    for (int tick = 1; tick <= 40; ++tick)
    {
        // Each 0.125 s tick is exactly one step, so tick 16 wraps back to step 0 with the phase at
        // 0.
        s.advanceStepSequencer (0.125f, 120.0, -1.0, false);
        const auto expectedStep = tick % 16;
        ASSERT_EQ (s.currentStep, expectedStep) << "tick " << tick;
        ASSERT_FLOAT_EQ (s.value, (float) expectedStep / 32.0f);
        ASSERT_NEAR (s.stepPhase, 0.0f, 1e-5f);
    }
}

TEST (StepSequencer, CrossesIntoTheNextStepKeepingTheRemainder)
{
    auto s = makeSequencer (16, 0.0f);
    s.stepPhase = 0.9f;
    // 0.05 s is 0.4 of a 0.125 s step, so 0.9 + 0.4 = 1.3 moves to step 1 with 0.3 left over.
    s.advanceStepSequencer (0.05f, 120.0, -1.0, false);
    EXPECT_EQ (s.currentStep, 1);
    EXPECT_NEAR (s.stepPhase, 0.3f, 1e-5f);
}

struct LongTickCase { int stepCount; float elapsed; int expectedStep; float expectedPhase; };

class StepSequencerLongTick : public ::testing::TestWithParam<LongTickCase> {};

TEST_P (StepSequencerLongTick, MovesSeveralStepsModuloTheCount)
{
    const auto c = GetParam();
    auto s = makeSequencer (c.stepCount, 0.0f);
    s.advanceStepSequencer (c.elapsed, 120.0, -1.0, false);
    EXPECT_EQ (s.currentStep, c.expectedStep);
    EXPECT_NEAR (s.stepPhase, c.expectedPhase, 1e-4f);
}

// At 8 steps per second, 1 s is 8 steps: step 8 of 16, or 8 mod 5 = 3 of 5. 2.55 s is 20.4 steps,
// so step 20 mod 16 = 4 at phase 0.4. A single step always stays at 0.
INSTANTIATE_TEST_SUITE_P (Table, StepSequencerLongTick, ::testing::Values (
    LongTickCase { 16, 1.0f, 8, 0.0f },
    LongTickCase { 5, 1.0f, 3, 0.0f },
    LongTickCase { 16, 2.55f, 4, 0.4f },
    LongTickCase { 1, 3.0f, 0, 0.0f },
    LongTickCase { 16, 1.0e9f, 0, 0.0f }));     // huge time: no long loop, still a valid step

struct SyncCase { double ppq; int stepCount; int expectedStep; float expectedPhase; };

class StepSequencerTransport : public ::testing::TestWithParam<SyncCase> {};

TEST_P (StepSequencerTransport, StandsOnTheStepThePositionPointsAt)
{
    const auto c = GetParam();
    auto s = makeSequencer (c.stepCount, 0.0f, 1, true);
    // Step 7 is set first so the result can't be left over from it; the position alone must choose
    // the step.
    s.currentStep = 7;
    s.advanceStepSequencer (0.05f, 120.0, c.ppq, true);
    EXPECT_EQ (s.currentStep, c.expectedStep);
    EXPECT_NEAR (s.stepPhase, c.expectedPhase, 1e-5f);
    EXPECT_FLOAT_EQ (s.targetValue, (float) c.expectedStep / 32.0f);
}

// On a sixteenth grid, position 4.6 is 18.4 sixteenths, so step 18 mod 16 = 2 at phase 0.4.
// Position 1 is 4 sixteenths: step 4 of 16, or 4 mod 3 = 1 of 3.
INSTANTIATE_TEST_SUITE_P (SixteenthGrid, StepSequencerTransport, ::testing::Values (
    SyncCase { 4.6, 16, 2, 0.4f },
    SyncCase { 0.0, 16, 0, 0.0f },
    SyncCase { 4.0, 16, 0, 0.0f },      // 16 sixteenths: a full lap
    SyncCase { 8.0, 16, 0, 0.0f },
    SyncCase { 1.0, 16, 4, 0.0f },
    SyncCase { 1.0, 3, 1, 0.0f }));

struct GlideCase { float glide; int syncedNoteValue; float expectedFraction; };

class StepSequencerGlide : public ::testing::TestWithParam<GlideCase> {};

TEST_P (StepSequencerGlide, CoversTheExpectedShareOfTheDistancePerTick)
{
    const auto c = GetParam();
    auto s = makeSequencer (16, c.glide, c.syncedNoteValue);
    s.stepValues[0] = 1.0f;
    s.value = 0.0f;
    // Zero elapsed time keeps step 0, so only the glide moves the value from 0 toward 1.
    s.advanceStepSequencer (0.0f, 120.0, -1.0, false);
    EXPECT_NEAR (s.value, c.expectedFraction, 1e-5f);
}

// The first call covers 1 − e^(−3 / (glide × ticks per step)) of the distance. Sixteenths at 120
// bpm last 0.125 s, which is 3.75 ticks at 30 per second, so glide 1 gives 3 / 3.75 = 0.8 and
// glide 0.5 gives 3 / 1.875. Glide 0 and glide 0.0005 jump straight to the target.
INSTANTIATE_TEST_SUITE_P (Table, StepSequencerGlide, ::testing::Values (
    GlideCase { 0.0f, 1, 1.0f },
    GlideCase { 0.0005f, 1, 1.0f },
    GlideCase { 1.0f, 1, 1.0f - std::exp (-0.8f) },              // 3.75 ticks per step
    GlideCase { 0.5f, 1, 1.0f - std::exp (-3.0f / 1.875f) }));

TEST (StepSequencer, GlideReaches95PercentWithinGlideTimesStepLengthInTicks)
{
    // Half notes at 120 bpm: 1 s steps; glide 1 gives 30 ticks to cover 1 - e^-3.
    auto s = makeSequencer (16, 1.0f, 4);
    s.stepValues[0] = 1.0f;
    s.value = 0.0f;

    for (int tick = 1; tick <= 30; ++tick)
    {
        const auto before = s.value;
        s.advanceStepSequencer (0.0f, 120.0, -1.0, false);
        // Each of the 30 calls must raise the value; after them the gap left is e^−3 of the
        // distance, about 5%.
        ASSERT_GT (s.value, before);
    }

    EXPECT_NEAR (s.value, 1.0f - std::exp (-3.0f), 1e-4f);
}

TEST (StepSequencer, ShrinkingTheCountResetsAStepBeyondIt)
{
    auto s = makeSequencer (16, 0.0f);
    StepSequencerConfig c;

    s.currentStep = 9;
    c.stepCount = 4;
    s.applySettings (c);
    // Step 9 lies beyond a count of 4, so it goes back to 0; step 2 lies inside and stays.
    EXPECT_EQ (s.currentStep, 0);

    s.currentStep = 2;
    s.applySettings (c);
    EXPECT_EQ (s.currentStep, 2);

    c.stepCount = 0;
    s.applySettings (c);
    // A count of 0 is raised to 1, and 40 is lowered to 32.
    EXPECT_EQ (s.stepCount, 1);

    c.stepCount = 40;
    s.applySettings (c);
    EXPECT_EQ (s.stepCount, 32);
}

TEST (StepSequencer, DisabledOutputsZeroKeepsItsStepAndGlidesBackWhenEnabled)
{
    auto s = makeSequencer (16, 1.0f);
    s.stepValues[3] = 1.0f;
    s.currentStep = 3;
    s.value = 1.0f;

    s.enabled = false;
    s.advanceStepSequencer (0.01f, 120.0, -1.0, false);
    // While disabled the output is 0 and the step is kept.
    EXPECT_EQ (s.value, 0.0f);
    EXPECT_EQ (s.currentStep, 3);

    s.enabled = true;
    s.advanceStepSequencer (0.0f, 120.0, -1.0, false);
    // On enabling, the value glides from 0 toward step 3's value of 1, so one call lands strictly
    // between the two.
    EXPECT_GT (s.value, 0.0f);
    EXPECT_LT (s.value, 1.0f);
}

TEST (StepSequencer, UnusableTempoGivesFiniteValuesAndValidSteps)
{
    // Zero, negative and non-finite tempos, free-running and synced, must keep the value finite,
    // the step within 0 to 15 and the phase within [0, 1).
    for (double bpm : { 0.0, -60.0, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN() })
    {
        for (bool sync : { false, true })
        {
            auto s = makeSequencer (16, 0.5f, 1, sync);
            s.stepPhase = 0.5f;

            for (int tick = 0; tick < 5; ++tick)
                s.advanceStepSequencer (0.05f, bpm, 2.2, true);

            EXPECT_TRUE (std::isfinite (s.value)) << "bpm " << bpm;
            EXPECT_GE (s.currentStep, 0);
            EXPECT_LT (s.currentStep, 16);
            EXPECT_GE (s.stepPhase, 0.0f);
            EXPECT_LT (s.stepPhase, 1.0f);
        }
    }
}

TEST (StepSequencer, TempoZeroStandsStill)
{
    auto s = makeSequencer (16, 0.0f);
    s.stepPhase = 0.5f;
    // A whole second at tempo 0 leaves both step and phase where they were.
    s.advanceStepSequencer (1.0f, 0.0, -1.0, false);
    EXPECT_EQ (s.currentStep, 0);
    EXPECT_FLOAT_EQ (s.stepPhase, 0.5f);
}
} // namespace
