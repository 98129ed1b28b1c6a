/*
 * Runs each audio block through input gain, the oversampled engine, a high-cut and low-cut pair of
 * filters, a soft clipper and output gain, then forms the dry/wet mix, the level-matched delta
 * signal and the bypass crossfade, and finally an envelope that fades out, silences and fades in
 * around an oversampling change. process cuts the block into segments so that a fade-out ends
 * exactly on a segment boundary, and processSegment does the work for each segment. dryBuffer
 * holds a copy of the input that the dry delay aligns with the engine's latency, while altBuffer
 * and weights are scratch space shared in turn by the cut filters, the delta and the blends. All
 * the SwitchFade objects read the one fadeCurve. prepare must run before process.
 */
#include "plugin/dsp/ProcessingChain.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Varo
{
namespace
{
    // The soft clipper adds at most this much above the threshold, because tanh stays below 1, so
    // its output stays under full scale.
    constexpr float clipperKnee = 1.0f - ProcessingChain::clipperThreshold;
    // While the cutoff glides, coefficients are recomputed every this many samples.
    constexpr int cutSubBlock = 8;

    // First-order sections run as second-order ones with b2 = a2 = 0, so the filters keep their
    // order (the framework reallocates a filter's state whenever the order changes).
    std::array<float, 6> asSecondOrder (const std::array<float, 4>& firstOrder) noexcept
    {
        // The four values are b0, b1, a0, a1. Zeros are put in the b2 and a2 slots of the
        // six-value layout.
        return { firstOrder[0], firstOrder[1], 0.0f, firstOrder[2], firstOrder[3], 0.0f };
    }

    // Gives 1 first-order stage for slope 0, then 1, 2 and 4 second-order stages for slopes 1, 2
    // and 3.
    int stageCount (int slope) noexcept { return slope == 0 ? 1 : (1 << slope) / 2; }

    // out = first x (1 - w) + second x w, sample by sample.
    void blend (float* out, const float* first, const float* second, const float* w, int n) noexcept
    {
        // A weight of 0 gives first and 1 gives second. out may be first or second, because each
        // index is read before it is written.
        for (int i = 0; i < n; ++i)
            out[i] = first[i] * (1.0f - w[i]) + second[i] * w[i];
    }
} // namespace

//==============================================================================
std::vector<float> SwitchFade::makeCurve (int length)
{
    // A curve has length + 1 points so that positions 0..length can all be looked up.
    length = juce::jmax (1, length);
    std::vector<float> curve ((size_t) length + 1);

    // The integral of a raised cosine: level, slope and curvature all continuous at both ends.
    for (int i = 0; i <= length; ++i)
    {
        // The curve equals 0.5 at t = 0.5, and its slope 1 - cos(2πt) is zero at both ends.
        const double t = (double) i / (double) length;
        curve[(size_t) i] = (float) (t - std::sin (juce::MathConstants<double>::twoPi * t) / juce::MathConstants<double>::twoPi);
    }

    // The ends are pinned so that settled weights are exactly 0 and 1 despite rounding in sin.
    curve.front() = 0.0f;
    curve.back() = 1.0f;
    return curve;
}

// The position moves one step before each lookup. With target set, weights climb toward c[length]
// and then stay there. Otherwise they fall toward c[0]. If the target reverses mid-fade, the fade
// turns round from the position it has reached.
void SwitchFade::fillWeights (float* w, int n) noexcept
{
    const auto* c = curve->data();

    for (int i = 0; i < n; ++i)
    {
        if (target)
            position += position < length ? 1 : 0;
        else
            position -= position > 0 ? 1 : 0;

        w[i] = c[position];
    }
}

//==============================================================================
ProcessingChain::ProcessingChain()
{
    // Index 0 is the high-pass and index 1 the low-pass, which is how pickUp and runCutFilter read
    // the settings.
    cuts[0].highpass = true;
    cuts[1].highpass = false;
    // A one-step curve gives every fade a valid curve before prepare rebuilds it at the real
    // length.
    fadeCurve = SwitchFade::makeCurve (1);

    for (auto* fade : { &bypassFade, &deltaFade, &cuts[0].fade, &cuts[1].fade })
        fade->setCurve (&fadeCurve);
}

ProcessingChain::~ProcessingChain() = default;

void ProcessingChain::prepare (double rate, int maxBlockSize, int numChannels, const ChainSettings& initial)
{
    sampleRate = rate;
    maxBlock = juce::jmax (1, maxBlockSize);
    preparedChannels = juce::jlimit (1, maxChannels, numChannels);
    settings = initial;

    const juce::dsp::ProcessSpec spec { rate, (juce::uint32) maxBlock, (juce::uint32) preparedChannels };

    // The index is clamped to 0..numOversamplers inclusive. Requested and played start equal, so
    // no switch is pending.
    requestedOversampling = playedOversampling = juce::jlimit (0, EqEngine::numOversamplers, initial.oversamplingIndex);
    engine.oversamplingIndex = playedOversampling;
    engine.prepare (spec);
    // The engine's latency is truncated to whole samples. It sets the dry delay and the fill times
    // below.
    latency = (int) engine.getLatencySamples();

    using AC = juce::dsp::IIR::ArrayCoefficients<float>;
    for (auto& cut : cuts)
    {
        const float freq = cut.highpass ? initial.highpassFreq : initial.lowpassFreq;

        // Both sets of every cut filter are prepared, so either set can take over in a crossfade.
        for (auto& set : cut.sets)
            for (auto& stage : set)
            {
                // Second order before the first reset: the filters never change order afterwards.
                *stage.state = AC::makeHighPass (rate, 1000.0, filterQ);
                stage.prepare (spec);
                *stage.state = cut.highpass ? AC::makeHighPass (rate, freq, filterQ) : AC::makeLowPass (rate, freq, filterQ);
            }

        // The cutoff glides over 50 ms.
        cut.cutoff.reset (rate, 0.05);
        cut.cutoff.setCurrentAndTargetValue (freq);
        const CutConfig config { cut.highpass ? initial.highpassOn : initial.lowpassOn,
                                 juce::jlimit (0, 3, cut.highpass ? initial.highpassSlope : initial.lowpassSlope) };
        // Both sets start with the same configuration, so no cut fade begins on the first block.
        cut.configs = { config, config };
    }

    // The dry path's delay is the engine latency, clamped to maxDryDelay.
    dryDelay.prepare (preparedChannels, maxDryDelay, maxBlock);
    dryDelay.setDelay (juce::jlimit (0, maxDryDelay, latency));
    dryBuffer.setSize (preparedChannels, maxBlock, false, true, false);
    altBuffer.setSize (preparedChannels, maxBlock, false, true, false);
    // process never hands a segment longer than maxBlock, so these scratch buffers always fit.
    weights.assign ((size_t) maxBlock, 0.0f);

    for (auto* smoother : { &inputGain, &outputGain, &mix })
        smoother->reset (rate, 0.05);
    inputGain.setCurrentAndTargetValue (initial.inputGain);
    outputGain.setCurrentAndTargetValue (initial.outputGain);
    mix.setCurrentAndTargetValue (initial.mix);

    // The length of every switch fade in samples, at least 1. Its curve has fadeLength + 1 points.
    fadeLength = juce::jmax (1, juce::roundToInt (rate * fadeSeconds));
    fadeCurve = SwitchFade::makeCurve (fadeLength);
    for (auto* fade : { &bypassFade, &deltaFade, &cuts[0].fade, &cuts[1].fade })
    {
        fade->setCurve (&fadeCurve);
        fade->jumpTo (false);
    }
    bypassFade.jumpTo (initial.bypass);
    deltaFade.jumpTo (initial.delta);

    oversamplingPhase = OversamplingPhase::steady;
    oversamplingPosition = 0;
    // One-pole coefficient for the time constant deltaSmoothingSeconds. For example, 0.1 s at
    // 48000 Hz gives 1 - exp(-1/4800), about 0.000208 per sample.
    deltaCoefficient = 1.0 - std::exp (-1.0 / (deltaSmoothingSeconds * rate));
    deltaTracking = false;
    fullyBypassed = initial.bypass;
    bypassHold = 0;
    // The first block after prepare jumps straight to its settings instead of fading.
    fresh = true;
}

bool ProcessingChain::isSwitching() const noexcept
{
    // This is true while any crossfade runs, while the oversampling envelope is active, or while
    // an oversampling change is still pending.
    return ! bypassFade.isSettled() || ! deltaFade.isSettled() || ! cuts[0].fade.isSettled() || ! cuts[1].fade.isSettled()
        || oversamplingPhase != OversamplingPhase::steady || requestedOversampling != playedOversampling;
}

void ProcessingChain::pickUp (const ChainSettings& s) noexcept
{
    // Only targets are set here. The cut filters read their on/slope choices from settings in
    // runCutFilter.
    settings = s;
    inputGain.setTargetValue (s.inputGain);
    outputGain.setTargetValue (s.outputGain);
    mix.setTargetValue (s.mix);
    // The floor of 1 Hz sits below runCutFilter's own floor of 20 Hz.
    cuts[0].cutoff.setTargetValue (juce::jmax (1.0f, s.highpassFreq));
    cuts[1].cutoff.setTargetValue (juce::jmax (1.0f, s.lowpassFreq));
    bypassFade.setTarget (s.bypass);
    deltaFade.setTarget (s.delta);
    requestedOversampling = juce::jlimit (0, EqEngine::numOversamplers, s.oversamplingIndex);
}

// Called whenever the engine's output restarts from silence: after an oversampling switch and when
// leaving full bypass.
void ProcessingChain::resetProcessingState() noexcept
{
    // Whatever the filters held from before would sound as a click now.
    engine.reset();
    for (auto& cut : cuts)
        for (auto& set : cut.sets)
            for (auto& stage : set)
                stage.reset();
    // The next delta block measures its starting levels afresh.
    deltaTracking = false;
}

void ProcessingChain::switchOversampling() noexcept
{
    engine.setOversamplingIndex (requestedOversampling);
    playedOversampling = requestedOversampling;
    resetProcessingState();
    latency = (int) engine.getLatencySamples();
    // The dry signal stays aligned with the new engine latency.
    dryDelay.setDelay (juce::jlimit (0, maxDryDelay, latency));

    // The new path starts from silence: its filters fill (twice the latency) and the bands'
    // start-up settles before it fades in.
    waitLength = 2 * latency + fadeLength / 2;
}

//==============================================================================
ProcessingChain::BlockResult ProcessingChain::process (float* const* channels, int numChannels, int numSamples,
                                                       const ChainSettings& s, Taps taps) noexcept
{
    BlockResult result;
    const int used = juce::jmin (numChannels, preparedChannels);
    if (used <= 0 || numSamples <= 0)
        return result;

    // The buffers hold maxBlock samples, so at most that many are processed.
    numSamples = juce::jmin (numSamples, maxBlock);
    pickUp (s);

    if (fresh)
    {
        // Nothing has played since preparation: there is no old output to fade from.
        fresh = false;
        bypassFade.jumpTo (s.bypass);
        deltaFade.jumpTo (s.delta);
        for (auto& cut : cuts)
        {
            const CutConfig config { cut.highpass ? s.highpassOn : s.lowpassOn,
                                     juce::jlimit (0, 3, cut.highpass ? s.highpassSlope : s.lowpassSlope) };
            cut.configs = { config, config };
            cut.fade.jumpTo (false);
        }
        // Since nothing has played yet, the engine switches at once and no envelope runs. The
        // phase stays steady.
        if (requestedOversampling != playedOversampling)
        {
            switchOversampling();
            waitLength = 0;
        }
        fullyBypassed = s.bypass;
    }

    float* segment[maxChannels] = {};

    // Each pass settles the oversampling phase and then processes one segment. During a fade-out
    // the segment ends where the envelope reaches zero, and the engine is switched at the start of
    // the next pass, inside the same block. For example, with fadeLength 480 and 512 samples, the
    // first 480 samples fade out, and the last 32 are silent while the new engine waits.
    for (int done = 0; done < numSamples;)
    {
        if (oversamplingPhase == OversamplingPhase::steady && requestedOversampling != playedOversampling)
        {
            oversamplingPhase = OversamplingPhase::fadingOut;
            oversamplingPosition = fadeLength;
        }
        else if (oversamplingPhase == OversamplingPhase::fadingOut && requestedOversampling == playedOversampling)
        {
            oversamplingPhase = OversamplingPhase::fadingIn; // asked back: turn round where it is
        }
        else if (oversamplingPhase == OversamplingPhase::fadingIn && requestedOversampling != playedOversampling)
        {
            oversamplingPhase = OversamplingPhase::fadingOut; // asked again: turn round where it is
        }
        else if (oversamplingPhase == OversamplingPhase::waiting && requestedOversampling != playedOversampling)
        {
            // The wait count restarts, so the full fill time runs for the newly chosen engine.
            switchOversampling(); // still silent: the newest choice starts now
            oversamplingPosition = 0;
        }

        if (oversamplingPhase == OversamplingPhase::fadingOut && oversamplingPosition == 0)
        {
            switchOversampling();
            oversamplingPhase = OversamplingPhase::waiting;
            oversamplingPosition = 0;
        }

        // During a fade-out, oversamplingPosition is above zero here, so n is always at least 1.
        int n = numSamples - done;
        if (oversamplingPhase == OversamplingPhase::fadingOut)
            n = juce::jmin (n, oversamplingPosition);

        for (int ch = 0; ch < used; ++ch)
            segment[ch] = channels[ch] + done;

        processSegment (segment, used, n, taps, result);
        done += n;
    }

    return result;
}

void ProcessingChain::processSegment (float* const* ch, int numChannels, int n, Taps taps, BlockResult& result) noexcept
{
    // When fully bypassed, the engine and filters do not run and their state is left alone. The
    // oversampling envelope still advances so that a pending switch completes.
    if (bypassFade.isAtSecond())
    {
        // Bypassed: the input, delayed as the processed signal would be.
        fullyBypassed = true;
        if (latency > 0)
            dryDelay.process (ch, numChannels, n);
        applyOversamplingEnvelope (ch, numChannels, n);
        return;
    }

    if (fullyBypassed)
    {
        // The chain starts again from clean filters. An oversampler starting from silence needs
        // twice its latency to fill: until then the bypassed signal plays on alone.
        resetProcessingState();
        fullyBypassed = false;
        // For example, a latency of 40 gives 144 samples of pure dry signal before the bypass
        // fade-in is allowed to move.
        bypassHold = latency > 0 ? 2 * latency + 64 : 0;
    }

    result.processed = true;

    // bypassFade is not fully at bypass here, so a true target means the fade is heading into
    // bypass.
    const bool bypassFading = ! bypassFade.isSettled() || bypassFade.getTarget();
    const bool deltaUsed = ! deltaFade.isAtFirst();
    const bool mixUsed = ! deltaFade.isAtSecond();
    const bool mixNeeded = mixUsed && (settings.mix < 0.999f || mix.isSmoothing());
    // With any latency, the dry delay is fed every segment, so its history is current whenever dry
    // is next needed.
    const bool feedDry = deltaUsed || mixNeeded || bypassFading || latency > 0;

    // The copy is taken before input gain, so dry is the untouched input.
    if (feedDry)
        for (int c = 0; c < numChannels; ++c)
            std::memcpy (dryBuffer.getWritePointer (c), ch[c], sizeof (float) * (size_t) n);

    applyGain (inputGain, ch, numChannels, n);

    // Only channel 0 reaches the taps.
    if (taps.input != nullptr)
        taps.input->pushSamples (ch[0], (size_t) n);

    engine.process (juce::dsp::AudioBlock<float> (ch, (size_t) numChannels, (size_t) n));

    runCutFilter (cuts[0], ch, numChannels, n);
    runCutFilter (cuts[1], ch, numChannels, n);

    // Clipping in any segment marks the whole block.
    result.clipped = clip (ch, numChannels, n) || result.clipped;

    applyGain (outputGain, ch, numChannels, n);

    // The dry signal, delayed by the engine's latency, replaces the copy in place.
    if (feedDry)
        dryDelay.process (dryBuffer.getArrayOfWritePointers(), numChannels, n);

    // The delta fade weights the delta signal: at first it is off, at second only the delta plays,
    // and in between both paths are blended.
    if (! deltaUsed)
    {
        deltaTracking = false;
        if (mixNeeded)
            writeMix (ch, numChannels, n);
    }
    else if (! mixUsed)
    {
        writeDelta (ch, ch, numChannels, n);
    }
    else
    {
        // By now the cut filters are done with altBuffer, so it can hold the delta.
        writeDelta (altBuffer.getArrayOfWritePointers(), ch, numChannels, n);
        if (mixNeeded)
            writeMix (ch, numChannels, n);

        deltaFade.fillWeights (weights.data(), n);
        for (int c = 0; c < numChannels; ++c)
            blend (ch[c], ch[c], altBuffer.getReadPointer (c), weights.data(), n);
    }

    if (bypassFading)
    {
        int held = 0;
        // The hold applies only while fading out of bypass. Its weights of 1 keep the dry signal
        // until the restarted engine has filled.
        if (bypassHold > 0 && ! bypassFade.getTarget())
        {
            held = juce::jmin (bypassHold, n);
            std::fill (weights.begin(), weights.begin() + held, 1.0f);
            bypassHold -= held;
        }
        else
        {
            bypassHold = 0;
        }

        // The bypass fade advances only over the samples after the hold, so the hold delays the
        // fade instead of shortening it.
        bypassFade.fillWeights (weights.data() + held, n - held);
        for (int c = 0; c < numChannels; ++c)
            blend (ch[c], ch[c], dryBuffer.getReadPointer (c), weights.data(), n);
    }

    // The envelope comes last, so everything the chain outputs, including the dry parts, is faded
    // around an oversampling switch.
    applyOversamplingEnvelope (ch, numChannels, n);

    if (taps.output != nullptr)
        taps.output->pushSamples (ch[0], (size_t) n);
}

//==============================================================================
void ProcessingChain::applyGain (juce::SmoothedValue<float>& gain, float* const* ch, int numChannels, int n) noexcept
{
    // At a steady gain, unity is skipped and other values use a vector multiply. While the gain
    // glides, it moves one step per sample and that step is shared by all channels.
    if (! gain.isSmoothing())
    {
        const float g = gain.getTargetValue();
        if (g != 1.0f)
            for (int c = 0; c < numChannels; ++c)
                juce::FloatVectorOperations::multiply (ch[c], g, n);
        return;
    }

    for (int i = 0; i < n; ++i)
    {
        const float g = gain.getNextValue();
        for (int c = 0; c < numChannels; ++c)
            ch[c][i] *= g;
    }
}

bool ProcessingChain::clip (float* const* ch, int numChannels, int n) noexcept
{
    bool clipped = false;

    for (int c = 0; c < numChannels; ++c)
    {
        auto* data = ch[c];
        const auto range = juce::FloatVectorOperations::findMinAndMax (data, n);
        // A channel is only shaped when its peak magnitude exceeds the threshold.
        if (juce::jmax (-range.getStart(), range.getEnd()) <= clipperThreshold)
            continue; // the usual case: nothing near full scale, nothing to shape

        clipped = true;
        for (int i = 0; i < n; ++i)
        {
            const float x = data[i];
            const float magnitude = std::abs (x);
            if (magnitude > clipperThreshold)
                data[i] = (x > 0.0f ? 1.0f : -1.0f) * (clipperThreshold + clipperKnee * std::tanh ((magnitude - clipperThreshold) / clipperKnee));
        }
    }

    return clipped;
}

void ProcessingChain::writeMix (float* const* ch, int numChannels, int n) noexcept
{
    // m is the wet weight and 1 - m the dry weight. A steady mix uses vector operations, and a
    // gliding mix steps once per sample.
    if (! mix.isSmoothing())
    {
        const float m = mix.getTargetValue();
        for (int c = 0; c < numChannels; ++c)
        {
            juce::FloatVectorOperations::multiply (ch[c], m, n);
            juce::FloatVectorOperations::addWithMultiply (ch[c], dryBuffer.getReadPointer (c), 1.0f - m, n);
        }
        return;
    }

    for (int i = 0; i < n; ++i)
    {
        const float m = mix.getNextValue();
        for (int c = 0; c < numChannels; ++c)
            ch[c][i] = (1.0f - m) * dryBuffer.getSample (c, i) + m * ch[c][i];
    }
}

// The processed signal brought to the aligned input's level, minus that input. The levels are
// mean squares smoothed sample by sample, so the ratio glides and a steady signal gets a steady
// ratio, whatever the block size.
void ProcessingChain::writeDelta (float* const* out, const float* const* wet, int numChannels, int n) noexcept
{
    // Levels are averaged over the channels, so one ratio applies to all channels and the stereo
    // image is kept.
    const double perChannel = 1.0 / (double) numChannels;

    auto powersAt = [&] (int i, double& dry, double& processed)
    {
        dry = 0.0;
        processed = 0.0;
        for (int c = 0; c < numChannels; ++c)
        {
            const double d = dryBuffer.getSample (c, i), w = wet[c][i];
            dry += d * d;
            processed += w * w;
        }
        dry *= perChannel;
        processed *= perChannel;
    };

    // n is at least 1 here, since process never passes an empty segment.
    if (! deltaTracking)
    {
        // Starting: the block's own levels, so the match is right from the first sample.
        double sumDry = 0.0, sumWet = 0.0;
        for (int i = 0; i < n; ++i)
        {
            double d, w;
            powersAt (i, d, w);
            sumDry += d;
            sumWet += w;
        }
        // Both stages of each smoother start at the block mean instead of zero.
        dryPower[0] = dryPower[1] = sumDry / (double) n;
        wetPower[0] = wetPower[1] = sumWet / (double) n;
        deltaTracking = true;
    }

    const double a = deltaCoefficient;

    for (int i = 0; i < n; ++i)
    {
        double d, w;
        powersAt (i, d, w);
        // Two one-pole stages in series smooth each level more gently than one.
        dryPower[0] += a * (d - dryPower[0]);
        dryPower[1] += a * (dryPower[0] - dryPower[1]);
        wetPower[0] += a * (w - wetPower[0]);
        wetPower[1] += a * (wetPower[0] - wetPower[1]);

        // A near-silent processed signal, or a non-finite level, gives a ratio of 1. Non-finite
        // levels also clear the smoothers. For example, processed audio at twice the dry amplitude
        // gives powers of 4 : 1 and a ratio of 0.5, so a pure gain change cancels to zero.
        double ratio = 1.0;
        if (! std::isfinite (dryPower[1]) || ! std::isfinite (wetPower[1]))
            dryPower[0] = dryPower[1] = wetPower[0] = wetPower[1] = 0.0;
        else if (wetPower[1] > 1.0e-16)
            ratio = juce::jmin (std::sqrt (dryPower[1] / wetPower[1]), (double) maxDeltaRatio);

        const auto r = (float) ratio;
        for (int c = 0; c < numChannels; ++c)
            out[c][i] = wet[c][i] * r - dryBuffer.getSample (c, i);
    }
}

void ProcessingChain::applyOversamplingEnvelope (float* const* ch, int numChannels, int n) noexcept
{
    if (oversamplingPhase == OversamplingPhase::steady)
        return;

    for (int i = 0; i < n; ++i)
    {
        float g = 1.0f;

        switch (oversamplingPhase)
        {
            case OversamplingPhase::fadingOut:
                // The position steps before each lookup, so a fade-out from fadeLength ends on
                // fadeCurve[0], which is 0.
                oversamplingPosition -= oversamplingPosition > 0 ? 1 : 0;
                g = fadeCurve[(size_t) oversamplingPosition];
                break;
            case OversamplingPhase::waiting:
                g = 0.0f;
                // With waitLength 0, only one silent sample passes before the fade-in.
                if (++oversamplingPosition >= waitLength)
                {
                    oversamplingPhase = OversamplingPhase::fadingIn;
                    oversamplingPosition = 0;
                }
                break;
            case OversamplingPhase::fadingIn:
                oversamplingPosition += oversamplingPosition < fadeLength ? 1 : 0;
                g = fadeCurve[(size_t) oversamplingPosition];
                if (oversamplingPosition == fadeLength)
                    oversamplingPhase = OversamplingPhase::steady;
                break;
            case OversamplingPhase::steady:
                break;
        }

        for (int c = 0; c < numChannels; ++c)
            ch[c][i] *= g;

        // Once steady, the rest of the segment is left at unity gain.
        if (oversamplingPhase == OversamplingPhase::steady)
            return;
    }
}

//==============================================================================
void ProcessingChain::setCutCoefficients (CutFilter& cut, int set, float cutoff) noexcept
{
    using AC = juce::dsp::IIR::ArrayCoefficients<float>;
    auto& stages = cut.sets[(size_t) set];
    const int slope = cut.configs[(size_t) set].slope;

    // Slope 0 is a single first-order stage. Higher slopes repeat one second-order design
    // stageCount times.
    if (slope == 0)
    {
        const auto first = cut.highpass ? AC::makeFirstOrderHighPass (sampleRate, cutoff)
                                        : AC::makeFirstOrderLowPass (sampleRate, cutoff);
        *stages[0].state = asSecondOrder (first);
        return;
    }

    const auto second = cut.highpass ? AC::makeHighPass (sampleRate, cutoff, filterQ)
                                     : AC::makeLowPass (sampleRate, cutoff, filterQ);
    for (int i = 0; i < stageCount (slope); ++i)
        *stages[(size_t) i].state = second;
}

void ProcessingChain::runCutSet (CutFilter& cut, int set, float* const* ch, int numChannels, int offset, int n) noexcept
{
    juce::dsp::AudioBlock<float> block (ch, (size_t) numChannels, (size_t) offset, (size_t) n);
    const juce::dsp::ProcessContextReplacing<float> context (block);
    auto& stages = cut.sets[(size_t) set];

    // Only the stages that the slope uses run. They process the samples from offset in place.
    for (int i = 0; i < stageCount (cut.configs[(size_t) set].slope); ++i)
        stages[(size_t) i].process (context);
}

// The cutoff glides: while it moves, the coefficients follow it every 8 samples; at rest they are
// made once per block.
void ProcessingChain::runCutFilter (CutFilter& cut, float* const* ch, int numChannels, int n) noexcept
{
    const CutConfig wanted { cut.highpass ? settings.highpassOn : settings.lowpassOn,
                             juce::jlimit (0, 3, cut.highpass ? settings.highpassSlope : settings.lowpassSlope) };
    // Set 1 is the one faded in when the fade's target is true.
    const int current = cut.fade.getTarget() ? 1 : 0;

    // A new setting only starts a fade once the previous fade has settled. A change made during a
    // fade is picked up afterwards.
    if (cut.fade.isSettled() && wanted != cut.configs[(size_t) current])
    {
        // The new setting starts clean in the other set and fades in over the old one.
        const int other = 1 - current;
        cut.configs[(size_t) other] = wanted;
        for (auto& stage : cut.sets[(size_t) other])
            stage.reset();
        cut.fade.setTarget (other == 1);
    }

    const int newer = cut.fade.getTarget() ? 1 : 0;
    const int older = 1 - newer;
    const bool fading = ! cut.fade.isSettled();
    const bool runNewer = cut.configs[(size_t) newer].on;
    const bool runOlder = fading && cut.configs[(size_t) older].on;

    // When the filter is off and not fading, the signal passes unchanged.
    if (! runNewer && ! fading)
    {
        cut.cutoff.skip (n); // the glide goes on; coefficients are made when the filter runs again
        return;
    }

    float* alt[maxChannels] = {};
    // The older set filters a copy of the input. If the older set is off, that copy stays
    // unfiltered, so switching on fades in from the plain signal.
    if (fading)
        for (int c = 0; c < numChannels; ++c)
        {
            alt[c] = altBuffer.getWritePointer (c);
            std::memcpy (alt[c], ch[c], sizeof (float) * (size_t) n);
        }

    // For example, at 48000 Hz cutoffs are held within 20..23520 Hz.
    const float limit = (float) (0.49 * sampleRate);
    auto limited = [limit] (float cutoff) { return cutoff > limit ? limit : juce::jmax (20.0f, cutoff); };
    const int step = cut.cutoff.isSmoothing() ? cutSubBlock : n;

    for (int start = 0; start < n; start += step)
    {
        const int m = juce::jmin (step, n - start);
        // skip returns the cutoff reached after m steps, so each sub-block uses the value at its
        // end.
        const float cutoff = limited (cut.cutoff.skip (m));

        if (runOlder)
        {
            setCutCoefficients (cut, older, cutoff);
            runCutSet (cut, older, alt, numChannels, start, m);
        }

        if (runNewer)
        {
            setCutCoefficients (cut, newer, cutoff);
            runCutSet (cut, newer, ch, numChannels, start, m);
        }
    }

    if (fading)
    {
        // weights: of set 1; the newer output is in ch, the older in alt.
        cut.fade.fillWeights (weights.data(), n);
        // When set 0 is the newer one, the weights are flipped so that they weight the newer
        // output.
        if (newer == 0)
            for (int i = 0; i < n; ++i)
                weights[(size_t) i] = 1.0f - weights[(size_t) i];

        for (int c = 0; c < numChannels; ++c)
            blend (ch[c], alt[c], ch[c], weights.data(), n);
    }
}
} // namespace Varo
