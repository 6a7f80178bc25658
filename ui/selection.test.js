import { test } from "node:test";
import assert from "node:assert/strict";
import { selectionText, inSelection } from "./selection.js";

// A grid from text lines, padded to `cols` with empty cells; "·" marks the empty right half of
// a double-width character.
function grid(lines, cols = 6) {
  return lines.map((line) => {
    const cells = [...line].map((ch) => ({ c: ch === " " || ch === "·" ? "" : ch }));
    while (cells.length < cols) cells.push({ c: "" });
    return cells;
  });
}

test("selection text", () => {
  const g = grid(["ab cd", "efgh", "", "ij  k"]);
  const rows = [
    // anchor, head, text
    [[0, 0], [0, 0], "a"],
    [[0, 1], [0, 3], "b c"],
    [[0, 3], [0, 1], "b c"],
    [[0, 3], [1, 1], "cd\nef"],
    [[1, 1], [0, 3], "cd\nef"],
    [[0, 4], [3, 1], "d\nefgh\n\nij"],
    [[3, 0], [3, 5], "ij  k"],
    [[0, 5], [0, 5], ""],
    [[2, 0], [2, 5], ""],
  ];
  for (const [anchor, head, want] of rows) {
    assert.equal(selectionText(g, { anchor, head }), want, JSON.stringify([anchor, head]));
  }
  assert.equal(selectionText(g, null), "");
});

test("double-width characters copy with a space after each", () => {
  const g = grid(["漢·字·"]);
  assert.equal(selectionText(g, { anchor: [0, 0], head: [0, 3] }), "漢 字");
  assert.equal(selectionText(g, { anchor: [0, 0], head: [0, 5] }), "漢 字");
});

test("cells inside a selection across rows", () => {
  const sel = { anchor: [2, 3], head: [0, 4] };
  const rows = [
    [0, 3, false],
    [0, 4, true],
    [0, 5, true],
    [1, 0, true],
    [1, 79, true],
    [2, 0, true],
    [2, 3, true],
    [2, 4, false],
    [3, 0, false],
  ];
  for (const [r, c, want] of rows) assert.equal(inSelection(sel, r, c), want, `${r},${c}`);
  assert.equal(inSelection(null, 0, 0), false);
});
