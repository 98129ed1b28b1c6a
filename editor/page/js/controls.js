// Controls bound to the plug-in's parameter relays: a slider (drag, Shift for fine steps, arrow
// keys with Shift for fine steps, double-click or Ctrl/Alt-click for the default, a typed value),
// a choice list and a switch. Every change is one gesture, so it is one step in the plug-in's undo
// history. The wheel never changes a control: it only scrolls, so passing over one changes nothing.
import { sliderRelay, toggleRelay } from "./bridge.js";
import { setHint } from "./hints.js";

export function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

const clamp01 = (x) => Math.min(1, Math.max(0, x));

export function normalisedOf(state, value) {
  const { start, end, skew } = state.properties;
  return end === start ? 0 : Math.pow(clamp01((value - start) / (end - start)), skew);
}

function annotate(node, state) {
  const index = state.properties.parameterIndex;
  if (index !== undefined && index >= 0) node.dataset.parameterIndex = index;
}

/** Keys on a focused slider: arrows step (Shift for fine steps), Page Up/Down step ten times,
 *  Home and End go to the ends. `nudge(steps, fine)` moves by steps; `toEnd(0 or 1)`. */
export function handleSliderKeys(element, { nudge, toEnd }) {
  element.tabIndex = 0;
  element.addEventListener("keydown", (e) => {
    const steps = { ArrowRight: 1, ArrowUp: 1, ArrowLeft: -1, ArrowDown: -1, PageUp: 10, PageDown: -10 }[e.key];
    if (steps) nudge(steps, e.shiftKey);
    else if (e.key === "Home") toEnd(0);
    else if (e.key === "End") toEnd(1);
    else return;
    e.preventDefault();
  });
}

/** A click that resets a control to its default: with Ctrl, Cmd or Alt held. */
export const isResetClick = (e) => e.ctrlKey || e.metaKey || e.altKey;

/** A text input for a control's value: click it and type; Enter commits, Esc cancels. `commit`
 *  hears the text; the input shows `current()` again afterwards. */
export function valueInput(className, current, commit) {
  const input = el("input", className);
  input.type = "text";
  input.spellcheck = false;
  // Committed once, by whichever comes first: Enter, the change event or leaving the field (the
  // web view may send the blur before the change, so each commits what was typed).
  const apply = () => {
    if (input.value !== current()) commit(input.value);
    input.value = current();
  };
  input.addEventListener("focus", () => input.select());
  input.addEventListener("keydown", (e) => {
    if (e.key === "Enter") { apply(); input.blur(); }
    if (e.key === "Escape") { input.value = current(); input.blur(); e.preventDefault(); }
    e.stopPropagation();
  });
  input.addEventListener("change", apply);
  input.addEventListener("blur", apply);
  return input;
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
  root.setAttribute("role", "slider");
  root.setAttribute("aria-label", param.label);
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
  /** One gesture to a value in the parameter's unit (clamped to its range). */
  const setValue = (v) => {
    if (!Number.isFinite(v)) return;
    state.sliderDragStarted();
    setNormalised(normalisedOf(state, v));
    state.sliderDragEnded();
  };
  const reset = () => { if (param.def !== undefined) setValue(param.def); };

  let drag = null;
  root.addEventListener("pointerdown", (e) => {
    if (e.button !== 0) return;
    e.preventDefault();
    root.focus({ preventScroll: true });
    if (isResetClick(e)) { reset(); return; }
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
  root.addEventListener("dblclick", reset);
  handleSliderKeys(root, {
    nudge: (steps, fine) => {
      const { start, end: stop, interval } = state.properties;
      const legal = interval > 0 && stop > start ? interval / (stop - start) : 0;
      const step = Math.max(legal, fine ? 0.001 : 0.01);
      state.sliderDragStarted();
      setNormalised(state.getNormalisedValue() + steps * step);
      state.sliderDragEnded();
    },
    toEnd: (n) => {
      state.sliderDragStarted();
      setNormalised(n);
      state.sliderDragEnded();
    },
  });

  state.valueChangedEvent.addListener(render);
  state.propertiesChangedEvent.addListener(() => { annotate(root, state); render(); });
  render();
  return { element: root, state, setTicks, setValue, reset };
}

/** A labelled slider with its value as text, which can be clicked and typed into. */
export function createParamSlider(param, options = {}) {
  const root = el("div", "param");
  const head = el("div", "head");
  let shown = "";
  let slider = null;
  const value = valueInput("val", () => shown, (text) => slider.setValue((param.parse || parseFloat)(text)));
  value.title = `Type a value for ${param.label}`;
  head.append(el("span", "", param.label), value);
  slider = createSlider(param, {
    ...options,
    onValue: (v) => {
      shown = param.format(v);
      if (document.activeElement !== value) value.value = shown;
      if (options.onValue) options.onValue(v);
    },
  });
  root.append(head, slider.element);
  setHint(root, param.hint);
  return { element: root, state: slider.state, slider };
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
  setHint(root, param.hint);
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
