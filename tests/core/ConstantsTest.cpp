/*
 * Tests the decibel-to-gain table and its lookup, two named constants, and decibelsToGain. The
 * table is a grid of tenths of a decibel from -102.4 to +102.4 dB, with 0 dB at entry 1024.
 */
#include "plugin/VaroConstants.h"

#include <gtest/gtest.h>
#include <cmath>
#include <limits>

namespace
{
float entry (int i) { return Varo::dbToGainTable()[(size_t) i]; }

TEST (DbToGainTable, HasTheGridOfTenthsOfADecibel)
{
    // 2049 = 2 * 1024 + 1 entries: entry i holds (i - 1024) / 10 dB.
    EXPECT_EQ (Varo::dbToGainTable().size(), 2049u);
    EXPECT_EQ (entry (1024), 1.0f);
    EXPECT_NEAR (entry (0), std::pow (10.0f, -102.4f / 20.0f), 1e-10f);
    EXPECT_NEAR (entry (2048), std::pow (10.0f, 102.4f / 20.0f), 1e-1f);
    // Entry 1084 is +6.0 dB, and 10^(6/20) ≈ 1.99526.
    EXPECT_NEAR (entry (1024 + 60), 1.99526f, 1e-5f); // +6 dB
}

struct LookupCase { float dB; int expectedEntry; };

class DbToGainLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P (DbToGainLookup, ReadsTheTruncatedClampedEntry)
{
    const auto c = GetParam();
    EXPECT_EQ (Varo::dbToGainLookup (c.dB), entry (c.expectedEntry)) << "dB = " << c.dB;
}

// -3.05 dB lands at 1024 - 30.5 = 993.5 and truncates to 993. Values out of range, including
// infinities, clamp to the ends, and NaN reads entry 0.
INSTANTIATE_TEST_SUITE_P (Table, DbToGainLookup, ::testing::Values (
    LookupCase { 0.0f, 1024 },
    LookupCase { -200.0f, 0 },
    LookupCase { 200.0f, 2048 },
    LookupCase { -3.05f, 993 },      // -3.1 dB: quantised downward
    LookupCase { -102.4f, 0 },
    LookupCase { 102.4f, 2048 },
    LookupCase { 1.0e30f, 2048 },
    LookupCase { -1.0e30f, 0 },
    LookupCase { std::numeric_limits<float>::infinity(), 2048 },
    LookupCase { -std::numeric_limits<float>::infinity(), 0 },
    LookupCase { std::numeric_limits<float>::quiet_NaN(), 0 }));

TEST (Constants, NamesAndAddresses)
{
    EXPECT_EQ (Varo::defaultPresetName, juce::String ("Basic 4-Band Morph"));
    EXPECT_TRUE (Varo::devServerUrl.startsWith ("http://localhost:"));
    EXPECT_TRUE (Varo::devServerUrl.endsWithChar ('/'));
}

TEST (GainConversion, SilenceAtOrBelowMinus100)
{
    // The result is exactly zero at -100 dB and below, not 10^-5.
    EXPECT_EQ (Varo::decibelsToGain (-100.0f), 0.0f);
    EXPECT_EQ (Varo::decibelsToGain (-150.0f), 0.0f);
    EXPECT_FLOAT_EQ (Varo::decibelsToGain (0.0f), 1.0f);
    // 20·log10(0.5) ≈ -6.0206 dB.
    EXPECT_NEAR (Varo::decibelsToGain (-6.0206f), 0.5f, 1e-5f);
}
} // namespace
