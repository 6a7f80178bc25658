// The terminal view: paints the grid of the core's render snapshots on a canvas, with the
// blinking cursor and the selection, and wires the pointer's events to pointer.js, whose acts it
// carries out (mouse reports, selections, scrolling, resizing the core). Snapshots go into
// the grid model at once; painting happens once per animation frame for everything that changed,
// so a flood of updates never queues paint work.
import { Grid, CURSOR_FALLBACK, cellColors, cursorShape, glyphFont, reversedTheme, rowOf } from "./grid.js";
import * as asks from "./asks.js";
import * as sel from "./selection.js";
import { openMenu } from "./menu.js";
import { linkAt } from "./links.js";
import { openUrl } from "./bridge.js";
import * as pointer from "./pointer.js";
import { parse, hex, dimmed } from "./colour.js";
import { ScreenReader } from "./reader.js";
import { FONT_KEY, stepFont, storedFont } from "./shortcuts.js";
import { scrollTarget } from "./keys.js";
import { clusters } from "./width.js";
import { Blink } from "./blink.js";
import * as marks from "./marks.js";
import { thumb, offsetAt } from "./scrollbar.js";

// How long the scrollbar stays after the view last scrolled.
const SCROLLBAR_MS = 1200;

const MONO_FALLBACK = 'ui-monospace, "SF Mono", Menlo, monospace';
// Used only where the style sheet gives no value; each theme sets all of them.
const THEME_DEFAULTS = {
  fg: "#e6e8ee",
  bg: "#0e0f13",
  cursor: "#7c8cff",
  cursorText: "#0e0f13",
  sel: "#8a96c8",
  selText: "#0e0f13",
  ansi: ["#000000", "#e06c5f", "#5fae57", "#c8a53a", "#6c9cf0", "#c97fd0", "#3fb0b6", "#c7c9d1", "#6f7380", "#ff9a8c", "#86d67d", "#e6c65e", "#9dbcff", "#eba4f0", "#63d7dd", "#f7f8fb"],
};

function readFontSize() {
  try {
    return storedFont(localStorage.getItem(FONT_KEY));
  } catch {
    return storedFont(null);
  }
}

export class TerminalView {
  // invoke: the bridge call; isInteractive: whether a program owns the terminal (for resizes);
  // onResize(size, step): the grid size changed; step() resizes the core's screen, and the owner
  // runs it in order with its own writes (text laid out for the old width must reach the old
  // screen).
  constructor(host, { invoke, isInteractive, onResize = (size, step) => step() }) {
    this.host = host;
    this.invoke = invoke;
    this.isInteractive = isInteractive;
    this.onResize = onResize;
    this.grid = new Grid();
    // The cell is measured in the font once the page's style is known (start, zoom).
    this.cellW = 1;
    this.cellH = 1;
    this.ratio = 1;
    this.theme = { ...THEME_DEFAULTS };
    this.reversedTheme = reversedTheme(this.theme);
    this.mono = MONO_FALLBACK;
    this.fontPx = readFontSize();
    this.dims = new Map();
    this.focused = false;
    // The cursor when no program chose one (the settings' shape and blink).
    this.cursorDefault = CURSOR_FALLBACK;
    // The timer runs even when the user's cursor is steady, since a program may ask for a
    // blinking one; a steady cursor is not repainted at each tick.
    this.blink = new Blink(() => {
      if (this.focused && !this.grid.scrolledBack && cursorShape(this.grid.cursorStyle, this.cursorDefault).blinks) this.schedule();
    });
    // Where each command's prompt and output lie (marks.js), and the prompt now waiting.
    this.marks = [];
    this.promptLine = null;
    this.marksKey = "";
    this.marksCols = 0;
    this.selection = null;
    this.shownSelection = null;
    this.selectToken = 0;
    this.bellSeen = null;
    this.link = null;
    this.linkKey = null;
    this.linkCells = null;
    this.ctrlHeld = false;
    // Where the pointer last was, for the link under it when Ctrl goes down.
    this.pointerAt = null;
    this.bellAt = 0;
    this.gesture = pointer.released;
    this.cursorDrawn = null;
    this.frame = 0;
    this.cleanups = [];
    this.canvas = document.createElement("canvas");
    host.appendChild(this.canvas);
    // The gutter's marks (drawMarks), over the canvas.
    this.marksLayer = document.createElement("div");
    this.marksLayer.className = "prompt-marks";
    this.marksLayer.setAttribute("aria-hidden", "true");
    this.marksLayer.contentEditable = "false";
    host.appendChild(this.marksLayer);
    // The scrollbar, shown while the view scrolls (drawScrollbar).
    this.scrollbar = document.createElement("div");
    this.scrollbar.className = "term-scrollbar";
    this.scrollbar.setAttribute("aria-hidden", "true");
    this.scrollbar.contentEditable = "false";
    this.scrollThumb = document.createElement("div");
    this.scrollThumb.className = "term-scrollbar-thumb";
    this.scrollbar.append(this.scrollThumb);
    host.appendChild(this.scrollbar);
    this.shownOffset = 0;
    this.scrollbarTimer = 0;
    this.dragging = null;
    this.ctx = this.canvas.getContext("2d", { alpha: false });
    // Keys go straight to the terminal (a screen reader passes them through); what it shows is
    // read from the live region and the screen copy that follow the host.
    host.setAttribute("role", "application");
    host.setAttribute("aria-roledescription", "terminal");
    host.setAttribute("aria-label", "Terminal");
    this.canvas.setAttribute("aria-hidden", "true");
    this.reader = new ScreenReader(host, this.grid);
  }

  // Measures the cell and the grid that fits the host; null without a drawing context.
  start() {
    if (!this.ctx) return null;
    this.loadTheme();
    this.measure();
    this.listen();
    return this.fittingSize();
  }

  // The cell of the font the glyphs are painted in (the theme's, read by loadTheme).
  measure() {
    this.ctx.font = `${this.fontPx}px ${this.mono}`;
    this.font = null;
    this.cellW = Math.max(1, this.ctx.measureText("M").width);
    this.cellH = Math.round(this.fontPx * 1.4);
  }

  // step +1 or -1 changes the font size by a pixel, 0 returns to the normal size; the size is
  // remembered, the cells measured again and the grid refitted to the host.
  zoom(step) {
    if (!this.ctx) return;
    const px = stepFont(this.fontPx, step);
    if (px === this.fontPx) return;
    this.fontPx = px;
    try {
      localStorage.setItem(FONT_KEY, String(px));
    } catch {
      // Kept for this run only.
    }
    this.measure();
    this.grid.invalidate();
    this.schedule();
    if (this.requested) this.resized();
  }

  fittingSize() {
    // clientWidth counts the padding that keeps glyphs off the frame; the grid fits inside it.
    const pad = pointer.paddingOf(getComputedStyle(this.host));
    return pointer.fitGrid(this.host.clientWidth, this.host.clientHeight, this.cellW, this.cellH, pad);
  }

  loadTheme() {
    const style = getComputedStyle(document.documentElement);
    const read = (name, fallback) => style.getPropertyValue(name).trim() || fallback;
    // Colours are kept as #rrggbb so dim text can be mixed from them.
    const colour = (name, fallback) => {
      const c = parse(read(name, fallback));
      return c ? hex(c) : fallback;
    };
    this.theme = {
      fg: colour("--text", THEME_DEFAULTS.fg),
      bg: colour("--bg", THEME_DEFAULTS.bg),
      cursor: colour("--term-cursor", THEME_DEFAULTS.cursor),
      cursorText: colour("--term-cursor-text", THEME_DEFAULTS.cursorText),
      sel: colour("--term-sel", THEME_DEFAULTS.sel),
      selText: colour("--term-sel-text", THEME_DEFAULTS.selText),
      ansi: THEME_DEFAULTS.ansi.map((fallback, i) => colour(`--ansi-${i}`, fallback)),
    };
    this.reversedTheme = reversedTheme(this.theme);
    this.dims.clear();
    this.mono = read("--font-mono", MONO_FALLBACK);
    // Programs ask the core for these colours to choose dark or light ones of their own.
    const { fg, bg, cursor } = this.theme;
    this.invoke("term_theme", { fg, bg, cursor }).catch(() => {});
  }

  listen() {
    const on = (target, type, fn, opts) => {
      target.addEventListener(type, fn, opts);
      this.cleanups.push(() => target.removeEventListener(type, fn, opts));
    };
    // A program that asked (mode 1004) hears focus coming and going.
    const tellFocus = (seq) => {
      if (this.grid.focusEvents && this.isInteractive()) this.invoke("shell_write", { data: seq }).catch(() => {});
    };
    on(this.host, "focus", () => {
      this.focused = true;
      this.blink.restart();
      this.schedule();
      tellFocus("\x1b[I");
    });
    on(this.host, "blur", () => {
      this.focused = false;
      this.schedule();
      tellFocus("\x1b[O");
    });
    on(this.canvas, "mousedown", (ev) => this.press(ev));
    // The thumb is dragged; a press on the track moves the thumb's middle there.
    on(this.scrollbar, "mousedown", (ev) => {
      if (ev.button !== 0) return;
      ev.preventDefault();
      ev.stopPropagation();
      const box = this.scrollbar.getBoundingClientRect();
      const t = this.thumbBox();
      if (!t) return;
      const y = ev.clientY - box.top;
      const grab = y >= t.top && y < t.top + t.height ? y - t.top : t.height / 2;
      this.dragging = { grab };
      this.dragTo(ev.clientY);
    });
    on(window, "mousemove", (ev) => this.dragging && this.dragTo(ev.clientY));
    on(window, "mouseup", () => {
      if (!this.dragging) return;
      this.dragging = null;
      this.showScrollbar();
    });
    // The padding left of the grid is the gutter: a click there selects that command's output.
    on(this.host, "mousedown", (ev) => {
      if (ev.target !== this.host || ev.button !== 0) return;
      const box = this.canvas.getBoundingClientRect();
      if (ev.clientX >= box.left || ev.clientY < box.top || ev.clientY >= box.bottom) return;
      ev.preventDefault();
      this.focus();
      const row = Math.floor((ev.clientY - box.top) / this.cellH);
      this.selectOutput(marks.markAt(this.marks, this.grid.top + row));
    });
    on(window, "mousemove", (ev) => this.motion(ev));
    on(window, "mouseup", (ev) => this.release(ev));
    on(this.canvas, "wheel", (ev) => this.wheel(ev), { passive: false });
    // The terminal's own menu replaces the browser's; a program taking the mouse gets the
    // right button instead, unless Shift is held.
    on(this.canvas, "contextmenu", (ev) => ev.preventDefault());
    // The menu key opens the same menu at the cursor.
    on(this.host, "contextmenu", (ev) => {
      ev.preventDefault();
      if (ev.target !== this.host) return;
      this.menu(pointer.cellCorner(this.canvas.getBoundingClientRect(), ...this.grid.cursor, this.cellW, this.cellH));
    });
    // Links are underlined while Ctrl is held over them.
    on(window, "keydown", (ev) => ev.key === "Control" && this.hover(true));
    on(window, "keyup", (ev) => ev.key === "Control" && this.hover(false));
    on(window, "blur", () => this.hover(false));
    on(document, "copy", (ev) => {
      if (!this.selection || document.activeElement !== this.host) return;
      ev.clipboardData.setData("text/plain", this.selectionText());
      ev.preventDefault();
    });
    this.blink.start();
    this.cleanups.push(() => this.blink.stop());
    const themes = new MutationObserver(() => {
      this.loadTheme();
      this.grid.invalidate();
      this.schedule();
    });
    themes.observe(document.documentElement, { attributes: true, attributeFilter: ["data-theme"] });
    this.cleanups.push(() => themes.disconnect());
  }

  // Size changes are followed once the core has a screen of the first size (term_open).
  followResizes() {
    this.requested = { cols: this.grid.cols, rows: this.grid.rows };
    const observer = new ResizeObserver(() => this.resized());
    observer.observe(this.host);
    this.cleanups.push(() => observer.disconnect());
    this.resized();
  }

  resized() {
    const size = this.fittingSize();
    if (!asks.needsResize(size, this.requested)) return;
    this.requested = size;
    const step = () =>
      this.invoke("term_resize", size).then(
        (s) => {
          this.apply(s);
          if (this.isInteractive()) this.invoke("shell_resize", { rows: size.rows, cols: size.cols }).catch(() => {});
        },
        () => {},
      );
    this.onResize(size, step);
  }

  destroy() {
    for (const fn of this.cleanups.splice(0)) fn();
    if (this.frame) cancelAnimationFrame(this.frame);
    this.frame = 0;
    this.reader.destroy();
    this.canvas.remove();
    this.marksLayer.remove();
    this.scrollbar.remove();
    clearTimeout(this.scrollbarTimer);
  }

  // ----- operations for the input side

  apply(snapshot) {
    const { sizeChanged, drawn } = this.grid.apply(snapshot);
    if (this.selection) {
      // A new size lays the text out anew; otherwise the selection follows its text.
      const next = sizeChanged ? null : sel.follow(this.selection, this.textView(), drawn);
      if (next === null) {
        this.setSelection(null);
      } else {
        this.selection = next;
        const shown = sel.inView(next, this.grid.top);
        if (shown.anchor[0] !== this.shownSelection?.anchor[0]) {
          this.shownSelection = shown;
          this.grid.invalidate();
        }
      }
    }
    if (this.link) this.hover(this.ctrlHeld);
    // A new width wraps the text anew, which moves its lines: the marks no longer say where the
    // prompts are, and go rather than point at other text.
    if (this.grid.cols !== this.marksCols) {
      this.marksCols = this.grid.cols;
      this.marks = [];
      this.promptLine = null;
    }
    this.marks = marks.prune(this.marks, this.scrolledTotal - this.grid.scrollback, this.scrolledTotal + this.grid.rows - 1);
    this.reader.changed();
    this.signals();
    this.schedule();
  }

  // The link under the pointer while Ctrl is held: underlined, and the pointer a hand.
  hover(ctrl) {
    this.ctrlHeld = ctrl;
    let link = null;
    const p = this.pointerAt;
    if (ctrl && p && pointer.inside(this.canvas.getBoundingClientRect(), p.clientX, p.clientY)) {
      link = linkAt(this.grid.cells, this.grid.wrapped, ...this.cellAt(p), this.grid.links);
    }
    const key = link ? `${link.url} ${link.cells[0]}` : null;
    if (key === this.linkKey) return;
    this.link = link;
    this.linkKey = key;
    this.linkCells = link ? new Set(link.cells.map(([r, c]) => `${r},${c}`)) : null;
    this.canvas.style.cursor = link ? "pointer" : "";
    this.grid.invalidate();
    this.schedule();
  }

  // The grid as the selection reads it.
  textView() {
    const g = this.grid;
    return { cells: g.cells, wrapped: g.wrapped, top: g.top, first: g.top + g.scrollOffset - g.scrollback };
  }

  setSelection(next) {
    this.selection = next;
    this.shownSelection = sel.inView(next, this.grid.top);
    this.selectToken += 1;
    this.grid.invalidate();
    this.schedule();
  }

  // Everything, the scrollback included: its lines are fetched a screen at a time, since the
  // page holds only what it shows.
  async selectAll() {
    const g = this.grid;
    this.setSelection(sel.selectAll(this.textView(), g.top + g.scrollOffset - g.scrollback));
    const token = this.selectToken;
    for (const offset of asks.scrollbackPages(g.scrollback, g.rows)) {
      let s;
      try {
        s = await this.invoke("term_scroll", { offset });
      } catch {
        return;
      }
      if (token !== this.selectToken) return;
      const styles = s.styles.map(([fg, bg, flags]) => g.style(fg, bg, flags));
      const seen = s.rows_data.filter((r) => r[0] < s.scroll_offset).map((r) => rowOf(r, styles));
      const page = { cells: seen.map((r) => r.cells(s.cols)), wrapped: seen.map((r) => r.wrapped), top: s.scrolled_total - s.scroll_offset };
      this.selection = sel.remember(this.selection, page);
    }
  }

  live(snapshot) {
    if (this.grid.scrolledBack) {
      this.grid.live(snapshot);
      this.signals();
    } else {
      this.apply(snapshot);
    }
  }

  // The editor's echo painted at once, ahead of the core's answer (see Grid.predict).
  predict(text) {
    if (!this.ctx || !this.grid.predict(clusters(text))) return;
    if (this.frame) cancelAnimationFrame(this.frame);
    this.paint();
  }

  // The title and the bell of the latest snapshot: a program's title names the window while it
  // runs; a bell flashes the terminal (never more than twice a second, and silently).
  signals() {
    const title = this.isInteractive() && this.grid.title ? this.grid.title : "Balgin";
    if (document.title !== title) document.title = title;
    const bell = this.grid.bell;
    if (this.bellSeen !== null && bell > this.bellSeen && Date.now() - this.bellAt >= 500) {
      this.bellAt = Date.now();
      this.host.classList.remove("bell");
      // Restarts the flash's animation.
      void this.host.offsetWidth;
      this.host.classList.add("bell");
      this.host.dispatchEvent(new Event("balgin:bell"));
    }
    this.bellSeen = bell;
  }

  // The lines scrolled off the top of the screen so far; the screen's row r is line
  // scrolledTotal + r.
  get scrolledTotal() {
    return this.grid.top + this.grid.scrollOffset;
  }

  get cursorLine() {
    return this.scrolledTotal + this.grid.liveCursor[0];
  }

  // The prompt is on screen with the cursor on its row.
  markPrompt() {
    this.promptLine = this.cursorLine;
  }

  // A command left the prompt; what it prints starts where the cursor is.
  markBegin() {
    const output = this.cursorLine;
    this.marks = marks.begin(this.marks, this.promptLine ?? output - 1, output);
    this.promptLine = null;
    this.schedule();
  }

  // The command ended with `status`; the cursor is on the next prompt's row.
  markEnd(status) {
    this.marks = marks.finish(this.marks, this.cursorLine, status);
    this.schedule();
  }

  // Ctrl+Shift+Up (-1) and Down (+1): the view's top goes to the previous or next prompt; past
  // the last one the view follows the screen again.
  jumpPrompt(dir) {
    const g = this.grid;
    const line = marks.jump(this.marks, g.top, dir);
    if (line === null) {
      if (dir > 0 && g.scrollOffset > 0) this.scrollTo(0);
      return;
    }
    const offset = marks.offsetFor(line, { scrolledTotal: this.scrolledTotal, scrollback: g.scrollback });
    if (offset !== g.scrollOffset) this.scrollTo(offset);
  }

  // Selects the output of the newest finished command in view or above it (the shortcut).
  selectLastOutput() {
    this.selectOutput(marks.markFor(this.marks, this.grid.top, this.grid.rows));
  }

  // Selects a command's output, scrolled into view from its first line; its rows below the view
  // are read from the core a screen at a time, as Select All reads the scrollback.
  async selectOutput(mark) {
    const range = marks.outputLines(mark);
    if (!range) return;
    const [from, to] = range;
    const g = this.grid;
    if (from < g.top || to >= g.top + g.rows) {
      await this.scrollTo(marks.offsetFor(from, { scrolledTotal: this.scrolledTotal, scrollback: g.scrollback }));
    }
    const anchor = [from, 0];
    const head = [to, Math.max(0, g.cols - 1)];
    this.setSelection(sel.remember({ anchor, head, unit: "cell", origin: [anchor, anchor], lines: new Map() }, this.textView()));
    const token = this.selectToken;
    const total = this.scrolledTotal;
    for (let line = g.top + g.rows; line <= to; line += g.rows) {
      let s;
      try {
        const { cmd, args } = asks.scrollCall(total - line, g.scrollback);
        s = await this.invoke(cmd, args);
      } catch {
        break;
      }
      if (token !== this.selectToken) return;
      const styles = s.styles.map(([fg, bg, flags]) => g.style(fg, bg, flags));
      const seen = s.rows_data.map((r) => rowOf(r, styles));
      const page = { cells: seen.map((r) => r.cells(s.cols)), wrapped: seen.map((r) => r.wrapped), top: s.scrolled_total - s.scroll_offset };
      this.selection = sel.remember(this.selection, page);
    }
    // The reads moved the core's view; it goes back to where the output starts.
    if (to >= g.top + g.rows && token === this.selectToken) await this.scrollTo(g.scrollOffset);
  }

  thumbBox() {
    const g = this.grid;
    return thumb({ scrollback: g.scrollback, offset: g.scrollOffset, rows: g.rows }, this.scrollbar.clientHeight);
  }

  // The view follows the dragged thumb; one scroll is asked for at a time, the latest place
  // after it.
  dragTo(clientY) {
    const g = this.grid;
    const box = this.scrollbar.getBoundingClientRect();
    this.dragTarget = offsetAt(clientY - box.top - this.dragging.grab, { scrollback: g.scrollback, rows: g.rows }, box.height);
    if (this.dragBusy) return;
    const step = () => {
      const target = this.dragTarget;
      if (target === this.grid.scrollOffset) {
        this.dragBusy = false;
        return;
      }
      this.dragBusy = true;
      this.scrollTo(target).then(() => (this.dragTarget === target ? (this.dragBusy = false) : step()));
    };
    step();
  }

  // Shown at once, and hidden a while after the view last moved, unless held.
  showScrollbar() {
    this.scrollbar.classList.add("shown");
    clearTimeout(this.scrollbarTimer);
    this.scrollbarTimer = setTimeout(() => {
      if (!this.dragging) this.scrollbar.classList.remove("shown");
    }, SCROLLBAR_MS);
  }

  drawScrollbar() {
    const g = this.grid;
    const t = this.thumbBox();
    this.scrollbar.classList.toggle("empty", !t);
    if (!t) return;
    this.scrollThumb.style.top = `${t.top}px`;
    this.scrollThumb.style.height = `${t.height}px`;
    if (g.scrollOffset !== this.shownOffset) {
      this.shownOffset = g.scrollOffset;
      this.showScrollbar();
    }
  }

  // The gutter's marks: one at each prompt in view, a failed command's in the error colour with
  // its status beside the prompt. Redrawn only when what they show changes.
  drawMarks() {
    const g = this.grid;
    const shown = marks.inView(this.marks, g.top, g.rows);
    const key = [g.top, g.rows, this.cellH, this.canvas.offsetLeft, this.canvas.offsetTop, this.canvas.style.width, ...shown.map((m) => `${m.prompt}:${m.status}:${m.end}`)].join();
    if (key === this.marksKey) return;
    this.marksKey = key;
    const left = this.canvas.offsetLeft;
    const top = this.canvas.offsetTop;
    const width = parseFloat(this.canvas.style.width) || 0;
    const items = [];
    for (const m of shown) {
      const bar = document.createElement("div");
      const failed = marks.statusText(m);
      bar.className = failed ? "prompt-mark failed" : "prompt-mark";
      bar.dataset.line = String(m.prompt);
      Object.assign(bar.style, { left: `${left - 5}px`, top: `${top + m.row * this.cellH}px`, height: `${this.cellH}px` });
      items.push(bar);
      if (failed) {
        const badge = document.createElement("div");
        badge.className = "prompt-status";
        badge.textContent = failed;
        Object.assign(badge.style, { right: `${this.host.clientWidth - left - width}px`, top: `${top + m.row * this.cellH}px`, height: `${this.cellH}px`, lineHeight: `${this.cellH}px` });
        items.push(badge);
      }
    }
    this.marksLayer.replaceChildren(...items);
  }

  get cursorColumn() {
    return this.grid.liveCursor[1];
  }

  scrollTo(target) {
    const { cmd, args } = asks.scrollCall(target, this.grid.scrollback);
    return this.invoke(cmd, args).then(
      (s) => this.apply(s),
      () => {},
    );
  }

  get size() {
    return { cols: this.grid.cols, rows: this.grid.rows };
  }
  get scrolledBack() {
    return this.grid.scrolledBack;
  }
  get bracketedPaste() {
    return this.grid.bracketedPaste;
  }
  // What the key mapping needs to know; application cursor keys and new line mode only reach a
  // running program, so the line editor always gets the normal arrows and Enter.
  keyState(interactive) {
    return {
      hasSelection: this.hasSelection,
      appCursor: interactive && this.grid.cursorKeysApp,
      altScreen: this.grid.alt,
      newLine: interactive && this.grid.newLineMode,
    };
  }
  // A Shift+PgUp/PgDn/Home/End from the key mapping.
  scrollKey(scroll) {
    const target = scrollTarget(scroll, { offset: this.grid.scrollOffset, scrollback: this.grid.scrollback, rows: this.grid.rows });
    if (target !== this.grid.scrollOffset) this.scrollTo(target);
  }
  get hasSelection() {
    return this.selection !== null;
  }
  selectionText() {
    return sel.selectionText(this.selection);
  }
  clearSelection() {
    this.setSelection(null);
  }
  restartBlink() {
    this.blink.restart();
    this.schedule();
  }
  focus() {
    this.host.focus({ preventScroll: true });
  }

  // ----- pointer

  cellAt(ev) {
    return pointer.pointToCell(ev.clientX, ev.clientY, this.canvas.getBoundingClientRect(), this.cellW, this.cellH, this.grid.rows, this.grid.cols);
  }

  // What the pointer's rules need to know of the terminal.
  pointerTerm() {
    const g = this.grid;
    return { mouseMode: g.mouseMode, mouseSgr: g.mouseSgr, hasSelection: this.hasSelection, scrollback: g.scrollback, scrollOffset: g.scrollOffset };
  }

  // Takes a gesture's next state and carries out its act.
  gestured({ state, act }, ev) {
    this.gesture = state;
    if (!act) return;
    if ("report" in act) this.invoke("shell_write", { data: act.report }).catch(() => {});
    else if ("open" in act) openUrl(act.open).catch(() => {});
    else if ("menu" in act) this.menu(ev);
    else if ("select" in act) this.setSelection(sel.startSelection(this.textView(), act.select, act.clicks));
    else if ("shiftExtend" in act) this.setSelection(sel.shiftExtend(this.selection, this.textView(), act.shiftExtend));
    else if ("drag" in act) this.setSelection(sel.extendSelection(this.selection, this.textView(), act.drag));
    else if ("scrollTo" in act) this.scrollTo(act.scrollTo);
  }

  press(ev) {
    this.focus();
    ev.preventDefault();
    const linkUnder = (cell) => linkAt(this.grid.cells, this.grid.wrapped, ...cell, this.grid.links);
    this.gestured(pointer.press(this.gesture, ev, this.cellAt(ev), this.pointerTerm(), linkUnder), ev);
  }

  menu(ev) {
    this.closeMenu?.();
    const has = this.hasSelection;
    this.closeMenu = openMenu(
      ev.clientX,
      ev.clientY,
      [
        { label: "Copy", disabled: !has, run: () => navigator.clipboard?.writeText(this.selectionText()).catch(() => {}) },
        { label: "Paste", run: () => this.pasteClipboard() },
        { label: "Select All", run: () => this.selectAll() },
        { label: "Clear", run: () => this.clearScreen() },
      ],
      this.host,
    );
  }

  // The menu's Paste and Clear go through the terminal's own paste and key handling, as if the
  // user had pasted or pressed Ctrl+L, so they reach the line editor or the program alike.
  pasteClipboard() {
    navigator.clipboard?.readText().then(
      (text) => {
        const data = new DataTransfer();
        data.setData("text/plain", text);
        this.host.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
      },
      () => {},
    );
  }
  clearScreen() {
    this.host.dispatchEvent(new KeyboardEvent("keydown", { key: "l", code: "KeyL", ctrlKey: true, bubbles: true, cancelable: true }));
  }

  // Motion and release come from the whole window, so a drag goes on past the terminal's edge.
  motion(ev) {
    this.pointerAt = { clientX: ev.clientX, clientY: ev.clientY };
    this.hover(ev.ctrlKey);
    const over = pointer.inside(this.canvas.getBoundingClientRect(), ev.clientX, ev.clientY);
    this.gestured(pointer.motion(this.gesture, ev, this.cellAt(ev), this.pointerTerm(), over), ev);
  }

  release(ev) {
    this.gestured(pointer.release(this.gesture, ev, this.cellAt(ev), this.pointerTerm()), ev);
  }

  wheel(ev) {
    const { prevent, act } = pointer.wheel(ev, this.cellAt(ev), this.pointerTerm());
    if (prevent) ev.preventDefault();
    this.gestured({ state: this.gesture, act }, ev);
  }

  // ----- painting

  schedule() {
    if (!this.frame && this.ctx) this.frame = requestAnimationFrame(() => this.paint());
  }

  paint() {
    this.frame = 0;
    const work = this.grid.takePaint();
    const sized = this.sizeCanvas();
    if (work.full || sized) {
      this.repaintAll();
    } else {
      const rows = new Set(work.rows);
      for (const m of work.moves) if (!this.movePixels(m)) for (let r = m[0]; r <= m[1]; r++) rows.add(r);
      for (const r of [...rows].sort((a, b) => a - b)) this.paintRow(r);
    }
    this.drawCursor();
    this.drawMarks();
    this.drawScrollbar();
    // Tools that measure painting (tests, benchmarks) listen for this.
    this.host.dispatchEvent(new Event("balgin:frame"));
  }

  // What is painted of rows top..bottom moves up by n rows (down when negative), as the core's
  // screen did; the rows that came in are painted after. False when rows do not fall on whole
  // device pixels, so the rows must be painted instead.
  movePixels([top, bottom, n]) {
    const k = Math.abs(n);
    const height = bottom - top + 1;
    const rowPx = this.cellH * this.ratio;
    if (k >= height) return true;
    if (!Number.isInteger(rowPx)) return false;
    const width = this.canvas.width;
    const kept = (height - k) * rowPx;
    const from = (n > 0 ? top + k : top) * rowPx;
    const to = (n > 0 ? top : top + k) * rowPx;
    const ctx = this.ctx;
    ctx.save();
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.globalAlpha = 1;
    ctx.drawImage(this.canvas, 0, from, width, kept, 0, to, width, kept);
    ctx.restore();
    // A cursor block drawn in the region went with it.
    const at = this.cursorDrawn;
    if (at && at[0] >= top && at[0] <= bottom) {
      const r = at[0] - n;
      this.cursorDrawn = r >= top && r <= bottom ? [r, at[1]] : null;
    }
    return true;
  }

  // True when the canvas changed size (which clears it).
  sizeCanvas() {
    const ratio = window.devicePixelRatio || 1;
    const w = this.grid.cols * this.cellW;
    const h = this.grid.rows * this.cellH;
    const pw = Math.floor(w * ratio);
    const ph = Math.floor(h * ratio);
    if (this.canvas.width === pw && this.canvas.height === ph && this.ratio === ratio) return false;
    this.ratio = ratio;
    this.canvas.width = pw;
    this.canvas.height = ph;
    this.canvas.style.width = `${w}px`;
    this.canvas.style.height = `${h}px`;
    this.ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    this.ctx.textBaseline = "top";
    this.font = null;
    this.cursorDrawn = null;
    return true;
  }

  // Cell edges on whole device pixels: a fill that ends inside a pixel blends with what was
  // there, and repainting the cell later leaves a faint line where the cursor block was.
  edgeX(c) {
    return Math.round(c * this.cellW * this.ratio) / this.ratio;
  }
  edgeY(r) {
    return Math.round(r * this.cellH * this.ratio) / this.ratio;
  }
  fillCells(r, from, to) {
    const y = this.edgeY(r);
    this.ctx.fillRect(this.edgeX(from), y, this.edgeX(to) - this.edgeX(from), this.edgeY(r + 1) - y);
  }

  repaintAll() {
    const ctx = this.ctx;
    ctx.globalAlpha = 1;
    ctx.fillStyle = this.screenTheme().bg;
    ctx.fillRect(0, 0, this.grid.cols * this.cellW, this.grid.rows * this.cellH);
    for (let r = 0; r < this.grid.rows; r++) this.paintRow(r);
    this.cursorDrawn = null;
  }

  // The theme the screen's cells are painted with: its default colours swapped while the
  // program asks for a light screen (DECSCNM).
  screenTheme() {
    return this.grid.reverseScreen ? this.reversedTheme : this.theme;
  }

  background(r, c, cell) {
    return sel.inSelection(this.shownSelection, r, c) ? this.theme.sel : cellColors(cell, this.screenTheme())[1];
  }

  // Selected text is drawn in the selection's own text colour, so it reads whatever its colour.
  foreground(r, c, cell) {
    if (sel.inSelection(this.shownSelection, r, c)) return [this.theme.selText, this.theme.sel];
    return cellColors(cell, this.screenTheme());
  }

  // Dim text: faded towards its background, never below readable (see colour.js).
  dimColour(fg, bg) {
    const key = fg + bg;
    let c = this.dims.get(key);
    if (c === undefined) {
      const f = parse(fg);
      const b = parse(bg);
      c = f && b ? hex(dimmed(f, b)) : fg;
      if (this.dims.size > 512) this.dims.clear();
      this.dims.set(key, c);
    }
    return c;
  }

  paintRow(r) {
    const line = this.grid.lines[r];
    if (!line) return;
    // A selection or a link under the pointer changes cells one by one; without them the row is
    // painted a run at a time.
    if (this.shownSelection || this.linkCells) this.paintRowCells(r, line.cells(this.grid.cols));
    else this.paintRowRuns(r, line);
  }

  // Colours of a style in the screen's theme, kept with the style until that theme changes
  // (a new theme, or the program swapping the screen's colours).
  colours(style) {
    const theme = this.screenTheme();
    if (style.themed !== theme) {
      style.themed = theme;
      style.colours = cellColors(style, theme);
    }
    return style.colours;
  }

  paintRowRuns(r, line) {
    const ctx = this.ctx;
    ctx.globalAlpha = 1;
    const cols = this.grid.cols;
    // Backgrounds first, in stretches of one colour so fractional cell widths leave no seams.
    const screenBg = this.screenTheme().bg;
    let start = 0;
    let colour = screenBg;
    const fill = (to, next) => {
      if (next === colour) return;
      if (to > start) {
        ctx.fillStyle = colour;
        this.fillCells(r, start, to);
      }
      start = to;
      colour = next;
    };
    for (const run of line.runs) fill(run.start, this.colours(run.style)[1]);
    fill(line.end, screenBg);
    fill(cols, null);
    // Then glyphs, so a wide character overhangs its blank right half untouched.
    for (const run of line.runs) {
      const style = run.style;
      const [fg, bg] = this.colours(style);
      const texts = run.cells ?? run.text;
      let c = run.start;
      let drawn = false;
      for (const ch of texts) {
        if (ch !== " " && ch !== "") {
          this.glyphText(r, c, ch, style, fg, bg);
          drawn = true;
        }
        c += 1;
      }
      if (!drawn && !style.underline && !style.strike) continue;
      this.cellLines(r, run.start, run.start + run.width, style, fg);
    }
  }

  paintRowCells(r, row) {
    const ctx = this.ctx;
    ctx.globalAlpha = 1;
    // Backgrounds first, in runs of one colour so fractional cell widths leave no seams.
    let start = 0;
    let colour = row.length ? this.background(r, 0, row[0]) : null;
    for (let c = 1; c <= row.length; c++) {
      const next = c < row.length ? this.background(r, c, row[c]) : null;
      if (next !== colour) {
        ctx.fillStyle = colour;
        this.fillCells(r, start, c);
        start = c;
        colour = next;
      }
    }
    // Then glyphs, so a wide character overhangs its blank right half untouched.
    for (let c = 0; c < row.length; c++) if (row[c].c !== "") this.glyph(r, c, row[c], ...this.foreground(r, c, row[c]));
    if (this.linkCells) for (let c = 0; c < row.length; c++) this.linkLine(r, c, row[c]);
  }

  // The underline of a link under the pointer while Ctrl is held.
  linkLine(r, c, cell) {
    if (!this.linkCells?.has(`${r},${c}`)) return;
    this.ctx.fillStyle = this.foreground(r, c, cell)[0];
    this.ctx.fillRect(c * this.cellW, r * this.cellH + this.cellH - 2, this.cellW, 1);
  }

  glyph(r, c, cell, colour, under) {
    this.glyphText(r, c, cell.c, cell, colour, under);
    this.cellLines(r, c, c + 1, cell, colour);
  }

  // A character of a cell in its style, dim text faded towards the colour under it.
  glyphText(r, c, text, style, colour, under) {
    this.setFont(glyphFont(style, this.mono, this.fontPx));
    this.ctx.fillStyle = style.dim ? this.dimColour(colour, under) : colour;
    this.ctx.fillText(text, c * this.cellW, r * this.cellH + Math.floor((this.cellH - this.fontPx) / 2));
  }

  // Underline and strike over cells from..to: at full strength, they mark the cells, not their
  // text.
  cellLines(r, from, to, style, colour) {
    if (!style.underline && !style.strike) return;
    const ctx = this.ctx;
    const x = from * this.cellW;
    const w = (to - from) * this.cellW;
    const y = r * this.cellH;
    ctx.fillStyle = colour;
    if (style.underline) ctx.fillRect(x, y + this.cellH - 2, w, 1);
    if (style.strike) ctx.fillRect(x, y + Math.floor(this.cellH / 2), w, 1);
  }

  // The context normalises the font text it gives back, so the last one set is kept here.
  setFont(font) {
    if (this.font !== font) this.ctx.font = this.font = font;
  }

  // One cell exactly as its row paints it.
  paintCell(r, c) {
    const cell = this.grid.cellAt(r, c);
    if (!cell) return;
    const ctx = this.ctx;
    ctx.globalAlpha = 1;
    ctx.fillStyle = this.background(r, c, cell);
    this.fillCells(r, c, c + 1);
    if (cell.c !== "") this.glyph(r, c, cell, ...this.foreground(r, c, cell));
    this.linkLine(r, c, cell);
  }

  drawCursor() {
    const [r, c] = this.grid.cursor;
    // A block left where the cursor was is erased even when its row did not change.
    if (this.cursorDrawn && (this.cursorDrawn[0] !== r || this.cursorDrawn[1] !== c)) this.paintCell(...this.cursorDrawn);
    this.cursorDrawn = null;
    this.paintCell(r, c);
    // The hollow cursor of an unfocused terminal does not blink, nor a steady one.
    const { shape, blinks } = cursorShape(this.grid.cursorStyle, this.cursorDefault);
    const shown = this.grid.cursorVisible && (this.blink.on || !this.focused || !blinks) && !this.grid.scrolledBack;
    const cell = this.grid.cellAt(r, c);
    if (!shown || !cell) return;
    const ctx = this.ctx;
    ctx.fillStyle = this.theme.cursor;
    if (!this.focused) {
      // Unfocused: an outline, so the position stays visible while the keys go elsewhere.
      const x0 = this.edgeX(c);
      const y0 = this.edgeY(r);
      const w = this.edgeX(c + 1) - x0;
      const h = this.edgeY(r + 1) - y0;
      ctx.fillRect(x0, y0, w, 1);
      ctx.fillRect(x0, y0 + h - 1, w, 1);
      ctx.fillRect(x0, y0, 1, h);
      ctx.fillRect(x0 + w - 1, y0, 1, h);
    } else if (shape !== "block") {
      // The text stays as it is; the line goes under it or before it.
      const x0 = this.edgeX(c);
      const y0 = this.edgeY(r);
      const w = this.edgeX(c + 1) - x0;
      const h = this.edgeY(r + 1) - y0;
      const thick = Math.max(2, Math.round(this.cellH / 8));
      if (shape === "underline") ctx.fillRect(x0, y0 + h - thick, w, thick);
      else ctx.fillRect(x0, y0, thick, h);
    } else {
      this.fillCells(r, c, c + 1);
      if (cell.c !== "") {
        this.setFont(glyphFont(cell, this.mono, this.fontPx));
        ctx.fillStyle = this.theme.cursorText;
        ctx.fillText(cell.c, c * this.cellW, r * this.cellH + Math.floor((this.cellH - this.fontPx) / 2));
      }
    }
    this.cursorDrawn = [r, c];
  }
}
