// What the processor posts to the message queue. Hosts delete instances from messages of their own,
// and a host's run loop may still deliver a message of ours in the round that deleted us: an idle
// instance must post nothing, an instance that is only made and asked about posts nothing at all,
// and automation wakes no timer besides the parameter state's own. The work that belongs on the
// message thread still gets there: a latency change, a value set on a process thread, a restore, a
// preset, an open editor.
#include "ProcessorHarness.h"

#include <atomic>
#include <functional>
#include <thread>

namespace juce::detail
{
// One round of the Linux message loop (what runDispatchLoopUntil runs): true when a descriptor it
// watches was ready and its callback ran.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce::detail

namespace
{
using namespace VaroTest;

/** Runs the message loop for a while and counts the rounds that delivered something. Every post
    (a timer's tick, an asynchronous call) makes the queue's descriptor ready, and one round delivers
    all that is queued: zero rounds means that nothing was posted. */
int roundsDeliveredWithin (int milliseconds)
{
    int rounds = 0;
    const auto end = juce::Time::getMillisecondCounterHiRes() + milliseconds;
    while (juce::Time::getMillisecondCounterHiRes() < end)
    {
        if (juce::detail::dispatchNextMessageOnSystemQueue (true))
            ++rounds;
        else
            juce::Thread::sleep (1);
    }
    return rounds;
}

bool pumpUntil (const std::function<bool()>& done, int timeoutMs = 3000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! done() && juce::Time::getMillisecondCounter() < end)
        roundsDeliveredWithin (5);
    return done();
}

/** The framework's parameter state copies values into its tree on a timer of its own, which slows
    to twice a second while nothing changes (every plug-in built on it has one). It is stopped for
    the count, so that what is counted is ours alone. */
void stopTheParameterStatesTimer (Varo::VaroAudioProcessor& p)
{
    ((juce::Timer&) p.valueTreeState).stopTimer();
}

/** What the host hears: latency changes, and on which thread. */
struct HostListener final : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}

    void audioProcessorChanged (juce::AudioProcessor* p, const ChangeDetails& details) override
    {
        if (! details.latencyChanged)
            return;
        if (! juce::MessageManager::existsAndIsCurrentThread())
            toldOffTheMessageThread = true;
        reportedLatency = p->getLatencySamples();
    }

    std::atomic<int> reportedLatency { -1 };
    std::atomic<bool> toldOffTheMessageThread { false };
};

// Latency at 48 kHz for each oversampling choice (off, 2x, 4x, 8x, 16x).
constexpr int latencyAt48k[] = { 0, 49, 61, 65, 67 };

const char* runningLfo = R"({
  "lfos": [ { "id": 1, "rate": 3.0, "rateMode": 0, "syncedNoteValue": 3, "barCount": 1, "transportSync": false,
              "phaseOffset": 0.0, "waveform": 0, "enabled": true, "targets": [ { "targetId": "morph", "depth": 0.5 } ] } ],
  "envelopeFollowers": [], "stepSequencers": [], "msegs": []
})";

/** Processes blocks on a thread of its own for as long as it lives, as a host's audio thread does
    while the transport runs and nothing else changes. */
class AudioThread
{
public:
    explicit AudioThread (Harness& h) : harness (h)
    {
        thread = std::thread ([this]
        {
            const int channels = harness.processor.getTotalNumInputChannels();
            juce::AudioBuffer<float> buffer (channels, harness.blockSize);
            juce::MidiBuffer midi;
            juce::Random random (3);
            while (! stop.load())
            {
                for (int ch = 0; ch < channels; ++ch)
                    for (int i = 0; i < harness.blockSize; ++i)
                        buffer.setSample (ch, i, 0.25f * (random.nextFloat() * 2.0f - 1.0f));
                harness.processor.processBlock (buffer, midi);
                ++blocks;
                std::this_thread::sleep_for (std::chrono::milliseconds (5));
            }
        });
    }

    ~AudioThread()
    {
        stop = true;
        thread.join();
    }

    std::atomic<int> blocks { 0 };

private:
    Harness& harness;
    std::atomic<bool> stop { false };
    std::thread thread;
};

/** Waits for the processor's own work to end, stops the parameter state's timer, lets whatever
    was already on its way arrive, then counts a second of rounds. */
int roundsInAnIdleSecond (Harness& h)
{
    EXPECT_TRUE (pumpUntil ([&] { return ! h.processor.isHandOverScheduled(); })) << "the processor's timer goes on";
    stopTheParameterStatesTimer (h.processor);
    roundsDeliveredWithin (200);
    return roundsDeliveredWithin (1000);
}

TEST (MessageQueue, AnIdleInstancePostsNothingWhileItsAudioAndModulationRun)
{
    Harness h;
    h.processor.modulationEngine.modulationFromVar (juce::JSON::parse (runningLfo));
    h.prepare (48000.0, 256);

    AudioThread audio (h);
    h.processor.interpolatedStateChanged = false;
    EXPECT_EQ (roundsInAnIdleSecond (h), 0);

    // It was not idle for want of processing: blocks ran and the modulation republished the bands.
    EXPECT_GT (audio.blocks.load(), 50);
    EXPECT_TRUE (h.processor.interpolatedStateChanged.load());
}

struct WorkCase
{
    const char* name;
    std::function<void (Harness&)> request;
    std::function<bool (Harness&, const juce::Array<Varo::EqPoint>& bandsBefore)> published;
    int expectedLatency = -1; // what the host is told, when the case changes the latency
};

juce::MemoryBlock stateWith16xAndMorph127()
{
    Harness source;
    source.prepare (48000.0, 512); // selects the default preset, which the state names
    source.set ("oversamplingFactor", 4.0f);
    source.set ("morph", 127.0f);
    juce::MemoryBlock state;
    source.processor.getStateInformation (state);
    return state;
}

std::vector<WorkCase> workCases()
{
    return {
        { "OversamplingSetOnAProcessThread",
          [] (Harness& h) { std::thread ([&] { h.set ("oversamplingFactor", 3.0f); }).join(); },
          [] (Harness& h, auto&) { return h.processor.getLatencySamples() == latencyAt48k[3]; },
          latencyAt48k[3] },
        { "OversamplingSetOnTheMessageThread",
          [] (Harness& h) { h.set ("oversamplingFactor", 0.0f); },
          [] (Harness& h, auto&) { return h.processor.getLatencySamples() == latencyAt48k[0]; },
          latencyAt48k[0] },
        { "MorphSetOnAProcessThreadWithoutBlocks",
          [] (Harness& h) { std::thread ([&] { h.set ("morph", 127.0f); }).join(); },
          [] (Harness& h, auto& bandsBefore) { return ! sameBands (h.processor.getInterpolatedBands(), bandsBefore); } },
        { "StateRestoredOnAnotherThread",
          [] (Harness& h)
          {
              const auto state = stateWith16xAndMorph127();
              std::thread ([&] { h.processor.setStateInformation (state.getData(), (int) state.getSize()); }).join();
          },
          [] (Harness& h, auto& bandsBefore)
          {
              return h.processor.getLatencySamples() == latencyAt48k[4]
                  && ! sameBands (h.processor.getInterpolatedBands(), bandsBefore);
          },
          latencyAt48k[4] },
        { "PresetLoaded",
          [] (Harness& h) { h.processor.loadPresetByName ("Comb Filter"); },
          [] (Harness& h, auto& bandsBefore)
          {
              return h.processor.getCurrentPresetName() == "Comb Filter"
                  && ! sameBands (h.processor.getInterpolatedBands(), bandsBefore);
          } },
        { "EditorOpenedAndClosed",
          [] (Harness& h)
          {
              // While one is open the hand-over runs at the editor's pace, changes or not.
              Varo::VaroAudioProcessor::EditorPresence editor (h.processor);
              EXPECT_GT (roundsDeliveredWithin (300), 3);
              h.set ("morph", 127.0f);
          },
          [] (Harness& h, auto& bandsBefore) { return ! sameBands (h.processor.getInterpolatedBands(), bandsBefore); } },
    };
}

void PrintTo (const WorkCase& c, std::ostream* os) { *os << c.name; }

class MessageQueueWork : public ::testing::TestWithParam<WorkCase> {};

// Each piece of work reaches the message thread without the thread that asked for it posting, and
// afterwards the instance is quiet again.
TEST_P (MessageQueueWork, IsPublishedAndThenNothingMoreIsPosted)
{
    const auto& c = GetParam();
    Harness h;
    HostListener host;
    h.processor.addListener (&host);
    h.set ("oversamplingFactor", 1.0f);
    h.prepare (48000.0, 512);
    ASSERT_EQ (h.processor.getLatencySamples(), latencyAt48k[1]);
    ASSERT_TRUE (pumpUntil ([&] { return ! h.processor.isHandOverScheduled(); }));
    const auto bandsBefore = h.processor.getInterpolatedBands();

    c.request (h);
    EXPECT_TRUE (pumpUntil ([&] { return c.published (h, bandsBefore); })) << "not published";
    if (c.expectedLatency >= 0)
        EXPECT_EQ (host.reportedLatency.load(), c.expectedLatency);
    EXPECT_FALSE (host.toldOffTheMessageThread.load());

    EXPECT_EQ (roundsInAnIdleSecond (h), 0);
    h.processor.removeListener (&host);
}

INSTANTIATE_TEST_SUITE_P (Processor, MessageQueueWork, ::testing::ValuesIn (workCases()),
                          [] (const ::testing::TestParamInfo<WorkCase>& info) { return std::string (info.param.name); });

bool parameterStatesTimerRuns (Varo::VaroAudioProcessor& p)
{
    return ((juce::Timer&) p.valueTreeState).isTimerRunning();
}

struct FirstUseCase
{
    const char* name;
    std::function<void (Harness&)> act;
    bool isAUse;
};

std::vector<FirstUseCase> firstUseCases()
{
    return {
        // What a host's scan or a validator's "open" does: no use, so still nothing posted.
        { "AskedForItsStateAndBuses",
          [] (Harness& h)
          {
              juce::MemoryBlock state;
              h.processor.getStateInformation (state);
              EXPECT_GT (state.getSize(), 0u);
              EXPECT_TRUE (h.processor.checkBusesLayoutSupported (h.processor.getBusesLayout()));
          },
          false },
        { "Prepared", [] (Harness& h) { h.prepare (48000.0, 512); }, true },
        { "StateRestoredOnAnotherThread",
          [] (Harness& h)
          {
              const auto state = stateWith16xAndMorph127();
              std::thread ([&] { h.processor.setStateInformation (state.getData(), (int) state.getSize()); }).join();
          },
          true },
        { "PresetLoaded", [] (Harness& h) { h.processor.loadPresetByName ("Comb Filter"); }, true },
        { "EditorOpened", [] (Harness& h) { Varo::VaroAudioProcessor::EditorPresence editor (h.processor); }, true },
    };
}

void PrintTo (const FirstUseCase& c, std::ostream* os) { *os << c.name; }

class ParameterStateTimer : public ::testing::TestWithParam<FirstUseCase> {};

// The parameter state starts a timer of its own as it is made, and its first tick would be queued in
// the host's run loop while a slow construction (a process's first instance) is still going on. It
// waits for the instance's first use; until then the instance posts nothing at all.
TEST_P (ParameterStateTimer, WaitsForTheInstancesFirstUse)
{
    const auto& c = GetParam();
    Harness h;
    EXPECT_FALSE (parameterStatesTimerRuns (h.processor));
    EXPECT_EQ (roundsDeliveredWithin (250), 0) << "posted while only made";

    c.act (h);
    EXPECT_EQ (parameterStatesTimerRuns (h.processor), c.isAUse);

    if (! c.isAUse)
        EXPECT_EQ (roundsDeliveredWithin (250), 0) << "posted while only asked about";
}

INSTANTIATE_TEST_SUITE_P (Processor, ParameterStateTimer, ::testing::ValuesIn (firstUseCases()),
                          [] (const ::testing::TestParamInfo<FirstUseCase>& info) { return std::string (info.param.name); });

struct PreparationCase
{
    const char* name;
    std::function<void (Harness&)> before;
};

void PrintTo (const PreparationCase& c, std::ostream* os) { *os << c.name; }

class ParameterStateAfterPreparation : public ::testing::TestWithParam<PreparationCase> {};

// Hosts prepare an instance right before they use it, and validators right before they delete it.
// The parameter state's next tick then waits its slowest pace, whatever pace it had: nothing is
// queued while the host goes on with the instance.
TEST_P (ParameterStateAfterPreparation, PutsItsNextTickOff)
{
    const auto& c = GetParam();
    Harness h;
    c.before (h);

    h.prepare (48000.0, 512);
    EXPECT_TRUE (parameterStatesTimerRuns (h.processor));
    EXPECT_EQ (roundsDeliveredWithin (150), 0);
}

INSTANTIATE_TEST_SUITE_P (Processor, ParameterStateAfterPreparation,
                          ::testing::Values (PreparationCase { "First", [] (Harness&) {} },
                                             PreparationCase { "WhileChangesFlow", [] (Harness& h)
                                             {
                                                 // The parameter state ticks fast while values arrive.
                                                 h.prepare (48000.0, 512);
                                                 const auto bandsBefore = h.processor.getInterpolatedBands();
                                                 std::thread ([&] { h.set ("morph", 127.0f); }).join();
                                                 EXPECT_TRUE (pumpUntil ([&] { return ! sameBands (h.processor.getInterpolatedBands(), bandsBefore); }));
                                             } }),
                          [] (const ::testing::TestParamInfo<PreparationCase>& info) { return std::string (info.param.name); });

struct AutomationCase
{
    const char* id;
    float value;
};

void PrintTo (const AutomationCase& c, std::ostream* os) { *os << c.id; }

class AutomationHandOver : public ::testing::TestWithParam<AutomationCase> {};

// A host's automation arrives on a process thread; the parameter state's own tick carries it to the
// message thread, and the hand-over happens in that tick. No timer of the processor's starts for it:
// a second timer would double the messages a host may find queued as it deletes the instance.
TEST_P (AutomationHandOver, HappensInTheParameterStatesTickWithoutATimerOfOurs)
{
    const auto& c = GetParam();
    Harness h;
    h.prepare (48000.0, 512);
    ASSERT_TRUE (pumpUntil ([&] { return ! h.processor.isHandOverScheduled(); }));
    const auto bandsBefore = h.processor.getInterpolatedBands();

    std::thread ([&] { h.set (c.id, c.value); }).join();

    bool ourTimerRan = false;
    EXPECT_TRUE (pumpUntil ([&]
    {
        ourTimerRan = ourTimerRan || h.processor.isHandOverScheduled();
        return ! sameBands (h.processor.getInterpolatedBands(), bandsBefore);
    })) << "the band list did not follow";
    EXPECT_FALSE (ourTimerRan) << "the processor's timer ran for a change the parameter state's tick carried";
    EXPECT_EQ (roundsInAnIdleSecond (h), 0);
}

INSTANTIATE_TEST_SUITE_P (Processor, AutomationHandOver,
                          ::testing::Values (AutomationCase { "morph", 127.0f }, AutomationCase { "gainScale", 2.5f },
                                             AutomationCase { "qScale", 2.0f }),
                          [] (const ::testing::TestParamInfo<AutomationCase>& info) { return std::string (info.param.id); });
} // namespace
