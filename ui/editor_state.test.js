import { test } from "node:test";
import assert from "node:assert/strict";
import { initialState, input, changeMode, askApproval, finishRun, currentPrompt } from "./editor_state.js";

const idle = (over = {}) => ({ ...initialState(), prompt: "~ % ", started: true, ...over });
const ap = "\x1b[95m✦\x1b[0m ";

// Feeds inputs in turn and collects every effect.
function feed(state, inputs) {
  const effects = [];
  for (const data of inputs) {
    const r = input(state, data);
    state = r.state;
    effects.push(...r.effects);
  }
  return { state, effects };
}

test("line editing", () => {
  const rows = [
    // name, state, inputs, expected state fields, expected effects
    ["echo", idle(), ["l", "s"], { buffer: "ls" }, [{ write: "l" }, { write: "s" }]],
    ["enter runs", idle({ buffer: "ls" }), ["\r"], { buffer: "", history: ["ls"] }, [{ write: "\r\n" }, { run: "ls", origin: "user" }]],
    ["untrimmed history", idle({ buffer: " ls " }), ["\r"], { history: [" ls "] }, [{ write: "\r\n" }, { run: " ls ", origin: "user" }]],
    ["empty enter", idle(), ["\r"], { history: [] }, [{ write: "\r\n" }, { write: "~ % " }]],
    ["blank enter", idle({ buffer: "   " }), ["\r"], { buffer: "", history: [] }, [{ write: "\r\n" }, { write: "~ % " }]],
    ["assistant enter", idle({ mode: "assistant", buffer: "list files" }), ["\r"], { history: ["list files"] }, [{ write: "\r\n" }, { assist: "list files" }]],
    ["assistant blank", idle({ mode: "assistant" }), ["\r"], {}, [{ write: "\r\n" }, { write: ap }]],
    ["backspace", idle({ buffer: "ab" }), ["\x7f"], { buffer: "a" }, [{ write: "\b \b" }]],
    ["bs byte", idle({ buffer: "ab" }), ["\b"], { buffer: "a" }, [{ write: "\b \b" }]],
    ["backspace on empty", idle(), ["\x7f"], { buffer: "" }, []],
    ["ctrl-c", idle({ buffer: "abc", history: ["x"], histPos: 0 }), ["\x03"], { buffer: "", histPos: -1 }, [{ write: "^C\r\n" }, { write: "~ % " }]],
    ["ignored keys", idle({ buffer: "a" }), ["\t", "\x1b", "\x1b[C", "\x1b[D", "\x04", "é", "😀"], { buffer: "a" }, []],
    ["busy drops", idle({ busy: true }), ["a", "\r", "\x03"], { buffer: "" }, []],
    ["ended drops", idle({ ended: true }), ["a", "\x7f", "\x03"], { buffer: "", history: [] }, []],
    ["ended enter restarts once", idle({ ended: true }), ["a", "\r", "\r"], { busy: true, buffer: "", history: [] }, [{ restart: true }]],
    ["interactive sends", idle({ interactive: true, buffer: "q" }), ["a", "\t", "é", "\x04", "\r"], { buffer: "q" }, [{ send: "a" }, { send: "\t" }, { send: "é" }, { send: "\x04" }, { send: "\r" }]],
    ["up without history", idle(), ["\x1b[A"], { histPos: -1 }, []],
  ];
  for (const [name, state, inputs, fields, effects] of rows) {
    const got = feed(state, inputs);
    for (const [k, v] of Object.entries(fields)) assert.deepEqual(got.state[k], v, `${name}: ${k}`);
    assert.deepEqual(got.effects, effects, name);
  }
});

test("history walks newest first and stops at both ends", () => {
  let s = feed(idle(), [..."a\r", ..."b\r", ..."c\r"]).state;
  const up = "\x1b[A";
  const down = "\x1b[B";
  const steps = [
    [up, "c", 0],
    [up, "b", 1],
    [up, "a", 2],
    [up, "a", 2],
    [down, "b", 1],
    [down, "c", 0],
    [down, "", -1],
    [down, "", -1],
  ];
  for (const [key, buffer, pos] of steps) {
    const r = input(s, key);
    s = r.state;
    assert.equal(s.buffer, buffer);
    assert.equal(s.histPos, pos);
    assert.deepEqual(r.effects, [{ write: "\r\x1b[2K~ % " + buffer }]);
  }
  // Typing after a recall keeps the position and never changes the entry.
  s = feed(s, [up, up, "x"]).state;
  assert.equal(s.buffer, "bx");
  assert.equal(s.histPos, 1);
  s = input(s, up).state;
  assert.equal(s.buffer, "a");
  assert.deepEqual(s.history, ["c", "b", "a"]);
});

test("approval answers", () => {
  const waiting = idle({ pending: { command: "rm x", approvalId: "id1" }, buffer: "" });
  const rows = [
    ["y", { pending: null, busy: true }, [{ write: "y\r\n" }, { approve: "id1", command: "rm x" }]],
    ["Y", { pending: null, busy: true }, [{ write: "y\r\n" }, { approve: "id1", command: "rm x" }]],
    ["n", { pending: null, busy: false }, [{ write: "n\r\n\x1b[2mrejected\x1b[0m\r\n" }, { write: "~ % " }]],
    ["N", { pending: null }, [{ write: "n\r\n\x1b[2mrejected\x1b[0m\r\n" }, { write: "~ % " }]],
    ["\r", { pending: null }, [{ write: "n\r\n\x1b[2mrejected\x1b[0m\r\n" }, { write: "~ % " }]],
    ["\x03", { pending: null }, [{ write: "n\r\n\x1b[2mrejected\x1b[0m\r\n" }, { write: "~ % " }]],
    ["q", { pending: waiting.pending, buffer: "" }, []],
    ["\x1b[A", { pending: waiting.pending }, []],
  ];
  for (const [data, fields, effects] of rows) {
    const r = input(waiting, data);
    for (const [k, v] of Object.entries(fields)) assert.deepEqual(r.state[k], v, `${JSON.stringify(data)}: ${k}`);
    assert.deepEqual(r.effects, effects, JSON.stringify(data));
  }
  const asked = askApproval(idle({ busy: true }), { command: "rm x", approval_id: "id1", reason: "`rm` — approve before running" });
  assert.deepEqual(asked.state.pending, { command: "rm x", approvalId: "id1" });
  assert.equal(asked.state.busy, false);
  assert.deepEqual(asked.effects, [
    { write: "\x1b[33m⚠ approval required\x1b[0m  rm x\r\n" },
    { write: "\x1b[2m  `rm` — approve before running\x1b[0m\r\n" },
    { write: "  approve? [y/N] " },
  ]);
  assert.equal(askApproval(idle(), { command: "c", approval_id: "i", reason: "" }).effects.length, 2);
});

test("mode changes redraw only at an idle prompt", () => {
  const rows = [
    [idle({ buffer: "ls" }), "assistant", [{ write: "\r\x1b[2K" + ap + "ls" }]],
    [idle({ mode: "assistant", buffer: "x" }), "shell", [{ write: "\r\x1b[2K~ % x" }]],
    [idle(), "shell", []],
    [idle({ started: false }), "assistant", []],
    [idle({ busy: true }), "assistant", []],
    [idle({ interactive: true }), "assistant", []],
    [idle({ pending: { command: "c", approvalId: "i" } }), "assistant", []],
  ];
  for (const [state, mode, effects] of rows) {
    const r = changeMode(state, mode);
    assert.equal(r.state.mode, mode);
    assert.deepEqual(r.effects, effects);
  }
});

test("a finished run reports and prompts", () => {
  const base = { output: "", prompt: "/tmp % ", exited: false, needs_approval: null, denied: null, interactive: null };
  const rows = [
    [idle(), base, { prompt: "/tmp % ", ended: false }, [{ write: "/tmp % " }]],
    [idle(), { ...base, output: "a\nb\n" }, {}, [{ write: "a\r\nb\r\n" }, { write: "/tmp % " }]],
    [idle(), { ...base, denied: "`sudo` — never" }, {}, [{ write: "\x1b[31mdenied:\x1b[0m `sudo` — never\r\n" }, { write: "/tmp % " }]],
    [idle({ mode: "assistant" }), base, { prompt: "/tmp % " }, [{ write: ap }]],
    [idle(), { ...base, output: "bye\n", exited: true }, { ended: true }, [{ write: "bye\r\n" }, { write: "\r\n[balgin: session ended — press Enter for a new session]\r\n" }]],
  ];
  for (const [state, answer, fields, effects] of rows) {
    const r = finishRun(state, answer);
    for (const [k, v] of Object.entries(fields)) assert.deepEqual(r.state[k], v, k);
    assert.deepEqual(r.effects, effects);
  }
  assert.equal(currentPrompt(idle()), "~ % ");
});
