// The window around the terminal: title bar with the brand, the mode tabs and the theme
// selector, the terminal pane, and the status bar.
import { THEMES, STORAGE_KEY } from "./themes.js";
import { windowShortcut } from "./shortcuts.js";

function el(tag, props = {}, ...children) {
  const node = document.createElement(tag);
  for (const [k, v] of Object.entries(props)) {
    if (k === "class") node.className = v;
    else if (k.startsWith("aria-") || k === "role" || k === "type" || k === "title" || k === "id") node.setAttribute(k, v);
    else node[k] = v;
  }
  node.append(...children);
  return node;
}

// Builds the chrome into root. onMode(mode) is called whenever the mode changes;
// focusTerminal() gives the keyboard back to the terminal; zoom(step) changes its font size.
// Returns the element the terminal goes into.
// onShortcut(what) takes the window's keys the chrome does not handle itself ("search",
// "settings"); onTheme(name) hears of a theme chosen in the selector.
export function renderChrome(root, { theme, mode, onMode, focusTerminal = () => {}, zoom = () => {}, onShortcut = () => {}, onTheme = () => {} }) {
  const PANEL = "terminal-panel";
  const tabs = [
    ["shell", "Shell"],
    ["assistant", "✦ Assistant"],
  ].map(([value, label]) => {
    const tab = el("button", { type: "button", role: "tab", id: `tab-${value}`, "aria-controls": PANEL, textContent: label });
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
  const panel = el("div", { class: "term-panel", role: "tabpanel", id: PANEL });
  const pane = el("main", { class: "pane-term" }, panel);
  // A running program's title (OSC 0 or 2) takes the tag line's place while it runs; the view
  // names the document after it, and the window follows the document's title.
  const tag = el("span", { class: "tag", textContent: "AI-native terminal" });
  const programTitle = el("span", { class: "program-title", hidden: true });
  const titlebar = el(
    "header",
    { class: "titlebar" },
    el("h1", { class: "brand", textContent: "Balgin" }),
      tag,
      programTitle,
      el("span", { class: "spacer" }),
    el("div", { class: "modeseg", role: "tablist", "aria-label": "Interaction mode" }, ...tabs),
    select,
  );
  root.append(
    titlebar,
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

  const showTitle = () => {
    const title = document.title && document.title !== "Balgin" ? document.title : "";
    if (programTitle.textContent === title && programTitle.hidden === !title) return;
    programTitle.textContent = title;
    programTitle.title = title;
    programTitle.hidden = !title;
    tag.hidden = Boolean(title);
  };
  if (typeof MutationObserver !== "undefined" && document.head) {
    new MutationObserver(showTitle).observe(document.head, { subtree: true, childList: true, characterData: true });
  }

  let current = mode;
  const selectedTab = () => tabs.find((tab) => tab.dataset.mode === current);
  const showMode = () => {
    tabs.forEach((tab) => {
      const on = tab.dataset.mode === current;
      tab.classList.toggle("on", on);
      tab.setAttribute("aria-selected", String(on));
      // Roving tab index: Tab reaches the tab list once, at the selected tab.
      tab.tabIndex = on ? 0 : -1;
    });
    panel.setAttribute("aria-labelledby", selectedTab().id);
    modeText.textContent = current === "assistant" ? "assistant · gated" : "shell · direct";
  };
  const setMode = (next) => {
    if (next === current) return;
    current = next;
    showMode();
    onMode(current);
  };
  showMode();
  // After the click is handled, so the button does not take the focus back.
  const backToTerminal = () => setTimeout(focusTerminal, 0);
  for (const tab of tabs) {
    tab.addEventListener("click", () => {
      setMode(tab.dataset.mode);
      backToTerminal();
    });
    // Arrow keys move between the tabs and select them; the focus stays in the list.
    tab.addEventListener("keydown", (ev) => {
      const i = tabs.indexOf(tab);
      const to = { ArrowRight: i + 1, ArrowLeft: i - 1, Home: 0, End: tabs.length - 1 }[ev.key];
      if (to === undefined || ev.ctrlKey || ev.altKey || ev.metaKey) return;
      ev.preventDefault();
      const next = tabs[(to + tabs.length) % tabs.length];
      setMode(next.dataset.mode);
      next.focus();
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
    onTheme(name);
    // The next key typed is meant for the shell, not for the selector's type-ahead.
    backToTerminal();
  });
  select.addEventListener("keydown", (ev) => {
    if (ev.key !== "Escape") return;
    ev.preventDefault();
    focusTerminal();
  });

  // Taken before the terminal's own key handling, so none of these reaches a program.
  window.addEventListener(
    "keydown",
    (ev) => {
      const what = windowShortcut(ev);
      if (!what) return;
      ev.preventDefault();
      ev.stopPropagation();
      if (what === "toggle-mode") setMode(current === "shell" ? "assistant" : "shell");
      else if (["search", "settings", "prompt-previous", "prompt-next", "select-output"].includes(what)) onShortcut(what);
      else if (what === "switch-region") {
        if (titlebar.contains(document.activeElement)) focusTerminal();
        else selectedTab().focus();
      } else zoom({ "font-bigger": 1, "font-smaller": -1, "font-normal": 0 }[what]);
    },
    true,
  );

  return {
    pane: panel,
    setTheme(name) {
      if (!THEMES.includes(name) && ![...select.options].some((o) => o.value === name)) {
        select.append(el("option", { value: name, textContent: name, hidden: true }));
      }
      select.value = name;
    },
    showRunning(text) {
      runningText.textContent = text;
    },
  };
}
