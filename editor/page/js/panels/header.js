// The top bar: the preset browser (by category), edit and new, undo and redo, the safety
// clipper's light and the bypass switch.
import { call } from "../bridge.js";
import { el, createToggle } from "../controls.js";
import { parameters } from "../params.js";

const categoryOf = (entry) => (entry.categoryPath && entry.categoryPath.length ? entry.categoryPath.join(" / ") : "Uncategorised");

export default {
  slot: "header-slot",

  mount(slot, ctx) {
    const { store } = ctx;
    const bar = el("div", "header");
    const brand = el("div", "brand");
    brand.innerHTML = "VARO <span>PRO</span>";

    const browser = el("div", "preset-browser");
    const prev = el("button", "icon", "\u25C0");
    const category = el("select", "category");
    const preset = el("select", "preset");
    const next = el("button", "icon", "\u25B6");
    prev.title = "Previous preset";
    next.title = "Next preset";
    browser.append(prev, category, preset, next);

    const edit = el("button", "edit", "EDIT");
    edit.title = "Edit a copy of this preset";
    const create = el("button", "edit", "NEW");
    create.title = "Make a new preset";

    const undo = el("button", "icon", "\u21B6");
    const redo = el("button", "icon", "\u21B7");
    undo.title = "Undo";
    redo.title = "Redo";

    const clip = el("div", "indicator");
    const led = el("div", "led");
    clip.append(led, el("span", "", "CLIP"));
    clip.title = "Safety clipper working";

    const bypass = createToggle(parameters.bypass, { className: "bypass", text: "BYPASS" });

    bar.append(brand, browser, edit, create, undo, redo, el("div", "spacer"), clip, bypass.element);
    slot.append(bar);

    // Presets
    let entries = [];
    let byCategory = new Map();

    const fillPresets = (cat, selectedName) => {
      preset.replaceChildren();
      for (const entry of byCategory.get(cat) || []) preset.append(new Option(entry.name, entry.name));
      if (selectedName !== undefined) preset.value = selectedName;
      if (preset.selectedIndex < 0 && selectedName) {
        const placeholder = new Option(selectedName, selectedName);
        preset.prepend(placeholder);
        preset.value = selectedName;
      }
    };

    const showSelection = (name) => {
      const entry = entries.find((e) => e.name === name);
      const cat = entry ? categoryOf(entry) : category.value;
      if (entry) category.value = cat;
      fillPresets(cat, name || "");
    };

    const refreshUndo = () => call("getUndoRedoState").then((s) => store.set("undo", s)).catch(() => {});
    ctx.refreshUndo = refreshUndo;

    const load = (name) => call("loadPreset", name).then((json) => {
      store.set("presetName", name);
      store.set("preset", parsePreset(json));
      refreshUndo();
    });
    ctx.loadPreset = load;

    category.addEventListener("change", () => fillPresets(category.value));
    preset.addEventListener("change", () => load(preset.value));

    const step = (delta) => {
      if (!entries.length) return;
      const i = entries.findIndex((e) => e.name === store.get("presetName"));
      const next = entries[(i + delta + entries.length) % entries.length];
      load(next.name);
    };
    prev.addEventListener("click", () => step(-1));
    next.addEventListener("click", () => step(1));

    undo.addEventListener("click", () => call("undo").then(refreshUndo));
    redo.addEventListener("click", () => call("redo").then(refreshUndo));

    edit.addEventListener("click", () => ctx.edit && ctx.edit.begin());
    create.addEventListener("click", () => ctx.edit && ctx.edit.startNew());

    // While a preset is edited the engine plays it: the browser rests until edit mode ends.
    const showMode = () => {
      const editing = store.get("mode") === "edit";
      for (const control of [prev, category, preset, next, create]) control.disabled = editing;
      edit.disabled = editing || !store.get("presetName");
    };
    store.subscribe("mode", showMode);
    store.subscribe("presetName", showMode);
    showMode();

    store.subscribe("presetName", showSelection);
    store.subscribe("undo", (s) => {
      undo.disabled = !(s && s.canUndo);
      redo.disabled = !(s && s.canRedo);
    });
    undo.disabled = redo.disabled = true;

    let clipTimer = 0;
    store.subscribe("limiter", (active) => {
      if (!active) return;
      led.classList.add("on");
      clearTimeout(clipTimer);
      clipTimer = setTimeout(() => led.classList.remove("on"), 300);
    });

    const showList = (list) => {
      entries = Array.isArray(list) ? list : [];
      byCategory = new Map();
      for (const entry of entries) {
        const cat = categoryOf(entry);
        if (!byCategory.has(cat)) byCategory.set(cat, []);
        byCategory.get(cat).push(entry);
      }
      category.replaceChildren(...[...byCategory.keys()].map((c) => new Option(c, c)));
      showSelection(store.get("presetName"));
    };
    ctx.refreshPresets = () => call("getPresetNames").then(showList);
    // The categories presets are in, for saving beside them.
    ctx.presetCategories = () => [...new Set(["User", ...entries.map((e) => (e.categoryPath || []).join("/")).filter(Boolean)])];
    ctx.refreshPresets();
    refreshUndo();
    setInterval(refreshUndo, 1000);
  },
};

/** The preset record inside a preset JSON text, or null. */
export function parsePreset(json) {
  try {
    const doc = typeof json === "string" ? JSON.parse(json) : json;
    return doc && doc.preset ? doc.preset : null;
  } catch {
    return null;
  }
}
