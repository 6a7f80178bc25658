// The window's own keys, taken before the terminal sees them: they never reach a program.
// Tab stays the terminal's; F6 is how the keyboard leaves it.

export const FONT = { min: 8, max: 32, normal: 13 };
export const FONT_KEY = "balgin-font-size";

// A key event to "toggle-mode", "switch-region", "font-bigger", "font-smaller", "font-normal",
// "search" (Ctrl+Shift+F), "settings" (Ctrl+,), "prompt-previous" and "prompt-next"
// (Ctrl+Shift+Up/Down), "select-output" (Ctrl+Shift+O), or null for a key the window leaves alone.
export function windowShortcut(ev) {
  if (ev.key === "F6" && !ev.ctrlKey && !ev.altKey && !ev.metaKey) return "switch-region";
  if (!ev.ctrlKey || ev.altKey || ev.metaKey) return null;
  if (ev.shiftKey && (ev.key === "A" || ev.key === "a")) return "toggle-mode";
  // Plain Ctrl+F is readline's forward-char; with Shift it is the terminal's own.
  if (ev.shiftKey && (ev.key === "F" || ev.key === "f")) return "search";
  // The marks at the prompts: the previous or next prompt, and the output of a command.
  if (ev.shiftKey && ev.key === "ArrowUp") return "prompt-previous";
  if (ev.shiftKey && ev.key === "ArrowDown") return "prompt-next";
  if (ev.shiftKey && (ev.key === "O" || ev.key === "o")) return "select-output";
  if (ev.key === "," && !ev.shiftKey) return "settings";
  // "+" is Shift+= on most layouts; both grow the text, as in every browser.
  if (ev.key === "=" || ev.key === "+") return "font-bigger";
  // Ctrl+_ (Shift+-) is not taken: it is the control code US, undo in readline and emacs.
  if (ev.key === "-") return "font-smaller";
  if (ev.key === "0" && !ev.shiftKey) return "font-normal";
  return null;
}

// The font size after a step (+1, -1, or 0 for the normal size), within FONT's bounds.
export function stepFont(size, step) {
  if (step === 0) return FONT.normal;
  return Math.max(FONT.min, Math.min(FONT.max, size + step));
}

// A remembered size, or the normal one when the stored value is missing or nonsense.
export function storedFont(text) {
  const n = Number(text);
  return Number.isInteger(n) && n >= FONT.min && n <= FONT.max && text !== null && text !== "" ? n : FONT.normal;
}
