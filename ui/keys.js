// Key presses to the bytes xterm sends for them, and the shortcuts taken before them (clipboard,
// scrolling the view).
import { ESC } from "./text.js";

const CSI = ESC + "[";
const SS3 = ESC + "O";

// Cursor keys: the final byte after CSI (normal mode) or SS3 (application cursor mode, which
// full-screen programs such as less and vim turn on).
const CURSOR = { ArrowUp: "A", ArrowDown: "B", ArrowRight: "C", ArrowLeft: "D", Home: "H", End: "F" };
// Keys sent as CSI n ~.
const TILDE = { Insert: 2, Delete: 3, PageUp: 5, PageDown: 6, F5: 15, F6: 17, F7: 18, F8: 19, F9: 20, F10: 21, F11: 23, F12: 24 };
// F1-F4 are SS3 P..S unmodified and CSI 1 ; m P..S with a modifier.
const PF = { F1: "P", F2: "Q", F3: "R", F4: "S" };

// Control characters on the punctuation keys, as terminals have always sent them: Ctrl+Space
// and Ctrl+@ are NUL, Ctrl+[ ESC, Ctrl+\ FS, Ctrl+] GS, Ctrl+^ RS, Ctrl+_ and Ctrl+/ US, Ctrl+?
// DEL. The digits give the same codes on keyboards without those keys within reach.
const CTRL_PUNCT = {
  " ": "\x00",
  "@": "\x00",
  2: "\x00",
  "[": "\x1b",
  3: "\x1b",
  "\\": "\x1c",
  4: "\x1c",
  "]": "\x1d",
  5: "\x1d",
  "^": "\x1e",
  6: "\x1e",
  _: "\x1f",
  "/": "\x1f",
  7: "\x1f",
  "?": "\x7f",
  8: "\x7f",
};

// The xterm modifier parameter: 1 + Shift 1 + Alt 2 + Ctrl 4.
export function modifierParam(ev) {
  return 1 + (ev.shiftKey ? 1 : 0) + (ev.altKey ? 2 : 0) + (ev.ctrlKey ? 4 : 0);
}

function functionKey(ev, appCursor) {
  const m = modifierParam(ev);
  const cursor = CURSOR[ev.key];
  if (cursor) {
    if (m > 1) return `${CSI}1;${m}${cursor}`;
    return (appCursor ? SS3 : CSI) + cursor;
  }
  const pf = PF[ev.key];
  if (pf) return m > 1 ? `${CSI}1;${m}${pf}` : SS3 + pf;
  const n = TILDE[ev.key];
  if (n !== undefined) return m > 1 ? `${CSI}${n};${m}~` : `${CSI}${n}~`;
  return null;
}

// Enter, Backspace, Tab and Escape: their own byte; Alt puts ESC before it, as for any key.
// Enter is CR LF while the program has new line mode (LNM) on.
function editingKey(ev, newLine) {
  let bytes;
  switch (ev.key) {
    case "Enter":
      bytes = newLine ? "\r\n" : "\r";
      break;
    case "Backspace":
      // Ctrl+Backspace sends BS, which readline and most editors take as "delete a word back".
      bytes = ev.ctrlKey ? "\b" : "\x7f";
      break;
    case "Tab":
      if (ev.shiftKey) return `${CSI}Z`;
      bytes = "\t";
      break;
    case "Escape":
      bytes = ESC;
      break;
    default:
      return null;
  }
  return ev.altKey ? ESC + bytes : bytes;
}

// A key event ({key, ctrlKey, metaKey, altKey, shiftKey, altGraph}) to its bytes, or null when
// the key sends none. appCursor: the program turned on application cursor keys. altMeta: Alt
// with a key sends ESC before it (the terminal Meta key); off where Option composes characters
// (macOS), and there a composed character is sent as it is. newLine: the program turned on new
// line mode.
export function keyBytes(ev, { appCursor = false, altMeta = false, newLine = false } = {}) {
  if (ev.isComposing || ev.key === "Process" || ev.key === "Dead" || ev.key === "Unidentified") return null;
  // Command belongs to the desktop and the window.
  if (ev.metaKey) return null;
  const fn = functionKey(ev, appCursor);
  if (fn !== null) return fn;
  const edit = editingKey(ev, newLine);
  if (edit !== null) return edit;
  // A single character may be one astral code point made of two UTF-16 units.
  if ([...ev.key].length !== 1) return null;
  // AltGr (reported as Ctrl+Alt on some systems) types the character its layout gives.
  const altGraph = ev.altGraph ?? (typeof ev.getModifierState === "function" && ev.getModifierState("AltGraph"));
  if (altGraph) return ev.key;
  const meta = ev.altKey && altMeta ? ESC : "";
  if (ev.ctrlKey) {
    const lower = ev.key.toLowerCase();
    if (lower.length === 1 && lower >= "a" && lower <= "z") return meta + String.fromCharCode(lower.charCodeAt(0) - 96);
    const punct = CTRL_PUNCT[ev.key];
    if (punct !== undefined) return meta + punct;
    return null;
  }
  if (ev.altKey && !altMeta) {
    // Option composed a character (é, €): it is the text the user meant.
    return ev.key.charCodeAt(0) >= 0x80 ? ev.key : null;
  }
  return meta + ev.key;
}

// Shift with PgUp, PgDn, Home and End moves the view through the scrollback instead of reaching
// the program: {page: -1 | 1} or {edge: "top" | "bottom"}.
function scrollKey(ev) {
  if (!ev.shiftKey || ev.ctrlKey || ev.altKey || ev.metaKey) return null;
  switch (ev.key) {
    case "PageUp":
      return { page: -1 };
    case "PageDown":
      return { page: 1 };
    case "Home":
      return { edge: "top" };
    case "End":
      return { edge: "bottom" };
    default:
      return null;
  }
}

// The scroll offset a scroll key leads to, from the current offset, the scrollback's length and
// the screen's height; a page keeps one line of the previous view for context.
export function scrollTarget(scroll, { offset, scrollback, rows }) {
  let target;
  if (scroll.edge === "top") target = scrollback;
  else if (scroll.edge === "bottom") target = 0;
  else target = offset - scroll.page * Math.max(1, rows - 1);
  return Math.max(0, Math.min(scrollback, target));
}

// What a key-down does: {action: "copy"} copies the selection, {action: "paste"} pastes the
// clipboard, {action: "swallow"} only suppresses the browser's own action, {action: "scroll",
// scroll} moves the view (see scrollTarget), {action: "bytes", bytes} sends input, {action:
// "none"} leaves the event alone. `linux` adds the Ctrl+Shift shortcuts this platform's
// terminals use, so that plain Ctrl+C stays ETX, and makes Alt the Meta key. On the alternate
// screen there is no scrollback to move through, so the scroll keys go to the program.
export function classifyKey(ev, { hasSelection, linux, appCursor = false, altScreen = false, newLine = false }) {
  const letter = ev.key.length === 1 ? ev.key.toLowerCase() : "";
  if (ev.metaKey && !ev.ctrlKey) {
    if (letter === "c" && hasSelection) return { action: "copy" };
    if (letter === "v") return { action: "paste" };
  }
  if (linux && ev.ctrlKey && ev.shiftKey && !ev.metaKey && !ev.altKey) {
    // Without a selection Ctrl+Shift+C must not turn into ETX: the user asked to copy.
    if (letter === "c") return hasSelection ? { action: "copy" } : { action: "swallow" };
    if (letter === "v") return { action: "paste" };
  }
  // The old PC keys for the clipboard, which every terminal keeps.
  if (ev.key === "Insert" && !ev.altKey && !ev.metaKey) {
    if (ev.shiftKey && !ev.ctrlKey) return { action: "paste" };
    if (ev.ctrlKey && !ev.shiftKey && hasSelection) return { action: "copy" };
  }
  const scroll = altScreen ? null : scrollKey(ev);
  if (scroll) return { action: "scroll", scroll };
  const bytes = keyBytes(ev, { appCursor, altMeta: linux, newLine });
  return bytes === null ? { action: "none" } : { action: "bytes", bytes };
}
