// The settings panel (Ctrl+,) and what the settings change in the page. The core keeps them in
// settings.json (get_settings, set_settings) and checks every value; the panel shows the file's
// values, and a file that could not be used is named in one notice, with the defaults in force.
import { showNotice } from "./notice.js";
import { THEMES, STORAGE_KEY } from "./themes.js";
import { FONT_KEY } from "./shortcuts.js";

export const CURSOR_SHAPES = ["block", "bar", "underline"];
export const BELLS = ["visual", "none"];

// The font stack the terminal paints with: the chosen family first, the usual ones after it.
export function fontStack(family) {
  return `"${family}", ui-monospace, "SF Mono", Menlo, monospace`;
}

// The panel's fields as the core takes them: numbers from their text, booleans from checkboxes.
export function formSettings(fields) {
  return {
    font_family: String(fields.font_family).trim(),
    font_size: Number(fields.font_size),
    theme: String(fields.theme),
    scrollback_lines: Number(fields.scrollback_lines),
    cursor_shape: String(fields.cursor_shape),
    cursor_blink: Boolean(fields.cursor_blink),
    copy_on_select: Boolean(fields.copy_on_select),
    bell: String(fields.bell),
  };
}

// The cursor the settings choose, drawn wherever no program has asked for its own.
export function cursorDefault(s) {
  return { shape: CURSOR_SHAPES.includes(s?.cursor_shape) ? s.cursor_shape : "block", blinks: s?.cursor_blink !== false };
}

// What the core's refusal says, without the command's own wording around it.
export function refusal(message) {
  const text = String(message ?? "");
  const at = text.indexOf("must be settings: ");
  return at >= 0 ? text.slice(at + "must be settings: ".length) : text.replace(/^invalid arguments for command set_settings: /, "");
}

// A size set with Ctrl+= and Ctrl+- (kept by the page) stands until the settings are saved again.
function zoomed() {
  try {
    return localStorage.getItem(FONT_KEY) !== null;
  } catch {
    return false;
  }
}

// Puts the settings into effect. view: the terminal view (its font, cell size and blink);
// chrome: the title bar, whose theme selector follows; theme: whether to change the theme too;
// saved: they were just saved, so their font size replaces a zoom.
export function applySettings(s, { view, chrome, theme = true, saved = false }) {
  const root = document.documentElement;
  if (theme) {
    root.dataset.theme = s.theme;
    chrome?.setTheme(s.theme);
    try {
      localStorage.setItem(STORAGE_KEY, s.theme);
    } catch {
      // Kept for this run only.
    }
  }
  root.dataset.bell = s.bell;
  root.dataset.cursorShape = s.cursor_shape;
  root.style.setProperty("--font-mono", fontStack(s.font_family));
  if (!view?.ctx) return;
  view.cursorDefault = cursorDefault(s);
  view.blink.restart();
  // The cell is measured again in the new font and the grid refitted to the pane.
  view.loadTheme();
  if (saved) {
    try {
      localStorage.removeItem(FONT_KEY);
    } catch {
      // Nothing was kept.
    }
  }
  if (saved || !zoomed()) view.fontPx = s.font_size;
  view.measure();
  view.grid.invalidate();
  view.schedule();
  if (view.requested) view.resized();
}

const field = (label, input) => {
  const row = document.createElement("label");
  row.className = "setting";
  const name = document.createElement("span");
  name.textContent = label;
  row.append(name, input);
  return row;
};

function input(type, props = {}) {
  const node = document.createElement("input");
  node.type = type;
  Object.assign(node, props);
  return node;
}

function choice(values, current) {
  const select = document.createElement("select");
  for (const v of values) {
    const option = document.createElement("option");
    option.value = v;
    option.textContent = v;
    select.append(option);
  }
  if (!values.includes(current)) select.append(Object.assign(document.createElement("option"), { value: current, textContent: current, hidden: true }));
  select.value = current;
  return select;
}

export class Settings {
  // invoke: the bridge call; view, chrome: see applySettings; focusTerminal(): after closing.
  constructor({ invoke, view, chrome, focusTerminal }) {
    this.invoke = invoke;
    this.view = view;
    this.chrome = chrome;
    this.focusTerminal = focusTerminal;
    this.current = null;
    this.panel = null;
  }

  // At start: the file's settings in effect, and a notice when it could not be used. The theme
  // of a first start (no file yet) stays the one the page remembers.
  async load() {
    let answer;
    try {
      answer = await this.invoke("get_settings");
    } catch {
      return null;
    }
    this.current = answer.settings;
    this.path = answer.path;
    applySettings(answer.settings, { view: this.view, chrome: this.chrome, theme: answer.found && !answer.problem });
    if (answer.problem) showNotice(`balgin: ${answer.problem}`);
    return answer;
  }

  async save(next) {
    const stored = await this.invoke("set_settings", { settings: next });
    this.current = stored;
    applySettings(stored, { view: this.view, chrome: this.chrome, saved: true });
    return stored;
  }

  // The theme chosen in the title bar goes into the file as well.
  themeChosen(name) {
    if (!this.current || this.current.theme === name) return;
    this.save({ ...this.current, theme: name }).catch((err) => showNotice(`balgin: ${refusal(err?.message ?? err)}`));
  }

  toggle() {
    if (this.panel) this.close();
    else this.open();
  }

  async open() {
    if (this.panel) return;
    // Read afresh: the file may have been edited by hand since.
    let answer = null;
    try {
      answer = await this.invoke("get_settings");
    } catch {
      // An older core: nothing to edit.
      return;
    }
    if (this.panel) return;
    const s = answer.settings;
    const panel = document.createElement("div");
    panel.className = "settings-panel";
    panel.setAttribute("role", "dialog");
    panel.setAttribute("aria-label", "Settings");
    const title = document.createElement("h2");
    title.textContent = "Settings";
    const f = {
      font_family: input("text", { value: s.font_family, maxLength: 100 }),
      font_size: input("number", { value: s.font_size, min: 8, max: 32, step: 1 }),
      theme: choice(THEMES, s.theme),
      scrollback_lines: input("number", { value: s.scrollback_lines, min: 0, max: 100000, step: 1000 }),
      cursor_shape: choice(CURSOR_SHAPES, s.cursor_shape),
      cursor_blink: input("checkbox", { checked: s.cursor_blink }),
      copy_on_select: input("checkbox", { checked: s.copy_on_select }),
      bell: choice(BELLS, s.bell),
    };
    for (const [k, node] of Object.entries(f)) node.name = k;
    const error = document.createElement("p");
    error.className = "settings-error";
    error.setAttribute("role", "alert");
    if (answer.problem) error.textContent = answer.problem;
    const where = document.createElement("p");
    where.className = "settings-path";
    where.textContent = answer.path;
    const saveButton = Object.assign(document.createElement("button"), { type: "button", textContent: "Save" });
    const cancel = Object.assign(document.createElement("button"), { type: "button", textContent: "Cancel" });
    const buttons = document.createElement("div");
    buttons.className = "settings-buttons";
    buttons.append(cancel, saveButton);
    panel.append(
      title,
      field("Font family", f.font_family),
      field("Font size", f.font_size),
      field("Theme", f.theme),
      field("Scrollback lines", f.scrollback_lines),
      field("Cursor shape", f.cursor_shape),
      field("Cursor blinks", f.cursor_blink),
      field("Copy on select", f.copy_on_select),
      field("Bell", f.bell),
      error,
      where,
      buttons,
    );
    const submit = async () => {
      const values = Object.fromEntries(Object.entries(f).map(([k, node]) => [k, node.type === "checkbox" ? node.checked : node.value]));
      try {
        await this.save(formSettings(values));
        this.close();
      } catch (err) {
        error.textContent = refusal(err?.message ?? err);
      }
    };
    saveButton.addEventListener("click", submit);
    cancel.addEventListener("click", () => this.close());
    panel.addEventListener("keydown", (ev) => {
      ev.stopPropagation();
      if (ev.key === "Escape") {
        ev.preventDefault();
        this.close();
      } else if (ev.key === "Enter" && ev.target.tagName === "INPUT") {
        ev.preventDefault();
        submit();
      }
    });
    document.body.append(panel);
    this.panel = panel;
    f.font_family.focus();
  }

  close() {
    this.panel?.remove();
    this.panel = null;
    this.focusTerminal?.();
  }
}
