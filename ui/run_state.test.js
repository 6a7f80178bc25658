import { test } from "node:test";
import assert from "node:assert/strict";
import { initialState, input, ready, currentPrompt } from "./editor_state.js";
import * as run from "./run_state.js";

const idle = (over = {}) => ({ ...initialState(), prompt: "~ % ", started: true, ...over });
// The assistant's prompt in the folder of idle()'s shell prompt.
const ap = "~ \x1b[95m✦\x1b[0m ";

// Keys as the editor gets them, one input() each.
const keys = (...data) => (s) => {
  const effects = [];
  for (const d of data) {
    const r = input(s, d);
    s = r.state;
    effects.push(...r.effects);
  }
  return { state: s, effects };
};

// Runs each step's transition on the state the step before left; checks the named fields and,
// where given, the effects.
function walk(name, state, steps) {
  for (const [label, step, fields, effects] of steps) {
    const r = step(state);
    for (const [k, v] of Object.entries(fields)) assert.deepEqual(r.state[k], v, `${name} / ${label}: ${k}`);
    if (effects !== undefined) assert.deepEqual(r.effects, effects, `${name} / ${label}`);
    state = r.state;
  }
  return state;
}

const ended = "\r\n[balgin: session ended — press Enter for a new session]\r\n";
const answer = (over = {}) => ({ output: "", prompt: "~ % ", exited: false, needs_approval: null, denied: null, interactive: null, ...over });

test("a line runs an interactive program and the prompt comes back when it exits", () => {
  walk("program", idle({ buffer: "vim", cursor: 3 }), [
    ["enter", keys("\r"), { busy: true, buffer: "" }, [{ write: "\r\n" }, { remember: "vim", mode: "shell" }, { run: "vim", origin: "user" }]],
    ["running", run.running, { busy: true, interactive: false }, []],
    ["typed while the line starts", keys("i", "x"), { typeahead: ["i", "x"] }, []],
    ["the core answers with a program", (s) => run.programStarting(s, "/tmp % "), { interactive: true, busy: true, prompt: "/tmp % " }, []],
    ["typed while it starts: after the rest", keys("y", "\x03"), { typeahead: ["i", "x", "y", "\x03"] }, []],
    ["it runs: what was typed ahead is its own", run.programRunning, { busy: false, typeahead: [] }, [{ send: "i" }, { send: "x" }, { send: "y" }, { send: "\x03" }]],
    ["keys go to it", keys("q", "\r", "\x03"), { buffer: "" }, [{ send: "q" }, { send: "\r" }, { send: "\x03" }]],
    ["it exits mid-row", (s) => run.programEnded(s, 4), { interactive: false, busy: false }, [{ write: "\x1b]2;\x07\r\n/tmp % " }]],
    ["the editor has the keys again", keys("l"), { buffer: "l", cursor: 1 }, [{ write: "l" }]],
  ]);
  // At the start of a row no blank line is left.
  assert.deepEqual(run.programEnded(idle({ interactive: true }), 0).effects, [{ write: "\x1b]2;\x07~ % " }]);
  // A paste typed ahead goes to the program whole.
  assert.deepEqual(run.programRunning(idle({ busy: true, interactive: true, typeahead: ["a", { paste: "b\tc" }] })).effects, [{ send: "a" }, { send: "b\tc" }]);
});

test("a program that cannot start gives the prompt back and the keys typed ahead to the editor", () => {
  walk("not found", idle({ busy: true, typeahead: ["l", "s"] }), [
    ["the core answers with a program", (s) => run.programStarting(s, "~ % "), { interactive: true }, []],
    ["typed while it starts", keys("x"), { typeahead: ["l", "s", "x"] }, []],
    ["it fails", (s) => run.programFailed(s, "nosuch"), { interactive: false, busy: true }, [{ write: "balgin: nosuch: command not found\r\n~ % " }]],
    ["ready", ready, { busy: false, buffer: "lsx", typeahead: [] }, [{ write: "l" }, { write: "s" }, { write: "x" }]],
  ]);
});

test("Ctrl+C while a line runs stops it and drops what was typed ahead", () => {
  walk("interrupt", idle(), [
    ["enter", keys(..."sleep 9", "\r"), { busy: true }],
    ["running", run.running, { busy: true }, []],
    ["typed ahead", keys("a", "b"), { typeahead: ["a", "b"] }, []],
    ["ctrl-c", keys("\x03"), { typeahead: [], busy: true }, [{ interrupt: true }, { write: "^C\r\n" }]],
    ["typed after the interrupt", keys("c"), { typeahead: ["c"] }, []],
    ["the run ends", (s) => run.finishRun(s, answer()), { busy: true }, [{ write: "~ % " }]],
    ["ready", ready, { busy: false, buffer: "c", typeahead: [] }, [{ write: "c" }]],
  ]);
});

test("a run whose output was cut mid-row puts the prompt on a row of its own", () => {
  walk("cut", idle(), [
    ["enter", keys(..."yes", "\r"), { busy: true }],
    ["running", run.running, { busy: true }, []],
    ["cut at column 3", (s) => run.finishRun(s, answer(), 3), { busy: true }, [{ write: "\r\n~ % " }]],
  ]);
  walk("whole", idle(), [
    ["enter", keys(..."yes", "\r"), { busy: true }],
    ["at a row's start", (s) => run.finishRun(s, answer(), 0), { busy: true }, [{ write: "~ % " }]],
  ]);
});

test("after exit only Enter is taken, and it starts a new shell", () => {
  walk("restart", idle(), [
    ["enter", keys(..."exit", "\r"), { busy: true }],
    ["the shell exits", (s) => run.finishRun(s, answer({ exited: true })), { ended: true }, [{ write: ended }]],
    ["ready", ready, { busy: false, ended: true }, []],
    ["keys are dropped", keys("a", "\x7f", "\x03"), { buffer: "", typeahead: [] }, []],
    ["enter restarts", keys("\r"), { busy: true }, [{ restart: true }]],
    ["a second enter is not another restart", keys("\r"), { busy: true }, []],
    ["the new shell", (s) => run.restarted(s, "/home % "), { ended: false, prompt: "/home % ", busy: true }, [{ write: "/home % " }]],
    ["ready", ready, { busy: false }, []],
    ["editing works", keys("x"), { buffer: "x" }, [{ write: "x" }]],
  ]);
});

test("keys typed while a line runs wait for its prompt, then run in turn", () => {
  walk("type-ahead", idle(), [
    ["enter", keys(..."make", "\r"), { busy: true }],
    ["running", run.running, { busy: true }, []],
    ["typed ahead: a whole line and half of another", keys(..."ls", "\r", "p"), { typeahead: ["l", "s", "\r", "p"] }, []],
    ["the run ends", (s) => run.finishRun(s, answer({ output: "done\n" })), { busy: true }, [{ write: "done\r\n" }, { write: "~ % " }]],
    ["ready runs the typed line and keeps the rest", ready, { busy: true, typeahead: ["p"] }],
    ["running", run.running, { busy: true, typeahead: ["p"] }, []],
    ["the second run ends", (s) => run.finishRun(s, answer()), {}],
    ["ready", ready, { busy: false, buffer: "p", typeahead: [] }, [{ write: "p" }]],
  ]);
});

test("assistant requests: resolved, not resolved, failed", () => {
  const s = idle({ mode: "assistant", busy: true });
  assert.deepEqual(run.resolved(s, { command: "ls -la", explanation: "list files" }), { state: s, effects: [{ write: "\x1b[2m→ ls -la  # list files\x1b[0m\r\n" }] });
  assert.deepEqual(run.resolved(s, { command: "ls" }).effects, [{ write: "\x1b[2m→ ls\x1b[0m\r\n" }]);
  assert.deepEqual(run.unmapped(s), { state: s, effects: [{ write: "\x1b[2mbalgin: couldn't map that to a command yet\x1b[0m\r\n" + ap }] });
  assert.deepEqual(run.unmapped(s, "balgin: I don't propose commands that delete; try: list the .tmp files"), { state: s, effects: [{ write: "\x1b[2mbalgin: I don't propose commands that delete; try: list the .tmp files\x1b[0m\r\n" + ap }] });
  assert.deepEqual(run.failed(s, "gone"), { state: s, effects: [{ write: "\x1b[2mbalgin: gone\x1b[0m\r\n" + ap }] });
});

test("opening: size, prompt and earlier history, then the banner; started once it shows", () => {
  let s = initialState();
  s = run.opened(s, 120).state;
  s = run.prompted(s, "/w % ").state;
  // A line submitted while the history loaded is newer than all of it.
  s = { ...s, histories: { shell: ["typed"], assistant: [] } };
  s = run.historyLoaded(s, "shell", ["oldest", 7, "newest"]).state;
  s = run.historyLoaded(s, "assistant", null).state;
  s = run.historyLoaded(s, "other", ["x"]).state;
  assert.deepEqual(s.histories, { shell: ["typed", "newest", "oldest"], assistant: [] });
  assert.equal(s.cols, 120);
  const w = run.welcome(s);
  assert.deepEqual(w.effects, [{ write: "\x1b[2mBalgin — type to run; ✦ Assistant resolves natural language.\x1b[0m\r\n/w % " }]);
  assert.equal(w.state.started, false);
  assert.equal(run.started(w.state).state.started, true);
});

test("a page the window loaded again says why before its banner", () => {
  const s = run.prompted(run.opened(initialState(), 80).state, "~ % ").state;
  const banner = "\x1b[2mBalgin — type to run; ✦ Assistant resolves natural language.\x1b[0m\r\n~ % ";
  const note = (why) =>
    `\x1b[33mbalgin: the page was restarted: ${why}; what was running on the terminal was hung up\x1b[0m\r\n`;
  const rows = [
    ["crashed", note("its web process crashed")],
    ["memory", note("its web process ran out of memory")],
    ["ended", note("its web process ended")],
    ["<script>", note("its web process ended")],
    [null, ""],
  ];
  for (const [why, first] of rows) assert.deepEqual(run.welcome(s, why).effects, [{ write: first + banner }], String(why));
});

test("approval question", () => {
  const asked = run.askApproval(idle({ busy: true }), { command: "rm x", approval_id: "id1", reason: "`rm` — approve before running" });
  assert.deepEqual(asked.state.pending, { command: "rm x", approvalId: "id1" });
  assert.equal(asked.state.busy, false);
  assert.deepEqual(asked.effects, [
    { write: "\x1b[33m⚠ approval required\x1b[0m  rm x\r\n" },
    { write: "\x1b[2m  `rm` — approve before running\x1b[0m\r\n" },
    { write: "  approve? [y/N] " },
  ]);
  assert.equal(run.askApproval(idle(), { command: "c", approval_id: "i", reason: "" }).effects.length, 2);
  // A word that would show as nothing is shown escaped; the command kept for the run is the real one.
  const hidden = run.askApproval(idle(), { command: "rm 'a\x1fb'", shown: "rm $'a\\x1fb'", approval_id: "i", reason: "" });
  assert.equal(hidden.effects[0].write, "\x1b[33m⚠ approval required\x1b[0m  rm $'a\\x1fb'\r\n");
  assert.equal(hidden.state.pending.command, "rm 'a\x1fb'");
});

test("a finished run reports and prompts", () => {
  const base = { output: "", prompt: "/tmp % ", exited: false, needs_approval: null, denied: null, interactive: null };
  const rows = [
    [idle(), base, { prompt: "/tmp % ", ended: false }, [{ write: "/tmp % " }]],
    [idle(), { ...base, output: "a\nb\n" }, {}, [{ write: "a\r\nb\r\n" }, { write: "/tmp % " }]],
    [idle(), { ...base, denied: "`sudo` — never" }, {}, [{ write: "\x1b[31mdenied:\x1b[0m `sudo` — never\r\n" }, { write: "/tmp % " }]],
    // The assistant's prompt names the folder of the new prompt.
    [idle({ mode: "assistant" }), base, { prompt: "/tmp % " }, [{ write: "/tmp \x1b[95m✦\x1b[0m " }]],
    [idle(), { ...base, output: "bye\n", exited: true }, { ended: true }, [{ write: "bye\r\n" }, { write: "\r\n[balgin: session ended — press Enter for a new session]\r\n" }]],
  ];
  for (const [state, answer, fields, effects] of rows) {
    const r = run.finishRun(state, answer);
    for (const [k, v] of Object.entries(fields)) assert.deepEqual(r.state[k], v, k);
    assert.deepEqual(r.effects, effects);
  }
  assert.equal(currentPrompt(idle()), "~ % ");
});

test("an unfinished line goes on after \"> \" until the shell has all of it", () => {
  walk("continued", idle({ buffer: "if true", cursor: 7 }), [
    ["enter", keys("\r"), { busy: true }, [{ write: "\r\n" }, { remember: "if true", mode: "shell" }, { run: "if true", origin: "user" }]],
    ["the shell wants more", (s) => run.continueLine(s, "if true"), { continued: "if true" }, [{ write: "> " }]],
    ["ready", ready, { busy: false }, []],
    ["the next line", keys("t", "h", "e", "n", " ", "e", "c", "h", "o", " ", "y"), { buffer: "then echo y" }],
    ["enter: the whole text runs again", keys("\r"), { busy: true, continued: null, buffer: "" }, [{ write: "\r\n" }, { run: "if true\nthen echo y", origin: "user" }]],
    ["still not finished", (s) => run.continueLine(s, "if true\nthen echo y"), { continued: "if true\nthen echo y" }, [{ write: "> " }]],
    ["ready again", ready, { busy: false }, []],
    ["a blank line counts", keys("\r"), { busy: true }, [{ write: "\r\n" }, { run: "if true\nthen echo y\n", origin: "user" }]],
    ["it ran", (s) => run.finishRun(s, answer({ output: "y\n" })), { continued: null }, [{ write: "y\r\n" }, { write: "~ % " }]],
  ]);
  // Ctrl+C gives up on the unfinished command: the shell's prompt is back.
  const waiting = run.continueLine(idle(), "echo 'a").state;
  assert.equal(currentPrompt(waiting), "> ");
  const cancelled = input({ ...waiting, buffer: "b", cursor: 1 }, "\x03");
  assert.equal(cancelled.state.continued, null);
  assert.equal(currentPrompt(cancelled.state), "~ % ");
  // The assistant's prompt names the folder as the shell's does; "> " is the shell's alone.
  const rows = [
    [{ mode: "shell", continued: null }, "~ % "],
    [{ mode: "shell", continued: "if true" }, "> "],
    [{ mode: "assistant", continued: null }, "~ \x1b[95m✦\x1b[0m "],
  ];
  for (const [fields, prompt] of rows) assert.equal(currentPrompt({ ...idle(), ...fields }), prompt);
});
