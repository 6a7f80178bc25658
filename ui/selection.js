// The selection over the grid: which cells it covers and the text it copies.

const before = (a, b) => a[0] < b[0] || (a[0] === b[0] && a[1] <= b[1]);

// The selection ordered so that start comes first in row-then-column order.
export function ordered(sel) {
  return before(sel.anchor, sel.head) ? [sel.anchor, sel.head] : [sel.head, sel.anchor];
}

export function inSelection(sel, row, col) {
  if (!sel) return false;
  const [start, end] = ordered(sel);
  return before(start, [row, col]) && before([row, col], end);
}

// The text of the selection: one line per row, a space for each empty cell, trailing blanks
// removed, rows joined with LF. `grid` is a list of rows of cell records ({c}).
export function selectionText(grid, sel) {
  if (!sel) return "";
  const [start, end] = ordered(sel);
  const lines = [];
  for (let r = start[0]; r <= end[0]; r++) {
    const row = grid[r] || [];
    const from = r === start[0] ? start[1] : 0;
    const to = r === end[0] ? end[1] : row.length - 1;
    let text = "";
    for (let c = from; c <= to && c < row.length; c++) text += row[c].c === "" ? " " : row[c].c;
    lines.push(text.replace(/\s+$/u, ""));
  }
  return lines.join("\n");
}
