#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include "plugin/dsp/BandCascade.h"
#include "plugin/dsp/BandSet.h"
#include "plugin/dsp/Oversampler.h"
#include "presets/Preset.h"

#include <array>
#include <memory>

namespace Varo
{
/** One band of a bank: ramped values, the two saturation curves it blends, and the lower state
    index of the span its blend belongs to. */
struct EqBand
{
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Multiplicative> freq { 1000.0f };
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> q { 1.0f };
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> gain { 0.0f };
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> drive { 0.0f };
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> blend { 0.0f };
    int32_t satTypeA = 0;
    int32_t satTypeB = 0;
    int32_t lowerStateIndex = 0;

    bool isRamping() const noexcept
    {
        return freq.isSmoothing() || q.isSmoothing() || gain.isSmoothing() || drive.isSmoothing() || blend.isSmoothing();
    }
};

/** Band values and peak-filter coefficients. The filters' running memory is not here: it
    belongs to the engine, one per band and channel, so a bank flip never brings back old
    history. */
struct EqBank
{
    std::array<EqBand, maxEqBands> bands;
    std::array<PeakCoefficients, maxEqBands> coefficients {};

    // The band values (frequency, q, gain in dB) each band's coefficients were made from (at the
    // current rate); unchanged values are not made again.
    struct Made { float f = -1.0f, q = -1.0f, g = -1.0f; };
    std::array<Made, maxEqBands> made {};
};

/** The equaliser core: up to 24 bands, each a drive stage followed by a peak filter, in two
    banks; the drive stages optionally oversampled.

    Only one thread at a time may use an engine: the thread running the block while the processor
    is prepared, or whichever thread prepares it while no block is being processed. */
class EqEngine
{
public:
    static constexpr int maxBands = maxEqBands;
    static constexpr int maxChannels = 2;
    static constexpr int rampSubBlock = 8;
    static constexpr int rampFrame = 256;
    static constexpr int numOversamplers = 4;

    EqEngine();
    ~EqEngine();

    /** Stores rate, block size and channels (at most 2), ends every ramp, clears the filter
        memory and rebuilds the four oversamplers. Not real-time safe. */
    void prepare (const juce::dsp::ProcessSpec& spec);

    /** Clears the filter memory and every oversampler's history (after a bypass, say). */
    void reset() noexcept;

    /** Latency in samples of the selected oversampler (0 when off or not built). */
    float getLatencySamples() const noexcept;
    float getLatencySamplesFor (int oversamplingIndexToUse) const noexcept;

    /** Sets one band of one bank at once (no ramp). Band indices outside 0..23 are ignored. */
    void setBandImmediately (int bankIndex, int bandIndex, const EqPoint& point,
                             int32_t satTypeA, int32_t satTypeB, float blend, int32_t lowerStateIndex = 0) noexcept;

    /** Gives one band of one bank ramp targets; the curves change at once. When the band moves
        to another span of states its blend is first re-expressed in the new span. */
    void setBandTargets (int bankIndex, int bandIndex, const EqPoint& point,
                         int32_t satTypeA, int32_t satTypeB, float blend, int32_t lowerStateIndex = 0) noexcept;

    /** Makes the given bank a copy of the active bank's band values and coefficients. */
    void copyActiveBank (int bankIndex) noexcept;

    /** Writes a complete band set into the inactive bank (a copy of the active one first), then
        makes it the active bank. */
    void applyBandSet (const BandSet& set) noexcept;

    /** Selects an oversampler (0 off, 1..4 for 2x..16x); a newly selected one starts clean. */
    void setOversamplingIndex (int newIndex) noexcept;

    /** True when any band in use of the active bank is ramping. */
    bool isRamping() const noexcept;

    /** The whole per-block contract: plays the active bank over the block in place (only the
        channels prepared, at most 2, and never more than the block has), ramping when needed,
        oversampled when selected. With no bands and oversampling on, the signal still passes
        through the oversampler so the reported latency holds. */
    void process (const juce::dsp::AudioBlock<float>& block) noexcept;

    /** Base-rate processing of a bank: drive stage and peak filter of each band in turn. */
    void processBands (const juce::dsp::AudioBlock<float>& block, bool ramping, EqBank& bank) noexcept;

    /** Drive stages of all bands at the oversampled rate, then all peak filters at the base rate. */
    void processBandsOversampled (const juce::dsp::AudioBlock<float>& block, bool ramping, EqBank& bank) noexcept;

    static float saturate (float x, int32_t satType) noexcept { return Varo::saturate (x, satType); }
    static float tanhApprox (float x) noexcept                 { return Varo::tanhApprox (x); }

    /** The peak filter of (f, q, gain in dB): f held to 20 Hz..0.49 x rate, q to at least 0.1,
        the gain held to +-102.4 dB and converted exactly (10^(dB / 20)). */
    static PeakCoefficients makeBandCoefficients (double sampleRate, float freq, float q, float gainDb) noexcept;

    /** A point as the engine takes it: non-finite values become the defaults (1000 Hz, q 1,
        0 dB, drive 0), then the frequency is held to 20 Hz..0.49 x rate and q to at least 0.1. */
    static EqPoint sanitisePoint (const EqPoint& point, double sampleRate) noexcept;

    double sampleRate = 44100.0;
    int32_t numChannels = 2;
    int32_t numBands = 0;
    float driveScale = 0.1f;
    int32_t blockSize = 512;
    std::array<EqBank, 2> banks;
    int32_t activeBank = 0;
    int32_t oversamplingIndex = 1;
    std::array<std::unique_ptr<Oversampler>, numOversamplers> oversamplers;

private:
    Oversampler* selectedOversampler() const noexcept;
    void updateCoefficients (EqBank& bank, int band) noexcept;
    void startRamps() noexcept;
    void advanceRamps (EqBank& bank, int numSteps, int stepsLeftInBlock) noexcept;
    void beginRampFrame (EqBank& bank, int length) noexcept;
    bool planGlide (EqBank& bank, int numSamples) noexcept;
    void usePlannedSubBlock (int index, int inUse) noexcept;
    void fillPlan (const EqBank& bank) noexcept;
    void finishBlock (const juce::dsp::AudioBlock<float>& block, int channels) noexcept;
    void processOversampledChunk (const juce::dsp::AudioBlock<float>& block, int channels,
                                  bool ramping, EqBank& bank, Oversampler& os) noexcept;

    CascadeState filterState;
    CascadePlan plan;
    juce::AudioBuffer<float> channelScratch;

    // While bands glide, their coefficients are made exactly every rampFrame samples (at the
    // frame's end) and followed in between, every sub-block, along the straight line from the
    // frame's start: the same glide for a fraction of the cost.
    std::array<PeakCoefficients, maxBands> frameStart {}, frameEnd {};
    std::array<bool, maxBands> frameGliding {};
    int frameLength = 0, frameElapsed = 0;

    // A gliding block's coefficients and drive settings of every sub-block, [sub-block][band],
    // planned before it plays: the peak filters then glide in one pass (and, oversampled, after
    // all drive stages).
    std::vector<PeakCoefficients> subBlockCoefficients;
    std::vector<DriveSettings> subBlockDrives;
    int32_t lastOversamplingIndex = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EqEngine)
};
} // namespace Varo
