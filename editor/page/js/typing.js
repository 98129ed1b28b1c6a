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
