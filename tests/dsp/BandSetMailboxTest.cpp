#include "plugin/dsp/BandSetMailbox.h"

#include <gtest/gtest.h>
#include <atomic>
#include <thread>
#include <vector>

namespace
{
using namespace Varo;

// Every field of the set derived from one number, so a torn copy shows.
BandSet numbered (int k, bool immediate)
{
    BandSet set;
    set.numBands = k % 25;
    set.driveScale = (float) k;
    set.immediate = immediate;

    for (int i = 0; i < BandSet::maxBands; ++i)
    {
        auto& b = set.bands[(size_t) i];
        b.point = { (float) (k + i), (float) k, (float) -k, (float) (k * 2), k };
        b.satTypeA = k;
        b.satTypeB = -k;
        b.blend = (float) k;
        b.lowerStateIndex = k + i;
    }

    return set;
}

int numberOf (const BandSet& set)
{
    const int k = (int) set.driveScale;

    if (set.numBands != k % 25)
        return -1;

    for (int i = 0; i < BandSet::maxBands; ++i)
    {
        const auto& b = set.bands[(size_t) i];
        if (! juce::exactlyEqual (b.point.freq, (float) (k + i)) || ! juce::exactlyEqual (b.point.q, (float) k)
             || ! juce::exactlyEqual (b.point.drive, (float) (k * 2)) || ! juce::exactlyEqual (b.blend, (float) k)
             || b.satTypeA != k || b.satTypeB != -k || b.lowerStateIndex != k + i)
            return -1;
    }

    return k;
}

TEST (BandSetMailbox, HandsOverOnlyTheNewestSet)
{
    BandSetMailbox box;
    BandSet out;
    EXPECT_FALSE (box.take (out));
    EXPECT_FALSE (box.hasPending());

    EXPECT_TRUE (box.post (numbered (1, false)));
    EXPECT_TRUE (box.post (numbered (2, false)));
    EXPECT_TRUE (box.hasPending());
    ASSERT_TRUE (box.take (out));
    EXPECT_EQ (numberOf (out), 2);
    EXPECT_FALSE (out.immediate);
    EXPECT_FALSE (box.take (out));

    // Far more posts than slots: the dropped ones give their slots back.
    for (int k = 3; k < 100; ++k)
        ASSERT_TRUE (box.post (numbered (k, false)));

    ASSERT_TRUE (box.take (out));
    EXPECT_EQ (numberOf (out), 99);
}

struct StickyCase
{
    std::vector<bool> posts;   // immediate flags, posted in order before one take
    bool takenImmediate;
};

class ImmediateSets : public ::testing::TestWithParam<StickyCase> {};

TEST_P (ImmediateSets, StayImmediateWhenSuperseded)
{
    const auto c = GetParam();
    BandSetMailbox box;
    int k = 0;

    for (bool immediate : c.posts)
        box.post (numbered (++k, immediate));

    BandSet out;
    ASSERT_TRUE (box.take (out));
    EXPECT_EQ (numberOf (out), k);
    EXPECT_EQ (out.immediate, c.takenImmediate);

    // Once taken, the jump is done: the next ramped set ramps.
    box.post (numbered (++k, false));
    ASSERT_TRUE (box.take (out));
    EXPECT_FALSE (out.immediate);
}

INSTANTIATE_TEST_SUITE_P (Table, ImmediateSets, ::testing::Values (
    StickyCase { { false }, false },
    StickyCase { { true }, true },
    StickyCase { { true, false }, true },
    StickyCase { { true, false, false, false }, true },
    StickyCase { { false, true, false }, true },
    StickyCase { { false, false, true }, true }));

// One producer posting as fast as it can against a consumer taking every so often: no torn set,
// never an older set after a newer one, and never a lost immediate.
TEST (BandSetMailbox, OneProducerAgainstTheConsumer)
{
    BandSetMailbox box;
    constexpr int count = 200000;
    auto isImmediate = [] (int k) { return k % 37 == 0; };
    std::atomic<bool> done { false };

    std::thread producer ([&]
    {
        for (int k = 1; k <= count; ++k)
            while (! box.post (numbered (k, isImmediate (k))))
                std::this_thread::yield();

        done = true;
    });

    int last = 0;
    int taken = 0;
    BandSet out;

    while (! done.load() || box.hasPending())
    {
        if (! box.take (out))
            continue;

        const int k = numberOf (out);
        ASSERT_GT (k, last) << "torn or stale set";

        bool immediateSince = false;
        for (int j = last + 1; j <= k; ++j)
            immediateSince = immediateSince || isImmediate (j);

        if (immediateSince)
        {
            ASSERT_TRUE (out.immediate) << "lost the immediate application before set " << k;
        }

        last = k;
        ++taken;
    }

    producer.join();
    EXPECT_EQ (last, count);
    EXPECT_GT (taken, 1);
}

TEST (BandSetMailbox, SeveralProducersNeverTearASet)
{
    BandSetMailbox box;
    constexpr int producers = 4;
    constexpr int perProducer = 50000;
    std::atomic<int> finished { 0 };
    std::vector<std::thread> threads;

    for (int p = 0; p < producers; ++p)
        threads.emplace_back ([&, p]
        {
            for (int i = 0; i < perProducer; ++i)
                while (! box.post (numbered (p * perProducer + i + 1, false)))
                    std::this_thread::yield();

            ++finished;
        });

    int lastPerProducer[producers] = {};
    BandSet out;

    while (finished.load() < producers || box.hasPending())
    {
        if (! box.take (out))
            continue;

        const int k = numberOf (out);
        ASSERT_GT (k, 0) << "torn set";

        const int p = (k - 1) / perProducer;
        ASSERT_GT (k, lastPerProducer[p]) << "a producer's older set after its newer one";
        lastPerProducer[p] = k;
    }

    for (auto& t : threads)
        t.join();
}
} // namespace
