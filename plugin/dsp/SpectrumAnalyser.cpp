/*
 * Keeps a ring of recent samples and turns it into band levels. pushSamples copies each block into
 * the ring, wrapping at its end, and marks which of the four overlapping frames the write touched.
 * computeSpectrum transforms only those marked frames and sums the four frames' magnitudes bin by
 * bin. It then averages that sum over each band's bins and converts the result to a tilted,
 * clamped dB level. prepare fills the band bins and tilts that computeSpectrum reads.
 */
#include "plugin/dsp/SpectrumAnalyser.h"

#include <cmath>

namespace Varo
{
SpectrumAnalyser::SpectrumAnalyser()
    : fifo (fifoStorage, 1, (size_t) ringSize),
      frameMagnitudes (magnitudeStorage, (size_t) numFrames, (size_t) numBins)
{
    // Until 5120 samples have arrived the frames also read ring storage nobody wrote: make that
    // silence rather than whatever the allocator left there.
    fifo.clear();
    // Magnitudes start at zero and every frame starts marked stale, so the first computeSpectrum
    // transforms all four frames.
    frameMagnitudes.clear();
}

void SpectrumAnalyser::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;

    const float lo = std::log10 (20.0f);
    const float hi = std::log10 (20000.0f);
    const float rate = (float) sampleRate;

    for (int i = 0; i < numBands; ++i)
    {
        // Band 0 sits at 20 Hz and band 63 at 20 kHz, evenly spaced in log frequency. The tilt is
        // 0 dB at 1 kHz and +4.5 dB at 2 kHz.
        const float centre = std::pow (10.0f, ((float) i / 63.0f) * (hi - lo) + lo);
        bandCentres[(size_t) i] = centre;
        bandTilts[(size_t) i] = 4.5f * std::log2 (centre / 1000.0f);

        const float bin = centre * (float) fftSize / rate;
        // At 48 kHz, 1 kHz lands at 1000 * 2048 / 48000 = 42.67, which floors to bin 42. Results
        // are clamped to bins 0..1023.
        bandBins[(size_t) i] = bin >= (float) (numBins - 1) ? numBins - 1
                             : (bin > 0.0f ? (int32_t) bin : 0);
    }
}

void SpectrumAnalyser::noteWritten (size_t ringStart, size_t count) noexcept
{
    if (count == 0)
        return;

    // Frame k covers ring indices 1024 k .. 1024 k + 2047.
    const auto firstSegment = (int) (ringStart / (size_t) numBins);
    // Example: a write of 700 samples at ring index 1500 spans segments 1 and 2, so frames 0, 1
    // and 2 go stale. Frame 0 is included because each frame also covers the segment before its
    // own index.
    const auto lastSegment = (int) ((ringStart + count - 1) / (size_t) numBins);
    const int firstFrame = juce::jmax (0, firstSegment - 1);
    const int lastFrame = juce::jmin (numFrames - 1, lastSegment);

    for (int k = firstFrame; k <= lastFrame; ++k)
        staleFrames |= 1u << k;
}

void SpectrumAnalyser::pushSamples (const float* data, size_t numSamples) noexcept
{
    if (data == nullptr || numSamples == 0)
        return;

    const size_t count = juce::jmin (numSamples, (size_t) ringSize);
    // Of a longer input only the last 5120 samples are copied, since they are all the ring can
    // hold.
    const float* source = data + (numSamples - count);
    float* ring = fifo.getChannelPointer (0);

    const auto start = (size_t) (writePosition % (uint64_t) ringSize);
    // Example: with writePosition 5000, 300 samples put 120 at the end of the ring and 180 at its
    // start. Without a wrap, the second noteWritten gets a count of zero and returns at once.
    const auto first = juce::jmin (count, (size_t) ringSize - start);
    std::copy (source, source + first, ring + start);
    std::copy (source + first, source + count, ring);
    noteWritten (start, first);
    noteWritten (0, count - first);

    writePosition += count;
}

void SpectrumAnalyser::transformFrame (int k) noexcept
{
    const float* ring = fifo.getChannelPointer (0);
    std::copy (ring + numBins * k, ring + numBins * k + fftSize, fft.input());
    fft.perform();
    fft.magnitudes (frameMagnitudes.getChannelPointer ((size_t) k), numBins);
}

void SpectrumAnalyser::computeSpectrum (float* out, size_t numOut) noexcept
{
    if (out == nullptr)
        return;

    std::fill (out, out + numOut, 0.0f);

    for (int k = 0; k < numFrames; ++k)
        if ((staleFrames & (1u << k)) != 0)
            transformFrame (k);

    staleFrames = 0;

    // The frames' magnitudes summed in frame order, as one accumulator would add them up.
    float accumulator[numBins];
    const float* m0 = frameMagnitudes.getChannelPointer (0);
    const float* m1 = frameMagnitudes.getChannelPointer (1);
    const float* m2 = frameMagnitudes.getChannelPointer (2);
    const float* m3 = frameMagnitudes.getChannelPointer (3);

    for (int bin = 0; bin < numBins; ++bin)
        accumulator[bin] = ((m0[bin] + m1[bin]) + m2[bin]) + m3[bin];

    const size_t count = juce::jmin (numOut, (size_t) numBands);

    for (size_t b = 0; b < count; ++b)
    {
        const int start = bandBins[b];
        // A band's bins run from its own first bin up to the next band's first bin; the last band
        // takes every bin up to 1023.
        const int end = b + 1 < (size_t) numBands ? bandBins[b + 1] : numBins;

        // Low bands can floor to the same bin. At 48 kHz both 20 Hz and 22.3 Hz map to bin 0, so
        // band 0 has no bins of its own and reads as silence.
        if (start >= end)
        {
            out[b] = silentLevel;
            continue;
        }

        float sum = 0.0f;

        for (int bin = start; bin < end; ++bin)
            sum += accumulator[bin];

        const float mean = sum * (1.0f / 8192.0f) / (float) (end - start) * 2.0f;
        // The 1e-10 floor keeps log10 finite at -200 dB before the tilt, and the clamp below turns
        // that into -90.
        const float level = 20.0f * std::log10 (juce::jmax (1.0e-10f, mean)) + bandTilts[b];

        // A NaN in the input reaches the level; the page cannot show it.
        if (! (level >= silentLevel))
            out[b] = silentLevel;
        else
            out[b] = juce::jmin (level, 0.0f);
    }
}
} // namespace Varo
