// Edit mode: a preset is copied (or made new) into the plug-in's working preset, which the engine
// plays while it is edited. The bar above the display picks the state to edit, adds, removes and
// moves states, renames and saves; the points of the edited state are dragged on the display
// (frequency across, gain up and down, Q with Shift held while dragging), and
// the selected point's values can be typed or set below.
//
// What is shown is what plays: the edited state is the one Morph sits on, whatever moved it (a
// pick here, a drag of Morph, undo, the host's automation). With Morph between two states the
// display marks the points that play there, which cannot be dragged. Leaving without saving takes
// back every step made since EDIT (the plug-in does), Morph's included.
import { call, createLatestSender, reportError, sliderRelay } from "../bridge.js";
import { el } from "../controls.js";
import { valueSlider, choiceField } from "../fields.js";
import { satColours, pointAt, markBeyond } from "../view.js";
import { attachSuggestions } from "../suggest.js";
import { afterTyping, keepsTheFocus } from "../typing.js";
import { categoryProblem, explainRefusal, piecesOf, sortedCategories, spelledAsExisting } from "../categories.js";
import { parsePreset } from "./header.js";
import { hz, parseHz, stateLetter, parameters } from "../params.js";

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

/** Where a dragged point goes: the values that make it play the frequency and gain under the
 *  pointer, within their limits. The engine plays the edited state's gains scaled by Intensity, so
 *  the gain is the one under the pointer divided by it; at Intensity 0 no gain is heard and none
 *  can follow the pointer: the gain is null, and the drag leaves it. */
export function dragTarget(view, x, y, intensity = 1) {
  return {
    freq: clamp(view.freqAt(x), limits.freq),
    gain: intensity > 0 ? clamp(view.dbAt(y) / intensity, limits.gain) : null,
  };
}

export default {
  slot: "edit-slot",

  mount(slot, ctx) {
    const { store } = ctx;
    const sender = createLatestSender();

    let working = null;
    let stateIndex = 0;
    let selected = -1;
    let between = null; // [lower, upper] while Morph sits between two states
    let dirty = false;
    let closing = false;
    // The states and name as the edit began, when known: undo back to them leaves nothing unsaved.
    let atStart = null;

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
    const category = el("input", "category");
    category.type = "text";
    category.spellcheck = false;
    category.value = "User";
    category.title = "Category (folder) to save into; use / for subfolders";
    // The categories presets are in, offered in the page's own list.
    const knownCategories = () => (ctx.presetCategories ? ctx.presetCategories() : []);
    const categories = attachSuggestions(category, () => sortedCategories(knownCategories()));
    const save = el("button", "save", "SAVE");
    save.title = "Save as a user preset (Enter in the name)";
    keepsTheFocus(save);
    const close = el("button", "close", "CLOSE");
    close.title = "Leave edit mode";
    tabs.title = "The states, in morph order: pick the one to edit";
    const categoryLabel = el("span", "label category-label", "CATEGORY");
    // Name and category give way to SAVE and CLOSE, which stay in view at every width.
    lineOne.append(badge, name, categoryLabel, category, save, close);
    // The states wrap onto more rows as they grow (and scroll beyond a few rows).
    const lineStates = el("div", "line states-line");
    const stateTools = el("div", "state-tools");
    stateTools.append(addState, moveLeft, moveRight, removeState);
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

    // The question before a save replaces another preset: drawn here, Cancel first.
    const ask = el("div", "line ask");
    ask.setAttribute("role", "alertdialog");
    const askText = el("span", "question", "");
    const askCancel = el("button", "close", "CANCEL");
    const askReplace = el("button", "save replace", "REPLACE");
    ask.append(askText, askCancel, askReplace);
    ask.hidden = true;
    let answerAsk = null;
    const question = (text) => new Promise((resolve) => {
      askText.textContent = text;
      ask.hidden = false;
      answerAsk = (yes) => { ask.hidden = true; answerAsk = null; resolve(yes); };
      askCancel.focus();
    });
    askCancel.addEventListener("click", () => answerAsk && answerAsk(false));
    askReplace.addEventListener("click", () => answerAsk && answerAsk(true));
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
    keepsTheFocus(create);
    const cancelNew = el("button", "close", "CANCEL");
    const newStatus = el("span", "status", "");
    newForm.append(el("span", "badge", "NEW"), newName, newPoints.select, create, cancelNew, newStatus);

    bar.append(lineOne, ask, lineStates, message, lineTwo);
    slot.append(bar, newForm);
    slot.hidden = true;
    newForm.hidden = true;

    // A message stays while it holds: one about the name or the category (the default) goes once
    // either is changed; the warning before leaving unsaved changes goes with the next change; one
    // about the states with the next state picked.
    let sayingAbout = "";
    const say = (text, isError = false, about = "name") => {
      status.textContent = text;
      status.title = text;
      status.classList.toggle("error", isError);
      message.hidden = !text;
      sayingAbout = text ? about : "";
    };
    const unsay = (about) => { if (sayingAbout === about) say(""); };
    for (const input of [name, category]) input.addEventListener("input", () => unsay("name"));

    // Picking a state moves Morph onto it: what plays is what is edited.
    const morphToState = (i) => {
      const count = working ? working.states.length : 0;
      const slider = ctx.morphSlider;
      if (count < 2 || !slider) return;
      const relay = slider.state;
      relay.sliderDragStarted();
      relay.setNormalisedValue(i / (count - 1));
      relay.sliderDragEnded();
    };

    const point = () => (!between && working && working.states[stateIndex] ? working.states[stateIndex][selected] : undefined);

    // Each gesture (a drag, a run of changes to one field) is one step in the plug-in's undo history.
    let step = 0;
    let lastField = { key: "", at: 0 };
    const newStep = () => { step += 1; lastField = { key: "", at: 0 }; };

    const sendPoint = (s, p, { record = true } = {}) => {
      const pt = working.states[s][p];
      dirty = true;
      closing = false;
      unsay("closing");
      const args = [s, p, pt.freq, pt.q, pt.gain, pt.drive, pt.satType];
      return sender.send(`point:${s}:${p}`, "updateEQPoint", ...(record ? [...args, step] : args));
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
      const key = `${stateIndex}:${selected}:${Object.keys(change).join()}`;
      const now = Date.now();
      if (key !== lastField.key || now - lastField.at > 1000) { newStep(); lastField.key = key; }
      lastField.at = now;
      Object.assign(pt, change);
      sendPoint(stateIndex, selected);
      stateCurve = null;
      ctx.display.redraw();
    }

    // The edited state (or the two Morph is between) in view in the row of states, which scrolls
    // on its own: scrollIntoView would scroll the page around it too.
    const revealState = () => {
      const shown = [...tabs.querySelectorAll(".tab.on, .tab.near")];
      if (!shown.length || !tabs.clientWidth) return;
      const box = tabs.getBoundingClientRect();
      const first = shown[0].getBoundingClientRect(), last = shown[shown.length - 1].getBoundingClientRect();
      const into = (from, to, start, size) => (from < start ? from - start : to > start + size ? Math.min(from - start, to - start - size) : 0);
      tabs.scrollLeft += into(first.left, last.right, box.left, tabs.clientWidth);
      tabs.scrollTop += into(first.top, last.bottom, box.top, tabs.clientHeight);
    };
    new ResizeObserver(revealState).observe(tabs);
    // In a short window the states are one row that scrolls sideways: the wheel scrolls it there.
    tabs.addEventListener("wheel", (e) => {
      if (tabs.scrollWidth <= tabs.clientWidth + 1 || Math.abs(e.deltaX) >= Math.abs(e.deltaY)) return;
      tabs.scrollLeft += e.deltaY;
      e.preventDefault();
    }, { passive: false });

    const showStates = () => {
      const count = working ? working.states.length : 0;
      tabs.replaceChildren(...[...Array(count).keys()].map((i) => {
        const tab = el("button", i === stateIndex && !between ? "tab on" : between && between.includes(i) ? "tab near" : "tab", stateLetter(i));
        tab.dataset.state = String(i);
        tab.title = `Edit state ${stateLetter(i)}`;
        tab.addEventListener("click", () => selectState(i));
        return tab;
      }));
      revealState();
      moveLeft.disabled = !!between || stateIndex <= 0;
      moveRight.disabled = !!between || stateIndex >= count - 1;
      removeState.disabled = count <= 2;
    };

    function selectState(i, { moveMorph = true } = {}) {
      if (!working) return;
      const index = Math.max(0, Math.min(working.states.length - 1, i));
      if (index !== stateIndex || !moveMorph) call("setEditStateIndex", index).catch(reportError);
      stateIndex = index;
      unsay("states");
      if (selected >= (working.states[stateIndex] || []).length) selected = -1;
      if (moveMorph) {
        between = null;
        morphToState(stateIndex);
      }
      stateCurve = null;
      showStates();
      showInspector();
      showBetween();
      ctx.display.redraw();
    }

    /** Where Morph plays, as the engine reads it while a preset is edited: on a state when it is
     *  the Morph step nearest that state, else between two. */
    const placeOfMorph = () => {
      const count = working ? working.states.length : 0;
      if (count < 2) return { on: 0 };
      const offset = store.get("modulationSuspended") ? 0 : (store.get("morphOffset") || 0) * 127;
      const morph = Math.min(127, Math.max(0, (Number(store.get("morph")) || 0) + offset));
      const x = (morph / 127) * (count - 1);
      const nearest = Math.round(x);
      if (Math.abs(x - nearest) * 127 <= 0.5 * (count - 1) + 1e-3) return { on: nearest };
      const lower = Math.min(count - 2, Math.floor(x));
      return { between: [lower, lower + 1] };
    };

    // Between states the line under the states says so, where the selected point's values go.
    const pointHint = hint.textContent;
    // At Intensity 0 every point plays flat, so no drag can move a gain: the line says so.
    const showBetween = () => {
      const flat = !between && !(intensityNow() > 0);
      hint.textContent = between
        ? `Morph is between ${stateLetter(between[0])} and ${stateLetter(between[1])}: the marks show what plays there. Pick a state to edit its points.`
        : flat ? "Intensity is 0x: every point plays flat (0 dB). Drag a point across for its frequency; click it to type its gain."
          : pointHint;
      hint.classList.toggle("between", !!between);
      hint.classList.toggle("flat", flat);
    };

    // The selection follows Morph, whatever moved it.
    const followMorph = () => {
      if (store.get("mode") !== "edit" || !working || drag) return;
      const place = placeOfMorph();
      const wasBetween = between;
      if (place.between) {
        between = place.between;
        selected = -1;
      } else {
        between = null;
        if (place.on !== stateIndex) { selectState(place.on, { moveMorph: false }); return; }
      }
      if (wasBetween !== between) {
        stateCurve = null;
        showStates();
        showInspector();
        showBetween();
        ctx.display.redraw();
      }
    };
    for (const key of ["morph", "morphOffset"]) store.subscribe(key, followMorph);
    // Between states the marks follow what plays.
    store.subscribe("bands", () => { if (between && store.get("mode") === "edit") ctx.display.redraw(); });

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
      if (working && working.states[stateIndex] && working.states[stateIndex].length) sendPoint(stateIndex, 0, { record: false });
    };

    const show = (w, { index = null, suspended = true, categoryPath = null } = {}) => {
      setWorking(w);
      dirty = false;
      closing = false;
      atStart = JSON.stringify([w.name.trim(), w.states]);
      selected = -1;
      between = null;
      if (answerAsk) answerAsk(false);
      name.value = w.name;
      // Each edit starts from the preset's own category (a factory preset's copy from "User").
      category.value = (Array.isArray(categoryPath) ? categoryPath.join("/") : "") || "User";
      newForm.hidden = true;
      bar.hidden = false;
      slot.hidden = false;
      say("");
      categories.close();
      store.set("mode", "edit");
      if (suspended) store.set("modulationSuspended", true);
      // Morph stays where it is: the state it sits on is the one edited.
      stateIndex = -1;
      const place = placeOfMorph();
      selectState(place.on !== undefined ? place.on : index !== null ? index : 0, { moveMorph: false });
      followMorph();
    };

    /** The working preset's category, as the plug-in holds it. */
    const workingCategory = async () => {
      const doc = parsePreset(await call("getWorkingPreset"));
      return doc && Array.isArray(doc.categoryPath) ? doc.categoryPath : null;
    };

    /** Edits a copy of a listed preset (the selected one when no name is given). */
    const begin = async (presetName = store.get("presetName")) => {
      const answer = await call("enterEditMode", presetName || "");
      const w = cleanWorking(answer);
      if (!w) return false;
      show(w, { categoryPath: await workingCategory() });
      return true;
    };

    const startNew = () => {
      if (ctx.manage) ctx.manage.close();
      bar.hidden = true;
      newForm.hidden = false;
      slot.hidden = false;
      newStatus.textContent = "";
      newName.focus();
      newName.select();
    };

    let creating = false;
    const createNew = async () => {
      const typed = newName.value.trim();
      newName.value = typed;
      if (!typed) {
        newStatus.textContent = "Preset name cannot be empty";
        newName.focus();
        return;
      }
      const text = await call("createNewPreset", typed, newPoints.get());
      let doc = null;
      try { doc = JSON.parse(text); } catch { doc = null; }
      if (!doc || doc.error || !doc.preset) {
        newStatus.textContent = (doc && doc.error) || "The preset could not be made";
        return;
      }
      const answer = await call("enterEditMode");
      const w = cleanWorking(answer);
      if (!w) return;
      show(w, { categoryPath: await workingCategory() });
      // A new preset's states are equal: Morph goes onto the first, where its points can be dragged
      // (a step of the edit: leaving unsaved puts Morph back).
      selectState(0);
    };
    // What was typed before the click counts, however late its keys arrive.
    create.addEventListener("click", async () => {
      if (creating) return;
      creating = true;
      try {
        await afterTyping();
        await createNew();
      } finally {
        creating = false;
      }
    });
    newName.addEventListener("keydown", (e) => {
      if (e.key !== "Enter" || e.defaultPrevented) return;
      e.preventDefault();
      create.click();
    });
    cancelNew.addEventListener("click", () => {
      newForm.hidden = true;
      slot.hidden = store.get("mode") !== "edit";
    });

    // A refusal is about what was typed: typing again takes it away.
    for (const field of [name, category]) {
      field.addEventListener("input", () => {
        if (!status.classList.contains("error")) return;
        say("");
        closing = false;
      });
    }

    name.addEventListener("change", () => {
      dirty = true;
      closing = false;
      unsay("closing");
      if (working) working.name = name.value.trim();
      call("renameWorkingPreset", name.value.trim()).catch(reportError);
    });

    addState.addEventListener("click", async () => {
      await sender.settled();
      // Morph goes onto the new state in the same undo step (true: it follows).
      const index = await call("addState", true);
      if (!(index >= 0)) {
        say("No state added: what plays now has a different number of points.", true, "states");
        return;
      }
      dirty = true;
      await reloadWorking();
      selectState(index, { moveMorph: false });
      replay();
      followMorph();
    });

    removeState.addEventListener("click", async () => {
      if (!working || working.states.length <= 2) return;
      await sender.settled();
      // Morph stays on a state (the next one, or the new last) in the same undo step.
      if (!(await call("removeState", stateIndex, true))) return;
      dirty = true;
      await reloadWorking();
      selectState(Math.min(stateIndex, working.states.length - 1), { moveMorph: false });
      replay();
      followMorph();
    });

    const move = async (delta) => {
      const to = stateIndex + delta;
      if (!working || to < 0 || to >= working.states.length) return;
      await sender.settled();
      // Morph follows the moved state in the same undo step.
      if (!(await call("reorderState", stateIndex, to, true))) return;
      dirty = true;
      await reloadWorking();
      selectState(to, { moveMorph: false });
      replay();
      followMorph();
    };
    moveLeft.addEventListener("click", () => move(-1));
    moveRight.addEventListener("click", () => move(1));

    // A name that is listed elsewhere would never load (a name loads the first preset listed under
    // it): refused before saving. In the same category the plug-in decides: a factory preset's name
    // is refused, another user preset's file is replaced only after the question below.
    const pathOf = piecesOf;
    const sameCategory = (a, b) => a.length === b.length && a.every((piece, i) => piece === b[i]);
    const nameClash = (presetName, where) => {
      const listed = (ctx.presetEntries ? ctx.presetEntries() : []).filter((e) => e.name === presetName);
      const target = pathOf(where);
      const elsewhere = listed.find((e) => !sameCategory(pathOf((e.categoryPath || []).join("/")), target));
      const path = (e) => pathOf((e.categoryPath || []).join("/")).join(" / ") || "Uncategorised";
      if (elsewhere) return `\u201C${presetName}\u201D is already a preset in ${path(elsewhere)}: choose another name.`;
      return "";
    };

    const saveNow = async () => {
      if (!working || answerAsk) return;
      // Blanks around a name are not part of it; a category takes the spelling of one that exists.
      const typed = name.value.trim();
      if (name.value !== typed) name.value = typed;
      const where = spelledAsExisting(category.value.trim(), knownCategories()) || "User";
      if (category.value !== where) category.value = where;
      const problem = categoryProblem(where);
      if (problem) {
        say(problem, true);
        category.focus();
        return;
      }
      const clash = typed ? nameClash(typed, where) : "";
      if (clash) {
        say(clash, true);
        name.focus();
        return;
      }
      await sender.settled();
      await call("renameWorkingPreset", typed);
      working.name = typed;
      let result = await call("saveUserPreset", where);
      if (result && !result.success && typeof result.replaces === "string") {
        const shownWhere = pathOf(where).join(" / ") || "the user presets";
        say("");
        const replace = await question(`\u201C${result.replaces}\u201D is already a preset in ${shownWhere}. Replace it with this one?`);
        if (!replace) {
          say("Not saved: the other preset is kept. Choose another name, or save again to replace it.");
          name.focus();
          return;
        }
        result = await call("saveUserPreset", where, true);
      }
      if (!(result && result.success)) {
        say(explainRefusal((result && result.error) || "The preset was not saved."), true);
        return;
      }
      // Saved: edit mode ends on the saved preset, selected and shown with its category; Morph
      // stays where the user put it.
      if (ctx.refreshPresets) await ctx.refreshPresets().catch(reportError);
      await leave({ saved: typed });
    };

    // SAVE, or Enter in the name or the category: once what was typed before has arrived.
    let saving = false;
    const requestSave = async () => {
      if (saving || answerAsk) return;
      saving = true;
      try {
        await afterTyping();
        await saveNow();
      } finally {
        saving = false;
      }
    };
    save.addEventListener("click", () => { requestSave().catch(reportError); });
    for (const field of [name, category]) {
      field.addEventListener("keydown", (e) => {
        // An open suggestion list takes Enter first (a pick).
        if (e.key !== "Enter" || e.defaultPrevented || categories.isOpen()) return;
        e.preventDefault();
        categories.close();
        requestSave().catch(reportError);
      });
    }

    const leave = async ({ saved = null } = {}) => {
      await sender.settled();
      if (answerAsk) answerAsk(false);
      if (saved) {
        // The plug-in selects the saved preset as it leaves, so the sound does not pass through the
        // preset selected before.
        await call("exitEditMode", saved);
        store.set("presetName", saved);
        if (ctx.refreshUndo) ctx.refreshUndo();
      } else {
        // Unsaved: the plug-in takes back every step since EDIT, Morph's included, so that the
        // history is as it was then.
        await call("exitEditMode");
        if (ctx.refreshUndo) ctx.refreshUndo();
        if (ctx.relistModulators) ctx.relistModulators();
      }
      setWorking(null);
      slot.hidden = true;
      say("");
      store.set("mode", "play");
      store.set("modulationSuspended", false);
    };

    const requestClose = () => {
      if (dirty && !closing) {
        closing = true;
        say("Unsaved changes. CLOSE (or Esc) again to leave them.", true, "closing");
        return;
      }
      leave();
    };
    close.addEventListener("click", requestClose);

    // Esc leaves edit mode (or the new-preset form) wherever the focus is in the bar, unless it is
    // cancelling a typed value or closing a suggestion list; with the question open it answers
    // Cancel. A text field elsewhere keeps its Esc.
    document.addEventListener("keydown", (e) => {
      if (e.key !== "Escape" || e.defaultPrevented) return;
      if (answerAsk) { answerAsk(false); e.preventDefault(); return; }
      const inBar = e.target instanceof Node && slot.contains(e.target);
      if (!inBar && e.target instanceof HTMLElement && e.target.matches("input, textarea, select")) return;
      if (!newForm.hidden) { cancelNew.click(); e.preventDefault(); return; }
      if (store.get("mode") !== "edit") return;
      e.preventDefault();
      requestClose();
    });

    // The points on the display
    let stateCurve = null;
    const handles = () => (!between && working && working.states[stateIndex]) || [];
    const at = (view, pt) => pointAt(view, pt.freq, pt.gain);

    // A handle sits where its band plays. The engine plays the edited state itself while Morph is
    // on it (handles show only then), with every gain scaled by Intensity: at 2x a +6 dB point sits
    // at +12 dB, on its curve. Intensity as the engine applies it: with the gain modulation sum
    // (times 3, within 0 to 3) unless modulation rests, as it does while a preset is edited.
    const intensity = sliderRelay(parameters.gainScale.relay);
    const intensityNow = () => {
      const value = intensity.getScaledValue();
      if (store.get("modulationSuspended")) return value;
      const offset = (store.get("modulationOffsets") || {}).gain;
      return Math.min(3, Math.max(0, value + (Number.isFinite(offset) ? offset : 0) * 3));
    };
    const playedPoints = () => {
      const scale = intensityNow();
      return handles().map((pt) => ({ ...pt, gain: pt.gain * scale }));
    };
    /** Where each handle was drawn in the last frame ({ x, y, beyond }, display pixels). */
    const drawnHandles = [];

    /** The points drawn: the edited state's as they play, or, between states, the bands that play. */
    const drawnPoints = () => (between ? (store.get("bands") || []).map(cleanPoint) : playedPoints());

    ctx.displayLayers.push((g, view) => {
      if (store.get("mode") !== "edit") return;
      if (between) {
        // What plays between two states: marked, not handles.
        drawnPoints().forEach((pt) => {
          const [x, y] = at(view, pt);
          g.beginPath();
          g.arc(x, y, 4, 0, 2 * Math.PI);
          g.lineWidth = 1.5;
          g.strokeStyle = "rgba(255, 226, 184, 0.8)";
          g.stroke();
        });
        return;
      }
      drawnHandles.length = 0;
      playedPoints().forEach((pt, i) => {
        const [x, y, beyond] = at(view, pt);
        drawnHandles.push({ x, y, beyond });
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
      playedPoints().forEach((pt, i) => {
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
        // Each way follows the pointer once it has moved that way: a click, or a drag across,
        // leaves the gain of a point held on the display's edge as it was.
        drag.across = drag.across || Math.abs(x - drag.x0) >= 3;
        drag.upDown = drag.upDown || Math.abs(y - drag.y0) >= 3;
        const to = dragTarget(ctx.display.view, x - drag.dx, y - drag.dy, intensityNow());
        if (drag.across) pt.freq = to.freq;
        if (drag.upDown && to.gain !== null) pt.gain = to.gain;
      }
      sendPoint(stateIndex, drag.index);
      stateCurve = null;
      showInspector();
      ctx.display.redraw();
    };
    const dragEnd = () => {
      drag = null;
      followMorph();
      // The drag is a step: Undo can take it back now.
      sender.settled().then(() => { if (ctx.refreshUndo) ctx.refreshUndo(); });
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
      newStep();
      const [px, py] = at(ctx.display.view, playedPoints()[i]);
      drag = { index: i, dx: x - px, dy: y - py, x0: x, y0: y };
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
    // The handles move with Intensity, whoever moved it.
    const rescale = () => { if (store.get("mode") === "edit") { showBetween(); ctx.display.redraw(); } };
    intensity.valueChangedEvent.addListener(rescale);
    for (const key of ["modulationOffsets", "modulationSuspended"]) store.subscribe(key, rescale);

    // After an undo or redo: the working preset the step put back.
    const afterHistory = async () => {
      if (store.get("mode") !== "edit") return;
      await sender.settled();
      const w = await reloadWorking();
      if (!w) return;
      // Back where the edit began, nothing is unsaved; anywhere else (a redo, say), something is.
      if (atStart !== null && JSON.stringify([name.value.trim(), w.states]) === atStart) {
        dirty = false;
        closing = false;
        unsay("closing");
      } else if (atStart !== null) {
        dirty = true;
      }
      if (stateIndex >= w.states.length) stateIndex = w.states.length - 1;
      stateCurve = null;
      followMorph();
      showStates();
      showInspector();
      ctx.display.redraw();
    };

    ctx.edit = {
      begin, startNew, afterHistory, isEditing: () => store.get("mode") === "edit",
      hideNewForm: () => { if (!newForm.hidden) cancelNew.click(); },
      /** What the display shows: the state edited (-1 between states) and the points drawn. */
      shown: () => ({ state: between ? -1 : stateIndex, between, points: drawnPoints().map((p) => ({ freq: p.freq, gain: p.gain })),
        handles: drawnHandles.map((h) => ({ ...h })) }),
    };

    // An editor opened while a preset was being edited goes on with it.
    Promise.all([call("getEditModeStatus"), call("getWorkingPreset")]).then(([statusNow, text]) => {
      if (!statusNow || !statusNow.isEditing) return;
      const w = cleanWorking(parsePreset(text));
      if (!w) return;
      const index = Number.isInteger(statusNow.stateIndex) ? statusNow.stateIndex : 0;
      show(w, { index: Math.max(0, Math.min(w.states.length - 1, index)), suspended: false, categoryPath: (parsePreset(text) || {}).categoryPath });
      call("setEditMorphPreview", false).catch(reportError);
      // Whether the previous editor saved since is not known: leaving asks as for unsaved changes.
      dirty = true;
      atStart = null;
    }).catch(reportError);
  },
};
