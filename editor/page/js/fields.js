// Controls for values the page sends through native functions (modulator settings, depths, the
// edited point), not bound to a parameter relay: a slider with its value as an editable text, a
// choice list and a switch. They call back on every change; the caller decides what to send.
import { el, handleSliderKeys, isResetClick } from "./controls.js";

const clamp = (x, lo, hi) => Math.min(hi, Math.max(lo, x));

/** A labelled slider. Drag it (Shift for fine steps), step it with the arrow keys (Shift for fine
 *  steps), double-click or Ctrl/Alt-click for the default, or type a value into its text and press
 *  Enter (Esc cancels). The wheel leaves it alone. `onInput(value)` hears every change. */
export function valueSlider({ label, min, max, value, log = false, step = 0, def, format = String, parse = parseFloat, onInput, bipolar = false }) {
  const root = el("div", "param field");
  const head = el("div", "head");
  const text = el("input", "num");
  text.type = "text";
  text.spellcheck = false;
  head.append(el("span", "", label), text);
  const bar = el("div", bipolar ? "slider bipolar" : "slider");
  const rail = el("div", "rail");
  const fill = el("div", "fill");
  const thumb = el("div", "thumb");
  bar.append(rail, fill, thumb);
  root.append(head, bar);

  const toNorm = (v) => (log ? Math.log(v / min) / Math.log(max / min) : (v - min) / (max - min));
  const fromNorm = (n) => {
    const v = log ? min * Math.pow(max / min, n) : min + n * (max - min);
    return step > 0 ? Math.round(v / step) * step : v;
  };

  let current = NaN;
  let shownNorm = NaN;
  const render = () => {
    const n = clamp(toNorm(current), 0, 1);
    if (n !== shownNorm) {
      shownNorm = n;
      if (bipolar) {
        const zero = clamp(toNorm(0), 0, 1);
        fill.style.left = `${Math.min(n, zero) * 100}%`;
        fill.style.width = `${Math.abs(n - zero) * 100}%`;
      } else {
        fill.style.width = `${n * 100}%`;
      }
      thumb.style.left = `${n * 100}%`;
    }
    if (document.activeElement !== text) text.value = format(current);
  };

  const set = (v) => {
    if (!Number.isFinite(v)) return;
    current = clamp(v, min, max);
    render();
  };
  const change = (v) => {
    const before = current;
    set(v);
    if (current !== before && onInput) onInput(current);
  };

  let drag = null;
  bar.addEventListener("pointerdown", (e) => {
    if (e.button !== 0) return;
    e.preventDefault();
    bar.focus({ preventScroll: true });
    if (isResetClick(e)) { if (def !== undefined) change(def); return; }
    const box = bar.getBoundingClientRect();
    drag = { x: e.clientX, start: clamp(toNorm(current), 0, 1), left: box.left, width: Math.max(1, box.width) };
    if (!e.shiftKey) change(fromNorm(clamp((e.clientX - box.left) / drag.width, 0, 1)));
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
    e.preventDefault();
  });
  const move = (e) => {
    if (!drag) return;
    const n = e.shiftKey ? drag.start + (e.clientX - drag.x) / drag.width / 10 : (e.clientX - drag.left) / drag.width;
    change(fromNorm(clamp(n, 0, 1)));
  };
  const up = () => {
    drag = null;
    window.removeEventListener("pointermove", move);
    window.removeEventListener("pointerup", up);
  };
  bar.addEventListener("dblclick", () => { if (def !== undefined) change(def); });
  handleSliderKeys(bar, {
    nudge: (steps, fine) => {
      const n = toNorm(current) + steps * (fine ? 0.002 : 0.02);
      let v = fromNorm(clamp(n, 0, 1));
      // A stepped value moves at least one step.
      if (step > 0 && v === current) v = clamp(current + Math.sign(steps) * step, min, max);
      change(v);
    },
    toEnd: (n) => change(fromNorm(n)),
  });
  bar.setAttribute("role", "slider");
  bar.setAttribute("aria-label", label);

  // Committed once, by whichever comes first: Enter, the change event or leaving the field (the
  // web view may send the blur before the change, so each commits what was typed).
  const apply = () => {
    if (text.value !== format(current)) {
      const v = parse(text.value);
      if (Number.isFinite(v)) change(v);
    }
    text.value = format(current);
  };
  text.addEventListener("focus", () => text.select());
  text.addEventListener("keydown", (e) => {
    if (e.key === "Enter") { apply(); text.blur(); }
    if (e.key === "Escape") { text.value = format(current); text.blur(); e.preventDefault(); }
    e.stopPropagation();
  });
  text.addEventListener("change", apply);
  text.addEventListener("blur", apply);

  set(value);
  return { element: root, set, get: () => current, input: text };
}

/** A labelled choice list of [value, text] pairs; values are numbers or texts. */
export function choiceField({ label, options, value, onChange }) {
  const root = el("div", "param field");
  const head = el("div", "head");
  head.append(el("span", "", label));
  const select = el("select");
  for (const [v, t] of options) select.append(new Option(t, String(v)));
  const numeric = options.every(([v]) => typeof v === "number");
  const read = () => (numeric ? Number(select.value) : select.value);
  const set = (v) => {
    select.value = String(v);
    // A value outside the list (a setting stored by another version) shows as the first choice
    // without being changed.
    if (select.selectedIndex < 0) select.selectedIndex = 0;
  };
  select.addEventListener("change", () => onChange && onChange(read()));
  root.append(head, select);
  set(value);
  return { element: root, set, get: read, select };
}

/** A switch button. */
export function switchField({ text, value, title, onChange, className = "toggle" }) {
  const button = el("button", className, text);
  if (title) button.title = title;
  let on = !!value;
  const set = (v) => {
    on = !!v;
    button.classList.toggle("on", on);
  };
  button.addEventListener("click", () => {
    set(!on);
    if (onChange) onChange(on);
  });
  set(on);
  return { element: button, set, get: () => on };
}
