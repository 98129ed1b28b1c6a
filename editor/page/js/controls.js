// Controls bound to the plug-in's parameter relays: a slider (drag, Shift for fine steps,
// double-click for the default, mouse wheel), a choice list and a switch. Every change is one
// gesture, so it is one step in the plug-in's undo history.
import { sliderRelay, toggleRelay } from "./bridge.js";

export function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

const clamp01 = (x) => Math.min(1, Math.max(0, x));

function normalisedOf(state, value) {
  const { start, end, skew } = state.properties;
  return end === start ? 0 : Math.pow(clamp01((value - start) / (end - start)), skew);
}

function annotate(node, state) {
  const index = state.properties.parameterIndex;
  if (index !== undefined && index >= 0) node.dataset.parameterIndex = index;
}

/** A horizontal slider on a slider relay; `onValue` hears every value shown. */
export function createSlider(param, { big = false, ticks = [], onValue } = {}) {
  const state = sliderRelay(param.relay);
  const root = el("div", big ? "slider big" : "slider");
  const rail = el("div", "rail");
  const fill = el("div", "fill");
  const thumb = el("div", "thumb");
  const marks = el("div", "");
  root.append(rail, marks, fill, thumb);
  const setTicks = (positions) => {
    marks.replaceChildren(...positions.map((t) => {
      const tick = el("div", "tick");
      tick.style.left = `${t * 100}%`;
      return tick;
    }));
  };
  setTicks(ticks);

  const render = () => {
    const n = clamp01(state.getNormalisedValue());
    fill.style.width = `${n * 100}%`;
    thumb.style.left = `${n * 100}%`;
    if (onValue) onValue(state.getScaledValue());
  };

  const setNormalised = (n) => {
    state.setNormalisedValue(clamp01(n));
    render();
  };

  let drag = null;
  root.addEventListener("pointerdown", (e) => {
    root.setPointerCapture(e.pointerId);
    const box = root.getBoundingClientRect();
    drag = { x: e.clientX, start: clamp01(state.getNormalisedValue()), width: box.width, left: box.left };
    state.sliderDragStarted();
    if (!e.shiftKey) setNormalised((e.clientX - box.left) / box.width);
  });
  root.addEventListener("pointermove", (e) => {
    if (!drag) return;
    if (e.shiftKey) setNormalised(drag.start + (e.clientX - drag.x) / drag.width / 10);
    else setNormalised((e.clientX - drag.left) / drag.width);
  });
  const end = () => {
    if (!drag) return;
    drag = null;
    state.sliderDragEnded();
  };
  root.addEventListener("pointerup", end);
  root.addEventListener("pointercancel", end);
  root.addEventListener("dblclick", () => {
    if (param.def === undefined) return;
    state.sliderDragStarted();
    setNormalised(normalisedOf(state, param.def));
    state.sliderDragEnded();
  });
  root.addEventListener("wheel", (e) => {
    e.preventDefault();
    const { start, end: stop, interval } = state.properties;
    const step = interval > 0 ? interval / (stop - start) : 0.01;
    state.sliderDragStarted();
    setNormalised(state.getNormalisedValue() + (e.deltaY < 0 ? 1 : -1) * Math.max(step, e.shiftKey ? 0 : 0.01));
    state.sliderDragEnded();
  }, { passive: false });

  state.valueChangedEvent.addListener(render);
  state.propertiesChangedEvent.addListener(() => { annotate(root, state); render(); });
  render();
  return { element: root, state, setTicks };
}

/** A labelled slider with its value as text. */
export function createParamSlider(param, options = {}) {
  const root = el("div", "param");
  const head = el("div", "head");
  const value = el("span", "val");
  head.append(el("span", "", param.label), value);
  const slider = createSlider(param, {
    ...options,
    onValue: (v) => {
      value.textContent = param.format(v);
      if (options.onValue) options.onValue(v);
    },
  });
  root.append(head, slider.element);
  return { element: root, state: slider.state };
}

/** A choice parameter as a list of its choices. */
export function createChoice(param, { onValue } = {}) {
  const state = sliderRelay(param.relay);
  const select = el("select");
  param.choices.forEach((text, i) => select.append(new Option(text, String(i))));

  const render = () => {
    const index = Math.round(state.getScaledValue());
    select.value = String(index);
    if (onValue) onValue(index);
  };
  select.addEventListener("change", () => {
    const n = param.choices.length;
    state.sliderDragStarted();
    state.setNormalisedValue(n > 1 ? Number(select.value) / (n - 1) : 0);
    state.sliderDragEnded();
    render();
  });
  state.valueChangedEvent.addListener(render);
  state.propertiesChangedEvent.addListener(() => { annotate(select, state); render(); });
  render();
  return { element: select, state };
}

/** A labelled choice list. */
export function createParamChoice(param, options = {}) {
  const root = el("div", "param");
  const head = el("div", "head");
  head.append(el("span", "", param.label));
  const choice = createChoice(param, options);
  root.append(head, choice.element);
  return { element: root, state: choice.state };
}

/** A switch on a toggle relay. */
export function createToggle(param, { className = "toggle", text = param.label, onValue } = {}) {
  const state = toggleRelay(param.relay);
  const button = el("button", className, text);
  const render = () => {
    button.classList.toggle("on", !!state.getValue());
    if (onValue) onValue(!!state.getValue());
  };
  button.addEventListener("click", () => {
    state.setValue(!state.getValue());
    render();
  });
  state.valueChangedEvent.addListener(render);
  state.propertiesChangedEvent.addListener(() => annotate(button, state));
  render();
  return { element: button, state };
}
