// The terminal inside its frame: the padding around the grid, the cursor shapes and the marks at
// every prompt, against the development host and the real core.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { openSession, closeSession, waitReady, screen, invoke, run, cellCentre, waitLine } from "./harness.mjs";

let session, host, page;

before(async () => ({ host, page } = session = await openSession()));
after(() => closeSession(session));

async function fresh() {
  await page.goto(host.url);
  await waitReady(page);
}

const boxes = () =>
  page.evaluate(() => {
    const h = document.querySelector(".xterm-host").getBoundingClientRect();
    const c = document.querySelector(".xterm-host canvas").getBoundingClientRect();
    return { host: [h.left, h.top, h.right, h.bottom], canvas: [c.left, c.top, c.right, c.bottom] };
  });

test("the grid keeps clear of the frame on every side, at any window size", async () => {
  for (const [width, height] of [[800, 500], [641, 377]]) {
    await page.setViewportSize({ width, height });
    await fresh();
    await page.waitForFunction(async () => {
      const host = document.querySelector(".xterm-host");
      const canvas = host.querySelector("canvas");
      return canvas && canvas.getBoundingClientRect().right <= host.getBoundingClientRect().right;
    });
    const { host: h, canvas: c } = await boxes();
    assert.ok(c[0] - h[0] >= 6, `left gap at ${width}x${height}: ${c[0] - h[0]}`);
    assert.ok(c[1] - h[1] >= 4, `top gap at ${width}x${height}: ${c[1] - h[1]}`);
    assert.ok(h[2] - c[2] >= 6, `right gap at ${width}x${height}: ${h[2] - c[2]}`);
    assert.ok(h[3] - c[3] >= 4, `bottom gap at ${width}x${height}: ${h[3] - c[3]}`);
    // The core's grid is the one the canvas shows.
    const { snapshot } = await screen(page);
    const cellW = (c[2] - c[0]) / snapshot.cols;
    assert.ok(h[2] - c[2] - 8 < cellW, "no whole column is left unused beside the padding");
  }
});

// The colour at (dx, dy) pixels from the cursor cell's top left corner.
async function atCursor(dx, dy) {
  const { snapshot } = await screen(page);
  const [r, c] = snapshot.cursor;
  const centre = await cellCentre(page, r, c);
  const box = await page.locator(".xterm-host canvas").boundingBox();
  const w = box.width / snapshot.cols;
  const h = box.height / snapshot.rows;
  return page.evaluate(
    ([x, y]) => {
      const canvas = document.querySelector(".xterm-host canvas");
      const ratio = canvas.width / parseFloat(canvas.style.width);
      const d = canvas.getContext("2d").getImageData(Math.floor(x * ratio), Math.floor(y * ratio), 1, 1).data;
      return "#" + [d[0], d[1], d[2]].map((v) => v.toString(16).padStart(2, "0")).join("");
    },
    [centre.x - box.x - w / 2 + dx, centre.y - box.y - h / 2 + dy],
  );
}

test("the settings' cursor is drawn until a program asks for its own", async () => {
  const { settings } = await invoke(page, "get_settings");
  try {
    await invoke(page, "set_settings", { settings: { ...settings, cursor_shape: "underline", cursor_blink: false } });
    await fresh();
    await page.focus(".xterm-host");
    const colour = (name) => page.evaluate((name) => getComputedStyle(document.documentElement).getPropertyValue(name).trim(), name);
    const cursor = await colour("--term-cursor");
    const bg = await colour("--bg");
    const { snapshot } = await screen(page);
    const box = await page.locator(".xterm-host canvas").boundingBox();
    const h = box.height / snapshot.rows;
    // An underline: its bottom edge in the cursor's colour, its middle left as the background;
    // steady, so the same after more than a blink's period.
    for (let i = 0; i < 3; i++) {
      assert.equal(await atCursor(2, h - 1), cursor, `underline, look ${i}`);
      assert.equal(await atCursor(2, h / 2), bg, `underline's middle, look ${i}`);
      await new Promise((ok) => setTimeout(ok, 300));
    }
    // A program's steady block (DECSCUSR 2) stands over the settings' choice.
    await run(page, "printf '\\033[2 q'");
    const deadline = Date.now() + 5000;
    while ((await atCursor(2, h / 2)) !== cursor && Date.now() < deadline) await new Promise((ok) => setTimeout(ok, 100));
    assert.equal(await atCursor(2, h / 2), cursor, "the program's block");
  } finally {
    await invoke(page, "set_settings", { settings });
  }
});

// The view's first row, as the screen copy shows it (reading the core's screen would bring the
// view back to the live screen).
const topRow = () => page.evaluate(() => (document.querySelector(".term-mirror")?.innerText ?? "").split("\n")[0].replace(/\s+$/, ""));

async function waitTop(want) {
  try {
    await page.waitForFunction((want) => (document.querySelector(".term-mirror")?.innerText ?? "").split("\n")[0].trimEnd() === want, want, { timeout: 5000 });
  } catch {
    assert.fail(`the view's top is ${JSON.stringify(await topRow())}, not ${JSON.stringify(want)}`);
  }
}

// Runs a line and waits until it has ended and its prompt is back.
async function runAndWait(line) {
  const before = await page.evaluate(() => {
    if (window.endedLines === undefined) {
      window.endedLines = 0;
      document.querySelector(".xterm-host").addEventListener("balgin:ended", () => (window.endedLines += 1));
    }
    return window.endedLines;
  });
  await run(page, line);
  await page.waitForFunction((n) => window.endedLines > n, before);
}

test("prompt jumps land on prompts; a failed command's prompt says its status; its output can be selected", async () => {
  await page.setViewportSize({ width: 800, height: 500 });
  await fresh();
  await page.evaluate(() => navigator.clipboard.writeText("before"));
  await runAndWait("echo one; seq 1 40");
  await runAndWait("cd /no-such-folder");
  await runAndWait("echo three; seq 101 140");
  await page.focus(".xterm-host");
  // Up from the live screen: the newest command's prompt, then the older ones, then no further.
  for (const want of ["~ % echo three; seq 101 140", "~ % cd /no-such-folder", "~ % echo one; seq 1 40", "~ % echo one; seq 1 40"]) {
    await page.keyboard.press("Control+Shift+ArrowUp");
    await waitTop(want);
  }
  // The first command's output, selected by the shortcut and copied.
  await page.keyboard.press("Control+Shift+O");
  await page.keyboard.press("Control+Shift+C");
  const want = ["one", ...Array.from({ length: 40 }, (_, i) => String(i + 1))].join("\n");
  await page.waitForFunction(async (want) => (await navigator.clipboard.readText()) === want, want, { timeout: 5000 }).catch(async () => {
    assert.fail(`copied ${JSON.stringify(await page.evaluate(() => navigator.clipboard.readText()))}`);
  });
  // Down again, and past the last command back to the live screen.
  await page.keyboard.press("Control+Shift+ArrowDown");
  await waitTop("~ % cd /no-such-folder");
  // The failed command's prompt is marked with its status; the others are marked plainly.
  await page.waitForFunction(() => document.querySelector(".prompt-status")?.textContent === "exit status 2", null, { timeout: 5000 }).catch(async () => {
    assert.fail(`the gutter shows ${await page.evaluate(() => document.querySelector(".prompt-marks").outerHTML)}`);
  });
  assert.equal(await page.locator(".prompt-mark.failed").count(), 1);
  assert.ok((await page.locator(".prompt-mark").count()) >= 2);
  await page.keyboard.press("Control+Shift+ArrowDown");
  await waitTop("~ % echo three; seq 101 140");
  await page.keyboard.press("Control+Shift+ArrowDown");
  await page.waitForFunction(() => (document.querySelector(".term-mirror")?.innerText ?? "").trimEnd().endsWith("~ %"));
  // A click in the gutter beside a line of output selects that command's output.
  const { snapshot } = await screen(page);
  const row = await waitLine(page, "120");
  const at = await cellCentre(page, row, 0);
  const box = await page.locator(".xterm-host canvas").boundingBox();
  await page.mouse.click(box.x - 4, at.y);
  await page.keyboard.press("Control+Shift+C");
  const three = ["three", ...Array.from({ length: 40 }, (_, i) => String(101 + i))].join("\n");
  await page.waitForFunction(async (want) => (await navigator.clipboard.readText()) === want, three, { timeout: 5000 }).catch(async () => {
    assert.fail(`copied ${JSON.stringify(await page.evaluate(() => navigator.clipboard.readText()))} (${snapshot.rows} rows)`);
  });
});

test("the scrollbar shows while the view scrolls, and its thumb drags the view", async () => {
  await page.setViewportSize({ width: 800, height: 500 });
  await fresh();
  const bar = page.locator(".term-scrollbar");
  // Nothing to scroll yet: no scrollbar.
  assert.equal(await bar.evaluate((e) => getComputedStyle(e).visibility), "hidden");
  await runAndWait("seq 1 200");
  await page.focus(".xterm-host");
  assert.equal(await bar.evaluate((e) => e.classList.contains("shown")), false);
  await page.keyboard.press("Shift+PageUp");
  await page.waitForFunction(() => document.querySelector(".term-scrollbar").classList.contains("shown"), null, { timeout: 5000 }).catch(async () => {
    assert.fail(`${await bar.evaluate((e) => e.outerHTML)} top ${await topRow()}`);
  });
  // Scrolled back a screen: the thumb is off the bottom of the track.
  const place = () =>
    page.evaluate(() => {
      const track = document.querySelector(".term-scrollbar").getBoundingClientRect();
      const t = document.querySelector(".term-scrollbar-thumb").getBoundingClientRect();
      return { track: [track.top, track.bottom, track.left + track.width / 2], thumb: [t.top, t.bottom] };
    });
  let p = await place();
  assert.ok(p.thumb[1] < p.track[1] - 1 && p.thumb[0] > p.track[0], JSON.stringify(p));
  // It goes a while after the view stops.
  await page.waitForFunction(() => !document.querySelector(".term-scrollbar").classList.contains("shown"), null, { timeout: 5000 });
  // Dragged to the top, the view shows the first lines.
  p = await place();
  await page.mouse.move(p.track[2], (p.thumb[0] + p.thumb[1]) / 2);
  await page.mouse.down();
  await page.mouse.move(p.track[2], p.track[0] - 50, { steps: 5 });
  await page.mouse.up();
  await waitTop("Balgin — type to run; ✦ Assistant resolves natural language.");
  // And to the bottom, the live screen again.
  p = await place();
  await page.mouse.move(p.track[2], (p.thumb[0] + p.thumb[1]) / 2);
  await page.mouse.down();
  await page.mouse.move(p.track[2], p.track[1] + 50, { steps: 5 });
  await page.mouse.up();
  await page.waitForFunction(() => (document.querySelector(".term-mirror")?.innerText ?? "").trimEnd().endsWith("~ %"));
});
