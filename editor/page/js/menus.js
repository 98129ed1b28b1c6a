// Choice lists open the page's own menu, in the page's colours, instead of the system's (which the
// page cannot style). The list element stays what it is: a pick sets its value and fires "input"
// and "change", as a pick in the system's menu does; its keys (arrows on a closed list) stay too.
import { el } from "./controls.js";
import { hideHint } from "./hints.js";

/** Places a menu (already in the page) below its anchor where it fits, else above it, at least
    least and at most most pixels high (it scrolls when longer); wanted is the height that counts
    as fitting below. */
export function placeMenu(menu, anchor, { wanted, least, most }) {
  const box = anchor.getBoundingClientRect();
  const below = window.innerHeight - box.bottom - 4;
  const above = box.top - 4;
  const room = below >= Math.min(menu.scrollHeight, wanted) || below >= above ? below : above;
  menu.style.maxHeight = `${Math.max(least, Math.min(most, room))}px`;
  menu.style.minWidth = `${box.width}px`;
  const height = menu.getBoundingClientRect().height;
  menu.style.top = `${room === below ? box.bottom + 2 : box.top - 2 - height}px`;
  menu.style.left = `${Math.max(2, Math.min(box.left, window.innerWidth - menu.getBoundingClientRect().width - 2))}px`;
}

let shown = null;

function close() {
  if (!shown) return;
  shown.menu.remove();
  shown.select.classList.remove("open");
  shown = null;
}

function pick(select, index) {
  close();
  if (index < 0 || select.options[index].disabled || index === select.selectedIndex) return;
  select.selectedIndex = index;
  select.dispatchEvent(new Event("input", { bubbles: true }));
  select.dispatchEvent(new Event("change", { bubbles: true }));
}

function open(select) {
  close();
  // No hint over an open menu.
  hideHint();
  const menu = el("div", "menu");
  menu.setAttribute("role", "listbox");
  const items = [...select.options].map((option, i) => {
    const item = el("div", "item", option.textContent);
    if (option.disabled) item.classList.add("disabled");
    if (option.className) item.classList.add(option.className);
    if (i === select.selectedIndex) item.classList.add("selected");
    item.addEventListener("mouseenter", () => highlight(i));
    item.addEventListener("mouseup", () => pick(select, i));
    menu.append(item);
    return item;
  });
  document.body.append(menu);

  placeMenu(menu, select, { wanted: 200, least: 60, most: 360 });

  let current = select.selectedIndex;
  const highlight = (i) => {
    if (items[current]) items[current].classList.remove("active");
    current = i;
    if (items[current]) {
      items[current].classList.add("active");
      items[current].scrollIntoView({ block: "nearest" });
    }
  };
  // A list's own entries at its end (a user preset's rename and delete) come into view with the
  // choice, when both fit.
  const last = items[items.length - 1];
  if (last && last.classList.contains("action")) last.scrollIntoView({ block: "nearest" });
  highlight(current);
  select.classList.add("open");
  shown = { menu, select, items, move: (d) => {
    let i = current;
    do i += d; while (items[i] && select.options[i].disabled);
    if (items[i]) highlight(i);
  }, pick: () => pick(select, current) };
}

/** Makes every choice list of the page open the page's menu. */
export function installMenus() {
  document.addEventListener("mousedown", (e) => {
    if (shown && shown.menu.contains(e.target)) { e.preventDefault(); return; }
    const select = e.target instanceof Element ? e.target.closest("select") : null;
    const wasOpen = shown && shown.select === select;
    close();
    if (!select || select.disabled || e.button !== 0) return;
    e.preventDefault();
    select.focus({ preventScroll: true });
    if (!wasOpen) open(select);
  }, true);

  document.addEventListener("keydown", (e) => {
    if (shown) {
      const keys = { ArrowDown: () => shown.move(1), ArrowUp: () => shown.move(-1), Enter: () => shown.pick(), " ": () => shown.pick(),
                     Escape: close, Tab: close };
      const action = keys[e.key];
      if (!action) return;
      if (e.key !== "Tab") { e.preventDefault(); e.stopPropagation(); }
      action();
      return;
    }
    const select = e.target instanceof Element && e.target.matches("select") ? e.target : null;
    if (select && !select.disabled && (e.key === "Enter" || e.key === " " || e.key === "F4" || (e.altKey && e.key === "ArrowDown"))) {
      e.preventDefault();
      open(select);
    }
  }, true);

  // Anything that moves the list away closes its menu.
  window.addEventListener("resize", close);
  window.addEventListener("blur", close);
  document.addEventListener("scroll", (e) => { if (shown && !shown.menu.contains(e.target)) close(); }, true);
}
