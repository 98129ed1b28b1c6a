// The analyser held against a straightforward rendering of the same measurement in double
// precision: the ring, the four unwindowed frames at fixed ring positions, a plain DFT of each,
// the averaged magnitudes per band, the tilt and the clamp.

#include "plugin/dsp/RealFft.h"
#include "plugin/dsp/SpectrumAnalyser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace
{
using Varo::SpectrumAnalyser;

constexpr double twoPi = 2.0 * juce::MathConstants<double>::pi;

// A double-precision model of the analyser: a 5120-slot ring, four 2048-sample frames at fixed
// ring slots, a plain DFT of each from one-period cos and sin tables, and per-band averages of the
// summed magnitudes.
class ReferenceAnalyser
{
public:
    explicit ReferenceAnalyser (double rate)
        : ring (5120, 0.0), cosTable (2048), sinTable (2048)
    {
        for (int i = 0; i < 2048; ++i)
        {
            cosTable[(size_t) i] = std::cos (twoPi * i / 2048.0);
            sinTable[(size_t) i] = std::sin (twoPi * i / 2048.0);
        }

        // The band layout is defined in single precision; kept so here.
        const float lo = std::log10 (20.0f), hi = std::log10 (20000.0f);

        for (int b = 0; b < 64; ++b)
        {
            // Centres are log-spaced from 20 Hz at band 0 to 20 kHz at band 63; each band's first
            // bin is its centre's bin position truncated and limited to 0..1023.
            centres[(size_t) b] = std::pow (10.0f, ((float) b / 63.0f) * (hi - lo) + lo);
            const float bin = centres[(size_t) b] * 2048.0f / (float) rate;
            bins[(size_t) b] = juce::jlimit (0, 1023, (int) bin);
        }
    }

    void push (const float* data, size_t n)
    {
        // Only the last 5120 samples of a block can survive, so earlier ones are skipped and
        // written advances only by those kept; a block of 6000 writes indices 880 to 5999.
        const size_t count = std::min (n, (size_t) 5120);

        for (size_t i = n - count; i < n; ++i)
            ring[(size_t) (written++ % 5120)] = (double) data[i];
    }

    std::vector<double> levels() const
    {
        std::vector<double> sum (1024, 0.0);

        // Frames start at ring slots 0, 1024, 2048 and 3072 whatever the write position, each
        // overlapping the next by half, with no window applied.
        for (int k = 0; k < 4; ++k)
        {
            for (int bin = 0; bin < 1024; ++bin)
            {
                double re = 0.0, im = 0.0;

                for (int n = 0; n < 2048; ++n)
                {
                    const auto x = ring[(size_t) (1024 * k + n)];
                    // Reducing bin x n modulo 2048 indexes the one-period tables; the product
                    // stays below 1023 x 2047, well within int.
                    const auto t = (size_t) ((bin * n) % 2048);
                    re += x * cosTable[t];
                    im -= x * sinTable[t];
                }

                sum[(size_t) bin] += std::sqrt (re * re + im * im);
            }
        }

        // Bands skipped below as empty keep this -90.
        std::vector<double> out (64, -90.0);

        for (int b = 0; b < 64; ++b)
        {
            // The last band runs up to bin 1024, the top of the half spectrum of a 2048-point
            // frame.
            const int start = bins[(size_t) b], end = b < 63 ? bins[(size_t) b + 1] : 1024;

            if (start >= end)
                continue;

            double s = 0.0;
            for (int bin = start; bin < end; ++bin)
                s += sum[(size_t) bin];

            // 8192 is four frames of 2048 samples and the x 2 folds in the mirrored half: a
            // full-scale sine centred on a bin gives 1024 per frame, 4096 summed, and 4096 / 8192
            // x 2 = 1, so 0 dB before the tilt of 4.5 dB per octave around 1 kHz (+4.5 at 2 kHz,
            // -4.5 at 500 Hz). The 1e-10 floor keeps log10 finite.
            const double level = 20.0 * std::log10 (std::max (1.0e-10, s / 8192.0 / (end - start) * 2.0))
                               + 4.5 * std::log2 ((double) centres[(size_t) b] / 1000.0);
            out[(size_t) b] = std::isnan (level) ? -90.0 : juce::jlimit (-90.0, 0.0, level);
        }

        return out;
    }

private:
    std::vector<double> ring, cosTable, sinTable;
    std::array<float, 64> centres {};
    std::array<int, 64> bins {};
    // Counts the samples written; its value modulo 5120 is the next ring slot.
    uint64_t written = 0;
};

//==============================================================================
using Generator = std::function<float (int index, double rate)>;

struct SignalCase
{
    const char* name;
    double rate;
    Generator signal;
    std::vector<int> blocks;   // pushed in turn, the spectrum read after each
};

void PrintTo (const SignalCase& c, std::ostream* os) { *os << c.name << " at " << c.rate; }

float noiseAt (int i, float amplitude)
{
    // A reproducible noise value per index, whatever the block layout.
    auto x = (uint32_t) i * 2654435761u + 12345u;
    x ^= x >> 15; x *= 2246822519u; x ^= x >> 13; x *= 3266489917u; x ^= x >> 16;
    // The low 24 bits divided by 2^23 give a value in [0, 2), shifted to [-1, 1) and then scaled
    // by amplitude.
    return amplitude * ((float) (x & 0xffffff) / (float) 0x800000 - 1.0f);
}

const float nan = std::numeric_limits<float>::quiet_NaN();

// For example repeat (512, 24) is 24 blocks of 512 samples.
std::vector<int> repeat (int size, int times) { return std::vector<int> ((size_t) times, size); }

// The impulse train's block sizes fall below, on and just past 1024, 2048 and 5120; the NaN at
// index 700 arrives in block 1 of 480 and is overwritten by sample 5820 in block 12, so levels are
// compared both while it sits in the ring and after it has left.
const SignalCase signalCases[] = {
    { "silence", 48000.0, [] (int, double) { return 0.0f; }, { 5120 } },
    { "full-scale sine centred on bin 37", 48000.0,
      [] (int i, double) { return (float) std::sin (twoPi * 37.0 * i / 2048.0); }, { 5120 } },
    { "1 kHz sine at -6 dBFS", 44100.0,
      [] (int i, double r) { return 0.5f * (float) std::sin (twoPi * 1000.0 * i / r); }, { 6000 } },
    { "white noise in blocks of 512", 48000.0, [] (int i, double) { return noiseAt (i, 0.5f); }, repeat (512, 24) },
    { "sine sweep in blocks of 333", 48000.0,
      [] (int i, double r) { const double t = i / r; return 0.7f * (float) std::sin (twoPi * 20.0 * 3.0 * (std::pow (1000.0, t / 3.0) - 1.0) / std::log (1000.0)); },
      repeat (333, 40) },
    { "impulse train in blocks of every size", 96000.0, [] (int i, double) { return i % 701 == 0 ? 1.0f : 0.0f; },
      { 1, 7, 64, 1023, 1024, 1025, 2048, 5119, 5120, 6000, 3, 4096 } },
    { "DC", 48000.0, [] (int, double) { return 0.5f; }, { 5120 } },
    { "alternating full scale (Nyquist)", 48000.0, [] (int i, double) { return i % 2 == 0 ? 1.0f : -1.0f; }, { 5120 } },
    { "noise near the floor", 48000.0, [] (int i, double) { return noiseAt (i, 3.0e-5f); }, { 5120 } },
    { "noise far above full scale", 48000.0, [] (int i, double) { return noiseAt (i, 1000.0f); }, { 5120 } },
    { "two tones 80 dB apart", 44100.0,
      [] (int i, double r) { return 0.9f * (float) std::sin (twoPi * 440.0 * i / r) + 9.0e-5f * (float) std::sin (twoPi * 9000.0 * i / r); },
      { 5120 } },
    { "a NaN that passes through the ring", 48000.0,
      [] (int i, double r) { return i == 700 ? nan : 0.3f * (float) std::sin (twoPi * 3000.0 * i / r); }, repeat (480, 14) },
};

class SpectrumAgainstReference : public ::testing::TestWithParam<SignalCase> {};

TEST_P (SpectrumAgainstReference, MatchesWithinFloatRounding)
{
    const auto& c = GetParam();
    SpectrumAnalyser analyser;
    analyser.prepare (c.rate);
    ReferenceAnalyser reference (c.rate);

    // index runs on across blocks, so the signal is one continuous sequence however it is split.
    int index = 0;

    for (size_t blockNumber = 0; blockNumber < c.blocks.size(); ++blockNumber)
    {
        std::vector<float> block ((size_t) c.blocks[blockNumber]);
        for (auto& x : block)
            x = c.signal (index++, c.rate);

        analyser.pushSamples (block.data(), block.size());
        reference.push (block.data(), block.size());

        std::vector<float> ours (64);
        analyser.computeSpectrum (ours.data(), ours.size());
        // The comparison follows every block, so a frame left stale between pushes shows up at
        // once.
        const auto expected = reference.levels();

        // Float rounding moves these levels by about 1e-5 dB at most; a frame left out or
        // transformed from the wrong samples moves them by tenths of a dB and more.
        for (size_t b = 0; b < 64; ++b)
            ASSERT_NEAR (ours[b], expected[b], 1.0e-3) << "band " << b << " after block " << blockNumber;
    }
}

INSTANTIATE_TEST_SUITE_P (Signals, SpectrumAgainstReference, ::testing::ValuesIn (signalCases),
                          [] (const auto& testInfo)
                          {
                              // Test names may only hold letters, digits and underscores, so every
                              // other character of the case name becomes an underscore.
                              std::string name = testInfo.param.name;
                              for (auto& ch : name)
                                  if (! std::isalnum ((unsigned char) ch))
                                      ch = '_';
                              return name;
                          });

//==============================================================================
// Frames whose samples did not change keep their transform; the levels must be exactly those
// of an analyser that transforms every frame of the same ring afresh.
TEST (SpectrumFrames, UnchangedFramesKeptGiveTheLevelsOfAFreshTransform)
{
    SpectrumAnalyser running;
    running.prepare (48000.0);
    std::vector<float> history;
    // Sizes below, on and above 1024, 2048 and 5120 make a push touch part of one frame, several
    // frames, or the whole ring, while 5120 and 6000 replace it entirely.
    const int sizes[] = { 512, 512, 100, 1, 1023, 2049, 700, 5120, 31, 6000, 512, 256, 4095 };

    for (int size : sizes)
    {
        std::vector<float> block ((size_t) size);
        for (auto& x : block)
        {
            // Each sample depends only on its absolute index, so history holds the full signal in
            // order.
            x = noiseAt ((int) history.size(), 0.4f) + 0.3f * (float) std::sin ((double) history.size() * 0.05);
            history.push_back (x);
        }

        running.pushSamples (block.data(), block.size());
        std::vector<float> ours (64);
        running.computeSpectrum (ours.data(), ours.size());

        // The same ring, written in one go at the same positions.
        SpectrumAnalyser fresh;
        fresh.prepare (48000.0);
        const auto kept = std::min (history.size(), (size_t) 5120);
        // Starting fresh kept samples before running's position puts them in the same ring slots;
        // after the first block of 512, running sits at 512, kept is 512 and fresh starts at 0.
        fresh.writePosition = running.writePosition - kept;
        fresh.pushSamples (history.data() + history.size() - kept, kept);
        std::vector<float> theirs (64);
        fresh.computeSpectrum (theirs.data(), theirs.size());

        // Exact equality: keeping a frame's transform must not change a single bit compared with
        // transforming it afresh.
        for (size_t b = 0; b < 64; ++b)
            ASSERT_EQ (ours[b], theirs[b]) << "band " << b << " after " << history.size() << " samples";
    }
}

TEST (SpectrumFrames, ReadingTwiceWithoutNewSamplesGivesTheSameLevels)
{
    SpectrumAnalyser a;
    a.prepare (44100.0);
    std::vector<float> block (3000);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = noiseAt ((int) i, 0.5f);
    a.pushSamples (block.data(), block.size());

    std::vector<float> first (64), second (64);
    a.computeSpectrum (first.data(), first.size());
    a.computeSpectrum (second.data(), second.size());
    // Reading the spectrum must not change any state that feeds the next reading.
    EXPECT_EQ (first, second);
}

//==============================================================================
// The transform itself, including the magnitudes of bin counts that do not fill a register.
TEST (RealFftMagnitudes, MatchAPlainDftForEveryBinCount)
{
    // Order 4 gives a 16-point transform.
    Varo::RealFft fft (4);
    ASSERT_EQ (fft.getSize(), 16);

    // The 0.25 offset gives bin 0 a clearly non-zero value.
    for (int i = 0; i < 16; ++i)
        fft.input()[i] = noiseAt (i, 1.0f) + 0.25f;

    fft.perform();

    // From no bins up to all nine distinct bins of a 16-point real transform, DC to Nyquist.
    for (int numBins = 0; numBins <= 9; ++numBins)
    {
        // One extra slot, preset to -1, catches a write past numBins.
        std::vector<float> mags ((size_t) numBins + 1, -1.0f);
        fft.magnitudes (mags.data(), numBins);

        for (int k = 0; k < numBins; ++k)
        {
            std::complex<double> x;
            // The plain DFT reads input() after perform, so this relies on perform leaving the
            // input buffer as it was.
            for (int n = 0; n < 16; ++n)
                x += (double) fft.input()[n] * std::polar (1.0, -twoPi * k * n / 16.0);

            // A relative tolerance, with an absolute 1e-5 floor for bins near zero.
            EXPECT_NEAR (mags[(size_t) k], std::abs (x), 1.0e-5 * (1.0 + std::abs (x))) << "bin " << k;
        }

        EXPECT_EQ (mags[(size_t) numBins], -1.0f) << "wrote past " << numBins << " bins";
    }
}
} // namespace
