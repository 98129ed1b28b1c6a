/*
 * Checks Varo::DryDelay, which delays each channel of a block in place by a whole number of
 * samples. A parameterised test feeds numbered ramps in blocks of many sizes and compares every
 * output sample with the input shifted by the delay. A second test shows that a new delay applies
 * from the next process call and that setDelay holds its value between zero and the second
 * argument of prepare. prepare comes before setDelay and process in both tests.
 */
#include "plugin/dsp/DryDelay.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
struct DelayCase
{
    int delay;
    int blockSize;
    int maxBlock;
};

class DryDelayBlocks : public ::testing::TestWithParam<DelayCase> {};

// Whatever the block sizes and however often the ring wraps, each output sample is the input of
// exactly `delay` samples earlier (zeros before the start).
TEST_P (DryDelayBlocks, OutputIsTheInputDelayedExactly)
{
    const auto c = GetParam();
    Varo::DryDelay delay;
    delay.prepare (2, 512, c.maxBlock);
    delay.setDelay (c.delay);

    const int total = 5000;
    std::vector<float> left, right;
    int produced = 0;
    for (int start = 0; start < total; start += c.blockSize)
    {
        const int n = std::min (c.blockSize, total - start);
        std::vector<float> a (n), b (n);
        for (int i = 0; i < n; ++i)
        {
            // Sample i carries i+1, never 0, so a real input can't be mistaken for the zeros the
            // delay gives before its start. The right channel is negated so that swapped channels
            // would show.
            a[(size_t) i] = (float) (start + i + 1);
            b[(size_t) i] = -(float) (start + i + 1);
        }
        float* channels[] = { a.data(), b.data() };
        delay.process (channels, 2, n);
        left.insert (left.end(), a.begin(), a.end());
        right.insert (right.end(), b.begin(), b.end());
        produced += n;
    }

    for (int i = 0; i < produced; ++i)
    {
        // With delay 49, outputs 0..48 are zero and output 49 is 1, the first input sample.
        const float expected = i < c.delay ? 0.0f : (float) (i - c.delay + 1);
        ASSERT_EQ (left[(size_t) i], expected) << i;
        ASSERT_EQ (right[(size_t) i], -expected) << i;
    }
}

// The cases cover delay 0, a delay equal to the largest delay prepared (512), a block of 1, blocks
// shorter than the delay, and blocks (97, 13) that don't divide the 5000 samples, so the last
// block is short.
INSTANTIATE_TEST_SUITE_P (Table, DryDelayBlocks,
                          ::testing::Values (DelayCase { 0, 64, 64 }, DelayCase { 49, 512, 512 }, DelayCase { 67, 97, 128 },
                                             DelayCase { 512, 1024, 1024 }, DelayCase { 61, 1, 16 }, DelayCase { 65, 13, 13 }),
                          [] (const auto& info)
                          {
                              return "delay" + std::to_string (info.param.delay) + "_block" + std::to_string (info.param.blockSize);
                          });

TEST (DryDelay, ADelayChangeTakesEffectAtTheNextBlockAndIsHeldToItsMaximum)
{
    Varo::DryDelay delay;
    delay.prepare (1, 100, 8);
    std::vector<float> history;
    // next keeps counting across run calls, so the second block's inputs are 9..16.
    float next = 1.0f;
    auto run = [&] (int n)
    {
        std::vector<float> block ((size_t) n);
        for (auto& x : block)
            x = next++;
        float* channels[] = { block.data() };
        delay.process (channels, 1, n);
        return block;
    };

    delay.setDelay (3);
    run (8);
    delay.setDelay (5);
    // The first block (inputs 1..8) ran at delay 3, so reading 5 back at the second block's first
    // sample gives 4. The ring kept the earlier block's samples, and the new delay holds from that
    // sample on.
    const auto out = run (8); // inputs 9..16, read 5 back
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (out[(size_t) i], (float) (9 + i - 5));

    // 1000 is held to 100, the maximum passed to prepare, and -4 is held to 0.
    delay.setDelay (1000);
    EXPECT_EQ (delay.getDelay(), 100);
    delay.setDelay (-4);
    EXPECT_EQ (delay.getDelay(), 0);
}
} // namespace
