// The page's own modules checked in the real web view, where they run: the envelope's point
// editor, the display's coordinates both ways, the sender that streams drags, stack positions.
#include "PageSession.h"

using namespace VaroTest;

namespace
{
// Each test here starts with the page already open and the helper installed, because SetUp runs
// openPage after the base set-up.
class PageModules : public PageSession
{
protected:
    // The base SetUp must run first because it creates the harness that openPage uses. In the
    // other order, openPage would dereference an empty harness.
    void SetUp() override
    {
        PageSession::SetUp();
        openPage();
    }

    /** Runs a check in the page: `body` is an async function body over the imported modules that
        returns a list of failures (texts); an empty list passes. */
    void check (const juce::String& body)
    {
        // Evaluation returns `true` at once while the async body keeps running. Resetting
        // window.__check to null first keeps an earlier check's result from being read as this
        // one's. A throw or a failed import becomes a single 'threw: …' entry with its stack, so
        // the wait still ends.
        run ("window.__check = null; (async () => {"
             " const mseg = await import('./js/mseg.js'); const view = await import('./js/view.js');"
             " const bridge = await import('./js/bridge.js'); const edit = await import('./js/panels/edit.js');"
             " const failures = []; const expect = (ok, what) => { if (!ok) failures.push(what); };"
             + body +
             " return failures; })().then((f) => { window.__check = f; }, (e) => { window.__check = ['threw: ' + e + ' ' + e.stack]; }); true");
        // If the wait gives up, this assertion fails and returns from check before any failures
        // are read.
        ASSERT_TRUE (waitFor ("window.__check !== null"));
        // The list comes back as JSON text turned into an array. Each text becomes its own
        // failure, so one check reports every failed expectation, not only the first.
        const auto failures = json ("JSON.stringify(window.__check)");
        for (int i = 0; i < failures.size(); ++i)
            ADD_FAILURE() << failures[i].toString();
    }
};

TEST_F (PageModules, TheEnvelopeEditorKeepsItsPointsSortedPlayableAndAtMost64)
{
    // The fixed seed makes the 100 random inserts repeat exactly, so a failure reproduces. Inserts
    // the editor refuses return null and leave the list unchanged. Move targets range from -0.2 to
    // 1.2, so clamping is exercised at both ends. The stored list has 80 points in falling time,
    // each with value NaN and tension 5, plus a string at index 3. It must come out as 64 sorted,
    // pinned points with value 0 and tension 1. The S-curve at 0.25 is checked against
    // tanh(-1)*0.5/tanh(2)+0.5.
    check (R"js(
      const sortedAndPinned = (p) => p.every((x, i) => i === 0 || p[i - 1].time <= x.time) && p[0].time === 0 && p[p.length - 1].time === 1;
      let points = mseg.defaultPoints();
      let seed = 7;
      const random = () => (seed = (seed * 16807) % 2147483647) / 2147483647;
      for (let i = 0; i < 100; ++i) {
        const added = mseg.insertPoint(points, random(), random());
        if (added) {
          expect(added.points[added.index].time >= 0 && added.points.length === points.length + 1, "insert adds one point where asked");
          points = added.points;
        }
      }
      expect(points.length === 64, `at most 64 points, has ${points.length}`);
      expect(mseg.insertPoint(points, 0.5, 0.5) === null, "a full list takes no more");
      expect(sortedAndPinned(points), "inserted points stay sorted");

      // Moves never pass a neighbour; the ends keep their times.
      for (let i = 0; i < 200; ++i) points = mseg.movePoint(points, Math.floor(random() * 64), random() * 1.4 - 0.2, random() * 1.4 - 0.2);
      expect(sortedAndPinned(points), "moved points stay sorted, ends pinned");
      expect(points.every((p) => p.value >= 0 && p.value <= 1), "values stay within 0..1");

      // Removing never takes an end, nor goes below two points.
      let two = mseg.defaultPoints();
      expect(mseg.removePoint(two, 0) === two && mseg.removePoint(two, 1) === two, "the ends stay");
      const three = mseg.insertPoint(two, 0.3, 0.9).points;
      expect(mseg.removePoint(three, 1).length === 2, "an inner point goes");

      // A stored list as another version or a restored project may hold it.
      const stored = [...Array(80).keys()].map((i) => ({ time: (79 - i) / 79, value: NaN, curveType: 3, curveTension: 5 }));
      stored.splice(3, 0, "not a point");
      const norm = mseg.normalisePoints(stored);
      expect(norm.length === 64, `normalised to 64, has ${norm.length}`);
      expect(sortedAndPinned(norm), "normalised sorted and pinned");
      expect(norm.every((p) => p.value === 0 && p.curveTension === 1), "non-finite values read 0, tensions within -1..1");
      expect(mseg.normalisePoints([]).length === 2 && mseg.normalisePoints(null).length === 2, "nothing gives the default ramp");

      // The curve the card draws is the one the plug-in plays.
      const ramp = mseg.defaultPoints();
      expect(Math.abs(mseg.evaluate(ramp, 0.25) - 0.25) < 1e-9, "a linear ramp");
      const s = [{ time: 0, value: 0, curveType: 3, curveTension: 0 }, { time: 1, value: 1, curveType: 0, curveTension: 0 }];
      expect(Math.abs(mseg.evaluate(s, 0.25) - (Math.tanh(-1) * 0.5 / Math.tanh(2) + 0.5)) < 1e-9, "the S-curve at a quarter");
      const step = [{ time: 0, value: 0.2, curveType: 4, curveTension: 0 }, { time: 1, value: 1, curveType: 0, curveTension: 0 }];
      expect(mseg.evaluate(step, 0.9) === 0.2, "a step holds its start");
    )js");
}

TEST_F (PageModules, TheDisplayMapsPixelsToFrequencyAndGainAndBack)
{
    // Each of three sizes and gain ranges must map 20 Hz to x 36 and 20 kHz to width-44. At 1024
    // wide, for example, the axis runs from 36 to 980. Frequencies and gains must survive a pixel
    // round trip to within 1e-9. Drags 500 pixels outside the plot must clamp to edit.limits. The
    // last check repeats the round trip on the page's live display view.
    check (R"js(
      for (const [width, height, range] of [[1024, 400, 24], [640, 220, 36], [300, 120, 24]]) {
        const v = view.createView();
        Object.assign(v, { width, height, range });
        for (const f of [20, 31.5, 100, 440, 1000, 5000, 19999]) {
          expect(Math.abs(v.freqAt(v.x(f)) / f - 1) < 1e-9, `${f} Hz at ${width}x${height}`);
        }
        for (const g of [-range, -6.5, 0, 3.25, range]) expect(Math.abs(v.dbAt(v.y(g)) - g) < 1e-9, `${g} dB at ${width}x${height}`);
        expect(v.x(20) === 36 && Math.abs(v.x(20000) - (width - 44)) < 1e-9, "the axis spans the plot");
        expect(v.y(range) < v.y(0) && v.y(0) < v.y(-range), "up is more gain");
        // A drag beyond the plot stops at the limits of a point.
        const far = edit.dragTarget(v, -500, -500), low = edit.dragTarget(v, width + 500, height + 500);
        expect(far.freq === edit.limits.freq[0] && far.gain === edit.limits.gain[1], "top left: 20 Hz, the most gain");
        expect(low.freq === edit.limits.freq[1] && low.gain === edit.limits.gain[0], "bottom right: 20 kHz, the least gain");
      }
      // The page's own display is laid out the same way.
      const d = window.varo.display.view;
      expect(Math.abs(d.freqAt(d.x(1234)) - 1234) < 1e-6, "the live display maps back");
    )js");
}

TEST_F (PageModules, TheStreamingSenderKeepsOnlyTheNewestValueWaiting)
{
    // The fake native records every call in `made`. It parks its resolver in `pending`, which
    // later resolves with the call's first value. Sending 1 to 5 on key "a" and 100 on key "b"
    // sends only 1 and 100 at first. Once the first call answers and one timer tick passes, only 5
    // follows. Values 2 to 4 are replaced and resolve with undefined, recorded as "none".
    check (R"js(
      const made = [];
      const pending = [];
      const fake = (name, ...args) => new Promise((resolve) => { made.push([name, ...args]); pending.push(() => resolve(args[0])); });
      const sender = bridge.createLatestSender(fake);
      const answers = {};
      for (let i = 1; i <= 5; ++i) sender.send("a", "updateEQPoint", i).then((r) => { answers[i] = r === undefined ? "none" : r; });
      sender.send("b", "setMSEGPoints", 100);
      expect(made.length === 2 && made[0][1] === 1 && made[1][1] === 100, "the first of each key goes at once");
      pending.shift()();
      await new Promise((r) => setTimeout(r, 0));
      expect(made.length === 3 && made[2][1] === 5, `then only the newest waiting value: ${JSON.stringify(made)}`);
      pending.splice(0).forEach((f) => f());
      await sender.settled();
      await new Promise((r) => setTimeout(r, 0));
      expect(JSON.stringify(answers) === JSON.stringify({ 1: 1, 2: "none", 3: "none", 4: "none", 5: 5 }),
             `replaced values answer nothing: ${JSON.stringify(answers)}`);
      expect(made.length === 3, "nothing else was sent");
    )js");
}

TEST_F (PageModules, TypedTimesReadInTheirUnits)
{
    // A bare number reads as milliseconds and an "s" suffix multiplies by 1000, with or without a
    // space. For example, "1.5 s" reads 1500 and "0.4ms" reads 0.4.
    check (R"js(
      const { parseMs } = await import('./js/panels/modulation.js');
      for (const [text, ms] of [["250", 250], ["250 ms", 250], ["1.5 s", 1500], ["2.00 s", 2000], ["2s", 2000], ["0.4ms", 0.4]])
        expect(parseMs(text) === ms, `${text} reads ${parseMs(text)}`);
    )js");
}

TEST_F (PageModules, AStacksFirstFrameGivesTheSourcePosition)
{
    // Three stack styles are covered: "name@url:line:col", a bare "url:line:col", and "at name
    // (url:line:col)". In each, source is the URL with the line and column stripped. An empty or
    // undefined stack gives null.
    check (R"js(
      const webkit = "insertPoint@juce://juce.backend/js/mseg.js:42:17\nglobal code@juce://juce.backend/js/main.js:3:1";
      const f = bridge.firstFrame(webkit);
      expect(f && f.source === "juce://juce.backend/js/mseg.js" && f.line === 42 && f.column === 17, JSON.stringify(f));
      const anonymous = bridge.firstFrame("juce://juce.backend/js/view.js:7:9");
      expect(anonymous && anonymous.source === "juce://juce.backend/js/view.js" && anonymous.line === 7, JSON.stringify(anonymous));
      const other = bridge.firstFrame("Error: x\n    at move (http://localhost:5173/js/edit.js:10:4)");
      expect(other && other.source === "http://localhost:5173/js/edit.js" && other.column === 4, JSON.stringify(other));
      expect(bridge.firstFrame("") === null && bridge.firstFrame(undefined) === null, "no stack, no frame");
    )js");
}
} // namespace
