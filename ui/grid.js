// The view's copy of the terminal: the cell grid and flags from render snapshots, and what the
// next frame must paint. Snapshots change this model at once; painting reads it later, so many
// snapshots between two frames cost one paint of the rows they touched.

const emptyCell = () => ({ c: "", fg: null, bg: null, bold: false, dim: false, italic: false, underline: false, reverse: false, strike: false });
const emptyRow = (cols) => Array.from({ length: cols }, emptyCell);

export class Grid {
  constructor() {
    this.cols = 80;
    this.rows = 24;
    this.cells = [];
    // Per row: the terminal wrapped its text onto the next row.
    this.wrapped = [];
    // Per row: the hyperlinks programs put there, as [start, end, uri] spans, or null.
    this.links = [];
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
    // The running program's title, the count of bells so far, and the cursor of the live screen
    // (kept while the view shows the scrollback).
    this.title = "";
    this.bell = 0;
    this.liveCursor = [0, 0];
    this.scrollback = 0;
    this.scrollOffset = 0;
    // Paint bookkeeping: rows to paint, whether everything must be.
    this.dirty = new Set();
    this.full = false;
  }

  get scrolledBack() {
    return this.scrollOffset > 0;
  }

  storeFlags(s) {
    this.alt = s.alt;
    this.bracketedPaste = s.bracketed_paste;
    this.mouseMode = s.mouse_mode;
    this.mouseSgr = s.mouse_sgr;
    // Newer than the other flags: a core without it never turns application cursor keys on.
    this.cursorKeysApp = s.cursor_keys_app === true;
    this.focusEvents = s.focus_events === true;
    this.reverseVideo = s.reverse_video === true;
    this.newLineMode = s.new_line_mode === true;
    this.cursorStyle = Number.isInteger(s.cursor_style) ? s.cursor_style : 0;
    this.title = typeof s.title === "string" ? s.title : "";
    this.bell = typeof s.bell === "number" ? s.bell : 0;
    this.liveCursor = s.cursor;
    this.scrollback = s.scrollback;
  }

  // Applies a snapshot (term_open, term_resize, term_render, term_scroll answers). Gives back
  // whether the size changed and the rows it drew.
  apply(s) {
    this.storeFlags(s);
    this.scrollOffset = s.scroll_offset;
    const sizeDiffers = s.cols !== this.cols || s.rows !== this.rows;
    if (sizeDiffers || s.full) {
      this.cols = s.cols;
      this.rows = s.rows;
      if (sizeDiffers || this.cells.length !== this.rows) {
        this.cells = Array.from({ length: this.rows }, () => emptyRow(this.cols));
        this.wrapped = [];
        this.links = [];
      }
    }
    // A core that does not count the lines gone into the scrollback gives the count it keeps:
    // the same number until the scrollback is full.
    const total = typeof s.scrolled_total === "number" ? s.scrolled_total : s.scrollback;
    this.top = total - s.scroll_offset;
    const drawn = [];
    for (const row of s.rows_data) {
      if (row.row < this.cells.length) {
        this.cells[row.row] = row.cells;
        this.wrapped[row.row] = row.wrapped === true;
        this.links[row.row] = Array.isArray(row.links) ? row.links : null;
        this.dirty.add(row.row);
        drawn.push(row.row);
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
    const row = this.cells[r];
    if (!row || row.length !== this.cols) return false;
    let c = c0;
    for (const ch of chars) {
      if ([...ch.text].length !== 1 || ch.width < 1 || ch.width > 2) return false;
      c += ch.width;
    }
    if (c >= this.cols || c === c0) return false;
    c = c0;
    for (const ch of chars) {
      row[c] = { ...emptyCell(), c: ch.text };
      if (ch.width === 2) row[c + 1] = emptyCell();
      c += ch.width;
    }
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
    const paint = { full: this.full, rows: this.full ? [] : [...this.dirty].sort((a, b) => a - b) };
    this.dirty.clear();
    this.full = false;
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

// A cell's foreground and background, with the theme's colours and reverse video applied. On a
// reversed screen (DECSCNM) the theme's default colours change places; chosen colours stay.
export function cellColors(cell, theme, screenReversed = false) {
  const fg = paint(cell.fg, theme, screenReversed ? theme.bg : theme.fg);
  const bg = paint(cell.bg, theme, screenReversed ? theme.fg : theme.bg);
  return cell.reverse ? [bg, fg] : [fg, bg];
}

// The cursor a program asked for with DECSCUSR (CSI Ps SP q): 0 and 1 a blinking block, 2 a
// steady one, 3 and 4 an underline, 5 and 6 a bar; odd styles and 0 blink.
export function cursorShape(style) {
  const shape = style === 3 || style === 4 ? "underline" : style === 5 || style === 6 ? "bar" : "block";
  return { shape, blinks: style === 0 || style % 2 === 1 };
}

export function glyphFont(cell, mono, px) {
  return `${cell.italic ? "italic " : ""}${cell.bold ? "600 " : ""}${px}px ${mono}`;
}
