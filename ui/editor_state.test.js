import { test } from "node:test";
import assert from "node:assert/strict";
import { initialState, input, paste, changeMode, currentPrompt, completed, ready, resize } from "./editor_state.js";
import { Screen } from "./fake_screen.test.js";
import { draw } from "./line.js";

const idle = (over = {}) => ({ ...initialState(), prompt: "~ % ", started: true, ...over });
// The assistant's prompt in the folder of idle()'s shell prompt.
const ap = "~ \x1b[95m✦\x1b[0m ";

// "ab|c": the buffer with the cursor at the bar.
const at = (marked, over = {}) => {
  const cursor = marked.indexOf("|");
  return idle({ buffer: marked.replace("|", ""), cursor: cursor === -1 ? marked.length : cursor, ...over });
};
const marked = (s) => s.buffer.slice(0, s.cursor) + "|" + s.buffer.slice(s.cursor);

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

const writes = (effects) =>
  effects
    .filter((e) => "write" in e)
    .map((e) => e.write)
    .join("");

const LEFT = "\x1b[D";
const RIGHT = "\x1b[C";
const UP = "\x1b[A";
const DEL = "\x7f";
const DOWN = "\x1b[B";

test("editing keys over buffers and cursors", () => {
  const rows = [
    // start, keys, result, kill text afterwards (undefined: not checked)
    ["ab|c", [LEFT], "a|bc"],
    ["|abc", [LEFT], "|abc"],
    ["café|", [LEFT, LEFT], "ca|fé"],
    ["cafe\u0301|", [LEFT], "caf|e\u0301"],
    ["a👍🏽|b", [LEFT], "a|👍🏽b"],
    ["a|👨‍👩‍👧b", [RIGHT], "a👨‍👩‍👧|b"],
    ["ab|", [RIGHT], "ab|"],
    ["x中|文", ["\x02", "\x06", "\x06"], "x中文|"],
    ["ab|c", ["\x1b[H"], "|abc"],
    ["ab|c", ["\x01"], "|abc"],
    ["a|bc", ["\x1b[F"], "abc|"],
    ["a|bc", ["\x05"], "abc|"],
    ["echo hello wor|ld", ["\x1bb"], "echo hello |world"],
    ["echo hello |world", ["\x1bb"], "echo |hello world"],
    ["echo |", ["\x1b[1;5D"], "|echo "],
    ["|echo hello", ["\x1bf"], "echo| hello"],
    ["echo| hello", ["\x1bf"], "echo hello|"],
    ["grüße| welt", ["\x1bb"], "|grüße welt"],
    ["ab|c", ["\x7f"], "a|c"],
    ["a👍🏽|", ["\x7f"], "a|"],
    ["cafe\u0301|", ["\x7f"], "caf|"],
    ["|abc", ["\x7f"], "|abc"],
    ["a|bc", ["\x1b[3~"], "a|c"],
    ["a|中c", ["\x04"], "a|c"],
    ["ab|", ["\x1b[3~"], "ab|"],
    ["ab|c", ["X"], "abX|c"],
    ["|", ["é", "中", "😀", "\u0301"], "é中😀\u0301|"],
    ["a|", ["\x00", "\x1b", "\x1b[5~", "\x9b"], "a|"],
    ["echo foo/bar |", ["\x17"], "echo |", "foo/bar "],
    ["echo foo/bar|", ["\x1b\x7f"], "echo foo/|", "bar"],
    ["echo |foo bar", ["\x1bd"], "echo | bar", "foo"],
    ["echo fo|o", ["\x15"], "|o", "echo fo"],
    ["echo fo|o", ["\x0b"], "echo fo|", "o"],
    // Kills in a row make one text; Ctrl+Y puts it back at the cursor.
    ["one two three|", ["\x17", "\x17"], "one |", "two three"],
    ["one two| three", ["\x0b", "\x15"], "|", "one two three"],
    ["ab|", ["\x17", "\x1b[H", "\x19"], "ab|", "ab"],
    ["one two|", ["\x17", "x", "\x17"], "one |", "x"],
    ["a|", ["\x19"], "a|", ""],
  ];
  for (const [start, keys, want, kill] of rows) {
    const { state } = feed(at(start), keys);
    const name = JSON.stringify([start, keys]);
    assert.equal(marked(state), want, name);
    if (kill !== undefined) assert.equal(state.kill, kill, `${name} kill`);
  }
});

// Draws the prompt and line on a fresh screen, feeds keys, and gives the screen and state.
function onScreen(start, keys, cols = 20) {
  const screen = new Screen(cols);
  let state = { ...start, cols };
  screen.feed(draw({ prompt: currentPrompt(state), text: state.buffer, cursor: state.cursor }, cols));
  const r = feed(state, keys);
  screen.feed(writes(r.effects));
  return { screen, state: r.state, effects: r.effects };
}

test("what the screen shows after editing keys", () => {
  const rows = [
    // start, keys, cols, screen lines, cursor [row, col]
    ["echo héllo wörld ✓|", [], 40, ["~ % echo héllo wörld ✓"], [0, 22]],
    ["café|", [LEFT, LEFT, "X"], 40, ["~ % caXfé"], [0, 7]],
    ["abc|", ["中"], 40, ["~ % abc中"], [0, 9]],
    ["0123456789abcdef|", [], 10, ["~ % 012345", "6789abcdef"], [2, 0]],
    ["0123456789abcdef|", ["\x01", "X"], 10, ["~ % X01234", "56789abcde", "f"], [0, 5]],
    ["0123456789abcdef|", ["\x01", "\x0b"], 10, ["~ %"], [0, 4]],
    ["01234中|", [LEFT, "x"], 10, ["~ % 01234x", "中"], [1, 0]],
    ["one two|", ["\x17", "\x19", "\x19"], 40, ["~ % one twotwo"], [0, 14]],
  ];
  for (const [start, keys, cols, lines, cursor] of rows) {
    const { screen } = onScreen(at(start), keys, cols);
    // The first row is drawn by the test itself; what follows comes from the editor.
    const name = JSON.stringify([start, keys]);
    assert.deepEqual(screen.text(), lines, name);
    assert.deepEqual([screen.row, screen.col], cursor, `${name} cursor`);
  }
});

test("Enter, Ctrl+C and the command flow", () => {
  const rows = [
    // name, state, inputs, expected state fields, expected effects
    ["enter runs", at("ls"), ["\r"], { buffer: "", busy: true, histories: { shell: ["ls"], assistant: [] } }, [{ write: "\r\n" }, { remember: "ls", mode: "shell" }, { run: "ls", origin: "user" }]],
    ["enter mid-line", at("l|s"), ["\r"], { buffer: "" }, [{ write: "\x1b[7G\r\n" }, { remember: "ls", mode: "shell" }, { run: "ls", origin: "user" }]],
    ["a blank first keeps it out", at(" secret"), ["\r"], { histories: { shell: [], assistant: [] } }, [{ write: "\r\n" }, { run: " secret", origin: "user" }]],
    ["a repeat is kept once", at("ls", { histories: { shell: ["ls"], assistant: [] } }), ["\r"], { histories: { shell: ["ls"], assistant: [] } }, [{ write: "\r\n" }, { run: "ls", origin: "user" }]],
    ["empty enter", idle(), ["\r"], { busy: false }, [{ write: "\r\n" }, { write: "~ % " }]],
    ["blank enter", at("   "), ["\r"], { buffer: "", busy: false }, [{ write: "\r\n" }, { write: "~ % " }]],
    ["assistant enter", at("list files", { mode: "assistant" }), ["\r"], { histories: { shell: [], assistant: ["list files"] } }, [{ write: "\r\n" }, { remember: "list files", mode: "assistant" }, { assist: "list files" }]],
    ["assistant blank", idle({ mode: "assistant" }), ["\r"], {}, [{ write: "\r\n" }, { write: ap }]],
    ["ctrl-c", at("a|bc", { histories: { shell: ["x"], assistant: [] }, histPos: 0 }), ["\x03"], { buffer: "", cursor: 0, histPos: -1 }, [{ write: "\x1b[8G^C\r\n~ % " }]],
    ["tab in assistant mode", at("ls", { mode: "assistant" }), ["\t"], { buffer: "ls" }, []],
    ["tab asks", at("ls é|x"), ["\t"], {}, [{ complete: { line: "ls éx", cursor: 4, buffer: "ls éx", at: 4 } }]],
    ["ended drops", idle({ ended: true }), ["a", "\x7f", "\x03"], { buffer: "" }, []],
    ["ended enter restarts once", idle({ ended: true }), ["a", "\r", "\r"], { busy: true, buffer: "" }, [{ restart: true }]],
    ["interactive sends", idle({ interactive: true, buffer: "q" }), ["a", "\t", "é", "\x04", "\r"], { buffer: "q" }, [{ send: "a" }, { send: "\t" }, { send: "é" }, { send: "\x04" }, { send: "\r" }]],
    ["busy keeps keys", idle({ busy: true }), ["a", "\r", LEFT], { buffer: "", typeahead: ["a", "\r", LEFT] }, []],
    ["ctrl-c while busy stops and drops", idle({ busy: true, typeahead: ["a"] }), ["\x03"], { typeahead: [] }, [{ interrupt: true }, { write: "^C\r\n" }]],
    ["up without history", idle(), [UP], { histPos: -1 }, []],
    ["ctrl-l keeps the line", at("ab|c"), ["\x0c"], { buffer: "abc", cursor: 2 }, [{ write: "\x1b[H\x1b[2J~ % abc\x1b[7G" }]],
  ];
  for (const [name, state, inputs, fields, effects] of rows) {
    const got = feed(state, inputs);
    for (const [k, v] of Object.entries(fields)) assert.deepEqual(got.state[k], v, `${name}: ${k}`);
    assert.deepEqual(got.effects, effects, name);
  }
});

test("keys typed ahead go to the editor when the prompt is back, until a line runs again", () => {
  let s = feed(idle({ busy: true }), [..."echo a", "\r", ..."ec", LEFT, "x"]).state;
  let r = ready(s);
  assert.deepEqual(r.effects.at(-1), { run: "echo a", origin: "user" });
  assert.equal(r.state.busy, true);
  assert.deepEqual(r.state.typeahead, ["e", "c", LEFT, "x"]);
  r = ready(r.state);
  assert.equal(marked(r.state), "ex|c");
  assert.equal(r.state.busy, false);
  // A paste made while busy keeps its text whole.
  s = paste(idle({ busy: true }), "a\tb").state;
  assert.equal(ready(s).state.buffer, "a\tb");
});

test("history walks newest first, stops at both ends and brings back the half-typed line", () => {
  let s = feed(idle(), [..."a\r"]).state;
  for (const line of ["b", "c"]) s = feed(ready(s).state, [...line, "\r"]).state;
  s = feed(ready(s).state, [..."half", LEFT]).state;
  const steps = [
    [UP, "c|", 0],
    [UP, "b|", 1],
    [UP, "a|", 2],
    [UP, "a|", 2],
    [DOWN, "b|", 1],
    [DOWN, "c|", 0],
    [DOWN, "hal|f", -1],
    [DOWN, "hal|f", -1],
  ];
  for (const [key, want, pos] of steps) {
    s = input(s, key).state;
    assert.equal(marked(s), want);
    assert.equal(s.histPos, pos);
  }
  // Typing after a recall keeps the position and never changes the entry.
  s = feed(s, [UP, UP, "x"]).state;
  assert.equal(s.buffer, "bx");
  assert.equal(s.histPos, 1);
  s = input(s, UP).state;
  assert.equal(s.buffer, "a");
  assert.deepEqual(s.histories.shell, ["c", "b", "a"]);
  // Each mode has its own list.
  const other = input(changeMode(s, "assistant").state, UP).state;
  assert.deepEqual([other.buffer, other.histPos], ["a", -1]);
});

test("Ctrl+R searches the history as readline does", () => {
  const hist = { shell: ["git status", "ls -la", "git commit -m wip", "echo git"], assistant: [] };
  const start = at("draft|", { histories: hist });
  const rows = [
    // keys, the picture shown (prompt + text), then the editor after Esc
    [["\x12"], "(reverse-i-search)`': draft"],
    [["\x12", "g", "i"], "(reverse-i-search)`gi': git status"],
    [["\x12", "c", "o"], "(reverse-i-search)`co': git commit -m wip"],
    [["\x12", "g", "i", "t", "\x12"], "(reverse-i-search)`git': git commit -m wip"],
    [["\x12", "g", "i", "t", "\x12", "\x12", "\x12"], "(failed reverse-i-search)`git': echo git"],
    [["\x12", "l", "s", "x"], "(failed reverse-i-search)`lsx': ls -la"],
    [["\x12", "l", "s", "x", "\x7f"], "(reverse-i-search)`ls': ls -la"],
  ];
  for (const [keys, shown] of rows) {
    const { screen } = onScreen(start, keys, 60);
    assert.deepEqual(screen.text(), [shown], JSON.stringify(keys));
  }
  const cases = [
    // keys, the editor afterwards, the effects' last one
    [["\x12", "c", "o", "\x1b"], "git |commit -m wip"],
    [["\x12", "c", "o", RIGHT], "git c|ommit -m wip"],
    [["\x12", "c", "o", "\x07"], "draft|"],
    [["\x12", "c", "o", "\x03"], "draft|"],
    [["\x12", "c", "o", "\x05"], "git commit -m wip|"],
  ];
  for (const [keys, want] of cases) {
    const { state, screen } = onScreen(start, keys, 60);
    assert.equal(state.search, null);
    assert.equal(marked(state), want, JSON.stringify(keys));
    assert.deepEqual(screen.text(), ["~ % " + state.buffer]);
  }
  const enter = feed(start, ["\x12", "c", "o", "\r"]);
  assert.deepEqual(enter.effects.at(-1), { run: "git commit -m wip", origin: "user" });
});

test("completion answers", () => {
  const ask = (s) => input(s, "\t").effects[0].complete;
  const answer = (start, end, candidates, names = candidates) => ({ start, end, candidates, names });
  const rows = [
    // line, answer, editor afterwards
    ["cat fi|", answer(4, 6, ["file.txt"]), "cat file.txt |"],
    ["cat my|", answer(4, 6, ["'my file'"]), "cat 'my file' |"],
    ["cd Doc|", answer(3, 6, ["Documents/"]), "cd Documents/|"],
    ["cat fi| x", answer(4, 6, ["file"]), "cat file| x"],
    ["cat f|", answer(4, 5, ["foo1", "foo2"]), "cat foo|"],
    ["cat foo|", answer(4, 7, ["foo1", "foo2"]), "cat foo|"],
    ["cat zz|", answer(4, 6, []), "cat zz|"],
    ["é fi|", answer(2, 4, ["file"]), "é file |"],
  ];
  for (const [line, ans, want] of rows) {
    const s = at(line);
    const r = completed(s, ask(s), ans);
    assert.equal(marked(r.state), want, line);
  }
  // A line changed meanwhile drops the answer.
  const s = at("cat fi|");
  const request = ask(s);
  assert.deepEqual(completed(input(s, "x").state, request, answer(4, 6, ["file"])).effects, []);
  // Several with nothing to add: the second Tab lists them in columns, then the prompt and line.
  const list = answer(4, 7, ["foo1", "foo2", "foo3"]);
  const start = at("cat foo|", { cols: 12 });
  const once = completed(start, ask(start), list);
  assert.deepEqual(once.effects, []);
  const twice = completed(once.state, ask(once.state), list);
  const screen = new Screen(12);
  screen.feed("~ % cat foo" + writes(twice.effects));
  assert.deepEqual(screen.text(), ["~ % cat foo", "foo1  foo3", "foo2", "~ % cat foo"]);
  // Any other key in between starts over.
  const typed = input(once.state, "\x01").state;
  assert.deepEqual(completed(typed, ask(typed), { ...list }).effects, []);
});

test("completion never writes a name's control characters into the terminal", () => {
  const ask = (s) => input(s, "\t").effects[0].complete;
  // Names as an unpacked archive may hold them: a title, colours, mouse reporting and the
  // alternate screen. The core offers them quoted; the listing shows them escaped.
  const names = ["zz\x1b]2;PWNTITLE\x07a", "zz\x1b[41mRED", "zz\x1b[?1000h\x1b[?1049hb", "zz\x9b31m"];
  const list = {
    start: 4,
    end: 6,
    candidates: ["$'zz\\x1b]2;PWNTITLE\\x07a'", "$'zz\\x1b[41mRED'", "$'zz\\x1b[?1000h\\x1b[?1049hb'", "$'zz\\u009b31m'"],
    names,
  };
  const start = at("cat zz|", { cols: 80 });
  const once = completed(start, ask(start), list);
  const twice = completed(once.state, ask(once.state), list);
  const written = writes(twice.effects);
  for (const name of names) assert.equal(written.includes(name), false, JSON.stringify(name));
  const screen = new Screen(80);
  screen.feed("~ % cat zz" + written);
  assert.deepEqual(screen.text(), [
    "~ % cat zz",
    "$'zz\\x1b]2;PWNTITLE\\x07a'     $'zz\\x1b[?1000h\\x1b[?1049hb'",
    "$'zz\\x1b[41mRED'              $'zz\\u009b31m'",
    "~ % cat zz",
  ]);
  // A candidate holding raw controls (from a core that did not quote it) is never put on the line.
  const raw = completed(start, ask(start), { start: 4, end: 6, candidates: ["zz\x1b[41mRED"], names: ["zz\x1b[41mRED"] });
  assert.equal(marked(raw.state), "cat zz|");
  assert.equal(writes(raw.effects).includes("\x1b[41m"), false);
});

test("a resize draws the line again at the new width", () => {
  const screen = new Screen(10);
  let s = at("0123456789ab", { cols: 20 });
  screen.feed("~ % 012345\r\n6789ab");
  screen.row = 1;
  screen.col = 6;
  // Twenty columns: the whole line on one row, the cursor on its first row.
  let r = resize({ ...s, cols: 10 }, 20);
  assert.match(writes(r.effects), /^\x1b\[1A\r\x1b\[J~ % 0123456789ab$/);
  r = resize(s, 20);
  assert.deepEqual(r.effects, []);
  assert.deepEqual(resize(idle({ busy: true }), 30).effects, []);
  assert.equal(resize(idle({ busy: true }), 30).state.cols, 30);
});

test("approval answers", () => {
  const waiting = idle({ pending: { command: "rm x", approvalId: "id1" }, buffer: "" });
  const yes = [{ write: "\r\n" }, { approve: "id1", command: "rm x" }];
  const no = [{ reject: "id1" }, { write: "\r\n\x1b[2mrejected\x1b[0m\r\n" }, { write: "~ % " }];
  // Keys typed after the question, in order; the answer is taken at Enter only.
  const rows = [
    [["y", "\r"], { pending: null, busy: true }, [{ write: "y" }, ...yes]],
    [["Y", "\r"], { pending: null, busy: true }, [{ write: "Y" }, ...yes]],
    [["y", "e", "s", "\r"], { pending: null }, [{ write: "y" }, { write: "e" }, { write: "s" }, ...yes]],
    [["YES", "\r"], { pending: null }, [{ write: "YES" }, ...yes]],
    [["n", "o", DEL, DEL, "y", "\r"], { pending: null, busy: true }, [{ write: "n" }, { write: "o" }, { write: "\b \b" }, { write: "\b \b" }, { write: "y" }, ...yes]],
    // Anything else declines, and none of it is taken as a line.
    [["\r"], { pending: null, busy: false, buffer: "" }, no],
    [["n", "\r"], { pending: null, buffer: "" }, [{ write: "n" }, ...no]],
    [["l", "i", "s", "t", " ", "m", "y", " ", "f", "i", "l", "e", "s", "\r"], { pending: null, buffer: "", busy: false }, [..."list my files"].map((c) => ({ write: c })).concat(no)],
    [["y", "e", "s", " ", "\r"], { pending: null }, [{ write: "y" }, { write: "e" }, { write: "s" }, { write: " " }, ...no]],
    [["y", "y", "\r"], { pending: null }, [{ write: "y" }, { write: "y" }, ...no]],
    [["ja", "\r"], { pending: null }, [{ write: "ja" }, ...no]],
    [["y", "\x03"], { pending: null }, [{ write: "y" }, { reject: "id1" }, { write: "^C\r\n\x1b[2mrejected\x1b[0m\r\n" }, { write: "~ % " }]],
    // Keys that are not text change nothing; Backspace on no answer writes nothing.
    [[UP, "\t", DEL], { pending: waiting.pending }, []],
    [["y"], { pending: { ...waiting.pending, answer: "y" }, busy: false }, [{ write: "y" }]],
  ];
  for (const [keys, fields, effects] of rows) {
    let state = waiting;
    const got = [];
    for (const key of keys) {
      const r = input(state, key);
      state = r.state;
      got.push(...r.effects);
    }
    for (const [k, v] of Object.entries(fields)) assert.deepEqual(state[k], v, `${JSON.stringify(keys)}: ${k}`);
    assert.deepEqual(got, effects, JSON.stringify(keys));
    assert.ok(!got.some((e) => "run" in e || "assist" in e), `${JSON.stringify(keys)} runs nothing`);
  }
  // A wide character is erased by its width; a paste goes into the answer.
  const wide = input(input(waiting, "は").state, DEL);
  assert.deepEqual(wide.effects, [{ write: "\b\b  \b\b" }]);
  const pasted = paste(waiting, "yes");
  assert.deepEqual(pasted.effects, [{ write: "yes" }]);
  assert.deepEqual(input(pasted.state, "\r").effects, yes);
  // Keys typed ahead of the question are not taken as its answer; they wait for the prompt.
  const ahead = input(input({ ...waiting, typeahead: ["y", "\r"] }, "n").state, "\r");
  assert.equal(ahead.state.busy, true);
  assert.deepEqual(ahead.effects.at(-1), { run: "y", origin: "user" });
});

test("mode changes redraw only at an idle prompt", () => {
  const rows = [
    [at("ls"), "assistant", [{ write: "\r\x1b[J" + ap + "ls" }]],
    [at("x", { mode: "assistant" }), "shell", [{ write: "\r\x1b[J~ % x" }]],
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

test("a pasted text of several lines waits in the line for Enter, then its lines run in turn", () => {
  let r = paste(idle(), "echo one\r\necho two\n\necho three");
  // Nothing runs on the paste; the line shows the count and its breaks marked.
  assert.ok(!r.effects.some((e) => "run" in e));
  assert.equal(r.state.buffer, "echo one\necho two\n\necho three");
  let screen = new Screen(60, 4);
  screen.feed(draw({ prompt: "~ % ", text: "", cursor: 0 }, 60) + writes(r.effects));
  assert.equal(screen.text()[0], "~ % [4 lines] echo one↵echo two↵↵echo three");
  // It can be edited as one text before it runs.
  r = input(r.state, "!");
  assert.equal(r.state.buffer.endsWith("three!"), true);
  // Enter draws the first line alone on its prompt and runs it; the others wait.
  r = input(r.state, "\r");
  screen = new Screen(60, 4);
  screen.feed(draw({ prompt: "~ % ", text: "", cursor: 0 }, 60) + writes(paste(idle(), "echo one\necho two\n\necho three!").effects) + writes(r.effects));
  assert.equal(screen.text()[0], "~ % echo one");
  assert.deepEqual(r.effects.filter((e) => "run" in e), [{ run: "echo one", origin: "user" }]);
  const ran = [];
  for (let k = 0; k < 4 && r.state.busy; k += 1) {
    r = ready(r.state);
    ran.push(...r.effects.filter((e) => "run" in e).map((e) => e.run));
  }
  // The blank line gives a fresh prompt and the next line runs at once.
  assert.deepEqual(ran, ["echo two", "echo three!"]);
  assert.equal(r.state.buffer, "");
});

test("a pasted text that starts with a blank line runs the rest at once on Enter", () => {
  let r = input(paste(idle(), "\nls").state, "\r");
  assert.deepEqual(r.effects.filter((e) => "run" in e), [{ run: "ls", origin: "user" }]);
  // A single line is pasted as it always was.
  r = paste(idle(), "ls -l");
  assert.equal(r.state.buffer, "ls -l");
  assert.equal(writes(r.effects), "ls -l");
});

test("Ctrl+D on an empty line runs exit; on a line it deletes", () => {
  let r = input(idle(), "\x04");
  assert.deepEqual(r.effects, [{ write: "exit\r\n" }, { run: "exit", origin: "user" }]);
  assert.equal(r.state.busy, true);
  // Not kept in the history: it was a key, not a line typed.
  assert.deepEqual(r.state.histories.shell, []);
  r = input(at("a|b"), "\x04");
  assert.equal(marked(r.state), "a|");
  assert.ok(!r.effects.some((e) => "run" in e));
});

test("Alt+. inserts the last word of the line before, and of older lines when pressed again", () => {
  const histories = { shell: ["cp notes.txt 'my dir'", "ls -l /tmp", "pwd"], assistant: [] };
  const rows = [
    [["\x1b."], "cat |", "cat 'my dir'|"],
    [["\x1b.", "\x1b."], "cat |", "cat /tmp|"],
    [["\x1b.", "\x1b.", "\x1b."], "cat |", "cat pwd|"],
    // Past the oldest line the word stays.
    [["\x1b.", "\x1b.", "\x1b.", "\x1b."], "cat |", "cat pwd|"],
    // Another key in between starts again from the newest line.
    [["\x1b.", " ", "\x1b."], "cat |", "cat 'my dir' 'my dir'|"],
    [["\x1b."], "x| y", "x'my dir'| y"],
  ];
  for (const [keys, start, want] of rows) {
    const s = feed(at(start, { histories }), keys).state;
    assert.equal(marked(s), want, JSON.stringify(keys));
  }
  // With no history it does nothing.
  assert.equal(marked(feed(at("a|"), ["\x1b."]).state), "a|");
});
