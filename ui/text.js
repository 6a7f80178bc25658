// Every text the page writes into the terminal, with its styling, and the line-break rules.

export const ESC = "\x1b";
export const CRLF = "\r\n";
const dim = (s) => `${ESC}[2m${s}${ESC}[0m`;

export const banner = dim("Balgin — type to run; ✦ Assistant resolves natural language.") + CRLF;
export const assistantPrompt = `${ESC}[95m✦${ESC}[0m `;
// The assistant's prompt after the folder the shell's prompt names ("~ % " gives "~ ✦ "), so
// the user sees where a request will run.
export function assistantPromptIn(shellPrompt) {
  const folder = String(shellPrompt ?? "").replace(/ ?[%#$] $/, "");
  return folder ? `${folder} ${assistantPrompt}` : assistantPrompt;
}
export const interrupted = "^C" + CRLF;
// The prompt for the next line of a command that is not finished yet.
export const continuationPrompt = "> ";
export const unmapped = dim("balgin: couldn't map that to a command yet") + CRLF;
// The core's line on a request it proposes nothing for: what it understood and what works.
export const hint = (line) => dim(line) + CRLF;
export const resolved = (command) => dim(`→ ${command}`) + CRLF;
export const approvalRequest = (command) => `${ESC}[33m⚠ approval required${ESC}[0m  ${command}` + CRLF;
export const approvalReason = (reason) => dim(`  ${reason}`) + CRLF;
export const approvalQuestion = "  approve? [y/N] ";
// The answer was echoed as it was typed; Enter ends its line.
export const approvedYes = CRLF;
export const rejected = dim("rejected") + CRLF;
export const approvedNo = CRLF + rejected;
export const denied = (reason) => `${ESC}[31mdenied:${ESC}[0m ${reason}` + CRLF;
export const notFound = (program) => `balgin: ${program}: command not found` + CRLF;
export const sessionEnded = CRLF + "[balgin: session ended — press Enter for a new session]" + CRLF;
// After a program: its title is dropped from the terminal (the next program starts without it),
// and the prompt goes on a row of its own unless the cursor already starts one.
export const afterProgram = (cursorCol) => `${ESC}]2;\x07` + (cursorCol > 0 ? CRLF : "");
// Before a pasted text of several lines in the line editor: how many lines Enter will run.
export const pastedLines = (count) => dim(`[${count} lines]`) + " ";
// The window loaded the page again because its web process ended (`why`: "crashed", "memory" or
// "ended", as the window says in the page's address).
const restartReasons = { crashed: "its web process crashed", memory: "its web process ran out of memory" };
export const pageRestarted = (why) =>
  `${ESC}[33mbalgin: the page was restarted: ${restartReasons[why] ?? "its web process ended"}; ` +
  `what was running on the terminal was hung up${ESC}[0m` +
  CRLF;
export const bridgeFailed = (message) => dim(`balgin: ${message}`) + CRLF;
// The status bar's note on a line running for `ms` milliseconds.
export function running(ms) {
  const s = Math.floor(ms / 1000);
  return `running ${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}
export const clearScreen = `${ESC}[H${ESC}[2J`;
// Ctrl+R's prompt, as readline shows it.
export const searchPrompt = (query, failed) => `(${failed ? "failed " : ""}reverse-i-search)\`${query}': `;

// Control characters (C0, DEL, C1): written raw into the terminal they would be read as escape
// sequences.
const controls = /[\u0000-\u001f\u007f-\u009f]/;
export const hasControl = (text) => controls.test(text);

// A name as a listing shows it: as it is, or, when it holds control characters, in the $'...'
// form with each of them escaped (as ls and bash show such names).
export function shownName(name) {
  if (!hasControl(name)) return name;
  const named = { "\n": "\\n", "\t": "\\t", "\r": "\\r", "\\": "\\\\", "'": "\\'" };
  let out = "";
  for (const ch of name) {
    const code = ch.codePointAt(0);
    if (named[ch]) out += named[ch];
    else if (code < 0x20 || code === 0x7f) out += "\\x" + code.toString(16).padStart(2, "0");
    else if (code >= 0x80 && code <= 0x9f) out += "\\u" + code.toString(16).padStart(4, "0");
    else out += ch;
  }
  return `$'${out}'`;
}

// Names in columns across a screen `cols` wide, read downwards as ls lists them; each row ends
// with CR LF. width(text) gives a name's columns.
export function columns(names, cols, width) {
  const widths = names.map(width);
  const colWidth = Math.max(...widths) + 2;
  const perRow = Math.max(1, Math.floor((cols + 2) / colWidth));
  const rows = Math.ceil(names.length / perRow);
  let out = "";
  for (let r = 0; r < rows; r += 1) {
    let line = "";
    for (let c = 0; c < perRow; c += 1) {
      const i = c * rows + r;
      if (i >= names.length) break;
      const last = c === perRow - 1 || (c + 1) * rows + r >= names.length;
      line += last ? names[i] : names[i] + " ".repeat(colWidth - widths[i]);
    }
    out += line + CRLF;
  }
  return out;
}

// Command output as the terminal needs it: every LF, alone or after CR, becomes CR LF.
export function outputToCRLF(text) {
  return text.replace(/\r?\n/g, CRLF);
}

// Pasted text for the line editor: every line break becomes the CR that Enter sends.
export function pasteToCR(text) {
  return text.replace(/\r?\n/g, "\r");
}
