// The response display's coordinates: frequency on a log axis from 20 Hz to 20 kHz, gain in dB
// around 0 (±range, as the user chose it), spectrum levels from 0 down to -90 dB. Shared by the display that draws and
// the edit mode that drags points, so a point lands where the pointer is.
export const fMin = 20;
export const fMax = 20000;

const left = 36, right = 44, top = 26, bottom = 22;

/** The gain ranges the user can choose for the display (± dB). */
export const gainRanges = [6, 12, 24, 36];
const logSpan = Math.log(fMax / fMin);

/** The colour of a band's dot (or a point's ring) by its saturation. */
export const satColours = { none: "#e9edf3", tanh: "#ffb24a", softclip: "#ff8c5a", hardclip: "#ff5a6e", tube: "#c98cf0" };

/** n frequencies spaced evenly on the log axis, fMin and fMax included. */
export const logFreqs = (n) => [...Array(n).keys()].map((i) => fMin * Math.pow(fMax / fMin, i / (n - 1)));

/** Limits drawing to the plot (the area inside the axes); undone by g.restore(). */
export function clipToPlot(g, view) {
  g.save();
  g.beginPath();
  g.rect(view.plot.left, view.plot.top, view.plot.width, view.plot.height);
  g.clip();
}

/** A point's place on the plot: [x, y, beyond], where beyond is -1 or 1 for a gain past the
 *  range's lower or upper edge (held on the edge) and 0 within it. */
export function pointAt(view, freq, gain) {
  const g = Number.isFinite(gain) ? gain : 0;
  const beyond = g > view.range ? 1 : g < -view.range ? -1 : 0;
  return [view.x(Math.min(fMax, Math.max(fMin, freq))), view.y(Math.max(-view.range, Math.min(view.range, g))), beyond];
}

/** The boxes of the edge marks drawn in the display's last frame ({ left, right, top, bottom }). */
export const drawnMarks = [];

/** Marks a point held on the plot's edge: a small arrow on the plot's side of the point, pointing
 *  past the edge (outside the plot it would run into the axis labels). */
export function markBeyond(g, x, y, beyond, colour) {
  const tip = y + beyond * 11;
  const tail = tip + beyond * 4;
  g.beginPath();
  g.moveTo(x - 4, tail);
  g.lineTo(x, tip);
  g.lineTo(x + 4, tail);
  g.strokeStyle = colour;
  g.lineWidth = 2;
  g.stroke();
  drawnMarks.push({ left: x - 5, right: x + 5, top: Math.min(tip, tail) - 1, bottom: Math.max(tip, tail) + 1 });
}

/** Traces a response curve ({ freqs, db }) as one path, held a little beyond the gain range. */
export function traceCurve(g, view, curve) {
  g.beginPath();
  curve.freqs.forEach((f, i) => {
    const x = view.x(f), y = view.y(Math.max(-view.range - 6, Math.min(view.range + 6, curve.db[i])));
    if (i === 0) g.moveTo(x, y); else g.lineTo(x, y);
  });
}

export function createView() {
  const view = {
    width: 0,
    height: 0,
    range: 24,
    /** The plot's rectangle inside the axes. */
    get plot() {
      return { left, top, width: Math.max(0, view.width - left - right), height: Math.max(0, view.height - top - bottom) };
    },
    x: (f) => left + (Math.log(f / fMin) / logSpan) * (view.width - left - right),
    y: (db) => top + (view.height - top - bottom) * (0.5 - db / (2 * view.range)),
    ySpectrum: (db) => top + (view.height - top - bottom) * (-db / 90),
    /** The frequency under x (inverse of x). */
    freqAt: (x) => fMin * Math.exp(((x - left) / Math.max(1, view.width - left - right)) * logSpan),
    /** The gain under y (inverse of y). */
    dbAt: (y) => (0.5 - (y - top) / Math.max(1, view.height - top - bottom)) * 2 * view.range,
  };
  return view;
}
