import { test } from "node:test";
import assert from "node:assert/strict";
import { buttonCode, mouseReport, wheelCode, reportsMotion, pointToCell } from "./mouse.js";

test("reports in both encodings", () => {
  const rows = [
    // code, row, col, press, sgr, report
    [0, 0, 0, true, false, "\x1b[M !!"],
    [0, 0, 0, false, false, "\x1b[M#!!"],
    [2, 0, 0, false, false, "\x1b[M#!!"],
    [1, 4, 9, true, false, "\x1b[M!*%"],
    [32, 0, 0, true, false, "\x1b[M@!!"],
    [64, 0, 0, true, false, "\x1b[M`!!"],
    // Past 223 the position saturates at 255.
    [0, 300, 250, true, false, "\x1b[M \xff\xff"],
    [0, 222, 222, true, false, "\x1b[M \xff\xff"],
    [0, 221, 221, true, false, "\x1b[M \xfe\xfe"],
    [0, 0, 0, true, true, "\x1b[<0;1;1M"],
    [0, 0, 0, false, true, "\x1b[<0;1;1m"],
    [2, 23, 79, false, true, "\x1b[<2;80;24m"],
    [32, 2, 3, true, true, "\x1b[<32;4;3M"],
    [65, 300, 250, true, true, "\x1b[<65;251;301M"],
  ];
  for (const [b, row, col, press, sgr, want] of rows) {
    assert.equal(mouseReport(b, row, col, press, sgr), want, JSON.stringify([b, row, col, press, sgr]));
  }
  // The saturated legacy characters become two UTF-8 bytes each on the wire.
  assert.equal(Buffer.from(mouseReport(0, 300, 250, true, false), "utf8").length, 3 + 1 + 2 + 2);
});

test("button, wheel and motion rules", () => {
  assert.deepEqual([0, 1, 2, 3, 4].map(buttonCode), [0, 1, 2, 0, 0]);
  assert.deepEqual([-1, -120, 0, 100].map(wheelCode), [64, 64, 65, 65]);
  const motion = [
    [0, 1, false],
    [1, 1, false],
    [2, 1, true],
    [3, 1, true],
    [2, 0, false],
    [3, 0, false],
  ];
  for (const [mode, held, want] of motion) assert.equal(reportsMotion(mode, held), want, `${mode} ${held}`);
});

test("pointer to cell clamps to the grid", () => {
  const rect = { left: 10, top: 20 };
  const rows = [
    [10, 20, [0, 0]],
    [17.9, 37.9, [0, 0]],
    [18, 38, [1, 1]],
    [5, 5, [0, 0]],
    [10000, 10000, [23, 79]],
    [10 + 8 * 79 + 1, 20 + 18 * 23 + 1, [23, 79]],
  ];
  for (const [x, y, want] of rows) assert.deepEqual(pointToCell(x, y, rect, 8, 18, 24, 80), want, `${x},${y}`);
});
