import { test } from "node:test";
import assert from "node:assert/strict";
import { afterSelecting, pastesPrimary } from "./desktop_selection.js";

test("a finished selection sets the primary selection, and the clipboard when asked", () => {
  const rows = [
    ["ls -l", "", false, { primary: "ls -l", clipboard: null }],
    ["ls -l", "", true, { primary: "ls -l", clipboard: "ls -l" }],
    // The same text again (a click on the selection) changes nothing.
    ["ls -l", "ls -l", true, null],
    ["", "", true, null],
  ];
  for (const [text, previous, copyOnSelect, want] of rows) assert.deepEqual(afterSelecting(text, previous, { copyOnSelect }), want, JSON.stringify([text, previous, copyOnSelect]));
});

test("the middle button pastes unless a program takes the mouse", () => {
  const rows = [
    [{ button: 1, shiftKey: false }, 0, true],
    [{ button: 1, shiftKey: false }, 2, false],
    [{ button: 1, shiftKey: true }, 2, true],
    [{ button: 0, shiftKey: false }, 0, false],
    [{ button: 2, shiftKey: false }, 0, false],
  ];
  for (const [ev, mode, want] of rows) assert.equal(pastesPrimary(ev, mode), want, JSON.stringify([ev, mode]));
});
