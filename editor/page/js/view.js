// The response display's coordinates: frequency on a log axis from 20 Hz to 20 kHz, gain in dB
// around 0 (±range), spectrum levels from 0 down to -90 dB. Shared by the display that draws and
// the edit mode that drags points, so a point lands where the pointer is.
export const fMin = 20;
export const fMax = 20000;

const left = 36, right = 44, top = 12, bottom = 22;
const logSpan = Math.log(fMax / fMin);

export function createView() {
  const view = {
    width: 0,
    height: 0,
    range: 24,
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
