// The parameter groups below the morph: character, cut filters, scale, output and quality.
import { el, createParamSlider, createParamChoice, createChoice, createToggle } from "../controls.js";
import { parameters as P } from "../params.js";

function group(title, ...children) {
  const root = el("div", "group");
  root.append(el("h3", "", title), ...children);
  return root;
}

export default {
  slot: "controls-slot",

  mount(slot, ctx) {
    const { store } = ctx;
    const cuts = { highpass: { enabled: false, freq: 80, slope: 1 }, lowpass: { enabled: false, freq: 10000, slope: 1 } };
    const publishCuts = () => store.set("cuts", { highpass: { ...cuts.highpass }, lowpass: { ...cuts.lowpass } });

    // A cut filter: its switch and slope on one line, its frequency below.
    const cutFilter = (key, enabledParam, freqParam, slopeParam) => {
      const row = el("div", "param row");
      const toggle = createToggle(enabledParam, { onValue: (on) => { cuts[key].enabled = on; publishCuts(); } });
      const slope = createChoice(slopeParam, { onValue: (i) => { cuts[key].slope = i; publishCuts(); } });
      const grow = el("div", "grow");
      grow.append(slope.element);
      row.append(toggle.element, grow);
      const freq = createParamSlider(freqParam, { onValue: (v) => { cuts[key].freq = v; publishCuts(); } });
      return [row, freq.element];
    };

    const delta = el("div", "param row");
    delta.append(createToggle(P.delta, { text: "DELTA" }).element, el("span", "", "solo the difference"));
    delta.lastChild.style.color = "var(--muted)";

    const root = el("div", "controls");
    root.append(
      group("CHARACTER", createParamSlider(P.gainScale).element, createParamSlider(P.qScale).element, createParamSlider(P.driveScale).element),
      group("CUT FILTERS", ...cutFilter("highpass", P.highpassEnabled, P.highpassFreq, P.highpassSlope),
                           ...cutFilter("lowpass", P.lowpassEnabled, P.lowpassFreq, P.lowpassSlope)),
      group("SCALE SNAP", createParamChoice(P.scaleKey).element, createParamChoice(P.scaleType).element),
      group("OUTPUT", createParamSlider(P.inputGain).element, createParamSlider(P.outputGain).element,
                      createParamSlider(P.mix).element, delta),
      group("QUALITY", createParamChoice(P.oversamplingFactor).element),
    );
    slot.append(root);
  },
};
