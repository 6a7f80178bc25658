import { test } from "node:test";
import assert from "node:assert/strict";
import { begin, finish, prune, jump, offsetFor, markAt, outputLines, markFor, inView, statusText } from "./marks.js";

// Three commands: one with two lines of output, one failing with none, one running.
function session() {
  let m = [];
  m = begin(m, 10, 11);
  m = finish(m, 13, 0);
  m = begin(m, 13, 14);
  m = finish(m, 14, 2);
  m = begin(m, 14, 15);
  return m;
}

test("a mark is made at each prompt and closed by the next one", () => {
  assert.deepEqual(session(), [
    { prompt: 10, output: 11, end: 12, status: 0 },
    { prompt: 13, output: 14, end: 13, status: 2 },
    { prompt: 14, output: 15, end: null, status: null },
  ]);
  // A finish with nothing running changes nothing; a status that is not a number is unknown.
  const done = finish(finish(session(), 20, "x"), 30, 1);
  assert.equal(done.length, 3);
  assert.deepEqual(done[2], { prompt: 14, output: 15, end: 19, status: null });
  assert.deepEqual(finish([], 5, 0), []);
  // The same prompt run again (drawn anew over the old one) keeps one mark; output never starts
  // above its prompt.
  assert.deepEqual(begin(begin([], 4, 5), 4, 3), [{ prompt: 4, output: 4, end: null, status: null }]);
  // A command that never finished (held for approval, then refused) ends above the next prompt.
  assert.deepEqual(begin(begin([], 4, 5), 9, 10), [
    { prompt: 4, output: 5, end: 8, status: null },
    { prompt: 9, output: 10, end: null, status: null },
  ]);
});

test("marks leave with their lines", () => {
  const rows = [
    // first, last, prompts kept
    [0, 100, [10, 13, 14]],
    [11, 100, [13, 14]],
    [0, 13, [10, 13]],
    [15, 100, []],
  ];
  for (const [first, last, want] of rows) assert.deepEqual(prune(session(), first, last).map((m) => m.prompt), want, `${first}..${last}`);
  const m = session();
  assert.equal(prune(m, 0, 100), m, "unchanged marks are the same list");
});

test("jumps go to the nearest prompt above or below the view's top", () => {
  const rows = [
    // top, direction, prompt
    [12, -1, 10],
    [13, -1, 10],
    [14, -1, 13],
    [10, -1, null],
    [5, 1, 10],
    [10, 1, 13],
    [13, 1, 14],
    [14, 1, null],
  ];
  for (const [top, dir, want] of rows) assert.equal(jump(session(), top, dir), want, `${top} ${dir}`);
  assert.equal(jump([], 5, -1), null);
  const offsets = [
    // line, scrolled total, scrollback, offset
    [10, 50, 60, 40],
    [10, 50, 30, 30],
    [60, 50, 60, 0],
  ];
  for (const [line, scrolledTotal, scrollback, want] of offsets) assert.equal(offsetFor(line, { scrolledTotal, scrollback }), want);
});

test("a line belongs to the command whose prompt or output holds it", () => {
  const rows = [
    [9, null],
    [10, 10],
    [12, 10],
    [13, 13],
    [14, 14],
    [400, 14],
  ];
  for (const [line, want] of rows) assert.equal(markAt(session(), line)?.prompt ?? null, want, `line ${line}`);
  const closed = finish(session(), 16, 0);
  assert.equal(markAt(closed, 16), null, "below the last finished command");
  const m = session();
  assert.deepEqual(outputLines(m[0]), [11, 12]);
  assert.equal(outputLines(m[1]), null, "printed nothing");
  assert.equal(outputLines(m[2]), null, "still running");
  assert.equal(outputLines(null), null);
});

test("the output a shortcut selects, the gutter's marks and what they say", () => {
  const m = session();
  // The newest finished command shown or above the view.
  assert.equal(markFor(m, 0, 24).prompt, 13);
  assert.equal(markFor(m, 0, 11).prompt, 10);
  assert.equal(markFor(m, 0, 10), null);
  assert.deepEqual(inView(m, 12, 2).map((v) => [v.prompt, v.row]), [[13, 1]]);
  assert.deepEqual(inView(m, 0, 24).map((v) => v.row), [10, 13, 14]);
  assert.deepEqual(m.map(statusText), ["", "exit status 2", ""]);
});
