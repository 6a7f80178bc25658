// The line editor against the real core: any character, cursor motion, completion, Ctrl+R,
// history kept across runs, and lines that stream and stop.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync, mkdirSync, statSync } from "node:fs";
import { join } from "node:path";
import { openSession, closeSession, startHost, waitReady, screen, waitScreen, waitLine, run, paste } from "./harness.mjs";

let session, host, browser, page;

before(async () => ({ host, browser, page } = session = await openSession()));
after(() => closeSession(session));

async function fresh(p = page, url = host.url) {
  await p.goto(url);
  await waitReady(p);
}

const press = async (...keys) => {
  for (const key of keys) await page.keyboard.press(key);
};

test("any character, moved over by whole characters, edited in the middle", async () => {
  await fresh();
  // é and 中 are not on the test keyboard: they arrive as text input, as from a layout or a method.
  await page.keyboard.type("echo café");
  await waitLine(page, "~ % echo café");
  await press("ArrowLeft", "ArrowLeft");
  await page.keyboard.type("X");
  await waitScreen(page, (l, s) => l[1] === "~ % echo caXfé" && s.cursor[1] === 12);
  await press("End");
  await page.keyboard.type(" 中文👍🏽");
  await press("ArrowLeft", "ArrowLeft");
  await page.keyboard.type("y");
  // Placed by display width: 中 takes two columns, so the cursor is past it at column 18.
  await waitScreen(page, (l, s) => l[1] === "~ % echo caXfé 中 y文 👍 🏽" && s.cursor[0] === 1 && s.cursor[1] === 18);
  await press("Enter");
  // (The screen's text shows the right half of a wide character as a blank.)
  await waitLine(page, "caXfé 中 y文 👍 🏽");
  await waitScreen(page, (l) => l[3] === "~ %");
});

test("readline keys: words, kills and yank", async () => {
  await fresh();
  await page.keyboard.type("echo one two three");
  await press("Control+w");
  await waitLine(page, "~ % echo one two");
  await press("Control+a", "Alt+f", "Alt+f");
  await press("Control+k");
  await waitLine(page, "~ % echo one");
  await press("Control+e", "Control+y");
  await waitLine(page, "~ % echo one two");
  await press("Control+b", "Control+b", "Control+b", "Delete", "Backspace");
  await waitLine(page, "~ % echo one o");
  await press("Enter");
  await waitLine(page, "one o");
});

test("a line longer than the screen wraps and is edited across rows", async () => {
  await fresh();
  const { snapshot } = await screen(page);
  const word = "w".repeat(snapshot.cols);
  await page.keyboard.type(`echo ${word}`);
  await press("Home");
  for (let i = 0; i < 5; i++) await press("ArrowRight");
  await page.keyboard.type("[");
  await press("Control+e");
  await page.keyboard.type("]");
  await waitScreen(page, (l) => l[1] + l[2] === `~ % echo [${word}]`);
  await press("Enter");
  const { lines: out } = await waitScreen(page, (l) => l.includes("~ %"));
  assert.equal(out[3] + out[4], `[${word}]`);
});

test("a resize while editing draws the line again at the new width", async () => {
  await fresh();
  const viewport = page.viewportSize();
  const word = "r".repeat(60);
  await page.keyboard.type(`echo ${word}`);
  await press("Home", "ArrowRight");
  try {
    await page.setViewportSize({ width: 420, height: viewport.height });
    const drawn = `~ % echo ${word}`;
    const wrapped = (cols) => {
      const rows = [];
      for (let i = 0; i < drawn.length; i += cols) rows.push(drawn.slice(i, i + cols));
      return rows;
    };
    const same = (a, b) => a.length === b.length && a.every((x, i) => x === b[i]);
    // The terminal re-wraps the banner above too, so the line may start lower than before.
    const start = (l) => l.findIndex((x) => x.startsWith("~ % echo r"));
    const { lines, snapshot } = await waitScreen(page, (l, s) => s.cols < 60 && start(l) >= 0 && same(l.slice(start(l), start(l) + wrapped(s.cols).length), wrapped(s.cols)));
    // The cursor stayed where it was in the line: after "e".
    assert.deepEqual(snapshot.cursor, [start(lines), 5]);
    await page.keyboard.type("x");
    await press("Enter");
    await waitLine(page, "balgin: excho: command not found");
  } finally {
    await page.setViewportSize(viewport);
  }
});

test("an input method's commit arrives as typed text", async () => {
  await fresh();
  await page.keyboard.type("echo ");
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Input.imeSetComposition", { text: "ni", selectionStart: 2, selectionEnd: 2 });
  await cdp.send("Input.insertText", { text: "你" });
  await cdp.send("Input.imeSetComposition", { text: "hao", selectionStart: 3, selectionEnd: 3 });
  await cdp.send("Input.insertText", { text: "好" });
  await waitLine(page, "~ % echo 你 好");
  await press("Enter");
  await waitLine(page, "你 好");
  // Nothing of the composition stays in the page's own document.
  assert.equal(await page.evaluate(() => document.querySelector(".xterm-host").textContent), "\u200b");
});

test("Ctrl+L clears the screen and keeps the line and its cursor", async () => {
  await fresh();
  await run(page, "echo before");
  await waitLine(page, "before");
  await page.keyboard.type("echo kept");
  await press("ArrowLeft", "Control+l");
  const { lines, snapshot } = await waitScreen(page, (l) => l[0] === "~ % echo kept");
  assert.ok(!lines.includes("before"));
  assert.deepEqual(snapshot.cursor, [0, 12]);
});

test("Ctrl+R finds an old line and Enter runs it", async () => {
  await fresh();
  await run(page, "echo needle-1");
  await waitLine(page, "needle-1");
  await run(page, "echo other");
  await waitLine(page, "other");
  await press("Control+r");
  await page.keyboard.type("needle");
  await waitLine(page, "(reverse-i-search)`needle': echo needle-1");
  await press("Enter");
  const { lines } = await waitScreen(page, (l) => l.filter((x) => x === "needle-1").length === 2);
  assert.ok(lines.includes("~ % echo needle-1"));
});

test("↑ then ↓ brings back the half-typed line", async () => {
  await fresh();
  await run(page, "echo older");
  await waitLine(page, "older");
  await page.keyboard.type("echo half");
  await press("ArrowUp");
  await waitLine(page, "~ % echo older");
  await press("ArrowDown");
  await waitLine(page, "~ % echo half");
  await press("Control+c");
});

test("a multi-line paste waits for Enter, then runs the lines one after the other", async () => {
  await fresh();
  await paste(page, "echo first\necho second\r\necho third\n");
  await waitLine(page, "~ % [3 lines] echo first↵echo second↵echo third");
  await press("Enter");
  // Each line is echoed when it runs, after the output of the one before.
  const { lines } = await waitScreen(page, (l) => l[7] === "~ %");
  assert.deepEqual(lines.slice(1, 8), ["~ % echo first", "first", "~ % echo second", "second", "~ % echo third", "third", "~ %"]);
});

test("keys typed while a line runs are kept and run next", async () => {
  await fresh();
  // A pipeline: the shell runs it itself (a single program would own the keys on its terminal).
  await run(page, "sleep 1 | cat");
  await run(page, "echo ahead");
  const { lines } = await waitScreen(page, (l) => l[4] === "~ %", 15000);
  assert.deepEqual(lines.slice(1, 4), ["~ % sleep 1 | cat", "~ % echo ahead", "ahead"]);
});

test("Tab completes a file name with a blank in it", async () => {
  await fresh();
  writeFileSync(join(host.home, "my notes.txt"), "from the file\n");
  mkdirSync(join(host.home, "docs dir"), { recursive: true });
  await page.keyboard.type("cat my");
  await press("Tab");
  await waitLine(page, "~ % cat 'my notes.txt'");
  await press("Enter");
  await waitLine(page, "from the file");
  await page.keyboard.type("cd doc");
  await press("Tab");
  await waitLine(page, "~ % cd 'docs dir'/");
  await press("Control+u");
  // Several: the first Tab adds what they share, the second lists them and draws the line again.
  for (const name of ["pick-one", "pick-two"]) writeFileSync(join(host.home, name), "");
  await page.keyboard.type("cat pi");
  await press("Tab");
  await waitLine(page, "~ % cat pick-");
  await press("Tab");
  const row = await waitLine(page, /^pick-one +pick-two$/);
  await waitScreen(page, (l) => l[row + 1] === "~ % cat pick-");
  await page.keyboard.type("t");
  await press("Tab");
  await waitLine(page, "~ % cat pick-two");
  await press("Control+u");
});

test("a line's output shows while it runs", async () => {
  await fresh();
  await run(page, "echo a; sleep 3; echo b");
  // "a" is on screen while the line still runs: before "b" exists, and before the prompt.
  const { lines } = await waitScreen(page, (l) => l.includes("a"), 2500);
  assert.ok(!lines.includes("b") && !lines.slice(2).includes("~ %"), lines.join("\n"));
  await waitScreen(page, (l) => l[2] === "a" && l[3] === "b" && l[4] === "~ %", 10000);
});

test("Ctrl+C during a pipeline gives the prompt back and drops what was typed ahead", async () => {
  await fresh();
  await run(page, "sleep 30 | cat");
  await new Promise((r) => setTimeout(r, 1500));
  assert.match(await page.locator(".statusbar").textContent(), /running 0:0\d/);
  await run(page, "echo dropped");
  await press("Control+c");
  const { lines } = await waitScreen(page, (l) => l[3] === "~ %", 10000);
  assert.deepEqual(lines.slice(1, 3), ["~ % sleep 30 | cat", "^C"]);
  assert.doesNotMatch(await page.locator(".statusbar").textContent(), /running/);
  await new Promise((r) => setTimeout(r, 300));
  assert.ok(!(await screen(page)).lines.includes("dropped"));
});

test("history survives a restart of the application", async () => {
  const first = await startHost({ keepHome: true });
  const other = await browser.context.newPage();
  try {
    await fresh(other, first.url);
    await run(other, "echo kept-across");
    await waitLine(other, "kept-across");
    await run(other, " echo secret");
    await waitLine(other, "secret");
    await first.stop();
    const file = join(first.home, ".local/state/balgin/history");
    assert.equal(statSync(file).mode & 0o777, 0o600);
    const second = await startHost({ home: first.home });
    try {
      await fresh(other, second.url);
      await other.keyboard.press("ArrowUp");
      await waitLine(other, "~ % echo kept-across");
    } finally {
      await second.stop();
    }
  } finally {
    await other.close();
  }
});

test("an unfinished line goes on after \"> \" until the shell has all of it", async () => {
  await fresh();
  await page.keyboard.type("for w in one two; do");
  await press("Enter");
  await waitScreen(page, (l) => l[2] === ">");
  await page.keyboard.type("echo \"$w'");
  await press("Enter");
  await waitScreen(page, (l) => l[3] === ">");
  await page.keyboard.type("\"; done");
  await press("Enter");
  // The quoted newline is part of each word echoed.
  await waitScreen(page, (l) => l.slice(4, 9).join("|") === "one'||two'||~ %");
  // Ctrl+C gives up on an unfinished command.
  await page.keyboard.type("if true");
  await press("Enter");
  await waitScreen(page, (l) => l[9] === ">");
  await press("Control+c");
  await waitScreen(page, (l) => l[10] === "~ %");
  await page.keyboard.type("echo back");
  await press("Enter");
  await waitLine(page, "back");
});
