/*
 * Shapes one band's drive. DriveSettings::make turns a drive amount, a blend and two curve codes
 * into a gain, a make-up and two weights. driveSample then pushes the sample up by that gain, runs
 * it through both curves, mixes the results by the weights, and divides the gain back out before
 * applying the make-up. Unknown curve codes pass the sample through. The simd functions repeat the
 * scalar curves four lanes at a time, using selects in place of branches.
 */
#pragma once

#include "plugin/dsp/Vec4.h"

#include <cstdint>

namespace Varo
{
/** Saturation curve codes, as a preset's "satType" names them. */
enum SatType : int32_t
{
    satNone = 0,
    satTanh = 1,
    satSoftClip = 2,
    satHardClip = 3,
    satTube = 4
};

/** Any code other than the four curves acts as "none". */
inline int32_t normaliseSatType (int32_t type) noexcept
{
    // Codes 1 to 4 pass through; 0, negatives and anything from 5 up all become satNone.
    return (type >= satTanh && type <= satTube) ? type : satNone;
}

/** x (x^2 + 27) / (9 x^2 + 27), held at +-1 beyond +-4. */
inline float tanhApprox (float x) noexcept
{
    if (x > 4.0f)
        return 1.0f;

    if (x < -4.0f)
        return -1.0f;

    // A rational fit of tanh: x = 1 gives 28 / 36 = 0.778, and x = 2 gives 62 / 63 = 0.984.
    return ((x * x + 27.0f) * x) / (9.0f * x * x + 27.0f);
}

inline float saturate (float x, int32_t satType) noexcept
{
    switch (satType)
    {
        case satTanh:
            return tanhApprox (x);

        case satSoftClip:
            if (x > 1.0f)
                return 0.6666667f;
            if (x < -1.0f)
                return -0.6666667f;
            // x - x^3 / 3 reaches 1 - 1/3 = 0.667 at x = 1, the same value as the clamp, so the
            // curve has no jump there.
            return x - ((x * x) * x) / 3.0f;

        case satHardClip:
            if (x < -1.0f)
                return -1.0f;
            return x < 1.0f ? x : 1.0f;

        case satTube:
            // Asymmetric on purpose: the negative half approaches -2. A NaN takes this branch too.
            if (x >= 0.0f)
                return tanhApprox (x);
            // The negative half uses tanhApprox at half the input, then doubles it: x = -2 gives 2
            // * tanhApprox (-1) = -1.556.
            return 2.0f * tanhApprox (0.5f * x);

        default:
            return x;
    }
}

/** One band's drive stage, settled for a stretch of samples. */
struct DriveSettings
{
    float gain = 1.0f;      // g = 1 + 5d
    float makeUp = 1.0f;    // 1 + d
    float weightA = 1.0f;   // 1 - blend
    float weightB = 0.0f;   // blend
    int32_t typeA = satNone;
    int32_t typeB = satNone;
    bool active = false;    // d >= 0.001

    /** d is the band's drive times the engine's drive scale. */
    static DriveSettings make (float d, float blend, int32_t typeA, int32_t typeB) noexcept
    {
        DriveSettings s;
        // Example: d = 0.2 gives gain 2 and make-up 1.2. Any drive below 0.001 leaves the stage
        // inactive, and driveSample returns the input untouched.
        s.gain = 1.0f + 5.0f * d;
        s.makeUp = 1.0f + d;
        s.weightA = 1.0f - blend;
        s.weightB = blend;
        s.typeA = normaliseSatType (typeA);
        s.typeB = normaliseSatType (typeB);
        s.active = d >= 0.001f;
        return s;
    }
};

inline float driveSample (float x, const DriveSettings& d) noexcept
{
    if (! d.active)
        return x;

    const float y = d.gain * x;
    // Every curve is close to x near zero, so dividing by the gain undoes the push for small
    // signals and the net gain there is makeUp. Example: x = 0.5, d = 0.2, tanh only: y = 1, then
    // 0.778 / 2 * 1.2 = 0.467.
    return (saturate (y, d.typeA) * d.weightA + saturate (y, d.typeB) * d.weightB) / d.gain * d.makeUp;
}

namespace simd
{
    inline Vec4 tanhApprox (Vec4 x) noexcept
    {
        const auto num = (x * x + broadcast (27.0f)) * x;
        const auto den = broadcast (9.0f) * x * x + broadcast (27.0f);
        auto r = num / den;
        r = select (greater (x, broadcast (4.0f)), broadcast (1.0f), r);
        return select (less (x, broadcast (-4.0f)), broadcast (-1.0f), r);
    }

    inline Vec4 softClip (Vec4 x) noexcept
    {
        auto r = x - ((x * x) * x) / broadcast (3.0f);
        r = select (greater (x, broadcast (1.0f)), broadcast (0.6666667f), r);
        return select (less (x, broadcast (-1.0f)), broadcast (-0.6666667f), r);
    }

    inline Vec4 hardClip (Vec4 x) noexcept
    {
        return select (less (x, broadcast (-1.0f)), broadcast (-1.0f), minWith (x, broadcast (1.0f)));
    }

    inline Vec4 tube (Vec4 x) noexcept
    {
        const auto positive = greaterOrEqual (x, zero());
        // Negative lanes take half the input here and are doubled below, which matches the scalar
        // tube branch.
        const auto t = tanhApprox (select (positive, x, broadcast (0.5f) * x));
        return select (positive, t, broadcast (2.0f) * t);
    }

    template <int32_t type>
    inline Vec4 saturate (Vec4 x) noexcept
    {
        // Resolves the curve at compile time, so a loop with a fixed type runs no per-call switch
        // like the overload below.
        if constexpr (type == satTanh)          return tanhApprox (x);
        else if constexpr (type == satSoftClip) return softClip (x);
        else if constexpr (type == satHardClip) return hardClip (x);
        else if constexpr (type == satTube)     return tube (x);
        else                                    return x;
    }

    inline Vec4 saturate (Vec4 x, int32_t type) noexcept
    {
        switch (type)
        {
            case satTanh:     return tanhApprox (x);
            case satSoftClip: return softClip (x);
            case satHardClip: return hardClip (x);
            case satTube:     return tube (x);
            default:          return x;
        }
    }
} // namespace simd
} // namespace Varo
