// Varo Pro's page: panels mounted into the slots of index.html, sharing one store and the bridge.
// A panel is {slot, mount(slotElement, ctx)}; add one to `panels` (and a slot to index.html) to
// extend the page. Panels mount in this order: later ones may use what earlier ones put in ctx.
import * as bridge from "./bridge.js";
import { installMenus } from "./menus.js";
import { installHints } from "./hints.js";
import { createStore } from "./store.js";
import { parsePreset } from "./panels/header.js";
import header from "./panels/header.js";
import display from "./panels/display.js";
import edit from "./panels/edit.js";
import manage from "./panels/manage.js";
import morph from "./panels/morph.js";
import controls from "./panels/controls.js";
import modulation from "./panels/modulation.js";
import log from "./panels/log.js";

const store = createStore({
  bands: [], spectrum: null, presetName: "", preset: null, limiter: false, bypass: false, undo: null, mode: "play",
  working: null, modulationSuspended: false, morph: 0, morphOffset: 0, modulationOffsets: null, sidechainConnected: false, modulatorsChanged: 0,
});
const ctx = { bridge, store, displayLayers: [] };
const panels = [header, display, edit, manage, morph, controls, modulation, log];

// Listeners first: the plug-in starts sending as soon as the page has loaded.
const pendingLines = [];
const deliverLine = (line) => {
  ctx.addLogLine(line);
  if (ctx.noteLogLine) ctx.noteLogLine(line);
};
bridge.on("backendLog", (line) => (ctx.addLogLine ? deliverLine(line) : pendingLines.push(line)));
bridge.on("interpolatedState", (bands) => store.set("bands", Array.isArray(bands) ? bands : []));
bridge.on("spectrumData", (spectrum) => store.set("spectrum", spectrum));
bridge.on("limiterActive", (active) => store.set("limiter", !!active));
bridge.on("bypassActive", (active) => { if (store.get("bypass") !== !!active) store.set("bypass", !!active); });
// A host restored a project with its own modulators.
bridge.on("modulatorsChanged", () => store.set("modulatorsChanged", store.get("modulatorsChanged") + 1));
bridge.on("presetChanged", ({ name, data }) => {
  store.set("preset", parsePreset(data));
  store.set("presetName", name);
  if (ctx.refreshUndo) ctx.refreshUndo();
});

bridge.reportScriptErrors();
installMenus();
installHints();

for (const panel of panels) panel.mount(document.getElementById(panel.slot), ctx);
for (const line of pendingLines.splice(0)) deliverLine(line);

bridge.trackParameterUnderMouse();

// What was selected before the page opened.
Promise.all([bridge.call("getCurrentPresetName"), bridge.call("getCurrentPresetData")]).then(([name, data]) => {
  if (store.get("presetName")) return;
  store.set("preset", parsePreset(data));
  store.set("presetName", name || "");
});

window.varo = ctx;
