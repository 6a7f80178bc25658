// The selection as the desktop has it: what the mouse selects becomes the primary selection
// (in the window, the desktop's own, so other programs paste it with the middle button), a
// middle click pastes the primary selection, and with copy on select set the selection goes to
// the clipboard too. Outside the window (a browser tab) there is no desktop primary selection:
// the page keeps its own, so a middle click still pastes what was last selected here.

// What a finished selection gesture asks for: {primary, clipboard} texts to set, or null.
export function afterSelecting(text, previous, { copyOnSelect }) {
  if (!text || text === previous) return null;
  return { primary: text, clipboard: copyOnSelect ? text : null };
}

// Whether a press pastes the primary selection: the middle button, unless a program takes the
// mouse (then it gets the press; Shift keeps it the terminal's, as for selecting).
export function pastesPrimary(ev, mouseMode) {
  return ev.button === 1 && (mouseMode === 0 || ev.shiftKey);
}

export class DesktopSelection {
  // settings(): the settings in force, or null; paste(text): the terminal's own paste.
  constructor({ host, view, invoke, settings, paste }) {
    this.host = host;
    this.view = view;
    this.invoke = invoke;
    this.settings = settings;
    this.paste = paste;
    this.own = "";
    this.sent = "";
    this.windowHasIt = true;
  }

  listen() {
    const canvas = this.view.canvas;
    // After the view has taken the release and settled the selection.
    window.addEventListener("mouseup", (ev) => {
      if (ev.button === 0) setTimeout(() => this.selected(), 0);
    });
    canvas.addEventListener("mousedown", (ev) => {
      if (!pastesPrimary(ev, this.view.grid.mouseMode)) return;
      ev.preventDefault();
      this.pastePrimary();
    });
    // The web view's own middle-click paste into the editable host would paste twice.
    this.host.addEventListener("auxclick", (ev) => {
      if (ev.button === 1) ev.preventDefault();
    });
  }

  selected() {
    if (!this.view.hasSelection) return;
    const todo = afterSelecting(this.view.selectionText(), this.sent, { copyOnSelect: Boolean(this.settings()?.copy_on_select) });
    if (!todo) return;
    this.sent = todo.primary;
    this.own = todo.primary;
    if (this.windowHasIt) {
      this.invoke("primary_set", { text: todo.primary }).catch(() => {
        // Not in the window: the page's own primary selection stands in.
        this.windowHasIt = false;
      });
    }
    if (todo.clipboard !== null) navigator.clipboard?.writeText(todo.clipboard).catch(() => {});
  }

  async pastePrimary() {
    let text = this.own;
    if (this.windowHasIt) {
      try {
        text = await this.invoke("primary_get");
      } catch {
        this.windowHasIt = false;
      }
    }
    if (text) this.paste(text);
  }
}
