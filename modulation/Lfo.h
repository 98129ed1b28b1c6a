#pragma once

#include "modulation/ModulationCommon.h"

namespace Varo
{
/** An LFO's settings as the page or a saved state gave them (not clamped). */
struct LfoConfig
{
    int id = 0;
    float rate = 1.0f;              // Hz, for rateMode 0
    int rateMode = 0;               // 0 Hz, 1 one cycle per note length, 2 one cycle per barCount bars
    int syncedNoteValue = 3;
    int barCount = 1;
    bool transportSync = true;
    float phaseOffset = 0.0f;
    int waveform = 0;               // 0 sine, 1 triangle, 2 square, 3 saw
    bool enabled = true;
    std::vector<ModulationTarget> targets;
    std::string unknownKeys;        // JSON object text of the keys a state held that this version does not read
};

/** An LFO's clamped working copy, phase and output. */
struct Lfo
{
    float rate = 1.0f;
    float amplitude = 1.0f;
    int waveform = 0;
    bool enabled = true;
    int rateMode = 0;
    int syncedNoteValue = 3;
    int barCount = 1;
    bool transportSync = true;
    float phaseOffset = 0.0f;
    float phase = 0.0f;
    float value = 0.0f;

    /** Copies the settings with the runtime ranges; amplitude, phase and value stay. */
    void applySettings (const LfoConfig& config) noexcept;

    /** Cycles per second for the current rate mode; 0 for a synced mode without a usable tempo. */
    float getRateHz (double bpm) const noexcept;

    /** One control tick. */
    void advanceLfo (float elapsedSeconds, double bpm, double ppqPosition, bool isPlaying) noexcept;
};

struct LfoModulator
{
    LfoConfig config;
    Lfo runtime;
};

/** The wave value for a phase in [0, 1): sine, triangle, square, saw; any other waveform gives 0. */
float lfoWaveform (int waveform, float phase) noexcept;
} // namespace Varo
