import { test } from "node:test";
import assert from "node:assert/strict";
import { newLines, rowText, MAX_LINES } from "./reader.js";

test("new output is found as whole lines, also after the screen scrolled", () => {
  const rows = [
    ["first output", ["$ ls"], ["$ ls", "a.txt", "b.txt"], ["a.txt", "b.txt"]],
    ["nothing new", ["$ ls", "a"], ["$ ls", "a"], []],
    // Two lines printed at the bottom pushed the top two off the screen.
    ["scrolled", ["a", "b", "c"], ["c", "d", "e"], ["d", "e"]],
    ["scrolled past everything", ["a", "b"], ["x", "y"], ["x", "y"]],
    ["blank lines are not read", ["a"], ["a", "", "   ", "b"], ["b"]],
    ["a cleared screen says nothing", ["a", "b"], [], []],
    // Repeated lines: the smallest shift keeps the newest copy as new.
    ["repeats", ["x", "x"], ["x", "x", "x"], ["x"]],
  ];
  for (const [what, before, after, want] of rows) assert.deepEqual(newLines(before, after), want, what);
});

test("a burst is cut to its last lines", () => {
  const after = Array.from({ length: 40 }, (_, i) => `line ${i}`);
  const got = newLines([], after);
  assert.equal(got.length, MAX_LINES);
  assert.equal(got.at(-1), "line 39");
});

test("row text", () => {
  const cells = [{ c: "a" }, { c: "" }, { c: "中" }, { c: "" }, { c: "" }];
  assert.equal(rowText(cells), "a 中");
  assert.equal(rowText([]), "");
});
