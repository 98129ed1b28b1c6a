// The page's one door to the plug-in: native functions, events, relays and resources, over JUCE's
// own bridge module.
import * as Juce from "../juce/index.js";

const nativeCache = new Map();

/** Calls a native function of the plug-in; resolves with its answer. */
export function call(name, ...args) {
  let fn = nativeCache.get(name);
  if (!fn) {
    fn = Juce.getNativeFunction(name);
    nativeCache.set(name, fn);
  }
  return fn(...args);
}

/** A sender for fast streams of calls (a drag, a slider): at most one call of each key is on its
 *  way at a time, and while one is, only the newest arguments wait; the calls in between are
 *  dropped, since each one carries the whole value. `send(key, name, ...args)` resolves with the
 *  answer of the call that carried those arguments, or undefined when newer ones replaced them. */
export function createLatestSender(callNative = call) {
  const lanes = new Map();

  const pump = (key, lane) => {
    const next = lane.waiting;
    lane.waiting = null;
    lane.busy = true;
    callNative(next.name, ...next.args)
      .then(next.resolve, (error) => { next.resolve(undefined); reportError(error); })
      .finally(() => {
        lane.busy = false;
        if (lane.waiting) pump(key, lane);
        else lanes.delete(key);
      });
  };

  const send = (key, name, ...args) => new Promise((resolve) => {
    let lane = lanes.get(key);
    if (!lane) lanes.set(key, (lane = { busy: false, waiting: null }));
    if (lane.waiting) lane.waiting.resolve(undefined);
    lane.waiting = { name, args, resolve };
    if (!lane.busy) pump(key, lane);
  });

  /** Resolves once every call sent so far has been answered. */
  const settled = () => new Promise((resolve) => {
    const check = () => (lanes.size ? setTimeout(check, 5) : resolve());
    check();
  });

  return { send, settled };
}

/** Listens to an event the plug-in pushes; returns a function that stops listening. */
export function on(eventId, listener) {
  const token = window.__JUCE__.backend.addEventListener(eventId, listener);
  return () => window.__JUCE__.backend.removeEventListener(token);
}

export const sliderRelay = (name) => Juce.getSliderState(name);
export const toggleRelay = (name) => Juce.getToggleState(name);

/** The first value the plug-in handed over under this initialisation key, or undefined. */
export function initialisationValue(key) {
  const values = window.__JUCE__.initialisationData[key];
  return Array.isArray(values) ? values[0] : undefined;
}

/** The address of a resource the plug-in serves ("spectrumData.json"). */
export const resourceAddress = (path) => Juce.getBackendResourceAddress(path);

/** Tells the host which parameter is under the mouse (elements carry data-parameter-index). */
export function trackParameterUnderMouse() {
  const updater = new Juce.ControlParameterIndexUpdater("data-parameter-index");
  document.addEventListener("mousemove", (event) => updater.handleMouseMove(event));
}

/** Where a stack's first frame points ("name@address:line:column" in WebKit, "at name
 *  (address:line:column)" elsewhere): {source, line, column}, or null. */
export function firstFrame(stack) {
  const match = /(\S+?):(\d+):(\d+)\)?\s*$/m.exec(String(stack || "").split("\n").find((l) => /:\d+:\d+/.test(l)) || "");
  if (!match) return null;
  const source = match[1].replace(/^.*?@/, "").replace(/^\(/, "").replace(/^at\s+/, "");
  return { source, line: Number(match[2]), column: Number(match[3]) };
}

function report(message, source, line, column, stack) {
  call("reportJsError", {
    message: String(message),
    source: source || "",
    line: line || 0,
    column: column || 0,
    stack: stack || "",
    userAgent: navigator.userAgent,
  }).catch(() => {});
}

/** Reports an error the page caught itself (a failed native call, for one). */
export function reportError(error) {
  const e = error instanceof Error ? error : new Error(String(error));
  const frame = firstFrame(e.stack) || {};
  report(`${e.name}: ${e.message}`, frame.source, frame.line, frame.column, e.stack);
}

/** Reports the page's script errors to the plug-in. */
export function reportScriptErrors() {
  window.addEventListener("error", (e) => {
    const stack = e.error && e.error.stack;
    const frame = e.filename ? { source: e.filename, line: e.lineno, column: e.colno } : firstFrame(stack) || {};
    report(e.message, frame.source, frame.line, frame.column, stack);
  });
  // A rejected promise carries no position: its stack's first frame names it.
  window.addEventListener("unhandledrejection", (e) => {
    const reason = e.reason;
    const isError = reason instanceof Error;
    const stack = isError ? reason.stack : "";
    const frame = firstFrame(stack) || {};
    const message = isError ? `Unhandled rejection: ${reason.name}: ${reason.message}` : `Unhandled rejection: ${String(reason)}`;
    report(message, frame.source, frame.line, frame.column, stack);
  });
}
