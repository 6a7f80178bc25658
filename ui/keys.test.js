import { test } from "node:test";
import assert from "node:assert/strict";
import { keyBytes, classifyKey } from "./keys.js";

const k = (key, mods = {}) => ({ key, ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, ...mods });

test("keys map to bytes", () => {
  const rows = [
    [k("Enter"), "\r"],
    [k("Backspace"), "\x7f"],
    [k("Tab"), "\t"],
    [k("Escape"), "\x1b"],
    [k("ArrowUp"), "\x1b[A"],
    [k("ArrowDown"), "\x1b[B"],
    [k("ArrowRight"), "\x1b[C"],
    [k("ArrowLeft"), "\x1b[D"],
    [k("c", { ctrlKey: true }), "\x03"],
    [k("C", { ctrlKey: true, shiftKey: true }), "\x03"],
    [k("a", { ctrlKey: true }), "\x01"],
    [k("z", { ctrlKey: true }), "\x1a"],
    [k("d", { ctrlKey: true }), "\x04"],
    [k("1", { ctrlKey: true }), null],
    [k("["), "["],
    [k("a"), "a"],
    [k("A", { shiftKey: true }), "A"],
    [k(" "), " "],
    [k("é"), "é"],
    [k("😀"), "😀"],
    [k("a", { altKey: true }), null],
    [k("a", { metaKey: true }), null],
    [k("F1"), null],
    [k("Shift"), null],
    [k("Dead"), null],
    [k("Home"), "\x1b[H"],
    [k("End"), "\x1b[F"],
    [k("Delete"), "\x1b[3~"],
    [k("PageUp"), "\x1b[5~"],
    [k("ArrowLeft", { ctrlKey: true }), "\x1b[1;5D"],
    [k("ArrowRight", { altKey: true }), "\x1b[1;3C"],
    [k("Process"), null],
    [k("a", { isComposing: true }), null],
  ];
  for (const [ev, want] of rows) assert.equal(keyBytes(ev), want, JSON.stringify(ev));
  // Alt as Meta where the platform's Alt does not compose characters.
  const meta = [
    [k("b", { altKey: true }), "\x1bb"],
    [k("d", { altKey: true }), "\x1bd"],
    [k("Backspace", { altKey: true }), "\x1b\x7f"],
    [k("b", { altKey: true, ctrlKey: true }), "\x02"],
  ];
  for (const [ev, want] of meta) assert.equal(keyBytes(ev, { altMeta: true }), want, JSON.stringify(ev));
});

test("clipboard shortcuts come before the mapping", () => {
  const rows = [
    // event, hasSelection, linux, action
    [k("c", { metaKey: true }), true, false, "copy"],
    [k("C", { metaKey: true }), true, false, "copy"],
    [k("c", { metaKey: true }), false, false, "none"],
    [k("v", { metaKey: true }), false, false, "paste"],
    [k("V", { metaKey: true }), false, false, "paste"],
    [k("C", { ctrlKey: true, shiftKey: true }), true, true, "copy"],
    [k("C", { ctrlKey: true, shiftKey: true }), false, true, "swallow"],
    [k("V", { ctrlKey: true, shiftKey: true }), false, true, "paste"],
    [k("c", { ctrlKey: true }), true, true, "bytes"],
    [k("v", { ctrlKey: true }), false, true, "bytes"],
    [k("C", { ctrlKey: true, shiftKey: true }), true, false, "bytes"],
  ];
  for (const [ev, hasSelection, linux, want] of rows) {
    assert.equal(classifyKey(ev, { hasSelection, linux }).action, want, JSON.stringify([ev, hasSelection, linux]));
  }
  assert.deepEqual(classifyKey(k("c", { ctrlKey: true }), { hasSelection: true, linux: true }), { action: "bytes", bytes: "\x03" });
});
