/*
 * Plays up to maxBands peak filters with drive stages over audio blocks, using two banks: a new
 * band set is written into the inactive bank, which then becomes the active one. Band values are
 * smoothed. At rest, coefficients are remade only when a band's values changed. While gliding,
 * coefficients are computed exactly at frame boundaries and interpolated every rampSubBlock
 * samples into a per-block table of rows. With oversampling selected, the drive stages run on the
 * upsampled signal and the peak filters run afterwards at the base rate, reading the same planned
 * rows. The filter memory sits in filterState, shared by both banks, and is checked for non-finite
 * values after each block.
 */
#include "plugin/dsp/EqEngine.h"

#include <algorithm>
#include <cmath>

namespace Varo
{
namespace
{
    struct PeakArgs
    {
        float f, q, g;
    };

    constexpr float gainLimitDb = 102.4f;

    // The gain is converted exactly, never read from a table of steps: a gain ramp then glides
    // instead of moving in stairs, each of which would be a coefficient jump heard as a click.
    // Beyond +-102.4 dB the gain holds the limit's value; NaN reads the lower limit.
    float peakGain (float gainDb) noexcept
    {
        const float dB = gainDb > gainLimitDb ? gainLimitDb : (gainDb > -gainLimitDb ? gainDb : -gainLimitDb);
        // The -1000 dB floor lies below the -102.4 dB limit, so no clamped gain is turned into
        // zero by the conversion.
        return juce::Decibels::decibelsToGain (dB, -1000.0f);
    }

    // The arguments the framework's peak-filter maker receives for a band's (f, q, dB). The
    // comparisons are written so that a NaN also ends up inside the limits.
    PeakArgs peakArgs (double sampleRate, float freq, float q, float gainDb) noexcept
    {
        // A NaN frequency fails the >= test and becomes 20 Hz. At 48 kHz, a 30 kHz request is cut
        // to 0.49 x 48000 = 23520 Hz.
        const float f = freq >= 20.0f ? (float) juce::jmin ((double) freq, 0.49 * sampleRate) : 20.0f;
        // A NaN or non-positive q becomes 0.1.
        return { f, q > 0.1f ? q : 0.1f, peakGain (gainDb) };
    }

    PeakCoefficients peakCoefficients (double sampleRate, PeakArgs args) noexcept
    {
        const auto raw = juce::dsp::IIR::ArrayCoefficients<float>::makePeakFilter (sampleRate, args.f, args.q, args.g);

        // Normalised as the framework normalises an array assigned to its coefficients.
        const auto a0 = raw[3];
        // A zero a0 gives all-zero coefficients instead of a division by zero.
        const auto a0Inv = ! juce::approximatelyEqual (a0, 0.0f) ? 1.0f / a0 : 0.0f;
        // Index 3 is a0; the five values kept are b0, b1, b2, a1 and a2, each divided by it.
        return { raw[0] * a0Inv, raw[1] * a0Inv, raw[2] * a0Inv, raw[4] * a0Inv, raw[5] * a0Inv };
    }

    float sanitiseBlend (float blend) noexcept
    {
        // NaN or infinite blends become 0; finite ones are held to 0..1.
        return std::isfinite (blend) ? juce::jlimit (0.0f, 1.0f, blend) : 0.0f;
    }

    bool isBankIndex (int index) noexcept { return index == 0 || index == 1; }

    // Every smoothed band value reaches a new target in this time. At 48 kHz that is 2400 samples,
    // a little over nine ramp frames of 256.
    constexpr float rampLengthSeconds = 0.05f;
} // namespace

EqEngine::EqEngine() = default;
EqEngine::~EqEngine() = default;

//==============================================================================
PeakCoefficients EqEngine::makeBandCoefficients (double rate, float freq, float q, float gainDb) noexcept
{
    // Goes through the same clamping and normalisation as updateCoefficients, so the result
    // matches what a band at rest plays.
    return peakCoefficients (rate, peakArgs (rate, freq, q, gainDb));
}

EqPoint EqEngine::sanitisePoint (const EqPoint& point, double rate) noexcept
{
    EqPoint p = point;
    // Non-finite fields fall back to the values of a default-constructed point. Gain and drive are
    // not range-limited here; the gain is held later by peakGain.
    const EqPoint defaults;

    if (! std::isfinite (p.freq))  p.freq = defaults.freq;
    if (! std::isfinite (p.q))     p.q = defaults.q;
    if (! std::isfinite (p.gain))  p.gain = defaults.gain;
    if (! std::isfinite (p.drive)) p.drive = defaults.drive;

    // For rates below about 40.8 Hz, 0.49 x rate falls under 20, and jmax keeps the upper limit
    // from dropping below the lower one.
    const auto highest = juce::jmax (20.0f, (float) (0.49 * rate));
    p.freq = juce::jlimit (20.0f, highest, p.freq);
    p.q = juce::jmax (0.1f, p.q);
    return p;
}

//==============================================================================
void EqEngine::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    blockSize = juce::jmax (1, (int) spec.maximumBlockSize);
    // A spec with no channels leaves numChannels at 0, and process then returns without touching
    // the block.
    numChannels = juce::jmin (maxChannels, (int) spec.numChannels);

    for (auto& bank : banks)
    {
        for (auto& band : bank.bands)
        {
            // Resetting a smoother to the new rate snaps its current value to its target, which is
            // how every ramp ends here.
            band.freq.reset (sampleRate, (double) rampLengthSeconds);
            band.q.reset (sampleRate, (double) rampLengthSeconds);
            band.gain.reset (sampleRate, (double) rampLengthSeconds);
            band.drive.reset (sampleRate, (double) rampLengthSeconds);
            band.blend.reset (sampleRate, (double) rampLengthSeconds);
        }

        // Coefficients made at the old rate would play until each band next changed.
        bank.made.fill ({});

        // made now holds its -1 markers, so the comparison in updateCoefficients fails and every
        // band is remade at the new rate.
        for (int b = 0; b < maxBands; ++b)
            updateCoefficients (bank, b);
    }

    // This memory was built at the old rate.
    filterState.clear();

    // At least one channel even when prepared with none, so the oversamplers and the scratch
    // buffer can always be built.
    const auto oversamplerChannels = (size_t) juce::jmax (1, (int) numChannels);

    for (size_t i = 0; i < oversamplers.size(); ++i)
    {
        // The old oversampler is destroyed before its replacement is built, so the two never
        // coexist.
        oversamplers[i].reset();
        // Half-band equiripple stages at maximum quality, the latency made whole: the latency
        // reported is the latency the signal has.
        oversamplers[i] = std::make_unique<Oversampler> (oversamplerChannels, i + 1);
        oversamplers[i]->initProcessing ((size_t) blockSize);
    }

    // One row of maxBands per sub-block, rounded up. A 512-sample block needs 64 rows; a
    // 500-sample block needs 63.
    subBlockCoefficients.assign ((size_t) ((blockSize + rampSubBlock - 1) / rampSubBlock) * maxBands, PeakCoefficients {});
    subBlockDrives.assign (subBlockCoefficients.size(), DriveSettings {});
    // Used when a block has fewer channels than were prepared.
    channelScratch.setSize ((int) oversamplerChannels, blockSize);
    channelScratch.clear();
    // The oversamplers were just built clean, so the next call with the same index must not reset
    // them again.
    lastOversamplingIndex = oversamplingIndex;
}

void EqEngine::reset() noexcept
{
    filterState.clear();

    for (auto& os : oversamplers)
        if (os != nullptr)
            os->reset();
}

float EqEngine::getLatencySamples() const noexcept
{
    return getLatencySamplesFor (oversamplingIndex);
}

float EqEngine::getLatencySamplesFor (int index) const noexcept
{
    // Index 0 means off. Before prepare, every slot is null.
    if (index < 1 || index > numOversamplers || oversamplers[(size_t) (index - 1)] == nullptr)
        return 0.0f;

    return oversamplers[(size_t) (index - 1)]->getLatencyInSamples();
}

Oversampler* EqEngine::selectedOversampler() const noexcept
{
    if (oversamplingIndex < 1 || oversamplingIndex > numOversamplers)
        return nullptr;

    return oversamplers[(size_t) (oversamplingIndex - 1)].get();
}

void EqEngine::setOversamplingIndex (int newIndex) noexcept
{
    oversamplingIndex = newIndex;

    // Called on every block with the current value, so resetting only on a change is what keeps a
    // running oversampler's history intact.
    if (oversamplingIndex == lastOversamplingIndex)
        return;

    // Its history is whatever it last played, possibly long ago.
    if (auto* os = selectedOversampler())
        os->reset();

    lastOversamplingIndex = oversamplingIndex;
}

//==============================================================================
void EqEngine::setBandImmediately (int bankIndex, int bandIndex, const EqPoint& point,
                                   int32_t satTypeA, int32_t satTypeB, float blend, int32_t lowerStateIndex) noexcept
{
    // Invalid bank or band indices change nothing.
    if (! isBankIndex (bankIndex) || bandIndex < 0 || bandIndex >= maxBands)
        return;

    const auto p = sanitisePoint (point, sampleRate);
    auto& bank = banks[(size_t) bankIndex];
    auto& band = bank.bands[(size_t) bandIndex];

    // Setting current and target together cancels any ramp in progress.
    band.freq.setCurrentAndTargetValue (p.freq);
    band.q.setCurrentAndTargetValue (p.q);
    band.gain.setCurrentAndTargetValue (p.gain);
    band.drive.setCurrentAndTargetValue (p.drive);
    band.blend.setCurrentAndTargetValue (sanitiseBlend (blend));
    band.satTypeA = satTypeA;
    band.satTypeB = satTypeB;
    band.lowerStateIndex = lowerStateIndex;

    // Made now, so the band plays its new values from the next sample it processes.
    updateCoefficients (bank, bandIndex);
}

void EqEngine::setBandTargets (int bankIndex, int bandIndex, const EqPoint& point,
                               int32_t satTypeA, int32_t satTypeB, float blend, int32_t lowerStateIndex) noexcept
{
    if (! isBankIndex (bankIndex) || bandIndex < 0 || bandIndex >= maxBands)
        return;

    const auto p = sanitisePoint (point, sampleRate);
    auto& band = banks[(size_t) bankIndex].bands[(size_t) bandIndex];

    // Sanitising first keeps freq at 20 Hz or more, as its multiplicative smoother needs a
    // positive value.
    band.freq.setTargetValue (p.freq);
    band.q.setTargetValue (p.q);
    band.gain.setTargetValue (p.gain);
    band.drive.setTargetValue (p.drive);

    // The curves switch at once, so a blend ramping on from the old span would jump timbre.
    // Expressed in the new span the audible mix stays where it was.
    if (lowerStateIndex != band.lowerStateIndex)
    {
        // The position lowerStateIndex + blend is kept. Lower 2 at blend 1.0 (position 3) becomes
        // lower 3 at blend 0.0. Shifts that would leave 0..1 are held at the edge.
        const auto shift = (float) band.lowerStateIndex - (float) lowerStateIndex;
        band.blend.setCurrentAndTargetValue (juce::jlimit (0.0f, 1.0f, band.blend.getCurrentValue() + shift));
        band.lowerStateIndex = lowerStateIndex;
    }

    // After any re-expression, the blend ramps from its current value to the new target.
    band.blend.setTargetValue (sanitiseBlend (blend));
    band.satTypeA = satTypeA;
    band.satTypeB = satTypeB;
}

void EqEngine::copyActiveBank (int bankIndex) noexcept
{
    // Any activeBank value other than 1 reads as bank 0.
    const int active = activeBank == 1 ? 1 : 0;

    if (! isBankIndex (bankIndex) || bankIndex == active)
        return;

    auto& source = banks[(size_t) active];
    auto& dest = banks[(size_t) bankIndex];
    // Smoothers are copied mid-ramp, so the copy carries on from the same current values and
    // targets.
    dest.bands = source.bands;
    dest.coefficients = source.coefficients;
    // Copied with the coefficients, so updateCoefficients below only remakes bands whose values no
    // longer match.
    dest.made = source.made;

    if (sampleRate > 0.0)
        for (int b = 0; b < maxBands; ++b)
            updateCoefficients (dest, b);
}

void EqEngine::applyBandSet (const BandSet& set) noexcept
{
    // A non-finite scale keeps the previous one.
    if (std::isfinite (set.driveScale))
        driveScale = set.driveScale;

    const int count = juce::jlimit (0, maxBands, (int) set.numBands);
    const int active = activeBank == 1 ? 1 : 0;
    const int target = 1 - active;
    activeBank = active;
    // The target starts as a copy of the active bank. Ramping targets therefore glide from what is
    // playing now, and bands beyond count keep their values, though they are not played.
    copyActiveBank (target);

    for (int i = 0; i < count; ++i)
    {
        const auto& b = set.bands[(size_t) i];

        // The set's immediate flag picks between snapping every band and giving each band a ramp
        // target.
        if (set.immediate)
            setBandImmediately (target, i, b.point, b.satTypeA, b.satTypeB, b.blend, b.lowerStateIndex);
        else
            setBandTargets (target, i, b.point, b.satTypeA, b.satTypeB, b.blend, b.lowerStateIndex);
    }

    numBands = count;
    // The flip comes last; until then, the active bank is left as it was.
    activeBank = target;
}

bool EqEngine::isRamping() const noexcept
{
    // Only bands below numBands count, so leftover ramps in unused bands never trigger the gliding
    // path.
    const auto& bank = banks[activeBank == 1 ? 1u : 0u];
    const int inUse = juce::jlimit (0, maxBands, (int) numBands);

    for (int b = 0; b < inUse; ++b)
        if (bank.bands[(size_t) b].isRamping())
            return true;

    return false;
}

//==============================================================================
void EqEngine::updateCoefficients (EqBank& bank, int b) noexcept
{
    const auto& band = bank.bands[(size_t) b];
    // These are current values, not targets: coefficients follow the smoothers as they move.
    const auto f = band.freq.getCurrentValue(), q = band.q.getCurrentValue(), g = band.gain.getCurrentValue();
    auto& made = bank.made[(size_t) b];

    // Checked before any conversion: a band at rest costs three comparisons per block.
    if (juce::exactlyEqual (made.f, f) && juce::exactlyEqual (made.q, q) && juce::exactlyEqual (made.g, g))
        return;

    bank.coefficients[(size_t) b] = peakCoefficients (sampleRate, peakArgs (sampleRate, f, q, g));
    // Stored so the next call with the same values returns at the comparison above.
    made = { f, q, g };
}

void EqEngine::startRamps() noexcept
{
    // 0 >= 0, so the next advanceRamps call starts a fresh frame.
    frameLength = frameElapsed = 0;
}

void EqEngine::beginRampFrame (EqBank& bank, int length) noexcept
{
    const int inUse = juce::jlimit (0, maxBands, (int) numBands);
    frameLength = length;
    frameElapsed = 0;

    for (int b = 0; b < inUse; ++b)
    {
        auto& band = bank.bands[(size_t) b];
        // Only freq, q and gain shape the coefficients; drive and blend are stepped per sub-block
        // in advanceRamps.
        const bool gliding = band.freq.isSmoothing() || band.q.isSmoothing() || band.gain.isSmoothing();
        frameGliding[(size_t) b] = gliding;

        if (! gliding)
            continue;

        // Skipping the frame's length puts the smoothers where they will be at the frame's end.
        band.freq.skip (length);
        band.q.skip (length);
        band.gain.skip (length);

        // The start coefficients are saved, the exact end coefficients are made, and the start is
        // put back, so the bank plays from the start until interpolation moves it.
        frameStart[(size_t) b] = bank.coefficients[(size_t) b];
        updateCoefficients (bank, b);
        frameEnd[(size_t) b] = bank.coefficients[(size_t) b];
        bank.coefficients[(size_t) b] = frameStart[(size_t) b];
    }
}

void EqEngine::advanceRamps (EqBank& bank, int numSteps, int stepsLeftInBlock) noexcept
{
    // The frame is capped at the samples left in this call. With 100 left, the frame is 100 rather
    // than 256, so it never outlives planGlide, which restarts frames.
    if (frameElapsed >= frameLength)
        beginRampFrame (bank, juce::jmin ((int) rampFrame, stepsLeftInBlock));

    frameElapsed += numSteps;
    const bool frameDone = frameElapsed >= frameLength;
    // For a 256-sample frame, after the first 8-sample sub-block t = 8 / 256 = 0.03125.
    const float t = (float) frameElapsed / (float) frameLength;
    const int inUse = juce::jlimit (0, maxBands, (int) numBands);

    for (int b = 0; b < inUse; ++b)
    {
        auto& band = bank.bands[(size_t) b];
        // Drive and blend advance in steps of one sub-block rather than being interpolated.
        band.drive.skip (numSteps);
        band.blend.skip (numSteps);

        if (! frameGliding[(size_t) b])
            continue;

        auto& c = bank.coefficients[(size_t) b];
        if (frameDone)
        {
            // At the frame's end the exact coefficients are taken, not the interpolated ones.
            c = frameEnd[(size_t) b];
            continue;
        }

        const auto& from = frameStart[(size_t) b];
        const auto& to = frameEnd[(size_t) b];
        c.b0 = from.b0 + (to.b0 - from.b0) * t;
        c.b1 = from.b1 + (to.b1 - from.b1) * t;
        c.b2 = from.b2 + (to.b2 - from.b2) * t;
        c.a1 = from.a1 + (to.a1 - from.a1) * t;
        c.a2 = from.a2 + (to.a2 - from.a2) * t;
    }
}

bool EqEngine::planGlide (EqBank& bank, int numSamples) noexcept
{
    const int inUse = juce::jlimit (0, maxBands, (int) numBands);
    bool anyDrive = false;
    // Each call starts its own frames; none carry over from an earlier call.
    startRamps();

    // A non-finite scale drives nothing.
    const float scale = std::isfinite (driveScale) ? driveScale : 0.0f;

    // Callers pass at most blockSize samples, so the rows written fit the table sized in prepare.
    for (int start = 0, index = 0; start < numSamples; start += rampSubBlock, ++index)
    {
        advanceRamps (bank, juce::jmin (rampSubBlock, numSamples - start), numSamples - start);

        // Row index holds the coefficients and drive settings for sub-block index, laid out
        // [sub-block][band].
        auto* coefficients = subBlockCoefficients.data() + (ptrdiff_t) index * maxBands;
        auto* drives = subBlockDrives.data() + (ptrdiff_t) index * maxBands;
        std::copy (bank.coefficients.begin(), bank.coefficients.begin() + inUse, coefficients);

        for (int b = 0; b < inUse; ++b)
        {
            const auto& band = bank.bands[(size_t) b];
            drives[b] = DriveSettings::make (band.drive.getCurrentValue() * scale, band.blend.getCurrentValue(),
                                             band.satTypeA, band.satTypeB);
            anyDrive = anyDrive || drives[b].active;
        }
    }

    plan.numBands = inUse;
    // Returns true when any band's drive is active in any sub-block, so callers can skip drive
    // stages for a block that has none.
    return anyDrive;
}

void EqEngine::usePlannedSubBlock (int index, int inUse) noexcept
{
    const auto offset = (ptrdiff_t) index * maxBands;
    // Loads one planned row into plan and recomputes anyDrive for that row alone.
    std::copy (subBlockCoefficients.begin() + offset, subBlockCoefficients.begin() + offset + inUse, plan.coefficients.begin());
    std::copy (subBlockDrives.begin() + offset, subBlockDrives.begin() + offset + inUse, plan.drive.begin());
    plan.numBands = inUse;
    plan.anyDrive = false;
    for (int b = 0; b < inUse; ++b)
        plan.anyDrive = plan.anyDrive || plan.drive[(size_t) b].active;
}

void EqEngine::fillPlan (const EqBank& bank) noexcept
{
    const int inUse = juce::jlimit (0, maxBands, (int) numBands);
    const float scale = std::isfinite (driveScale) ? driveScale : 0.0f;

    // The plan at rest: the bank's current coefficients and drive settings for every band in use.
    plan.numBands = inUse;
    plan.anyDrive = false;

    for (int b = 0; b < inUse; ++b)
    {
        const auto& band = bank.bands[(size_t) b];
        plan.coefficients[(size_t) b] = bank.coefficients[(size_t) b];

        auto& drive = plan.drive[(size_t) b];
        drive = DriveSettings::make (band.drive.getCurrentValue() * scale, band.blend.getCurrentValue(),
                                     band.satTypeA, band.satTypeB);
        plan.anyDrive = plan.anyDrive || drive.active;
    }
}

void EqEngine::finishBlock (const juce::dsp::AudioBlock<float>& block, int channels) noexcept
{
    const int inUse = juce::jlimit (0, maxBands, (int) numBands);

    // A band whose memory went non-finite would stay so for good; its output this block is
    // unusable as well.
    if (filterState.resetNonFinite (inUse))
        for (int c = 0; c < channels; ++c)
            replaceNonFinite (block.getChannelPointer ((size_t) c), (int) block.getNumSamples());

    filterState.snapToZero (inUse);
}

//==============================================================================
void EqEngine::process (const juce::dsp::AudioBlock<float>& block) noexcept
{
    // Keeps denormal values from slowing the filters while the block runs.
    juce::ScopedNoDenormals noDenormals;
    const int channels = juce::jmin ((int) numChannels, (int) block.getNumChannels());

    // An empty block or no channels leaves the bank and its ramps where they were.
    if (channels <= 0 || block.getNumSamples() == 0)
        return;

    // Catches a value written straight into the public oversamplingIndex field since the last
    // block.
    setOversamplingIndex (oversamplingIndex);

    auto& bank = banks[activeBank == 1 ? 1u : 0u];
    const auto used = block.getSubsetChannelBlock (0, (size_t) channels);
    // Decided once per block: the whole block either glides or plays at rest.
    const bool ramping = isRamping();

    if (oversamplingIndex == 0)
        processBands (used, ramping, bank);
    else
        processBandsOversampled (used, ramping, bank);
}

void EqEngine::processBands (const juce::dsp::AudioBlock<float>& block, bool ramping, EqBank& bank) noexcept
{
    const int channels = juce::jmin ((int) numChannels, (int) block.getNumChannels());
    const int numSamples = (int) block.getNumSamples();
    const int inUse = juce::jlimit (0, maxBands, (int) numBands);

    // With no bands in use, the block passes unchanged and finishBlock is not run.
    if (channels <= 0 || numSamples <= 0 || inUse == 0)
        return;

    float* ch0 = block.getChannelPointer (0);
    float* ch1 = channels > 1 ? block.getChannelPointer (1) : nullptr;

    if (! ramping)
    {
        for (int b = 0; b < inUse; ++b)
            updateCoefficients (bank, b);

        fillPlan (bank);
        runCascade (plan, filterState, ch0, ch1, numSamples, true);
    }
    else
    {
        // Planned a prepared block at a time (the plan holds that many sub-blocks).
        for (int from = 0; from < numSamples; from += blockSize)
        {
            const int length = juce::jmin ((int) blockSize, numSamples - from);
            float* c0 = ch0 + from;
            float* c1 = ch1 != nullptr ? ch1 + from : nullptr;

            // When no drive is active anywhere in the chunk, the peak filters glide over all
            // planned rows in one pass, stepping rows every rampSubBlock samples.
            if (! planGlide (bank, length))
            {
                runGlidingCascade (subBlockCoefficients.data(), inUse, filterState, c0, c1, length, rampSubBlock);
                continue;
            }

            for (int start = 0, index = 0; start < length; start += rampSubBlock, ++index)
            {
                // Otherwise each sub-block runs with its own row, drive settings included.
                usePlannedSubBlock (index, inUse);
                runCascade (plan, filterState, c0 + start, c1 != nullptr ? c1 + start : nullptr,
                            juce::jmin (rampSubBlock, length - start), true);
            }
        }
    }

    finishBlock (block, channels);
}

void EqEngine::processBandsOversampled (const juce::dsp::AudioBlock<float>& block, bool ramping, EqBank& bank) noexcept
{
    auto* os = selectedOversampler();
    const int channels = juce::jmin ((int) numChannels, (int) block.getNumChannels());
    const int numSamples = (int) block.getNumSamples();

    // With no oversampler (index out of range or not prepared), the block is left untouched.
    if (os == nullptr || channels <= 0 || numSamples <= 0)
        return;

    // The oversamplers' buffers hold blockSize samples.
    for (int start = 0; start < numSamples; start += blockSize)
    {
        const int n = juce::jmin ((int) blockSize, numSamples - start);
        const auto chunk = block.getSubBlock ((size_t) start, (size_t) n).getSubsetChannelBlock (0, (size_t) channels);

        // The scratch buffer has as many channels as were prepared, at least one; a block with
        // that many channels is processed in place.
        if (channels == channelScratch.getNumChannels())
        {
            processOversampledChunk (chunk, channels, ramping, bank, *os);
        }
        else
        {
            // Fewer channels than prepared: the oversampler runs on all of its channels, the
            // missing one silent.
            juce::dsp::AudioBlock<float> scratch (channelScratch);
            auto work = scratch.getSubBlock (0, (size_t) n);
            // Clearing leaves the channels that the block lacks silent.
            work.clear();
            work.getSubsetChannelBlock (0, (size_t) channels).copyFrom (chunk);
            processOversampledChunk (work, channels, ramping, bank, *os);
            // Only the block's own channels are copied back.
            chunk.copyFrom (work.getSubsetChannelBlock (0, (size_t) channels));
        }
    }
}

void EqEngine::processOversampledChunk (const juce::dsp::AudioBlock<float>& block, int channels,
                                        bool ramping, EqBank& bank, Oversampler& os) noexcept
{
    const int numSamples = (int) block.getNumSamples();
    const int inUse = juce::jlimit (0, maxBands, (int) numBands);
    const int factor = (int) os.getOversamplingFactor();

    // The upsampled block holds numSamples x factor samples per channel.
    auto up = os.processSamplesUp (block);
    float* upChannels[maxChannels] = { up.getChannelPointer (0), channels > 1 ? up.getChannelPointer (1) : nullptr };

    if (inUse > 0)
    {
        if (! ramping)
        {
            fillPlan (bank);
            runDriveStages (plan, upChannels, channels, numSamples * factor);
        }
        else
        {
            // Planned in base-rate samples, so an 8-sample sub-block covers 8 x factor upsampled
            // samples (32 at 4x). This call also fills the rows that the gliding cascade below
            // reads, even when no drive is active.
            const bool anyDrive = planGlide (bank, numSamples);
            // With no drive active, the loop does not run at all.
            for (int start = 0, index = 0; anyDrive && start < numSamples; start += rampSubBlock, ++index)
            {
                const int n = juce::jmin (rampSubBlock, numSamples - start);
                usePlannedSubBlock (index, inUse);

                float* sub[maxChannels] = { upChannels[0] + start * factor,
                                            channels > 1 ? upChannels[1] + start * factor : nullptr };
                runDriveStages (plan, sub, channels, n * factor);
            }
        }
    }

    auto out = block;
    // Writes the downsampled signal back into the chunk in place.
    os.processSamplesDown (out);

    bool finite = true;

    for (int c = 0; c < (int) block.getNumChannels(); ++c)
        finite = allFinite (block.getChannelPointer ((size_t) c), numSamples) && finite;

    if (! finite)
    {
        // Cleared so the non-finite values do not stay in the oversampler's history.
        os.reset();

        for (int c = 0; c < (int) block.getNumChannels(); ++c)
            replaceNonFinite (block.getChannelPointer ((size_t) c), numSamples);
    }

    // With no bands in use, the chunk leaves here, after the oversampler, and finishBlock is not
    // run.
    if (inUse == 0)
        return;

    float* ch0 = block.getChannelPointer (0);
    float* ch1 = channels > 1 ? block.getChannelPointer (1) : nullptr;

    if (ramping)
    {
        // The peak filters follow the glide sub-block by sub-block, as at the base rate.
        runGlidingCascade (subBlockCoefficients.data(), inUse, filterState, ch0, ch1, numSamples, rampSubBlock);
    }
    else
    {
        // At rest, the coefficients are brought up to date with the bank's current values before
        // the plan is filled.
        for (int b = 0; b < inUse; ++b)
            updateCoefficients (bank, b);

        fillPlan (bank);
        runCascade (plan, filterState, ch0, ch1, numSamples, false);
    }

    finishBlock (block, channels);
}
} // namespace Varo
