// The web editor's costs, in the real web view (run under an X server: xvfb-run -a):
//   - editor opened -> page loaded, the first editor of the process (cold) and later ones (warm);
//   - the message thread's cost of one timer tick that sends every kind of event;
//   - a native call's round trip, page -> plug-in -> page; and of the page's heaviest calls: the
//     modulator listing with 16 modulators of each kind, "updateEQPoint" as a drag sends it (60 a
//     second, audio running), "setMSEGPoints" with 64 points;
//   - the memory of this process and its web processes with the editor open for a minute while
//     audio runs (VARO_BENCH_MEMORY_SECONDS changes the minute).
#include "../tests/editor/WebViewHarness.h"

#include "editor/PageEvents.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>
#include <time.h>

extern "C" int juce_gtkWebkitMain (int argc, const char* const* argv);

namespace
{
using Clock = std::chrono::steady_clock;

double percentile (std::vector<double> values, double p)
{
    if (values.empty())
        return 0.0;
    std::sort (values.begin(), values.end());
    const auto index = (size_t) std::min<double> ((double) values.size() - 1, p * (double) (values.size() - 1) + 0.5);
    return values[index];
}

double residentMegabytes (int pid)
{
    std::ifstream status ("/proc/" + std::to_string (pid) + "/status");
    std::string line;
    while (std::getline (status, line))
        if (line.rfind ("VmRSS:", 0) == 0)
            return std::atof (line.c_str() + 6) / 1024.0;
    return 0.0;
}

double webProcessesMegabytes()
{
    double total = 0.0;
    for (int pid : VaroTest::descendantProcesses())
        total += residentMegabytes (pid);
    return total;
}

/** Opens the editor and waits for its page; answers the milliseconds it took. */
double openToLoaded (VaroTest::EditorHarness& harness)
{
    const auto start = Clock::now();
    harness.openEditor();
    if (! harness.waitForPage())
        return -1.0;
    return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
}

/** Audio at the pace of real time on a thread of its own, as a host runs it while the window shows. */
class RealtimeAudio
{
public:
    explicit RealtimeAudio (Varo::VaroAudioProcessor& p) : processor (p), thread ([this] { run(); }) {}
    ~RealtimeAudio()
    {
        running = false;
        thread.join();
    }

private:
    void run()
    {
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        juce::Random random (7);
        auto next = Clock::now();
        while (running.load())
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 512; ++i)
                    buffer.setSample (ch, i, 0.1f * (random.nextFloat() * 2.0f - 1.0f));
            processor.processBlock (buffer, midi);
            next += std::chrono::microseconds (10667);
            std::this_thread::sleep_until (next);
        }
    }

    Varo::VaroAudioProcessor& processor;
    std::atomic<bool> running { true };
    std::thread thread;
};

/** Runs an async script body in the page that leaves its call times (ms, from the page's clock)
    in `times`, and reports them: the page's clock is coarse (whole milliseconds in WebKit), so the
    mean over all calls is the precise figure and the percentiles show the spread. */
bool reportPageTimes (VaroTest::EditorHarness& harness, benchmark::State& state, const juce::String& body)
{
    harness.evaluate ("window.__rt = null; (async () => { const call = window.varo.bridge.call; const times = [];"
                      + body + " window.__rt = times; })().catch((e) => { window.__rt = 'failed: ' + e; }); true");
    if (! harness.waitForPageCondition ("window.__rt !== null", 120000))
    {
        state.SkipWithError ("the calls did not finish");
        return false;
    }

    const auto times = harness.evaluateJson ("JSON.stringify(window.__rt)");
    if (! times.isArray() || times.size() == 0)
    {
        state.SkipWithError (("the page answered " + juce::JSON::toString (times)).toRawUTF8());
        return false;
    }

    std::vector<double> ms;
    double total = 0.0;
    for (const auto& t : *times.getArray())
    {
        ms.push_back ((double) t);
        total += (double) t;
    }
    state.SetIterationTime (total / 1000.0);
    state.counters["calls"] = (double) ms.size();
    state.counters["mean_ms"] = total / (double) ms.size();
    state.counters["median_ms"] = percentile (ms, 0.5);
    state.counters["p99_ms"] = percentile (ms, 0.99);
    state.counters["max_ms"] = percentile (ms, 1.0);
    return true;
}

/** An editor on its page, with a moment for the first events to settle. */
bool openForCalls (VaroTest::EditorHarness& harness, benchmark::State& state)
{
    harness.openEditor();
    if (! harness.waitForPage() || ! harness.waitForPageCondition ("window.varo && window.varo.bridge"))
    {
        state.SkipWithError ("the page did not load");
        return false;
    }
    VaroTest::pump (500);
    return true;
}

/** "getModulators" with 16 LFOs, 16 envelope followers, 16 step sequencers and 16 envelopes, each
    with two targets (the envelopes with 16 points each): what the sidebar reads on opening. */
void BM_PageGetModulators64 (benchmark::State& state)
{
    VaroTest::EditorHarness harness;
    auto& engine = harness.processor().modulationEngine;
    for (int i = 0; i < 16; ++i)
    {
        const auto lfo = engine.createLfo();
        engine.attachLfoTarget (lfo, "morph", 0.5f);
        engine.attachLfoTarget (lfo, "q", 0.2f);
        const auto follower = engine.createEnvelopeFollower();
        engine.attachEnvelopeFollowerTarget (follower, "gain", 0.4f);
        engine.attachEnvelopeFollowerTarget (follower, "drive", 0.1f);
        const auto sequencer = engine.createStepSequencer();
        engine.attachStepSequencerTarget (sequencer, "morph", 0.3f);
        engine.attachStepSequencerTarget (sequencer, "gain", 0.3f);
        const auto envelope = engine.createMseg();
        engine.attachMsegTarget (envelope, "drive", 0.6f);
        engine.attachMsegTarget (envelope, "q", -0.6f);
        for (int p = 1; p < 15; ++p)
            engine.insertMsegPoint (envelope, { (float) p / 15.0f, (float) (p % 3) / 2.0f, p % 5, 0.1f });
    }
    if (! openForCalls (harness, state))
        return;

    const int calls = (int) state.range (0);
    for (auto _ : state)
        if (! reportPageTimes (harness, state,
                "for (let i = 0; i < " + juce::String (calls) + "; ++i) {"
                " const t0 = performance.now(); const list = await call('getModulators'); times.push(performance.now() - t0);"
                " if (!Array.isArray(list) || list.length !== 64) throw new Error('listed ' + (list && list.length)); }"))
            return;
}

/** "updateEQPoint" at the pace of a drag (60 calls a second, each timed from its send to its
    answer, none waiting for the one before), in edit mode, with audio running. */
void BM_PageUpdateEQPointDrag60Hz (benchmark::State& state)
{
    VaroTest::EditorHarness harness;
    if (! openForCalls (harness, state))
        return;
    RealtimeAudio audio (harness.processor());

    const int calls = (int) state.range (0);
    for (auto _ : state)
        if (! reportPageTimes (harness, state,
                "const edited = await call('enterEditMode', 'Basic 4-Band Morph'); if (!edited) throw new Error('no edit mode');"
                " const start = performance.now(); const pending = [];"
                " for (let i = 0; i < " + juce::String (calls) + "; ++i) {"
                "   const due = start + i * 1000 / 60; const wait = due - performance.now();"
                "   if (wait > 0) await new Promise((r) => setTimeout(r, wait));"
                "   const t0 = performance.now(); const x = i / " + juce::String (calls) + ";"
                "   pending.push(call('updateEQPoint', 1, 1, 300 * Math.pow(10, x), 1 + x, 12 * Math.sin(6.28 * x), 1, 'tube')"
                "     .then((ok) => { if (ok !== true) throw new Error('refused'); times.push(performance.now() - t0); }));"
                " }"
                " await Promise.all(pending); await call('exitEditMode');"))
            return;
}

/** "setMSEGPoints" with 64 points (the most an envelope keeps), one call after the other. */
void BM_PageSetMSEGPoints64 (benchmark::State& state)
{
    VaroTest::EditorHarness harness;
    const auto envelope = harness.processor().modulationEngine.createMseg();
    if (! openForCalls (harness, state))
        return;
    RealtimeAudio audio (harness.processor());

    const int calls = (int) state.range (0);
    for (auto _ : state)
        if (! reportPageTimes (harness, state,
                "const points = [...Array(64).keys()].map((i) => ({ time: i / 63, value: (i % 7) / 6, curveType: i % 5, curveTension: 0.3 }));"
                " for (let i = 0; i < " + juce::String (calls) + "; ++i) {"
                "   points[1 + (i % 62)].value = (i % 10) / 10;"
                "   const t0 = performance.now(); await call('setMSEGPoints', " + juce::String (envelope) + ", points); times.push(performance.now() - t0); }"))
            return;
}

void BM_EditorOpenToPageLoaded_Cold (benchmark::State& state)
{
    for (auto _ : state)
    {
        VaroTest::EditorHarness harness;
        const auto ms = openToLoaded (harness);
        if (ms < 0.0)
            state.SkipWithError ("the page did not load");
        state.SetIterationTime (ms / 1000.0);
        state.counters["ms"] = ms;
    }
}

void BM_EditorOpenToPageLoaded_Warm (benchmark::State& state)
{
    VaroTest::EditorHarness harness;
    std::vector<double> times;
    for (auto _ : state)
    {
        const auto ms = openToLoaded (harness);
        harness.closeEditor();
        if (ms < 0.0)
            state.SkipWithError ("the page did not load");
        times.push_back (ms);
        state.SetIterationTime (ms / 1000.0);
    }
    state.counters["median_ms"] = percentile (times, 0.5);
    state.counters["max_ms"] = percentile (times, 1.0);
}

void BM_TimerTickAllEvents (benchmark::State& state)
{
    VaroTest::EditorHarness harness;
    harness.process (40);
    harness.openEditor();
    if (! harness.waitForPage())
        return state.SkipWithError ("the page did not load");
    auto& editor = *harness.editor();
    auto& processor = harness.processor();
    editor.stopTimer();
    VaroTest::pump (500);

    std::vector<double> micros, payload, cpu;
    for (auto _ : state)
    {
        // A tick with every event: three log lines, a republished band list, a selected preset,
        // changed modulators, the spectra, the limiter and the bypass.
        processor.addBackendLog ("Morph parameter changed: 64");
        processor.addBackendLog ("Intensity parameter changed: 1.2");
        processor.addBackendLog ("Preset loaded: Basic 4-Band Morph");
        processor.interpolatedStateChanged = true;
        processor.presetChanged = true;
        processor.modulatorsChanged = true;

        // As the editor's timer runs it, timed in its two parts: building the script, and handing
        // it to the web view.
        timespec cpuStart {}, cpuEnd {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &cpuStart);
        const auto start = Clock::now();
        Varo::EventScriptBatch batch;
        Varo::sendPageEvents (processor, batch, true);
        auto text = batch.take();
        const auto mid = Clock::now();
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &cpuEnd);
        cpu.push_back ((double) (cpuEnd.tv_sec - cpuStart.tv_sec) * 1e6 + (double) (cpuEnd.tv_nsec - cpuStart.tv_nsec) / 1e3);
        editor.getBrowser().evaluateJavascript (text, [] (juce::WebBrowserComponent::EvaluationResult) {});
        const auto us = std::chrono::duration<double, std::micro> (Clock::now() - start).count();
        payload.push_back (std::chrono::duration<double, std::micro> (mid - start).count());
        micros.push_back (us);
        state.SetIterationTime (us / 1e6);

        // Ticks at the timer's pace; the web view's answers are handled in between.
        VaroTest::pump (33);
    }
    state.counters["median_us"] = percentile (micros, 0.5);
    state.counters["p99_us"] = percentile (micros, 0.99);
    state.counters["payload_median_us"] = percentile (payload, 0.5);
    state.counters["payload_p99_us"] = percentile (payload, 0.99);
    // The script's share in this thread's processor time (stalls of the machine show here too).
    state.counters["script_cpu_median_us"] = percentile (cpu, 0.5);
    state.counters["script_cpu_p99_us"] = percentile (cpu, 0.99);
}

void BM_NativeRoundTrip (benchmark::State& state)
{
    VaroTest::EditorHarness harness;
    harness.openEditor();
    if (! harness.waitForPage())
        return state.SkipWithError ("the page did not load");
    VaroTest::pump (500);

    const int calls = (int) state.range (0);
    for (auto _ : state)
    {
        harness.evaluate (R"(
          window.__rt = null;
          (async () => {
            const call = window.varo.bridge.call;
            const times = [];
            for (let i = 0; i < )" + juce::String (calls) + R"(; ++i) {
              const t0 = performance.now();
              await call("getUndoRedoState");
              times.push(performance.now() - t0);
            }
            window.__rt = times;
          })();
          true)");
        if (! harness.waitForPageCondition ("window.__rt !== null", 60000))
            return state.SkipWithError ("the calls did not finish");

        const auto times = harness.evaluateJson ("JSON.stringify(window.__rt)");
        std::vector<double> ms;
        for (const auto& t : *times.getArray())
            ms.push_back ((double) t);
        double total = 0.0;
        for (auto t : ms)
            total += t;
        state.SetIterationTime (total / 1000.0);
        // The page's clock is coarse (whole milliseconds in WebKit): the mean over all calls is the
        // precise figure, the percentiles show the spread.
        state.counters["mean_ms"] = total / (double) ms.size();
        state.counters["median_ms"] = percentile (ms, 0.5);
        state.counters["p99_ms"] = percentile (ms, 0.99);
    }
}

void BM_MemoryWithEditorOpen (benchmark::State& state)
{
    const char* env = std::getenv ("VARO_BENCH_MEMORY_SECONDS");
    const int seconds = env != nullptr ? std::max (10, std::atoi (env)) : 60;

    VaroTest::EditorHarness harness;
    harness.openEditor();
    if (! harness.waitForPage())
        return state.SkipWithError ("the page did not load");

    RealtimeAudio audio (harness.processor());

    for (auto _ : state)
    {
        // Samples every 5 s.
        std::vector<double> self, web;
        for (int t = 5; t <= seconds; t += 5)
        {
            VaroTest::pump (5000);
            self.push_back (residentMegabytes ((int) getpid()));
            web.push_back (webProcessesMegabytes());
        }
        const auto half = self.size() / 2;
        state.SetIterationTime (seconds);
        state.counters["self_MB_at_5s"] = self.front();
        state.counters["self_MB_at_end"] = self.back();
        state.counters["web_MB_at_5s"] = web.front();
        state.counters["web_MB_at_end"] = web.back();
        // The web process's memory saws up and down with its garbage collector: the lowest value of
        // each half shows whether what stays keeps growing.
        std::vector<double> total;
        for (size_t i = 0; i < self.size(); ++i)
            total.push_back (self[i] + web[i]);
        const auto lowest = [&total] (size_t from, size_t to) { return *std::min_element (total.begin() + (long) from, total.begin() + (long) to); };
        state.counters["growth_MB"] = total.back() - total.front();
        state.counters["lowest_MB_1st_half"] = lowest (0, half);
        state.counters["lowest_MB_2nd_half"] = lowest (half, total.size());
        if (std::getenv ("VARO_BENCH_MEMORY_TRACE") != nullptr)
            for (size_t i = 0; i < self.size(); ++i)
                std::fprintf (stderr, "%3zu s: self %.1f MB, web %.1f MB\n", (i + 1) * 5, self[i], web[i]);
    }
}

void BM_TimerTickQuiet (benchmark::State& state)
{
    VaroTest::EditorHarness harness;
    harness.process (40);
    harness.openEditor();
    if (! harness.waitForPage())
        return state.SkipWithError ("the page did not load");
    auto& editor = *harness.editor();
    editor.stopTimer();
    VaroTest::pump (500);

    std::vector<double> micros, payload;
    for (auto _ : state)
    {
        // The usual tick (the spectra, the limiter and the bypass) as the editor's timer runs it,
        // timed in its two parts: building the script, and handing it to the web view.
        const auto start = Clock::now();
        Varo::EventScriptBatch batch;
        Varo::sendPageEvents (harness.processor(), batch, true);
        auto text = batch.take();
        const auto mid = Clock::now();
        editor.getBrowser().evaluateJavascript (text, [] (juce::WebBrowserComponent::EvaluationResult) {});
        const auto us = std::chrono::duration<double, std::micro> (Clock::now() - start).count();
        payload.push_back (std::chrono::duration<double, std::micro> (mid - start).count());
        micros.push_back (us);
        state.SetIterationTime (us / 1e6);
        VaroTest::pump (33);
    }
    state.counters["median_us"] = percentile (micros, 0.5);
    state.counters["p99_us"] = percentile (micros, 0.99);
    state.counters["payload_median_us"] = percentile (payload, 0.5);
    state.counters["payload_p99_us"] = percentile (payload, 0.99);
}

/** The payloads of a tick with every event, without the web view: what the plug-in's own code costs. */
void BM_TimerTickPayloadsOnly (benchmark::State& state)
{
    VaroTest::EditorHarness harness;
    harness.process (40);
    auto& processor = harness.processor();

    struct ScriptSink final : Varo::EventSink
    {
        void emit (const juce::Identifier& id, const juce::var& payload) override
        {
            bytes += (size_t) Varo::eventScript (id, payload).getNumBytesAsUTF8();
        }
        size_t bytes = 0;
    } sink;

    std::vector<double> micros;
    for (auto _ : state)
    {
        processor.addBackendLog ("Morph parameter changed: 64");
        processor.addBackendLog ("Intensity parameter changed: 1.2");
        processor.addBackendLog ("Preset loaded: Basic 4-Band Morph");
        processor.interpolatedStateChanged = true;
        processor.presetChanged = true;
        processor.modulatorsChanged = true;
        const auto start = Clock::now();
        Varo::sendPageEvents (processor, sink, true);
        const auto us = std::chrono::duration<double, std::micro> (Clock::now() - start).count();
        micros.push_back (us);
        state.SetIterationTime (us / 1e6);
    }
    state.counters["median_us"] = percentile (micros, 0.5);
    state.counters["p99_us"] = percentile (micros, 0.99);
    state.counters["bytes_per_tick"] = (double) sink.bytes / (double) micros.size();
}

// Registered in this order: the cold start must be the process's first editor.
BENCHMARK (BM_EditorOpenToPageLoaded_Cold)->UseManualTime()->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_EditorOpenToPageLoaded_Warm)->UseManualTime()->Iterations (10)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_TimerTickAllEvents)->UseManualTime()->Iterations (1000)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_TimerTickQuiet)->UseManualTime()->Iterations (1000)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_TimerTickPayloadsOnly)->UseManualTime()->Iterations (1000)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_NativeRoundTrip)->Arg (300)->UseManualTime()->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_PageGetModulators64)->Arg (200)->UseManualTime()->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_PageUpdateEQPointDrag60Hz)->Arg (300)->UseManualTime()->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_PageSetMSEGPoints64)->Arg (300)->UseManualTime()->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_MemoryWithEditorOpen)->UseManualTime()->Iterations (1)->Unit (benchmark::kSecond);
} // namespace

int main (int argc, char** argv)
{
    if (argc >= 2 && std::strcmp (argv[1], "--juce-gtkwebkitfork-child") == 0)
        return juce_gtkWebkitMain (argc, const_cast<const char* const*> (argv));

    if (std::getenv ("DISPLAY") == nullptr)
    {
        std::fprintf (stderr, "varo_bench_editor needs an X display: run it as  xvfb-run -a %s\n", argv[0]);
        return 0;
    }

    std::signal (SIGPIPE, SIG_IGN);
    VaroTest::IsolatedUserFolders folders;
    {
        VaroTest::actAsStandaloneApp();
        juce::ScopedJuceInitialiser_GUI juce;
        benchmark::Initialize (&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    VaroTest::endLeftoverChildProcesses();
    return 0;
}
