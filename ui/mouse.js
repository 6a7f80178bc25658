// Mouse reports for programs that turned mouse tracking on, and the pointer-to-cell rule.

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

// Whether a motion event is reported: a button is held and the program asked for motion.
export function reportsMotion(mouseMode, buttonsHeld) {
  return buttonsHeld !== 0 && (mouseMode === 2 || mouseMode === 3);
}

// The cell under a point, clamped to the grid.
export function pointToCell(x, y, rect, cellW, cellH, rows, cols) {
  const clamp = (v, hi) => Math.max(0, Math.min(hi, v));
  return [clamp(Math.floor((y - rect.top) / cellH), rows - 1), clamp(Math.floor((x - rect.left) / cellW), cols - 1)];
}
