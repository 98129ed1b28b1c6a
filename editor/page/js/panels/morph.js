// Morph, the main control: 0 to 127 across the preset's states, with a mark for each state.
import { el, createSlider } from "../controls.js";
import { parameters } from "../params.js";

const stateLetter = (i) => String.fromCharCode(65 + (i % 26));

export default {
  slot: "morph-slot",

  mount(slot, ctx) {
    const root = el("div", "morph");
    const title = el("div", "title", "MORPH");
    const middle = el("div", "");
    const value = el("div", "value", "0");
    const track = el("div", "track");
    const states = el("div", "states");
    middle.append(track, states);
    root.append(title, middle, value);
    slot.append(root);

    const slider = createSlider(parameters.morph, {
      big: true,
      onValue: (v) => { value.textContent = parameters.morph.format(v); },
    });
    slider.element.id = "morph";
    track.append(slider.element);

    ctx.store.subscribe("preset", (preset) => {
      const count = preset && Array.isArray(preset.states) ? preset.states.length : 0;
      const ticks = count > 1 ? [...Array(count).keys()].map((i) => i / (count - 1)) : [];
      slider.setTicks(ticks);
      states.replaceChildren(...ticks.map((t, i) => {
        const label = el("span", "", stateLetter(i));
        label.style.left = `${t * 100}%`;
        return label;
      }));
    });
  },
};
