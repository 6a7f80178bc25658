// The line editor's decisions, without any I/O: each function takes the editor state and gives
// the next state and the effects to carry out, in order. An effect is one of
//   {write: text}          write into the terminal through the write queue
//   {send: data}           send to the running program
//   {run: line, origin}    run a line once the writes before it have reached the screen
//   {assist: text}         resolve an assistant request, likewise after the writes before it
//   {approve: approvalId, command}   grant a held command, then run it again
//   {restart: true}        start a fresh shell after the last one exited
import * as t from "./text.js";

export function initialState(mode = "shell") {
  return {
    prompt: "$ ",
    mode,
    buffer: "",
    history: [],
    histPos: -1,
    busy: false,
    ended: false,
    interactive: false,
    pending: null,
    started: false,
  };
}

export function currentPrompt(s) {
  return s.mode === "assistant" ? t.assistantPrompt : s.prompt;
}

const printable = /^[\x20-\x7e]+$/;

// One piece of input: the bytes of a key or one character of a paste.
export function input(state, data) {
  const s = { ...state };
  if (s.interactive) return { state: s, effects: [{ send: data }] };
  if (s.pending) {
    if (data === "y" || data === "Y") {
      const { approvalId, command } = s.pending;
      s.pending = null;
      // Busy from the answer on, so keys typed while the grant is in flight are not taken as a line.
      s.busy = true;
      return { state: s, effects: [{ write: t.approvedYes }, { approve: approvalId, command }] };
    }
    if (data === "n" || data === "N" || data === "\r" || data === "\x03") {
      s.pending = null;
      return { state: s, effects: [{ write: t.approvedNo }, { write: currentPrompt(s) }] };
    }
    return { state: s, effects: [] };
  }
  // After `exit`, Enter starts a new session; nothing else is taken.
  if (s.ended && !s.busy && data === "\r") {
    s.busy = true;
    return { state: s, effects: [{ restart: true }] };
  }
  if (s.busy || s.ended) return { state: s, effects: [] };
  if (data === "\r") {
    const line = s.buffer;
    s.buffer = "";
    s.histPos = -1;
    const effects = [{ write: "\r\n" }];
    if (line.trim() === "") {
      effects.push({ write: currentPrompt(s) });
    } else {
      s.history = [line, ...s.history];
      effects.push(s.mode === "assistant" ? { assist: line } : { run: line, origin: "user" });
    }
    return { state: s, effects };
  }
  if (data === "\x7f" || data === "\b") {
    if (s.buffer === "") return { state: s, effects: [] };
    s.buffer = s.buffer.slice(0, -1);
    return { state: s, effects: [{ write: "\b \b" }] };
  }
  if (data === "\x03") {
    s.buffer = "";
    s.histPos = -1;
    return { state: s, effects: [{ write: t.interrupted }, { write: currentPrompt(s) }] };
  }
  if (data === "\x1b[A" || data === "\x1b[B") {
    if (s.history.length === 0) return { state: s, effects: [] };
    s.histPos = data === "\x1b[A" ? Math.min(s.histPos + 1, s.history.length - 1) : Math.max(s.histPos - 1, -1);
    s.buffer = s.histPos === -1 ? "" : s.history[s.histPos];
    return { state: s, effects: [{ write: t.redrawLine(currentPrompt(s), s.buffer) }] };
  }
  if (printable.test(data)) {
    s.buffer += data;
    return { state: s, effects: [{ write: data }] };
  }
  return { state: s, effects: [] };
}

// The mode tabs changed: take the mode, and redraw the line when a prompt is showing.
export function changeMode(state, mode) {
  const s = { ...state, mode };
  if (mode === state.mode || !s.started || s.busy || s.interactive || s.pending) return { state: s, effects: [] };
  return { state: s, effects: [{ write: t.redrawLine(currentPrompt(s), s.buffer) }] };
}

// shell_run answered with a command held for approval.
export function askApproval(state, approval) {
  const s = { ...state, busy: false, pending: { command: approval.command, approvalId: approval.approval_id } };
  const effects = [{ write: t.approvalRequest(approval.command) }];
  if (approval.reason) effects.push({ write: t.approvalReason(approval.reason) });
  effects.push({ write: t.approvalQuestion });
  return { state: s, effects };
}

// shell_run answered with a line that ran (or was refused): the writes that report it and the
// state once they are on screen. Busy is cleared by the caller after the writes.
export function finishRun(state, answer) {
  const s = { ...state, prompt: answer.prompt };
  const effects = [];
  if (answer.denied) effects.push({ write: t.denied(answer.denied) });
  if (answer.output) effects.push({ write: t.outputToCRLF(answer.output) });
  if (answer.exited) {
    s.ended = true;
    effects.push({ write: t.sessionEnded });
  } else {
    effects.push({ write: currentPrompt(s) });
  }
  return { state: s, effects };
}
