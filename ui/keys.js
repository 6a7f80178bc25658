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
  Home: "\x1b[H",
  End: "\x1b[F",
  Delete: "\x1b[3~",
  Insert: "\x1b[2~",
  PageUp: "\x1b[5~",
  PageDown: "\x1b[6~",
};

// Arrows with modifiers as xterm sends them: CSI 1 ; m X, m = 1 + Shift 1 + Alt 2 + Ctrl 4.
const ARROWS = { ArrowUp: "A", ArrowDown: "B", ArrowRight: "C", ArrowLeft: "D", Home: "H", End: "F" };

// A key event ({key, ctrlKey, metaKey, altKey}) to its bytes, or null when the key sends none.
// altMeta: Alt (Option) with a character sends ESC and the character, as a terminal's Meta key
// does; off where Option composes characters (macOS).
export function keyBytes(ev, { altMeta = false } = {}) {
  if (ev.isComposing || ev.key === "Process") return null;
  const mods = (ev.shiftKey ? 1 : 0) + (ev.altKey ? 2 : 0) + (ev.ctrlKey ? 4 : 0);
  if (ARROWS[ev.key] && mods > 0 && !ev.metaKey) return `\x1b[1;${mods + 1}${ARROWS[ev.key]}`;
  if (ev.key === "Backspace" && ev.altKey && altMeta && !ev.ctrlKey && !ev.metaKey) return "\x1b\x7f";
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
  if (ev.altKey && altMeta && !ev.metaKey && !ev.ctrlKey) return "\x1b" + ev.key;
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
  const bytes = keyBytes(ev, { altMeta: linux });
  return bytes === null ? { action: "none" } : { action: "bytes", bytes };
}
