import { test } from "node:test";
import assert from "node:assert/strict";
import { charWidth, textWidth, clusters } from "./width.js";

test("code point widths follow the core's table", () => {
  const rows = [
    ["a", 1],
    ["é", 1],
    ["\u0301", 0], // combining acute
    ["\u200d", 0], // zero-width joiner
    ["中", 2],
    ["ｱ", 1], // halfwidth katakana
    ["Ａ", 2], // fullwidth A
    ["😀", 2],
    ["✓", 1],
    ["\u{10FFFF}", 1],
  ];
  for (const [ch, w] of rows) assert.equal(charWidth(ch.codePointAt(0)), w, `U+${ch.codePointAt(0).toString(16)}`);
});

test("clusters are whole characters with their widths", () => {
  const rows = [
    ["café", [["c", 1], ["a", 1], ["f", 1], ["é", 1]]],
    ["cafe\u0301!", [["c", 1], ["a", 1], ["f", 1], ["e\u0301", 1], ["!", 1]]],
    ["中a", [["中", 2], ["a", 1]]],
    ["👍🏽x", [["👍🏽", 4], ["x", 1]]],
    ["👨‍👩‍👧", [["👨‍👩‍👧", 6]]],
    ["🇫🇷", [["🇫🇷", 2]]],
  ];
  for (const [text, want] of rows) {
    const got = clusters(text);
    assert.deepEqual(got.map((c) => [c.text, c.width]), want, text);
    assert.equal(got.map((c) => c.text).join(""), text);
    for (const c of got) assert.equal(text.slice(c.start, c.start + c.text.length), c.text);
  }
});

test("escape sequences take no columns", () => {
  assert.equal(textWidth("\x1b[95m✦\x1b[0m "), 2);
  assert.equal(textWidth("~/中 % "), 7);
});
