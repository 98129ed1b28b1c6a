// The engine's oversampler against the framework's, sample for sample: the same half-band
// equiripple designs at maximum quality and the same whole-sample latency.

#include "DspTestHelpers.h"

#include "plugin/dsp/Oversampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#if (defined (__GNUC__) || defined (__clang__)) && defined (__x86_64__)
 #include <cpuid.h>
 // Set only for GCC or Clang on x86-64, where cpuid.h and inline xgetbv assembly exist; elsewhere
 // the register-state helper and its test are compiled out.
 #define VARO_TEST_XINUSE 1
#else
 #define VARO_TEST_XINUSE 0
#endif

namespace
{
using Varo::Oversampler;

// One test case: exponent is the power of two of the factor (1 to 4 gives 2x to 16x), and
// blockLengths is the sequence of block sizes, cycled in turn.
struct OversamplerCase
{
    size_t exponent;
    size_t channels;
    std::vector<int> blockLengths;
};

// Names each instance for gtest output; exponent 3 with 2 channels prints "8x, 2 channel(s)".
void PrintTo (const OversamplerCase& c, std::ostream* os) { *os << (1 << c.exponent) << "x, " << c.channels << " channel(s)"; }

class OversamplerAgainstFramework : public ::testing::TestWithParam<OversamplerCase> {};

TEST_P (OversamplerAgainstFramework, GivesIdenticalSamplesAndLatency)
{
    const auto c = GetParam();
    const size_t prepared = 512;

    // The two trailing true arguments ask the framework for maximum quality and whole-sample
    // latency, the settings ours must match.
    juce::dsp::Oversampling<float> theirs (c.channels, c.exponent,
                                           juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple, true, true);
    Oversampler ours (c.channels, c.exponent);
    // Both are prepared for 512 samples, and no block length in either list exceeds it.
    theirs.initProcessing (prepared);
    ours.initProcessing (prepared);

    // Compared before any audio has passed, so latency and factor must follow from construction
    // and preparation alone.
    EXPECT_EQ (ours.getLatencyInSamples(), theirs.getLatencyInSamples());
    EXPECT_EQ (ours.getOversamplingFactor(), theirs.getOversamplingFactor());

    // A fixed seed keeps failures repeatable; adding the exponent gives each factor different
    // noise.
    std::mt19937 rng (7u + (unsigned) c.exponent);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    juce::AudioBuffer<float> a ((int) c.channels, (int) prepared), b ((int) c.channels, (int) prepared);
    size_t blockIndex = 0;

    for (int round = 0; round < 60; ++round)
    {
        // Cycles the list: with hostLengths, rounds 0 to 3 take 512, 480, 128 and 512, and round 4
        // starts again at 512.
        const auto n = (size_t) c.blockLengths[blockIndex++ % c.blockLengths.size()];

        // Channel 0 gets 0.8 of the noise and the others 0.3, so mixed-up channels would not
        // match.
        for (int ch = 0; ch < (int) c.channels; ++ch)
            for (int i = 0; i < (int) n; ++i)
                a.setSample (ch, i, dist (rng) * (ch == 0 ? 0.8f : 0.3f));

        // Each round b is rebuilt as an exact copy of a, so both oversamplers start from the same
        // input.
        b.makeCopyOf (a, true);
        auto blockA = juce::dsp::AudioBlock<float> (a).getSubBlock (0, n);
        auto blockB = juce::dsp::AudioBlock<float> (b).getSubBlock (0, n);

        auto upA = ours.processSamplesUp (blockA);
        auto upB = theirs.processSamplesUp (blockB);
        // The counts must agree before sample-by-sample reads; with exponent 2 and n = 5, both
        // blocks hold 20 samples.
        ASSERT_EQ (upA.getNumSamples(), upB.getNumSamples());
        ASSERT_EQ (upA.getNumChannels(), upB.getNumChannels());

        for (size_t ch = 0; ch < c.channels; ++ch)
            for (size_t i = 0; i < upA.getNumSamples(); ++i)
            {
                // Exact equality, with no tolerance: ours must reproduce the framework's
                // arithmetic bit for bit.
                ASSERT_EQ (upA.getSample ((int) ch, (int) i), upB.getSample ((int) ch, (int) i))
                    << "up, round " << round << ", channel " << ch << ", sample " << i;

                // Something non-linear at the high rate, as the drive stages do.
                const auto y = std::tanh (3.0f * upA.getSample ((int) ch, (int) i));
                // The same y goes to both, taken from upA once its value has been shown equal to
                // upB's, so the down stages also start from identical data.
                upA.setSample ((int) ch, (int) i, y);
                upB.setSample ((int) ch, (int) i, y);
            }

        // Downsampling writes back into a and b through the sub-blocks, and only the first n
        // samples are compared.
        ours.processSamplesDown (blockA);
        theirs.processSamplesDown (blockB);

        for (int ch = 0; ch < (int) c.channels; ++ch)
            for (int i = 0; i < (int) n; ++i)
                ASSERT_EQ (a.getSample (ch, i), b.getSample (ch, i)) << "down, round " << round << ", channel " << ch << ", sample " << i;

        // A reset at round 40 must clear both filter states alike, since rounds 41 to 59 still
        // compare exactly.
        if (round == 40)
        {
            ours.reset();
            theirs.reset();
        }
    }
}

const std::vector<int> hostLengths { 512, 480, 128, 512 };
// Single samples, primes and the full 512 carry filter state across awkward block edges.
const std::vector<int> oddLengths { 1, 2, 3, 4, 5, 7, 8, 9, 31, 64, 100, 511, 512, 13 };

INSTANTIATE_TEST_SUITE_P (Factors, OversamplerAgainstFramework, ::testing::Values (
    OversamplerCase { 1, 2, hostLengths },
    OversamplerCase { 1, 1, oddLengths },
    OversamplerCase { 1, 2, oddLengths },
    OversamplerCase { 2, 2, oddLengths },
    OversamplerCase { 3, 1, hostLengths },
    OversamplerCase { 3, 2, oddLengths },
    OversamplerCase { 4, 2, hostLengths },
    OversamplerCase { 4, 1, oddLengths }));

// Without initProcessing, ours returns an empty up block, and the later down call leaves the
// buffer as it was.
TEST (Oversampler, BeforePreparationGivesAnEmptyBlockAndLeavesTheOutputAlone)
{
    Oversampler os (2, 1);
    juce::AudioBuffer<float> buffer (2, 16);
    buffer.clear();
    buffer.setSample (0, 3, 0.5f);
    juce::dsp::AudioBlock<float> block (buffer);

    EXPECT_EQ (os.processSamplesUp (block).getNumSamples(), 0u);
    os.processSamplesDown (block);
    EXPECT_EQ (buffer.getSample (0, 3), 0.5f);
}

#if VARO_TEST_XINUSE
// Whether the upper halves of the vector registers are in use (XGETBV with ECX = 1, bit 2), or
// -1 where the processor cannot tell.
int upperHalvesInUse()
{
    unsigned a = 0, b = 0, c = 0, d = 0;

    // CPUID leaf 0xD, sub-leaf 1, EAX bit 2 reports whether XGETBV accepts ECX = 1; without it the
    // state cannot be read.
    if (__get_cpuid_count (0xd, 1, &a, &b, &c, &d) == 0 || (a & 4u) == 0)
        return -1;

    unsigned lo = 0, hi = 0;
    // With ECX = 1, XGETBV returns the in-use state bitmap in EDX:EAX, and bit 2 of EAX is the one
    // for the upper halves.
    asm volatile ("xgetbv" : "=a" (lo), "=d" (hi) : "c" (1u));
    return (lo & 4u) != 0 ? 1 : 0;
}

// Wide registers left dirty make every later SSE instruction of the thread slow (the host's
// included); the oversampler must hand the thread back with them clean.
TEST (Oversampler, LeavesTheUpperHalvesOfTheVectorRegistersClean)
{
    unsigned a = 0, b = 0, c = 0, d = 0;

    // CPUID leaf 1 reports AVX in ECX; without it no wide register can be dirtied.
    if (__get_cpuid (1, &a, &b, &c, &d) == 0 || (c & bit_AVX) == 0)
        GTEST_SKIP() << "no AVX";

    // Whether this processor reports the state at all: dirty it, look, clean it, look.
    asm volatile ("vpcmpeqd %%ymm1, %%ymm1, %%ymm1" ::: "xmm1");
    const int dirty = upperHalvesInUse();
    asm volatile ("vzeroupper" ::: "xmm0", "xmm1");
    const int clean = upperHalvesInUse();

    // Only a processor that reads 1 when dirty and 0 when clean makes the checks below mean
    // anything.
    if (dirty != 1 || clean != 0)
        GTEST_SKIP() << "the processor does not report the registers' state";

    Oversampler os (2, 1);
    os.initProcessing (512);
    juce::AudioBuffer<float> buffer (2, 100);
    for (int i = 0; i < 100; ++i)
        buffer.setSample (0, i, 0.5f), buffer.setSample (1, i, -0.25f);

    juce::dsp::AudioBlock<float> block (buffer);
    os.processSamplesUp (block);
    // Each call is checked on its own, so a failure names the direction that left the registers
    // dirty.
    EXPECT_EQ (upperHalvesInUse(), 0) << "after upsampling";
    os.processSamplesDown (block);
    EXPECT_EQ (upperHalvesInUse(), 0) << "after downsampling";

    // The whole engine, driven bands included, at the base rate and oversampled.
    for (int index : { 0, 1, 3 })
    {
        // Indices 0, 1 and 3 cover the base rate and two oversampling settings through the whole
        // engine.
        Varo::EqEngine engine;
        Varo::test::prepare (engine, 48000.0, 512, 2, index);
        engine.applyBandSet (Varo::test::spreadBands (24, 3.0f, true, 0.5f));
        auto s = Varo::test::noise (2, 512, 0.5f);
        Varo::test::processInBlocks (engine, s, 512);
        EXPECT_EQ (upperHalvesInUse(), 0) << "after the engine, oversampling index " << index;
    }
}
#endif
} // namespace
