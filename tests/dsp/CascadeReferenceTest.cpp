// The engine's vectorised paths held against a plain, sample-by-sample rendering of the same
// processing with the framework's own filter and oversampler classes.

#include "DspTestHelpers.h"


#include <gtest/gtest.h>

namespace
{
using namespace Varo;
using namespace Varo::test;

/** Straightforward band processing: new coefficient objects from the framework's maker,
    IIR::Filter::processSample, the drive formula written out, one filter per band and channel. */
class ReferenceEngine
{
public:
    ReferenceEngine (double rate, int blockSize, int channels, int oversamplingIndex)
        : sampleRate (rate), numChannels (juce::jmin (2, channels)), index (oversamplingIndex)
    {
        for (auto& perBand : filters)
            for (auto& f : perBand)
            {
                f.coefficients = juce::dsp::IIR::Coefficients<float>::makePeakFilter (rate, 1000.0f, 1.0f, 1.0f);
                f.reset();
            }

        if (index > 0)
        {
            oversampler = std::make_unique<juce::dsp::Oversampling<float>> (
                (size_t) numChannels, (size_t) index, juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple, true, true);
            oversampler->initProcessing ((size_t) blockSize);
        }
    }

    /** Processes one block with a copy of the engine's bank, advancing that copy's ramps. While
        bands glide, their coefficients are made exactly every rampFrame samples (for the values at the
        frame's end) and follow the straight line from the frame's start every 8 samples; the
        oversampled path's peak filters follow the same sub-blocks after all drive stages. */
    void process (const juce::dsp::AudioBlock<float>& block, bool ramping, EqBank& bank, int numBands, float driveScale)
    {
        const int n = (int) block.getNumSamples();
        frameLength = frameElapsed = 0;

        if (index == 0)
        {
            if (! ramping)
            {
                for (int b = 0; b < numBands; ++b)
                {
                    setCoefficients (bank, b);
                    for (int c = 0; c < numChannels; ++c)
                        for (int i = 0; i < n; ++i)
                        {
                            auto& x = block.getChannelPointer ((size_t) c)[i];
                            x = filters[(size_t) b][(size_t) c].processSample (drive (x, bank.bands[(size_t) b], driveScale));
                        }
                }
            }
            else
            {
                for (int start = 0; start < n; start += 8)
                {
                    const int len = juce::jmin (8, n - start);
                    advance (bank, numBands, len, n - start);
                    for (int b = 0; b < numBands; ++b)
                        useCoefficients (b, current[(size_t) b]);

                    for (int i = start; i < start + len; ++i)
                        for (int c = 0; c < numChannels; ++c)
                        {
                            auto& x = block.getChannelPointer ((size_t) c)[i];
                            for (int b = 0; b < numBands; ++b)
                                x = filters[(size_t) b][(size_t) c].processSample (drive (x, bank.bands[(size_t) b], driveScale));
                        }
                }
            }
        }
        else
        {
            const int k = 1 << index;
            auto up = oversampler->processSamplesUp (block);
            std::vector<std::array<Made, maxEqBands>> perSubBlock;

            for (int start = 0; start < n; start += (ramping ? 8 : n))
            {
                const int len = ramping ? juce::jmin (8, n - start) : n;

                if (ramping)
                {
                    advance (bank, numBands, len, n - start);
                    perSubBlock.push_back (current);
                }

                for (int c = 0; c < numChannels; ++c)
                    for (int i = start * k; i < (start + len) * k; ++i)
                    {
                        auto& x = up.getChannelPointer ((size_t) c)[i];
                        for (int b = 0; b < numBands; ++b)
                            x = drive (x, bank.bands[(size_t) b], driveScale);
                    }
            }

            auto out = block;
            oversampler->processSamplesDown (out);

            for (int b = 0; b < numBands; ++b)
            {
                if (! ramping)
                    setCoefficients (bank, b);

                for (int start = 0; start < n; start += (ramping ? 8 : n))
                {
                    const int len = ramping ? juce::jmin (8, n - start) : n;
                    if (ramping)
                        useCoefficients (b, perSubBlock[(size_t) (start / 8)][(size_t) b]);

                    for (int c = 0; c < numChannels; ++c)
                        for (int i = start; i < start + len; ++i)
                        {
                            auto& x = block.getChannelPointer ((size_t) c)[i];
                            x = filters[(size_t) b][(size_t) c].processSample (x);
                        }
                }
            }
        }

        for (auto& perBand : filters)
            for (auto& f : perBand)
                f.snapToZero();
    }

private:
    using Made = std::array<float, 5>; // b0, b1, b2, a1, a2 (a0 divided out)

    static float drive (float x, const EqBand& band, float driveScale)
    {
        const float d = band.drive.getCurrentValue() * driveScale;
        if (d < 0.001f)
            return x;

        const float blend = band.blend.getCurrentValue();
        const float g = 1.0f + 5.0f * d;
        const float y = g * x;
        return (saturate (y, band.satTypeA) * (1.0f - blend) + saturate (y, band.satTypeB) * blend) / g * (1.0f + d);
    }

    Made exact (const EqBand& band) const
    {
        const float f = band.freq.getCurrentValue();
        const float F = f < 20.0f ? 20.0f : (float) juce::jmin ((double) f, 0.49 * sampleRate);
        const float Q = juce::jmax (band.q.getCurrentValue(), 0.1f);
        const float G = std::pow (10.0f, juce::jlimit (-102.4f, 102.4f, band.gain.getCurrentValue()) * 0.05f);
        const auto made = juce::dsp::IIR::Coefficients<float>::makePeakFilter (sampleRate, F, Q, G);
        const auto* raw = made->getRawCoefficients();
        return { raw[0], raw[1], raw[2], raw[3], raw[4] };
    }

    void useCoefficients (int b, const Made& c)
    {
        for (auto& filter : filters[(size_t) b])
        {
            auto* raw = filter.coefficients->getRawCoefficients();
            std::copy (c.begin(), c.end(), raw);
        }
    }

    void setCoefficients (const EqBank& bank, int b)
    {
        current[(size_t) b] = exact (bank.bands[(size_t) b]);
        useCoefficients (b, current[(size_t) b]);
    }

    void advance (EqBank& bank, int numBands, int steps, int leftInBlock)
    {
        if (frameElapsed >= frameLength)
        {
            frameLength = juce::jmin ((int) EqEngine::rampFrame, leftInBlock);
            frameElapsed = 0;

            for (int b = 0; b < numBands; ++b)
            {
                auto& band = bank.bands[(size_t) b];
                gliding[(size_t) b] = band.freq.isSmoothing() || band.q.isSmoothing() || band.gain.isSmoothing();
                if (! gliding[(size_t) b])
                    continue;

                from[(size_t) b] = exact (band);
                band.freq.skip (frameLength);
                band.q.skip (frameLength);
                band.gain.skip (frameLength);
                to[(size_t) b] = exact (band);
            }
        }

        frameElapsed += steps;
        const float t = (float) frameElapsed / (float) frameLength;

        for (int b = 0; b < numBands; ++b)
        {
            auto& band = bank.bands[(size_t) b];
            band.drive.skip (steps);
            band.blend.skip (steps);

            if (! gliding[(size_t) b])
                continue;

            for (size_t j = 0; j < 5; ++j)
                current[(size_t) b][j] = frameElapsed >= frameLength ? to[(size_t) b][j]
                                                                     : from[(size_t) b][j] + (to[(size_t) b][j] - from[(size_t) b][j]) * t;
        }
    }

    std::array<Made, maxEqBands> current {}, from {}, to {};
    std::array<bool, maxEqBands> gliding {};
    int frameLength = 0, frameElapsed = 0;

    double sampleRate;
    int numChannels;
    int index;
    std::array<std::array<juce::dsp::IIR::Filter<float>, 2>, maxEqBands> filters;
    std::unique_ptr<juce::dsp::Oversampling<float>> oversampler;
};

struct Scenario
{
    int oversamplingIndex;
    int channels;
    int numBands;
    bool drive;
    std::vector<int> blockLengths;
};

class FastPathAgainstReference : public ::testing::TestWithParam<Scenario> {};

TEST_P (FastPathAgainstReference, GivesTheSameSamples)
{
    const auto sc = GetParam();
    const double rate = 48000.0;
    const int prepared = 512;

    EqEngine engine;
    prepare (engine, rate, prepared, sc.channels, sc.oversamplingIndex);
    ReferenceEngine reference (rate, prepared, sc.channels, sc.oversamplingIndex);

    std::mt19937 rng (1234u + (unsigned) sc.numBands);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);

    auto randomSet = [&] (bool immediate)
    {
        BandSet set;
        set.numBands = sc.numBands;
        set.immediate = immediate;
        set.driveScale = sc.drive ? 0.5f + unit (rng) : 0.0f;

        for (int i = 0; i < sc.numBands; ++i)
            set.bands[(size_t) i] = band (30.0f * std::pow (700.0f, unit (rng)), 0.3f + 4.0f * unit (rng),
                                          -18.0f + 36.0f * unit (rng), unit (rng),
                                          (int32_t) (unit (rng) * 5.0f), (int32_t) (unit (rng) * 5.0f),
                                          unit (rng), (int32_t) (unit (rng) * 3.0f));
        return set;
    };

    engine.applyBandSet (randomSet (true));

    int position = 0;
    const int total = 12000;
    auto input = noise (sc.channels, total, 0.7f, 99);
    auto expected = input;
    size_t blockIndex = 0;
    float worst = 0.0f;

    while (position < total)
    {
        const int n = juce::jmin (sc.blockLengths[blockIndex++ % sc.blockLengths.size()], total - position);

        // New targets now and then, at times in the middle of a ramp; an immediate set too.
        if (blockIndex % 9 == 3)
            engine.applyBandSet (randomSet (false));
        else if (blockIndex % 23 == 22)
            engine.applyBandSet (randomSet (true));

        EqBank bankCopy = engine.banks[(size_t) engine.activeBank];
        const bool ramping = engine.isRamping();
        reference.process (expected.block (position, n), ramping, bankCopy, engine.numBands, engine.driveScale);
        engine.process (input.block (position, n));

        for (int c = 0; c < sc.channels; ++c)
            for (int i = position; i < position + n; ++i)
            {
                const auto a = input.data[(size_t) c][(size_t) i];
                const auto b = expected.data[(size_t) c][(size_t) i];
                worst = juce::jmax (worst, std::abs (a - b) / juce::jmax (1.0f, std::abs (b)));
            }

        // The ramps advance exactly as the reference's copy did.
        const auto& live = engine.banks[(size_t) engine.activeBank];
        for (int b = 0; b < engine.numBands; ++b)
        {
            ASSERT_EQ (live.bands[(size_t) b].freq.getCurrentValue(), bankCopy.bands[(size_t) b].freq.getCurrentValue());
            ASSERT_EQ (live.bands[(size_t) b].blend.getCurrentValue(), bankCopy.bands[(size_t) b].blend.getCurrentValue());
        }

        position += n;
    }

    EXPECT_LE (worst, 1.0e-6f);
}

const std::vector<int> mixedLengths { 512, 1, 7, 8, 15, 16, 17, 33, 100, 256, 3, 64 };
const std::vector<int> hostLengths { 480, 512, 128 };

INSTANTIATE_TEST_SUITE_P (Scenarios, FastPathAgainstReference, ::testing::Values (
    Scenario { 0, 2, 24, false, hostLengths },
    Scenario { 0, 2, 24, true, hostLengths },
    Scenario { 0, 2, 24, true, mixedLengths },
    Scenario { 0, 1, 24, true, mixedLengths },
    Scenario { 0, 2, 1, true, mixedLengths },
    Scenario { 0, 2, 2, false, mixedLengths },
    Scenario { 0, 2, 3, true, mixedLengths },
    Scenario { 0, 1, 7, false, mixedLengths },
    Scenario { 0, 2, 13, true, mixedLengths },
    Scenario { 1, 2, 24, true, hostLengths },
    Scenario { 1, 1, 5, true, mixedLengths },
    Scenario { 2, 2, 24, true, mixedLengths },
    Scenario { 3, 2, 6, true, hostLengths },
    Scenario { 4, 2, 24, true, hostLengths },
    Scenario { 4, 1, 3, false, mixedLengths }));

//==============================================================================
// Both schedules of the band cascade against each other directly, including stretches shorter
// than the skewed schedule's fill and drain.
TEST (CascadeSchedules, SkewedAndSerialAgreeForEveryLengthAndBandCount)
{
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);

    for (int numBands = 1; numBands <= maxEqBands; ++numBands)
    {
        for (bool stereo : { false, true })
        {
            CascadePlan plan;
            plan.numBands = numBands;

            for (int b = 0; b < numBands; ++b)
            {
                plan.coefficients[(size_t) b] = EqEngine::makeBandCoefficients (44100.0, 30.0f * std::pow (600.0f, unit (rng)),
                                                                                0.5f + 3.0f * unit (rng), -12.0f + 24.0f * unit (rng));
                plan.drive[(size_t) b] = DriveSettings::make (unit (rng) < 0.7f ? unit (rng) : 0.0f, unit (rng),
                                                              (int32_t) (unit (rng) * 5.0f), (int32_t) (unit (rng) * 5.0f));
                plan.anyDrive = plan.anyDrive || plan.drive[(size_t) b].active;
            }

            CascadeState serialState, skewedState;
            for (int i = 0; i < maxEqBands * 2; ++i)
                serialState.s1[i] = skewedState.s1[i] = 0.01f * (float) i;

            for (int n : { 1, 2, 5, 16, 23, 24, 25, 40, 300 })
            {
                auto a = noise (2, n, 0.8f, (unsigned) (n + numBands));
                auto b = a;
                detail::runCascadeSerial (plan, serialState, a.pointers[0], stereo ? a.pointers[1] : nullptr, n, true);
                detail::runCascadeSkewed (plan, skewedState, b.pointers[0], stereo ? b.pointers[1] : nullptr, n, true);

                ASSERT_EQ (a.data, b.data) << numBands << " bands, " << n << " samples, stereo " << stereo;
            }

            for (int i = 0; i < maxEqBands * 2; ++i)
            {
                ASSERT_EQ (serialState.s1[i], skewedState.s1[i]) << numBands << " bands, memory " << i;
                ASSERT_EQ (serialState.s2[i], skewedState.s2[i]) << numBands << " bands, memory " << i;
            }
        }
    }
}

// The oversampled drive stages (eight or four lanes, whichever the processor runs) against the
// scalar formula, bit for bit, for every pair of curves and lengths that leave a tail.
TEST (DriveStages, MatchTheScalarFormulaForEveryPairOfCurves)
{
    for (int32_t a = 0; a <= 5; ++a)
    {
        for (int32_t b = 0; b <= 5; ++b)
        {
            CascadePlan plan;
            plan.numBands = 3;

            for (int band = 0; band < 3; ++band)
                plan.drive[(size_t) band] = DriveSettings::make (0.2f + 0.7f * (float) band, 0.35f, a, (b + band) % 6);

            plan.anyDrive = true;

            for (int n : { 1, 7, 8, 13, 64 })
            {
                auto signal = noise (2, n, 1.5f, (unsigned) (a * 7 + b + n));
                auto expected = signal;

                for (auto& ch : expected.data)
                    for (auto& x : ch)
                        for (int band = 0; band < 3; ++band)
                            x = driveSample (x, plan.drive[(size_t) band]);

                runDriveStages (plan, signal.pointers.data(), 2, n);
                ASSERT_EQ (signal.data, expected.data) << "curves " << a << " and " << b << ", " << n << " samples";
            }
        }
    }
}
} // namespace
