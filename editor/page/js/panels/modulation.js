// The modulation sidebar: LFOs, envelope followers, step sequencers and multi-segment envelopes,
// each a card with its settings, its targets and depths, and its live value. Collapsed it is a
// narrow strip; the plug-in keeps that choice with its state. Live values are read only while the
// sidebar is open and the page is visible, a dozen times a second, and only for the cards in view.
import { call, createLatestSender, reportError } from "../bridge.js";
import { el } from "../controls.js";
import { valueSlider, choiceField, switchField } from "../fields.js";
import { kinds, targets, noteValues, fromListing } from "../modulators.js";
import * as mseg from "../mseg.js";
import { hz, parseHz } from "../params.js";

const pollMs = 80;
const sidechainEveryPolls = 12;

const rateHz = (v) => (v < 10 ? `${v.toFixed(2)} Hz` : `${v.toFixed(1)} Hz`);
const ms = (v) => (v < 10 ? `${v.toFixed(1)} ms` : v < 1000 ? `${Math.round(v)} ms` : `${(v / 1000).toFixed(2)} s`);
const percent = (v) => `${Math.round(v * 100)} %`;
const signedPercent = (v) => `${v > 0 ? "+" : ""}${Math.round(v * 100)} %`;
const parsePercent = (t) => parseFloat(t) / 100;
/** Milliseconds from "250", "250 ms" or seconds from "1.5 s". */
export const parseMs = (t) => (/(^|[^m])s\s*$/i.test(String(t).trim()) ? parseFloat(t) * 1000 : parseFloat(t));

export default {
  slot: "sidebar-slot",

  mount(slot, ctx) {
    const { store } = ctx;
    const sender = createLatestSender();

    const root = el("div", "modulation");
    const strip = el("button", "mod-strip");
    strip.title = "Show the modulation";
    const stripLabel = el("span", "label", "MODULATION");
    const stripCount = el("span", "count", "");
    strip.append(stripLabel, stripCount);

    const head = el("div", "mod-head");
    const title = el("span", "title", "MODULATION");
    // Whether the host feeds the sidechain input: a light and a word, not a button (nothing to press).
    const sidechain = el("span", "light sidechain");
    sidechain.setAttribute("role", "status");
    sidechain.append(el("span", "led"), el("span", "word", "SIDECHAIN"));
    sidechain.title = "Sidechain: lit while the host feeds the sidechain input, which envelope followers set to Sidechain follow.";
    const paused = el("span", "chip warn", "PAUSED");
    paused.title = "Modulation rests while a preset is edited, until it is saved";
    paused.hidden = true;
    const collapse = el("button", "icon", "\u00BB");
    collapse.title = "Hide the modulation";
    head.append(title, el("span", "spacer"), paused, sidechain, collapse);

    const adders = el("div", "mod-add");
    for (const kind of kinds) {
      const button = el("button", "", `+ ${kind.label}`);
      button.dataset.add = kind.key;
      button.title = kind.hint;
      button.addEventListener("click", () => addModulator(kind));
      adders.append(button);
    }

    const list = el("div", "mod-list");
    const empty = el("div", "mod-empty", "Nothing modulates yet. Add an LFO, an envelope follower, a step sequencer or an envelope, then give it a target: Morph, Intensity, Sharpness or Drive.");
    list.append(empty);

    const body = el("div", "mod-body-wrap");
    body.append(head, adders, list);
    root.append(strip, body);
    slot.append(root);
    slot.hidden = false;

    // Open or collapsed
    let open = false;
    let shownOffset = 0;
    let shownOffsets = "";
    /** The modulation sums as read (none while the sidebar is closed): Morph's in morphOffset, all
     *  four in modulationOffsets. */
    const showOffsets = (offsets) => {
      const read = (key) => (offsets && Number.isFinite(offsets[key]) ? offsets[key] : 0);
      const all = { morph: read("morph"), gain: read("gain"), q: read("q"), drive: read("drive") };
      if (all.morph !== shownOffset) store.set("morphOffset", (shownOffset = all.morph));
      const key = JSON.stringify(all);
      if (key !== shownOffsets) { shownOffsets = key; store.set("modulationOffsets", all); }
    };
    const showOpen = (value) => {
      open = !!value;
      slot.classList.toggle("collapsed", !open);
      root.classList.toggle("collapsed", !open);
      if (open) startPolling();
      else showOffsets(null);
    };
    const setOpen = (value) => {
      showOpen(value);
      call("setModulationSidebarCollapsed", !open).catch(reportError);
    };
    strip.addEventListener("click", () => setOpen(true));
    collapse.addEventListener("click", () => setOpen(false));
    showOpen(false);
    const readCollapsed = () => call("getModulationSidebarCollapsed").then((collapsed) => showOpen(collapsed === false)).catch(reportError);

    store.subscribe("modulationSuspended", (suspended) => { paused.hidden = !suspended; });

    // Cards, and which of them are scrolled into view
    const cards = new Map();
    const inView = new Set();
    const watcher = new IntersectionObserver((entries) => {
      for (const entry of entries) {
        const id = Number(entry.target.dataset.id);
        if (entry.isIntersecting) inView.add(id);
        else inView.delete(id);
      }
    }, { root: list });

    const refreshCount = () => {
      const n = cards.size;
      stripCount.textContent = n ? String(n) : "";
      empty.hidden = n > 0;
      const perKind = new Map();
      for (const card of cards.values()) {
        const k = (perKind.get(card.kind) || 0) + 1;
        perKind.set(card.kind, k);
        card.setOrdinal(k);
      }
    };

    // Where each card that went stood (the id of the card below it, null for the last): a
    // modulator put back by Undo returns to its place.
    const places = new Map();
    const idBelow = (card) => {
      let next = card.element.nextElementSibling;
      while (next && !next.classList.contains("mod-card")) next = next.nextElementSibling;
      return next ? Number(next.dataset.id) : null;
    };

    /** Brings the cards in line with the plug-in's listing; `rebuild` redraws every card (the
     *  setup was replaced from outside, as when a host restores a project). */
    const reconcile = (listing, rebuild = false) => {
      const modulators = (Array.isArray(listing) ? listing : []).map(fromListing).filter(Boolean);
      const ids = new Set(modulators.map((m) => m.id));
      if (rebuild) places.clear();
      for (const [id, card] of cards) {
        if (rebuild || !ids.has(id)) {
          if (!rebuild) places.set(id, idBelow(card));
          watcher.unobserve(card.element);
          inView.delete(id);
          card.element.remove();
          cards.delete(id);
        }
      }
      for (const m of modulators) {
        if (cards.has(m.id)) continue;
        const card = createCard(m, ctx, sender, () => removeModulator(m));
        // A new card goes below the others, where the user looks for it; one put back returns to
        // its place; a restored setup shows in the plug-in's order.
        const below = places.has(m.id) ? places.get(m.id) : undefined;
        if (below !== undefined && (below === null || cards.has(below))) list.insertBefore(card.element, below === null ? null : cards.get(below).element);
        else list.append(card.element);
        places.delete(m.id);
        cards.set(m.id, card);
        watcher.observe(card.element);
        if (m.id === removedId) dropOffer();
      }
      refreshCount();
      if (open) startPolling();
    };

    const relist = (rebuild = false) =>
      call("getModulators").then((listing) => reconcile(listing, rebuild)).catch(reportError);
    ctx.relistModulators = relist;

    async function addModulator(kind) {
      const id = await call(kind.add);
      await relist();
      const card = cards.get(id);
      // Into view in the list only: the page itself stays where the user has it.
      if (card) {
        const r = card.element.getBoundingClientRect(), l = list.getBoundingClientRect();
        list.scrollTop += Math.min(r.top - l.top, Math.max(0, r.bottom - l.bottom));
      }
    }

    // A removed modulator can be taken back for a while: the offer under the cards, or Undo.
    const offer = el("div", "mod-undo");
    const offerText = el("span", "", "");
    const takeBack = el("button", "take-back", "UNDO");
    takeBack.title = "Put the removed modulator back, with its settings and targets";
    offer.append(offerText, takeBack);
    offer.hidden = true;
    body.append(offer);
    // The removal is a step of the plug-in's undo history (the header's Undo puts the modulator back
    // as well); the offer takes back this removal only while it is the newest step.
    let removedId = null;
    let offerTimer = 0;
    function dropOffer() {
      clearTimeout(offerTimer);
      removedId = null;
      offer.hidden = true;
    }

    async function removeModulator(m) {
      await sender.settled();
      const shown = cards.get(m.id);
      const label = shown ? shown.element.querySelector(".name")?.textContent || m.kind.label : m.kind.label;
      await call(m.kind.remove, m.id);
      await relist();
      removedId = m.id;
      offerText.textContent = `Removed ${label}`;
      offer.hidden = false;
      clearTimeout(offerTimer);
      offerTimer = setTimeout(dropOffer, 12000);
      if (ctx.refreshUndo) ctx.refreshUndo();
    }

    async function restoreRemoved() {
      const id = removedId;
      dropOffer();
      if (id === null) return;
      await call("undoModulatorRemoval", id);
      if (ctx.refreshUndo) ctx.refreshUndo();
      await relist();
      const card = cards.get(id);
      if (card) card.element.scrollIntoView({ block: "nearest" });
    }
    takeBack.addEventListener("click", () => restoreRemoved().catch(reportError));

    // A restored project brings its own modulators (and its own sidebar choice).
    store.subscribe("modulatorsChanged", () => { relist(true); readCollapsed(); });

    // Live values
    let polling = false;
    let polls = 0;
    const showSidechain = (status) => {
      const connected = !!(status && status.connected);
      sidechain.classList.toggle("on", connected);
      sidechain.title = connected
        ? "Sidechain: the host feeds the sidechain input. Envelope followers set to Sidechain follow it."
        : "Sidechain: nothing is connected to the sidechain input, so envelope followers set to Sidechain follow the main input. Route a track to the plug-in's sidechain in your host to use it.";
      store.set("sidechainConnected", connected);
    };

    const poll = async () => {
      if (!open || document.hidden) {
        polling = false;
        return;
      }
      const current = [...cards.values()].filter((card) => inView.has(card.id));
      const reads = current.map((card) => call(card.kind.value, card.id).catch(() => null));
      if (cards.size) reads.push(call("getModulationOffsets").catch(() => null));
      if (polls++ % sidechainEveryPolls === 0) call("getSidechainStatus").then(showSidechain).catch(() => {});
      const answers = await Promise.all(reads);
      current.forEach((card, i) => { if (answers[i] && cards.get(card.id) === card) card.show(answers[i]); });
      const offsets = cards.size ? answers[answers.length - 1] : null;
      showOffsets(offsets);
      setTimeout(poll, cards.size ? pollMs : pollMs * sidechainEveryPolls);
    };
    const startPolling = () => {
      if (polling || !open || document.hidden) return;
      polling = true;
      polls = 0;
      poll();
    };
    document.addEventListener("visibilitychange", startPolling);

    readCollapsed();
    relist();
  },
};

//==============================================================================
// One modulator's card.

function createCard(m, ctx, sender, onRemove) {
  const { kind } = m;
  const settings = { ...m.settings };
  const configure = () => sender.send(`config:${m.id}`, kind.configure, ...kind.configArgs(m.id, settings));

  const element = el("div", "mod-card");
  element.dataset.id = String(m.id);
  element.dataset.kind = kind.key;

  const titleRow = el("div", "mod-title");
  const power = switchField({
    text: "", className: "power", value: settings.enabled, title: "On / off",
    onChange: (on) => { settings.enabled = on; element.classList.toggle("off", !on); configure(); },
  });
  element.classList.toggle("off", !settings.enabled);
  const name = el("span", "name", kind.label);
  name.title = kind.hint;
  const meter = el("div", kind.bipolar ? "meter bipolar" : "meter");
  const meterFill = el("div", "fill");
  meter.append(meterFill);
  const remove = el("button", "icon remove", "\u2715");
  remove.title = `Remove this ${kind.title.toLowerCase()}`;
  remove.addEventListener("click", () => { element.classList.add("leaving"); onRemove(); });
  const extras = el("span", "extras");
  titleRow.append(power.element, name, meter, extras, remove);

  const body = el("div", "mod-settings");
  const builders = { lfo: lfoSettings, env: envSettings, seq: seqSettings, mseg: msegSettings };
  const live = builders[kind.key](body, settings, configure, { m, sender, ctx, extras });

  const targetBox = el("div", "mod-targets");
  const targetRows = el("div", "rows");
  const addTarget = el("button", "add-target", "+ TARGET");
  addTarget.title = "Send this modulator to Morph, Intensity, Sharpness or Drive";
  targetBox.append(targetRows, addTarget);

  const renderTargets = () => {
    const used = new Set(m.targets.map((t) => t.targetId));
    targetRows.replaceChildren(...m.targets.map((t) => targetRow(t, used)));
    addTarget.disabled = targets.every(([id]) => used.has(id));
  };

  const targetRow = (target, used) => {
    const row = el("div", "target-row");
    row.dataset.target = target.targetId;
    const select = el("select");
    const known = targets.some(([id]) => id === target.targetId);
    for (const [id, label] of known ? targets : [[target.targetId, target.targetId], ...targets]) {
      const option = new Option(label, id);
      option.disabled = id !== target.targetId && used.has(id);
      select.append(option);
    }
    select.value = target.targetId;
    select.addEventListener("change", async () => {
      const from = target.targetId, to = select.value;
      if (from === to) return;
      target.targetId = to;
      row.dataset.target = to;
      await sender.settled();
      await call(kind.removeTarget, m.id, from);
      await call(kind.addTarget, m.id, to, target.depth);
      renderTargets();
    });
    const depth = valueSlider({
      label: "Depth", min: -1, max: 1, value: target.depth, def: 0.5, bipolar: true,
      format: signedPercent, parse: parsePercent,
      onInput: (v) => { target.depth = v; sender.send(`depth:${m.id}:${target.targetId}`, kind.setDepth, m.id, target.targetId, v); },
    });
    depth.element.classList.add("depth");
    const drop = el("button", "icon", "\u2715");
    drop.title = "Remove this target";
    drop.addEventListener("click", async () => {
      m.targets = m.targets.filter((t) => t !== target);
      renderTargets();
      await sender.settled();
      await call(kind.removeTarget, m.id, target.targetId);
    });
    row.append(select, depth.element, drop);
    return row;
  };

  addTarget.addEventListener("click", async () => {
    const used = new Set(m.targets.map((t) => t.targetId));
    const free = targets.find(([id]) => !used.has(id));
    if (!free) return;
    const target = { targetId: free[0], depth: 0.5 };
    m.targets.push(target);
    renderTargets();
    await call(kind.addTarget, m.id, target.targetId, target.depth);
  });
  renderTargets();

  element.append(titleRow, body, targetBox);

  let shownLevel = NaN;
  return {
    id: m.id,
    kind,
    element,
    setOrdinal: (n) => { name.textContent = `${kind.label} ${n}`; },
    /** Shows a reading of the value native; touches the page only where it changed. */
    show(reading) {
      const v = Number(reading.value);
      if (Number.isFinite(v) && !(Math.abs(v - shownLevel) <= 0.004)) {
        shownLevel = v;
        if (kind.bipolar) {
          const x = Math.max(-1, Math.min(1, v));
          meterFill.style.left = `${50 + Math.min(0, x) * 50}%`;
          meterFill.style.width = `${Math.abs(x) * 50}%`;
        } else {
          meterFill.style.width = `${Math.max(0, Math.min(1, v)) * 100}%`;
        }
      }
      if (live) live(reading);
    },
  };
}

function grid(...children) {
  const g = el("div", "grid");
  g.append(...children.filter(Boolean));
  return g;
}

/** Whether a modulator runs on its own clock or follows the song position while the host plays
 *  (its timing, in Hz, notes or bars, is set apart). */
function runsWith(s, configure) {
  const field = choiceField({
    label: "Runs", options: [[0, "Free-running"], [1, "With the song"]], value: s.transportSync ? 1 : 0,
    onChange: (v) => { s.transportSync = v === 1; configure(); },
  });
  field.element.title = "Free-running: starts where it is. With the song: its position follows the song position while the host plays";
  return field;
}

function lfoSettings(body, s, configure, { extras }) {
  const wave = choiceField({
    label: "Wave", options: [[0, "Sine"], [1, "Triangle"], [2, "Square"], [3, "Saw"]], value: s.waveform,
    onChange: (v) => { s.waveform = v; configure(); },
  });
  const timing = choiceField({
    label: "Timing", options: [[0, "Free (Hz)"], [1, "Note"], [2, "Bars"]], value: s.rateMode,
    onChange: (v) => { s.rateMode = v; showTiming(); configure(); },
  });
  const rate = valueSlider({
    label: "Rate", min: 0.01, max: 20, log: true, value: s.rate, def: 1, format: rateHz, parse: parseHz,
    onInput: (v) => { s.rate = v; configure(); },
  });
  const note = choiceField({
    label: "Rate", options: noteValues, value: s.syncedNoteValue,
    onChange: (v) => { s.syncedNoteValue = v; configure(); },
  });
  const bars = valueSlider({
    label: "Bars", min: 1, max: 32, step: 1, value: s.barCount, def: 1, format: (v) => String(Math.round(v)),
    onInput: (v) => { s.barCount = Math.round(v); configure(); },
  });
  const phase = valueSlider({
    label: "Phase", min: 0, max: 1, value: s.phaseOffset, def: 0,
    format: (v) => `${Math.round(v * 360)}\u00B0`, parse: (t) => parseFloat(t) / 360,
    onInput: (v) => { s.phaseOffset = v; configure(); },
  });
  const runs = runsWith(s, configure);
  const showTiming = () => {
    // Modes other than 1 and 2 run at the rate in Hz.
    rate.element.hidden = s.rateMode === 1 || s.rateMode === 2;
    note.element.hidden = s.rateMode !== 1;
    bars.element.hidden = s.rateMode !== 2;
  };
  showTiming();
  body.append(grid(wave.element, timing.element, rate.element, note.element, bars.element, phase.element, runs.element));
  return null;
}

function envSettings(body, s, configure, { ctx }) {
  const source = choiceField({
    label: "Source", options: [[0, "Input"], [1, "Sidechain"]], value: s.audioSource === 1 ? 1 : 0,
    onChange: (v) => { s.audioSource = v; showSource(); configure(); },
  });
  const detect = choiceField({
    label: "Detect", options: [[0, "Peak"], [1, "RMS"]], value: s.detectionMode === 0 ? 0 : 1,
    onChange: (v) => { s.detectionMode = v; configure(); },
  });
  const attack = valueSlider({
    label: "Attack", min: 0.1, max: 500, log: true, value: s.attackMs, def: 10, format: ms, parse: parseMs,
    onInput: (v) => { s.attackMs = v; configure(); },
  });
  const release = valueSlider({
    label: "Release", min: 1, max: 2000, log: true, value: s.releaseMs, def: 100, format: ms, parse: parseMs,
    onInput: (v) => { s.releaseMs = v; configure(); },
  });
  const sensitivity = valueSlider({
    label: "Sensitivity", min: 0, max: 2, value: s.sensitivity, def: 1, format: percent, parse: parsePercent,
    onInput: (v) => { s.sensitivity = v; configure(); },
  });
  const filter = switchField({
    text: "FILTER", value: s.filterEnabled, title: "Listen through a filter",
    onChange: (on) => { s.filterEnabled = on; showFilter(); configure(); },
  });
  const filterType = choiceField({
    label: "Filter", options: [[0, "High-pass"], [1, "Low-pass"]], value: s.filterType === 0 ? 0 : 1,
    onChange: (v) => { s.filterType = v; configure(); },
  });
  const filterFreq = valueSlider({
    label: "Cutoff", min: 20, max: 20000, log: true, value: s.filterFrequency, def: 100, format: hz, parse: parseHz,
    onInput: (v) => { s.filterFrequency = v; configure(); },
  });
  const note = el("div", "note", "");
  const showSource = () => {
    const wantsSidechain = s.audioSource === 1;
    note.textContent = wantsSidechain && !ctx.store.get("sidechainConnected") ? "No sidechain connected: follows the input." : "";
  };
  const showFilter = () => {
    filterType.element.classList.toggle("dim", !s.filterEnabled);
    filterFreq.element.classList.toggle("dim", !s.filterEnabled);
  };
  ctx.store.subscribe("sidechainConnected", showSource);
  showSource();
  showFilter();
  const filterRow = el("div", "param switch-row");
  filterRow.append(filter.element);
  body.append(grid(source.element, detect.element, attack.element, release.element, sensitivity.element, filterRow,
                   filterType.element, filterFreq.element), note);
  return null;
}

function seqSettings(body, s, configure, { m, sender, extras }) {
  const steps = el("div", "steps");
  const cells = [...Array(32).keys()].map((i) => {
    const cell = el("div", "step");
    const level = el("div", "level");
    cell.append(level);
    cell.dataset.index = String(i);
    return { cell, level };
  });
  steps.append(...cells.map((c) => c.cell));
  const showSteps = () => {
    const count = Math.max(1, Math.min(32, Math.round(s.stepCount)));
    cells.forEach(({ cell, level }, i) => {
      cell.hidden = i >= count;
      level.style.height = `${s.stepValues[i] * 100}%`;
    });
  };

  const setStep = (i, v) => {
    const value = Math.max(0, Math.min(1, v));
    if (s.stepValues[i] === value) return;
    s.stepValues[i] = value;
    cells[i].level.style.height = `${value * 100}%`;
    sender.send(`step:${m.id}:${i}`, "setStepSequencerStepValue", m.id, i, value);
  };

  // Paint the steps by dragging across them.
  let painting = null;
  const paint = (e) => {
    const { left, top, width, height } = painting;
    const count = Math.max(1, Math.min(32, Math.round(s.stepCount)));
    const i = Math.floor(((e.clientX - left) / width) * count);
    if (i < 0 || i >= count) return;
    setStep(i, 1 - (e.clientY - top) / height);
  };
  const up = () => {
    painting = null;
    window.removeEventListener("pointermove", paint);
    window.removeEventListener("pointerup", up);
  };
  steps.addEventListener("pointerdown", (e) => {
    if (e.button !== 0) return;
    const box = steps.getBoundingClientRect();
    painting = { left: box.left, top: box.top, width: Math.max(1, box.width), height: Math.max(1, box.height) };
    paint(e);
    window.addEventListener("pointermove", paint);
    window.addEventListener("pointerup", up);
    e.preventDefault();
  });

  const count = valueSlider({
    label: "Steps", min: 1, max: 32, step: 1, value: s.stepCount, def: 16, format: (v) => String(Math.round(v)),
    onInput: (v) => { s.stepCount = Math.round(v); showSteps(); configure(); },
  });
  const glide = valueSlider({
    label: "Glide", min: 0, max: 1, value: s.glide, def: 0.2, format: percent, parse: parsePercent,
    onInput: (v) => { s.glide = v; configure(); },
  });
  const rate = choiceField({
    label: "Step length", options: noteValues, value: s.syncedNoteValue,
    onChange: (v) => { s.syncedNoteValue = v; configure(); },
  });
  showSteps();
  body.append(steps, grid(count.element, glide.element, rate.element, runsWith(s, configure).element));

  let shownStep = -1;
  return (reading) => {
    const step = Number.isInteger(reading.currentStep) ? reading.currentStep : -1;
    if (step === shownStep) return;
    if (cells[shownStep]) cells[shownStep].cell.classList.remove("now");
    if (cells[step]) cells[step].cell.classList.add("now");
    shownStep = step;
  };
}

function msegSettings(body, s, configure, { m, sender, extras }) {
  const canvas = el("canvas", "mseg");
  const g = canvas.getContext("2d");
  let selected = -1;
  let phase = -1;
  let size = { w: 0, h: 0, dpr: 1 };

  const sendPoints = () => sender.send(`points:${m.id}`, "setMSEGPoints", m.id, s.points);

  const pad = 5;
  const px = (t) => pad + t * (size.w - 2 * pad);
  const py = (v) => pad + (1 - v) * (size.h - 2 * pad);
  const tAt = (x) => (x - pad) / Math.max(1, size.w - 2 * pad);
  const vAt = (y) => 1 - (y - pad) / Math.max(1, size.h - 2 * pad);

  const draw = () => {
    const w = canvas.clientWidth, h = canvas.clientHeight;
    if (!w || !h) return;
    const dpr = window.devicePixelRatio || 1;
    if (w !== size.w || h !== size.h || dpr !== size.dpr) {
      size = { w, h, dpr };
      canvas.width = Math.round(w * dpr);
      canvas.height = Math.round(h * dpr);
    }
    g.setTransform(dpr, 0, 0, dpr, 0, 0);
    g.fillStyle = "#101217";
    g.fillRect(0, 0, w, h);
    g.strokeStyle = "#1f232c";
    g.lineWidth = 1;
    g.beginPath();
    for (const t of [0.25, 0.5, 0.75]) { g.moveTo(Math.round(px(t)) + 0.5, pad); g.lineTo(Math.round(px(t)) + 0.5, h - pad); }
    g.moveTo(pad, Math.round(py(0.5)) + 0.5); g.lineTo(w - pad, Math.round(py(0.5)) + 0.5);
    g.stroke();

    const points = s.points;
    g.beginPath();
    const steps = Math.max(32, Math.round(w / 2));
    for (let i = 0; i <= steps; ++i) {
      const t = i / steps;
      const x = px(t), y = py(mseg.evaluate(points, t));
      if (i === 0) g.moveTo(x, y); else g.lineTo(x, y);
    }
    g.strokeStyle = "#4fd6c6";
    g.lineWidth = 1.75;
    g.stroke();
    g.lineTo(px(1), py(0));
    g.lineTo(px(0), py(0));
    g.closePath();
    g.fillStyle = "rgba(79, 214, 198, 0.10)";
    g.fill();

    points.forEach((p, i) => {
      g.beginPath();
      g.arc(px(p.time), py(p.value), i === selected ? 4.5 : 3.5, 0, 2 * Math.PI);
      g.fillStyle = i === selected ? "#ffb24a" : "#e9edf3";
      g.fill();
    });

    if (phase >= 0) {
      const x = Math.round(px(phase)) + 0.5;
      g.strokeStyle = "rgba(255, 178, 74, 0.8)";
      g.beginPath(); g.moveTo(x, pad); g.lineTo(x, h - pad); g.stroke();
    }
  };

  const hit = (x, y) => {
    let best = -1, bestDistance = 8 * 8;
    s.points.forEach((p, i) => {
      const d = (px(p.time) - x) ** 2 + (py(p.value) - y) ** 2;
      if (d <= bestDistance) { best = i; bestDistance = d; }
    });
    return best;
  };
  const local = (e) => {
    const box = canvas.getBoundingClientRect();
    return [e.clientX - box.left, e.clientY - box.top];
  };

  const curve = choiceField({
    label: "Curve", options: mseg.curveTypes, value: 0,
    onChange: (v) => { if (selected >= 0) { s.points = mseg.setCurve(s.points, selected, v, s.points[selected].curveTension); sendPoints(); draw(); } },
  });
  const tension = valueSlider({
    label: "Tension", min: -1, max: 1, value: 0, def: 0, bipolar: true, format: (v) => v.toFixed(2),
    onInput: (v) => { if (selected >= 0) { s.points = mseg.setCurve(s.points, selected, s.points[selected].curveType, v); sendPoints(); draw(); } },
  });
  const select = (i) => {
    selected = i;
    const p = s.points[i];
    const segment = i >= 0 && i < s.points.length - 1;
    curve.element.classList.toggle("dim", !segment);
    tension.element.classList.toggle("dim", !segment);
    curve.select.disabled = !segment;
    if (p) { curve.set(p.curveType); tension.set(p.curveTension); }
    draw();
  };

  let drag = -1;
  const move = (e) => {
    if (drag < 0) return;
    const [x, y] = local(e);
    s.points = mseg.movePoint(s.points, drag, tAt(x), vAt(y));
    sendPoints();
    draw();
  };
  const up = () => {
    drag = -1;
    window.removeEventListener("pointermove", move);
    window.removeEventListener("pointerup", up);
  };
  canvas.addEventListener("pointerdown", (e) => {
    if (e.button !== 0) return;
    const [x, y] = local(e);
    const i = hit(x, y);
    select(i);
    if (i >= 0) {
      drag = i;
      window.addEventListener("pointermove", move);
      window.addEventListener("pointerup", up);
    }
    e.preventDefault();
  });
  // Double-click: a new point where there is none, away with the one that is there.
  canvas.addEventListener("dblclick", (e) => {
    const [x, y] = local(e);
    const i = hit(x, y);
    if (i >= 0) {
      const fewer = mseg.removePoint(s.points, i);
      if (fewer === s.points) return;
      s.points = fewer;
      select(-1);
    } else {
      const added = mseg.insertPoint(s.points, tAt(x), vAt(y));
      if (!added) return;
      s.points = added.points;
      select(added.index);
    }
    sendPoints();
  });
  canvas.title = "Drag the points; double-click to add or remove one";

  const mode = choiceField({
    label: "Mode", options: [[0, "One-shot"], [1, "Loop"], [2, "Ping-pong"]], value: [0, 1, 2].includes(s.loopMode) ? s.loopMode : 1,
    onChange: (v) => { s.loopMode = v; configure(); },
  });
  const timing = choiceField({
    label: "Timing", options: [[0, "Free (ms)"], [1, "Note"]], value: s.tempoSync ? 1 : 0,
    onChange: (v) => { s.tempoSync = v === 1; showTiming(); configure(); },
  });
  const duration = valueSlider({
    label: "Length", min: 10, max: 60000, log: true, value: s.durationMs, def: 1000, format: ms, parse: parseMs,
    onInput: (v) => { s.durationMs = v; configure(); },
  });
  const note = choiceField({
    label: "Length", options: noteValues, value: s.syncedNoteValue,
    onChange: (v) => { s.syncedNoteValue = v; configure(); },
  });
  const runs = runsWith(s, configure);
  const showTiming = () => {
    duration.element.hidden = s.tempoSync;
    note.element.hidden = !s.tempoSync;
  };
  showTiming();
  body.append(canvas, grid(curve.element, tension.element, mode.element, timing.element, duration.element, note.element, runs.element));
  select(-1);
  new ResizeObserver(draw).observe(canvas);

  return (reading) => {
    const p = Number(reading.phase);
    if (!Number.isFinite(p) || Math.abs(p - phase) <= 0.002) return;
    phase = p;
    draw();
  };
}
