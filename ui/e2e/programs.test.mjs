// Programs on a pseudo-terminal: keys, pastes, mouse reports, the alternate screen, scrollback.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startHost, startBrowser, waitReady, screen, waitScreen, waitLine, run, paste, cellCentre } from "./harness.mjs";

let host, browser, page;
const sent = [];

before(async () => {
  host = await startHost();
  browser = await startBrowser();
  page = await browser.context.newPage();
  // The view's scroll requests, as they leave the page.
  page.on("websocket", (ws) =>
    ws.on("framesent", (frame) => {
      const msg = JSON.parse(frame.payload);
      if (msg.cmd === "term_scroll" || msg.cmd === "term_render") sent.push([msg.cmd, msg.args.offset]);
    }),
  );
});
after(async () => {
  await browser?.close();
  await host?.stop();
});

async function fresh() {
  await page.goto(host.url);
  await waitReady(page);
}

const promptBack = (row) => (l) => l[row] === "~ %";

test("cat takes typed lines until Ctrl+D", async () => {
  await fresh();
  await run(page, "cat");
  await page.keyboard.type("hello\tthere");
  await page.keyboard.press("Enter");
  // The terminal echoes the line, then cat writes it back.
  await waitScreen(page, (l) => l[2] === "hello   there" && l[3] === "hello   there");
  await page.keyboard.press("Control+d");
  await waitScreen(page, promptBack(5));
  await run(page, "echo after");
  await waitLine(page, "after");
});

test("a full-screen program draws on the alternate screen and leaves it", async () => {
  await fresh();
  await run(page, "less /etc/os-release");
  const { snapshot } = await waitScreen(page, (l, s) => s.alt && l.some((x) => /PRETTY_NAME/.test(x)));
  assert.equal(snapshot.alt, true);
  await page.keyboard.press("q");
  const { lines } = await waitScreen(page, (l, s) => !s.alt && l.at(-1) !== undefined && l.includes("~ %"));
  assert.equal(lines[1], "~ % less /etc/os-release");
});

test("a paste into a program that asked for bracketed paste is wrapped", async () => {
  await fresh();
  await run(page, "sh -c 'printf \"\\033[?2004h\"; IFS= read -r x; printf \"\\033[?2004l\"; printf \"%s\" \"$x\" | od -An -c'");
  await waitScreen(page, (_, s) => s.bracketed_paste);
  await paste(page, "hi\n");
  // od shows the bytes the program read: the start marker, the text, no end marker before the LF.
  await waitScreen(page, (l) => l.some((x) => /033\s+\[\s+2\s+0\s+0\s+~\s+h\s+i$/.test(x)));
  await waitScreen(page, (l, s) => !s.bracketed_paste && l.filter((x) => x === "~ %").length === 1);
  // Without bracketed paste the text goes to the program unchanged.
  await run(page, "sh -c 'IFS= read -r x; printf \"%s\" \"$x\" | od -An -c'");
  await paste(page, "ab\n");
  await waitScreen(page, (l) => l.some((x) => /^\s+a\s+b$/.test(x)));
});

// Runs a program that turns mouse reporting on with the given modes and reads one line; the
// terminal's echo shows the reports it received (ESC echoed as ^[).
async function mouseProgram(modes) {
  await run(page, `sh -c 'printf "${modes}"; IFS= read -r x; printf "\\033[?1000l\\033[?1002l\\033[?1006l"'`);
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

test("the wheel scrolls back through the scrollback and a key returns to the live screen", async () => {
  await fresh();
  await run(page, "seq 1 200");
  await waitScreen(page, (l, s) => s.scrollback > 100 && l.includes("~ %"));
  const box = await page.locator(".xterm-host canvas").boundingBox();
  await page.mouse.move(box.x + 40, box.y + 40);
  const steps = [
    [-100, ["term_scroll", 3]],
    [-100, ["term_scroll", 6]],
    [100, ["term_scroll", 3]],
    [100, ["term_render", undefined]],
    [-100, ["term_scroll", 3]],
  ];
  for (const [delta, call] of steps) {
    const seen = sent.length;
    await page.mouse.wheel(0, delta);
    await waitFor(() => sent.length > seen);
    assert.deepEqual(sent.at(-1), call);
  }
  if (process.env.BALGIN_E2E_SHOTS) await page.screenshot({ path: `${process.env.BALGIN_E2E_SHOTS}/scrolled.png` });
  // A key brings the live screen back before it is echoed.
  const seen = sent.length;
  await page.keyboard.type("x");
  await waitFor(() => sent.length > seen);
  assert.deepEqual(sent[seen], ["term_render", undefined]);
  await waitScreen(page, (l) => l.includes("~ % x"));
  await page.keyboard.press("Control+c");
});

async function waitFor(cond, timeout = 5000) {
  const end = Date.now() + timeout;
  while (!cond()) {
    if (Date.now() > end) throw new Error("condition never held");
    await new Promise((r) => setTimeout(r, 20));
  }
}
