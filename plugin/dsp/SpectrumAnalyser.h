#pragma once

#include "plugin/dsp/RealFft.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <cstdint>

namespace Varo
{
/** Keeps the most recent 5120 samples of one channel and turns them into 64 band levels in dB
    (20 Hz to 20 kHz, log-spaced, tilted 4.5 dB per octave around 1 kHz, clamped to -90..0).
    Audio thread only, apart from construction and prepare; no allocation after construction. */
class SpectrumAnalyser
{
public:
    static constexpr int numBands = 64;
    static constexpr int fftOrder = 11;
    static constexpr int fftSize = 1 << fftOrder;
    static constexpr int ringSize = 5120;
    static constexpr int numBins = fftSize / 2;
    static constexpr int numFrames = 4;
    static constexpr float silentLevel = -90.0f;

    SpectrumAnalyser();

    /** Stores the rate and computes the band centres, first bins and tilts; the ring stays as it is. */
    void prepare (double newSampleRate);

    /** Appends samples to the ring; of more than 5120, only the last 5120 are kept. */
    void pushSamples (const float* data, size_t numSamples) noexcept;

    /** Writes the 64 levels to out[0..63] and zeros to any further elements. */
    void computeSpectrum (float* out, size_t numOut) noexcept;

    double sampleRate = 44100.0;
    std::array<float, numBands> bandCentres {};
    std::array<int32_t, numBands> bandBins {};
    RealFft fft { fftOrder };

private:
    juce::HeapBlock<char> fifoStorage, magnitudeStorage;

public:
    /** The ring; written only through pushSamples (which notes the frames it changes). */
    juce::dsp::AudioBlock<float> fifo;
    uint64_t writePosition = 0;

private:
    void transformFrame (int frame) noexcept;
    void noteWritten (size_t ringStart, size_t count) noexcept;

    // The four unwindowed frames lie at fixed ring positions (1024 k .. 1024 k + 2047), so a
    // frame none of whose samples changed keeps the magnitudes it had: only the frames a block
    // touched are transformed again.
    juce::dsp::AudioBlock<float> frameMagnitudes;
    uint32_t staleFrames = (1u << numFrames) - 1;
    std::array<float, numBands> bandTilts {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SpectrumAnalyser)
};
} // namespace Varo
