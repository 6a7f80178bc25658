// The window around the terminal: selection and copy, themes kept between runs, the fallback
// outside the application.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { readFile } from "node:fs/promises";
import { extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";
import { openSession, closeSession, waitReady, waitScreen, waitLine, run, canvasPixel, cellCentre, screen, hex, invoke } from "./harness.mjs";

let session, host, browser, page;

before(async () => ({ host, browser, page } = session = await openSession()));
after(() => closeSession(session));

async function fresh() {
  await page.goto(host.url);
  await waitReady(page);
}

// The colour at the middle of a cell with no glyph in it.
async function cellColour(row, col) {
  const { snapshot } = await screen(page);
  const box = await page.locator(".xterm-host canvas").boundingBox();
  return canvasPixel(page, ((col + 0.5) * box.width) / snapshot.cols, ((row + 0.5) * box.height) / snapshot.rows);
}

async function waitColour(row, col, want) {
  const end = Date.now() + 5000;
  let got;
  while (Date.now() < end) {
    got = await cellColour(row, col);
    if (got.every((v, i) => Math.abs(v - want[i]) <= 1)) return;
    await new Promise((r) => setTimeout(r, 30));
  }
  assert.deepEqual(got, want, `cell ${row},${col}`);
}

test("a dragged selection is highlighted and copied", async () => {
  await fresh();
  await run(page, "echo copy me please");
  const row = await waitLine(page, "copy me please");
  const from = await cellCentre(page, row, 0);
  const to = await cellCentre(page, row, 6);
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(to.x, to.y);
  await page.mouse.up();
  // The blank between the words is painted in the selection colour (cobalt's --term-sel).
  await waitColour(row, 4, hex("#65619a"));
  await page.keyboard.press("Control+Shift+C");
  await page.waitForFunction(async () => (await navigator.clipboard.readText()) === "copy me");

  // Across rows: the rest of the first row and the start of the last, without trailing blanks.
  const start = await cellCentre(page, row - 1, 4);
  const end = await cellCentre(page, row, 3);
  await page.mouse.move(start.x, start.y);
  await page.mouse.down();
  await page.mouse.move(end.x, end.y);
  await page.mouse.up();
  await page.keyboard.press("Control+Shift+C");
  await page.waitForFunction(async () => (await navigator.clipboard.readText()) === "echo copy me please\ncopy");

  // A key clears the selection; plain Ctrl+C stays an interrupt.
  await page.keyboard.type("z");
  await waitColour(row, 4, hex("#0a1030"));
  await page.keyboard.press("Control+c");
  await waitLine(page, "~ % z^C");

  // Ctrl+Shift+V pastes the clipboard into the line, where it waits for Enter.
  await page.evaluate(() => navigator.clipboard.writeText("echo pasted\n"));
  await page.keyboard.press("Control+Shift+V");
  await waitLine(page, "~ % echo pasted");
  await page.keyboard.press("Enter");
  await waitLine(page, "pasted");
});

test("a chosen theme repaints the terminal and is kept after a reload", async () => {
  await page.evaluate(() => localStorage.clear());
  await fresh();
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), "cobalt");
  assert.equal(await page.locator(".theme-select").inputValue(), "cobalt");
  const { snapshot } = await screen(page);
  const empty = [snapshot.rows - 1, snapshot.cols - 1];
  await waitColour(...empty, hex("#0a1030"));

  await page.selectOption(".theme-select", "dracula");
  await waitColour(...empty, hex("#21222c"));
  if (process.env.BALGIN_E2E_SHOTS) await page.screenshot({ path: `${process.env.BALGIN_E2E_SHOTS}/dracula.png` });
  await fresh();
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), "dracula");
  assert.equal(await page.locator(".theme-select").inputValue(), "dracula");
  assert.equal(await page.evaluate(() => localStorage.getItem("balgin-theme")), "dracula");
  await waitColour(...empty, hex("#21222c"));

  // A name from elsewhere (the settings file edited by hand) is applied as it is, and the base
  // values show.
  const { settings } = await invoke(page, "get_settings");
  assert.equal(settings.theme, "dracula", "the choice went into the settings file");
  await invoke(page, "set_settings", { settings: { ...settings, theme: "no-such-theme" } });
  await fresh();
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), "no-such-theme");
  await waitColour(...empty, hex("#f6f7f9"));
  await page.selectOption(".theme-select", "cobalt");
});

// The theme's text colour as the canvas paints it.
const textColour = () =>
  page.evaluate(() => {
    const ctx = document.createElement("canvas").getContext("2d");
    ctx.fillStyle = getComputedStyle(document.documentElement).getPropertyValue("--text").trim();
    return ctx.fillStyle;
  });

test("a cluster is painted in one cell, and a reversed screen in the theme's swapped colours", async () => {
  await page.evaluate(() => localStorage.clear());
  await fresh();
  const fg = hex(await textColour());
  const bg = hex("#0a1030");
  // e and a combining acute, then a full block: the block lands in the next cell, not after
  // the mark as if it were a character of its own. Then the screen is reversed until a line is
  // typed.
  await run(page, "sh -c \"printf 'e\\314\\201\\342\\226\\210\\n\\033[?5h'; read x; printf '\\033[?5l'\"");
  const row = await waitLine(page, "e\u0301\u2588");
  const { snapshot } = await screen(page);
  const empty = [snapshot.rows - 1, snapshot.cols - 1];
  // What was the background is now the text colour, and the block is drawn in the background's.
  await waitColour(...empty, fg);
  await waitColour(row, 1, bg);
  await waitColour(row, 2, fg);
  // Set back when the program puts it back.
  await page.keyboard.press("Enter");
  await waitColour(...empty, bg);
  await waitColour(row, 1, fg);
  await waitColour(row, 2, bg);
});

test("outside the application the chrome shows the fallback", async () => {
  const dir = fileURLToPath(new URL("..", import.meta.url));
  const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css" };
  const server = createServer(async (req, res) => {
    const path = normalize(join(dir, new URL(req.url, "http://x").pathname === "/" ? "index.html" : new URL(req.url, "http://x").pathname));
    try {
      const body = await readFile(path);
      res.writeHead(200, { "content-type": types[extname(path)] || "application/octet-stream" });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  try {
    const plain = await browser.context.newPage();
    await plain.goto(`http://127.0.0.1:${server.address().port}/`);
    await waitReady(plain);
    assert.equal(await plain.locator("pre.term").textContent(), "Balgin — runs in the native app.");
    assert.equal(await plain.locator("canvas").count(), 0);
    assert.equal(await plain.locator(".brand").textContent(), "Balgin");
    assert.match(await plain.locator(".statusbar").textContent(), /control plane: intrinsic.*shell · direct/);
    await plain.close();
  } finally {
    server.close();
  }
});
