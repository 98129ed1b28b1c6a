#pragma once

#include "plugin/dsp/StateMorpher.h"
#include "presets/Preset.h"

#include <array>
#include <cmath>

namespace Varo
{
/** One band of a band set, as the engine's bank takes it. */
struct BandSetBand
{
    EqPoint point;             // freq, q and gain already scaled by sharpness and intensity
    int32_t satTypeA = 0;
    int32_t satTypeB = 0;
    float blend = 0.0f;
    int32_t lowerStateIndex = 0;
};

/** A complete, fixed-size band set: what one morph application hands to the engine. */
struct BandSet
{
    static constexpr int maxBands = 24;

    std::array<BandSetBand, maxBands> bands {};
    int32_t numBands = 0;
    float driveScale = 0.1f;
    bool immediate = false;

    /** Fills the set from a morph result: q times qFactor, gain times intensity, at most 24
        bands. Allocates nothing. */
    void assignMorph (const MorphedBand* morphed, int count, float intensity, float qFactor,
                      float drive, bool applyImmediately) noexcept
    {
        numBands = count < 0 ? 0 : (count > maxBands ? maxBands : count);
        driveScale = drive;
        immediate = applyImmediately;

        for (int i = 0; i < numBands; ++i)
        {
            const auto& m = morphed[i];
            auto& b = bands[(size_t) i];
            b.point = { m.freq, m.q * qFactor, m.gain * intensity, m.drive, m.satType };
            b.satTypeA = m.satTypeFrom;
            b.satTypeB = m.satTypeTo;
            b.blend = m.blend;
            b.lowerStateIndex = m.lowerStateIndex;
        }
    }
};
} // namespace Varo
