/*
 * Computes LFO output. lfoWaveform maps a phase in [0, 1) to a wave shape. Lfo copies its settings
 * in clamped form, derives its cycle rate from Hz or host tempo, and each tick either follows the
 * host position or free-runs its phase.
 */
#include "modulation/Lfo.h"

namespace Varo
{
using namespace ModulationMath;

float lfoWaveform (int waveform, float x) noexcept
{
    switch (waveform)
    {
        case 0: return std::sin (x * 6.2831855f);
        // The triangle rises from 0 to 1 at 0.25, falls to -1 at 0.75, and returns to 0 at the
        // wrap.
        case 1:
            if (x < 0.25f)
                return 4.0f * x;
            if (x < 0.75f)
                return 1.0f - 4.0f * (x - 0.25f);
            return 4.0f * (x - 0.75f) - 1.0f;
        case 2: return x < 0.5f ? 1.0f : -1.0f;
        // Saw from -1 at phase 0 to just under 1 before the wrap.
        case 3: return 2.0f * x - 1.0f;
        default: return 0.0f;
    }
}

void Lfo::applySettings (const LfoConfig& config) noexcept
{
    rate = clampFinite (config.rate, 0.01f, 20.0f, 1.0f);
    rateMode = config.rateMode;
    syncedNoteValue = std::clamp (config.syncedNoteValue, 0, 7);
    barCount = std::clamp (config.barCount, 1, 32);
    transportSync = config.transportSync;
    phaseOffset = clampFinite (config.phaseOffset, 0.0f, 1.0f, 0.0f);
    waveform = config.waveform;
    enabled = config.enabled;
}

float Lfo::getRateHz (double bpm) const noexcept
{
    if (rateMode != 1 && rateMode != 2)
        return rate;

    if (! isUsableTempo (bpm))
        return 0.0f;

    const auto beatsPerSecond = (float) (bpm / 60.0);

    if (rateMode == 1)
        return beatsPerSecond / noteValueBeatsFor (syncedNoteValue);

    // With two bars at 120 bpm, this is 2 / 8 = 0.25 Hz.
    return beatsPerSecond / (float) (barCount * beatsPerBar);
}

void Lfo::advanceLfo (float elapsedSeconds, double bpm, double ppqPosition, bool isPlaying) noexcept
{
    if (! enabled)
    {
        value = 0.0f;
        return;
    }

    const auto r = getRateHz (bpm);

    if (transportSync && isPlaying && isUsablePosition (ppqPosition) && isUsableTempo (bpm))
        phase = fractionalPart ((double) r * (ppqPosition * 60.0 / bpm));
    else
        phase = wrapPhase (phase + r * elapsedSeconds);

    // The offset shifts only the wave that is read; the stored phase keeps running unshifted.
    value = lfoWaveform (waveform, wrapPhase (phase + phaseOffset)) * amplitude;
}
} // namespace Varo
