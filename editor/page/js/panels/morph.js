// Morph, the main control: 0 to 127 across the preset's states (the edited preset's while one is
// edited), with a mark for each state, and a ghost mark where modulation takes it while the
// modulation sidebar shows.
import { el, createSlider, valueInput } from "../controls.js";
import { setHint } from "../hints.js";
import { parameters, stateLetter } from "../params.js";

export default {
  slot: "morph-slot",

  mount(slot, ctx) {
    const { store } = ctx;
    const root = el("div", "morph");
    const title = el("div", "title", "MORPH");
    const middle = el("div", "");
    // Typed: a position (0 to 127) or a state's name (A, B …).
    let shown = "0";
    let slider = null;
    const value = valueInput("value", () => shown, (text) => {
      const count = shownCount > 1 ? shownCount : 0;
      const state = [...Array(count).keys()].find((i) => stateLetter(i) === text.trim().toUpperCase());
      slider.setValue(state !== undefined ? (state / (count - 1)) * 127 : parseFloat(text));
    });
    value.title = "Type a position (0 to 127) or a state (A, B …)";
    const track = el("div", "track");
    const states = el("div", "states");
    middle.append(track, states);
    root.append(title, middle, value);
    setHint(title, parameters.morph.hint);
    setHint(middle, parameters.morph.hint);
    slot.append(root);

    let morph = 0;
    let shownCount = -1;
    const ghost = el("div", "ghost");
    ghost.hidden = true;
    const showGhost = () => {
      const offset = store.get("morphOffset") || 0;
      ghost.hidden = offset === 0;
      if (!ghost.hidden) ghost.style.left = `${(Math.min(127, Math.max(0, morph + offset * 127)) / 127) * 100}%`;
    };

    slider = createSlider(parameters.morph, {
      big: true,
      onValue: (v) => {
        morph = v;
        shown = parameters.morph.format(v);
        if (document.activeElement !== value) value.value = shown;
        showGhost();
        if (store.get("morph") !== v) store.set("morph", v);
      },
    });
    slider.element.id = "morph";
    slider.element.append(ghost);
    track.append(slider.element);
    ctx.morphSlider = slider;

    const showStates = () => {
      const working = store.get("mode") === "edit" ? store.get("working") : null;
      const preset = working || store.get("preset");
      const count = preset && Array.isArray(preset.states) ? preset.states.length : 0;
      if (count === shownCount) return;
      shownCount = count;
      const ticks = count > 1 ? [...Array(count).keys()].map((i) => i / (count - 1)) : [];
      slider.setTicks(ticks);
      states.replaceChildren(...ticks.map((t, i) => {
        const label = el("span", "", stateLetter(i));
        label.style.left = `${t * 100}%`;
        return label;
      }));
      thinLabels();
    };
    // Names at least 14 pixels apart: on a narrow track only every second (fourth …) is named.
    const thinLabels = () => {
      const labels = [...states.children];
      const spacing = labels.length > 1 ? states.clientWidth / (labels.length - 1) : Infinity;
      const every = spacing > 0 ? Math.max(1, Math.ceil(14 / spacing)) : 1;
      labels.forEach((label, i) => { label.hidden = i % every !== 0 && i !== labels.length - 1; });
      if (every > 1 && labels.length > 1 && (labels.length - 1) % every !== 0) {
        // The last name keeps its place; the named one just before it gives way.
        const before = Math.floor((labels.length - 1) / every) * every;
        if ((labels.length - 1 - before) * spacing < 14) labels[before].hidden = true;
      }
    };
    new ResizeObserver(thinLabels).observe(states);
    for (const key of ["preset", "working", "mode"]) store.subscribe(key, showStates);
    store.subscribe("morphOffset", showGhost);
  },
};
