#include "plugin/dsp/SpectrumAnalyser.h"

#include <cmath>

namespace Varo
{
SpectrumAnalyser::SpectrumAnalyser()
    : fftData (fftStorage, 1, (size_t) fftSize * 2),
      fifo (fifoStorage, 1, (size_t) ringSize)
{
    // Until 5120 samples have arrived the frames also read ring storage nobody wrote: make that
    // silence rather than whatever the allocator left there.
    fftData.clear();
    fifo.clear();
}

void SpectrumAnalyser::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;

    const float lo = std::log10 (20.0f);
    const float hi = std::log10 (20000.0f);
    const float rate = (float) sampleRate;

    for (int i = 0; i < numBands; ++i)
    {
        const float centre = std::pow (10.0f, ((float) i / 63.0f) * (hi - lo) + lo);
        bandCentres[(size_t) i] = centre;

        const float bin = centre * (float) fftSize / rate;
        bandBins[(size_t) i] = bin >= (float) (numBins - 1) ? numBins - 1
                             : (bin > 0.0f ? (int32_t) bin : 0);
    }
}

void SpectrumAnalyser::pushSamples (const float* data, size_t numSamples) noexcept
{
    if (data == nullptr || numSamples == 0)
        return;

    const size_t count = juce::jmin (numSamples, (size_t) ringSize);
    const float* source = data + (numSamples - count);
    float* ring = fifo.getChannelPointer (0);

    const auto start = (size_t) (writePosition % (uint64_t) ringSize);
    const auto first = juce::jmin (count, (size_t) ringSize - start);
    std::copy (source, source + first, ring + start);
    std::copy (source + first, source + count, ring);

    writePosition += count;
}

void SpectrumAnalyser::computeSpectrum (float* out, size_t numOut) noexcept
{
    if (out == nullptr)
        return;

    std::fill (out, out + numOut, 0.0f);

    float accumulator[numBins] = {};
    float* work = fftData.getChannelPointer (0);
    const float* ring = fifo.getChannelPointer (0);

    // Four frames at fixed ring positions covering the whole ring, unwindowed.
    for (int k = 0; k < 4; ++k)
    {
        std::copy (ring + numBins * k, ring + numBins * k + fftSize, work);
        fft.performFrequencyOnlyForwardTransform (work, true);

        for (int bin = 0; bin < numBins; ++bin)
            accumulator[bin] += work[bin];
    }

    const size_t count = juce::jmin (numOut, (size_t) numBands);

    for (size_t b = 0; b < count; ++b)
    {
        const int start = bandBins[b];
        const int end = b + 1 < (size_t) numBands ? bandBins[b + 1] : numBins;

        if (start >= end)
        {
            out[b] = silentLevel;
            continue;
        }

        float sum = 0.0f;

        for (int bin = start; bin < end; ++bin)
            sum += accumulator[bin];

        const float mean = sum * (1.0f / 8192.0f) / (float) (end - start) * 2.0f;
        const float level = 20.0f * std::log10 (juce::jmax (1.0e-10f, mean))
                          + 4.5f * std::log2 (bandCentres[b] / 1000.0f);

        // A NaN in the input reaches the level; the page cannot show it.
        if (! (level >= silentLevel))
            out[b] = silentLevel;
        else
            out[b] = juce::jmin (level, 0.0f);
    }
}
} // namespace Varo
