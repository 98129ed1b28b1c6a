// The plug-in's parameters as the page shows them: relay name, label, kind and text.
/** A frequency as text: "80 Hz", "1.20 kHz", "12.5 kHz" (values that round up change unit). */
export const hz = (v) => (v >= 999.5 ? `${(v / 1000).toFixed(v >= 9995 ? 1 : 2)} kHz` : `${Math.round(v)} Hz`);
/** A typed frequency: "1.5k" or "1.5 kHz" is 1500, "80" is 80. */
export const parseHz = (t) => (/k/i.test(t) ? parseFloat(t) * 1000 : parseFloat(t));
/** A state's name: A, B, C … Z, then A2, B2 … */
export const stateLetter = (i) => String.fromCharCode(65 + (i % 26)) + (i >= 26 ? String(Math.floor(i / 26) + 1) : "");
const signed = (v, digits) => (v > 0 ? "+" : "") + v.toFixed(digits);
export const slopes = ["6 dB/oct", "12 dB/oct", "24 dB/oct", "48 dB/oct"];

export const parameters = {
  morph:        { relay: "morphSlider", label: "Morph", kind: "float", def: 0,
                  hint: "Moves the sound through the preset's states (A, B, C …): 0 plays the first, 127 the last, and between them a blend.",
                  format: (v) => String(Math.round(v)) },
  gainScale:    { relay: "gainScaleSlider", label: "Intensity", kind: "float", def: 1,
                  hint: "Scales every band's boost and cut: 0x is flat, 1x as the preset, up to 3x.",
                  format: (v) => `${v.toFixed(2)}x` },
  qScale:       { relay: "qScaleSlider", label: "Sharpness", kind: "float", def: 0,
                  hint: "Narrows (+) or widens (−) every band: +1 doubles each band's Q, −1 halves it.",
                  format: (v) => signed(v, 2) },
  driveScale:   { relay: "driveScaleSlider", label: "Drive", kind: "float", def: 0.1,
                  hint: "Scales how hard every band drives its saturation.",
                  format: (v) => `${v.toFixed(2)}x` },
  inputGain:    { relay: "inputGainSlider", label: "Input", kind: "float", def: 0, format: (v) => `${signed(v, 1)} dB` },
  outputGain:   { relay: "outputGainSlider", label: "Output", kind: "float", def: 0, format: (v) => `${signed(v, 1)} dB` },
  mix:          { relay: "mixSlider", label: "Mix", kind: "float", def: 100, format: (v) => `${Math.round(v)} %` },
  oversamplingFactor: { relay: "oversamplingFactor", label: "Oversampling", kind: "choice",
                        hint: "Runs the bands' saturation at a higher rate, for less aliasing; costs processing and adds latency.",
                        choices: ["Off", "2x", "4x", "8x", "16x"] },
  highpassFreq: { relay: "highpassFreqSlider", label: "High-pass", kind: "float", def: 80, format: hz, parse: parseHz },
  lowpassFreq:  { relay: "lowpassFreqSlider", label: "Low-pass", kind: "float", def: 10000, format: hz, parse: parseHz },
  highpassSlope: { relay: "highpassSlopeSlider", label: "Slope", kind: "choice", choices: slopes },
  lowpassSlope: { relay: "lowpassSlopeSlider", label: "Slope", kind: "choice", choices: slopes },
  highpassEnabled: { relay: "highpassEnabledToggle", label: "HP", kind: "toggle" },
  lowpassEnabled: { relay: "lowpassEnabledToggle", label: "LP", kind: "toggle" },
  bypass:       { relay: "bypassToggle", label: "Bypass", kind: "toggle" },
  delta:        { relay: "deltaToggle", label: "Delta", kind: "toggle",
                  hint: "Solo the difference: you hear only what the EQ adds or takes away, level-matched. Turn it off to hear the result." },
  scaleKey:     { relay: "scaleKeySlider", label: "Key", kind: "choice", choices: ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"] },
  scaleType:    { relay: "scaleTypeSlider", label: "Scale", kind: "choice", choices: ["Off", "Major", "Minor", "Harmonic Min", "Penta Maj", "Penta Min", "Blues"] },
};
