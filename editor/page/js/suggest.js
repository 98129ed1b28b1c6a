// Suggestions for a text field, in the page's own menu (the browser's list for an input is a white
// box the page cannot style, and it lies over the controls below the field). The field stays what
// it is: a pick sets its value and fires "input" and "change", as typing and leaving it does.
// The list opens on a click into the field, ArrowDown or typing, shows the suggestions that contain
// what is typed, and closes on a pick, Enter, Esc, Tab or when the field loses the focus.
import { el } from "./controls.js";
import { hideHint } from "./hints.js";
import { placeMenu } from "./menus.js";

/** Offers `suggestions()` (a list of texts) under the input. */
export function attachSuggestions(input, suggestions) {
  input.setAttribute("autocomplete", "off");
  let menu = null;
  let items = [];
  let active = -1;

  const close = () => {
    if (!menu) return;
    menu.remove();
    menu = null;
    items = [];
    active = -1;
  };

  const highlight = (i) => {
    if (items[active]) items[active].classList.remove("active");
    active = i;
    if (items[active]) {
      items[active].classList.add("active");
      items[active].scrollIntoView({ block: "nearest" });
    }
  };

  const pick = (text) => {
    close();
    if (input.value === text) return;
    input.value = text;
    input.dispatchEvent(new Event("input", { bubbles: true }));
    input.dispatchEvent(new Event("change", { bubbles: true }));
  };

  const open = (filtered) => {
    close();
    const typed = input.value.trim().toLowerCase();
    const all = [...new Set(suggestions() || [])];
    const shown = filtered && typed ? all.filter((t) => t.toLowerCase().includes(typed)) : all;
    if (!shown.length || (shown.length === 1 && shown[0] === input.value)) return;
    hideHint();
    menu = el("div", "menu suggestions");
    menu.setAttribute("role", "listbox");
    items = shown.map((text, i) => {
      const item = el("div", "item", text);
      if (text === input.value) item.classList.add("selected");
      item.addEventListener("mouseenter", () => highlight(i));
      // The field keeps the focus: a press on an entry does not blur it.
      item.addEventListener("mousedown", (e) => e.preventDefault());
      item.addEventListener("mouseup", () => pick(text));
      menu.append(item);
      return item;
    });
    document.body.append(menu);
    placeMenu(menu, input, { wanted: 120, least: 48, most: 240 });
  };

  input.addEventListener("mousedown", () => { if (!menu) setTimeout(() => open(false)); });
  input.addEventListener("input", () => open(true));
  input.addEventListener("blur", close);
  input.addEventListener("keydown", (e) => {
    if (!menu) {
      if (e.key === "ArrowDown") { open(false); e.preventDefault(); }
      return;
    }
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      const d = e.key === "ArrowDown" ? 1 : -1;
      highlight(Math.max(0, Math.min(items.length - 1, active + d)));
      e.preventDefault();
    } else if (e.key === "Enter" && items[active]) {
      pick(items[active].textContent);
      e.preventDefault();
    } else if (e.key === "Escape") {
      // Closes the list only; the field keeps what was typed.
      close();
      e.preventDefault();
      e.stopPropagation();
    } else if (e.key === "Enter" || e.key === "Tab") {
      close();
    }
  });
  // Anything that moves the field away closes the list.
  window.addEventListener("resize", close);
  document.addEventListener("scroll", (e) => { if (menu && !menu.contains(e.target)) close(); }, true);
  return { close, isOpen: () => !!menu };
}
