// The user's own presets: the one that plays can be renamed, moved to another category, or moved to
// the desktop's trash (from where a file manager puts it back). Opened from the preset list, whose
// last entries offer it under a user preset that plays; factory presets are never touched. The bar takes the edit bar's place and looks
// like it: name, category, then the actions. Nothing replaces another preset without the question a
// save asks, and a delete asks first; Cancel is where the keys are and Esc cancels.
import { call, reportError } from "../bridge.js";
import { el } from "../controls.js";
import { attachSuggestions } from "../suggest.js";
import { afterTyping, keepsTheFocus } from "../typing.js";
import { categoryProblem, explainRefusal, piecesOf, sortedCategories, spelledAsExisting } from "../categories.js";

const quoted = (text) => `\u201C${text}\u201D`;
const shownCategory = (path) => piecesOf(path).join(" / ") || "Uncategorised";

export default {
  slot: "manage-slot",

  mount(slot, ctx) {
    const { store } = ctx;
    const bar = el("div", "edit-bar manage-bar");
    const line = el("div", "line");
    const badge = el("span", "badge", "PRESET");
    const name = el("input", "name");
    name.type = "text";
    name.spellcheck = false;
    name.placeholder = "Preset name";
    name.title = "The preset's name";
    const categoryLabel = el("span", "label category-label", "CATEGORY");
    const category = el("input", "category");
    category.type = "text";
    category.spellcheck = false;
    category.title = "Category (folder) to keep it in; use / for subfolders";
    const known = () => (ctx.presetCategories ? ctx.presetCategories() : []);
    const suggestions = attachSuggestions(category, () => sortedCategories(known()));
    const apply = el("button", "save apply", "RENAME");
    keepsTheFocus(apply);
    const remove = el("button", "close delete", "DELETE");
    remove.title = "Move this preset to the desktop's trash";
    const close = el("button", "close leave", "CLOSE");
    close.title = "Close (Esc)";
    line.append(badge, name, categoryLabel, category, apply, remove, close);

    // A question in a line of its own, Cancel first: a replace or a delete.
    const ask = el("div", "line ask");
    ask.setAttribute("role", "alertdialog");
    const askText = el("span", "question", "");
    const askCancel = el("button", "close", "CANCEL");
    const askYes = el("button", "save replace", "");
    ask.append(askText, askCancel, askYes);
    ask.hidden = true;
    let answerAsk = null;
    const question = (text, yes) => new Promise((resolve) => {
      askText.textContent = text;
      askYes.textContent = yes;
      ask.hidden = false;
      answerAsk = (answer) => { ask.hidden = true; answerAsk = null; resolve(answer); };
      askCancel.focus();
    });
    askCancel.addEventListener("click", () => answerAsk && answerAsk(false));
    askYes.addEventListener("click", () => answerAsk && answerAsk(true));

    const message = el("div", "line message");
    const status = el("span", "status", "");
    message.append(status);
    message.hidden = true;
    bar.append(line, ask, message);
    slot.append(bar);
    slot.hidden = true;

    const say = (text, isError = false) => {
      status.textContent = text;
      status.title = text;
      status.classList.toggle("error", isError);
      message.hidden = !text;
    };

    let target = null; // the listed entry: {name, categoryPath}
    const targetCategory = () => (target ? (target.categoryPath || []).join("/") : "");
    const wanted = () => ({ name: name.value.trim(), where: spelledAsExisting(category.value.trim(), known()) || "User" });

    // The action says what it will do.
    const showAction = () => {
      if (!target) return;
      const { name: to, where } = wanted();
      const renames = to !== target.name, moves = where !== targetCategory();
      apply.textContent = renames && moves ? "RENAME & MOVE" : moves ? "MOVE" : "RENAME";
      apply.disabled = !renames && !moves;
      apply.title = moves ? `Move it to ${shownCategory(where)}${renames ? " under the new name" : ""} (Enter)` : "Rename it (Enter)";
    };
    name.addEventListener("input", showAction);
    category.addEventListener("input", showAction);
    category.addEventListener("change", showAction);

    const hide = () => {
      if (answerAsk) answerAsk(false);
      suggestions.close();
      target = null;
      slot.hidden = true;
      say("");
    };

    /** Opens the bar on a listed user preset; "delete" asks about the delete at once. */
    const open = (entry, action = "rename") => {
      if (store.get("mode") === "edit") return;
      if (ctx.edit && ctx.edit.hideNewForm) ctx.edit.hideNewForm();
      if (answerAsk) answerAsk(false);
      target = { name: entry.name, categoryPath: [...(entry.categoryPath || [])] };
      name.value = target.name;
      category.value = targetCategory();
      say("");
      slot.hidden = false;
      showAction();
      name.focus();
      name.select();
      if (action === "delete") run(deleteNow).catch(reportError);
    };

    // A name listed elsewhere would never load (a name loads the first preset listed under it).
    const clashOf = (to, where) => {
      const other = (ctx.presetEntries ? ctx.presetEntries() : []).find((e) => e.name === to
        && !(e.name === target.name && (e.categoryPath || []).join("/") === targetCategory())
        && piecesOf((e.categoryPath || []).join("/")).join("/") !== piecesOf(where).join("/"));
      return other ? `${quoted(to)} is already a preset in ${shownCategory((other.categoryPath || []).join("/"))}: choose another name.` : "";
    };

    const renameNow = async () => {
      if (!target || answerAsk) return;
      const { name: to, where } = wanted();
      name.value = to;
      category.value = where;
      showAction();
      if (apply.disabled) return;
      const problem = categoryProblem(where);
      if (problem) {
        say(problem, true);
        category.focus();
        return;
      }
      const clash = to ? clashOf(to, where) : "";
      if (clash) {
        say(clash, true);
        name.focus();
        return;
      }
      const from = { ...target };
      let result = await call("renameUserPreset", from.name, targetCategory(), to, where);
      if (result && !result.success && typeof result.replaces === "string") {
        say("");
        const replace = await question(`${quoted(result.replaces)} is already a preset in ${shownCategory(where)}. Replace it with this one?`, "REPLACE");
        if (!replace) {
          say("Nothing changed: the other preset is kept. Choose another name, or try again to replace it.");
          name.focus();
          return;
        }
        result = await call("renameUserPreset", from.name, targetCategory(), to, where, true);
      }
      if (!(result && result.success)) {
        say(explainRefusal((result && result.error) || "The preset was not renamed."), true);
        return;
      }
      // It keeps playing, under its new name, shown in its category.
      if (store.get("presetName") === from.name) store.set("presetName", result.name);
      if (ctx.refreshPresets) await ctx.refreshPresets().catch(reportError);
      hide();
    };

    const deleteNow = async () => {
      if (!target || answerAsk) return;
      const from = { ...target };
      say("");
      const yes = await question(`Move ${quoted(from.name)} (${shownCategory(targetCategory())}) to the desktop's trash? It can be put back from there.`, "DELETE");
      if (!yes) return;
      const result = await call("deleteUserPreset", from.name, (from.categoryPath || []).join("/"));
      if (!(result && result.success)) {
        say((result && result.error) || "The preset was not deleted.", true);
        return;
      }
      // What plays keeps playing; the list no longer offers it.
      if (ctx.refreshPresets) await ctx.refreshPresets().catch(reportError);
      hide();
    };

    let busy = false;
    const run = async (action) => {
      if (busy) return;
      busy = true;
      try {
        await action();
      } finally {
        busy = false;
      }
    };
    // What was typed before the click counts, however late its keys arrive.
    apply.addEventListener("click", () => run(async () => { await afterTyping(); await renameNow(); }).catch(reportError));
    remove.addEventListener("click", () => run(deleteNow).catch(reportError));
    close.addEventListener("click", hide);
    for (const field of [name, category]) {
      field.addEventListener("keydown", (e) => {
        if (e.key !== "Enter" || e.defaultPrevented || suggestions.isOpen()) return;
        e.preventDefault();
        apply.click();
      });
    }

    // Esc anywhere in the bar: the question's Cancel, else the bar closes (an open suggestion list
    // closes first, in the field's own handling).
    document.addEventListener("keydown", (e) => {
      if (e.key !== "Escape" || e.defaultPrevented || slot.hidden) return;
      if (answerAsk) { answerAsk(false); e.preventDefault(); return; }
      const inBar = e.target instanceof Node && slot.contains(e.target);
      if (!inBar && e.target instanceof HTMLElement && e.target.matches("input, textarea, select")) return;
      e.preventDefault();
      hide();
    });

    // Editing a preset takes this place.
    store.subscribe("mode", (mode) => { if (mode === "edit") hide(); });

    ctx.manage = { open, close: hide, isOpen: () => !slot.hidden };
  },
};
