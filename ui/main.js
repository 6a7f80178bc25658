// Page start: theme first, then the chrome, then the terminal inside the application or the
// fallback outside it.
import { inApp, invoke, Channel } from "./bridge.js";
import { renderChrome } from "./chrome.js";
import { Terminal } from "./editor.js";
import { initialTheme, DEFAULT_THEME, STORAGE_KEY } from "./themes.js";

function readStored() {
  try {
    return localStorage.getItem(STORAGE_KEY);
  } catch {
    return null;
  }
}

const rootEl = document.documentElement;
rootEl.dataset.theme = readStored() || DEFAULT_THEME;
const theme = initialTheme(rootEl.dataset.theme, readStored);

let terminal = null;
const { pane, showRunning } = renderChrome(document.getElementById("root"), {
  theme,
  mode: "shell",
  onMode(mode) {
    terminal?.setMode(mode);
    setTimeout(() => terminal?.focus(), 0);
  },
});

function ready() {
  rootEl.dataset.ready = "true";
  window.dispatchEvent(new Event("balgin:ready"));
}

if (await inApp) {
  const host = document.createElement("div");
  host.className = "xterm-host";
  host.tabIndex = 0;
  pane.append(host);
  terminal = new Terminal(host, { mode: "shell", invoke, Channel, showRunning });
  await terminal.start();
} else {
  const fallback = document.createElement("pre");
  fallback.className = "term";
  fallback.textContent = "Balgin — runs in the native app.";
  pane.append(fallback);
}
ready();
