// The line editor's decisions, without any I/O: each function takes the editor state and gives
// the next state and the effects to carry out, in order. An effect is one of
//   {write: text}          write into the terminal through the write queue
//   {send: data}           send to the running program
//   {run: line, origin}    run a line once the writes before it have reached the screen
//   {assist: text}         resolve an assistant request, likewise after the writes before it
//   {approve: approvalId, command}   grant a held command, then run it again
//   {restart: true}        start a fresh shell after the last one exited
//   {interrupt: true}      stop the line that is running
//   {remember: line, mode} keep a submitted line in the history kept across runs
//   {complete: {line, cursor, buffer, at}}  ask for completions; the answer goes to completed()
//
// The line is edited by whole characters (grapheme clusters) and drawn by display width; what
// the screen shows is described by picture() and every change is drawn by line.js from the
// picture before to the picture after.
import * as t from "./text.js";
import { clusters, textWidth } from "./width.js";
import { update, draw, redraw, toEnd } from "./line.js";

export function initialState(mode = "shell") {
  return {
    prompt: "$ ",
    mode,
    buffer: "",
    cursor: 0, // offset into buffer, always at a character boundary
    histories: { shell: [], assistant: [] }, // newest first
    histPos: -1,
    saved: null, // the half-typed line while the history is browsed
    kill: "", // what the last kill removed, for Ctrl+Y
    killing: false, // the key before was a kill: the next one adds to the same text
    search: null, // Ctrl+R: {query, pos, failed, original: {buffer, cursor}}
    lastSearch: "",
    ambiguous: false, // the last Tab found several candidates and nothing to add
    cols: 80,
    busy: false,
    ended: false,
    interactive: false,
    pending: null,
    started: false,
    typeahead: [], // input that came while busy, in order: key data, or {paste: text}
    continued: null, // the lines of a command not finished yet, asked to go on with "> "
  };
}

export function currentPrompt(s) {
  if (s.mode === "assistant") return t.assistantPromptIn(s.prompt);
  return s.continued !== null && s.continued !== undefined ? t.continuationPrompt : s.prompt;
}

export const history = (s) => s.histories[s.mode];

// What the screen shows of the line being edited.
export function picture(s) {
  if (s.search) {
    const { query, pos, failed } = s.search;
    const line = pos === -1 ? s.search.original.buffer : history(s)[pos];
    const at = pos === -1 || query === "" ? line.length : line.lastIndexOf(query);
    return { prompt: t.searchPrompt(query, failed), text: line, cursor: at === -1 ? line.length : at };
  }
  if (!s.buffer.includes("\n")) return { prompt: currentPrompt(s), text: s.buffer, cursor: s.cursor };
  // A pasted text of several lines shows on one, its breaks marked (one character for one, so
  // the cursor's offset stays), after the count of lines it runs.
  const count = s.buffer.split("\n").length;
  return { prompt: currentPrompt(s) + t.pastedLines(count), text: s.buffer.replaceAll("\n", LINE_MARK), cursor: s.cursor };
}

// Where a pasted line break stands in the line being edited.
export const LINE_MARK = "↵";

// The editing keys, by the bytes a key sends (keys.js) or their readline control codes.
const KEYS = {
  "\x1b[D": "left",
  "\x02": "left",
  "\x1b[C": "right",
  "\x06": "right",
  "\x1b[H": "home",
  "\x1bOH": "home",
  "\x01": "home",
  "\x1b[F": "end",
  "\x1bOF": "end",
  "\x05": "end",
  "\x1bb": "wordLeft",
  "\x1b[1;5D": "wordLeft",
  "\x1b[1;3D": "wordLeft",
  "\x1bf": "wordRight",
  "\x1b[1;5C": "wordRight",
  "\x1b[1;3C": "wordRight",
  "\x7f": "backspace",
  "\b": "backspace",
  "\x1b[3~": "delete",
  "\x04": "delete",
  "\x17": "killWordBack",
  "\x1b\x7f": "killAlnumBack",
  "\x1bd": "killWordForward",
  "\x15": "killToStart",
  "\x0b": "killToEnd",
  "\x19": "yank",
  "\x0c": "clear",
  "\x1b[A": "up",
  "\x10": "up",
  "\x1b[B": "down",
  "\x0e": "down",
  "\x12": "search",
  "\t": "complete",
  "\r": "enter",
  "\x03": "cancel",
};

// Text that may go into the line: no control characters (C0, DEL, C1).
const insertable = (data) => data.length > 0 && !/[\x00-\x1f\x7f-\x9f]/.test(data);

const isWordChar = (c) => /^[\p{L}\p{N}\p{M}]/u.test(c.text);
const isBlank = (c) => /^\s/u.test(c.text);

// Character boundaries of the buffer around the cursor.
function around(s) {
  const chars = clusters(s.buffer);
  let i = chars.findIndex((c) => c.start >= s.cursor);
  if (i === -1) i = chars.length;
  return { chars, i };
}

const offsetOf = (chars, i, buffer) => (i < chars.length ? chars[i].start : buffer.length);

// Index of the start of the word before i (readline's backward-word: skip non-word, then word).
function wordBack(chars, i, isWord) {
  while (i > 0 && !isWord(chars[i - 1])) i -= 1;
  while (i > 0 && isWord(chars[i - 1])) i -= 1;
  return i;
}

function wordForward(chars, i, isWord) {
  while (i < chars.length && !isWord(chars[i])) i += 1;
  while (i < chars.length && isWord(chars[i])) i += 1;
  return i;
}

// The buffer with [from, to) removed, what was removed going to the kill text. Kills in a row
// build one text, as readline's do, so Ctrl+Y brings all of it back.
function kill(s, from, to, backward) {
  const cut = s.buffer.slice(from, to);
  const kill = !s.killing ? cut : backward ? cut + s.kill : s.kill + cut;
  return { ...s, buffer: s.buffer.slice(0, from) + s.buffer.slice(to), cursor: from, kill, killing: true };
}

function insert(s, text) {
  return { ...s, buffer: s.buffer.slice(0, s.cursor) + text + s.buffer.slice(s.cursor), cursor: s.cursor + text.length };
}

// The line after one editing action, or null when the action does not edit the line.
function edit(s, action) {
  const { chars, i } = around(s);
  const at = (j) => offsetOf(chars, j, s.buffer);
  const to = (j) => ({ ...s, cursor: at(j) });
  switch (action) {
    case "left":
      return to(Math.max(0, i - 1));
    case "right":
      return to(Math.min(chars.length, i + 1));
    case "home":
      return to(0);
    case "end":
      return to(chars.length);
    case "wordLeft":
      return to(wordBack(chars, i, isWordChar));
    case "wordRight":
      return to(wordForward(chars, i, isWordChar));
    case "backspace":
      if (i === 0) return s;
      return { ...s, buffer: s.buffer.slice(0, at(i - 1)) + s.buffer.slice(at(i)), cursor: at(i - 1) };
    case "delete":
      if (i === chars.length) return s;
      return { ...s, buffer: s.buffer.slice(0, at(i)) + s.buffer.slice(at(i + 1)) };
    case "killWordBack":
      return kill(s, at(wordBack(chars, i, (c) => !isBlank(c))), s.cursor, true);
    case "killAlnumBack":
      return kill(s, at(wordBack(chars, i, isWordChar)), s.cursor, true);
    case "killWordForward":
      return kill(s, s.cursor, at(wordForward(chars, i, isWordChar)), false);
    case "killToStart":
      return kill(s, 0, s.cursor, true);
    case "killToEnd":
      return kill(s, s.cursor, s.buffer.length, false);
    case "yank":
      return insert(s, s.kill);
    default:
      return null;
  }
}

// The effects that take the screen from the picture of `before` to that of `after`.
function redrawn(before, after) {
  const text = update(picture(before), picture(after), after.cols);
  return text ? [{ write: text }] : [];
}

const settled = (s) => ({ ...s, killing: false, ambiguous: false, lastArg: null });

function lastArgument(s) {
  const list = history(s);
  const pos = s.lastArg ? s.lastArg.pos + 1 : 0;
  // Nothing older: the word stays as it is.
  if (pos >= list.length) return { state: s, effects: [] };
  const word = lastWord(list[pos]);
  // A repeat replaces the word the one before inserted.
  const base = s.lastArg ? { ...s, buffer: s.buffer.slice(0, s.lastArg.from) + s.buffer.slice(s.cursor), cursor: s.lastArg.from } : s;
  const next = { ...settled(insert(base, word)), lastArg: { pos, from: base.cursor } };
  return { state: next, effects: redrawn(s, next) };
}

// One piece of input: the bytes of a key, an input method's commit, or a character of a paste.
export function input(state, data) {
  const s = { ...state };
  if (s.interactive) {
    // While the program starts, keys wait behind those typed before it, so it gets them in order.
    if (s.busy) return { state: { ...s, typeahead: [...s.typeahead, data] }, effects: [] };
    return { state: s, effects: [{ send: data }] };
  }
  if (s.pending) return answerKey(s, data);
  if (s.ended) {
    // After `exit`, Enter starts a new session; nothing else is taken.
    if (data === "\r" && !s.busy) return { state: { ...s, busy: true }, effects: [{ restart: true }] };
    return { state: s, effects: [] };
  }
  if (s.busy) {
    // Ctrl+C stops the line and, as a terminal flushes its input on an interrupt, drops what was
    // typed ahead; anything else waits for the prompt.
    if (data === "\x03") return { state: { ...s, typeahead: [] }, effects: [{ interrupt: true }, { write: t.interrupted }] };
    return { state: { ...s, typeahead: [...s.typeahead, data] }, effects: [] };
  }
  if (s.search) return searchKey(s, data);
  return lineKey(s, data);
}

// The answer to "approve? [y/N]" is a line of its own, echoed as it is typed and taken only at
// Enter: a y inside other words approves nothing, and what was typed is never reused as input.
export const approves = (answer) => /^y(es)?$/i.test(answer);
const answerText = /^[^\x00-\x1f\x7f-\x9f]+$/;

function answerKey(s, data) {
  const { approvalId, command } = s.pending;
  const answer = s.pending.answer ?? "";
  if (data === "\r" && approves(answer)) {
    // Busy from the answer on, so keys typed while the grant is in flight are not taken as a line.
    return { state: { ...s, pending: null, busy: true }, effects: [{ write: t.approvedYes }, { approve: approvalId, command }] };
  }
  if (data === "\r" || data === "\x03") {
    const declined = { ...s, pending: null };
    const r = ready(declined);
    const note = data === "\x03" ? t.interrupted + t.rejected : t.approvedNo;
    // The core is told too, so the refusal is on the assistant's record.
    return { state: r.state, effects: [{ reject: approvalId }, { write: note }, { write: draw(picture(declined), s.cols) }, ...r.effects] };
  }
  if (data === "\x7f" || data === "\b") {
    if (!answer) return { state: s, effects: [] };
    const last = clusters(answer).at(-1);
    const width = Math.max(1, last.width);
    const erase = "\b".repeat(width) + " ".repeat(width) + "\b".repeat(width);
    return { state: { ...s, pending: { ...s.pending, answer: answer.slice(0, last.start) } }, effects: [{ write: erase }] };
  }
  if (!answerText.test(data)) return { state: s, effects: [] };
  return { state: { ...s, pending: { ...s.pending, answer: answer + data } }, effects: [{ write: data }] };
}

// Pasted text goes into the line as it is, tabs and line breaks (as LF) included: its lines run
// on Enter, one after another.
export function paste(state, text) {
  const clean = text.replace(/\r\n?/g, "\n").replace(/[\x00-\x08\x0b-\x1f\x7f-\x9f]/g, "");
  if (!clean) return { state: state, effects: [] };
  if (state.interactive) return { state, effects: [{ send: clean }] };
  if (state.pending) return answerKey(state, clean.replace(/\t/g, " "));
  if (state.ended) return { state, effects: [] };
  if (state.busy) return { state: { ...state, typeahead: [...state.typeahead, { paste: clean }] }, effects: [] };
  const s = state.search ? leaveSearch(state) : state;
  const next = settled(insert(s, clean));
  return { state: next, effects: redrawn(state, next) };
}

// The last word of a line, as readline's Alt+. takes it: blanks inside quotes or after a
// backslash belong to the word.
export function lastWord(line) {
  let start = -1;
  let last = "";
  let quote = "";
  for (let i = 0; i < line.length; i += 1) {
    const c = line[i];
    if (quote) {
      if (c === quote) quote = "";
      else if (c === "\\" && quote === '"') i += 1;
    } else if (c === "'" || c === '"') {
      if (start < 0) start = i;
      quote = c;
    } else if (c === "\\") {
      if (start < 0) start = i;
      i += 1;
    } else if (/\s/.test(c)) {
      if (start >= 0) last = line.slice(start, i);
      start = -1;
    } else if (start < 0) {
      start = i;
    }
  }
  return start >= 0 ? line.slice(start) : last;
}

function lineKey(s, data) {
  // Ctrl+D on an empty line ends the shell, as it does in every shell.
  if (data === "\x04" && s.buffer === "") {
    const next = { ...settled(s), busy: true, histPos: -1, saved: null };
    return { state: next, effects: [{ write: "exit\r\n" }, { run: "exit", origin: "user" }] };
  }
  // Alt+.: the last word of the line before; pressed again, that of the line before that.
  if (data === "\x1b.") return lastArgument(s);
  const action = KEYS[data];
  if (action === undefined) {
    if (!insertable(data)) return { state: s, effects: [] };
    const next = settled(insert(s, data));
    return { state: next, effects: redrawn(s, next) };
  }
  const edited = edit(s, action);
  if (edited) {
    const next = action.startsWith("kill") ? { ...edited, ambiguous: false } : settled(edited);
    return { state: next, effects: redrawn(s, next) };
  }
  const here = settled(s);
  switch (action) {
    case "enter":
      return submit(here);
    case "cancel": {
      // Ctrl+C also drops the unfinished command: the shell's own prompt comes back.
      const next = { ...here, buffer: "", cursor: 0, histPos: -1, saved: null, continued: null };
      return { state: next, effects: [{ write: toEnd(picture(s), s.cols) + t.interrupted + draw(picture(next), s.cols) }] };
    }
    case "clear":
      return { state: here, effects: [{ write: t.clearScreen + draw(picture(here), s.cols) }] };
    case "up":
    case "down":
      return browse(here, action === "up" ? 1 : -1);
    case "search": {
      const next = { ...here, search: { query: "", pos: -1, failed: false, original: { buffer: s.buffer, cursor: s.cursor } } };
      return { state: next, effects: redrawn(s, next) };
    }
    case "complete":
      if (s.mode === "assistant") return { state: s, effects: [] };
      return {
        state: { ...s, killing: false },
        effects: [{ complete: { line: s.buffer, cursor: [...s.buffer.slice(0, s.cursor)].length, buffer: s.buffer, at: s.cursor } }],
      };
    default:
      return { state: here, effects: [] };
  }
}

// Enter: the line leaves the editor and runs (or, blank, just gives a fresh prompt). Pasted lines
// run one after another: the first now, drawn alone on its prompt, the others as if typed after
// it, each once the one before has finished.
function submit(s) {
  if (s.buffer.includes("\n")) {
    const [first, ...rest] = s.buffer.split("\n");
    const one = { ...s, buffer: first, cursor: first.length };
    const shown = redrawn(s, one);
    const r = submitOne(one);
    const state = { ...r.state, typeahead: [...rest.flatMap((line) => [{ paste: line }, "\r"]), ...r.state.typeahead] };
    if (state.busy) return { state, effects: [...shown, ...r.effects] };
    const again = ready(state);
    return { state: again.state, effects: [...shown, ...r.effects, ...again.effects] };
  }
  return submitOne(s);
}

function submitOne(s) {
  const line = s.buffer;
  const effects = [{ write: toEnd(picture(s), s.cols) + "\r\n" }];
  const next = { ...s, buffer: "", cursor: 0, histPos: -1, saved: null };
  const going_on = s.continued !== null && s.continued !== undefined && s.mode === "shell";
  if (going_on) {
    // The next line of an unfinished command: the whole text so far goes to the shell again,
    // blank lines included (they count in a here-document). Only its first line is in the history.
    next.continued = null;
    next.busy = true;
    effects.push({ run: s.continued + "\n" + line, origin: "user" });
    return { state: next, effects };
  }
  if (line.trim() === "") {
    effects.push({ write: draw(picture(next), s.cols) });
    return { state: next, effects };
  }
  // A line that starts with a blank is kept out of the history (a way to keep a secret out of
  // it), and so is a repeat of the line before it.
  const list = history(s);
  if (!/^\s/.test(line) && list[0] !== line) {
    next.histories = { ...s.histories, [s.mode]: [line, ...list] };
    effects.push({ remember: line, mode: s.mode });
  }
  next.busy = true;
  effects.push(s.mode === "assistant" ? { assist: line } : { run: line, origin: "user" });
  return { state: next, effects };
}

// ↑ (step 1) and ↓ (step -1). Leaving the newest entry downwards brings back what was being typed.
function browse(s, step) {
  const list = history(s);
  if (list.length === 0) return { state: s, effects: [] };
  const pos = Math.max(-1, Math.min(s.histPos + step, list.length - 1));
  if (pos === s.histPos) return { state: s, effects: [] };
  const next = { ...s, histPos: pos };
  if (s.histPos === -1) next.saved = { buffer: s.buffer, cursor: s.cursor };
  if (pos === -1) {
    next.buffer = s.saved?.buffer ?? "";
    next.cursor = s.saved?.cursor ?? next.buffer.length;
    next.saved = null;
  } else {
    next.buffer = list[pos];
    next.cursor = next.buffer.length;
  }
  return { state: next, effects: redrawn(s, next) };
}

// The newest entry at or after `from` that holds the query, or -1.
function findFrom(list, query, from) {
  for (let i = Math.max(0, from); i < list.length; i += 1) if (list[i].includes(query)) return i;
  return -1;
}

function searchFor(s, query, from) {
  const pos = query === "" ? -1 : findFrom(history(s), query, from);
  if (pos === -1 && query !== "") return { ...s.search, query, failed: true };
  return { ...s.search, query, pos, failed: false };
}

// The search ends with its match (or the line it started from) in the editor.
function leaveSearch(s) {
  const shown = picture(s);
  const found = s.search.pos !== -1;
  return { ...s, search: null, buffer: shown.text, cursor: shown.cursor, histPos: found ? s.search.pos : s.histPos, lastSearch: s.search.query || s.lastSearch };
}

function searchKey(s, data) {
  const action = KEYS[data];
  let next;
  if (data === "\x12") {
    const query = s.search.query || s.lastSearch;
    next = { ...s, search: searchFor(s, query, s.search.pos + 1) };
  } else if (action === "backspace") {
    const chars = clusters(s.search.query);
    const query = chars
      .slice(0, -1)
      .map((c) => c.text)
      .join("");
    next = { ...s, search: searchFor(s, query, 0) };
  } else if (data === "\x07" || data === "\x03") {
    next = { ...s, search: null, buffer: s.search.original.buffer, cursor: s.search.original.cursor };
  } else if (data === "\x1b") {
    next = leaveSearch(s);
  } else if (action === undefined && insertable(data)) {
    const query = s.search.query + data;
    next = { ...s, search: searchFor(s, query, Math.max(0, s.search.pos)) };
  } else {
    // Any other key ends the search and then does what it always does (Enter runs the match).
    const left = leaveSearch(s);
    const drawn = redrawn(s, left);
    const r = lineKey(left, data);
    return { state: r.state, effects: [...drawn, ...r.effects] };
  }
  return { state: next, effects: redrawn(s, next) };
}

// The answer to a {complete} effect. It is dropped when the line changed meanwhile.
// answer: {start, end, candidates, names}; start and end count code points of the line.
export function completed(state, request, answer) {
  const s = state;
  if (s.busy || s.interactive || s.pending || s.ended || s.search || s.buffer !== request.buffer || s.cursor !== request.at) {
    return { state: s, effects: [] };
  }
  // A candidate is only ever put on the line quoted; one holding raw control characters is not
  // put there at all.
  const candidates = (answer.candidates ?? []).filter((c) => !t.hasControl(c));
  if (candidates.length === 0) return { state: { ...s, ambiguous: false }, effects: [] };
  const points = [...s.buffer];
  const start = points.slice(0, answer.start).join("").length;
  const end = points.slice(0, answer.end).join("").length;
  const word = s.buffer.slice(start, end);
  const replace = (text) => {
    const next = { ...s, buffer: s.buffer.slice(0, start) + text + s.buffer.slice(end), cursor: start + text.length, ambiguous: false };
    return { state: next, effects: redrawn(s, next) };
  };
  if (candidates.length === 1) {
    const one = candidates[0];
    // A file is complete and the next word can start; a directory may be gone into.
    return replace(one.endsWith("/") || s.buffer.slice(end).startsWith(" ") ? one : one + " ");
  }
  const common = commonPrefix(candidates);
  // Part of a $'...' word (the form for names with control characters) could end inside one of
  // its escapes: such names are only ever put on the line whole.
  if (common.length > word.length && !common.includes("$'")) {
    const r = replace(common);
    return { state: { ...r.state, ambiguous: true }, effects: r.effects };
  }
  if (!s.ambiguous) return { state: { ...s, ambiguous: true }, effects: [] };
  // The second Tab: the candidates in columns under the line, then the prompt and line again.
  const names = (answer.names ?? answer.candidates).map(t.shownName);
  const listing = toEnd(picture(s), s.cols) + "\r\n" + t.columns(names, s.cols, textWidth);
  return { state: s, effects: [{ write: listing + draw(picture(s), s.cols) }] };
}

function commonPrefix(list) {
  let prefix = [...list[0]];
  for (const item of list.slice(1)) {
    const chars = [...item];
    let n = 0;
    while (n < prefix.length && n < chars.length && prefix[n] === chars[n]) n += 1;
    prefix = prefix.slice(0, n);
  }
  return prefix.join("");
}

// The prompt is back after a line ran: what was typed meanwhile goes into the editor, in order,
// until it submits a line again.
export function ready(state) {
  let s = { ...state, busy: false, typeahead: [] };
  const effects = [];
  const queue = state.typeahead;
  for (let k = 0; k < queue.length; k += 1) {
    if (s.busy || s.pending || s.ended) {
      s = { ...s, typeahead: [...s.typeahead, ...queue.slice(k)] };
      break;
    }
    const item = queue[k];
    const r = typeof item === "string" ? input(s, item) : paste(s, item.paste);
    s = r.state;
    effects.push(...r.effects);
  }
  return { state: s, effects };
}

// The screen is `cols` wide now: the line is drawn again to wrap at the new width.
export function resize(state, cols) {
  if (cols === state.cols) return { state, effects: [] };
  const s = { ...state, cols };
  if (!s.started || s.busy || s.interactive || s.pending || s.ended) return { state: s, effects: [] };
  return { state: s, effects: [{ write: redraw(picture(state), picture(s), state.cols, cols) }] };
}

// The mode tabs changed: take the mode, and redraw the line when a prompt is showing.
export function changeMode(state, mode) {
  const s = { ...state, mode, histPos: -1, saved: null, search: null };
  if (mode === state.mode || !s.started || s.busy || s.interactive || s.pending) return { state: { ...state, mode }, effects: [] };
  return { state: s, effects: [{ write: redraw(picture(state), picture(s), s.cols, s.cols) }] };
}
