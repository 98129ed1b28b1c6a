// Instances created and deleted the way hosts and validators do it, hundreds of times, with the
// other cores busy. Hosts delete an instance from a message of their own; the plug-in's timers
// post messages of theirs through a descriptor that the host's run loop watches. When both are
// ready in one round of the host's loop, the deleting message runs first, and the host must not
// then call into the run loop it deleted with the last instance.
#include "HostSession.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace
{
const juce::String bundle { VARO_BUNDLE_PATH };

/** Keeps the other cores busy for its lifetime, as a loaded machine or a parallel test run does. */
class BusyCores
{
public:
    BusyCores()
    {
        const auto cores = (int) std::thread::hardware_concurrency();
        for (int i = 0; i < juce::jmax (2, cores - 2); ++i)
            threads.emplace_back ([this]
            {
                volatile double x = 1.0;
                while (! stop.load (std::memory_order_relaxed))
                    x = x * 1.0000001 + 0.5;
            });
    }

    ~BusyCores()
    {
        stop = true;
        for (auto& t : threads)
            t.join();
    }

private:
    std::atomic<bool> stop { false };
    std::vector<std::thread> threads;
};

void pumpFor (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

bool pumpUntil (const std::function<bool()>& done, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! done() && juce::Time::getMillisecondCounter() < end)
        pumpFor (5);
    return done();
}

class InstanceLifetime : public ::testing::Test
{
protected:
    void SetUp() override
    {
        juce::String error;
        auto loaded = VaroHost::loadPlugin (bundle, 48000.0, 512, error);
        ASSERT_TRUE (loaded.has_value()) << error;
        description = loaded->description;
        first = std::move (loaded->instance);
    }

    std::unique_ptr<juce::AudioPluginInstance> create (bool prepareAndProcess)
    {
        juce::String error;
        auto instance = format.createInstanceFromDescription (description, 48000.0, 512, error);
        EXPECT_NE (instance, nullptr) << error;

        if (instance != nullptr && prepareAndProcess)
        {
            EXPECT_TRUE (VaroHost::configureAndPrepare (*instance, 2, 0, 48000.0, 512, error)) << error;
            juce::AudioBuffer<float> buffer (2, 512);
            buffer.clear();
            juce::MidiBuffer midi;
            instance->processBlock (buffer, midi);
        }

        return instance;
    }

    /** Deletes the instance from a message of the host's, once the plug-in's timers have had the
        time to post messages of their own (so that both are ready in the same round). */
    static void deleteFromAMessage (std::unique_ptr<juce::AudioPluginInstance>& instance, int waitMs)
    {
        std::atomic<bool> deleted { false };
        juce::MessageManager::callAsync ([&] { instance.reset(); deleted = true; });
        juce::Thread::sleep (waitMs);
        ASSERT_TRUE (pumpUntil ([&] { return deleted.load(); }, 10000));
    }

    juce::VST3PluginFormat format;
    juce::PluginDescription description;
    std::unique_ptr<juce::AudioPluginInstance> first;
};

TEST_F (InstanceLifetime, DeletedFromAMessageHundredsOfTimesWithTheCoresBusy)
{
    first.reset();
    BusyCores busy;

    for (int i = 0; i < 300; ++i)
    {
        auto instance = create (i % 3 != 0);
        ASSERT_NE (instance, nullptr) << "cycle " << i;
        pumpFor (i % 7);
        deleteFromAMessage (instance, 30 + i % 20);
        if (HasFatalFailure())
            FAIL() << "cycle " << i;
    }
}

TEST_F (InstanceLifetime, OneOfTwoInstancesDeletedWhileTheOtherRuns)
{
    // The host's run loop is shared by its instances: deleting one leaves it to the other, and
    // the one that stays goes on receiving its messages.
    BusyCores busy;
    auto other = create (true);
    ASSERT_NE (other, nullptr);

    for (int i = 0; i < 100; ++i)
    {
        auto instance = create (i % 2 == 0);
        ASSERT_NE (instance, nullptr) << "cycle " << i;
        pumpFor (i % 5);
        if (i % 2 == 0)
        {
            deleteFromAMessage (instance, 35);
        }
        else
        {
            deleteFromAMessage (other, 35);
            other = std::move (instance);
        }
        if (HasFatalFailure())
            FAIL() << "cycle " << i;
    }

    juce::String error;
    EXPECT_TRUE (VaroHost::setParameterFromText (*other, "morph", "64", error)) << error;
    deleteFromAMessage (other, 35);
    deleteFromAMessage (first, 35);
}
} // namespace
