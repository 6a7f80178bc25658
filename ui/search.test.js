import { test } from "node:test";
import assert from "node:assert/strict";
import { offsetFor, pieces, stepMatch, describe } from "./search.js";

test("the view scrolls to show a match a third of the way down", () => {
  // Live screen starting at row 1000, 24 rows, 1000 lines of scrollback, not scrolled.
  const live = { top: 1000, scrollOffset: 0, scrollback: 1000, rows: 24 };
  const rows = [
    [[1005, 0, 1005, 3], live, 0],
    [[1000, 0, 1000, 3], live, 0],
    [[999, 0, 999, 3], live, 9],
    [[500, 2, 501, 1], live, 508],
    // Near the oldest line the offset stops at the scrollback's end.
    [[3, 0, 3, 0], live, 1000],
    // Already scrolled back: the live screen still starts at top + offset.
    [[999, 0, 999, 3], { top: 900, scrollOffset: 100, scrollback: 1000, rows: 24 }, 9],
  ];
  for (const [match, view, want] of rows) assert.equal(offsetFor(match, view), want, JSON.stringify([match, view]));
});

test("matches in view become pieces per row, the current one marked", () => {
  const view = { top: 100, rows: 3, cols: 10 };
  const rows = [
    [[[100, 2, 100, 4]], 0, [{ row: 0, from: 2, to: 4, current: true }]],
    // Over three rows: the rest of the first, a whole middle row, the start of the last.
    [[[100, 8, 102, 1]], -1, [{ row: 0, from: 8, to: 9, current: false }, { row: 1, from: 0, to: 9, current: false }, { row: 2, from: 0, to: 1, current: false }]],
    // Cut at the view's edges.
    [[[99, 5, 100, 1]], 0, [{ row: 0, from: 0, to: 1, current: true }]],
    [[[102, 5, 103, 1]], 0, [{ row: 2, from: 5, to: 9, current: true }]],
    [[[90, 0, 90, 3], [103, 0, 103, 1]], 0, []],
    [[[90, 0, 90, 3], [101, 0, 101, 1]], 1, [{ row: 1, from: 0, to: 1, current: true }]],
  ];
  for (const [matches, current, want] of rows) assert.deepEqual(pieces(matches, current, view), want, JSON.stringify(matches));
});

test("Enter goes up to older matches, Shift+Enter down, round the ends", () => {
  const rows = [
    [4, 5, -1, 3],
    [0, 5, -1, 4],
    [4, 5, 1, 0],
    [-1, 5, -1, 4],
    [-1, 5, 1, 0],
    [-1, 0, -1, -1],
  ];
  for (const [current, count, dir, want] of rows) assert.equal(stepMatch(current, count, dir), want, JSON.stringify([current, count, dir]));
});

test("the count reads as a person says it", () => {
  assert.equal(describe({ count: 20, current: 2, truncated: false }), "3 of 20");
  assert.equal(describe({ count: 10000, current: 9999, truncated: true }), "10000 of 10000+");
  assert.equal(describe({ count: 0, current: -1 }), "no matches");
  assert.equal(describe({ count: 0, current: -1, error: "invalid regular expression: missing closing parenthesis at offset 1" }), "invalid regular expression: missing closing parenthesis at offset 1");
});
