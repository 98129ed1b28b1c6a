// The parameter groups below the morph: character, cut filters, scale, output and quality.
import { el, createParamSlider, createParamChoice, createChoice, createToggle, normalisedOf } from "../controls.js";
import { parameters as P } from "../params.js";
import { setHint } from "../hints.js";

// Each group's narrowest width, so that with the modulation sidebar open they still share a row.
function group(title, basis, ...children) {
  const root = el("div", "group");
  root.style.flexBasis = `${basis}px`;
  root.append(el("h3", "", title), ...children);
  return root;
}

// Where modulation takes a control, as a ring on its slider (as the morph shows it): the engine
// adds the modulation sum times the control's span and keeps the result in the control's range.
const modulationSpans = { gain: 3, q: 6, drive: 3 };

function showModulation(control, store, key) {
  const { state, slider } = control;
  const ghost = el("div", "ghost");
  ghost.hidden = true;
  slider.element.append(ghost);
  const update = () => {
    const offsets = store.get("modulationOffsets");
    const offset = offsets && Number.isFinite(offsets[key]) ? offsets[key] : 0;
    ghost.hidden = offset === 0;
    if (ghost.hidden) return;
    const { start, end } = state.properties;
    const v = Math.min(end, Math.max(start, state.getScaledValue() + offset * modulationSpans[key]));
    ghost.style.left = `${normalisedOf(state, v) * 100}%`;
  };
  store.subscribe("modulationOffsets", update);
  state.valueChangedEvent.addListener(update);
  return control;
}

export default {
  slot: "controls-slot",

  mount(slot, ctx) {
    const { store } = ctx;
    const cuts = { highpass: { enabled: false, freq: 80, slope: 1 }, lowpass: { enabled: false, freq: 10000, slope: 1 } };
    const publishCuts = () => store.set("cuts", { highpass: { ...cuts.highpass }, lowpass: { ...cuts.lowpass } });

    // A cut filter: its switch and slope on one line, its frequency below; slope and frequency
    // are dimmed while the filter is off (and stay adjustable).
    const cutFilter = (key, enabledParam, freqParam, slopeParam) => {
      const row = el("div", "param row");
      const grow = el("div", "grow");
      let freq = null;
      const showOn = () => {
        grow.classList.toggle("dim", !cuts[key].enabled);
        if (freq) freq.element.classList.toggle("dim", !cuts[key].enabled);
      };
      const toggle = createToggle(enabledParam, { onValue: (on) => { cuts[key].enabled = on; showOn(); publishCuts(); } });
      const slope = createChoice(slopeParam, { onValue: (i) => { cuts[key].slope = i; publishCuts(); } });
      grow.append(slope.element);
      row.append(toggle.element, grow);
      freq = createParamSlider(freqParam, { onValue: (v) => { cuts[key].freq = v; publishCuts(); } });
      showOn();
      return [row, freq.element];
    };

    const delta = el("div", "param row delta");
    delta.append(createToggle(P.delta, { text: "DELTA" }).element, el("span", "note", "solo the difference"));
    setHint(delta, P.delta.hint);

    const root = el("div", "controls");
    root.append(
      group("CHARACTER", 128, showModulation(createParamSlider(P.gainScale), store, "gain").element,
                             showModulation(createParamSlider(P.qScale), store, "q").element,
                             showModulation(createParamSlider(P.driveScale), store, "drive").element),
      group("CUT FILTERS", 168, ...cutFilter("highpass", P.highpassEnabled, P.highpassFreq, P.highpassSlope),
                           ...cutFilter("lowpass", P.lowpassEnabled, P.lowpassFreq, P.lowpassSlope)),
      group("SCALE SNAP", 118, createParamChoice(P.scaleKey).element, createParamChoice(P.scaleType).element),
      group("OUTPUT", 132, createParamSlider(P.inputGain).element, createParamSlider(P.outputGain).element,
                      createParamSlider(P.mix).element, delta),
      group("QUALITY", 104, createParamChoice(P.oversamplingFactor).element),
    );
    slot.append(root);
  },
};
