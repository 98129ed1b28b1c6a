#include "ProcessorHarness.h"

#include <cstring>

// The chain's settled output, bit for bit, in the configurations a session plays most: the
// fingerprints below were taken from the processor before its chain moved into a class of its
// own, and hold the sound of every saved project to what it was. A changed fingerprint means a
// changed sound when nothing moves, which no change of the chain's inner layout may cause.
namespace
{
using namespace VaroTest;

struct SteadyCase
{
    const char* name;
    std::vector<std::pair<const char*, float>> settings;
    int block;
    juce::uint64 fingerprint;
};

void PrintTo (const SteadyCase& c, std::ostream* os) { *os << c.name; }

juce::uint64 fingerprintOf (const juce::AudioBuffer<float>& b)
{
    juce::uint64 hash = 1469598103934665603ull;
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int i = 0; i < b.getNumSamples(); ++i)
        {
            juce::uint32 bits;
            const float v = b.getSample (ch, i);
            std::memcpy (&bits, &v, sizeof bits);
            for (int k = 0; k < 4; ++k)
            {
                hash ^= (bits >> (8 * k)) & 0xffu;
                hash *= 1099511628211ull;
            }
        }
    return hash;
}

juce::uint64 renderSettled (const SteadyCase& c)
{
    Harness h;
    for (const auto& [id, value] : c.settings)
        h.set (id, value);
    h.prepare (48000.0, c.block);

    // Ramps end within 50 ms; the second half of the signal is the settled sound.
    auto signal = noise (24000, 0.2f);
    signal.addFrom (0, 0, sine (997.0, 48000.0, 24000, 0.2f, 1), 0, 0, 24000);
    h.process (signal);
    juce::AudioBuffer<float> settled (2, 12000);
    for (int ch = 0; ch < 2; ++ch)
        settled.copyFrom (ch, 0, signal, ch, 12000, 12000);
    return fingerprintOf (settled);
}

class SteadyState : public ::testing::TestWithParam<SteadyCase> {};

TEST_P (SteadyState, SoundsExactlyAsBefore)
{
    const auto& c = GetParam();
    const auto hash = renderSettled (c);
    RecordProperty ("fingerprint", std::to_string (hash));
    EXPECT_EQ (hash, c.fingerprint);
}

const SteadyCase steadyCases[] = {
    { "default_2x", {}, 512, 0x6ce693081583208cull },
    { "off_block64", { { "oversamplingFactor", 0.0f } }, 64, 0x90de027d4ffce82aull },
    { "x16_drive", { { "oversamplingFactor", 4.0f }, { "driveScale", 1.5f } }, 256, 0x547a8db4fd514b88ull },
    { "cut_filters_6_48", { { "oversamplingFactor", 0.0f }, { "highpassEnabled", 1.0f }, { "highpassSlope", 0.0f },
                            { "highpassFreq", 150.0f }, { "lowpassEnabled", 1.0f }, { "lowpassSlope", 3.0f },
                            { "lowpassFreq", 6000.0f } }, 512, 0x26b0c74a00412226ull },
    { "cut_filters_12_24_2x", { { "highpassEnabled", 1.0f }, { "highpassSlope", 1.0f }, { "highpassFreq", 300.0f },
                                { "lowpassEnabled", 1.0f }, { "lowpassSlope", 2.0f }, { "lowpassFreq", 20000.0f } }, 128, 0xf1fede852c6066b9ull },
    { "gains_and_half_mix_2x", { { "inputGain", 3.5f }, { "outputGain", -2.0f }, { "mix", 50.0f } }, 512, 0x26b5f2c2d849c197ull },
    { "half_mix_off", { { "oversamplingFactor", 0.0f }, { "mix", 30.0f }, { "gainScale", 2.0f } }, 100, 0x41ba0fb721004a43ull },
    { "morph_scaled_4x", { { "oversamplingFactor", 2.0f }, { "morph", 90.0f }, { "qScale", 1.5f },
                           { "scaleType", 1.0f }, { "scaleKey", 3.0f } }, 512, 0xab20e59d5cc1ccbbull },
    { "bypass_2x", { { "bypass", 1.0f } }, 512, 0x8e237e14eac0d1a2ull },
    { "clipping", { { "oversamplingFactor", 0.0f }, { "inputGain", 18.0f } }, 512, 0x46f9dd83e589b548ull },
};

INSTANTIATE_TEST_SUITE_P (Chain, SteadyState, ::testing::ValuesIn (steadyCases),
                          [] (const auto& p) { return std::string (p.param.name); });
} // namespace
