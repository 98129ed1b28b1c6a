#pragma once

#include "modulation/ModulationCommon.h"

namespace Varo
{
inline constexpr int maxSequencerSteps = 32;

/** A step sequencer's settings as received; stepCount may lie outside 1..32. */
struct StepSequencerConfig
{
    int id = 0;
    int stepCount = 16;
    std::array<float, maxSequencerSteps> stepValues = filledSteps();
    float glide = 0.2f;
    int syncedNoteValue = 1;
    bool transportSync = false;
    bool enabled = true;
    std::vector<ModulationTarget> targets;
    std::string unknownKeys;        // JSON object text of the keys a state held that this version does not read

    static constexpr std::array<float, maxSequencerSteps> filledSteps() noexcept
    {
        std::array<float, maxSequencerSteps> steps {};
        for (auto& s : steps)
            s = 0.5f;
        return steps;
    }

    /** How many stored step values are in use: none for a count below 1, never more than 32. */
    int getUsedStepCount() const noexcept { return std::clamp (stepCount, 0, maxSequencerSteps); }
};

struct StepSequencer
{
    std::array<float, maxSequencerSteps> stepValues = StepSequencerConfig::filledSteps();
    int stepCount = 16;
    float glide = 0.2f;
    int syncedNoteValue = 1;
    bool transportSync = false;
    bool enabled = true;
    float value = 0.5f;
    float targetValue = 0.5f;
    int currentStep = 0;
    float stepPhase = 0.0f;

    /** The configuration rule: clamped copies, and currentStep back to 0 when the count shrinks below it.
        Step values are not touched. */
    void applySettings (const StepSequencerConfig& config) noexcept;

    /** Copies every stored step value, clamped to 0..1. */
    void applyStepValues (const StepSequencerConfig& config) noexcept;

    void advanceStepSequencer (float elapsedSeconds, double bpm, double ppqPosition, bool isPlaying) noexcept;
};

struct StepSequencerModulator
{
    StepSequencerConfig config;
    StepSequencer runtime;
};

/** A step value as both records keep it; a non-finite value reads as 0.5. */
inline float clampStepValue (float value) noexcept
{
    return ModulationMath::clampFinite (value, 0.0f, 1.0f, 0.5f);
}
} // namespace Varo
