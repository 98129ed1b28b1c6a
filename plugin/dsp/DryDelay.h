#pragma once

#include <algorithm>
#include <cstring>
#include <vector>

namespace Varo
{
/** A whole-sample delay for the dry path, one ring per channel, moved a block at a time with two
    copies instead of a push and a pop per sample. A delay change takes effect at once. */
class DryDelay
{
public:
    /** Allocates: not for the audio thread. */
    void prepare (int numChannels, int maxDelaySamples, int maxBlockSamples)
    {
        size_t capacity = 1;
        while (capacity < (size_t) (std::max (0, maxDelaySamples) + std::max (1, maxBlockSamples)))
            capacity <<= 1;

        mask = capacity - 1;
        maxDelay = std::max (0, maxDelaySamples);
        rings.assign ((size_t) std::max (0, numChannels), std::vector<float> (capacity, 0.0f));
        writePosition = 0;
    }

    void reset() noexcept
    {
        for (auto& ring : rings)
            std::fill (ring.begin(), ring.end(), 0.0f);
        writePosition = 0;
    }

    void setDelay (int samples) noexcept { delay = std::clamp (samples, 0, maxDelay); }
    int getDelay() const noexcept { return delay; }

    /** Pushes n samples of each channel and replaces them with the samples of `delay` earlier. n
        must not exceed the block size prepared; channels beyond those prepared are left alone. */
    void process (float* const* channels, int numChannels, int n) noexcept
    {
        if (n <= 0 || rings.empty())
            return;

        const int count = std::min (numChannels, (int) rings.size());
        for (int ch = 0; ch < count; ++ch)
        {
            auto& ring = rings[(size_t) ch];
            copyIn (ring.data(), writePosition, channels[ch], (size_t) n);
            copyOut (channels[ch], ring.data(), (writePosition - (size_t) delay) & mask, (size_t) n);
        }

        writePosition = (writePosition + (size_t) n) & mask;
    }

private:
    void copyIn (float* ring, size_t position, const float* source, size_t n) const noexcept
    {
        const size_t first = std::min (n, mask + 1 - position);
        std::memcpy (ring + position, source, first * sizeof (float));
        std::memcpy (ring, source + first, (n - first) * sizeof (float));
    }

    void copyOut (float* destination, const float* ring, size_t position, size_t n) const noexcept
    {
        const size_t first = std::min (n, mask + 1 - position);
        std::memcpy (destination, ring + position, first * sizeof (float));
        std::memcpy (destination + first, ring, (n - first) * sizeof (float));
    }

    std::vector<std::vector<float>> rings;
    size_t mask = 0;
    size_t writePosition = 0;
    int maxDelay = 0;
    int delay = 0;
};
} // namespace Varo
