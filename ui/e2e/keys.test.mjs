// Keys as programs receive them, and selecting and copying with the mouse and the menu.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { openSession, closeSession, waitReady, waitScreen, waitLine, run, cellCentre, waitFor, waitAnswered, screen, canvasPixel } from "./harness.mjs";

let session, host, page, socket;

before(async () => ({ host, page, socket } = session = await openSession({ watch: true })));
after(() => closeSession(session));

async function fresh() {
  await page.goto(host.url);
  await waitReady(page);
}

async function start(line) {
  const spawns = socket.sent.filter((m) => m.cmd === "shell_spawn").length;
  await run(page, line);
  await waitFor(() => socket.sent.filter((m) => m.cmd === "shell_spawn").length > spawns);
  await waitAnswered(socket, "shell_spawn");
}

// Waits for the clipboard to hold `want` (text, or a RegExp it matches); gives back the text.
async function waitClipboard(want) {
  const ok = (t) => (want instanceof RegExp ? want.test(t) : t === want);
  const end = Date.now() + 5000;
  let got;
  do {
    got = await page.evaluate(() => navigator.clipboard.readText());
    if (ok(got)) return got;
    await new Promise((r) => setTimeout(r, 50));
  } while (Date.now() < end);
  assert.equal(got, want);
}

test("cat -v shows what Home, End, PgUp, Delete, F1 and Alt+x send", async () => {
  await fresh();
  await start("cat -v");
  for (const key of ["Home", "End", "PageUp", "Delete", "F1", "Alt+x", "Control+ArrowLeft", "Shift+Tab"]) await page.keyboard.press(key);
  await page.keyboard.press("Enter");
  // The terminal echoes the line (control characters as ^X), then cat -v writes it back.
  const want = "^[[H^[[F^[[5~^[[3~^[OP^[x^[[1;5D^[[Z";
  await waitScreen(page, (l) => l.filter((x) => x === want).length === 2);
  await page.keyboard.press("Control+d");
  await waitScreen(page, (l) => l.filter((x) => x === "~ %").length === 1);
});

test("an arrow in application cursor mode sends ESC O A", async (t) => {
  await fresh();
  await start(`sh -c 'printf "\\033[?1h"; cat -v'`);
  const { snapshot } = await screen(page);
  if (!("cursor_keys_app" in snapshot)) {
    t.skip("the core does not report application cursor keys yet");
    await page.keyboard.press("Control+d");
    return;
  }
  await waitScreen(page, (_, s) => s.cursor_keys_app === true);
  await page.keyboard.press("ArrowUp");
  await page.keyboard.press("Enter");
  await waitScreen(page, (l) => l.filter((x) => x === "^[OA").length === 2);
  await page.keyboard.press("Control+d");
});

test("Shift+PgUp scrolls the view through the scrollback and Shift+End comes back", async () => {
  await fresh();
  await run(page, "seq 1 60");
  await waitLine(page, "60");
  const asked = (cmd, after) => socket.sent.findIndex((m, i) => i > after && m.cmd === cmd);
  const mark = socket.sent.length - 1;
  await page.keyboard.press("Shift+PageUp");
  // The view asks the core for the scrollback a page less one line up.
  await waitFor(() => asked("term_scroll", mark) >= 0);
  const scroll = socket.sent[asked("term_scroll", mark)];
  assert.equal(scroll.args.offset, (await screen(page)).snapshot.rows - 1);
  await waitAnswered(socket, "term_scroll");
  await page.waitForFunction(() => document.querySelector(".xterm-host") !== null);
  const back = socket.sent.length - 1;
  await page.keyboard.press("Shift+End");
  await waitFor(() => asked("term_render", back) >= 0);
});

async function clickCell(row, col, options = {}) {
  const at = await cellCentre(page, row, col);
  await page.mouse.click(at.x, at.y, options);
}

test("double click copies a word, triple click a line, Shift+click extends", async () => {
  await fresh();
  await run(page, "echo alpha /usr/local/bin-x omega");
  const row = await waitLine(page, "alpha /usr/local/bin-x omega");
  await clickCell(row, 8, { clickCount: 2 });
  await page.keyboard.press("Control+Shift+C");
  await waitClipboard("/usr/local/bin-x");

  await clickCell(row, 2, { clickCount: 3 });
  await page.keyboard.press("Control+Shift+C");
  await waitClipboard("alpha /usr/local/bin-x omega");

  // Wide characters copy once each, without the blank their second cell would give.
  // (The line editor takes ASCII only, so printf writes them.)
  await run(page, "printf '\\346\\274\\242\\345\\255\\227 ok\\n'");
  const wide = await waitLine(page, /^漢 字  ok$/);
  await clickCell(wide, 3, { clickCount: 2 });
  await page.keyboard.press("Control+Insert");
  await waitClipboard("漢字");
  await clickCell(wide, 0, { clickCount: 3 });
  await page.keyboard.press("Control+Insert");
  await waitClipboard("漢字 ok");

  await clickCell(row, 0);
  await page.keyboard.down("Shift");
  await clickCell(row, 4);
  await page.keyboard.up("Shift");
  await page.keyboard.press("Control+Shift+C");
  await waitClipboard("alpha");
});

test("a line the terminal wrapped copies without a line break", async () => {
  await fresh();
  await run(page, "printf 'w%0149d\\n' 0");
  const first = await waitLine(page, /^w0+$/);
  assert.ok((await screen(page)).snapshot.cols < 150, "the window must be narrower than the line");
  // A triple click on the second row takes the whole line, both rows.
  await clickCell(first + 1, 2, { clickCount: 3 });
  await page.keyboard.press("Control+Shift+C");
  await waitClipboard("w" + "0".repeat(149));
});

test("a selection stays on its text as output scrolls it, and goes when the screen is cleared", async () => {
  await fresh();
  // The output comes while the word is selected: typing would clear the selection.
  await start(`sh -c 'seq 1 30; echo keep-this-word; sleep 2; seq 1 5; sleep 2; printf "\\033[H\\033[2J"; sleep 1'`);
  const row = await waitLine(page, "keep-this-word");
  await clickCell(row, 3, { clickCount: 2 });
  await waitScreen(page, (l) => l.includes("keep-this-word") && l.indexOf("keep-this-word") < row);
  await page.keyboard.press("Control+Shift+C");
  await waitClipboard("keep-this-word");
  // Drawn where the text went: the highlight moved with it.
  const { lines } = await screen(page);
  const now = lines.indexOf("keep-this-word");
  const corner = async (r) => {
    const box = await page.locator(".xterm-host canvas").boundingBox();
    const { snapshot } = await screen(page);
    return canvasPixel(page, (3 * box.width) / snapshot.cols + 1, (r * box.height) / snapshot.rows + 1);
  };
  assert.notDeepEqual(await corner(now), await corner(row));
  // Clearing the screen overwrites the text: the selection goes and Ctrl+Shift+C copies nothing.
  await page.evaluate(() => navigator.clipboard.writeText("unchanged"));
  await waitScreen(page, (l) => !l.includes("keep-this-word"));
  await page.keyboard.press("Control+Shift+C");
  await new Promise((r) => setTimeout(r, 300));
  await waitClipboard("unchanged");
  await waitScreen(page, (l) => l.filter((x) => x === "~ %").length === 1);
});

test("right click opens the menu: Select All then Copy, Escape closes it", async () => {
  await fresh();
  await run(page, "echo menu-text");
  const row = await waitLine(page, "menu-text");
  const at = await cellCentre(page, row, 2);
  await page.mouse.click(at.x, at.y, { button: "right" });
  const menu = page.locator(".term-menu");
  await menu.waitFor();
  assert.deepEqual(await menu.locator("[role=menuitem]").allTextContents(), ["Copy", "Paste", "Select All", "Clear"]);
  assert.equal(await menu.locator("[role=menuitem]").first().getAttribute("aria-disabled"), "true");
  await menu.getByText("Select All").click();
  await page.mouse.click(at.x, at.y, { button: "right" });
  await menu.getByText("Copy").click();
  const text = await waitClipboard(/menu-text/);
  assert.match(text, /^Balgin — type to run/);
  assert.match(text, /~ % echo menu-text\nmenu-text\n~ %$/);
  // Escape closes the menu and gives the keys back to the terminal.
  await page.mouse.click(at.x, at.y, { button: "right" });
  await menu.waitFor();
  await page.keyboard.press("Escape");
  await menu.waitFor({ state: "detached" });
  await page.keyboard.type("echo back");
  await page.keyboard.press("Enter");
  await waitLine(page, "back");
});

test("a program's title names the page while it runs; a bell flashes; no blank line after it", async () => {
  await fresh();
  await page.evaluate(() => {
    window.bells = 0;
    document.querySelector(".xterm-host").addEventListener("balgin:bell", () => (window.bells += 1));
  });
  await start(`sh -c 'printf "\\\\033]2;my \\\\001title\\\\007\\\\007"; sleep 2'`);
  await page.waitForFunction(() => document.title === "my title");
  await page.waitForFunction(() => window.bells === 1);
  await page.waitForFunction(() => document.title === "Balgin", null, { timeout: 10000 });
  // The output ended at the start of a row: the prompt follows it directly.
  await start("printf 'one\\n'");
  await waitScreen(page, (l) => l.indexOf("one") > 0 && l[l.indexOf("one") + 1] === "~ %");
  // Ended mid-row: the prompt still gets a row of its own.
  await start("printf 'two'");
  await waitScreen(page, (l) => l.indexOf("two") > 0 && l[l.indexOf("two") + 1] === "~ %");
  // The next program does not inherit the title.
  await start("sleep 1");
  await new Promise((r) => setTimeout(r, 300));
  assert.equal(await page.evaluate(() => document.title), "Balgin");
});

test("Ctrl+click on a web address opens it in a new tab; the core refuses other schemes", async () => {
  await fresh();
  await run(page, "echo see https://example.invalid/docs?a=1.");
  const row = await waitLine(page, "see https://example.invalid/docs?a=1.");
  const at = await cellCentre(page, row, 10);
  await page.mouse.move(at.x, at.y);
  await page.keyboard.down("Control");
  await page.waitForFunction(() => document.querySelector(".xterm-host canvas").style.cursor === "pointer");
  await session.browser.context.route("https://example.invalid/**", (route) => route.fulfill({ body: "<title>docs</title>", contentType: "text/html" }));
  const opened = session.browser.context.waitForEvent("page");
  await page.mouse.click(at.x, at.y);
  await page.keyboard.up("Control");
  const tab = await opened;
  await tab.waitForLoadState();
  assert.equal(tab.url(), "https://example.invalid/docs?a=1");
  await waitFor(() => socket.sent.some((m) => m.cmd === "open_url" && m.args.url === "https://example.invalid/docs?a=1"));
  // The new tab cannot reach back into the terminal.
  assert.equal(await tab.evaluate(() => window.opener).catch(() => null), null);
  await tab.close();
  await page.waitForFunction(() => document.querySelector(".xterm-host canvas").style.cursor === "");
  const refused = await page.evaluate(async () => {
    const { invoke } = await import(new URL("bridge.js", location.href).href);
    return invoke("open_url", { url: "file:///etc/passwd" }).then(
      () => "opened",
      (e) => e.message,
    );
  });
  assert.equal(refused, "open_url: only http and https addresses are opened");
});

test("Ctrl+click on a program's hyperlink opens its address, not its text", async () => {
  await fresh();
  await start("printf 'read \\033]8;;https://example.invalid/manual\\033\\\\the manual\\033]8;;\\033\\\\ now\\n'");
  const row = await waitLine(page, "read the manual now");
  const at = await cellCentre(page, row, 9);
  await page.mouse.move(at.x, at.y);
  await page.keyboard.down("Control");
  await page.waitForFunction(() => document.querySelector(".xterm-host canvas").style.cursor === "pointer");
  await session.browser.context.route("https://example.invalid/**", (route) => route.fulfill({ body: "<title>manual</title>", contentType: "text/html" }));
  const opened = session.browser.context.waitForEvent("page");
  await page.mouse.click(at.x, at.y);
  await page.keyboard.up("Control");
  const tab = await opened;
  await tab.waitForLoadState();
  assert.equal(tab.url(), "https://example.invalid/manual");
  await tab.close();
  // Past the link's text nothing is offered.
  const after = await cellCentre(page, row, 17);
  await page.mouse.move(after.x, after.y);
  await page.keyboard.down("Control");
  await new Promise((r) => setTimeout(r, 200));
  assert.equal(await page.evaluate(() => document.querySelector(".xterm-host canvas").style.cursor), "");
  await page.keyboard.up("Control");
});

test("Shift+drag selects while a program takes the mouse, and reports nothing to it", async () => {
  await fresh();
  await start(`sh -c 'printf "drag-me here\\\\n\\\\033[?1000h"; sleep 4; printf "\\\\033[?1000l"'`);
  await waitScreen(page, (_, s) => s.mouse_mode > 0);
  const row = await waitLine(page, "drag-me here");
  const writes = socket.sent.filter((m) => m.cmd === "shell_write").length;
  const from = await cellCentre(page, row, 0);
  const to = await cellCentre(page, row, 6);
  await page.keyboard.down("Shift");
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(to.x, to.y);
  await page.mouse.up();
  await page.keyboard.up("Shift");
  await page.keyboard.press("Control+Shift+C");
  await waitClipboard("drag-me");
  assert.equal(socket.sent.filter((m) => m.cmd === "shell_write").length, writes);
  await waitScreen(page, (l, s) => s.mouse_mode === 0 && l.filter((x) => x === "~ %").length === 1);
});
