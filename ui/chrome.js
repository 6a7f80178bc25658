// The window around the terminal: title bar with the brand, the mode tabs and the theme
// selector, the terminal pane, and the status bar.
import { THEMES, STORAGE_KEY } from "./themes.js";

function el(tag, props = {}, ...children) {
  const node = document.createElement(tag);
  for (const [k, v] of Object.entries(props)) {
    if (k === "class") node.className = v;
    else if (k.startsWith("aria-") || k === "role" || k === "type" || k === "title") node.setAttribute(k, v);
    else node[k] = v;
  }
  node.append(...children);
  return node;
}

// Builds the chrome into root. onMode(mode) is called after a tab changes the mode.
export function renderChrome(root, { theme, mode, onMode }) {
  const tabs = [
    ["shell", "Shell"],
    ["assistant", "✦ Assistant"],
  ].map(([value, label]) => {
    const tab = el("button", { type: "button", role: "tab", textContent: label });
    tab.dataset.mode = value;
    return tab;
  });

  const select = el("select", { class: "theme-select", "aria-label": "Theme", title: "Theme" });
  for (const name of THEMES) select.append(el("option", { value: name, textContent: name }));
  // A stored name outside the list still shows as the selected entry.
  if (!THEMES.includes(theme)) select.append(el("option", { value: theme, textContent: theme, hidden: true }));
  select.value = theme;

  const modeText = el("span", { class: "mode" });
  const runningText = el("span", { class: "running", role: "status" });
  const pane = el("main", { class: "pane-term" });
  root.append(
    el(
      "header",
      { class: "titlebar" },
      el("span", { class: "brand", textContent: "Balgin" }),
      el("span", { class: "tag", textContent: "AI-native terminal" }),
      el("span", { class: "spacer" }),
      el("div", { class: "modeseg", role: "tablist", "aria-label": "Interaction mode" }, ...tabs),
      select,
    ),
    pane,
    el(
      "footer",
      { class: "statusbar" },
      el("span", {}, "control plane: ", el("b", { class: "ok", textContent: "intrinsic" })),
      el("span", { class: "spacer" }),
      runningText,
      modeText,
    ),
  );

  let current = mode;
  const showMode = () => {
    tabs.forEach((tab) => {
      const on = tab.dataset.mode === current;
      tab.classList.toggle("on", on);
      tab.setAttribute("aria-selected", String(on));
    });
    modeText.textContent = current === "assistant" ? "assistant · gated" : "shell · direct";
  };
  showMode();
  for (const tab of tabs) {
    tab.addEventListener("click", () => {
      current = tab.dataset.mode;
      showMode();
      onMode(current);
    });
  }

  select.addEventListener("change", () => {
    const name = select.value;
    document.documentElement.dataset.theme = name;
    try {
      localStorage.setItem(STORAGE_KEY, name);
    } catch {
      // Kept for this run only.
    }
  });

  return {
    pane,
    showRunning(text) {
      runningText.textContent = text;
    },
  };
}
