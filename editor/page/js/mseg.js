// The point list of a multi-segment envelope as the page edits it, and its curve as the plug-in
// plays it. A list the page sends is always playable as sent: sorted by time, at most 64 points,
// the first at time 0 and the last at time 1, times and values within 0..1, tensions within -1..1.
export const maxPoints = 64;
export const curveTypes = [[0, "Linear"], [1, "Power"], [2, "Inverse"], [3, "S-curve"], [4, "Step"]];

const clamp = (x, lo, hi) => Math.min(hi, Math.max(lo, x));
const finite = (x, fallback) => (Number.isFinite(Number(x)) ? Number(x) : fallback);

const point = (time, value, curveType = 0, curveTension = 0) => ({
  time: clamp(finite(time, 0), 0, 1),
  value: clamp(finite(value, 0), 0, 1),
  curveType: Math.trunc(finite(curveType, 0)),
  curveTension: clamp(finite(curveTension, 0), -1, 1),
});

export const defaultPoints = () => [point(0, 0), point(1, 1)];

/** Any list (a restored or stored one, unsorted or too long) made playable: the first 64 points
 *  in the order given, sorted by time (equal times keep their order), ends pinned to 0 and 1. */
export function normalisePoints(points) {
  const list = (Array.isArray(points) ? points : [])
    .filter((p) => p && typeof p === "object")
    .slice(0, maxPoints)
    .map((p) => point(p.time, p.value, p.curveType, p.curveTension));
  if (list.length < 2) return defaultPoints();
  list.sort((a, b) => a.time - b.time);
  list[0].time = 0;
  list[list.length - 1].time = 1;
  return list;
}

/** Adds a point where its time belongs; {points, index}, or null when the list is full. It takes
 *  the curve of the segment it splits, so the shape around it stays as it was. */
export function insertPoint(points, time, value) {
  if (points.length >= maxPoints) return null;
  const t = clamp(finite(time, 0), 0, 1);
  let index = points.findIndex((p) => p.time > t);
  if (index <= 0) index = index === 0 ? 1 : points.length - 1;
  const before = points[index - 1];
  const added = point(t, value, before.curveType, before.curveTension);
  return { points: [...points.slice(0, index), added, ...points.slice(index)], index };
}

/** Moves a point, never past its neighbours; the first and the last point keep their times. */
export function movePoint(points, index, time, value) {
  if (index < 0 || index >= points.length) return points;
  const last = points.length - 1;
  const lo = index === 0 ? 0 : points[index - 1].time;
  const hi = index === last ? 1 : points[index + 1].time;
  const t = index === 0 ? 0 : index === last ? 1 : clamp(finite(time, 0), lo, hi);
  const moved = { ...points[index], time: t, value: clamp(finite(value, points[index].value), 0, 1) };
  return points.map((p, i) => (i === index ? moved : p));
}

/** Removes an inner point; the ends stay, so the list never drops below two points. */
export function removePoint(points, index) {
  if (index <= 0 || index >= points.length - 1) return points;
  return points.filter((_, i) => i !== index);
}

/** Sets the curve of the segment that starts at a point. */
export function setCurve(points, index, curveType, curveTension) {
  if (index < 0 || index >= points.length) return points;
  const changed = point(points[index].time, points[index].value, curveType, curveTension);
  return points.map((p, i) => (i === index ? changed : p));
}

/** A segment's shaped position t (0..1) for its start point's curve type and tension. */
export function shape(t, curveType, tension) {
  switch (curveType) {
    case 1: return Math.pow(t, 2 * tension + 2);
    case 2: return 1 - Math.pow(1 - t, 2 - 2 * tension);
    case 3: {
      const k = 4 * Math.abs(tension) + 2;
      const tk = Math.tanh(k);
      return Math.abs(tk) < 0.0001 ? t : (Math.tanh((2 * t - 1) * k) * 0.5) / tk + 0.5;
    }
    case 4: return 0;
    default: return t;
  }
}

/** The curve's value at a phase (0..1), as the plug-in plays the list. */
export function evaluate(points, phase) {
  const n = points.length;
  if (n === 0) return 0.5;
  if (n === 1) return points[0].value;
  const p = clamp(phase, 0, 1);
  let i = n - 2;
  for (let k = 0; k < n - 1; ++k) {
    if (points[k].time <= p && p < points[k + 1].time) { i = k; break; }
  }
  const a = points[i], b = points[i + 1];
  const span = b.time - a.time;
  if (span <= 0) return a.value;
  return a.value + (b.value - a.value) * shape((p - a.time) / span, a.curveType, a.curveTension);
}
