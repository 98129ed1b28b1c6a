/*
 * Tests for the backend log queue and the snapshot slot. The queue takes text lines and
 * parameter-change records, formats each record as a readable line and drains both kinds together
 * in arrival order. One drain holds at most maxLines lines, and a full ring of records drops the
 * newest ones. A multi-threaded test checks that several producers with a concurrent drainer lose
 * nothing and keep each producer's order. The slot tests check that a snapshot the audio side has
 * acquired stays alive until it acquires again, and that it is then reclaimed.
 */
#include "plugin/BackendLog.h"
#include "plugin/SnapshotSlot.h"

#include <gtest/gtest.h>
#include <thread>

namespace
{
using Varo::BackendLogQueue;
using Event = BackendLogQueue::ParameterEvent;

// One expected line for each event and raw value.
struct FormatCase { Event event; float value; const char* text; };

TEST (BackendLog, ParameterChangesReadAsTheListenerWritesThem)
{
    // The cases fix units and index mappings: slope index 3 reads 48 dB/oct and 0 reads 6 dB/oct,
    // a bypass value of 0.5 already reads ON, key index 1 reads C# and scale type 6 reads Blues.
    const FormatCase cases[] = {
        { Event::morph, 64.0f, "Morph parameter changed: 64" },
        { Event::gainScale, 2.5f, "Intensity parameter changed: 2.5" },
        { Event::qScale, -3.0f, "Sharpness parameter changed: -3" },
        { Event::driveScale, 0.1f, "Drive parameter changed: 0.1" },
        { Event::oversamplingFactor, 4.0f, "Oversampling Factor parameter changed: 4" },
        { Event::inputGain, -3.5f, "Input Gain parameter changed: -3.5 dB" },
        { Event::outputGain, 0.0f, "Output Gain parameter changed: 0 dB" },
        { Event::mix, 50.0f, "Mix parameter changed: 50%" },
        { Event::highpassFreq, 20000.0f, "Highpass Freq parameter changed: 20000 Hz" },
        { Event::lowpassFreq, 80.0f, "Lowpass Freq parameter changed: 80 Hz" },
        { Event::highpassSlope, 3.0f, "Highpass Slope parameter changed: 48 dB/oct" },
        { Event::lowpassSlope, 0.0f, "Lowpass Slope parameter changed: 6 dB/oct" },
        { Event::bypass, 0.5f, "Bypass parameter changed: ON" },
        { Event::delta, 0.0f, "Delta parameter changed: OFF" },
        { Event::scaleKey, 1.0f, "Scale Key parameter changed: C#" },
        { Event::scaleType, 6.0f, "Scale Type parameter changed: Blues" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (BackendLogQueue::format (c.event, c.value), juce::String (c.text));
}

TEST (BackendLog, TextLinesAndRecordsDrainInTheOrderTheyArrived)
{
    BackendLogQueue q;
    q.add ("first");
    q.addParameterChange (Event::morph, 1.0f);
    q.add ("third");
    q.addParameterChange (Event::delta, 1.0f);
    // Text lines and records sit in one order, so the drain interleaves them as they arrived
    // rather than grouping them by kind.
    EXPECT_EQ (q.drain(), juce::StringArray ({ "first", "Morph parameter changed: 1", "third", "Delta parameter changed: ON" }));
    // A drain empties the queue, so a second drain returns nothing.
    EXPECT_TRUE (q.drain().isEmpty());
}

TEST (BackendLog, KeepsTheNewestThousandLines)
{
    BackendLogQueue q;
    // That is 500 lines more than maxLines; the oldest are dropped, so the drain starts at "500".
    for (int i = 0; i < 1500; ++i)
        q.add (juce::String (i));
    const auto lines = q.drain();
    ASSERT_EQ (lines.size(), BackendLogQueue::maxLines);
    EXPECT_EQ (lines[0], "500");
    EXPECT_EQ (lines[lines.size() - 1], "1499");
}

TEST (BackendLog, AFullRingDropsTheNewestRecords)
{
    BackendLogQueue q;
    for (int i = 0; i < (int) BackendLogQueue::ringSize + 10; ++i)
        q.addParameterChange (Event::morph, (float) i);
    const auto lines = q.drain();
    // The ring holds 1024 records; the queue then keeps the newest 1000 of them.
    ASSERT_EQ (lines.size(), BackendLogQueue::maxLines);
    // Records 1024 to 1033 found the ring full and were dropped, so the lines are values ringSize
    // - maxLines = 24 through ringSize - 1 = 1023.
    EXPECT_EQ (lines[0], "Morph parameter changed: " + juce::String ((int) BackendLogQueue::ringSize - BackendLogQueue::maxLines));
    EXPECT_EQ (lines[lines.size() - 1], "Morph parameter changed: " + juce::String ((int) BackendLogQueue::ringSize - 1));
    // Once a drain has emptied the ring, it accepts records again.
    q.addParameterChange (Event::morph, 7.0f);
    EXPECT_EQ (q.drain(), juce::StringArray ({ "Morph parameter changed: 7" }));
}

TEST (BackendLog, ManyProducersAndAConcurrentDrainLoseNothingAndKeepEachProducersOrder)
{
    BackendLogQueue q;
    constexpr int producers = 4, perProducer = 200; // fewer records than the ring holds: none may drop
    std::atomic<bool> done { false };
    juce::StringArray collected;

    // Keeps draining while the producers run; the last drain after done picks up records added
    // after the final loop pass. Only this thread touches collected until it is joined.
    std::thread drainer ([&]
    {
        while (! done.load())
            collected.addArray (q.drain());
        collected.addArray (q.drain());
    });

    std::vector<std::thread> threads;
    for (int t = 0; t < producers; ++t)
        threads.emplace_back ([&q, t]
        {
            for (int i = 0; i < perProducer; ++i)
            {
                // Each producer writes its own parameter; values count up.
                q.addParameterChange ((Event) t, (float) i);
                // Yields every 64 records so that producers and the drainer interleave.
                if (i % 64 == 0)
                    std::this_thread::yield();
            }
        });
    for (auto& t : threads)
        t.join();
    done = true;
    drainer.join();

    // Highest value seen per producer; it starts at -1 so that a first value of 0 passes.
    std::vector<int> last (producers, -1);
    int total = 0;
    for (auto& line : collected)
    {
        for (int t = 0; t < producers; ++t)
        {
            // Everything up to and including the last ": ", which names the producer's parameter.
            const auto prefix = BackendLogQueue::format ((Event) t, 0.0f).upToLastOccurrenceOf (": ", true, false);
            if (line.startsWith (prefix))
            {
                const int value = line.fromLastOccurrenceOf (": ", false, false).getIntValue();
                // A strictly rising value per producer shows its order was kept; a total of 800
                // shows that nothing was lost or duplicated.
                EXPECT_GT (value, last[(size_t) t]);
                last[(size_t) t] = value;
                ++total;
            }
        }
    }
    EXPECT_EQ (total, producers * perProducer);
}

TEST (SnapshotSlot, TheAudioSideKeepsItsSnapshotUntilItAcquiresAgain)
{
    Varo::SnapshotSlot<std::string> slot;
    std::weak_ptr<const std::string> firstWeak;
    {
        auto first = std::make_shared<const std::string> ("first");
        firstWeak = first;
        // After this scope the slot holds the only reference, so firstWeak shows when the slot
        // lets it go.
        slot.publish (first);
    }
    // Borrowed pointer, which must stay valid until the next acquire.
    const std::string* borrowed = slot.acquire();
    ASSERT_NE (borrowed, nullptr);
    EXPECT_EQ (*borrowed, "first");

    slot.publish (std::make_shared<const std::string> ("second"));
    // "second" is replaced without ever being acquired, so it is not among the retired; only the
    // borrowed "first" is counted.
    slot.publish (std::make_shared<const std::string> ("third"));
    EXPECT_FALSE (firstWeak.expired()); // still marked in use
    EXPECT_EQ (*borrowed, "first");
    EXPECT_EQ (slot.retiredCount(), 1u);

    // Acquiring again ends the borrow of "first", so reclaim can release it.
    EXPECT_EQ (*slot.acquire(), "third");
    slot.reclaim();
    EXPECT_TRUE (firstWeak.expired());
    EXPECT_EQ (slot.retiredCount(), 0u);
}

TEST (SnapshotSlot, ConcurrentPublishAndAcquireNeverSeesAFreedSnapshot)
{
    Varo::SnapshotSlot<std::vector<int>> slot;
    // Each vector holds 64 copies of one value, so a torn or freed read would show up as mixed
    // values.
    slot.publish (std::make_shared<const std::vector<int>> (64, 0));
    std::atomic<bool> stop { false };
    std::atomic<long> checked { 0 };

    std::thread audio ([&]
    {
        while (! stop.load())
        {
            const auto* v = slot.acquire();
            const int first = (*v)[0];
            for (int x : *v)
                ASSERT_EQ (x, first);
            ++checked;
        }
    });

    const auto deadline = juce::Time::getMillisecondCounter() + 10000;
    // Publishes at least 3000 snapshots, and keeps publishing until the audio thread has checked
    // 1000 of them or ten seconds have passed.
    for (int i = 1; i < 3000 || (checked.load() < 1000 && juce::Time::getMillisecondCounter() < deadline); ++i)
        slot.publish (std::make_shared<const std::vector<int>> (64, i));
    stop = true;
    audio.join();
    EXPECT_GT (checked.load(), 0);
    // At most the snapshot the audio side last held is still retired.
    EXPECT_LE (slot.retiredCount(), 1u);
}
} // namespace
