// Page start: theme first, then the chrome, then the terminal inside the application or the
// fallback outside it.
import { inApp, invoke, Channel, onDisconnect } from "./bridge.js";
import { renderChrome } from "./chrome.js";
import { Terminal } from "./editor.js";
import { initialTheme, DEFAULT_THEME, STORAGE_KEY } from "./themes.js";
import { Settings } from "./settings.js";
import { SearchBar } from "./search.js";
import { DesktopSelection } from "./desktop_selection.js";
import { showNotice } from "./notice.js";
import { Notifier } from "./notify.js";

// What the page or the window must tell the user outside the terminal's text (a link that did
// not open): a notice over the terminal.
window.addEventListener("balgin:notice", (ev) => {
  if (typeof ev.detail === "string") showNotice(ev.detail);
});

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
let settings = null;
let search = null;
const chrome = renderChrome(document.getElementById("root"), {
  theme,
  mode: "shell",
  onMode(mode) {
    terminal?.setMode(mode);
  },
  focusTerminal: () => terminal?.focus(),
  zoom: (step) => terminal?.view.zoom(step),
  onShortcut(what) {
    if (what === "search") search?.open();
    else if (what === "settings") settings?.toggle();
    else if (what === "prompt-previous") terminal?.view.jumpPrompt(-1);
    else if (what === "prompt-next") terminal?.view.jumpPrompt(1);
    else if (what === "select-output") terminal?.view.selectLastOutput();
  },
  onTheme: (name) => settings?.themeChosen(name),
});
const { pane, showRunning } = chrome;

function ready() {
  rootEl.dataset.ready = "true";
  window.dispatchEvent(new Event("balgin:ready"));
}

// The core is out of reach (another tab took over, or the host stopped): say so over the page,
// since the terminal itself can no longer be written.
onDisconnect((reason) => {
  const notice = document.createElement("div");
  notice.className = "disconnected";
  notice.setAttribute("role", "alert");
  notice.textContent = `balgin: ${reason}`;
  Object.assign(notice.style, { position: "fixed", inset: "auto 0 0 0", padding: "0.5em 1em", background: "#3a0d0d", color: "#fff" });
  document.body.append(notice);
});

if (await inApp) {
  const host = document.createElement("div");
  host.className = "xterm-host";
  host.tabIndex = 0;
  pane.append(host);
  terminal = new Terminal(host, { mode: "shell", invoke, Channel, showRunning });
  const focusTerminal = () => terminal.focus();
  settings = new Settings({ invoke, view: terminal.view, chrome, focusTerminal });
  search = new SearchBar({ pane, view: terminal.view, invoke, focusTerminal });
  const selection = new DesktopSelection({ host, view: terminal.view, invoke, settings: () => settings.current, paste: (text) => terminal.paste(text) });
  const notifier = new Notifier({ invoke });
  host.addEventListener("balgin:ended", (ev) => notifier.done(ev.detail));
  // The font and the cell it measures are known before the terminal asks for its size.
  const loading = settings.load();
  await terminal.start();
  await loading;
  selection.listen();
} else {
  const fallback = document.createElement("pre");
  fallback.className = "term";
  fallback.textContent = "Balgin — runs in the native app.";
  pane.append(fallback);
}
ready();
