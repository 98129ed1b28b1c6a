// The top bar: the preset browser (by category), edit and new, undo and redo, the safety
// clipper's light and the bypass switch.
import { call } from "../bridge.js";
import { el, createToggle } from "../controls.js";
import { parameters } from "../params.js";
import { setHint } from "../hints.js";
import { typingIn } from "../typing.js";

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
    // The lists show their choice as a text of their own, which ends in "…" when it is cut
    // (WebKit cuts a list's own text mid-letter); the whole name is then the hint.
    const shownChoice = (select, className) => {
      const box = el("span", `choice ${className}`);
      const text = el("span", "shown");
      box.append(select, text);
      const show = () => {
        const option = select.options[select.selectedIndex];
        text.textContent = option ? option.textContent : "";
        text.classList.toggle("placeholder", !!option && option.className === "placeholder");
        setHint(box, text.scrollWidth > text.clientWidth + 0.5 ? text.textContent : "");
      };
      select.addEventListener("change", show);
      window.addEventListener("resize", show);
      return { box, show };
    };
    const categoryShown = shownChoice(category, "choice-category");
    const presetShown = shownChoice(preset, "choice-preset");
    browser.append(prev, categoryShown.box, presetShown.box, next);

    const edit = el("button", "edit", "EDIT");
    edit.title = "Edit a copy of this preset";
    const create = el("button", "edit", "NEW");
    create.title = "Make a new preset";

    const undo = el("button", "icon", "\u21B6");
    const redo = el("button", "icon", "\u21B7");
    undo.title = "Undo (Ctrl+Z)";
    redo.title = "Redo (Ctrl+Shift+Z or Ctrl+Y)";
    undo.dataset.action = "undo";
    redo.dataset.action = "redo";

    const clip = el("div", "indicator");
    const led = el("div", "led");
    clip.append(led, el("span", "", "CLIP"));
    clip.title = "Safety clipper working";

    const bypass = createToggle(parameters.bypass, { className: "bypass", text: "BYPASS" });

    bar.append(brand, browser, edit, create, undo, redo, el("div", "spacer"), clip, bypass.element);
    slot.append(bar);

    // Presets. The menus list the categories in alphabetical order and, in each, its presets in
    // list order; ◀ and ▶ walk the same order across categories. The preset menu shows what plays, or
    // "Choose a preset" after a change of category, so that every pick loads.
    let entries = [];
    let byCategory = new Map();
    let ordered = [];
    const choose = "Choose a preset\u2026";

    let userEntries = [];
    const firstOfName = (name) => entries.find((e) => e.name === name);
    /** The listed entry that plays: the first of its name (a name loads the first listed). */
    const playing = () => firstOfName(store.get("presetName"));

    const fillPresets = (cat) => {
      const current = playing();
      const showsCurrent = current && categoryOf(current) === cat;
      preset.replaceChildren();
      if (!showsCurrent) {
        const placeholder = new Option(cat === undefined || !byCategory.has(cat) ? (store.get("presetName") || choose) : choose, "");
        placeholder.className = "placeholder";
        preset.append(placeholder);
      }
      for (const entry of byCategory.get(cat) || []) {
        const first = firstOfName(entry.name);
        if (first === entry) {
          preset.append(new Option(entry.name, entry.name));
        } else {
          // A name loads the first preset listed under it: a later one of the same name cannot be
          // loaded, and is shown as such.
          const option = new Option(`${entry.name} (see ${categoryOf(first)})`, "");
          option.disabled = true;
          preset.append(option);
        }
      }
      // Under the user's own preset that plays: rename, move or delete it (factory presets stay).
      if (showsCurrent && isUserPreset(current)) {
        const line = new Option("", "");
        line.disabled = true;
        line.className = "separator";
        preset.append(line);
        for (const [action, text] of [["rename", `Rename or move \u201C${current.name}\u201D\u2026`], ["delete", `Delete \u201C${current.name}\u201D\u2026`]]) {
          const option = new Option(text, "");
          option.dataset.action = action;
          option.className = "action";
          preset.append(option);
        }
      }
      preset.value = showsCurrent ? current.name : "";
      categoryShown.show();
      presetShown.show();
    };

    const isUserPreset = (entry) => {
      const path = (entry.categoryPath || []).join("/");
      return userEntries.some((u) => u.name === entry.name && (u.categoryPath || []).join("/") === path);
    };

    const showSelection = () => {
      const current = playing();
      if (current) category.value = categoryOf(current);
      fillPresets(current ? categoryOf(current) : category.value);
    };

    const refreshUndo = () => call("getUndoRedoState").then((s) => store.set("undo", s)).catch(() => {});
    ctx.refreshUndo = refreshUndo;

    const load = (name) => call("loadPreset", name).then((json) => {
      store.set("preset", parsePreset(json));
      store.set("presetName", name);
      refreshUndo();
    });
    ctx.loadPreset = load;

    category.addEventListener("change", () => fillPresets(category.value));
    preset.addEventListener("change", () => {
      const option = preset.options[preset.selectedIndex];
      if (option && option.dataset.action) {
        // An action, not a preset: the list goes back to what plays.
        const current = playing();
        preset.value = current ? current.name : "";
        presetShown.show();
        if (current && ctx.manage) ctx.manage.open(current, option.dataset.action);
        return;
      }
      if (preset.value) load(preset.value);
    });

    // From what plays; from the ends when nothing listed plays.
    const step = (delta) => {
      if (!ordered.length) return;
      const i = ordered.indexOf(playing());
      const from = i >= 0 ? i : delta > 0 ? -1 : ordered.length;
      load(ordered[(from + delta + ordered.length) % ordered.length].name);
    };
    prev.addEventListener("click", () => step(-1));
    next.addEventListener("click", () => step(1));

    // After a step back or forth: while a preset is edited the edit panel shows the working preset
    // the step put back; a modulator removed or put back shows in the sidebar.
    const afterHistory = () => {
      refreshUndo();
      if (ctx.edit && ctx.edit.afterHistory) ctx.edit.afterHistory();
      if (ctx.relistModulators) ctx.relistModulators();
    };
    const stepBack = () => call("undo").then(afterHistory);
    const stepForth = () => call("redo").then(afterHistory);
    undo.addEventListener("click", stepBack);
    redo.addEventListener("click", stepForth);

    // The keys of every editor: Ctrl+Z, and Ctrl+Shift+Z or Ctrl+Y, wherever the focus is but in a
    // text field (which keeps them for its own text).
    document.addEventListener("keydown", (e) => {
      if (!(e.ctrlKey || e.metaKey) || e.altKey || e.defaultPrevented || typingIn(e.target)) return;
      // The buttons may not show a step just made yet: the keys ask the plug-in all the same.
      const key = e.key.toLowerCase();
      const step = key === "z" ? (e.shiftKey ? stepForth : stepBack) : key === "y" && !e.shiftKey ? stepForth : null;
      if (!step) return;
      e.preventDefault();
      step();
    });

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

    // User preset files the plug-in skipped (unreadable, beyond its limits): said once, in the bar.
    const skipped = el("button", "notice", "Some user presets were skipped");
    skipped.hidden = true;
    const skippedLines = [];
    ctx.noteLogLine = (line) => {
      if (!/^(Skipped (a )?user preset|Stopped reading user presets)/.test(line)) return;
      skippedLines.push(line);
      skipped.title = `${skippedLines.join("\n")}\n\n(Click to dismiss; the log keeps the details.)`;
      if (skippedLines.length === 1) skipped.hidden = false;
      const many = skippedLines.some((l) => l.startsWith("Stopped"));
      skipped.textContent = many ? "User preset files skipped"
        : skippedLines.length === 1 ? "1 user preset file skipped" : `${skippedLines.length} user preset files skipped`;
    };
    skipped.addEventListener("click", () => { skipped.hidden = true; });
    clip.before(skipped);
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
      // Categories in alphabetical order (the user's among the factory ones), presets as listed.
      byCategory = new Map([...byCategory].sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0)));
      ordered = [...byCategory.values()].flat().filter((e) => firstOfName(e.name) === e);
      category.replaceChildren(...[...byCategory.keys()].map((c) => new Option(c, c)));
      showSelection();
    };
    // The list, and which of its presets are the user's own.
    ctx.refreshPresets = () => Promise.all([call("getPresetNames"), call("getUserPresets")]).then(([list, own]) => {
      userEntries = Array.isArray(own) ? own : [];
      showList(list);
    });
    // The categories presets are in, for saving beside them.
    ctx.presetCategories = () => [...new Set(["User", ...entries.map((e) => (e.categoryPath || []).join("/")).filter(Boolean)])];
    ctx.userPresetEntries = () => userEntries;
    ctx.presetEntries = () => entries;
    ctx.playingEntry = playing;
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
