// The plug-in's log: the newest line in a bar, the recent lines when opened.
import { el } from "../controls.js";

const keep = 300;

export default {
  slot: "log-slot",

  mount(slot, ctx) {
    const root = el("div", "log collapsed");
    const bar = el("div", "bar");
    const toggle = el("span", "label", "LOG \u25B8");
    const last = el("span", "last", "");
    bar.append(toggle, last);
    const lines = el("div", "lines");
    root.append(bar, lines);
    slot.append(root);

    bar.addEventListener("click", () => {
      const collapsed = root.classList.toggle("collapsed");
      toggle.textContent = collapsed ? "LOG \u25B8" : "LOG \u25BE";
      lines.scrollTop = lines.scrollHeight;
    });

    ctx.addLogLine = (text) => {
      last.textContent = text;
      const line = el("div", "", text);
      lines.append(line);
      while (lines.childElementCount > keep) lines.firstChild.remove();
      if (!root.classList.contains("collapsed")) lines.scrollTop = lines.scrollHeight;
    };
  },
};
