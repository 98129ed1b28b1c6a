/*
 * Keeps a step sequencer's playback state. The apply methods copy a received configuration in
 * clamped form. Each advanceStepSequencer call moves currentStep and stepPhase, either locked to
 * the host's beat position or free-running from tempo, then glides value toward the stored value
 * of the current step.
 */
#include "modulation/StepSequencer.h"

namespace Varo
{
using namespace ModulationMath;

void StepSequencer::applySettings (const StepSequencerConfig& config) noexcept
{
    stepCount = std::clamp (config.stepCount, 1, maxSequencerSteps);

    if (currentStep >= stepCount || currentStep < 0)
        currentStep = 0;

    glide = clampFinite (config.glide, 0.0f, 1.0f, 0.2f);
    syncedNoteValue = std::clamp (config.syncedNoteValue, 0, 7);
    transportSync = config.transportSync;
    enabled = config.enabled;
}

void StepSequencer::applyStepValues (const StepSequencerConfig& config) noexcept
{
    for (size_t i = 0; i < stepValues.size(); ++i)
        stepValues[i] = clampStepValue (config.stepValues[i]);
}

void StepSequencer::advanceStepSequencer (float elapsedSeconds, double bpm, double ppqPosition, bool isPlaying) noexcept
{
    if (! enabled)
    {
        value = 0.0f;
        return;
    }

    const auto beats = noteValueBeatsFor (syncedNoteValue);
    const auto tempoKnown = isUsableTempo (bpm);
    const auto stepsPerSecond = tempoKnown ? (float) (bpm / 60.0) / beats : 0.0f;

    if (transportSync && isPlaying && isUsablePosition (ppqPosition))
    {
        const auto position = ppqPosition / (double) beats;
        stepPhase = fractionalPart (position);
        // With ppqPosition 10.5, beats 1 and 16 steps, currentStep is 10; the clamp stops a
        // negative position's fmod result from giving a negative step.
        currentStep = std::clamp ((int) std::fmod (position, (double) stepCount), 0, stepCount - 1);
    }
    else
    {
        auto advanced = stepPhase + stepsPerSecond * elapsedSeconds;

        if (! std::isfinite (advanced))
            advanced = 0.0f;

        if (advanced >= 1.0f || advanced < 0.0f)
        {
            // Whole steps are counted with floor, so a huge elapsed time cannot loop for long.
            const auto wholeSteps = std::floor ((double) advanced);
            auto stepsToMove = (int) std::fmod (wholeSteps, (double) stepCount);
            // Adding stepCount before the second modulo keeps a backward move in range: from step
            // 0 with stepsToMove -1 and 16 steps, (-1 % 16 + 16) % 16 gives 15.
            currentStep = ((currentStep + stepsToMove) % stepCount + stepCount) % stepCount;
            advanced = wrapPhase (advanced);
        }

        stepPhase = advanced;
    }

    targetValue = stepValues[(size_t) currentStep];

    if (glide > 0.001f)
    {
        // Smoothing runs once per call. At 120 bpm with beats 1 and glide 0.2, ticks = 0.5 * 0.2 *
        // 30 = 3 and m = exp(-1), about 0.37, so value closes about 63% of the gap to targetValue.
        const auto ticks = (1.0f / std::max (0.001f, stepsPerSecond)) * glide * 30.0f;
        const auto m = std::exp (-3.0f / std::max (0.001f, ticks));
        value = (1.0f - m) * targetValue + m * value;
    }
    else
    {
        value = targetValue;
    }
}
} // namespace Varo
