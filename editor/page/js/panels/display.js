// The response display: output and input spectra behind the curve of the current band list (and
// the cut filters), one dot per band coloured by its saturation. Its gain range is the user's
// choice (the buttons above the plot) and never changes by itself; what lies beyond it is cut at
// the plot's edge, and a band beyond it sits on the edge with an arrow. Other panels may add drawing
// layers through ctx.displayLayers: functions (g, view) called after the curve; ctx.display gives
// them the canvas, the view (coordinates both ways) and redraw().
import { el } from "../controls.js";
import { toggleRelay } from "../bridge.js";
import { parameters } from "../params.js";
import { responseDb } from "../response.js";
import { createView, fMin, fMax, logFreqs, satColours, traceCurve, clipToPlot, pointAt, markBeyond, gainRanges, drawnMarks } from "../view.js";

const spectrumCentres = logFreqs(64);
const gridFreqs = [50, 100, 200, 500, 1000, 2000, 5000, 10000];
// Which frequency labels stay when they would crowd: the decades, then the fives, then the twos, a
// row at a time (a row that does not fit whole is left out, so the labels stay evenly spread).
const labelRows = [[100, 1000, 10000], [50, 500, 5000], [200, 2000]];
const labelGap = 6;
const css = getComputedStyle(document.documentElement);
const colour = (name) => css.getPropertyValue(name).trim();

export default {
  slot: "display-slot",

  mount(slot, ctx) {
    const { store } = ctx;
    const root = el("div", "display");
    const canvas = el("canvas");
    canvas.id = "response";
    root.append(canvas);
    slot.append(root);
    const g = canvas.getContext("2d");
    ctx.displayLayers = ctx.displayLayers || [];

    let width = 0, height = 0, dpr = 1;
    let curve = null;
    let shownInput = null, shownOutput = null;
    let pending = false;

    const view = createView();

    // The gain range, kept for the next time the page opens where the web view keeps storage.
    const rangeBox = el("div", "range-choice");
    rangeBox.title = "The display's gain range";
    rangeBox.append(el("span", "label", "dB \u00B1"));
    const rangeButtons = gainRanges.map((r) => {
      const button = el("button", "", String(r));
      button.dataset.range = String(r);
      button.addEventListener("click", () => setRange(r));
      rangeBox.append(button);
      return button;
    });
    root.append(rangeBox);

    // What the user hears when it is not the curve: the plug-in bypassed, or only the difference
    // (delta). Page elements over the canvas, so that no text is drawn on it every frame.
    const signs = el("div", "display-signs");
    const bypassSign = el("div", "sign bypass-sign", "BYPASSED");
    const deltaSign = el("div", "sign delta-sign", "DELTA");
    deltaSign.append(el("span", "more", " \u00B7 only the difference plays"));
    bypassSign.hidden = deltaSign.hidden = true;
    signs.append(bypassSign, deltaSign);
    root.append(signs);
    const delta = toggleRelay(parameters.delta.relay);
    const showDelta = () => { deltaSign.hidden = !delta.getValue(); };
    delta.valueChangedEvent.addListener(showDelta);
    showDelta();
    const storedRange = (() => { try { return Number(window.localStorage.getItem("varo.displayRange")); } catch { return 0; } })();
    const setRange = (r) => {
      view.range = gainRanges.includes(r) ? r : 24;
      for (const b of rangeButtons) b.classList.toggle("on", Number(b.dataset.range) === view.range);
      try { window.localStorage.setItem("varo.displayRange", String(view.range)); } catch { /* no storage */ }
      draw();
    };

    /** The axis labels as drawn: { text, left, right, top, bottom } in the display's pixels. */
    const labels = [];
    /** Points, their rings and arrows stay between the range buttons and the frequency labels. */
    const pointsTop = 22;
    const labelTop = () => height - 16;

    const redraw = () => {
      if (pending) return;
      pending = true;
      requestAnimationFrame(() => { pending = false; draw(); });
    };
    ctx.display = { canvas, view, redraw, labels, marks: drawnMarks };

    const computeCurve = () => {
      const bands = store.get("bands") || [];
      const points = Math.max(64, Math.round(width / 3));
      const freqs = logFreqs(points);
      const db = responseDb(freqs, bands, store.get("cuts"));
      curve = { freqs, db };
    };

    const resize = () => {
      dpr = window.devicePixelRatio || 1;
      width = view.width = root.clientWidth;
      height = view.height = root.clientHeight;
      canvas.width = Math.round(width * dpr);
      canvas.height = Math.round(height * dpr);
      computeCurve();
      draw();
    };

    // The grid and its labels change only with the size and the range: drawn once into a canvas of
    // their own and copied each frame (text drawn every frame keeps growing the web view's memory).
    const grid = document.createElement("canvas");
    let gridKey = "";
    const drawGrid = () => {
      const key = `${canvas.width}x${canvas.height}/${view.range}`;
      if (key !== gridKey) {
        gridKey = key;
        grid.width = canvas.width;
        grid.height = canvas.height;
        const gg = grid.getContext("2d");
        gg.setTransform(dpr, 0, 0, dpr, 0, 0);
        paintGrid(gg);
      }
      g.drawImage(grid, 0, 0, width, height);
    };

    const paintGrid = (g) => {
      g.fillStyle = "#101217";
      g.fillRect(0, 0, width, height);
      g.lineWidth = 1;
      g.font = "10px DejaVu Sans, sans-serif";
      g.fillStyle = colour("--muted");
      g.textAlign = "center";
      labels.length = 0;
      // A label's box (for keeping labels apart, and for tests): text centred or aligned at x,
      // baseline at y, 10-pixel type.
      const box = (text, x, y, align) => {
        const w = g.measureText(text).width;
        const left = align === "center" ? x - w / 2 : align === "right" ? x - w : x;
        return { text, left, right: left + w, top: y - 8, bottom: y + 2 };
      };
      const kept = [];
      for (const row of labelRows) {
        const boxes = row.map((f) => box(f >= 1000 ? `${f / 1000}k` : String(f), Math.round(view.x(f)) + 0.5, height - 6, "center"))
          .filter((b) => b.left >= 1 && b.right <= width - 1);
        const crowd = (b) => [...kept, ...boxes].some((k) => k !== b && b.left < k.right + labelGap && k.left < b.right + labelGap);
        if (!boxes.some(crowd)) kept.push(...boxes);
      }
      for (const f of gridFreqs) {
        const x = Math.round(view.x(f)) + 0.5;
        g.strokeStyle = f === 1000 ? "#262b35" : "#1c2029";
        g.beginPath(); g.moveTo(x, view.plot.top); g.lineTo(x, view.plot.top + view.plot.height); g.stroke();
      }
      for (const b of kept) {
        g.fillText(b.text, (b.left + b.right) / 2, height - 6);
        labels.push(b);
      }
      g.textAlign = "left";
      // Labels at least 16 pixels apart.
      let step = { 6: 2, 12: 3, 24: 6, 36: 12 }[view.range] || 6;
      while (step < view.range && Math.abs(view.y(0) - view.y(step)) < 16) step *= 2;
      const levels = [0];
      for (let db = step; db <= view.range; db += step) levels.push(db, -db);
      for (const db of levels) {
        const y = Math.round(view.y(db)) + 0.5;
        g.strokeStyle = db === 0 ? "#2e3440" : "#1c2029";
        g.beginPath(); g.moveTo(36, y); g.lineTo(width - 44, y); g.stroke();
        const text = `${db > 0 ? "+" : ""}${db}`;
        g.fillText(text, width - 38, y + 3);
        labels.push(box(text, width - 38, y + 3, "left"));
      }
      g.textAlign = "right";
      for (const s of [-20, -40, -60, -80]) {
        g.fillText(String(s), 30, view.ySpectrum(s) + 3);
        labels.push(box(String(s), 30, view.ySpectrum(s) + 3, "right"));
      }
    };

    // Low bands narrower than one analysis bin carry no reading (the floor, -90): the path runs
    // between the bands that have one, so a steady signal does not look like a comb.
    const spectrumPath = (values) => {
      const points = values
        .map((v, i) => [spectrumCentres[i], v])
        .filter(([, v]) => v > -90);
      if (!points.length) points.push([fMin, -90], [fMax, -90]);
      g.beginPath();
      g.moveTo(view.x(fMin), view.ySpectrum(Math.min(0, points[0][1])));
      for (const [f, v] of points) g.lineTo(view.x(f), view.ySpectrum(Math.min(0, v)));
      g.lineTo(view.x(fMax), view.ySpectrum(Math.min(0, points[points.length - 1][1])));
    };

    // What comes out as an area, what goes in as a faint line over it.
    const drawSpectra = () => {
      if (shownOutput) {
        spectrumPath(shownOutput);
        g.lineTo(view.x(fMax), view.ySpectrum(-90));
        g.lineTo(view.x(fMin), view.ySpectrum(-90));
        g.closePath();
        g.fillStyle = "rgba(90, 107, 140, 0.38)";
        g.fill();
      }
      if (shownInput) {
        spectrumPath(shownInput);
        g.strokeStyle = "rgba(159, 179, 221, 0.55)";
        g.lineWidth = 1;
        g.stroke();
      }
    };

    const drawCurve = () => {
      if (!curve) return;
      const zero = view.y(0);
      traceCurve(g, view, curve);
      g.strokeStyle = colour("--curve");
      g.lineWidth = 2.25;
      g.stroke();
      g.lineTo(view.x(fMax), zero);
      g.lineTo(view.x(fMin), zero);
      g.closePath();
      g.fillStyle = "rgba(79, 214, 198, 0.10)";
      g.fill();
    };

    // While a preset is edited, its own points are drawn (and dragged) by the edit mode instead.
    const drawBands = () => {
      if (store.get("mode") === "edit") return;
      for (const band of store.get("bands") || []) {
        if (!(band.freq > 0)) continue;
        const [x, y, beyond] = pointAt(view, band.freq, band.gain || 0);
        if (beyond) markBeyond(g, x, y, beyond, satColours[band.satType] || satColours.none);
        const saturates = band.satType && band.satType !== "none" && band.drive > 0;
        g.beginPath();
        g.arc(x, y, 5, 0, 2 * Math.PI);
        g.fillStyle = satColours[band.satType] || satColours.none;
        g.fill();
        if (saturates) {
          g.beginPath();
          g.arc(x, y, 8 + Math.min(4, band.drive * 2), 0, 2 * Math.PI);
          g.strokeStyle = satColours[band.satType];
          g.lineWidth = 1.5;
          g.stroke();
        }
      }
    };

    const drawBypass = () => {
      bypassSign.hidden = !store.get("bypass");
      if (bypassSign.hidden) return;
      g.fillStyle = "rgba(16, 18, 23, 0.6)";
      g.fillRect(0, 0, width, height);
    };

    const draw = () => {
      if (!width || !height) return;
      g.setTransform(dpr, 0, 0, dpr, 0, 0);
      drawGrid();
      // Spectra and curve stay inside the plot; points are held on its edge, their rings and
      // arrows may reach past it.
      clipToPlot(g, view);
      drawSpectra();
      drawCurve();
      g.restore();
      // Points, their rings and arrows never cover the frequency labels or the range buttons.
      drawnMarks.length = 0;
      g.save();
      g.beginPath();
      g.rect(0, pointsTop, width, labelTop() - pointsTop);
      g.clip();
      drawBands();
      for (const layer of ctx.displayLayers) layer(g, view);
      g.restore();
      drawBypass();
    };

    const smooth = (shown, values) => {
      if (!Array.isArray(values)) return shown;
      if (!shown || shown.length !== values.length) return values.slice();
      // Rises at once, falls back gently: readable at 30 updates a second.
      return shown.map((old, i) => (values[i] >= old ? values[i] : old + (values[i] - old) * 0.35));
    };

    store.subscribe("spectrum", (s) => {
      shownInput = smooth(shownInput, s && s.input);
      shownOutput = smooth(shownOutput, s && s.output);
      redraw();
    });
    for (const key of ["bands", "cuts"]) store.subscribe(key, () => { computeCurve(); redraw(); });
    store.subscribe("bypass", redraw);
    store.subscribe("mode", redraw);

    new ResizeObserver(resize).observe(root);
    resize();
    setRange(gainRanges.includes(storedRange) ? storedRange : 24);
  },
};
