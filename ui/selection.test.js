import { test } from "node:test";
import assert from "node:assert/strict";
import { selectionText, inSelection, inView, startSelection, extendSelection, shiftExtend, selectAll, follow, wordAt, lineAt, isWide, rowText } from "./selection.js";

// A view from text lines, padded to `cols` with empty cells; "·" marks the empty right half of
// a double-width character, a trailing "↵" a row the terminal wrapped onto the next.
function view(lines, { cols = 6, top = 0, first } = {}) {
  const wrapped = [];
  const cells = lines.map((line, r) => {
    wrapped[r] = line.endsWith("↵");
    const cs = [...line.replace(/↵$/u, "")].map((ch) => ({ c: ch === " " || ch === "·" ? "" : ch }));
    while (cs.length < cols) cs.push({ c: "" });
    return cs;
  });
  return first === undefined ? { cells, wrapped, top } : { cells, wrapped, top, first };
}

// A selection dragged from one view cell to another.
const drag = (v, from, to, clicks = 1) => extendSelection(startSelection(v, from, clicks), v, to);

test("selection text: trailing blanks trimmed, rows joined with LF", () => {
  const v = view(["ab cd", "efgh", "", "ij  k"]);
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
  for (const [anchor, head, want] of rows) assert.equal(selectionText(drag(v, anchor, head)), want, JSON.stringify([anchor, head]));
  assert.equal(selectionText(null), "");
});

test("a wide character copies once, and a wrapped line copies without a break", () => {
  const v = view(["漢·字·", "a 漢·b"]);
  assert.equal(selectionText(drag(v, [0, 0], [0, 3])), "漢字");
  assert.equal(selectionText(drag(v, [0, 0], [1, 5])), "漢字\na 漢b");
  const w = view(["abc de↵", "fgh   ", "ij"]);
  assert.equal(selectionText(drag(w, [0, 0], [2, 5])), "abc defgh\nij");
  // The blank where a wrap fell is text, not padding.
  const x = view(["abcde ↵", "fg"]);
  assert.equal(selectionText(drag(x, [0, 3], [1, 1])), "de fg");
  // A wide character that did not fit in the last column left it blank: no space comes of it.
  const y = view(["abcde·↵", "漢·fg"]);
  assert.equal(selectionText(drag(y, [0, 0], [1, 3])), "abcde漢fg");
  assert.equal(rowText([{ c: "漢" }, { c: "" }, { c: "" }, { c: "x" }], 0, 3), "漢 x");
  for (const [ch, want] of [["漢", true], ["한", true], ["😀", true], ["Ａ", true], ["a", false], ["é", false], ["─", false]]) assert.equal(isWide(ch), want, ch);
});

test("double click takes a word, triple click a line, following wraps", () => {
  const v = view(["ls -la  /usr/b↵", "in; echo \"hi\"", "漢·字· ok"], { cols: 14 });
  const rows = [
    // cell, clicks, text
    [[0, 0], 2, "ls"],
    [[0, 4], 2, "-la"],
    [[0, 8], 2, "/usr/bin"],
    [[1, 1], 2, "/usr/bin"],
    [[1, 2], 2, ";"],
    [[1, 10], 2, "hi"],
    [[1, 9], 2, '"'],
    [[2, 1], 2, "漢字"],
    [[2, 3], 2, "漢字"],
    [[0, 2], 2, ""],
    [[0, 3], 3, 'ls -la  /usr/bin; echo "hi"'],
    [[1, 3], 3, 'ls -la  /usr/bin; echo "hi"'],
    [[2, 0], 3, "漢字 ok"],
  ];
  for (const [cell, clicks, want] of rows) {
    assert.equal(selectionText(startSelection(v, cell, clicks)), want, JSON.stringify([cell, clicks]));
  }
  assert.deepEqual(wordAt(v.cells, v.wrapped, 1, 0), [[0, 8], [1, 1]]);
  assert.deepEqual(lineAt(v.cells, v.wrapped, 2), [[2, 0], [2, 13]]);
});

test("dragging after a double click extends by whole words, either way", () => {
  const v = view(["one two three"], { cols: 14 });
  const word = startSelection(v, [0, 5], 2);
  assert.equal(selectionText(extendSelection(word, v, [0, 9])), "two three");
  assert.equal(selectionText(extendSelection(word, v, [0, 1])), "one two");
  assert.equal(selectionText(extendSelection(word, v, [0, 6])), "two");
});

test("shift+click moves the nearer end of the selection", () => {
  const v = view(["abcdef", "ghijkl", "mnopqr", "stuvwx"]);
  const sel = drag(v, [1, 1], [2, 2]);
  assert.equal(selectionText(shiftExtend(sel, v, [3, 1])), "hijkl\nmnopqr\nst");
  assert.equal(selectionText(shiftExtend(sel, v, [0, 4])), "ef\nghijkl\nmno");
  assert.equal(selectionText(shiftExtend(sel, v, [2, 0])), "hijkl\nm");
});

test("the selection stays on its text as output scrolls it up, into the scrollback", () => {
  const v = view(["$ ls", "alpha", "beta", "$"], { top: 10 });
  let sel = drag(v, [1, 0], [2, 3]);
  assert.equal(selectionText(sel), "alpha\nbeta");
  // Two lines of output: the rows move up by two and every row is drawn again.
  const scrolled = view(["beta", "$", "gamma", "$"], { top: 12 });
  sel = follow(sel, scrolled, [0, 1, 2, 3]);
  assert.ok(sel);
  assert.equal(selectionText(sel), "alpha\nbeta");
  assert.deepEqual(inView(sel, 12), { anchor: [-1, 0], head: [0, 3] });
  assert.equal(inSelection(inView(sel, 12), 0, 2), true);
  assert.equal(inSelection(inView(sel, 12), 1, 0), false);
  // The selected text leaves the screen entirely and still copies.
  sel = follow(sel, view(["x", "y", "z", "$"], { top: 20 }), [0, 1, 2, 3]);
  assert.equal(selectionText(sel), "alpha\nbeta");
});

test("the selection goes once its first line leaves the scrollback's far end", () => {
  const v = view(["$ ls", "alpha", "beta", "$"], { top: 1010, first: 10 });
  const sel = drag(v, [1, 0], [2, 3]);
  // Lines 1011 and 1012: kept while the scrollback still holds line 1011.
  assert.ok(follow(sel, view(["x", "y", "z", "$"], { top: 2011, first: 1011 }), [0, 1, 2, 3]));
  assert.equal(follow(sel, view(["x", "y", "z", "$"], { top: 2012, first: 1012 }), [0, 1, 2, 3]), null);
});

test("the selection goes when its text is overwritten, not when other text changes", () => {
  const v = view(["hello", "world", "$ "]);
  const sel = drag(v, [0, 0], [0, 4]);
  assert.ok(follow(sel, view(["hello", "world", "$ ls"]), [2]), "another row changed");
  assert.ok(follow(sel, view(["hello!", "world", "$ "]), [0]), "a cell past the selection changed");
  assert.equal(follow(sel, view(["help!", "world", "$ "]), [0]), null);
  // A clear screen draws every row blank.
  assert.equal(follow(sel, view(["", "", ""]), [0, 1, 2]), null);
  // Scrolled without a record of it (the rows moved but the line numbers did not): dropped.
  assert.equal(follow(sel, view(["world", "$ ", ""]), [0, 1, 2]), null);
});

test("select all runs from the oldest scrollback line to the end of the screen", () => {
  const v = view(["a", "b"], { top: 5 });
  const sel = selectAll(v, 3);
  assert.deepEqual([sel.anchor, sel.head], [[3, 0], [6, 5]]);
  // Lines not yet seen copy as empty until they are fetched.
  assert.equal(selectionText(sel), "\n\na\nb");
  assert.equal(selectionText(selectAll(view(["x", "", ""]), 0)), "x");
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
