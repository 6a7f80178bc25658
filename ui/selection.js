// The selection: which cells it covers, the words and lines a double or triple click takes, and
// the text it copies. A selection is held in text lines, not screen rows: line L is the L-th
// line the terminal ever showed, counting the scrollback, so the selection stays on its text
// while output scrolls it up. The view maps lines to rows with `top`, the line its first row
// shows. Rows record what they held when selected; when a row of the selection is later drawn
// with other text, that text was overwritten and the selection goes.

const before = (a, b) => a[0] < b[0] || (a[0] === b[0] && a[1] <= b[1]);

// Anchor and head ordered so that start comes first in row-then-column order.
export function ordered(sel) {
  return before(sel.anchor, sel.head) ? [sel.anchor, sel.head] : [sel.head, sel.anchor];
}

export function inSelection(sel, row, col) {
  if (!sel) return false;
  const [start, end] = ordered(sel);
  return before(start, [row, col]) && before([row, col], end);
}

// Characters the core places in two cells; their right half is an empty cell that copies as
// nothing. Ranges of East Asian Wide and Fullwidth characters and emoji.
const WIDE = [
  [0x1100, 0x115f],
  [0x231a, 0x231b],
  [0x2329, 0x232a],
  [0x23e9, 0x23ec],
  [0x23f0, 0x23f0],
  [0x23f3, 0x23f3],
  [0x25fd, 0x25fe],
  [0x2614, 0x2615],
  [0x2648, 0x2653],
  [0x267f, 0x267f],
  [0x2693, 0x2693],
  [0x26a1, 0x26a1],
  [0x26aa, 0x26ab],
  [0x26bd, 0x26be],
  [0x26c4, 0x26c5],
  [0x26ce, 0x26ce],
  [0x26d4, 0x26d4],
  [0x26ea, 0x26ea],
  [0x26f2, 0x26f3],
  [0x26f5, 0x26f5],
  [0x26fa, 0x26fa],
  [0x26fd, 0x26fd],
  [0x2705, 0x2705],
  [0x270a, 0x270b],
  [0x2728, 0x2728],
  [0x274c, 0x274c],
  [0x274e, 0x274e],
  [0x2753, 0x2755],
  [0x2757, 0x2757],
  [0x2795, 0x2797],
  [0x27b0, 0x27b0],
  [0x27bf, 0x27bf],
  [0x2b1b, 0x2b1c],
  [0x2b50, 0x2b50],
  [0x2b55, 0x2b55],
  [0x2e80, 0x303e],
  [0x3041, 0x33ff],
  [0x3400, 0x4dbf],
  [0x4e00, 0x9fff],
  [0xa000, 0xa4cf],
  [0xa960, 0xa97f],
  [0xac00, 0xd7a3],
  [0xf900, 0xfaff],
  [0xfe10, 0xfe19],
  [0xfe30, 0xfe6f],
  [0xff00, 0xff60],
  [0xffe0, 0xffe6],
  [0x16fe0, 0x16fe4],
  [0x17000, 0x18cff],
  [0x1b000, 0x1b2ff],
  [0x1f004, 0x1f004],
  [0x1f0cf, 0x1f0cf],
  [0x1f18e, 0x1f18e],
  [0x1f191, 0x1f19a],
  [0x1f200, 0x1f251],
  [0x1f300, 0x1f64f],
  [0x1f680, 0x1f6ff],
  [0x1f7e0, 0x1f7eb],
  [0x1f90c, 0x1f9ff],
  [0x1fa70, 0x1faff],
  [0x20000, 0x3fffd],
];

export function isWide(ch) {
  const cp = ch.codePointAt(0);
  if (cp < 0x1100) return false;
  let lo = 0;
  let hi = WIDE.length - 1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (cp < WIDE[mid][0]) hi = mid - 1;
    else if (cp > WIDE[mid][1]) lo = mid + 1;
    else return true;
  }
  return false;
}

// Whether cell c of a row is the empty right half of a wide character.
export function isRightHalf(cells, c) {
  return c > 0 && cells[c]?.c === "" && cells[c - 1]?.c !== "" && isWide(cells[c - 1].c);
}

// The text of columns from..to (inclusive) of a row of cells: an empty cell is a space, a wide
// character's right half nothing.
export function rowText(cells, from, to) {
  let text = "";
  for (let c = Math.max(0, from); c <= to && c < cells.length; c++) {
    if (cells[c].c !== "") text += cells[c].c;
    else if (!isRightHalf(cells, c)) text += " ";
  }
  return text;
}

// ----- words and lines (view coordinates: rows of the grid)

// Characters that end a word besides blanks: a double click on a path, an address or an option
// takes all of it, but not the quotes or brackets around it.
const DELIMITERS = new Set([..."\"'`()[]{}<>|;,"]);
const wordChar = (cell) => cell !== undefined && cell.c !== "" && !DELIMITERS.has(cell.c) && !/\s/u.test(cell.c);

// The word around cell [r, c] as [start, end], following lines the terminal wrapped. A click on
// a blank selects the run of blanks; on a delimiter, just it. `wrapped[r]` is true when row r
// continues on row r + 1.
export function wordAt(cells, wrapped, r, c) {
  const row = cells[r] || [];
  if (isRightHalf(row, c)) c -= 1;
  const here = row[c];
  const kind = (cell) => (wordChar(cell) ? "word" : cell === undefined || cell.c === "" || /\s/u.test(cell.c) ? "blank" : "other");
  const k = kind(here);
  if (k === "other") return [[r, c], [r, c]];
  // A wide character's right half belongs to its word.
  const same = (row2, i) => kind(row2[i]) === k || (k === "word" && isRightHalf(row2, i));
  let [sr, sc] = [r, c];
  for (;;) {
    if (sc > 0 && same(cells[sr], sc - 1)) sc -= 1;
    else if (sc === 0 && k === "word" && sr > 0 && wrapped[sr - 1] && same(cells[sr - 1], cells[sr - 1].length - 1)) {
      sr -= 1;
      sc = cells[sr].length - 1;
    } else break;
  }
  let [er, ec] = [r, c];
  for (;;) {
    const len = cells[er].length;
    if (ec < len - 1 && same(cells[er], ec + 1)) ec += 1;
    else if (ec === len - 1 && k === "word" && wrapped[er] && er + 1 < cells.length && same(cells[er + 1], 0)) {
      er += 1;
      ec = 0;
    } else break;
  }
  return [[sr, sc], [er, ec]];
}

// The whole line around row r, with the rows it wrapped onto.
export function lineAt(cells, wrapped, r) {
  let sr = r;
  while (sr > 0 && wrapped[sr - 1]) sr -= 1;
  let er = r;
  while (er + 1 < cells.length && wrapped[er]) er += 1;
  return [[sr, 0], [er, Math.max(0, (cells[er]?.length ?? 1) - 1)]];
}

// ----- the selection over text lines

// A new selection from a press at view cell [r, c] with `top` the line of row 0: clicks 1 is a
// cell, 2 a word, 3 a line. A drag extends it in the same unit.
export function startSelection(view, cell, clicks) {
  const unit = clicks >= 3 ? "line" : clicks === 2 ? "word" : "cell";
  const [s, e] = unitRange(view, cell, unit);
  const origin = [toLine(view, s), toLine(view, e)];
  return remember({ anchor: origin[0], head: origin[1], unit, origin, lines: new Map() }, view);
}

// The selection with its moving end at view cell [r, c], keeping the unit it was started in.
export function extendSelection(sel, view, cell) {
  const [s, e] = unitRange(view, cell, sel.unit);
  const [os, oe] = sel.origin;
  const at = toLine(view, cell);
  const next = before(at, os) ? { anchor: oe, head: toLine(view, s) } : { anchor: os, head: before(oe, at) ? toLine(view, e) : oe };
  return remember({ ...sel, ...next }, view);
}

// Shift+click: the end nearer the click moves to it, so the selection grows or shrinks there.
export function shiftExtend(sel, view, cell) {
  const [start, end] = ordered(sel);
  const at = toLine(view, cell);
  const fromStart = before(at, start) || (before(at, end) && Math.abs(at[0] - start[0]) < Math.abs(end[0] - at[0]));
  const anchor = fromStart ? end : start;
  return remember({ ...sel, anchor, head: at, unit: "cell", origin: [anchor, anchor] }, view);
}

// Everything from the first line of the scrollback to the end of the screen. `firstLine` is the
// scrollback's oldest line.
export function selectAll(view, firstLine) {
  const cols = view.cells[0]?.length ?? 1;
  const anchor = [firstLine, 0];
  const head = [view.top + view.cells.length - 1, cols - 1];
  return remember({ anchor, head, unit: "cell", origin: [anchor, anchor], lines: new Map() }, view);
}

// The selection in view rows, for painting.
export function inView(sel, top) {
  if (!sel) return null;
  return { anchor: [sel.anchor[0] - top, sel.anchor[1]], head: [sel.head[0] - top, sel.head[1]] };
}

function toLine(view, [r, c]) {
  return [view.top + r, c];
}

function unitRange(view, cell, unit) {
  if (unit === "word") return wordAt(view.cells, view.wrapped, ...cell);
  if (unit === "line") return lineAt(view.cells, view.wrapped, cell[0]);
  return [cell, cell];
}

// Keeps what each shown row of the selection holds: the copy is made from it, and a change to
// it means the text was overwritten. Rows already kept keep what they held.
export function remember(sel, view, rowsSeen = null) {
  const [start, end] = ordered(sel);
  const lines = new Map(sel.lines);
  const rows = rowsSeen ?? view.cells.map((_, r) => r);
  for (const r of rows) {
    const line = view.top + r;
    if (line < start[0] || line > end[0] || lines.has(line)) continue;
    lines.set(line, { cells: view.cells[r].map((cell) => cell.c), wrapped: !!view.wrapped[r] });
  }
  return { ...sel, lines };
}

// The selection after the view's rows `changed` were drawn anew (with `top` perhaps moved), or
// null when the text under it changed or began to leave the terminal (`first`, when given, is
// the oldest line the scrollback still holds). Selected rows that show for the first time are
// kept.
export function follow(sel, view, changed) {
  if (!sel) return null;
  const [start, end] = ordered(sel);
  if (typeof view.first === "number" && start[0] < view.first) return null;
  for (const r of changed) {
    const line = view.top + r;
    const kept = sel.lines.get(line);
    if (!kept || line < start[0] || line > end[0]) continue;
    const from = line === start[0] ? start[1] : 0;
    const to = line === end[0] ? end[1] : kept.cells.length - 1;
    const now = view.cells[r];
    for (let c = from; c <= to; c++) if ((now[c]?.c ?? "") !== (kept.cells[c] ?? "")) return null;
  }
  return remember(sel, view, changed);
}

// The text of the selection: lines joined with LF, except where the terminal wrapped a line (it
// continues without a break); trailing blanks of each line, and empty lines at the end,
// removed; a wide character once.
export function selectionText(sel) {
  if (!sel) return "";
  const [start, end] = ordered(sel);
  let out = "";
  for (let line = start[0]; line <= end[0]; line++) {
    const kept = sel.lines.get(line);
    const cells = (kept?.cells ?? []).map((c) => ({ c }));
    const from = line === start[0] ? start[1] : 0;
    const to = line === end[0] ? end[1] : cells.length - 1;
    let text = rowText(cells, from, to);
    const joins = kept?.wrapped && line < end[0];
    // A wide character with no room in the last column went to the next row and left that
    // column blank: padding, not a space in the text.
    const next = sel.lines.get(line + 1)?.cells?.[0];
    if (joins && to === cells.length - 1 && cells[to].c === "" && !isRightHalf(cells, to) && next && isWide(next)) text = text.slice(0, -1);
    out += joins ? text : text.replace(/\s+$/u, "") + (line < end[0] ? "\n" : "");
  }
  return out.replace(/\n+$/u, "");
}
