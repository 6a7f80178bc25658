// Key presses to the bytes a terminal sends, and the clipboard shortcuts taken before them.

const NAMED = {
  Enter: "\r",
  Backspace: "\x7f",
  Tab: "\t",
  Escape: "\x1b",
  ArrowUp: "\x1b[A",
  ArrowDown: "\x1b[B",
  ArrowRight: "\x1b[C",
  ArrowLeft: "\x1b[D",
};

// A key event ({key, ctrlKey, metaKey, altKey}) to its bytes, or null when the key sends none.
export function keyBytes(ev) {
  const named = NAMED[ev.key];
  if (named !== undefined) return named;
  // A single character may be one astral code point made of two UTF-16 units.
  const single = [...ev.key].length === 1;
  if (!single) return null;
  if (ev.ctrlKey) {
    const lower = ev.key.toLowerCase();
    if (lower >= "a" && lower <= "z" && lower.length === 1) {
      return String.fromCharCode(lower.charCodeAt(0) - 96);
    }
  }
  if (ev.metaKey || ev.ctrlKey || ev.altKey) return null;
  return ev.key;
}

// What a key-down does: {action: "copy"} copies the selection, {action: "paste"} pastes the
// clipboard, {action: "swallow"} only suppresses the browser's own action, {action: "bytes",
// bytes} sends input, {action: "none"} leaves the event alone. `linux` adds the Ctrl+Shift
// shortcuts this platform's terminals use, so that plain Ctrl+C stays ETX.
export function classifyKey(ev, { hasSelection, linux }) {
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
  const bytes = keyBytes(ev);
  return bytes === null ? { action: "none" } : { action: "bytes", bytes };
}
