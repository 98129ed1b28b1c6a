// What the points of an edited preset play, as the engine makes it: Morph blends the two states on
// either side of it (frequency geometrically, gain linearly) and Intensity scales every gain. And
// back: the value a state's point must hold to play what the user drags it to, so that a handle
// stays under the pointer at any Intensity.

const clamp = (x, lo, hi) => Math.min(hi, Math.max(lo, x));

/** The two states Morph (0 to 127) lies between and how far past the first: { lower, upper, t }. */
export function span(count, morph) {
  const x = (count - 1) * clamp((Number(morph) || 0) / 127, 0, 1);
  const lower = clamp(Math.floor(x), 0, Math.max(0, count - 1));
  const upper = clamp(Math.floor(x) + 1, 0, Math.max(0, count - 1));
  return { lower, upper, t: clamp(x - lower, 0, 1) };
}

/** Intensity as the engine applies it: the parameter plus the gain modulation sum times 3, kept
 *  within 0 to 3; the parameter alone while modulation rests. */
export function effectiveIntensity(parameter, gainOffset, suspended) {
  const value = Number(parameter) || 0;
  if (suspended) return value;
  return clamp(value + (Number(gainOffset) || 0) * 3, 0, 3);
}

/** How much of what plays comes from state s's own values (1 on it, 0 when Morph is elsewhere). */
function weightOf(s, { lower, upper, t }) {
  if (lower === upper) return s === lower ? 1 : 0;
  return s === lower ? 1 - t : s === upper ? t : 0;
}

const blendFreq = (a, b, t) => (a > 0 && b > 0 ? a * Math.pow(b / a, t) : (b - a) * t + a);

/** What point k plays (frequency in Hz, gain in dB) with Morph and Intensity as given. */
export function played(states, k, morph, intensity) {
  const { lower, upper, t } = span(states.length, morph);
  const a = states[lower][k], b = states[upper][k];
  return { freq: blendFreq(a.freq, b.freq, t), gain: ((b.gain - a.gain) * t + a.gain) * intensity };
}

/** The gain state s's point k must hold to play `gain`; null when its gain is not heard at all
 *  (Intensity 0, or Morph away from the state), so that no drag can move what plays. */
export function storedGain(states, s, k, morph, intensity, gain) {
  const where = span(states.length, morph);
  const w = weightOf(s, where);
  if (!(w * intensity > 0)) return null;
  const other = s === where.lower ? where.upper : where.lower;
  const rest = other === s ? 0 : (1 - w) * states[other][k].gain;
  return (gain / intensity - rest) / w;
}

/** The frequency state s's point k must hold to play `freq`; null when Morph is away from it. */
export function storedFreq(states, s, k, morph, freq) {
  const where = span(states.length, morph);
  const w = weightOf(s, where);
  if (!(w > 0)) return null;
  const other = s === where.lower ? where.upper : where.lower;
  const o = states[other][k].freq;
  if (other === s || w === 1 || !(o > 0) || !(freq > 0)) return freq;
  return Math.exp((Math.log(freq) - (1 - w) * Math.log(o)) / w);
}
