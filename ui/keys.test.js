import { test } from "node:test";
import assert from "node:assert/strict";
import { keyBytes, classifyKey, modifierParam, scrollTarget } from "./keys.js";

const k = (key, mods = {}) => ({ key, ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, ...mods });
const show = (s) => (s === null ? "null" : JSON.stringify(s));

// The modifier combinations xterm numbers 2-8, with their parameter.
const MODS = [
  [{ shiftKey: true }, 2],
  [{ altKey: true }, 3],
  [{ shiftKey: true, altKey: true }, 4],
  [{ ctrlKey: true }, 5],
  [{ ctrlKey: true, shiftKey: true }, 6],
  [{ ctrlKey: true, altKey: true }, 7],
  [{ ctrlKey: true, altKey: true, shiftKey: true }, 8],
];

test("the modifier parameter counts Shift 1, Alt 2, Ctrl 4 above 1", () => {
  assert.equal(modifierParam(k("x")), 1);
  for (const [mods, m] of MODS) assert.equal(modifierParam(k("x", mods)), m, JSON.stringify(mods));
});

test("cursor keys: CSI in normal mode, SS3 in application mode, CSI 1;m with any modifier", () => {
  const finals = { ArrowUp: "A", ArrowDown: "B", ArrowRight: "C", ArrowLeft: "D", Home: "H", End: "F" };
  for (const [key, f] of Object.entries(finals)) {
    assert.equal(keyBytes(k(key), { appCursor: false }), `\x1b[${f}`, key);
    assert.equal(keyBytes(k(key), { appCursor: true }), `\x1bO${f}`, key);
    for (const appCursor of [false, true]) {
      for (const [mods, m] of MODS) {
        assert.equal(keyBytes(k(key, mods), { appCursor }), `\x1b[1;${m}${f}`, `${key} ${JSON.stringify(mods)} app=${appCursor}`);
      }
    }
  }
});

test("tilde keys and F5-F12: CSI n ~ and CSI n;m ~, the same in both cursor modes", () => {
  const numbers = { Insert: 2, Delete: 3, PageUp: 5, PageDown: 6, F5: 15, F6: 17, F7: 18, F8: 19, F9: 20, F10: 21, F11: 23, F12: 24 };
  for (const [key, n] of Object.entries(numbers)) {
    for (const appCursor of [false, true]) {
      assert.equal(keyBytes(k(key), { appCursor }), `\x1b[${n}~`, key);
      for (const [mods, m] of MODS) assert.equal(keyBytes(k(key, mods), { appCursor }), `\x1b[${n};${m}~`, `${key} ${JSON.stringify(mods)}`);
    }
  }
});

test("F1-F4: SS3 P..S alone, CSI 1;m P..S with a modifier", () => {
  const finals = { F1: "P", F2: "Q", F3: "R", F4: "S" };
  for (const [key, f] of Object.entries(finals)) {
    for (const appCursor of [false, true]) {
      assert.equal(keyBytes(k(key), { appCursor }), `\x1bO${f}`, key);
      for (const [mods, m] of MODS) assert.equal(keyBytes(k(key, mods), { appCursor }), `\x1b[1;${m}${f}`, `${key} ${JSON.stringify(mods)}`);
    }
  }
});

test("characters, control codes and Alt as ESC prefix", () => {
  const rows = [
    [k("Enter"), "\r"],
    [k("Enter", { altKey: true }), "\x1b\r"],
    [k("Backspace"), "\x7f"],
    [k("Backspace", { altKey: true }), "\x1b\x7f"],
    [k("Backspace", { ctrlKey: true }), "\b"],
    [k("Tab"), "\t"],
    [k("Tab", { shiftKey: true }), "\x1b[Z"],
    [k("Escape"), "\x1b"],
    [k("Escape", { altKey: true }), "\x1b\x1b"],
    [k("a"), "a"],
    [k("A", { shiftKey: true }), "A"],
    [k(" "), " "],
    [k("é"), "é"],
    [k("😀"), "😀"],
    [k("c", { ctrlKey: true }), "\x03"],
    [k("C", { ctrlKey: true, shiftKey: true }), "\x03"],
    [k("a", { ctrlKey: true }), "\x01"],
    [k("z", { ctrlKey: true }), "\x1a"],
    [k("d", { ctrlKey: true }), "\x04"],
    [k(" ", { ctrlKey: true }), "\x00"],
    [k("@", { ctrlKey: true, shiftKey: true }), "\x00"],
    [k("2", { ctrlKey: true }), "\x00"],
    [k("[", { ctrlKey: true }), "\x1b"],
    [k("\\", { ctrlKey: true }), "\x1c"],
    [k("]", { ctrlKey: true }), "\x1d"],
    [k("^", { ctrlKey: true, shiftKey: true }), "\x1e"],
    [k("6", { ctrlKey: true }), "\x1e"],
    [k("_", { ctrlKey: true, shiftKey: true }), "\x1f"],
    [k("/", { ctrlKey: true }), "\x1f"],
    [k("?", { ctrlKey: true, shiftKey: true }), "\x7f"],
    [k("1", { ctrlKey: true }), null],
    [k(";", { ctrlKey: true }), null],
    [k("x", { altKey: true }), "\x1bx"],
    [k("X", { altKey: true, shiftKey: true }), "\x1bX"],
    [k(".", { altKey: true }), "\x1b."],
    [k("b", { altKey: true, ctrlKey: true }), "\x1b\x02"],
    [k("a", { metaKey: true }), null],
    [k("ArrowUp", { metaKey: true }), null],
    [k("Shift"), null],
    [k("Control"), null],
    [k("Dead"), null],
    [k("Unidentified"), null],
    [k("Process"), null],
    [k("a", { isComposing: true }), null],
    [k("CapsLock"), null],
    // AltGr types its layout's character, whether it comes as its own state or as Ctrl+Alt.
    [k("@", { ctrlKey: true, altKey: true, altGraph: true }), "@"],
    [k("€", { getModifierState: (m) => m === "AltGraph" }), "€"],
  ];
  for (const [ev, want] of rows) assert.equal(keyBytes(ev, { altMeta: true }), want, JSON.stringify(ev));
});

test("without Alt as Meta (macOS Option), a composed character is typed and plain Alt sends nothing", () => {
  const rows = [
    [k("å", { altKey: true }), "å"],
    [k("x", { altKey: true }), null],
    [k("ArrowLeft", { altKey: true }), "\x1b[1;3D"],
    [k("c", { ctrlKey: true, altKey: true }), "\x03"],
  ];
  for (const [ev, want] of rows) assert.equal(keyBytes(ev), want, JSON.stringify(ev));
});

test("clipboard and scroll shortcuts come before the mapping", () => {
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
    [k("PageUp", { shiftKey: true }), false, true, "scroll"],
    [k("PageDown", { shiftKey: true }), false, true, "scroll"],
    [k("Home", { shiftKey: true }), false, false, "scroll"],
    [k("End", { shiftKey: true }), false, false, "scroll"],
    [k("PageUp", { shiftKey: true, ctrlKey: true }), false, true, "bytes"],
    [k("PageUp"), false, true, "bytes"],
    [k("Insert", { shiftKey: true }), false, true, "paste"],
    [k("Insert", { ctrlKey: true }), true, false, "copy"],
    // Without a selection Ctrl+Insert is a key for the program.
    [k("Insert", { ctrlKey: true }), false, true, "bytes"],
    [k("Insert"), true, true, "bytes"],
  ];
  for (const [ev, hasSelection, linux, want] of rows) {
    assert.equal(classifyKey(ev, { hasSelection, linux }).action, want, JSON.stringify([ev, hasSelection, linux]));
  }
  assert.deepEqual(classifyKey(k("c", { ctrlKey: true }), { hasSelection: true, linux: true }), { action: "bytes", bytes: "\x03" });
  assert.deepEqual(classifyKey(k("ArrowUp"), { hasSelection: false, linux: true, appCursor: true }), { action: "bytes", bytes: "\x1bOA" });
  // New line mode (CSI 20 h): Return sends CR LF, other keys are unchanged.
  const newLine = [
    [k("Enter"), "\r\n"],
    [k("Enter", { altKey: true }), "\x1b\r\n"],
    [k("Tab"), "\t"],
    [k("j", { ctrlKey: true }), "\n"],
  ];
  for (const [ev, bytes] of newLine) {
    assert.deepEqual(classifyKey(ev, { hasSelection: false, linux: true, newLine: true }), { action: "bytes", bytes }, JSON.stringify(ev));
  }
  assert.deepEqual(classifyKey(k("Enter"), { hasSelection: false, linux: true, newLine: false }), { action: "bytes", bytes: "\r" });
  assert.deepEqual(classifyKey(k("x", { altKey: true }), { hasSelection: false, linux: true }), { action: "bytes", bytes: "\x1bx" });
  // On the alternate screen there is no scrollback: the program gets Shift+PgUp.
  assert.deepEqual(classifyKey(k("PageUp", { shiftKey: true }), { hasSelection: false, linux: true, altScreen: true }), { action: "bytes", bytes: "\x1b[5;2~" });
});

test("scroll keys move by a page less one line, and to either end, within the scrollback", () => {
  const at = (offset) => ({ offset, scrollback: 100, rows: 24 });
  const rows = [
    [{ page: -1 }, at(0), 23],
    [{ page: -1 }, at(90), 100],
    [{ page: 1 }, at(30), 7],
    [{ page: 1 }, at(5), 0],
    [{ edge: "top" }, at(0), 100],
    [{ edge: "bottom" }, at(50), 0],
    [{ page: -1 }, { offset: 0, scrollback: 0, rows: 24 }, 0],
    [{ page: -1 }, { offset: 0, scrollback: 10, rows: 1 }, 1],
  ];
  for (const [scroll, state, want] of rows) assert.equal(scrollTarget(scroll, state), want, show([scroll, state]));
});
