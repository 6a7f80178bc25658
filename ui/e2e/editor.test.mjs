// The line editor and the command flow against the development host and the real core.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { openSession, closeSession, waitReady, invoke, screen, rowCells, waitScreen, waitLine, run } from "./harness.mjs";

const BANNER = "Balgin — type to run; ✦ Assistant resolves natural language.";
let session, host, browser, page, socket;

before(async () => ({ host, browser, page, socket } = session = await openSession({ watch: true })));
after(() => closeSession(session));

// Clicks a mode tab; the terminal takes the focus back just after the click.
async function mode(name) {
  await page.getByRole("tab", { name }).click();
  await page.waitForFunction(() => document.activeElement?.className === "xterm-host");
}

// A fresh page: a new screen with the banner and the prompt; the shell keeps its state.
async function fresh() {
  await page.goto(host.url);
  await waitReady(page);
}

test("banner and prompt", async () => {
  await fresh();
  const { lines, snapshot } = await screen(page);
  assert.equal(lines[0], BANNER);
  assert.equal(lines[1], "~ %");
  assert.deepEqual(snapshot.cursor, [1, 4]);
  assert.ok((await rowCells(page, 0)).slice(0, BANNER.length).every((c) => c.dim), "the banner is dim");
  assert.ok(!(await rowCells(page, 1))[0].dim);
  // The page took the focus and sized the screen from its pane.
  assert.equal(await page.evaluate(() => document.activeElement.className), "xterm-host");
  assert.ok(snapshot.cols > 80 && snapshot.rows > 20, `${snapshot.cols}x${snapshot.rows}`);
});

test("typing echoes through the core and Enter runs the line", async () => {
  await fresh();
  await page.keyboard.type("echo hello");
  await waitLine(page, "~ % echo hello");
  await page.keyboard.press("Backspace");
  await page.keyboard.press("Backspace");
  await page.keyboard.type("p!");
  await waitLine(page, "~ % echo help!");
  await page.keyboard.press("Enter");
  const { lines } = await waitScreen(page, (l) => l[3] === "~ %");
  assert.deepEqual(lines.slice(1, 4), ["~ % echo help!", "help!", "~ %"]);
  // Enter on a blank line gives a fresh prompt and runs nothing.
  await run(page, "   ");
  await waitScreen(page, (l) => l[4] === "~ %");
});

test("history recalls lines newest first", async () => {
  await fresh();
  await run(page, "echo one");
  await waitLine(page, "one");
  await run(page, "echo two");
  await waitLine(page, "two");
  await page.keyboard.press("ArrowUp");
  await page.keyboard.press("ArrowUp");
  await waitScreen(page, (l) => l[5] === "~ % echo one");
  // (Lines of the earlier tests come before these: the history is kept across page loads.)
  await page.keyboard.press("ArrowDown");
  await waitScreen(page, (l) => l[5] === "~ % echo two");
  await page.keyboard.press("ArrowDown");
  await waitScreen(page, (l) => l[5] === "~ %");
  await page.keyboard.press("ArrowUp");
  await page.keyboard.type(" again");
  await page.keyboard.press("Enter");
  await waitLine(page, "two again");
});

test("Ctrl+C drops the line", async () => {
  await fresh();
  await page.keyboard.type("abc");
  await page.keyboard.press("Control+c");
  await waitScreen(page, (l) => l[1] === "~ % abc^C" && l[2] === "~ %");
  await run(page, "echo clean");
  const { lines } = await waitScreen(page, (l) => l[4] === "~ %");
  assert.deepEqual(lines.slice(2, 4), ["~ % echo clean", "clean"]);
});

test("a pipeline's output starts every line at the left edge", async () => {
  await fresh();
  await run(page, "printf 'a\\nb\\nc\\n' | cat");
  const { lines } = await waitScreen(page, (l) => l[5] === "~ %");
  assert.deepEqual(lines.slice(2, 5), ["a", "b", "c"]);
  await run(page, "printf 'x\\ny\\n' | wc -l");
  await waitScreen(page, (l) => l[7] === "~ %" && l[6].trim() === "2");
});

test("Ctrl+C stops a flood at once: what is left to paint is a feed or two, not a queue", async () => {
  await fresh();
  await run(page, "yes | cat");
  await waitScreen(page, (l) => l.filter((x) => x === "y").length > 10);
  // Long enough for a queue of feeds to build up behind the output.
  await new Promise((r) => setTimeout(r, 1500));
  const seen = socket.sent.length;
  await page.keyboard.press("Control+c");
  await waitScreen(page, (l) => l.filter((x) => x !== "").at(-1) === "~ %", 30000);
  const after = socket.sent.slice(seen);
  const interrupt = after.findIndex((m) => m.cmd === "shell_interrupt");
  assert.ok(interrupt >= 0);
  // The feed under way, the output that joined the next one, what the last messages still in
  // flight bring, and the prompt's: a handful, where a queue of one feed per message is dozens.
  const feeds = after.slice(interrupt).filter((m) => m.cmd === "term_feed").length;
  assert.ok(feeds <= 8, `${feeds} feeds after the interrupt`);
  await run(page, "echo after");
  await waitLine(page, "after");
});

test("cd changes the prompt", async () => {
  await fresh();
  await run(page, "cd /tmp");
  await waitLine(page, "/tmp %");
  await run(page, "pwd");
  await waitLine(page, "/tmp");
  await run(page, "cd");
  await waitScreen(page, (l) => l[5] === "~ %");
});

test("switching modes redraws the prompt and keeps the line", async () => {
  await fresh();
  await page.keyboard.type("who");
  await mode("✦ Assistant");
  await waitScreen(page, (l) => l[1] === "~ ✦ who");
  assert.deepEqual((await rowCells(page, 1))[2].fg, 13, "the assistant mark is bright magenta");
  const state = await page.evaluate(() => ({
    selected: [...document.querySelectorAll('[role="tab"]')].map((t) => [t.textContent, t.getAttribute("aria-selected"), t.classList.contains("on")]),
    status: document.querySelector(".statusbar").textContent,
    focus: document.activeElement.className,
  }));
  assert.deepEqual(state.selected, [
    ["Shell", "false", false],
    ["✦ Assistant", "true", true],
  ]);
  assert.match(state.status, /assistant · gated/);
  assert.equal(state.focus, "xterm-host");
  await mode("Shell");
  await waitScreen(page, (l) => l[1] === "~ % who");
  assert.match(await page.locator(".statusbar").textContent(), /shell · direct/);
  await page.keyboard.press("Control+c");
});

test("an assistant request is resolved, echoed and run", async () => {
  await fresh();
  await mode("✦ Assistant");
  await run(page, "where am i");
  const { lines } = await waitScreen(page, (l) => l.length > 4 && l[4] === "~ ✦");
  assert.deepEqual(lines.slice(1, 4), ["~ ✦ where am i", "→ pwd  # print the current directory", host.home]);
  assert.ok((await rowCells(page, 2))[0].dim, "the resolved command is dim");
  await run(page, "make me a sandwich");
  await waitLine(page, "balgin: couldn't map that to a command yet; try: find python files in src");
  await run(page, "delete the logs");
  await waitLine(page, "balgin: I don't propose commands that delete; try: list the .tmp files");
  await mode("Shell");
});

// Turns the policy's switches; resolves when the core has it.
async function setPolicy(change) {
  const policy = await invoke(page, "get_policy");
  await invoke(page, "set_policy", { policy: { ...policy, ...change } });
}

test("approvals: y runs the command, n and Enter reject it", async () => {
  await fresh();
  await setPolicy({ assistant_requires_approval: true });
  try {
    await mode("✦ Assistant");
    await run(page, "make a folder named approved");
    const row = await waitLine(page, /^⚠ +approval required  mkdir approved$/);
    const { lines } = await waitScreen(page, (l) => l[row + 2] === "  approve? [y/N]");
    assert.deepEqual((await rowCells(page, row))[0].fg, 3, "the request is yellow");
    assert.ok(lines[row + 1].startsWith("  ") && (await rowCells(page, row + 1))[2].dim, "the reason is dim");
    // The answer is echoed as it is typed and can be corrected before Enter.
    await page.keyboard.type("q");
    await waitLine(page, "  approve? [y/N] q");
    await page.keyboard.press("Backspace");
    await page.keyboard.type("y");
    await waitLine(page, "  approve? [y/N] y");
    await page.keyboard.press("Enter");
    await waitScreen(page, (l) => l[row + 2] === "  approve? [y/N] y" && l.at(-1) === "" && l.includes("~ ✦"));
    const { output: made } = await invoke(page, "shell_run", { line: "test -d approved && echo present", origin: "user" });
    assert.equal(made, "present\n");

    for (const answer of ["n", ""]) {
      await fresh();
      await mode("✦ Assistant");
      await run(page, "make a folder named refused");
      await waitLine(page, "  approve? [y/N]");
      await run(page, answer);
      const { lines: after } = await waitScreen(page, (l) => l.includes("rejected"));
      const at = after.indexOf("rejected");
      assert.equal(after[at - 1], `  approve? [y/N] ${answer}`.trimEnd());
      await waitScreen(page, (l) => l[at + 1] === "~ ✦");
    }
    const { output } = await invoke(page, "shell_run", { line: "test -d refused || echo absent", origin: "user" });
    assert.equal(output, "absent\n");
  } finally {
    await setPolicy({ assistant_requires_approval: false });
    await mode("Shell");
  }
});

// The answer is a whole line: a y inside other words approves nothing, and the words are not
// taken as a request of their own.
test("approvals: a sentence typed at the question declines and is not run", async () => {
  await fresh();
  await invoke(page, "shell_run", { line: "printf one > one.txt; rm -f two.txt", origin: "user" });
  try {
    await mode("✦ Assistant");
    await run(page, "rename one.txt to two.txt");
    const row = await waitLine(page, /^⚠ +approval required  mv one.txt two.txt$/);
    await waitScreen(page, (l) => l[row + 2] === "  approve? [y/N]");
    const seen = socket.sent.length;
    await run(page, "list my files");
    const { lines } = await waitScreen(page, (l) => l[row + 3] === "rejected" && l[row + 4] === "~ ✦");
    assert.equal(lines[row + 2], "  approve? [y/N] list my files");
    // Nothing more comes: no listing, no second request.
    await new Promise((r) => setTimeout(r, 500));
    assert.deepEqual((await screen(page)).lines.slice(row + 3).filter((l) => l !== ""), ["rejected", "~ ✦"]);
    const calls = socket.sent.slice(seen).map((m) => m.cmd);
    for (const cmd of ["shell_grant", "shell_run", "nl_resolve"]) assert.ok(!calls.includes(cmd), `${cmd} was called: ${calls}`);
    assert.ok(calls.includes("shell_reject"));
    const { output } = await invoke(page, "shell_run", { line: "test -f one.txt && test ! -e two.txt && echo kept", origin: "user" });
    assert.equal(output, "kept\n");
  } finally {
    await invoke(page, "shell_run", { line: "rm -f one.txt two.txt", origin: "user" });
    await mode("Shell");
  }
});

test("a denied command is refused in red", async () => {
  await fresh();
  await setPolicy({ denied_programs: ["whoami"] });
  try {
    await mode("✦ Assistant");
    await run(page, "who am i");
    const row = await waitLine(page, "denied: `whoami` is on the control-plane deny-list");
    const { lines } = await screen(page);
    const cells = await rowCells(page, row);
    assert.equal(cells[0].fg, 1);
    assert.equal(cells[8].fg, null, "the reason is plain");
    assert.equal(lines[row - 1], "→ whoami  # show the current user");
    await waitScreen(page, (l) => l[row + 1] === "~ ✦");
  } finally {
    await setPolicy({ denied_programs: [] });
    await mode("Shell");
  }
});

test("a failed bridge call says why and gives the prompt back", async () => {
  const failing = await browser.context.newPage();
  // Between the page and the host, one call is answered with an error instead.
  await failing.routeWebSocket(/\/ws/, (ws) => {
    const server = ws.connectToServer();
    ws.onMessage((text) => {
      const msg = JSON.parse(text);
      if (msg.cmd === "shell_run" && msg.args.line === "echo lost") ws.send(JSON.stringify({ id: msg.id, error: "the core went away" }));
      else server.send(text);
    });
    server.onMessage((text) => ws.send(text));
  });
  try {
    await failing.goto(host.url);
    await waitReady(failing);
    await run(failing, "echo lost");
    // Everything crosses the test's own process here, so the screen is slower to read.
    const { lines } = await waitScreen(failing, (l) => l[3] === "~ %", 30000);
    assert.equal(lines[2], "balgin: the core went away");
    assert.ok((await rowCells(failing, 2))[0].dim);
    // Not left busy: the next line runs.
    await run(failing, "echo back");
    await waitLine(failing, "back", 30000);
  } finally {
    await failing.close();
  }
});
