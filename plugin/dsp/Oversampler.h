#pragma once

#include <juce_dsp/juce_dsp.h>

#include <memory>
#include <vector>

namespace Varo
{
/** 2x, 4x, 8x or 16x oversampling with half-band equiripple FIR stages at maximum quality and
    the latency made whole: sample for sample the framework's juce::dsp::Oversampling with
    filterHalfBandFIREquiripple, maximum quality and integer latency (the same filter designs,
    the same arithmetic in the same order), computed without moving the filter history every
    sample and several outputs at a time.

    initProcessing allocates; processSamplesUp, processSamplesDown and reset do not. */
class Oversampler
{
public:
    /** factorExponent 1..4 for 2x..16x. */
    Oversampler (size_t numChannels, size_t factorExponent);
    ~Oversampler();

    void initProcessing (size_t maximumNumberOfSamplesBeforeOversampling);
    void reset() noexcept;

    /** Latency at the base rate: the stages' latency plus the fractional delay that makes it whole. */
    float getLatencyInSamples() const noexcept;
    size_t getOversamplingFactor() const noexcept { return factor; }

    /** Upsamples a block of at most the prepared length; the result lives until the next call.
        Empty before initProcessing. */
    juce::dsp::AudioBlock<float> processSamplesUp (const juce::dsp::AudioBlock<const float>& inputBlock) noexcept;

    /** Downsamples the last upsampled block (processed in place) into the block. */
    void processSamplesDown (juce::dsp::AudioBlock<float>& outputBlock) noexcept;

    class Stage;

private:
    float uncompensatedLatency() const noexcept;

    size_t numChannels, factor;
    std::vector<std::unique_ptr<Stage>> stages;
    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Thiran> delay { 8 };
    float fractionalDelay = 0.0f;
    bool isReady = false;

    JUCE_DECLARE_NON_COPYABLE (Oversampler)
};
} // namespace Varo
