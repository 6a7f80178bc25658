import { test } from "node:test";
import assert from "node:assert/strict";
import { routePaste } from "./paste.js";

test("paste routing", () => {
  const rows = [
    ["", { interactive: true, bracketedPaste: true }, null],
    ["", { interactive: false, bracketedPaste: false }, null],
    ["a\nb", { interactive: true, bracketedPaste: true }, { write: "\x1b[200~a\nb\x1b[201~" }],
    ["a\r\nb", { interactive: true, bracketedPaste: false }, { write: "a\r\nb" }],
    // Bracketed paste belongs to programs; the line editor takes the characters either way.
    ["ls\npwd\n", { interactive: false, bracketedPaste: true }, { inputs: ["l", "s", "\r", "p", "w", "d", "\r"] }],
    ["a\r\nb", { interactive: false, bracketedPaste: false }, { inputs: ["a", "\r", "b"] }],
    ["é😀", { interactive: false, bracketedPaste: false }, { inputs: ["é", "😀"] }],
  ];
  for (const [text, state, want] of rows) assert.deepEqual(routePaste(text, state), want, JSON.stringify([text, state]));
});
