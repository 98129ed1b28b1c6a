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

/** Reports the page's script errors to the plug-in. */
export function reportScriptErrors() {
  const report = (message, source, line, column, stack) =>
    call("reportJsError", {
      message: String(message),
      source: source || "",
      line: line || 0,
      column: column || 0,
      stack: stack || "",
      userAgent: navigator.userAgent,
    }).catch(() => {});
  window.addEventListener("error", (e) => report(e.message, e.filename, e.lineno, e.colno, e.error && e.error.stack));
  window.addEventListener("unhandledrejection", (e) => {
    const reason = e.reason || {};
    report(reason.message || String(reason), "", 0, 0, reason.stack);
  });
}
