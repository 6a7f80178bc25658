import { test } from "node:test";
import assert from "node:assert/strict";
import { Grid, cellColors, cursorShape, glyphFont, reversedTheme } from "./grid.js";

const cell = (c = "", over = {}) => ({ c, fg: null, bg: null, bold: false, dim: false, italic: false, underline: false, reverse: false, strike: false, ...over });
// A row of default-style text, its blank tail left out as the core leaves it out.
const row = (n, text) => [n, text.trimEnd() ? [0, text.trimEnd()] : []];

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
    scroll: null,
    rows_data: full ? Array.from({ length: rows }, (_, i) => row(i, "")) : [],
    styles: [[null, null, 0]],
    bracketed_paste: false,
    mouse_mode: 0,
    mouse_sgr: false,
    cursor_keys_app: false,
    scrollback: 0,
    scroll_offset: 0,
    title: "",
    bell: 0,
    scrolled_total: 0,
    focus_events: false,
    reverse_screen: false,
    new_line_mode: false,
    cursor_style: 0,
    ...over,
  };
}
const text = (g) => g.cells.map((r) => r.map((c) => c.c || " ").join(""));

test("snapshots build and update the grid", () => {
  const g = new Grid();
  g.apply(snap({ full: true }));
  assert.deepEqual(g.takePaint(), { full: true, moves: [], rows: [] });
  assert.deepEqual(text(g), ["    ", "    ", "    "]);

  g.live(snap({ rows_data: [row(1, "ab"), row(7, "zz")], cursor: [1, 2], bracketed_paste: true, mouse_mode: 2, mouse_sgr: true, scrollback: 5 }));
  assert.deepEqual(text(g), ["    ", "ab  ", "    "]);
  assert.deepEqual([g.cursor, g.bracketedPaste, g.mouseMode, g.mouseSgr, g.scrollback], [[1, 2], true, 2, true, 5]);
  g.live(snap({ rows_data: [row(0, "x")] }));
  // Two updates before a frame: one paint of both rows, nothing queued twice.
  assert.deepEqual(g.takePaint(), { full: false, moves: [], rows: [0, 1] });
  assert.deepEqual(g.takePaint(), { full: false, moves: [], rows: [] });

  // An incremental snapshot of another size rebuilds the grid blank before its rows land.
  assert.deepEqual(g.apply(snap({ cols: 2, rows: 2, rows_data: [row(1, "qq")] })), { sizeChanged: true, drawn: [1] });
  assert.deepEqual(text(g), ["  ", "qq"]);
  assert.deepEqual(g.takePaint(), { full: false, moves: [], rows: [1] });
});

test("the scrolled view freezes live output until the return", () => {
  const g = new Grid();
  g.apply(snap({ full: true, scrollback: 3 }));
  g.apply(snap({ full: true, scrollback: 3, scroll_offset: 2, cursor_visible: false, rows_data: [row(0, "old"), row(1, ""), row(2, "")] }));
  assert.ok(g.scrolledBack);
  g.takePaint();
  g.live(snap({ rows_data: [row(0, "new")], scrollback: 4, mouse_mode: 1 }));
  assert.equal(text(g)[0], "old ");
  assert.equal(g.scrollOffset, 2);
  assert.equal(g.scrollback, 4);
  assert.equal(g.mouseMode, 1);
  assert.deepEqual(g.takePaint(), { full: false, moves: [], rows: [] });
  g.apply(snap({ full: true, scrollback: 4, rows_data: [row(0, "new"), row(1, ""), row(2, "")] }));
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
  for (const [c, want] of reversedScreen) assert.deepEqual(cellColors(c, reversedTheme(theme)), want);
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
  // The user's cursor stands wherever no program chose one; a program's choice wins over it.
  const steadyBar = { shape: "bar", blinks: false };
  const chosen = [
    [0, steadyBar],
    [7, steadyBar],
    [undefined, steadyBar],
    [1, { shape: "block", blinks: true }],
    [4, { shape: "underline", blinks: false }],
  ];
  for (const [style, want] of chosen) assert.deepEqual(cursorShape(style, steadyBar), want, `${style} over a steady bar`);
  const g = new Grid();
  g.apply(snap({ full: true }));
  assert.equal(g.cursorStyle, 0);
  g.live(snap({ cursor_style: 6 }));
  assert.equal(g.cursorStyle, 6);
});

test("application cursor keys follow the snapshot", () => {
  const g = new Grid();
  g.apply(snap({ full: true }));
  assert.equal(g.cursorKeysApp, false);
  g.live(snap({ cursor_keys_app: true }));
  assert.equal(g.cursorKeysApp, true);
  g.live(snap({ cursor_keys_app: false }));
  assert.equal(g.cursorKeysApp, false);
});

test("title, bell and the live cursor come from every snapshot", () => {
  const g = new Grid();
  g.apply(snap({ full: true }));
  assert.deepEqual([g.title, g.bell], ["", 0]);
  g.live(snap({ title: "vim", bell: 3, cursor: [2, 1] }));
  assert.deepEqual([g.title, g.bell, g.liveCursor], ["vim", 3, [2, 1]]);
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
  g.live(snap({ cols: 6, rows: 2, rows_data: [row(0, "y")], cursor: [0, 1] }));
  assert.equal(text(g)[0], "y     ");
});

test("rows keep their wrapped flag and link spans until drawn again, and a resize drops them", () => {
  const g = new Grid();
  const spans = [[0, 2, "https://a.example/"]];
  g.apply(snap({ full: true, scrolled_total: 1200, scrollback: 1000, rows_data: [[...row(0, "abcd"), true, spans], row(1, "ef"), row(2, "")] }));
  assert.deepEqual([g.wrapped[0], g.wrapped[1]], [true, false]);
  assert.deepEqual([g.links[0], g.links[1]], [spans, null]);
  // Line numbers count what the scrollback dropped.
  assert.equal(g.top, 1200);
  g.live(snap({ rows_data: [row(0, "zz")] }));
  assert.deepEqual([g.wrapped[0], g.links[0]], [false, null]);
  g.live(snap({ rows_data: [[...row(1, "ef"), false, spans]] }));
  assert.deepEqual(g.links[1], spans);
  g.apply(snap({ cols: 5, full: true }));
  assert.deepEqual([g.links[1], g.wrapped[1]], [null, false]);
});

test("runs carry their styles, looked up in the table the grid keeps", () => {
  const g = new Grid();
  const styles = [[null, null, 0], [1, [1, 2, 3], 1 | 8], [null, 4, 16]];
  g.apply(snap({ cols: 6, rows: 1, full: true, styles, rows_data: [[0, [1, "ab", 0, ["中", ""], 2, " "]]] }));
  const cells = g.cells[0];
  assert.deepEqual(cells.map((c) => c.c), ["a", "b", "中", "", "", ""]);
  assert.deepEqual(cells[0], cell("a", { fg: 1, bg: [1, 2, 3], bold: true, underline: true }));
  assert.deepEqual(cells[4], cell("", { bg: 4, reverse: true }));
  // The blank tail is blank in the default style.
  assert.deepEqual(cells[5], cell(""));
  assert.deepEqual(g.cellAt(0, 2), cell("中"));
  assert.deepEqual(g.cellAt(0, 1), cell("b", { fg: 1, bg: [1, 2, 3], bold: true, underline: true }));
  assert.equal(g.cellAt(0, 6), undefined);
  // Another snapshot numbers its styles its own way; the same style is the same object.
  const first = g.lines[0].runs[0].style;
  g.live(snap({ cols: 6, rows: 1, styles: [[1, [1, 2, 3], 9]], rows_data: [[0, [0, "x"]]] }));
  assert.equal(g.lines[0].runs[0].style, first);
  // Characters outside the first plane are one cell each.
  g.live(snap({ cols: 6, rows: 1, rows_data: [[0, [0, "a\u{1F600}b"]]] }));
  assert.deepEqual(g.cells[0].map((c) => c.c), ["a", "\u{1F600}", "b", "", "", ""]);
});

test("a cluster in a compact row is one cell, its marks with it", () => {
  const rows = [
    // [what, runs, the cells' texts, the columns the runs cover]
    ["a letter and its mark between plain runs", [0, "Caf", 0, ["e\u0301"], 0, "!"], ["C", "a", "f", "e\u0301", "!", ""], 5],
    ["two clusters in one list", [0, ["o\u0308\u0301", "a\u20dd"], 0, "z"], ["o\u0308\u0301", "a\u20dd", "z", "", "", ""], 3],
    ["a space under a mark is not a blank", [0, "a", 0, [" \u0301"], 0, "b"], ["a", " \u0301", "b", "", "", ""], 3],
    ["a wide cluster and its right half", [0, ["\u{1F468}\u200D\u{1F469}", ""], 0, "x"], ["\u{1F468}\u200D\u{1F469}", "", "x", "", "", ""], 3],
  ];
  for (const [what, runs, want, end] of rows) {
    const g = new Grid();
    g.apply(snap({ cols: 6, rows: 1, full: true, rows_data: [[0, runs]] }));
    assert.deepEqual(g.cells[0].map((c) => c.c), want, what);
    want.forEach((c, col) => assert.equal(g.cellAt(0, col).c, c, `${what}: column ${col}`));
    // The runs cover the columns the cells do: what follows a cluster is painted where it is.
    assert.equal(g.lines[0].end, end, what);
  }
});

test("focus reporting and the reversed screen follow every snapshot", () => {
  const rows = [
    // [what, snapshot's flags, focusEvents, reverseScreen]
    ["neither", {}, false, false],
    ["focus reporting", { focus_events: true }, true, false],
    ["reversed screen", { reverse_screen: true }, false, true],
    ["both", { focus_events: true, reverse_screen: true }, true, true],
  ];
  for (const [what, flags, focus, reversed] of rows) {
    const g = new Grid();
    g.apply(snap({ full: true }));
    g.live(snap({ ...flags }));
    assert.deepEqual([g.focusEvents, g.reverseScreen], [focus, reversed], what);
    g.live(snap());
    assert.deepEqual([g.focusEvents, g.reverseScreen], [false, false], `${what}, then reset`);
  }
  // Scrolled back, the flags still follow the live screen.
  const g = new Grid();
  g.apply(snap({ full: true, scrollback: 5, scroll_offset: 2 }));
  g.live(snap({ scrollback: 5, reverse_screen: true, focus_events: true }));
  assert.deepEqual([g.focusEvents, g.reverseScreen], [true, true]);
});

const lines = (g) => g.cells.map((r) => r.map((c) => c.c || " ").join("").trimEnd());

test("a move shifts the rows and what waits to be painted, then the new rows land", () => {
  const cases = [
    // [what, before, pending row, move, rows sent, after, paint]
    ["up by one", ["a", "b", "c", "d"], null, [0, 3, 1], [row(3, "e")], ["b", "c", "d", "e"], { moves: [[0, 3, 1]], rows: [3] }],
    ["up in a region", ["a", "b", "c", "d"], null, [1, 2, 1], [row(2, "x")], ["a", "c", "x", "d"], { moves: [[1, 2, 1]], rows: [2] }],
    ["down", ["a", "b", "c", "d"], null, [0, 3, -2], [row(0, "y"), row(1, "z")], ["y", "z", "a", "b"], { moves: [[0, 3, -2]], rows: [0, 1] }],
    // A row waiting to be painted goes with its text; one that left the region is not painted.
    ["a pending row moves", ["a", "b", "c", "d"], row(2, "C"), [0, 3, 1], [], ["b", "C", "d", ""], { moves: [[0, 3, 1]], rows: [1, 3] }],
    ["a pending row leaves", ["a", "b", "c", "d"], row(0, "A"), [0, 3, 1], [], ["b", "c", "d", ""], { moves: [[0, 3, 1]], rows: [3] }],
  ];
  for (const [what, before, pending, move, sent, after, paint] of cases) {
    const g = new Grid();
    g.apply(snap({ cols: 3, rows: 4, full: true, rows_data: before.map((t, i) => row(i, t)) }));
    g.takePaint();
    if (pending) g.live(snap({ cols: 3, rows: 4, rows_data: [pending] }));
    const { drawn } = g.apply(snap({ cols: 3, rows: 4, scroll: move, rows_data: sent }));
    assert.deepEqual(lines(g), after, what);
    assert.deepEqual(g.takePaint(), { full: false, ...paint }, what);
    // The selection checks every row the move touched.
    for (let r = move[0]; r <= move[1]; r++) assert.ok(drawn.includes(r), what);
  }
});

test("moves of one region add up until painted; a repaint drops them", () => {
  const g = new Grid();
  g.apply(snap({ cols: 3, rows: 4, full: true }));
  g.takePaint();
  g.live(snap({ cols: 3, rows: 4, scroll: [0, 3, 1], rows_data: [row(3, "1")] }));
  g.live(snap({ cols: 3, rows: 4, scroll: [0, 3, 2], rows_data: [row(2, "2"), row(3, "3")] }));
  g.live(snap({ cols: 3, rows: 4, scroll: [1, 3, 1], rows_data: [row(3, "4")] }));
  assert.deepEqual(lines(g), ["", "2", "3", "4"]);
  assert.deepEqual(g.takePaint(), { full: false, moves: [[0, 3, 3], [1, 3, 1]], rows: [1, 2, 3] });
  g.live(snap({ cols: 3, rows: 4, scroll: [0, 3, 1], rows_data: [row(3, "5")] }));
  g.invalidate();
  assert.deepEqual(g.takePaint(), { full: true, moves: [], rows: [] });
  // A move by the whole region leaves only new rows.
  g.live(snap({ cols: 3, rows: 4, scroll: [0, 1, 5], rows_data: [] }));
  assert.deepEqual(lines(g), ["", "", "4", "5"]);
});
