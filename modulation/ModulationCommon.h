#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace Varo
{
/** One destination of a modulator. Only "morph", "gain", "q" and "drive" reach a sum; any other
    id is kept, saved and listed, and moves nothing. */
struct ModulationTarget
{
    std::string targetId;
    float depth = 0.0f;
};

/** Note lengths in beats (quarter notes) for syncedNoteValue 0..7. A bar is always 4 beats. */
inline constexpr std::array<float, 8> noteValueBeats { 0.125f, 0.25f, 0.5f, 1.0f, 2.0f, 4.0f, 8.0f, 16.0f };

inline constexpr int beatsPerBar = 4;

inline float noteValueBeatsFor (int syncedNoteValue) noexcept
{
    return noteValueBeats[(size_t) std::clamp (syncedNoteValue, 0, 7)];
}

/** Bits of the four summed targets, as reported by the engine's modulated-target mask. */
enum ModulationTargetBits : int
{
    morphTargetBit = 1,
    gainTargetBit  = 2,
    qTargetBit     = 4,
    driveTargetBit = 8
};

/** 0 "morph", 1 "gain", 2 "q", 3 "drive", -1 for any other id. Exact, case-sensitive, no allocation. */
inline int summedTargetIndex (const std::string& targetId) noexcept
{
    switch (targetId.size())
    {
        case 1: return targetId.compare ("q") == 0 ? 2 : -1;
        case 4: return targetId.compare ("gain") == 0 ? 1 : -1;
        case 5: return targetId.compare ("morph") == 0 ? 0 : (targetId.compare ("drive") == 0 ? 3 : -1);
        default: return -1;
    }
}

namespace ModulationMath
{
    /** Runtime copies are clamped only from finite values; anything else takes the fallback. */
    inline float clampFinite (float value, float lowest, float highest, float fallback) noexcept
    {
        return std::isfinite (value) ? std::clamp (value, lowest, highest) : fallback;
    }

    /** Wraps into [0, 1) in constant time; a non-finite phase restarts at 0. */
    inline float wrapPhase (float phase) noexcept
    {
        if (! std::isfinite (phase))
            return 0.0f;

        phase -= std::floor (phase);
        return (phase >= 1.0f || phase < 0.0f) ? 0.0f : phase;
    }

    inline float fractionalPart (double x) noexcept
    {
        if (! std::isfinite (x))
            return 0.0f;

        return wrapPhase ((float) (x - std::floor (x)));
    }

    /** The host tempo drives anything only when it is finite and positive. */
    inline bool isUsableTempo (double bpm) noexcept
    {
        return std::isfinite (bpm) && bpm > 0.0;
    }

    inline bool isUsablePosition (double ppqPosition) noexcept
    {
        return std::isfinite (ppqPosition) && ppqPosition >= 0.0;
    }
} // namespace ModulationMath
} // namespace Varo
