#pragma once

#include "modulation/ModulationCommon.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <atomic>

namespace Varo
{
/** An envelope follower's settings as received (not clamped). */
struct EnvelopeFollowerConfig
{
    int id = 0;
    float attackMs = 10.0f;
    float releaseMs = 100.0f;
    float sensitivity = 1.0f;
    int detectionMode = 0;          // 0 peak, any other value RMS
    int audioSource = 0;            // 1 sidechain, any other value the main input
    bool filterEnabled = false;
    int filterType = 0;             // 0 high-pass, any other value low-pass
    float filterFrequency = 100.0f;
    bool enabled = true;
    std::vector<ModulationTarget> targets;
    std::string unknownKeys;        // JSON object text of the keys a state held that this version does not read
};

/** The working follower: clamped settings, detection state and the published envelope (0..1).

    After prepareEnvelopeFollower nothing in processEnvelopeFollower allocates: a block longer than
    the prepared size is measured in chunks, and the detection filter's coefficients are rewritten
    in place. */
class EnvelopeFollower
{
public:
    EnvelopeFollower();
    EnvelopeFollower (EnvelopeFollower&& other) noexcept;
    EnvelopeFollower& operator= (EnvelopeFollower&& other) noexcept;
    EnvelopeFollower (const EnvelopeFollower&) = delete;
    EnvelopeFollower& operator= (const EnvelopeFollower&) = delete;

    /** The configuration step: clamped copies, new attack/release coefficients, the filter rebuilt at
        the frequency held so far, then the detection frequency glides to the new one. */
    void applySettings (const EnvelopeFollowerConfig& config) noexcept;

    void prepareEnvelopeFollower (double newSampleRate, int blockSize);

    /** One block. The main channels must be the main input bus only; the sidechain is used when
        audioSource is 1 and it has channels. */
    void processEnvelopeFollower (const float* const* mainChannels, int numMainChannels, int numSamples,
                                  const float* const* sidechainChannels, int numSidechainChannels) noexcept;

    void updateEnvelopeCoefficients() noexcept;
    void updateDetectionFilter() noexcept;

    /** The frequency the detection filter was last built at. */
    float getDetectionFrequency() const noexcept { return lastDetectionFrequency; }

    float attackMs = 10.0f;
    float releaseMs = 100.0f;
    float sensitivity = 1.0f;
    bool enabled = true;
    int detectionMode = 0;
    int audioSource = 0;
    bool filterEnabled = false;
    int filterType = 0;
    float filterFrequency = 100.0f;
    double sampleRate = 44100.0;
    float attackCoefficient = 0.0f;
    float releaseCoefficient = 0.0f;
    float envelopeState = 0.0f;
    std::vector<float> rmsBuffer;
    int rmsWindowSize = 441;
    int rmsIndex = 0;
    float rmsSum = 0.0f;
    juce::dsp::IIR::Filter<float> detectionFilter;
    juce::dsp::IIR::Coefficients<float>::Ptr filterCoefficients;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Multiplicative> frequencySmoother { 100.0f };
    std::vector<float> monoBuffer;
    std::atomic<float> envelope { 0.0f };

private:
    void decay() noexcept;
    float limitDetectionFrequency (float frequency) const noexcept;
    void setDetectionCoefficients (float frequency) noexcept;
    float measureChunk (const float* const* source, int numSourceChannels, int offset, int numSamples) noexcept;

    float lastDetectionFrequency = 100.0f;
};

struct EnvelopeFollowerModulator
{
    EnvelopeFollowerConfig config;
    EnvelopeFollower runtime;
};
} // namespace Varo
