// Programs on a pseudo-terminal: keys, pastes, mouse reports, the alternate screen, scrollback.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { openSession, closeSession, waitReady, screen, waitScreen, waitLine, run, paste, cellCentre, waitFor, waitAnswered } from "./harness.mjs";

let session, host, page, socket;

before(async () => ({ host, page, socket } = session = await openSession({ watch: true })));
after(() => closeSession(session));

async function fresh() {
  await page.goto(host.url);
  await waitReady(page);
}

const promptBack = (row) => (l) => l[row] === "~ %";

// Runs a line that starts a program and waits until the program has the keyboard: keys typed
// before that belong to the line editor.
async function start(line) {
  const spawns = socket.sent.filter((m) => m.cmd === "shell_spawn").length;
  await run(page, line);
  await waitFor(() => socket.sent.filter((m) => m.cmd === "shell_spawn").length > spawns);
  await waitAnswered(socket, "shell_spawn");
}

test("cat takes typed lines until Ctrl+D", async () => {
  await fresh();
  await start("cat");
  await page.keyboard.type("hello");
  await page.keyboard.press("Tab");
  await page.keyboard.type("there");
  await page.keyboard.press("Enter");
  // The terminal echoes the line, then cat writes it back.
  await waitScreen(page, (l) => l[2] === "hello   there" && l[3] === "hello   there");
  await page.keyboard.press("Control+d");
  // The program left the cursor at the start of a row: the prompt goes there, no blank line.
  await waitScreen(page, promptBack(4));
  await run(page, "echo after");
  await waitLine(page, "after");
});

test("a program that cannot start is reported and the prompt comes back", async () => {
  await fresh();
  await run(page, "no-such-program-here --flag");
  const { lines } = await waitScreen(page, (l) => l[3] === "~ %");
  assert.deepEqual(lines.slice(1, 3), ["~ % no-such-program-here --flag", "balgin: no-such-program-here: command not found"]);
});

test("Ctrl+D on an empty line ends the shell, as exit does; Enter starts a new one", async () => {
  await fresh();
  await page.keyboard.press("Control+d");
  await waitLine(page, "[balgin: session ended — press Enter for a new session]");
  const { lines } = await screen(page);
  assert.equal(lines[1], "~ % exit");
  await page.keyboard.press("Enter");
  await waitScreen(page, (l) => l.at(-1) === "~ %" || l.filter((x) => x !== "").at(-1) === "~ %");
});

test("a full-screen program draws on the alternate screen and leaves it", async () => {
  await fresh();
  await start("less /etc/os-release");
  const { snapshot } = await waitScreen(page, (l, s) => s.alt && l.some((x) => /PRETTY_NAME/.test(x)));
  assert.equal(snapshot.alt, true);
  await page.keyboard.press("q");
  const { lines } = await waitScreen(page, (l, s) => !s.alt && l.at(-1) !== undefined && l.includes("~ %"));
  assert.equal(lines[1], "~ % less /etc/os-release");
});

test("a paste into a program that asked for bracketed paste is wrapped", async () => {
  await fresh();
  await start("sh -c 'printf \"\\033[?2004h\"; IFS= read -r x; printf \"\\033[?2004l\"; printf \"%s\" \"$x\" | od -An -c'");
  await waitScreen(page, (_, s) => s.bracketed_paste);
  await paste(page, "hi\n");
  // od shows the bytes the program read: the start marker, the text, no end marker before the LF.
  await waitScreen(page, (l) => l.some((x) => /033\s+\[\s+2\s+0\s+0\s+~\s+h\s+i$/.test(x)));
  await waitScreen(page, (l, s) => !s.bracketed_paste && l.filter((x) => x === "~ %").length === 1);
  // Without bracketed paste the text goes to the program unchanged.
  await start("sh -c 'IFS= read -r x; printf \"%s\" \"$x\" | od -An -c'");
  await paste(page, "ab\n");
  await waitScreen(page, (l) => l.some((x) => /^\s+a\s+b$/.test(x)));
});

// Runs a program that turns mouse reporting on with the given modes and reads one line; the
// terminal's echo shows the reports it received (ESC echoed as ^[).
async function mouseProgram(modes) {
  await start(`sh -c 'printf "${modes}"; IFS= read -r x; printf "\\033[?1000l\\033[?1002l\\033[?1006l"'`);
  await waitScreen(page, (_, s) => s.mouse_mode > 0);
}

test("mouse reports in SGR and in the old encoding", async () => {
  await fresh();
  await mouseProgram("\\033[?1000h\\033[?1006h");
  let at = await cellCentre(page, 2, 4);
  await page.mouse.click(at.x, at.y);
  await page.mouse.wheel(0, -100);
  await waitLine(page, "^[[<0;5;3M^[[<0;5;3m^[[<64;5;3M");
  await page.keyboard.press("Enter");
  await waitScreen(page, (_, s) => s.mouse_mode === 0);

  await fresh();
  await mouseProgram("\\033[?1000h");
  at = await cellCentre(page, 2, 4);
  await page.mouse.click(at.x, at.y, { button: "right" });
  await waitLine(page, '^[[M"%#^[[M#%#');
  await page.keyboard.press("Enter");
  await waitScreen(page, (_, s) => s.mouse_mode === 0);

  // Motion with a button held is reported only when the program asked for it.
  await fresh();
  await mouseProgram("\\033[?1002h\\033[?1006h");
  const from = await cellCentre(page, 3, 1);
  const to = await cellCentre(page, 3, 2);
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(to.x, to.y);
  await page.mouse.up();
  await waitLine(page, "^[[<0;2;4M^[[<32;3;4M^[[<0;3;4m");
  await page.keyboard.press("Enter");
  await waitScreen(page, (_, s) => s.mouse_mode === 0);
});

// The canvas as painted, and as painted again from nothing after a theme change to the same
// theme. The terminal is left unfocused first: its cursor then does not blink between the two.
async function paintedTwice(page) {
  return page.evaluate(async () => {
    document.activeElement?.blur();
    const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    await frames();
    const canvas = document.querySelector(".xterm-host canvas");
    const before = canvas.toDataURL();
    const root = document.documentElement;
    root.setAttribute("data-theme", root.getAttribute("data-theme") ?? "");
    await frames();
    return [before, canvas.toDataURL()];
  });
}

test("scrolling output is painted by moving what is on the canvas", async () => {
  await fresh();
  const moves = socket.moves;
  // Coloured lines a few at a time, each update moving the screen by a line or two.
  await run(page, "sh -c 'i=0; while [ $i -lt 60 ]; do i=$((i+1)); printf \"\\033[3%dmline %d\\033[0m \\033[4mu\\033[0m\\n\" $((i % 7)) $i; sleep 0.01; done'");
  await waitScreen(page, (l) => l.some((x) => x.startsWith("line 60 u")) && l.at(-1) !== "" && l.includes("~ %"));
  assert.ok(socket.moves > moves + 5, `only ${socket.moves - moves} updates moved the screen`);
  const [moved, repainted] = await paintedTwice(page);
  assert.ok(moved === repainted, "the moved canvas differs from a repaint of the same screen");
});

test("the wheel scrolls back through the scrollback and a key returns to the live screen", async () => {
  await fresh();
  await run(page, "seq 1 200");
  await waitScreen(page, (l, s) => s.scrollback > 100 && l.includes("~ %"));
  const box = await page.locator(".xterm-host canvas").boundingBox();
  await page.mouse.move(box.x + 40, box.y + 40);
  const scrolls = () => socket.sent.filter((m) => m.cmd === "term_scroll" || m.cmd === "term_render");
  // Each step waits for the answer: the next step counts from the offset now on screen.
  const steps = [
    [-100, ["term_scroll", 3]],
    [-100, ["term_scroll", 6]],
    [100, ["term_scroll", 3]],
    [100, ["term_render", undefined]],
    [-100, ["term_scroll", 3]],
  ];
  for (const [delta, want] of steps) {
    const seen = scrolls().length;
    await page.mouse.wheel(0, delta);
    await waitFor(() => scrolls().length > seen);
    const call = scrolls().at(-1);
    assert.deepEqual([call.cmd, call.args.offset], want);
    await waitFor(() => socket.answered.has(call.id));
    // The socket reports the answer as it arrives; the page applies it a moment later.
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  }
  if (process.env.BALGIN_E2E_SHOTS) await page.screenshot({ path: `${process.env.BALGIN_E2E_SHOTS}/scrolled.png` });
  // A key brings the live screen back before it is echoed.
  const seen = socket.sent.length;
  await page.keyboard.type("x");
  await waitFor(() => socket.sent.length > seen + 1);
  assert.deepEqual(socket.sent.slice(seen, seen + 2).map((m) => m.cmd), ["term_render", "term_feed"]);
  await waitScreen(page, (l) => l.includes("~ % x"));
  await page.keyboard.press("Control+c");
});
