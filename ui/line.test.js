import { test } from "node:test";
import assert from "node:assert/strict";
import { layout, update, draw, redraw, toEnd, cursorRow } from "./line.js";
import { Screen } from "./fake_screen.test.js";

// What the screen must show for a picture: prompt and text wrapped at cols.
function expected(picture, cols) {
  const s = new Screen(cols);
  s.feed(picture.prompt + picture.text);
  return s.text();
}

const P = "$ ";
const pic = (text, cursor = text.length, prompt = P) => ({ prompt, text, cursor });

test("edits leave the screen showing the line and the cursor where the layout puts it", () => {
  // [cols, before, after]: the before picture is drawn, then updated to the after one.
  const rows = [
    [20, pic("echo"), pic("echo hi")],
    [20, pic("echo hi", 4), pic("echo! hi", 5)],
    [20, pic("café", 2), pic("caXfé", 3)],
    [10, pic("abcdefgh"), pic("abcdefghij")], // exactly fills two rows
    [10, pic("abcdefghij"), pic("abcdefghi")],
    [10, pic("abcdefghijklmn", 3), pic("abcXdefghijklmn", 4)],
    [10, pic("abcdefghijklmn", 3), pic("abcdefghijklmn", 12)],
    [10, pic("abcdefghijklmn", 12), pic("abcdefghijklmn", 0)],
    [10, pic("abcdefg"), pic("abcdefg中")], // the wide character moves to the next row
    [10, pic("abcdefgx中"), pic("abcdefg中", 7)],
    [10, pic("中文中文中文中文", 2), pic("中x文中文中文中文", 3)],
    [10, pic("a👍🏽b", 1), pic("ab", 1)],
    [10, pic("x".repeat(30), 5), pic("", 0)],
    [10, pic("ls"), pic("ls", 0, "(reverse-i-search)`l': ")],
    [12, pic("e\u0301e\u0301", 1), pic("e\u0301e\u0301", 2)],
  ];
  for (const [cols, before, after] of rows) {
    const screen = new Screen(cols);
    screen.feed(draw(before, cols));
    const name = JSON.stringify([cols, before, after]);
    assert.deepEqual(screen.text(), expected(before, cols), `${name} before`);
    screen.feed(update(before, after, cols));
    assert.deepEqual(screen.text(), expected(after, cols), name);
    const lay = layout(after, cols);
    const i = lay.chars.findIndex((c) => c.start >= after.cursor);
    const want = i === -1 ? lay.end : lay.at[i];
    assert.deepEqual([screen.row, screen.col], [want.row, want.col], `${name} cursor`);
    assert.equal(screen.pending, false, `${name} settled`);
    // Enter then starts below the whole line.
    screen.feed(toEnd(after, cols) + "\r\n");
    assert.equal(screen.row, lay.end.row + 1, `${name} enter`);
  }
});

test("a wide character that does not fit starts the next row", () => {
  const lay = layout(pic("abcdefg中x"), 10);
  assert.deepEqual(lay.from[7], { row: 0, col: 9 });
  assert.deepEqual(lay.at[7], { row: 1, col: 0 });
  assert.deepEqual(lay.end, { row: 1, col: 3 });
});

test("a resize draws the line again at the new width", () => {
  const before = pic("0123456789abcdefghij", 15);
  assert.equal(cursorRow(before, 25), 0);
  assert.equal(cursorRow(before, 10), 1);
  // Narrower: the emulator keeps rows as they were (no reflow), and the line is drawn again.
  const resized = new Screen(10);
  resized.feed("banner\r\n");
  resized.row = 1;
  resized.feed(redraw(before, before, 25, 10));
  assert.deepEqual(resized.text(), ["banner", "$ 01234567", "89abcdefgh", "ij"]);
  assert.deepEqual([resized.row, resized.col], [2, 7]);
});
