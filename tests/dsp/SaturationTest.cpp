#include "plugin/dsp/EqEngine.h"

#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
using Varo::EqEngine;

struct CurveCase
{
    int32_t satType;   // tanhItself: the shared curve rather than a satType
    float x;
    float expected;
};

constexpr int32_t tanhItself = 1000;

class SaturationCurve : public ::testing::TestWithParam<CurveCase> {};

TEST_P (SaturationCurve, GivesTheTabulatedValue)
{
    const auto c = GetParam();
    const float y = c.satType == tanhItself ? EqEngine::tanhApprox (c.x) : EqEngine::saturate (c.x, c.satType);
    EXPECT_FLOAT_EQ (y, c.expected) << "satType " << c.satType << ", x = " << c.x;
}

INSTANTIATE_TEST_SUITE_P (Table, SaturationCurve, ::testing::Values (
    CurveCase { tanhItself, 0.0f, 0.0f },
    CurveCase { tanhItself, 3.0f, 1.0f },
    CurveCase { tanhItself, 4.0f, 172.0f / 171.0f },   // the rational part overshoots just before the hold
    CurveCase { tanhItself, 4.001f, 1.0f },
    CurveCase { tanhItself, -4.001f, -1.0f },
    CurveCase { tanhItself, -5.0f, -1.0f },
    CurveCase { tanhItself, -3.0f, -1.0f },
    CurveCase { 1, 3.0f, 1.0f },
    CurveCase { 1, 100.0f, 1.0f },
    CurveCase { 2, 1.0f, 2.0f / 3.0f },
    CurveCase { 2, 1.0001f, 0.6666667f },
    CurveCase { 2, -7.0f, -0.6666667f },
    CurveCase { 2, 0.5f, 0.5f - 0.125f / 3.0f },
    CurveCase { 3, -3.0f, -1.0f },
    CurveCase { 3, 3.0f, 1.0f },
    CurveCase { 3, 0.25f, 0.25f },
    CurveCase { 4, 2.0f, (8.0f + 54.0f) / (36.0f + 27.0f) },
    CurveCase { 4, -10.0f, -2.0f },            // asymmetric: the negative half reaches -2
    CurveCase { 4, -2.0f, 2.0f * (-28.0f / 36.0f) },
    CurveCase { 0, 12.5f, 12.5f },
    CurveCase { 7, -3.25f, -3.25f },           // unknown codes act as "none"
    CurveCase { -5, 9.0f, 9.0f }));

// The vectorised curves must give the scalar curves' values bit for bit, or the fast path and
// the reference drift apart.
TEST (SaturationCurve, VectorCurvesMatchScalarBitForBit)
{
    std::vector<float> xs;
    for (int i = -2000; i <= 2000; ++i)
        xs.push_back ((float) i * 0.005f);

    for (float special : { 4.0f, -4.0f, 1.0f, -1.0f, std::nextafter (4.0f, 5.0f), std::nextafter (-1.0f, -2.0f),
                           1.0e30f, -1.0e30f, std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN() })
        xs.push_back (special);

    while (xs.size() % 4 != 0)
        xs.push_back (0.0f);

    for (int32_t type = 0; type <= 4; ++type)
    {
        for (size_t i = 0; i < xs.size(); i += 4)
        {
            float out[4];
            Varo::simd::store (out, Varo::simd::saturate (Varo::simd::load (&xs[i]), type));

            for (size_t l = 0; l < 4; ++l)
            {
                const float expected = Varo::saturate (xs[i + l], type);

                if (std::isnan (expected))
                    EXPECT_TRUE (std::isnan (out[l])) << "type " << type << " x " << xs[i + l];
                else
                    EXPECT_EQ (std::memcmp (&out[l], &expected, sizeof (float)), 0)
                        << "type " << type << " x " << xs[i + l] << ": " << out[l] << " vs " << expected;
            }
        }
    }
}

struct DriveCase
{
    float d;
    float blend;
    int32_t typeA, typeB;
    float x;
    float expected;
    float tolerance;
};

class DriveStage : public ::testing::TestWithParam<DriveCase> {};

TEST_P (DriveStage, FollowsTheFormula)
{
    const auto c = GetParam();
    const auto settings = Varo::DriveSettings::make (c.d, c.blend, c.typeA, c.typeB);
    EXPECT_NEAR (Varo::driveSample (c.x, settings), c.expected, c.tolerance)
        << "d " << c.d << " blend " << c.blend << " x " << c.x;
}

INSTANTIATE_TEST_SUITE_P (Table, DriveStage, ::testing::Values (
    // Below 0.001 the stage passes the sample unchanged, whatever the curves.
    DriveCase { 0.0009f, 0.5f, 3, 3, 5.0f, 5.0f, 0.0f },
    DriveCase { 0.0f, 0.0f, 1, 1, -2.0f, -2.0f, 0.0f },
    // Both curves "none": a plain gain of 1 + d.
    DriveCase { 0.5f, 0.3f, 0, 0, 0.2f, 0.3f, 1.0e-6f },
    DriveCase { 2.0f, 1.0f, 0, 7, -0.4f, -1.2f, 1.0e-6f },
    // Every curve has slope 1 at 0, so small signals see 1 + d.
    DriveCase { 0.3f, 0.0f, 1, 0, 1.0e-4f, 1.3e-4f, 1.0e-9f },
    DriveCase { 0.3f, 1.0f, 0, 2, 1.0e-4f, 1.3e-4f, 1.0e-9f },
    DriveCase { 0.3f, 0.5f, 4, 3, -1.0e-4f, -1.3e-4f, 1.0e-9f },
    // Hard clip at full blend: g = 3, y = 3 clips to 1, then / 3 x 1.4.
    DriveCase { 0.4f, 1.0f, 0, 3, 1.0f, 1.4f / 3.0f, 1.0e-6f },
    // Half way between "none" and hard clip: (3 x 0.5 + 1 x 0.5) / 3 x 1.4.
    DriveCase { 0.4f, 0.5f, 0, 3, 1.0f, 2.0f / 3.0f * 1.4f, 1.0e-6f }));
} // namespace
