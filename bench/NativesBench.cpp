// The C++ side of the page's busiest natives, and what the natives cost the audio thread: it only
// tries the modulation engine's lock, so it never waits; this measures how long that path takes
// and how many blocks found the lock busy while the natives edit.

#include "editor/NativeFunctions.h"
#include "plugin/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace
{
using Args = juce::Array<juce::var>;

template <typename... Values>
Args args (const Values&... values)
{
    Args a;
    (a.add (juce::var (values)), ...);
    return a;
}

struct Natives
{
    Natives()
    {
        for (const auto& f : Varo::nativeFunctions())
            byName[f.name] = &f;
    }

    juce::var call (const char* name, const Args& arguments = {})
    {
        juce::var answer;
        byName.at (name)->call (processor, arguments, [&answer] (juce::var v) { answer = std::move (v); });
        return answer;
    }

    void prepare()
    {
        processor.setRateAndBufferSizeDetails (48000.0, 256);
        processor.prepareToPlay (48000.0, 256);
    }

    juce::ScopedJuceInitialiser_GUI juce;
    Varo::VaroAudioProcessorWrapper processor;
    std::map<std::string, const Varo::NativeFunction*> byName;
};

juce::var pointList (int count, int seed)
{
    juce::Random random (seed);
    Args points;

    for (int i = 0; i < count; ++i)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("time", random.nextDouble());
        o->setProperty ("value", random.nextDouble());
        o->setProperty ("curveType", random.nextInt (5));
        o->setProperty ("curveTension", random.nextDouble() * 2.0 - 1.0);
        points.add (juce::var (o));
    }

    return points;
}

/** 16 modulators of each kind, each with two targets; the MSEGs with 8 points. */
void addSixteenOfEach (Natives& n)
{
    for (int i = 0; i < 16; ++i)
    {
        const int lfo = n.call ("addModulator");
        n.call ("addModulatorTarget", args (lfo, "morph", 0.1));
        n.call ("addModulatorTarget", args (lfo, "q", 0.1));
        const int follower = n.call ("addEnvelopeFollower");
        n.call ("addEnvelopeFollowerTarget", args (follower, "gain", 0.1));
        n.call ("addEnvelopeFollowerTarget", args (follower, "drive", 0.1));
        const int sequencer = n.call ("addStepSequencer");
        n.call ("addStepSequencerTarget", args (sequencer, "morph", 0.1));
        n.call ("addStepSequencerTarget", args (sequencer, "gain", 0.1));
        const int mseg = n.call ("addMSEG");
        n.call ("addMSEGTarget", args (mseg, "q", 0.1));
        n.call ("addMSEGTarget", args (mseg, "drive", 0.1));
        n.call ("setMSEGPoints", args (mseg, pointList (8, i)));
    }

    n.processor.drainBackendLogs();
}

//==============================================================================
void BM_GetModulators_16OfEachKind (benchmark::State& state)
{
    Natives n;
    addSixteenOfEach (n);

    for (auto _ : state)
        benchmark::DoNotOptimize (n.call ("getModulators"));
}

// A drag: one point of the working preset moves every call, and the morph is applied again.
void BM_UpdateEQPoint_Drag (benchmark::State& state)
{
    Natives n;
    n.prepare();
    n.call ("createNewPreset", args ("Drag", (int) state.range (0)));
    n.call ("enterEditMode");
    n.processor.drainBackendLogs();
    n.call ("updateEQPoint", args (0, 1, 1234.0, 1.5, 6.0));

    if (std::abs (n.processor.getInterpolatedBands()[1].freq - 1234.0f) > 0.001f)
        state.SkipWithError ("the drag does not reach the engine");

    double freq = 100.0;

    for (auto _ : state)
    {
        freq = freq > 10000.0 ? 100.0 : freq * 1.01;
        benchmark::DoNotOptimize (n.call ("updateEQPoint", args (0, 1, freq, 1.5, 6.0)));
    }
}

void BM_SetMSEGPoints_64 (benchmark::State& state)
{
    Natives n;
    const int id = n.call ("addMSEG");
    const auto points = pointList (64, 1);
    const auto arguments = args (id, points);

    for (auto _ : state)
        benchmark::DoNotOptimize (n.call ("setMSEGPoints", arguments));
}

//==============================================================================
// The audio thread's side of the modulation lock while the message thread edits through the natives
// as fast as it can. Each block does what processBlock does with the engine: the envelope followers
// with the sums, then the control tick; both only try the lock. Blocks come at the cadence of 128
// samples at 48 kHz. The counters: blocks run, blocks that found the lock busy (they keep the last
// sums), the longest call that found it busy (the try-lock path), and the time of the engine's part
// of a block (median, 99.9th percentile, longest). Figures
// from a loaded machine include preemption; the audio thread here has no real-time priority.
void BM_AudioThreadLockWhileNativesEdit (benchmark::State& state)
{
    Natives n;
    addSixteenOfEach (n);
    auto& engine = n.processor.modulationEngine;
    engine.prepare (48000.0, 128);

    constexpr int blockSize = 128;
    const auto period = std::chrono::microseconds (1000000 * blockSize / 48000);
    std::atomic<bool> stop { false };
    std::vector<long long> durations;
    durations.reserve (1 << 20);
    long long busy = 0, busyFeeds = 0, busyTicks = 0, busyLongest = 0;

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> input (2, blockSize);
        juce::Random random (5);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                input.setSample (ch, i, 0.5f * (random.nextFloat() * 2.0f - 1.0f));

        auto next = std::chrono::steady_clock::now();

        while (! stop.load (std::memory_order_relaxed) && durations.size() < durations.capacity())
        {
            next += period;
            std::this_thread::sleep_until (next);

            using Clock = std::chrono::steady_clock;
            auto elapsed = [] (Clock::time_point from) { return (long long) std::chrono::duration_cast<std::chrono::nanoseconds> (Clock::now() - from).count(); };

            const auto start = Clock::now();
            const auto fed = engine.feedEnvelopeFollowers (input.getArrayOfReadPointers(), 2, blockSize, nullptr, 0);
            const auto fedNs = elapsed (start);
            const auto tickStart = Clock::now();
            const auto tick = engine.processModulation ((float) blockSize / 48000.0f);
            const auto tickNs = elapsed (tickStart);

            durations.push_back (fedNs + tickNs);

            // A call that found the lock busy returned at once: its time is the try-lock path.
            if (! fed)
                busyLongest = std::max (busyLongest, fedNs);

            if (tick == Varo::ModulationTick::busy)
                busyLongest = std::max (busyLongest, tickNs);

            busyFeeds += fed ? 0 : 1;
            busyTicks += tick == Varo::ModulationTick::busy ? 1 : 0;

            if (! fed || tick == Varo::ModulationTick::busy)
                ++busy;
        }
    });

    const auto points = pointList (64, 7);
    int i = 0;

    for (auto _ : state)
    {
        const int lfo = 1 + 4 * (i % 16);
        n.call ("setModulatorConfig", args (lfo, 1.0 + (i % 10), 0, 3, 1, false, 0.0, i % 4, true));
        n.call ("setModulatorTargetDepth", args (lfo, "morph", 0.01 * (i % 100)));
        n.call ("setMSEGPoints", args (4, points));
        n.call ("addMSEGPoint", args (8, 0.5, 0.5, 0, 0.0));
        n.call ("removeMSEGPoint", args (8, 1));
        n.call ("setStepSequencerStepValue", args (3, i % 32, 0.3));
        n.call ("setEnvelopeFollowerConfig", args (2, 5.0 + (i % 7), 80.0, 1.0, i % 2, true));
        const int added = n.call ("addModulator");
        n.call ("addModulatorTarget", args (added, "gain", 0.2));
        n.call ("removeModulator", args (added));
        benchmark::DoNotOptimize (n.call ("getModulators"));
        benchmark::DoNotOptimize (n.call ("getMSEGValue", args (4)));
        n.processor.drainBackendLogs();
        ++i;
    }

    stop = true;
    audio.join();

    auto sorted = durations;
    std::sort (sorted.begin(), sorted.end());
    auto percentile = [&sorted] (double p) { return sorted.empty() ? 0.0 : (double) sorted[(size_t) (p * (double) (sorted.size() - 1))]; };

    state.counters["audio_blocks"] = (double) sorted.size();
    state.counters["busy_blocks"] = (double) busy;
    state.counters["busy_feeds"] = (double) busyFeeds;
    state.counters["busy_ticks"] = (double) busyTicks;
    state.counters["busy_call_ns_max"] = (double) busyLongest;
    state.counters["block_ns_median"] = percentile (0.5);
    state.counters["block_ns_p999"] = percentile (0.999);
    state.counters["block_ns_max"] = sorted.empty() ? 0.0 : (double) sorted.back();
}
} // namespace

BENCHMARK (BM_GetModulators_16OfEachKind)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_UpdateEQPoint_Drag)->Arg (4)->Arg (16)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_SetMSEGPoints_64)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_AudioThreadLockWhileNativesEdit)->Unit (benchmark::kMicrosecond)->Iterations (10000);

BENCHMARK_MAIN();
