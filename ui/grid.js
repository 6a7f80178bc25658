// The view's copy of the terminal: the rows and flags from render snapshots, and what the next
// frame must paint. Snapshots change this model at once; painting reads it later, so many
// snapshots between two frames cost one paint of the rows they touched.
//
// A row is kept as the core sends it: runs of cells that share one style, its blank tail left
// out. Taking a snapshot costs what the snapshot carries, whatever the width of the screen; the
// one-record-per-cell form the selection and the links read is made for a row only when they
// ask, and kept with the row until it changes.

const FLAG_NAMES = ["bold", "dim", "italic", "underline", "reverse", "strike"];

// A style of the core's table: the colours as the snapshot gives them (null, a theme index
// 0-15, or [r, g, b]) and the six flags.
function makeStyle(fg, bg, flags) {
  const style = { fg, bg, flags };
  FLAG_NAMES.forEach((name, i) => (style[name] = (flags & (1 << i)) !== 0));
  return style;
}

const styleKey = (fg, bg, flags) => `${JSON.stringify(fg)}|${JSON.stringify(bg)}|${flags}`;

export const DEFAULT_STYLE = makeStyle(null, null, 0);

// A cell record as the selection, the links and the screen reader read it.
export const cellOf = (style, c) => ({
  c,
  fg: style.fg,
  bg: style.bg,
  bold: style.bold,
  dim: style.dim,
  italic: style.italic,
  underline: style.underline,
  reverse: style.reverse,
  strike: style.strike,
});

const SURROGATE = /[\uD800-\uDFFF]/;

// One run: its style, its cells' texts ("" for a blank or the right half of a wide character)
// when they are not one per code point, the text otherwise, and its first column and width.
function run(style, text, start) {
  if (typeof text === "string") {
    const width = SURROGATE.test(text) ? [...text].length : text.length;
    return { style, text, cells: null, start, width };
  }
  return { style, text: null, cells: text, start, width: text.length };
}

// The cells' texts of a run, one per column.
export function runCells(r) {
  if (r.cells) return r.cells.map((c) => (c === " " ? "" : c));
  return [...r.text].map((c) => (c === " " ? "" : c));
}

export class Row {
  constructor(runs = [], wrapped = false, links = null) {
    this.runs = runs;
    // The terminal wrapped its text onto the next row.
    this.wrapped = wrapped;
    // The hyperlinks programs put there, as [start, end, uri] spans, or null.
    this.links = links;
    this.cellCache = null;
  }

  get end() {
    const last = this.runs[this.runs.length - 1];
    return last ? last.start + last.width : 0;
  }

  // The row's cell records, `cols` of them.
  cells(cols) {
    if (this.cellCache && this.cellCache.length === cols) return this.cellCache;
    const out = [];
    for (const r of this.runs) for (const c of runCells(r)) if (out.length < cols) out.push(cellOf(r.style, c));
    while (out.length < cols) out.push(cellOf(DEFAULT_STYLE, ""));
    this.cellCache = out;
    return out;
  }

  // The run holding column c, or null in the blank tail.
  runAt(c) {
    for (const r of this.runs) if (c >= r.start && c < r.start + r.width) return r;
    return null;
  }
}

const blankRow = () => new Row();

// A row of the snapshot, [row, runs, wrapped, links] (runs alternate a style number and text),
// its styles already looked up.
export function rowOf(data, styles) {
  const runs = [];
  const list = data[1];
  let start = 0;
  for (let i = 0; i + 1 < list.length; i += 2) {
    const r = run(styles[list[i]] ?? DEFAULT_STYLE, list[i + 1], start);
    runs.push(r);
    start += r.width;
  }
  return new Row(runs, data[2] === true, Array.isArray(data[3]) ? data[3] : null);
}

// A row made of cell records (the editor's guessed echo): runs of one style each.
export function rowFromCells(cells, styleFor, wrapped = false, links = null) {
  const runs = [];
  let start = 0;
  let end = cells.length;
  while (end > 0 && cells[end - 1].c === "" && styleFor(cells[end - 1]) === DEFAULT_STYLE) end -= 1;
  while (start < end) {
    const style = styleFor(cells[start]);
    let e = start + 1;
    while (e < end && styleFor(cells[e]) === style) e += 1;
    runs.push(run(style, cells.slice(start, e).map((c) => c.c || " "), start));
    start = e;
  }
  return new Row(runs, wrapped, links);
}

export class Grid {
  constructor() {
    this.cols = 80;
    this.rows = 24;
    this.lines = [];
    // The core's styles, one object each however many snapshots name them.
    this.styleTable = new Map([[styleKey(null, null, 0), DEFAULT_STYLE]]);
    // The text line row 0 shows, counting every line that went into the scrollback; a selection
    // is held in these lines so it stays on its text as output scrolls.
    this.top = 0;
    this.cursor = [0, 0];
    this.cursorVisible = true;
    this.alt = false;
    this.bracketedPaste = false;
    this.mouseMode = 0;
    this.mouseSgr = false;
    this.cursorKeysApp = false;
    this.focusEvents = false;
    this.reverseScreen = false;
    // The running program's title, the count of bells so far, and the cursor of the live screen
    // (kept while the view shows the scrollback).
    this.title = "";
    this.bell = 0;
    this.liveCursor = [0, 0];
    this.scrollback = 0;
    this.scrollOffset = 0;
    // Paint bookkeeping: rows to paint, whether everything must be, and the moves of what is
    // painted to make first ([top, bottom, lines], up when lines > 0).
    this.dirty = new Set();
    this.full = false;
    this.moves = [];
  }

  get scrolledBack() {
    return this.scrollOffset > 0;
  }

  // Cell records of every row, for the selection, the links and the screen reader.
  get cells() {
    return this.lines.map((row) => row.cells(this.cols));
  }
  get wrapped() {
    return this.lines.map((row) => row.wrapped);
  }
  get links() {
    return this.lines.map((row) => row.links);
  }

  // The cell record at [r, c], or undefined outside the grid.
  cellAt(r, c) {
    const row = this.lines[r];
    if (!row || c < 0 || c >= this.cols) return undefined;
    const found = row.runAt(c);
    if (!found) return cellOf(DEFAULT_STYLE, "");
    const text = found.cells ? found.cells[c - found.start] : [...found.text][c - found.start];
    return cellOf(found.style, text === " " ? "" : text);
  }

  style(fg, bg, flags) {
    const key = styleKey(fg, bg, flags);
    let s = this.styleTable.get(key);
    if (!s) {
      // Programs that paint with many direct colours could fill the table without end.
      if (this.styleTable.size > 4096) this.styleTable = new Map([[styleKey(null, null, 0), DEFAULT_STYLE]]);
      s = makeStyle(fg, bg, flags);
      this.styleTable.set(key, s);
    }
    return s;
  }

  // The style of a cell record.
  styleOfCell(cell) {
    let flags = 0;
    FLAG_NAMES.forEach((name, i) => (flags |= cell[name] ? 1 << i : 0));
    return this.style(cell.fg ?? null, cell.bg ?? null, flags);
  }

  storeFlags(s) {
    this.alt = s.alt;
    this.bracketedPaste = s.bracketed_paste;
    this.mouseMode = s.mouse_mode;
    this.mouseSgr = s.mouse_sgr;
    this.cursorKeysApp = s.cursor_keys_app;
    this.focusEvents = s.focus_events;
    this.reverseScreen = s.reverse_screen;
    this.newLineMode = s.new_line_mode;
    this.cursorStyle = s.cursor_style;
    this.title = s.title;
    this.bell = s.bell;
    this.liveCursor = s.cursor;
    this.scrollback = s.scrollback;
  }

  // Rows top..bottom move up by n (down when negative); the rows that come in are blank until
  // the snapshot's own rows land. What is painted moves the same way at the next frame.
  move([top, bottom, n]) {
    const k = Math.abs(n);
    if (top > bottom || bottom >= this.lines.length || k === 0) return;
    const height = bottom - top + 1;
    const fresh = () => Array.from({ length: Math.min(k, height) }, blankRow);
    if (k >= height) {
      this.lines.splice(top, height, ...fresh());
    } else if (n > 0) {
      this.lines.splice(top, k);
      this.lines.splice(bottom - k + 1, 0, ...fresh());
    } else {
      this.lines.splice(bottom - k + 1, k);
      this.lines.splice(top, 0, ...fresh());
    }
    if (this.full) return;
    // Rows waiting to be painted go with their text; those that came in are painted anew.
    const moved = new Set();
    for (const r of this.dirty) {
      if (r < top || r > bottom) moved.add(r);
      else if (r - n >= top && r - n <= bottom) moved.add(r - n);
    }
    for (let r = n > 0 ? Math.max(top, bottom - k + 1) : top; r <= (n > 0 ? bottom : Math.min(bottom, top + k - 1)); r++) moved.add(r);
    this.dirty = moved;
    const last = this.moves[this.moves.length - 1];
    if (last && last[0] === top && last[1] === bottom && Math.sign(last[2]) === Math.sign(n)) last[2] += n;
    else this.moves.push([top, bottom, n]);
  }

  // Applies a snapshot (term_open, term_resize, term_render, term_scroll answers and live
  // updates). Gives back whether the size changed and the rows whose text may have changed.
  apply(s) {
    this.storeFlags(s);
    this.scrollOffset = s.scroll_offset;
    const sizeDiffers = s.cols !== this.cols || s.rows !== this.rows;
    if (sizeDiffers || s.full) {
      this.cols = s.cols;
      this.rows = s.rows;
      if (sizeDiffers || this.lines.length !== this.rows) {
        this.lines = Array.from({ length: this.rows }, blankRow);
      }
    }
    this.top = s.scrolled_total - s.scroll_offset;
    const drawn = [];
    if (s.scroll && !s.full && !sizeDiffers) {
      this.move(s.scroll);
      for (let r = s.scroll[0]; r <= s.scroll[1]; r++) drawn.push(r);
    }
    const styles = (s.styles ?? []).map(([fg, bg, flags]) => this.style(fg, bg, flags));
    for (const data of s.rows_data) {
      const r = data[0];
      if (r < this.lines.length) {
        this.lines[r] = rowOf(data, styles);
        this.dirty.add(r);
        drawn.push(r);
      }
    }
    this.cursor = s.cursor;
    this.cursorVisible = s.cursor_visible;
    if (s.full) this.full = true;
    return { sizeChanged: sizeDiffers, drawn };
  }

  // Applies a term_feed answer or a program's update, unless the user is reading the scrollback:
  // then only the flags are kept and the screen stays as it is.
  live(s) {
    if (this.scrolledBack) this.storeFlags(s);
    else this.apply(s);
  }

  // Text the editor is about to echo, placed at the cursor before the core's answer comes back so
  // a key shows in the next frame. Only the plain case is guessed: characters of one code point
  // each, default colours, all on the cursor's row with room to spare (the core decides wrapping).
  // The core's snapshot of that row replaces the guess. Gives back whether anything was placed.
  predict(chars) {
    if (this.scrolledBack || !this.cursorVisible) return false;
    const [r, c0] = this.cursor;
    const row = this.lines[r];
    if (!row) return false;
    let c = c0;
    for (const ch of chars) {
      if ([...ch.text].length !== 1 || ch.width < 1 || ch.width > 2) return false;
      c += ch.width;
    }
    if (c >= this.cols || c === c0) return false;
    const cells = row.cells(this.cols).slice();
    c = c0;
    for (const ch of chars) {
      cells[c] = cellOf(DEFAULT_STYLE, ch.text);
      if (ch.width === 2) cells[c + 1] = cellOf(DEFAULT_STYLE, "");
      c += ch.width;
    }
    this.lines[r] = rowFromCells(cells, (cell) => this.styleOfCell(cell), row.wrapped, row.links);
    this.cursor = [r, c];
    this.dirty.add(r);
    return true;
  }

  // Everything needs painting (selection or theme change).
  invalidate() {
    this.full = true;
  }

  // What the next frame paints; resets the bookkeeping.
  takePaint() {
    const paint = {
      full: this.full,
      moves: this.full ? [] : this.moves,
      rows: this.full ? [] : [...this.dirty].sort((a, b) => a - b),
    };
    this.dirty.clear();
    this.full = false;
    this.moves = [];
    return paint;
  }
}

const rgb = (c) => `rgb(${c[0]},${c[1]},${c[2]})`;

// A snapshot colour: null is the theme's default, a number 0-15 one of the theme's sixteen, an
// array a fixed colour.
function paint(c, theme, fallback) {
  if (c === null || c === undefined) return fallback;
  if (typeof c === "number") return theme.ansi?.[c] ?? fallback;
  return rgb(c);
}

// The theme a reversed screen (DECSCNM) is painted with: its default colours change places;
// colours a program chose stay.
export const reversedTheme = (theme) => ({ ...theme, fg: theme.bg, bg: theme.fg });

// A cell's (or a style's) foreground and background, with the theme's colours and reverse
// video applied.
export function cellColors(cell, theme) {
  const fg = paint(cell.fg, theme, theme.fg);
  const bg = paint(cell.bg, theme, theme.bg);
  return cell.reverse ? [bg, fg] : [fg, bg];
}

// The cursor a program asked for with DECSCUSR (CSI Ps SP q): 1 a blinking block, 2 a steady
// one, 3 and 4 an underline, 5 and 6 a bar, odd styles blinking. 0 (or a style this page does not
// know) is the user's own cursor, fallback, which the settings choose.
export const CURSOR_FALLBACK = Object.freeze({ shape: "block", blinks: true });

export function cursorShape(style, fallback = CURSOR_FALLBACK) {
  if (!Number.isInteger(style) || style < 1 || style > 6) return { shape: fallback.shape, blinks: fallback.blinks };
  const shape = style <= 2 ? "block" : style <= 4 ? "underline" : "bar";
  return { shape, blinks: style % 2 === 1 };
}

export function glyphFont(cell, mono, px) {
  return `${cell.italic ? "italic " : ""}${cell.bold ? "600 " : ""}${px}px ${mono}`;
}
