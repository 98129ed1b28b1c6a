/*
 * Checks that preset loads, state restores, undo and parameter automation arriving on different
 * threads, in any order, leave both the engine's band targets and the displayed band list at the
 * newest request. HostThread runs jobs on a worker thread one at a time and blocks the caller
 * until each job finishes. Scripted steps on threads A and B therefore interleave in a fixed order
 * with message-thread steps, which run inline. expectedBands recomputes the target bands with a
 * fresh StateMorpher from the current preset and parameters, and expectNear compares that result
 * with what the processor reports. A random-traffic test and a drive-modulation test reuse the
 * same helpers.
 */
#include "ProcessorHarness.h"

#include "plugin/PresetChangeAction.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// Hosts process on several threads that take turns, deliver automation on whichever thread runs
// the block, and load presets or restore state on the message thread in between. Whatever the
// order, the engine must play, and the band list show, the newest request.
namespace
{
using namespace VaroTest;

/** A thread that runs what it is given, one job at a time, and waits for each: stands in for
    one of a host's process threads. */
class HostThread
{
public:
    // The worker starts in the initialiser. thread is declared last, so the mutex, condition
    // variables and flags already exist when loop runs.
    HostThread() : thread ([this] { loop(); }) {}

    // stopping is set under the lock before waking the worker. loop still runs any queued jobs and
    // returns only once the queue is empty; join then waits for it.
    ~HostThread()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            stopping = true;
        }
        wake.notify_all();
        thread.join();
    }

    // Queues the job and blocks until the queue is empty and nothing is running. When run returns,
    // the job has finished and the mutex makes its effects visible to the caller.
    void run (std::function<void()> job)
    {
        std::unique_lock<std::mutex> lock (mutex);
        jobs.push_back (std::move (job));
        wake.notify_all();
        done.wait (lock, [this] { return jobs.empty() && ! busy; });
    }

private:
    // The lock is held except while a job runs. busy covers the gap between popping a job and
    // finishing it, which jobs.empty() alone would miss.
    void loop()
    {
        std::unique_lock<std::mutex> lock (mutex);
        for (;;)
        {
            wake.wait (lock, [this] { return stopping || ! jobs.empty(); });
            // Waking with an empty queue can only mean stopping was set.
            if (jobs.empty())
                return;
            auto job = std::move (jobs.front());
            jobs.pop_front();
            busy = true;
            lock.unlock();
            job();
            lock.lock();
            busy = false;
            done.notify_all();
        }
    }

    std::mutex mutex;
    std::condition_variable wake, done;
    std::deque<std::function<void()>> jobs;
    bool busy = false, stopping = false;
    std::thread thread;
};

// Runs numBlocks blocks of silence on the calling thread. The buffer is cleared each time because
// processBlock writes into it.
void processBlocks (Varo::VaroAudioProcessor& p, int numBlocks, int blockSize = 128)
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    for (int b = 0; b < numBlocks; ++b)
    {
        buffer.clear();
        p.processBlock (buffer, midi);
    }
}

float plainValue (Varo::VaroAudioProcessor& p, const char* id)
{
    return p.valueTreeState.getRawParameterValue (id)->load();
}

/** The band list the selected preset gives at the Morph, Intensity, Sharpness and scale
    parameters, computed here from scratch (no modulation). */
juce::Array<Varo::EqPoint> expectedBands (Varo::VaroAudioProcessor& p)
{
    // Rebuilds the band list from scratch: the preset's bands are morphed at the morph value with
    // the scale key and type. Each Q is then multiplied by 2^qScale (qScale -1 halves it) and each
    // gain by the intensity.
    Varo::StateMorpher morpher;
    morpher.preset = p.getCurrentPreset();
    morpher.scaleKey = (int) plainValue (p, "scaleKey");
    morpher.scaleType = (int) plainValue (p, "scaleType");
    juce::Array<Varo::MorphedBand> morphed;
    const int count = morpher.morphBands (plainValue (p, "morph"), morphed);

    const float intensity = plainValue (p, "gainScale");
    const float qFactor = std::pow (2.0f, plainValue (p, "qScale"));
    juce::Array<Varo::EqPoint> bands;
    for (int i = 0; i < count; ++i)
    {
        const auto& m = morphed.getReference (i);
        bands.add ({ m.freq, m.q * qFactor, m.gain * intensity, m.drive, m.satType });
    }
    return bands;
}

void expectNear (const juce::Array<Varo::EqPoint>& actual, const juce::Array<Varo::EqPoint>& expected,
                 const char* what, bool engineLimits, double sampleRate)
{
    // For the engine the expectation is cut to 24 bands, with each frequency clamped to 20
    // Hz..0.49 × sample rate and each Q raised to at least 0.1. The band list is compared in full
    // and unclamped.
    const int played = engineLimits ? juce::jmin (expected.size(), 24) : expected.size();
    ASSERT_EQ (actual.size(), played) << what;
    for (int i = 0; i < played; ++i)
    {
        auto e = expected[i];
        if (engineLimits)
        {
            e.freq = juce::jlimit (20.0f, (float) (0.49 * sampleRate), e.freq);
            e.q = juce::jmax (0.1f, e.q);
        }
        // Frequency must be within 0.1 %, Q within 1e-4 plus 0.01 % of itself, and gain within
        // 1e-3.
        EXPECT_NEAR (actual[i].freq, e.freq, 1.0e-3f * e.freq) << what << " band " << i;
        EXPECT_NEAR (actual[i].q, e.q, 1.0e-4f + 1.0e-4f * e.q) << what << " band " << i;
        EXPECT_NEAR (actual[i].gain, e.gain, 1.0e-3f) << what << " band " << i;
    }
}

void expectPlaysTheNewest (Harness& h)
{
    const auto expected = expectedBands (h.processor);
    // Guards against an empty list, which would let the comparisons pass without checking
    // anything.
    ASSERT_GT (expected.size(), 0);
    expectNear (h.processor.getEngineBandTargets(), expected, "engine", true, 48000.0);
    expectNear (h.processor.getInterpolatedBands(), expected, "band list", false, 48000.0);
}

void setOnThisThread (Harness& h, const char* id, float plain)
{
    auto* param = h.processor.valueTreeState.getParameter (id);
    // Converts the plain value through the parameter's own range to the normalised form. It runs
    // on whichever thread calls it, as host automation does.
    param->setValueNotifyingHost (param->convertTo0to1 (plain));
}

// Each step runs on the thread named: "A" and "B" are process threads (automation, then a block),
// "M" is the message thread.
struct Step
{
    // 'A' or 'B' selects a worker; 'M' runs inline on the test thread.
    char thread;
    std::function<void (Harness&)> action;
};

struct OrderCase
{
    const char* name;
    std::vector<Step> steps;
};

std::function<void (Harness&)> automate (const char* id, float plain)
{
    // The parameter is set and then one block is processed, both on the same thread.
    return [id, plain] (Harness& h) { setOnThisThread (h, id, plain); processBlocks (h.processor, 1); };
}

std::function<void (Harness&)> loadPreset (const char* name)
{
    return [name] (Harness& h)
    {
        // Goes through the undo manager as its own transaction, so a later undo reverts this load.
        h.processor.undoManager.beginNewTransaction ("Load Preset");
        h.processor.undoManager.perform (new Varo::PresetChangeAction (h.processor, h.processor.getCurrentPresetName(), name));
    };
}

std::function<void (Harness&)> restoreStateWith (const char* preset, float morph)
{
    return [preset, morph] (Harness& h)
    {
        // The state is taken from a separate harness that has loaded the preset and set morph, so
        // restoring replaces the preset and the parameters together.
        Harness source;
        source.processor.loadPresetByName (preset);
        source.set ("morph", morph);
        juce::MemoryBlock state;
        source.processor.getStateInformation (state);
        h.processor.setStateInformation (state.getData(), (int) state.getSize());
    };
}

std::function<void (Harness&)> editorMorph()
{
    return [] (Harness& h) { h.processor.applyMorph (h.processor.getEffectiveMorph(), false); };
}

std::function<void (Harness&)> blocks (int n)
{
    return [n] (Harness& h) { processBlocks (h.processor, n); };
}

TEST (HostThreading, TheNewestRequestIsPlayedWhateverTheThreadAndOrder)
{
    const OrderCase cases[] = {
        { "presetThenAutomation", { { 'M', loadPreset ("Comb Filter") }, { 'A', automate ("morph", 127.0f) } } },
        { "presetThenAutomationOnTheThreadThatProcessed",
          { { 'A', blocks (2) }, { 'M', loadPreset ("Comb Filter") }, { 'A', automate ("morph", 127.0f) } } },
        { "restoreThenAutomationOnTheThreadThatProcessed",
          { { 'A', blocks (2) }, { 'M', restoreStateWith ("Resonator", 10.0f) }, { 'A', automate ("morph", 120.0f) } } },
        { "presetThenAutomationOnTheOtherThread",
          { { 'A', blocks (2) }, { 'M', loadPreset ("Resonator") }, { 'B', automate ("morph", 90.0f) }, { 'A', blocks (1) } } },
        { "automationThenPreset", { { 'A', automate ("morph", 110.0f) }, { 'M', loadPreset ("Comb Filter") } } },
        { "restoreThenAutomation",
          { { 'M', restoreStateWith ("Resonator", 20.0f) }, { 'B', automate ("morph", 70.0f) }, { 'A', blocks (1) } } },
        { "automationThenRestore", { { 'B', automate ("morph", 70.0f) }, { 'M', restoreStateWith ("Comb Filter", 33.0f) } } },
        { "scalesOnBothThreads",
          { { 'M', loadPreset ("Comb Filter") }, { 'A', automate ("gainScale", 2.0f) }, { 'B', automate ("qScale", -1.0f) },
            { 'A', automate ("scaleType", 1.0f) }, { 'B', automate ("morph", 64.0f) } } },
        { "editorMorphBetweenBlocks",
          { { 'A', automate ("morph", 30.0f) }, { 'M', editorMorph() }, { 'B', automate ("morph", 100.0f) }, { 'M', editorMorph() } } },
        { "undoAfterAutomation",
          { { 'M', loadPreset ("Comb Filter") }, { 'A', automate ("morph", 50.0f) }, { 'M', loadPreset ("Resonator") },
            { 'B', automate ("morph", 80.0f) }, { 'M', [] (Harness& h) { h.processor.undoManager.undo(); } } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Harness h;
        h.prepare (48000.0, 128);
        // Each case gets new workers. Because A and B are distinct threads, a step on B follows
        // whatever A last processed.
        HostThread a, b;

        for (const auto& step : c.steps)
        {
            if (step.thread == 'M')
                step.action (h);
            else
                (step.thread == 'A' ? a : b).run ([&] { step.action (h); });
        }

        // One more block plays what the last step asked for; the message thread's timer then
        // catches the band list up if no block did.
        a.run ([&] { processBlocks (h.processor, 1); });
        h.handOver();
        // Compares the engine and the band list with a fresh computation from the final preset and
        // parameters.
        expectPlaysTheNewest (h);
    }
}

// Random traffic from every side at once; once it settles, the engine and the band list agree
// with the final preset and parameters. Built with -DVARO_TSAN=ON this runs under ThreadSanitizer.
TEST (HostThreading, RandomTrafficSettlesOnTheNewestRequest)
{
    Harness h;
    h.prepare (48000.0, 128);

    juce::MemoryBlock savedState;
    // Captured once right after prepare and restored on iterations 2, 14, 26 and so on (i % 12 ==
    // 2).
    h.processor.getStateInformation (savedState);

    std::atomic<bool> stop { false };
    // turn hands a single processing slot among the three threads, so only one of them processes
    // at a time. The current holder picks the next holder at random, possibly itself.
    std::atomic<int> turn { 0 };
    std::atomic<int> blocksDone { 0 };
    constexpr int numThreads = 3;

    auto processThread = [&] (int index)
    {
        // Seeds 100, 101 and 102 repeat each thread's choices, though the interleaving with the
        // message thread still varies.
        juce::Random random (100 + index);
        const char* ids[] = { "morph", "gainScale", "qScale", "driveScale", "scaleKey", "scaleType", "oversamplingFactor",
                              "mix", "inputGain", "highpassFreq", "lowpassSlope", "delta" };
        while (! stop.load())
        {
            if (turn.load() != index)
            {
                std::this_thread::yield();
                continue;
            }

            // nextInt(3) gives 0..2, so one to three random parameters get random normalised
            // values before each block.
            for (int k = random.nextInt (3); k >= 0; --k)
                h.processor.valueTreeState.getParameter (ids[random.nextInt ((int) std::size (ids))])
                    ->setValueNotifyingHost (random.nextFloat());
            processBlocks (h.processor, 1);
            ++blocksDone;
            turn.store (random.nextInt (numThreads));
        }
    };

    std::vector<std::thread> threads;
    for (int t = 0; t < numThreads; ++t)
        threads.emplace_back (processThread, t);

    const char* names[] = { "Comb Filter", "Resonator", "Basic 4-Band Morph", "Spectral Freeze" };
    juce::Random random (7);
    // Eighty rounds cycle through a preset load, an editor morph, an occasional restore and an
    // undo. Each round also reads the band list and drains the logs while the process threads run.
    for (int i = 0; i < 80; ++i)
    {
        switch (i % 4)
        {
            case 0: loadPreset (names[random.nextInt (4)]) (h); break;
            case 1: h.processor.applyMorph (h.processor.getEffectiveMorph(), false); break;
            case 2: if (i % 12 == 2) h.processor.setStateInformation (savedState.getData(), (int) savedState.getSize()); break;
            default: h.processor.undoManager.undo(); break;
        }
        juce::ignoreUnused (h.processor.getInterpolatedBands(), h.processor.drainBackendLogs());
        h.handOver();
        juce::Thread::sleep (1);
    }

    // Waits up to 20 s for 300 blocks, so that processing overlaps the traffic. The expectation
    // below fails if fewer blocks ran.
    const auto deadline = juce::Time::getMillisecondCounter() + 20000;
    while (blocksDone.load() < 300 && juce::Time::getMillisecondCounter() < deadline)
        juce::Thread::sleep (2);
    // Raising stop ends each thread's loop; join then waits for all three to exit.
    stop = true;
    for (auto& t : threads)
        t.join();
    EXPECT_GE (blocksDone.load(), 300);

    // The last word, from the message thread while nothing processes, then one process thread.
    loadPreset ("Resonator") (h);
    HostThread last;
    // Runs on a fresh thread after every process thread has joined, so the final morph of 77 and
    // four blocks follow the last preset load.
    last.run ([&] { setOnThisThread (h, "morph", 77.0f); processBlocks (h.processor, 4); });
    h.handOver();
    expectPlaysTheNewest (h);
}

struct DriveOrder
{
    const char* name;
    std::vector<const char*> ids;
};

// A step sequencer holds the drive offset at a steady value. Whatever else arrives in the same
// block, the engine's drive is the parameter plus that offset, not the bare parameter.
TEST (HostThreading, DriveKeepsItsModulationWhateverArrivesWithItInABlock)
{
    const DriveOrder orders[] = {
        { "driveAlone", { "driveScale" } },
        { "driveThenIntensity", { "driveScale", "gainScale" } },
        { "intensityThenDrive", { "gainScale", "driveScale" } },
        { "driveThenMorph", { "driveScale", "morph" } },
    };

    for (const auto& order : orders)
    {
        SCOPED_TRACE (order.name);
        Harness h;
        // A step sequencer is loaded before prepare, with all four steps at 1.0 and a depth of
        // 0.25 on drive.
        h.processor.modulationEngine.modulationFromVar (juce::JSON::parse (R"({ "stepSequencers": [ { "id": 1,
            "stepCount": 4, "stepValues": [ 1.0, 1.0, 1.0, 1.0 ], "glide": 0.0, "syncedNoteValue": 1,
            "transportSync": false, "enabled": true, "targets": [ { "targetId": "drive", "depth": 0.25 } ] } ] })"));
        h.prepare (48000.0, 128);
        HostThread audio;
        // Twenty blocks let the modulation engine publish a non-zero driveOffset.
        audio.run ([&] { processBlocks (h.processor, 20); });

        const float offset = h.processor.modulationEngine.driveOffset.load();
        ASSERT_GT (offset, 0.0f);

        // The control tick re-applies the modulated drive every 1/30 s: repeat until some blocks
        // have seen no tick.
        juce::Random random (3);
        // Each round sets the listed parameters to random values within 0.2..0.8 of their
        // normalised range and then runs one block, all on the audio thread.
        for (int round = 0; round < 6; ++round)
        {
            audio.run ([&]
            {
                for (auto* id : order.ids)
                    setOnThisThread (h, id, h.processor.valueTreeState.getParameter (id)->convertFrom0to1 (0.2f + 0.6f * random.nextFloat()));
                processBlocks (h.processor, 1);
            });
            // The expected drive is the parameter plus 3 × offset, clamped to 0..3. For example,
            // driveScale 1.2 with offset 0.25 gives 1.95.
            const float expected = juce::jlimit (0.0f, 3.0f, plainValue (h.processor, "driveScale") + 3.0f * offset);
            EXPECT_NEAR (h.processor.getEngineDriveScale(), expected, 1.0e-5f) << "round " << round;
        }
    }
}
} // namespace
