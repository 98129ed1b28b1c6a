// A click can reach the page ahead of keys typed before it. WebKit hands the page one key at a time,
// the next once the page has taken the one before, while a click goes over at once: on a busy
// machine "My Vocal B" typed and SAVE clicked within a fifth of a second arrived as "My Vocal", the
// click, then " B" (with the focus on SAVE by then, where the keys did nothing, and a space pressed
// SAVE again). So a button that acts on what was just typed keeps the focus where the typing goes,
// and acts once the keys on their way have come: when none has come for a while.

const quietMs = 200;
const longestMs = 2000;
let lastKeyAt = 0;

const isTextField = (e) => e instanceof HTMLElement && (e.matches("textarea, input:not([type]), input[type=text], input[type=search], input[type=number]") || e.isContentEditable);

for (const type of ["keydown", "keyup", "input"]) document.addEventListener(type, () => { lastKeyAt = performance.now(); }, true);

/** True while the focus is in a field the user types into. */
export const typingIn = (element = document.activeElement) => isTextField(element);

/** A press on the button leaves the focus in the text field that has it: keys still on their way
 *  land there, not on the button. */
export function keepsTheFocus(button) {
  button.addEventListener("mousedown", (e) => { if (typingIn()) e.preventDefault(); });
}

/** Resolves once no key has come for a while (and at least that long after the call), at most two
 *  seconds after it. */
export function afterTyping() {
  const start = performance.now();
  return new Promise((resolve) => {
    const check = () => {
      const now = performance.now();
      const since = now - Math.max(lastKeyAt, start);
      if (since >= quietMs || now - start >= longestMs) resolve();
      else setTimeout(check, quietMs - since);
    };
    setTimeout(check, quietMs);
  });
}

// A press of the mouse can also move the focus ahead of keys typed before it: into another field,
// onto a button (where a space would press it) or away from any field. Every key carries the time
// it was pressed, so a key pressed before the last press of the mouse, arriving after it, goes to the
// field the typing was in when the mouse was pressed. Only a press in the middle of typing counts,
// only keys that come within two seconds of it, and only times that read as times of this page's
// clock (a key is never pressed after it arrives); only what types text is carried over, a
// character or Backspace.
let pressedAt = -Infinity;
let typedInto = null;

const plausible = (timeStamp, now) => timeStamp <= now + 1 && now - timeStamp < longestMs;

document.addEventListener("mousedown", (e) => {
  const now = performance.now();
  const typing = typingIn() && now - lastKeyAt < longestMs && plausible(e.timeStamp, now);
  pressedAt = e.timeStamp;
  typedInto = typing ? document.activeElement : null;
}, true);

function typeLate(field, key) {
  let start = null;
  let end = null;
  try { start = field.selectionStart; end = field.selectionEnd; } catch { /* a field without a caret */ }
  const insert = key !== "Backspace";
  if (start === null || end === null) {
    field.value = insert ? field.value + key : field.value.slice(0, -1);
  } else if (insert) {
    field.setRangeText(key, start, end, "end");
  } else if (start !== end || start > 0) {
    field.setRangeText("", start === end ? start - 1 : start, end, "end");
  }
  field.dispatchEvent(new InputEvent("input", { bubbles: true, inputType: insert ? "insertText" : "deleteContentBackward", data: insert ? key : null }));
}

document.addEventListener("keydown", (e) => {
  const field = typedInto;
  if (field === null || field === document.activeElement) return;
  const now = performance.now();
  if (e.timeStamp >= pressedAt || !plausible(e.timeStamp, now) || now - pressedAt > longestMs) return;
  if (!field.isConnected || field.disabled || field.readOnly || !("value" in field)) return;
  if (e.ctrlKey || e.metaKey || e.altKey || e.isComposing) return;
  if ([...e.key].length !== 1 && e.key !== "Backspace") return;
  e.preventDefault();
  e.stopImmediatePropagation();
  typeLate(field, e.key);
}, true);
