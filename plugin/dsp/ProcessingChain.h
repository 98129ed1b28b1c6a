#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include "plugin/dsp/DryDelay.h"
#include "plugin/dsp/EqEngine.h"
#include "plugin/dsp/SpectrumAnalyser.h"

#include <array>
#include <vector>

namespace Varo
{
/** What the chain plays, picked up once at the start of every block. */
struct ChainSettings
{
    float inputGain = 1.0f;          // linear
    float outputGain = 1.0f;         // linear
    float mix = 1.0f;                // 0..1
    float highpassFreq = 80.0f;      // Hz
    float lowpassFreq = 10000.0f;    // Hz
    int highpassSlope = 1;           // 0..3: 6, 12, 24, 48 dB/oct
    int lowpassSlope = 1;
    bool highpassOn = false;
    bool lowpassOn = false;
    bool bypass = false;             // ours or the host's
    bool delta = false;
    int oversamplingIndex = 1;       // 0 off, 1..4 for 2x..16x
};

/** Where the chain hands out what it hears (null: nobody listens): the input after the input
    gain, and the output. */
struct ChainTaps
{
    SpectrumAnalyser* input = nullptr;
    SpectrumAnalyser* output = nullptr;
};

/** A gliding switch between two outputs: a position from 0 (the first) to `length` (the second),
    stepped one sample at a time toward the side asked for. The weight of the second output
    follows a curve whose first two derivatives vanish at both ends, so a switch adds nothing
    audible above the signal's own band; a switch asked back halfway turns round where it is. */
class SwitchFade
{
public:
    /** The weights of one fade of `length` samples; allocates. */
    static std::vector<float> makeCurve (int length);

    void setCurve (const std::vector<float>* curveToUse) noexcept { curve = curveToUse; length = (int) curve->size() - 1; }
    void jumpTo (bool second) noexcept { position = second ? length : 0; target = second; }
    void setTarget (bool second) noexcept { target = second; }
    bool getTarget() const noexcept { return target; }
    bool isSettled() const noexcept { return position == (target ? length : 0); }
    bool isAtSecond() const noexcept { return isSettled() && target; }
    bool isAtFirst() const noexcept { return isSettled() && ! target; }

    /** The second output's weight for each of the next n samples (the fade moves on by n). */
    void fillWeights (float* weights, int n) noexcept;

private:
    const std::vector<float>* curve = nullptr;
    int length = 0;
    int position = 0;
    bool target = false;
};

/** The audio chain of one insert after the modulation and the morph: input gain, the band
    engine, the high- and low-pass filters, the safety clipper, output gain, and the dry/wet mix
    against the latency-aligned input or the level-matched difference ("delta"). Every control
    glides and every switch (filter slopes and switches, bypass, delta, oversampling) cross-fades
    over about 10 ms, so nothing a host automates clicks.

    A plain class: one thread at a time (the thread processing the block, or the one preparing
    while no block runs). prepare allocates everything; process allocates nothing. */
class ProcessingChain
{
public:
    static constexpr int maxDryDelay = 512;
    static constexpr int maxChannels = EqEngine::maxChannels;
    static constexpr float filterQ = 0.707f;
    static constexpr float clipperThreshold = 0.966f;
    static constexpr float maxDeltaRatio = 15.848932f; // +24 dB
    static constexpr double fadeSeconds = 0.01;
    static constexpr double deltaSmoothingSeconds = 0.05;

    ProcessingChain();
    ~ProcessingChain();

    /** Sets everything up for the rate, the largest block and the channels (1 or 2), starting
        from `initial` with no ramp and no fade. The engine's oversampling index is taken from
        `initial`. Not real-time safe. */
    void prepare (double sampleRate, int maxBlockSize, int numChannels, const ChainSettings& initial);

    using Taps = ChainTaps;

    /** What a block did: whether the chain processed (not fully bypassed) and whether the
        safety clipper shaped anything. */
    struct BlockResult
    {
        bool processed = false;
        bool clipped = false;
    };

    /** Plays one block in place: numSamples at most the prepared block size; channels beyond
        those prepared are left alone. */
    BlockResult process (float* const* channels, int numChannels, int numSamples, const ChainSettings& settings,
                         Taps taps = {}) noexcept;

    EqEngine& getEngine() noexcept { return engine; }
    const EqEngine& getEngine() const noexcept { return engine; }

    /** Latency of the oversampling now playing (whole samples); changes when a switch of the
        oversampling passes its silent middle. */
    int getLatencySamples() const noexcept { return latency; }
    int getPlayedOversamplingIndex() const noexcept { return playedOversampling; }
    int getFadeLengthSamples() const noexcept { return fadeLength; }

    /** True while any switch is still fading. */
    bool isSwitching() const noexcept;

private:
    using Stage = juce::dsp::ProcessorDuplicator<juce::dsp::IIR::Filter<float>, juce::dsp::IIR::Coefficients<float>>;

    struct CutConfig
    {
        bool on = false;
        int slope = 1;
        bool operator== (const CutConfig& o) const noexcept { return on == o.on && (! on || slope == o.slope); }
        bool operator!= (const CutConfig& o) const noexcept { return ! operator== (o); }
    };

    /** One cut filter: two sets of four sections so a new slope or switch can fade in while the
        old one fades out, one cutoff glide shared by both. */
    struct CutFilter
    {
        bool highpass = true;
        std::array<std::array<Stage, 4>, 2> sets;
        std::array<CutConfig, 2> configs;
        SwitchFade fade;                 // weight of set 1
        juce::SmoothedValue<float, juce::ValueSmoothingTypes::Multiplicative> cutoff { 1000.0f };
    };

    void processSegment (float* const* channels, int numChannels, int n, Taps taps, BlockResult& result) noexcept;
    void pickUp (const ChainSettings& s) noexcept;
    void switchOversampling() noexcept;
    void resetProcessingState() noexcept;
    void runCutFilter (CutFilter& filter, float* const* channels, int numChannels, int n) noexcept;
    void setCutCoefficients (CutFilter& filter, int set, float cutoff) noexcept;
    void runCutSet (CutFilter& filter, int set, float* const* channels, int numChannels, int offset, int n) noexcept;
    static void applyGain (juce::SmoothedValue<float>& gain, float* const* channels, int numChannels, int n) noexcept;
    bool clip (float* const* channels, int numChannels, int n) noexcept;
    void writeDelta (float* const* out, const float* const* wet, int numChannels, int n) noexcept;
    void writeMix (float* const* channels, int numChannels, int n) noexcept;
    void applyOversamplingEnvelope (float* const* channels, int numChannels, int n) noexcept;

    EqEngine engine;
    std::array<CutFilter, 2> cuts;   // high-pass, low-pass
    juce::SmoothedValue<float> inputGain { 1.0f };
    juce::SmoothedValue<float> outputGain { 1.0f };
    juce::SmoothedValue<float> mix { 1.0f };
    DryDelay dryDelay;

    juce::AudioBuffer<float> dryBuffer;     // the input, then the latency-aligned input
    juce::AudioBuffer<float> altBuffer;     // the other output of a fade
    std::vector<float> weights;             // one fade's weights over a segment
    std::vector<float> fadeCurve;

    SwitchFade bypassFade;                  // weight of the bypassed (dry) output
    SwitchFade deltaFade;                   // weight of the delta output

    // Oversampling switch: fade out, switch with clean state, wait for the new path's start-up,
    // fade in.
    enum class OversamplingPhase { steady, fadingOut, waiting, fadingIn };
    OversamplingPhase oversamplingPhase = OversamplingPhase::steady;
    int oversamplingPosition = 0;
    int waitLength = 0;
    int requestedOversampling = 1;
    int playedOversampling = 1;

    // The delta output's level match: mean squares of the aligned input and the processed
    // signal, each through two one-pole smoothers.
    double deltaCoefficient = 0.0;
    double dryPower[2] {}, wetPower[2] {};
    bool deltaTracking = false;

    ChainSettings settings;
    double sampleRate = 44100.0;
    int maxBlock = 0;
    int preparedChannels = 0;
    int fadeLength = 0;
    int latency = 0;
    bool fullyBypassed = false;
    int bypassHold = 0;                     // samples the bypassed signal still plays alone
    bool fresh = true;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProcessingChain)
};
} // namespace Varo
