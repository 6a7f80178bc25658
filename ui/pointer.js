// What the pointer does on the terminal, without the page: mouse reports for programs that turned
// mouse tracking on, selection gestures, the wheel, and the grid that fits the view. The view
// hands each event here with the cell under it and what the terminal is doing, and carries out
// the one act that comes back.

// The button code of a DOM mouse event: 1 middle, 2 right, 0 anything else.
export function buttonCode(button) {
  if (button === 1) return 1;
  if (button === 2) return 2;
  return 0;
}

// The report for code b at the 0-based cell (row, col). Programs count from 1. The legacy
// encoding carries each number in one character; the text goes out as UTF-8, so a value past
// 127 becomes two bytes, as the old X10 form always did.
export function mouseReport(b, row, col, press, sgr) {
  const x = col + 1;
  const y = row + 1;
  if (sgr) return `\x1b[<${b};${x};${y}${press ? "M" : "m"}`;
  const code = press ? b : 3;
  return (
    "\x1b[M" +
    String.fromCharCode(Math.min(32 + code, 255)) +
    String.fromCharCode(32 + Math.min(x, 223)) +
    String.fromCharCode(32 + Math.min(y, 223))
  );
}

// The wheel's report code: 64 turned up, 65 otherwise.
export function wheelCode(deltaY) {
  return deltaY < 0 ? 64 : 65;
}

// Whether a motion event is reported: any motion under mode 1003, with a button held under 1002.
export function reportsMotion(mouseMode, buttonsHeld) {
  return mouseMode === 3 || (buttonsHeld !== 0 && mouseMode === 2);
}

// The button code of a motion event. A move carries its buttons only in `buttons` (left 1,
// right 2, middle 4); 3 is no button.
export function motionButton(buttons) {
  if (buttons & 1) return 0;
  if (buttons & 4) return 1;
  if (buttons & 2) return 2;
  return 3;
}

// The cell under a point, clamped to the grid.
export function pointToCell(x, y, rect, cellW, cellH, rows, cols) {
  const clamp = (v, hi) => Math.max(0, Math.min(hi, v));
  return [clamp(Math.floor((y - rect.top) / cellH), rows - 1), clamp(Math.floor((x - rect.left) / cellW), cols - 1)];
}

// The grid that fits a box of width × height pixels inside its padding (pad.x is the left and
// right padding together, pad.y the top and bottom): whole cells, at least one each way.
export function fitGrid(width, height, cellW, cellH, pad = { x: 0, y: 0 }) {
  const w = Math.max(0, width - pad.x);
  const h = Math.max(0, height - pad.y);
  return { cols: Math.max(1, Math.floor(w / cellW)), rows: Math.max(1, Math.floor(h / cellH)) };
}

// The padding of an element's computed style as fitGrid takes it.
export function paddingOf(style) {
  const px = (v) => Number.parseFloat(v) || 0;
  return { x: px(style.paddingLeft) + px(style.paddingRight), y: px(style.paddingTop) + px(style.paddingBottom) };
}

export const sameSize = (a, b) => a.cols === b.cols && a.rows === b.rows;

// The point at the lower right corner of a cell, where a menu for that cell opens.
export function cellCorner(rect, row, col, cellW, cellH) {
  return { clientX: rect.left + (col + 1) * cellW, clientY: rect.top + (row + 1) * cellH };
}

export function inside(rect, x, y) {
  return x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom;
}

// The state of a gesture between events: a button held down while a program takes the mouse,
// a selection being dragged, and the last cell the drag reached (the selection is extended only
// when the pointer moves to another cell).
export const released = { held: false, selecting: false, lastCell: null };

// Each event below gives {state, act}; act is null or one of
//   {open: url}                    open the link under the pointer
//   {report: text}                 send a mouse report to the program
//   {menu: true}                   open the terminal's menu at the pointer
//   {select: cell, clicks}         start a selection (one click a cell, two a word, three a line)
//   {shiftExtend: cell}            extend the selection there (Shift+click)
//   {drag: cell}                   extend the selection being dragged to the cell
//   {scrollTo: offset}             show the scrollback that many lines up
// ev carries the DOM event's fields; term: {mouseMode, mouseSgr, hasSelection, scrollback,
// scrollOffset}; cell is the [row, col] under the pointer.
const none = (state) => ({ state, act: null });

// A press on the terminal. Ctrl+click opens a link; with Shift held the mouse selects even while
// a program takes it, as in other terminals.
export function press(state, ev, cell, term, linkAt) {
  if (ev.ctrlKey && ev.button === 0) {
    const link = linkAt(cell);
    if (link) return { state, act: { open: link.url } };
  }
  if (term.mouseMode > 0 && !ev.shiftKey) {
    return { state: { ...state, held: true, lastCell: cell }, act: { report: mouseReport(buttonCode(ev.button), cell[0], cell[1], true, term.mouseSgr) } };
  }
  if (ev.button === 2) return { state, act: { menu: true } };
  if (ev.button !== 0) return none(state);
  // The last cell a program heard of is no mark for the selection's drag.
  const next = { ...state, selecting: true, lastCell: null };
  if (ev.shiftKey && term.hasSelection && ev.detail <= 1) return { state: next, act: { shiftExtend: cell } };
  return { state: next, act: { select: cell, clicks: ev.detail } };
}

// Motion anywhere in the window, which matters only after a press on the terminal or, under
// mode 1003, over it (over: the pointer is on the terminal): a move seen elsewhere in the window
// is none of the program's business otherwise. As xterm, a report only when another cell is reached.
export function motion(state, ev, cell, term, over = true) {
  if (term.mouseMode > 0 && !state.selecting) {
    const buttons = state.held ? ev.buttons : 0;
    if ((state.held || over) && reportsMotion(term.mouseMode, buttons)) {
      if (state.lastCell && cell[0] === state.lastCell[0] && cell[1] === state.lastCell[1]) return none(state);
      return { state: { ...state, lastCell: cell }, act: { report: mouseReport(32 + motionButton(buttons), cell[0], cell[1], true, term.mouseSgr) } };
    }
    return none(state);
  }
  if (!state.selecting || !term.hasSelection) return none(state);
  if (state.lastCell && cell[0] === state.lastCell[0] && cell[1] === state.lastCell[1]) return none(state);
  return { state: { ...state, lastCell: cell }, act: { drag: cell } };
}

export function release(state, ev, cell, term) {
  if (term.mouseMode > 0 && !state.selecting) {
    const act = state.held ? { report: mouseReport(buttonCode(ev.button), cell[0], cell[1], false, term.mouseSgr) } : null;
    return { state: { ...state, held: false }, act };
  }
  return none(released);
}

// Lines the wheel moves the scrollback per notch.
const WHEEL_LINES = 3;

// The wheel: a report to a program that takes the mouse, otherwise the scrollback. prevent says
// whether the page must not scroll itself. A sideways wheel has no up or down to report.
export function wheel(ev, cell, term) {
  if (term.mouseMode > 0) {
    return { prevent: true, act: ev.deltaY === 0 ? null : { report: mouseReport(wheelCode(ev.deltaY), cell[0], cell[1], true, term.mouseSgr) } };
  }
  if (term.scrollback === 0 || ev.deltaY === 0) return { prevent: false, act: null };
  return { prevent: true, act: { scrollTo: term.scrollOffset + (ev.deltaY < 0 ? WHEEL_LINES : -WHEEL_LINES) } };
}
