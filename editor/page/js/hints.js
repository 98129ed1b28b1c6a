// Hints: short texts the page draws in its own look when the pointer rests on a control whose name
// does not explain itself. The browser's own tooltips are never used: WebKit draws them from
// "title" over the page's menus, where they take the click meant for the entry under them. A title
// set anywhere in the page becomes the element's hint before the pointer can rest on it (the
// attribute is moved at once), so panels may go on setting titles.
//
// A hint shows after the pointer rests on its element, never while a menu is open, and goes with a
// press, a key, the wheel or a scroll that moves the element; it never takes the pointer (a press
// goes to what is under it).
const restMs = 550;

let tip = null;
let timer = 0;
let over = null;
/** The hint of the element under the pointer was ended (a press, a key …): it comes back only on
 *  another element. */
let ended = false;
/** Where the pointer was last seen (null: not yet). */
let pointer = null;

/** A menu of the page (a choice list's or a text field's suggestions) is open. */
const menuOpen = () => !!document.querySelector(".menu");

/** Gives an element a hint (or takes it away with an empty text). */
export function setHint(element, text) {
  if (text) element.dataset.hint = text;
  else delete element.dataset.hint;
}

/** Hides the hint shown (or about to show). */
export function hideHint() {
  clearTimeout(timer);
  timer = 0;
  if (tip && !tip.hidden) tip.hidden = true;
}

function show(target) {
  timer = 0;
  if (menuOpen() || !target.isConnected || !target.dataset.hint) return;
  tip.textContent = target.dataset.hint;
  tip.style.left = "0px";
  tip.style.top = "0px";
  tip.hidden = false;
  // Below the pointer where it fits, else above it; always inside the window.
  const { width, height } = tip.getBoundingClientRect();
  const { x, y } = pointer || { x: 0, y: 0 };
  let top = y + 20;
  if (top + height > window.innerHeight - 2) top = y - 10 - height;
  top = Math.max(2, Math.min(top, window.innerHeight - height - 2));
  const left = Math.max(2, Math.min(x - 10, window.innerWidth - width - 2));
  tip.style.left = `${Math.round(left)}px`;
  tip.style.top = `${Math.round(top)}px`;
}

function adopt(node) {
  if (!node.hasAttribute("title")) return;
  const text = node.getAttribute("title");
  node.removeAttribute("title");
  setHint(node, text);
}

/** Draws the page's hints and keeps the browser's tooltips away, from now on. */
export function installHints() {
  tip = document.createElement("div");
  tip.className = "hint-tip";
  tip.setAttribute("role", "tooltip");
  tip.hidden = true;
  document.body.append(tip);

  document.querySelectorAll("[title]").forEach(adopt);
  new MutationObserver((records) => {
    for (const record of records) {
      if (record.type === "attributes") adopt(record.target);
      else for (const node of record.addedNodes) {
        if (node.nodeType !== Node.ELEMENT_NODE) continue;
        adopt(node);
        node.querySelectorAll("[title]").forEach(adopt);
      }
    }
  }).observe(document.documentElement, { subtree: true, childList: true, attributes: true, attributeFilter: ["title"] });

  // Only a pointer that moved onto an element brings its hint: the web view also reports a pointer
  // that stands still when the page moves under it (as when it opens under the pointer).
  document.addEventListener("mousemove", (e) => {
    const moved = !!pointer && (pointer.x !== e.clientX || pointer.y !== e.clientY);
    pointer = { x: e.clientX, y: e.clientY };
    const target = e.target instanceof Element && !e.target.closest(".menu") ? e.target.closest("[data-hint]") : null;
    if (target !== over) {
      hideHint();
      over = target;
      ended = false;
    }
    if (over && moved && !ended && !timer && tip.hidden && !menuOpen()) timer = setTimeout(() => show(over), restMs);
  }, true);
  // A press, a key, the wheel or a scroll ends it; it comes back only on another element.
  const end = () => { hideHint(); ended = true; };
  for (const type of ["mousedown", "pointerdown", "keydown", "wheel"]) document.addEventListener(type, end, true);
  // A scroll ends it only when it moves the element (a list scrolling elsewhere in the page does not).
  document.addEventListener("scroll", (e) => {
    const scrolled = e.target instanceof Node ? e.target : null;
    if (!scrolled || scrolled === document || (over && scrolled.contains(over))) end();
  }, true);
  document.documentElement.addEventListener("mouseleave", () => { hideHint(); over = null; });
  window.addEventListener("blur", () => { hideHint(); over = null; });
}
