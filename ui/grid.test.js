import { test } from "node:test";
import assert from "node:assert/strict";
import { Grid, cellColors, cursorShape, glyphFont } from "./grid.js";

const cell = (c = "", over = {}) => ({ c, fg: null, bg: null, bold: false, dim: false, italic: false, underline: false, reverse: false, strike: false, ...over });
const row = (n, text, cols) => ({ row: n, cells: Array.from({ length: cols }, (_, i) => cell(text[i] ?? "")) });

function snap(over = {}) {
  const cols = over.cols ?? 4;
  const rows = over.rows ?? 3;
  const full = over.full ?? false;
  return {
    cols,
    rows,
    cursor: [0, 0],
    cursor_visible: true,
    alt: false,
    full,
    rows_data: full ? Array.from({ length: rows }, (_, i) => row(i, "", cols)) : [],
    bracketed_paste: false,
    mouse_mode: 0,
    mouse_sgr: false,
    scrollback: 0,
    scroll_offset: 0,
    ...over,
  };
}
const text = (g) => g.cells.map((r) => r.map((c) => c.c || " ").join(""));

test("snapshots build and update the grid", () => {
  const g = new Grid();
  g.apply(snap({ full: true }));
  assert.deepEqual(g.takePaint(), { full: true, rows: [] });
  assert.deepEqual(text(g), ["    ", "    ", "    "]);

  g.live(snap({ rows_data: [row(1, "ab", 4), row(7, "zz", 4)], cursor: [1, 2], bracketed_paste: true, mouse_mode: 2, mouse_sgr: true, scrollback: 5 }));
  assert.deepEqual(text(g), ["    ", "ab  ", "    "]);
  assert.deepEqual([g.cursor, g.bracketedPaste, g.mouseMode, g.mouseSgr, g.scrollback], [[1, 2], true, 2, true, 5]);
  g.live(snap({ rows_data: [row(0, "x", 4)] }));
  // Two updates before a frame: one paint of both rows, nothing queued twice.
  assert.deepEqual(g.takePaint(), { full: false, rows: [0, 1] });
  assert.deepEqual(g.takePaint(), { full: false, rows: [] });

  // An incremental snapshot of another size rebuilds the grid blank before its rows land.
  assert.deepEqual(g.apply(snap({ cols: 2, rows: 2, rows_data: [row(1, "qq", 2)] })), { sizeChanged: true, drawn: [1] });
  assert.deepEqual(text(g), ["  ", "qq"]);
  assert.deepEqual(g.takePaint(), { full: false, rows: [1] });
});

test("the scrolled view freezes live output until the return", () => {
  const g = new Grid();
  g.apply(snap({ full: true, scrollback: 3 }));
  g.apply(snap({ full: true, scrollback: 3, scroll_offset: 2, cursor_visible: false, rows_data: [row(0, "old", 4), row(1, "", 4), row(2, "", 4)] }));
  assert.ok(g.scrolledBack);
  g.takePaint();
  g.live(snap({ rows_data: [row(0, "new", 4)], scrollback: 4, mouse_mode: 1 }));
  assert.equal(text(g)[0], "old ");
  assert.equal(g.scrollOffset, 2);
  assert.equal(g.scrollback, 4);
  assert.equal(g.mouseMode, 1);
  assert.deepEqual(g.takePaint(), { full: false, rows: [] });
  g.apply(snap({ full: true, scrollback: 4, rows_data: [row(0, "new", 4), row(1, "", 4), row(2, "", 4)] }));
  assert.ok(!g.scrolledBack);
  assert.equal(text(g)[0], "new ");
});

test("cell colours and fonts", () => {
  const theme = { fg: "#fff", bg: "#000", ansi: Array.from({ length: 16 }, (_, i) => `#${i.toString(16)}0${i.toString(16)}` ) };
  const rows = [
    // The first sixteen colours come from the theme, so a theme switch repaints them.
    [cell("a", { fg: 1, bg: 4 }), ["#101", "#404"]],
    [cell("a", { fg: 0, bg: 15 }), ["#000", "#f0f"]],
    [cell("a", { fg: 9, reverse: true }), ["#000", "#909"]],
    [cell("a"), ["#fff", "#000"]],
    [cell("a", { fg: [1, 2, 3] }), ["rgb(1,2,3)", "#000"]],
    [cell("a", { bg: [4, 5, 6] }), ["#fff", "rgb(4,5,6)"]],
    [cell("a", { reverse: true }), ["#000", "#fff"]],
    [cell("a", { reverse: true, fg: [1, 2, 3] }), ["#000", "rgb(1,2,3)"]],
  ];
  for (const [c, want] of rows) assert.deepEqual(cellColors(c, theme), want);
  // A reversed screen (DECSCNM) swaps only the theme's defaults; a reversed cell on it is
  // painted the normal way round.
  const reversedScreen = [
    [cell("a"), ["#000", "#fff"]],
    [cell("a", { reverse: true }), ["#fff", "#000"]],
    [cell("a", { fg: 1 }), ["#101", "#fff"]],
    [cell("a", { bg: [4, 5, 6] }), ["#000", "rgb(4,5,6)"]],
  ];
  for (const [c, want] of reversedScreen) assert.deepEqual(cellColors(c, theme, true), want);
  assert.equal(glyphFont(cell("a"), "monospace", 13), "13px monospace");
  assert.equal(glyphFont(cell("a", { bold: true, italic: true }), "M", 13), "italic 600 13px M");
  assert.equal(glyphFont(cell("a", { bold: true }), "M", 17), "600 17px M");
});

test("cursor styles as DECSCUSR numbers them", () => {
  const rows = [
    [0, "block", true],
    [1, "block", true],
    [2, "block", false],
    [3, "underline", true],
    [4, "underline", false],
    [5, "bar", true],
    [6, "bar", false],
  ];
  for (const [style, shape, blinks] of rows) assert.deepEqual(cursorShape(style), { shape, blinks }, `${style}`);
  const g = new Grid();
  g.apply(snap({ full: true }));
  assert.equal(g.cursorStyle, 0);
  g.live(snap({ cursor_style: 6 }));
  assert.equal(g.cursorStyle, 6);
});

test("reverse video follows the snapshot, and is off when a core does not say", () => {
  const g = new Grid();
  g.apply(snap({ full: true }));
  assert.equal(g.reverseVideo, false);
  g.live(snap({ reverse_video: true }));
  assert.equal(g.reverseVideo, true);
  g.live(snap({ reverse_video: false }));
  assert.equal(g.reverseVideo, false);
});

test("application cursor keys follow the snapshot, and are off when a core does not say", () => {
  const g = new Grid();
  g.apply(snap({ full: true }));
  assert.equal(g.cursorKeysApp, false);
  g.live(snap({ cursor_keys_app: true }));
  assert.equal(g.cursorKeysApp, true);
  g.live(snap({ cursor_keys_app: "yes" }));
  assert.equal(g.cursorKeysApp, false);
});

test("title, bell and the live cursor come from every snapshot, read defensively", () => {
  const g = new Grid();
  g.apply(snap({ full: true }));
  assert.deepEqual([g.title, g.bell], ["", 0]);
  g.live(snap({ title: "vim", bell: 3, cursor: [2, 1] }));
  assert.deepEqual([g.title, g.bell, g.liveCursor], ["vim", 3, [2, 1]]);
  g.live(snap({ title: 7, bell: "x" }));
  assert.deepEqual([g.title, g.bell], ["", 0]);
  // Scrolled back, the screen is not drawn but the live cursor still follows.
  g.apply(snap({ full: true, scrollback: 5, scroll_offset: 2 }));
  g.live(snap({ cursor: [1, 3], scrollback: 5 }));
  assert.deepEqual(g.liveCursor, [1, 3]);
  assert.deepEqual(g.cursor, [0, 0]);
});

test("the editor's echo is placed at the cursor only when the core would place it the same way", () => {
  const ch = (s) => ({ text: s, width: s === "中" ? 2 : s === "\u0301" ? 0 : 1 });
  const cases = [
    // [what, cursor, chars, scrolled back, cursor visible, expected row 0 or null when not guessed, cursor after]
    ["plain characters", [0, 1], ["a", "b"], 0, true, " ab   ", [0, 3]],
    ["a wide character and its blank half", [0, 0], ["中"], 0, true, "中     ", [0, 2]],
    ["reaching the last column (the core decides the wrap)", [0, 4], ["a", "b"], 0, true, null, [0, 4]],
    ["a wide character at the edge", [0, 5], ["中"], 0, true, null, [0, 5]],
    ["a combining mark", [0, 1], ["e\u0301"], 0, true, null, [0, 1]],
    ["a zero-width character", [0, 1], ["\u0301"], 0, true, null, [0, 1]],
    ["nothing", [0, 1], [], 0, true, null, [0, 1]],
    ["while the scrollback is shown", [0, 1], ["a"], 3, true, null, [0, 1]],
    ["with the cursor hidden", [0, 1], ["a"], 0, false, null, [0, 1]],
  ];
  for (const [what, cursor, chars, offset, visible, expected, after] of cases) {
    const g = new Grid();
    g.apply(snap({ cols: 6, rows: 2, full: true, scrollback: 5, scroll_offset: offset, cursor, cursor_visible: visible }));
    g.takePaint();
    const placed = g.predict(chars.map((c) => (c.length > 1 && c !== "中" ? { text: c, width: 1 } : ch(c))));
    assert.equal(placed, expected !== null, what);
    assert.deepEqual(g.cursor, after, what);
    if (expected === null) {
      assert.deepEqual(text(g)[0], "      ", what);
      assert.deepEqual(g.takePaint().rows, [], what);
    } else {
      assert.equal(text(g)[0], expected, what);
      assert.deepEqual(g.takePaint().rows, [0], what);
    }
  }
  // The core's answer for the row replaces the guess.
  const g = new Grid();
  g.apply(snap({ cols: 6, rows: 2, full: true, cursor: [0, 0] }));
  g.predict([ch("x")]);
  g.live(snap({ cols: 6, rows: 2, rows_data: [row(0, "y", 6)], cursor: [0, 1] }));
  assert.equal(text(g)[0], "y     ");
});

test("rows keep their wrapped flag and link spans until drawn again, and a resize drops them", () => {
  const g = new Grid();
  const spans = [[0, 2, "https://a.example/"]];
  g.apply(snap({ full: true, scrolled_total: 1200, scrollback: 1000, rows_data: [{ ...row(0, "abcd", 4), wrapped: true, links: spans }, row(1, "ef", 4), row(2, "", 4)] }));
  assert.deepEqual([g.wrapped[0], g.wrapped[1]], [true, false]);
  assert.deepEqual([g.links[0], g.links[1]], [spans, null]);
  // Line numbers count what the scrollback dropped.
  assert.equal(g.top, 1200);
  g.live(snap({ rows_data: [row(0, "zz", 4)] }));
  assert.deepEqual([g.wrapped[0], g.links[0]], [false, null]);
  g.live(snap({ rows_data: [{ ...row(1, "ef", 4), links: spans }] }));
  assert.deepEqual(g.links[1], spans);
  g.apply(snap({ cols: 5, full: true }));
  assert.deepEqual([g.links[1], g.wrapped[1]], [null, false]);
});
