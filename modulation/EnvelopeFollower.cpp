/*
 * Tracks the loudness of one audio source as a 0..1 envelope for the modulation engine.
 * processEnvelopeFollower mixes the chosen bus to mono, can pass it through a second-order high-
 * or low-pass detection filter, and measures a peak or windowed-RMS level with measureChunk. It
 * then moves envelopeState one attack or release step per block and publishes it through the
 * atomic envelope. applySettings clamps the received settings. prepareEnvelopeFollower must run
 * before processing, because it sizes the mono and RMS buffers; until then a block only decays.
 * The move operations let ModulationEngine move or swap followers under its spin lock without
 * allocating.
 */
#include "modulation/EnvelopeFollower.h"

namespace Varo
{
using namespace ModulationMath;

namespace
{
    // A Q of about 1/√2, the Butterworth value, so the detection filter has no resonant peak at
    // its corner frequency.
    constexpr float detectionQ = 0.707f;
    // Applied once per block while the follower is disabled or has no input, so the envelope fades
    // out instead of jumping; after 100 blocks it is 0.99^100 ≈ 0.37 of its start.
    constexpr float disabledDecayPerBlock = 0.99f;

    // One-pole per-sample coefficient exp(-1 / samples in the time). For 10 ms at 44100 Hz that is
    // 441 samples and exp(-1/441) ≈ 0.9977. A time shorter than one sample is floored to one
    // sample, giving exp(-1) ≈ 0.37.
    float makeCoefficient (float timeMs, double sampleRate) noexcept
    {
        return std::exp (-1.0f / std::max (1.0f, timeMs / 1000.0f * (float) sampleRate));
    }
}

// sampleRate and filterFrequency are declared before filterCoefficients, so their defaults (44100
// Hz, 100 Hz) are already set when this high-pass set is built.
EnvelopeFollower::EnvelopeFollower()
    : filterCoefficients (new juce::dsp::IIR::Coefficients<float> (
          juce::dsp::IIR::ArrayCoefficients<float>::makeHighPass (sampleRate, filterFrequency, detectionQ)))
{
    // A second-order set from the start, so the filter's state never has to be reallocated.
    detectionFilter.coefficients = filterCoefficients;
    // Clears the filter's history so the first processed sample starts from silence.
    detectionFilter.reset();
    // Attack and release coefficients come from the default 10 ms and 100 ms at the default sample
    // rate until applySettings or prepareEnvelopeFollower replace them.
    updateEnvelopeCoefficients();
}

// The atomic envelope cannot be moved, so its value is loaded. The vectors, the filter and the
// coefficient pointer are moved, so moving does not allocate; ModulationEngine relies on this when
// it moves followers inside its spin lock.
EnvelopeFollower::EnvelopeFollower (EnvelopeFollower&& other) noexcept
    : attackMs (other.attackMs),
      releaseMs (other.releaseMs),
      sensitivity (other.sensitivity),
      enabled (other.enabled),
      detectionMode (other.detectionMode),
      audioSource (other.audioSource),
      filterEnabled (other.filterEnabled),
      filterType (other.filterType),
      filterFrequency (other.filterFrequency),
      sampleRate (other.sampleRate),
      attackCoefficient (other.attackCoefficient),
      releaseCoefficient (other.releaseCoefficient),
      envelopeState (other.envelopeState),
      rmsBuffer (std::move (other.rmsBuffer)),
      rmsWindowSize (other.rmsWindowSize),
      rmsIndex (other.rmsIndex),
      rmsSum (other.rmsSum),
      detectionFilter (std::move (other.detectionFilter)),
      filterCoefficients (std::move (other.filterCoefficients)),
      frequencySmoother (other.frequencySmoother),
      monoBuffer (std::move (other.monoBuffer)),
      envelope (other.envelope.load()),
      lastDetectionFrequency (other.lastDetectionFrequency)
{
}

// The buffers, the filter and the coefficients are swapped rather than released. The old
// allocations travel to other and are freed only when other is destroyed.
// ModulationEngine::prepare uses this: its temporary vector ends up holding the old storage and
// frees it after the spin lock is released.
EnvelopeFollower& EnvelopeFollower::operator= (EnvelopeFollower&& other) noexcept
{
    if (this != &other)
    {
        attackMs = other.attackMs;
        releaseMs = other.releaseMs;
        sensitivity = other.sensitivity;
        enabled = other.enabled;
        detectionMode = other.detectionMode;
        audioSource = other.audioSource;
        filterEnabled = other.filterEnabled;
        filterType = other.filterType;
        filterFrequency = other.filterFrequency;
        sampleRate = other.sampleRate;
        attackCoefficient = other.attackCoefficient;
        releaseCoefficient = other.releaseCoefficient;
        envelopeState = other.envelopeState;
        std::swap (rmsBuffer, other.rmsBuffer);
        rmsWindowSize = other.rmsWindowSize;
        rmsIndex = other.rmsIndex;
        rmsSum = other.rmsSum;
        std::swap (detectionFilter, other.detectionFilter);
        std::swap (filterCoefficients, other.filterCoefficients);
        frequencySmoother = other.frequencySmoother;
        std::swap (monoBuffer, other.monoBuffer);
        envelope.store (other.envelope.load());
        lastDetectionFrequency = other.lastDetectionFrequency;
    }

    return *this;
}

//==============================================================================
void EnvelopeFollower::applySettings (const EnvelopeFollowerConfig& config) noexcept
{
    // Non-finite times take the fallback. For example, an attack of NaN becomes 10 ms, and an
    // attack of 0 becomes 0.1 ms.
    attackMs = clampFinite (config.attackMs, 0.1f, 500.0f, 10.0f);
    releaseMs = clampFinite (config.releaseMs, 1.0f, 2000.0f, 100.0f);
    // Runs at the sample rate already held; prepareEnvelopeFollower recomputes the coefficients
    // when that rate changes.
    updateEnvelopeCoefficients();
    sensitivity = clampFinite (config.sensitivity, 0.0f, 2.0f, 1.0f);
    detectionMode = config.detectionMode;
    enabled = config.enabled;
    audioSource = config.audioSource;
    filterEnabled = config.filterEnabled;
    filterType = config.filterType;

    // Uses filterFrequency before the new value is stored, so the coefficients stay where they
    // were, and only the smoother below carries the change.
    updateDetectionFilter();
    filterFrequency = clampFinite (config.filterFrequency, 20.0f, 20000.0f, 100.0f);
    // The smoother glides multiplicatively over the 0.05 s ramp set in prepareEnvelopeFollower;
    // processEnvelopeFollower reads it once per block while the filter is enabled.
    frequencySmoother.setTargetValue (filterFrequency);
}

void EnvelopeFollower::updateEnvelopeCoefficients() noexcept
{
    attackCoefficient = makeCoefficient (attackMs, sampleRate);
    releaseCoefficient = makeCoefficient (releaseMs, sampleRate);
}

float EnvelopeFollower::limitDetectionFrequency (float frequency) const noexcept
{
    // NaN, infinity and anything at or below 20 Hz all become 20 Hz.
    const auto atLeast20 = (std::isfinite (frequency) && frequency > 20.0f) ? frequency : 20.0f;
    // Keeps the corner below Nyquist. At 44100 Hz the cap is 21609 Hz, so 20000 Hz passes
    // unchanged; at 22050 Hz the same request is cut to about 10804 Hz.
    return std::min (atLeast20, 0.49f * (float) sampleRate);
}

void EnvelopeFollower::setDetectionCoefficients (float frequency) noexcept
{
    // Kept so getDetectionFrequency reports the frequency actually used, after limiting.
    lastDetectionFrequency = limitDetectionFrequency (frequency);

    // Assigning the array form rewrites the existing coefficient storage: no allocation.
    if (filterType != 0)
        *filterCoefficients = juce::dsp::IIR::ArrayCoefficients<float>::makeLowPass (sampleRate, lastDetectionFrequency, detectionQ);
    else
        *filterCoefficients = juce::dsp::IIR::ArrayCoefficients<float>::makeHighPass (sampleRate, lastDetectionFrequency, detectionQ);
}

void EnvelopeFollower::updateDetectionFilter() noexcept
{
    setDetectionCoefficients (filterFrequency);
}

void EnvelopeFollower::prepareEnvelopeFollower (double newSampleRate, int blockSize)
{
    // A non-finite or non-positive rate is ignored, and the previous rate stays.
    if (std::isfinite (newSampleRate) && newSampleRate > 0.0)
        sampleRate = newSampleRate;

    updateEnvelopeCoefficients();

    // A 10 ms RMS window: 441 samples at 44100 Hz, 480 at 48000 Hz, and never fewer than 1.
    rmsWindowSize = std::max (1, (int) (sampleRate * 0.01));
    // Zero-filling the window matches the zeroed running sum, so the first readings ramp up from
    // silence.
    rmsBuffer.assign ((size_t) rmsWindowSize, 0.0f);
    rmsIndex = 0;
    rmsSum = 0.0f;

    // Resetting the smoother sets its ramp length; setting current and target together makes the
    // frequency start settled, with no glide after a prepare.
    frequencySmoother.reset (sampleRate, 0.05);
    frequencySmoother.setCurrentAndTargetValue (filterFrequency);

    // Sized to the expected block. processEnvelopeFollower splits longer blocks into chunks of
    // this size, so nothing is reallocated while processing.
    monoBuffer.assign ((size_t) std::max (1, blockSize), 0.0f);

    // The coefficients are rebuilt for the new sample rate before the filter history is cleared.
    updateDetectionFilter();
    detectionFilter.reset();

    // The published and internal envelope both restart at zero after a prepare.
    envelope.exchange (0.0f);
    envelopeState = 0.0f;
}

//==============================================================================
void EnvelopeFollower::decay() noexcept
{
    envelopeState *= disabledDecayPerBlock;
    envelope.exchange (envelopeState);
}

float EnvelopeFollower::measureChunk (const float* const* source, int numSourceChannels, int offset, int numSamples) noexcept
{
    auto* mono = monoBuffer.data();
    // Averages the channels, so a stereo signal that is the same on both sides reads the same
    // level as mono. The caller has already rejected a channel count of zero.
    const auto channelScale = 1.0f / (float) numSourceChannels;

    for (int i = 0; i < numSamples; ++i)
    {
        auto sum = 0.0f;

        for (int ch = 0; ch < numSourceChannels; ++ch)
            sum += source[ch][offset + i];

        const auto m = sum * channelScale;
        // A non-finite input sample is treated as silence so it cannot poison the filter or the
        // RMS sum.
        mono[i] = std::isfinite (m) ? m : 0.0f;
    }

    if (filterEnabled)
    {
        for (int i = 0; i < numSamples; ++i)
            mono[i] = detectionFilter.processSample (mono[i]);

        // Flushes tiny residues in the filter state to zero once per chunk.
        detectionFilter.snapToZero();
    }

    auto level = 0.0f;

    // Mode 0 takes the largest scaled absolute sample in the chunk. Every other mode uses the RMS
    // window, whose ring buffer and sum carry over across chunks and blocks.
    if (detectionMode == 0)
    {
        for (int i = 0; i < numSamples; ++i)
            level = std::max (level, std::abs (mono[i]) * sensitivity);
    }
    else
    {
        for (int i = 0; i < numSamples; ++i)
        {
            const auto x = std::abs (mono[i]) * sensitivity;
            const auto squared = x * x;
            // Ring-buffer update: the oldest square leaves the sum and the new one enters, so each
            // sample costs constant time.
            rmsSum -= rmsBuffer[(size_t) rmsIndex];
            rmsBuffer[(size_t) rmsIndex] = squared;
            rmsSum += squared;

            if (++rmsIndex >= rmsWindowSize)
            {
                // Re-add the window once per lap so rounding in the running sum cannot build up.
                rmsIndex = 0;
                rmsSum = 0.0f;

                for (auto s : rmsBuffer)
                    rmsSum += s;
            }

            // The clamp at zero guards against a running sum that rounding has pushed slightly
            // negative. The chunk's level is the highest RMS reached at any of its samples.
            level = std::max (level, std::sqrt (std::max (rmsSum / (float) rmsWindowSize, 0.0f)));
        }
    }

    return level;
}

void EnvelopeFollower::processEnvelopeFollower (const float* const* mainChannels, int numMainChannels, int numSamples,
                                                const float* const* sidechainChannels, int numSidechainChannels) noexcept
{
    // A disabled follower, or an empty block, only decays toward zero.
    if (! enabled || numSamples <= 0)
    {
        decay();
        return;
    }

    // Sidechain is used only for audioSource 1 with a non-null pointer and channels; otherwise it
    // falls back to the main input.
    const auto useSidechain = audioSource == 1 && sidechainChannels != nullptr && numSidechainChannels > 0;
    const auto* const* source = useSidechain ? sidechainChannels : mainChannels;
    const auto numSourceChannels = useSidechain ? numSidechainChannels : numMainChannels;

    // The buffers stay empty until prepareEnvelopeFollower has run, so an unprepared follower only
    // decays.
    if (source == nullptr || numSourceChannels <= 0 || monoBuffer.empty() || rmsBuffer.empty())
    {
        decay();
        return;
    }

    if (filterEnabled)
        setDetectionCoefficients (frequencySmoother.skip (numSamples));

    const auto chunkSize = (int) monoBuffer.size();
    auto level = 0.0f;

    // A 1000-sample block with a 512-sample buffer is measured as 512 then 488 samples, and the
    // larger of the two levels is kept.
    for (int offset = 0; offset < numSamples; offset += chunkSize)
        level = std::max (level, measureChunk (source, numSourceChannels, offset, std::min (chunkSize, numSamples - offset)));

    // With sensitivity up to 2, a level can exceed 1, so it is capped to keep the envelope in
    // 0..1.
    level = std::isfinite (level) ? std::clamp (level, 0.0f, 1.0f) : 0.0f;

    // One step per block, with the per-sample coefficient raised to the block length, so the
    // attack and release times hold whatever the host's block size.
    const auto perSample = level > envelopeState ? attackCoefficient : releaseCoefficient;
    // With a 10 ms attack at 44100 Hz and a 512-sample block, c = 0.9977^512 ≈ 0.31, so the
    // envelope moves about 69 % of the way to the new level.
    const auto c = (float) std::pow ((double) perSample, (double) numSamples);
    envelopeState = (1.0f - c) * level + c * envelopeState;

    // A non-finite state restarts at 0 rather than staying stuck.
    if (! std::isfinite (envelopeState))
        envelopeState = 0.0f;

    envelope.exchange (envelopeState);
}
} // namespace Varo
