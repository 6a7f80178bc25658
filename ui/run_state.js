// The command flow's states, without any I/O: the terminal opening, a line or an assistant
// request running, an interactive program owning the terminal, a shell that exited. Each
// function takes the editor state and gives the next state and the effects to carry out (the
// effects of editor_state.js). editor.js calls the core and hands its answers here; it never
// changes the state itself, so every way through a run can be followed in one place.
//
// A state is busy from the moment a line leaves the editor until ready() (editor_state.js) takes
// the prompt back; what is typed meanwhile waits in the type-ahead.
import * as t from "./text.js";
import { draw } from "./line.js";
import { currentPrompt, picture } from "./editor_state.js";

// What goes on screen together is one write: one round trip to the core and one frame.
const writes = (...texts) => {
  const write = texts.join("");
  return write ? [{ write }] : [];
};

// The core's screen is open, `cols` wide.
export function opened(state, cols) {
  return { state: { ...state, cols }, effects: [] };
}

// The shell's prompt is known (until then the default one stands).
export function prompted(state, prompt) {
  return { state: { ...state, prompt }, effects: [] };
}

// Lines of earlier runs in `mode`, oldest first as the core keeps them. Lines submitted while
// they loaded are newer and stay in front.
export function historyLoaded(state, mode, lines) {
  if (!Array.isArray(lines) || !(mode in state.histories)) return { state, effects: [] };
  const older = lines.filter((l) => typeof l === "string").reverse();
  return { state: { ...state, histories: { ...state.histories, [mode]: [...state.histories[mode], ...older] } }, effects: [] };
}

// The banner and the first prompt. The line is not redrawn on a resize or a mode change until
// they are on screen and started() says so. `restarted` is why the window loaded the page again
// (its address says so), or nothing: the user is told first.
export function welcome(state, restarted = null) {
  const note = typeof restarted === "string" ? t.pageRestarted(restarted) : "";
  return { state, effects: writes(note, t.banner, currentPrompt(state)) };
}

export function started(state) {
  return { state: { ...state, started: true }, effects: [] };
}

// A line or an assistant request goes to the core: keys wait for the prompt from here on.
export function running(state) {
  return { state: { ...state, busy: true }, effects: [] };
}

// A bridge call failed: say why and prompt again; ready() follows once this is on screen.
export function failed(state, message) {
  return { state, effects: writes(t.bridgeFailed(message), currentPrompt(state)) };
}

// The assistant found no command for the request; `hint` is the core's line saying what it
// understood and what works, when it gave one.
export function unmapped(state, hint) {
  return { state, effects: writes(hint ? t.hint(hint) : t.unmapped, currentPrompt(state)) };
}

// The command the assistant resolved, echoed before it runs (still busy, so no key lands in the
// middle), with the explanation as a comment saying what it read and why.
export function resolved(state, resolution) {
  const why = resolution.explanation ? `  # ${resolution.explanation}` : "";
  return { state, effects: writes(t.resolved(resolution.command + why)) };
}

// shell_run answered with a command held for approval.
export function askApproval(state, approval) {
  const s = { ...state, busy: false, pending: { command: approval.command, approvalId: approval.approval_id } };
  // A word with characters that would show as nothing is shown escaped; what runs is the command.
  const effects = [{ write: t.approvalRequest(approval.shown || approval.command) }];
  if (approval.reason) effects.push({ write: t.approvalReason(approval.reason) });
  effects.push({ write: t.approvalQuestion });
  return { state: s, effects };
}

// shell_run answered with a line that ran (or was refused): the writes that report it and the
// state once they are on screen. Busy is cleared by ready() after the writes.
// cursorColumn: where the output left the cursor, when the page knows it; a line cut off (an
// interrupted flood) gets a line break, so the prompt starts a row of its own.
export function finishRun(state, answer, cursorColumn = 0) {
  const s = { ...state, prompt: answer.prompt };
  const effects = [];
  if (answer.denied) effects.push({ write: t.denied(answer.denied) });
  if (answer.output) effects.push({ write: t.outputToCRLF(answer.output) });
  if (answer.exited) {
    s.ended = true;
    effects.push({ write: t.sessionEnded });
  } else {
    effects.push({ write: (cursorColumn > 0 && !answer.output ? t.CRLF : "") + draw(picture(s), s.cols) });
  }
  return { state: s, effects };
}

// shell_run answered that the command is not finished (an open quote, `if` without `fi`, `|` at
// the end, a here-document): its text is kept and the next line goes on with it after "> ".
export function continueLine(state, text) {
  const s = { ...state, continued: text };
  return { state: s, effects: [{ write: draw(picture(s), s.cols) }] };
}

// shell_run answered with a program that needs the terminal: keys go to it from now on, and the
// prompt it will come back to is the one the answer carries.
export function programStarting(state, prompt) {
  return { state: { ...state, prompt, interactive: true }, effects: [] };
}

// The program is running. Keys typed before it started are its own, in order, as a terminal
// would pass them on.
export function programRunning(state) {
  const effects = state.typeahead.map((item) => ({ send: typeof item === "string" ? item : item.paste }));
  return { state: { ...state, busy: false, typeahead: [] }, effects };
}

// The program exited: the title it set goes, a line break if it left the cursor mid-row, and the
// prompt.
export function programEnded(state, cursorColumn) {
  const s = { ...state, interactive: false };
  return { state: s, effects: writes(t.afterProgram(cursorColumn), currentPrompt(s)) };
}

// The program could not be started; ready() follows once this is on screen.
export function programFailed(state, program) {
  const s = { ...state, interactive: false };
  return { state: s, effects: writes(t.notFound(program), currentPrompt(s)) };
}

// A fresh shell after `exit`; ready() follows once its prompt is on screen.
export function restarted(state, prompt) {
  const s = { ...state, prompt, ended: false };
  return { state: s, effects: writes(currentPrompt(s)) };
}
