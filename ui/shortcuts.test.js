import { test } from "node:test";
import assert from "node:assert/strict";
import { windowShortcut, stepFont, storedFont, FONT } from "./shortcuts.js";

const key = (k, mods = {}) => ({ key: k, ctrlKey: false, shiftKey: false, altKey: false, metaKey: false, ...mods });

test("the window's keys", () => {
  const rows = [
    [key("F6"), "switch-region"],
    [key("F6", { shiftKey: true }), "switch-region"],
    [key("F6", { ctrlKey: true }), null],
    [key("A", { ctrlKey: true, shiftKey: true }), "toggle-mode"],
    // Plain Ctrl+A is the line editor's start of line and must reach the terminal.
    [key("a", { ctrlKey: true }), null],
    [key("A", { ctrlKey: true, shiftKey: true, altKey: true }), null],
    [key("=", { ctrlKey: true }), "font-bigger"],
    [key("+", { ctrlKey: true, shiftKey: true }), "font-bigger"],
    [key("-", { ctrlKey: true }), "font-smaller"],
    [key("0", { ctrlKey: true }), "font-normal"],
    // Ctrl+_ is a control code programs read (undo in readline).
    [key("_", { ctrlKey: true, shiftKey: true }), null],
    [key("0"), null],
    [key("=", { metaKey: true }), null],
    [key("Tab"), null],
    [key("Tab", { shiftKey: true }), null],
    [key("c", { ctrlKey: true }), null],
    [key("F", { ctrlKey: true, shiftKey: true }), "search"],
    // Ctrl+F is readline's forward-char and must reach the terminal.
    [key("f", { ctrlKey: true }), null],
    [key(",", { ctrlKey: true }), "settings"],
    [key(","), null],
    [key("ArrowUp", { ctrlKey: true, shiftKey: true }), "prompt-previous"],
    [key("ArrowDown", { ctrlKey: true, shiftKey: true }), "prompt-next"],
    // Without Shift these are the line editor's word moves and a program's keys.
    [key("ArrowUp", { ctrlKey: true }), null],
    [key("ArrowDown", { ctrlKey: true, altKey: true, shiftKey: true }), null],
    [key("O", { ctrlKey: true, shiftKey: true }), "select-output"],
    [key("o", { ctrlKey: true }), null],
  ];
  for (const [ev, want] of rows) assert.equal(windowShortcut(ev), want, JSON.stringify(ev));
});

test("font size steps stay within bounds and are remembered", () => {
  assert.equal(stepFont(13, 1), 14);
  assert.equal(stepFont(13, -1), 12);
  assert.equal(stepFont(20, 0), FONT.normal);
  assert.equal(stepFont(FONT.max, 1), FONT.max);
  assert.equal(stepFont(FONT.min, -1), FONT.min);
  const rows = [["16", 16], [null, 13], ["", 13], ["abc", 13], ["7", 13], ["99", 13], ["12.5", 13]];
  for (const [text, want] of rows) assert.equal(storedFont(text), want, String(text));
});
