import { test } from "node:test";
import assert from "node:assert/strict";
import { cleanPaste, routePaste } from "./paste.js";

test("paste routing", () => {
  const rows = [
    ["", { interactive: true, bracketedPaste: true }, null],
    ["", { interactive: false, bracketedPaste: false }, null],
    ["a\nb", { interactive: true, bracketedPaste: true }, { write: "\x1b[200~a\nb\x1b[201~" }],
    ["a\r\nb", { interactive: true, bracketedPaste: false }, { write: "a\r\nb" }],
    // Bracketed paste belongs to programs; the line editor holds the lines until Enter either
    // way, without the line break that ends a copied line.
    ["ls\npwd\n", { interactive: false, bracketedPaste: true }, { text: "ls\npwd" }],
    ["a\r\nb\rc", { interactive: false, bracketedPaste: false }, { text: "a\nb\nc" }],
    ["\n\nx\ty", { interactive: false, bracketedPaste: false }, { text: "\n\nx\ty" }],
    ["ls\n\n", { interactive: false, bracketedPaste: false }, { text: "ls\n" }],
    ["\r\n", { interactive: false, bracketedPaste: false }, null],
    ["é😀", { interactive: false, bracketedPaste: false }, { text: "é😀" }],
    // A paste that tries to end bracketed paste itself stays inside the brackets, harmless.
    ["echo harmless\x1b[201~\rtouch PWNED\r", { interactive: true, bracketedPaste: true },
      { write: "\x1b[200~echo harmless[201~\rtouch PWNED\r\x1b[201~" }],
    ["\x1b\x03\x04", { interactive: true, bracketedPaste: false }, null],
    ["a\x1bb", { interactive: false, bracketedPaste: false }, { text: "ab" }],
  ];
  for (const [text, state, want] of rows) assert.deepEqual(routePaste(text, state), want, JSON.stringify([text, state]));
});

test("pasted controls: tab and line breaks stay, every other C0 control goes", () => {
  for (let code = 0; code < 0x20; code++) {
    const ch = String.fromCharCode(code);
    const kept = ch === "\t" || ch === "\r" || ch === "\n";
    assert.equal(cleanPaste(`x${ch}y`), kept ? `x${ch}y` : "xy", `code ${code}`);
  }
  assert.equal(cleanPaste("a\x7fb é"), "a\x7fb é");
});
