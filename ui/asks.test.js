import { test } from "node:test";
import assert from "node:assert/strict";
import { scrollCall, needsResize, scrollbackPages } from "./asks.js";

test("a scroll position is shown by term_scroll, the live screen by term_render", () => {
  const cases = [
    // [target, scrollback, call]
    [0, 10, { cmd: "term_render", args: {} }],
    [3, 10, { cmd: "term_scroll", args: { offset: 3 } }],
    [30, 10, { cmd: "term_scroll", args: { offset: 10 } }],
    [-3, 10, { cmd: "term_render", args: {} }],
    [3, 0, { cmd: "term_render", args: {} }],
  ];
  for (const [target, scrollback, call] of cases) assert.deepEqual(scrollCall(target, scrollback), call, `${target} of ${scrollback}`);
});

test("only a grid of another size is asked for", () => {
  assert.equal(needsResize({ cols: 80, rows: 24 }, { cols: 80, rows: 24 }), false);
  assert.equal(needsResize({ cols: 81, rows: 24 }, { cols: 80, rows: 24 }), true);
  assert.equal(needsResize({ cols: 80, rows: 23 }, { cols: 80, rows: 24 }), true);
  assert.equal(needsResize({ cols: 80, rows: 24 }, undefined), true);
});

test("the scrollback is fetched a screen at a time, oldest first", () => {
  assert.deepEqual(scrollbackPages(0, 24), []);
  assert.deepEqual(scrollbackPages(10, 24), [10]);
  assert.deepEqual(scrollbackPages(50, 24), [50, 26, 2]);
  assert.deepEqual(scrollbackPages(3, 0), [3, 2, 1]);
});
