import { test } from "node:test";
import assert from "node:assert/strict";
import { thumb, offsetAt } from "./scrollbar.js";

test("the thumb stands for the rows in view, at their place in the scrollback", () => {
  const rows = [
    // scrollback, offset, rows, track, thumb
    [0, 0, 24, 400, null],
    [76, 0, 24, 400, { top: 304, height: 96 }],
    [76, 76, 24, 400, { top: 0, height: 96 }],
    [76, 38, 24, 400, { top: 152, height: 96 }],
    // An offset past the scrollback is held to it.
    [76, 500, 24, 400, { top: 0, height: 96 }],
    // A long scrollback keeps a thumb that can be grabbed.
    [100000, 0, 24, 400, { top: 384, height: 16 }],
    [10, 0, 24, 0, null],
  ];
  for (const [scrollback, offset, r, track, want] of rows) assert.deepEqual(thumb({ scrollback, offset, rows: r }, track), want, `${scrollback} ${offset}`);
});

test("dragging the thumb gives the offset its place stands for, round the way back", () => {
  const s = { scrollback: 76, rows: 24 };
  const rows = [
    [0, 76],
    [304, 0],
    [152, 38],
    [-20, 76],
    [900, 0],
  ];
  for (const [top, want] of rows) assert.equal(offsetAt(top, s, 400), want, `at ${top}`);
  for (const offset of [0, 1, 30, 75, 76]) assert.equal(offsetAt(thumb({ ...s, offset }, 400).top, s, 400), offset, `offset ${offset}`);
  assert.equal(offsetAt(10, { scrollback: 0, rows: 24 }, 400), 0);
});
