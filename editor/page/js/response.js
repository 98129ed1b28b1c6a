// The magnitude response of the band list and the cut filters, computed the way the plug-in's
// filters are built: peak filters per band, cascades of Q 0.707 sections for the cut filters.
export const displayRate = 48000;

function magnitudeSquared(b0, b1, b2, a0, a1, a2, cw, c2w) {
  const num = b0 * b0 + b1 * b1 + b2 * b2 + 2 * (b0 * b1 + b1 * b2) * cw + 2 * b0 * b2 * c2w;
  const den = a0 * a0 + a1 * a1 + a2 * a2 + 2 * (a0 * a1 + a1 * a2) * cw + 2 * a0 * a2 * c2w;
  return num / den;
}

function peakCoefficients(band, rate) {
  const freq = Math.min(Math.max(Number.isFinite(band.freq) ? band.freq : 1000, 20), 0.49 * rate);
  const q = Math.max(Number.isFinite(band.q) ? band.q : 1, 0.1);
  const gain = Number.isFinite(band.gain) ? band.gain : 0;
  const A = Math.sqrt(Math.pow(10, gain / 20));
  const omega = (2 * Math.PI * freq) / rate;
  const alpha = Math.sin(omega) / (2 * q);
  const c2 = -2 * Math.cos(omega);
  return [1 + alpha * A, c2, 1 - alpha * A, 1 + alpha / A, c2, 1 - alpha / A];
}

function cutCoefficients(highpass, slopeIndex, freq, rate) {
  const f = Math.min(Math.max(freq, 20), 0.49 * rate);
  if (slopeIndex === 0) {
    const n = Math.tan((Math.PI * f) / rate);
    const first = highpass ? [1, -1, 0, n + 1, n - 1, 0] : [n, n, 0, n + 1, n - 1, 0];
    return { sections: 1, c: first };
  }
  const n = 1 / Math.tan((Math.PI * f) / rate);
  const n2 = n * n;
  const invQ = 1 / 0.707;
  const c1 = 1 / (1 + invQ * n + n2);
  const a = [1, c1 * 2 * (1 - n2), c1 * (1 - invQ * n + n2)];
  const b = highpass ? [c1 * n2, -2 * c1 * n2, c1 * n2] : [c1, 2 * c1, c1];
  return { sections: (1 << slopeIndex) / 2, c: [...b, ...a] };
}

/** Response in dB at each frequency of `freqs`.
 *  bands: [{freq, q, gain}], cuts: {highpass: {enabled, freq, slope}, lowpass: {...}} */
export function responseDb(freqs, bands, cuts = {}, rate = displayRate) {
  const filters = (bands || []).map((band) => ({ sections: 1, c: peakCoefficients(band, rate) }));
  for (const [key, highpass] of [["highpass", true], ["lowpass", false]]) {
    const cut = cuts[key];
    if (cut && cut.enabled) filters.push(cutCoefficients(highpass, cut.slope, cut.freq, rate));
  }

  return freqs.map((f) => {
    const w = (2 * Math.PI * Math.min(f, 0.5 * rate)) / rate;
    const cw = Math.cos(w);
    const c2w = Math.cos(2 * w);
    let power = 1;
    for (const { sections, c } of filters) {
      const m = magnitudeSquared(c[0], c[1], c[2], c[3], c[4], c[5], cw, c2w);
      power *= sections === 1 ? m : Math.pow(m, sections);
    }
    return 10 * Math.log10(Math.max(power, 1e-12));
  });
}
