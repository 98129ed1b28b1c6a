// Edit mode: a preset is copied (or made new) into the plug-in's working preset, which the engine
// plays while it is edited. The bar above the display picks the state to edit, adds, removes and
// moves states, renames and saves; the points of the edited state are dragged on the display
// (frequency across, gain up and down, Q with Shift held while dragging), and
// the selected point's values can be typed or set below.
import { call, createLatestSender, reportError } from "../bridge.js";
import { el } from "../controls.js";
import { valueSlider, choiceField, switchField } from "../fields.js";
import { attachSuggestions } from "../suggest.js";
import { responseDb } from "../response.js";
import { logFreqs, satColours, traceCurve, clipToPlot, pointAt, markBeyond } from "../view.js";
import { parsePreset } from "./header.js";
import { hz, parseHz, stateLetter } from "../params.js";

export const limits = { freq: [20, 20000], gain: [-24, 24], q: [0.1, 20], drive: [0, 4] };
const satTypes = [["none", "None"], ["tanh", "Tanh"], ["softclip", "Soft clip"], ["hardclip", "Hard clip"], ["tube", "Tube"]];
const clamp = (x, [lo, hi]) => Math.min(hi, Math.max(lo, x));
const db = (v) => `${v > 0 ? "+" : ""}${v.toFixed(1)} dB`;

/** A point as the page keeps it: finite numbers, a known saturation name. */
function cleanPoint(p) {
  const n = (x, fallback) => (Number.isFinite(Number(x)) ? Number(x) : fallback);
  return {
    freq: n(p && p.freq, 1000), q: n(p && p.q, 1), gain: n(p && p.gain, 0), drive: n(p && p.drive, 0),
    satType: satTypes.some(([s]) => s === (p && p.satType)) ? p.satType : "none",
  };
}

/** The working preset from an answer of "enterEditMode" or a parsed "getWorkingPreset". */
function cleanWorking(w) {
  if (!w || !Array.isArray(w.states)) return null;
  return {
    name: typeof w.name === "string" ? w.name : "",
    numPoints: Number(w.numPoints) || 0,
    states: w.states.map((state) => (Array.isArray(state) ? state.map(cleanPoint) : [])),
  };
}

/** Where a dragged point goes: the frequency and gain under the pointer, within their limits. */
export function dragTarget(view, x, y) {
  return { freq: clamp(view.freqAt(x), limits.freq), gain: clamp(view.dbAt(y), limits.gain) };
}

export default {
  slot: "edit-slot",

  mount(slot, ctx) {
    const { store } = ctx;
    const sender = createLatestSender();

    let working = null;
    let stateIndex = 0;
    let selected = -1;
    let preview = false;
    let dirty = false;
    let closing = false;

    // The bar
    const bar = el("div", "edit-bar");
    const lineOne = el("div", "line");
    const badge = el("span", "badge", "EDIT");
    const name = el("input", "name");
    name.type = "text";
    name.spellcheck = false;
    name.placeholder = "Preset name";
    name.title = "The preset's name";
    const tabs = el("div", "tabs");
    const addState = el("button", "icon", "+");
    addState.title = "Add a state: a copy of what plays now";
    const moveLeft = el("button", "icon", "\u25C0");
    moveLeft.title = "Move this state earlier";
    const moveRight = el("button", "icon", "\u25B6");
    moveRight.title = "Move this state later";
    const removeState = el("button", "icon", "\u2715");
    removeState.title = "Remove this state";
    const previewSwitch = switchField({
      text: "MORPH PREVIEW", value: false,
      title: "Off: Morph goes to the state you edit. On: Morph stays where you put it, so you hear the morph while you edit",
      onChange: (on) => setPreview(on),
    });
    const category = el("input", "category");
    category.type = "text";
    category.spellcheck = false;
    category.value = "User";
    category.title = "Category (folder) to save into; use / for subfolders";
    // The categories presets are in, offered in the page's own list.
    const categories = attachSuggestions(category, () => (ctx.presetCategories ? ctx.presetCategories() : []));
    const save = el("button", "save", "SAVE");
    save.title = "Save as a user preset";
    const close = el("button", "close", "CLOSE");
    close.title = "Leave edit mode";
    tabs.title = "The states, in morph order: pick the one to edit";
    const categoryLabel = el("span", "label category-label", "CATEGORY");
    // Name and category give way to SAVE and CLOSE, which stay in view at every width.
    lineOne.append(badge, name, categoryLabel, category, save, close);
    // The states wrap onto more rows as they grow (and scroll beyond a few rows).
    const lineStates = el("div", "line states-line");
    const stateTools = el("div", "state-tools");
    stateTools.append(addState, moveLeft, moveRight, removeState, previewSwitch.element);
    lineStates.append(tabs, stateTools);
    const message = el("div", "line message");
    message.hidden = true;

    const lineTwo = el("div", "line inspector");
    const pointLabel = el("span", "label point", "");
    const fields = {
      freq: valueSlider({ label: "Freq", min: limits.freq[0], max: limits.freq[1], log: true, value: 1000, def: 1000, format: hz, parse: parseHz, onInput: (v) => editSelected({ freq: v }) }),
      gain: valueSlider({ label: "Gain", min: limits.gain[0], max: limits.gain[1], value: 0, def: 0, bipolar: true, format: db, onInput: (v) => editSelected({ gain: v }) }),
      q: valueSlider({ label: "Q", min: limits.q[0], max: limits.q[1], log: true, value: 1, def: 1, format: (v) => v.toFixed(2), onInput: (v) => editSelected({ q: v }) }),
      drive: valueSlider({ label: "Drive", min: limits.drive[0], max: limits.drive[1], value: 0, def: 0, format: (v) => v.toFixed(2), onInput: (v) => editSelected({ drive: v }) }),
    };
    const saturation = choiceField({ label: "Saturation", options: satTypes, value: "none", onChange: (v) => editSelected({ satType: v }) });
    const hint = el("span", "hint", "Click a point on the display, then drag it: across for frequency, up and down for gain, Shift-drag for Q.");
    const status = el("span", "status", "");
    message.append(status);
    const fieldBox = el("div", "fields");
    fieldBox.append(fields.freq.element, fields.gain.element, fields.q.element, fields.drive.element, saturation.element);
    lineTwo.append(pointLabel, fieldBox, hint);

    // Making a new preset
    const newForm = el("div", "line new-form");
    const newName = el("input", "name");
    newName.type = "text";
    newName.placeholder = "New preset name";
    newName.value = "My Preset";
    const newPoints = choiceField({ label: "", options: [...Array(15).keys()].map((i) => [i + 2, `${i + 2} points`]), value: 4 });
    const create = el("button", "save", "CREATE");
    const cancelNew = el("button", "close", "CANCEL");
    const newStatus = el("span", "status", "");
    newForm.append(el("span", "badge", "NEW"), newName, newPoints.select, create, cancelNew, newStatus);

    bar.append(lineOne, lineStates, message, lineTwo);
    slot.append(bar, newForm);
    slot.hidden = true;
    newForm.hidden = true;

    const say = (text, isError = false) => {
      status.textContent = text;
      status.title = text;
      status.classList.toggle("error", isError);
      message.hidden = !text;
    };

    // What the plug-in plays follows the state being edited, unless the morph is previewed.
    const morphToState = (i) => {
      const count = working ? working.states.length : 0;
      const slider = ctx.morphSlider;
      if (preview || count < 2 || !slider) return;
      const relay = slider.state;
      relay.sliderDragStarted();
      relay.setNormalisedValue(i / (count - 1));
      relay.sliderDragEnded();
    };

    const point = () => (working && working.states[stateIndex] ? working.states[stateIndex][selected] : undefined);

    const sendPoint = (s, p) => {
      const pt = working.states[s][p];
      dirty = true;
      closing = false;
      return sender.send(`point:${s}:${p}`, "updateEQPoint", s, p, pt.freq, pt.q, pt.gain, pt.drive, pt.satType);
    };

    const showInspector = () => {
      const pt = point();
      lineTwo.classList.toggle("empty", !pt);
      pointLabel.textContent = pt ? `POINT ${selected + 1}` : "";
      if (pt) {
        fields.freq.set(pt.freq);
        fields.gain.set(pt.gain);
        fields.q.set(pt.q);
        fields.drive.set(pt.drive);
        saturation.set(pt.satType);
      }
    };

    function editSelected(change) {
      const pt = point();
      if (!pt) return;
      Object.assign(pt, change);
      sendPoint(stateIndex, selected);
      stateCurve = null;
      ctx.display.redraw();
    }

    const showStates = () => {
      const count = working ? working.states.length : 0;
      tabs.replaceChildren(...[...Array(count).keys()].map((i) => {
        const tab = el("button", i === stateIndex ? "tab on" : "tab", stateLetter(i));
        tab.dataset.state = String(i);
        tab.title = `Edit state ${stateLetter(i)}`;
        tab.addEventListener("click", () => selectState(i));
        return tab;
      }));
      const on = tabs.querySelector(".tab.on");
      if (on) on.scrollIntoView({ block: "nearest", inline: "nearest" });
      moveLeft.disabled = stateIndex <= 0;
      moveRight.disabled = stateIndex >= count - 1;
      removeState.disabled = count <= 2;
    };

    function selectState(i, { moveMorph = true } = {}) {
      if (!working) return;
      stateIndex = Math.max(0, Math.min(working.states.length - 1, i));
      if (selected >= (working.states[stateIndex] || []).length) selected = -1;
      call("setEditStateIndex", stateIndex).catch(reportError);
      if (moveMorph) morphToState(stateIndex);
      stateCurve = null;
      showStates();
      showInspector();
      ctx.display.redraw();
    }

    function setPreview(on) {
      preview = on;
      previewSwitch.set(on);
      call("setEditMorphPreview", on).catch(reportError);
      if (!on) morphToState(stateIndex);
      stateCurve = null;
      ctx.display.redraw();
    }

    const setWorking = (w) => {
      working = w;
      store.set("working", w ? { name: w.name, numPoints: w.numPoints, states: w.states } : null);
    };

    // The plug-in's copy after a change of states: the new state's values come from the engine.
    const reloadWorking = async () => {
      const doc = parsePreset(await call("getWorkingPreset"));
      const w = cleanWorking(doc);
      if (w) setWorking(w);
      return w;
    };

    // The engine hears a changed list of states at its next morph; re-sending a point unchanged
    // is that morph, now.
    const replay = () => {
      if (working && working.states[stateIndex] && working.states[stateIndex].length) sendPoint(stateIndex, 0);
    };

    const show = (w, { index = 0, suspended = true, moveMorph = true } = {}) => {
      setWorking(w);
      dirty = false;
      closing = false;
      sourceEntry = null;
      selected = -1;
      preview = false;
      previewSwitch.set(false);
      name.value = w.name;
      newForm.hidden = true;
      bar.hidden = false;
      slot.hidden = false;
      say("");
      categories.close();
      store.set("mode", "edit");
      if (suspended) store.set("modulationSuspended", true);
      selectState(index, { moveMorph });
    };

    /** Edits a copy of a listed preset (the selected one when no name is given). */
    const begin = async (presetName = store.get("presetName")) => {
      const answer = await call("enterEditMode", presetName || "");
      const w = cleanWorking(answer);
      if (!w) return false;
      const entry = ctx.presetEntries ? ctx.presetEntries().find((e) => e.name === presetName) : null;
      show(w);
      sourceEntry = entry || null;
      return true;
    };

    const startNew = () => {
      bar.hidden = true;
      newForm.hidden = false;
      slot.hidden = false;
      newStatus.textContent = "";
      newName.focus();
      newName.select();
    };

    create.addEventListener("click", async () => {
      const text = await call("createNewPreset", newName.value, newPoints.get());
      let doc = null;
      try { doc = JSON.parse(text); } catch { doc = null; }
      if (!doc || doc.error || !doc.preset) {
        newStatus.textContent = (doc && doc.error) || "The preset could not be made";
        return;
      }
      const answer = await call("enterEditMode");
      const w = cleanWorking(answer);
      if (w) show(w);
    });
    newName.addEventListener("keydown", (e) => { if (e.key === "Enter") create.click(); });
    cancelNew.addEventListener("click", () => {
      newForm.hidden = true;
      slot.hidden = store.get("mode") !== "edit";
    });

    name.addEventListener("change", () => {
      dirty = true;
      closing = false;
      if (working) working.name = name.value;
      call("renameWorkingPreset", name.value).catch(reportError);
    });

    addState.addEventListener("click", async () => {
      await sender.settled();
      const index = await call("addState");
      if (!(index >= 0)) {
        say("No state added: what plays now has a different number of points.", true);
        return;
      }
      dirty = true;
      await reloadWorking();
      selectState(index);
      replay();
    });

    removeState.addEventListener("click", async () => {
      if (!working || working.states.length <= 2) return;
      await sender.settled();
      if (!(await call("removeState", stateIndex))) return;
      dirty = true;
      await reloadWorking();
      selectState(Math.min(stateIndex, working.states.length - 1));
      replay();
    });

    const move = async (delta) => {
      const to = stateIndex + delta;
      if (!working || to < 0 || to >= working.states.length) return;
      await sender.settled();
      if (!(await call("reorderState", stateIndex, to))) return;
      dirty = true;
      await reloadWorking();
      selectState(to);
      replay();
    };
    moveLeft.addEventListener("click", () => move(-1));
    moveRight.addEventListener("click", () => move(1));

    // A name that is listed elsewhere would never load (a name loads the first preset listed under
    // it): refused before saving. The same category's own file may be saved over.
    const pathOf = (text) => String(text).split(/[\\/]/).filter(Boolean);
    const sameCategory = (a, b) => a.length === b.length && a.every((piece, i) => piece === b[i]);
    const ownFiles = new Set();
    let sourceEntry = null;
    const nameClash = (presetName, where) => {
      const listed = (ctx.presetEntries ? ctx.presetEntries() : []).filter((e) => e.name === presetName);
      const target = pathOf(where);
      const elsewhere = listed.find((e) => !sameCategory(pathOf((e.categoryPath || []).join("/")), target));
      const path = (e) => pathOf((e.categoryPath || []).join("/")).join(" / ") || "Uncategorised";
      if (elsewhere) return `\u201C${presetName}\u201D is already a preset in ${path(elsewhere)}: choose another name.`;
      const isSource = (e) => sourceEntry && e.name === sourceEntry.name && sameCategory(pathOf((e.categoryPath || []).join("/")), pathOf((sourceEntry.categoryPath || []).join("/")));
      const own = (e) => isSource(e) || ownFiles.has(`${target.join("/")}\n${e.name}`);
      const other = listed.find((e) => !own(e));
      if (other) return `\u201C${presetName}\u201D is already a preset in ${path(other)}: choose another name.`;
      return "";
    };

    save.addEventListener("click", async () => {
      if (!working) return;
      const where = category.value.trim() || "User";
      const clash = name.value ? nameClash(name.value, where) : "";
      if (clash) {
        say(clash, true);
        name.focus();
        return;
      }
      await sender.settled();
      await call("renameWorkingPreset", name.value);
      working.name = name.value;
      const result = await call("saveUserPreset", where);
      if (!(result && result.success)) {
        say((result && result.error) || "The preset was not saved.", true);
        return;
      }
      const savedAs = name.value;
      ownFiles.add(`${pathOf(where).join("/")}\n${savedAs}`);
      // Saved: edit mode ends on the saved preset, selected and shown with its category.
      if (ctx.refreshPresets) await ctx.refreshPresets().catch(reportError);
      if (ctx.loadPreset) await ctx.loadPreset(savedAs).catch(reportError);
      await leave();
    });

    const leave = async () => {
      await sender.settled();
      await call("exitEditMode");
      setWorking(null);
      slot.hidden = true;
      say("");
      store.set("mode", "play");
      store.set("modulationSuspended", false);
    };

    const requestClose = () => {
      if (dirty && !closing) {
        closing = true;
        say("Unsaved changes. CLOSE (or Esc) again to leave them.", true);
        return;
      }
      leave();
    };
    close.addEventListener("click", requestClose);

    // Esc leaves edit mode (or the new-preset form), unless it is cancelling a typed value.
    document.addEventListener("keydown", (e) => {
      if (e.key !== "Escape" || e.defaultPrevented) return;
      if (e.target instanceof HTMLElement && e.target.matches("input, textarea, select")) return;
      if (!newForm.hidden) { cancelNew.click(); e.preventDefault(); return; }
      if (store.get("mode") !== "edit") return;
      e.preventDefault();
      requestClose();
    });

    // The points on the display
    let stateCurve = null;
    const handles = () => (working && working.states[stateIndex]) || [];
    const at = (view, pt) => pointAt(view, pt.freq, pt.gain);

    ctx.displayLayers.push((g, view) => {
      if (store.get("mode") !== "edit") return;
      const points = handles();
      // With the morph previewed, the edited state's own curve shows beside what plays.
      if (preview && points.length) {
        if (!stateCurve || stateCurve.width !== view.width) {
          const n = Math.max(64, Math.round(view.width / 4));
          const freqs = logFreqs(n);
          stateCurve = { width: view.width, freqs, db: responseDb(freqs, points, store.get("cuts")) };
        }
        clipToPlot(g, view);
        traceCurve(g, view, stateCurve);
        g.setLineDash([5, 4]);
        g.strokeStyle = "rgba(255, 178, 74, 0.75)";
        g.lineWidth = 1.5;
        g.stroke();
        g.setLineDash([]);
        g.restore();
      }
      points.forEach((pt, i) => {
        const [x, y, beyond] = at(view, pt);
        if (beyond) markBeyond(g, x, y, beyond, i === selected ? "#ffe2b8" : satColours[pt.satType] || satColours.none);
        g.beginPath();
        g.arc(x, y, i === selected ? 7 : 6, 0, 2 * Math.PI);
        g.fillStyle = i === selected ? "#ffb24a" : "rgba(16, 18, 23, 0.85)";
        g.fill();
        g.lineWidth = 2;
        g.strokeStyle = i === selected ? "#ffe2b8" : satColours[pt.satType] || satColours.none;
        g.stroke();
      });
    });

    const hit = (x, y) => {
      const view = ctx.display.view;
      let best = -1, bestDistance = 11 * 11;
      handles().forEach((pt, i) => {
        const [px, py] = at(view, pt);
        const d = (px - x) ** 2 + (py - y) ** 2;
        if (d <= bestDistance) { best = i; bestDistance = d; }
      });
      return best;
    };

    const canvas = ctx.display.canvas;
    const local = (e) => {
      const box = canvas.getBoundingClientRect();
      return [e.clientX - box.left, e.clientY - box.top];
    };

    let drag = null;
    const dragMove = (e) => {
      if (!drag) return;
      const pt = handles()[drag.index];
      if (!pt) return;
      const [x, y] = local(e);
      if (e.shiftKey || e.altKey) {
        // Up makes it narrower: an octave of Q for every 60 pixels.
        if (drag.qFrom === undefined) { drag.qFrom = pt.q; drag.qY = y; }
        pt.q = clamp(drag.qFrom * Math.pow(2, (drag.qY - y) / 60), limits.q);
      } else {
        drag.qFrom = undefined;
        Object.assign(pt, dragTarget(ctx.display.view, x - drag.dx, y - drag.dy));
      }
      sendPoint(stateIndex, drag.index);
      stateCurve = null;
      showInspector();
      ctx.display.redraw();
    };
    const dragEnd = () => {
      drag = null;
      window.removeEventListener("pointermove", dragMove);
      window.removeEventListener("pointerup", dragEnd);
      ctx.display.redraw();
    };
    canvas.addEventListener("pointerdown", (e) => {
      if (store.get("mode") !== "edit" || e.button !== 0) return;
      const [x, y] = local(e);
      const i = hit(x, y);
      selected = i;
      showInspector();
      ctx.display.redraw();
      if (i < 0) return;
      // The point keeps its offset from the pointer, so grabbing it does not make it jump.
      const [px, py] = at(ctx.display.view, handles()[i]);
      drag = { index: i, dx: x - px, dy: y - py };
      window.addEventListener("pointermove", dragMove);
      window.addEventListener("pointerup", dragEnd);
      e.preventDefault();
    });
    canvas.addEventListener("pointermove", (e) => {
      if (store.get("mode") !== "edit" || drag) return;
      const [x, y] = local(e);
      canvas.style.cursor = hit(x, y) >= 0 ? "grab" : "";
    });
    store.subscribe("mode", (mode) => { if (mode !== "edit") canvas.style.cursor = ""; });
    store.subscribe("cuts", () => { stateCurve = null; });

    ctx.edit = { begin, startNew, isEditing: () => store.get("mode") === "edit" };

    // An editor opened while a preset was being edited goes on with it.
    Promise.all([call("getEditModeStatus"), call("getWorkingPreset")]).then(([statusNow, text]) => {
      if (!statusNow || !statusNow.isEditing) return;
      const w = cleanWorking(parsePreset(text));
      if (!w) return;
      const index = Number.isInteger(statusNow.stateIndex) ? statusNow.stateIndex : 0;
      show(w, { index: Math.max(0, Math.min(w.states.length - 1, index)), suspended: false, moveMorph: false });
      // The plug-in does not say whether the morph was previewed: the page starts without.
      call("setEditMorphPreview", false).catch(reportError);
      // Whether the previous editor saved since is not known: leaving asks as for unsaved changes.
      dirty = true;
    }).catch(reportError);
  },
};
