// Readable colours on screen in every theme, and a window the keyboard and screen readers can
// use: focus after choosing a theme, the tabs, the window's keys, the live region, font size, and
// axe's audit of the page in every theme.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { readFileSync } from "node:fs";
import { openSession, closeSession, waitReady, waitLine, run, canvasPixel, cellCentre, screen } from "./harness.mjs";
import { contrast, isLight } from "../colour.js";
import { THEMES } from "../themes.js";

let session, host, page;

before(async () => ({ host, page } = session = await openSession()));
after(() => closeSession(session));

async function fresh() {
  await page.goto(host.url);
  await waitReady(page);
  await page.waitForFunction(() => document.activeElement?.className === "xterm-host");
}

const activeClass = () => page.evaluate(() => document.activeElement?.className ?? "");
const rgb = ([r, g, b]) => ({ r, g, b });

// The centres of the given cells, read from the canvas in one go, as [r, g, b].
async function cellPixels(cells) {
  const { snapshot } = await screen(page);
  return page.evaluate(
    ([cells, cols, rows]) => {
      const canvas = document.querySelector(".xterm-host canvas");
      const ratio = canvas.width / parseFloat(canvas.style.width);
      const w = parseFloat(canvas.style.width) / cols;
      const h = parseFloat(canvas.style.height) / rows;
      const ctx = canvas.getContext("2d");
      return cells.map(([r, c]) => [...ctx.getImageData(Math.floor((c + 0.5) * w * ratio), Math.floor((r + 0.5) * h * ratio), 1, 1).data.slice(0, 3)]);
    },
    [cells, snapshot.cols, snapshot.rows],
  );
}

async function chooseTheme(name) {
  await page.selectOption(".theme-select", name);
  const want = await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue("--bg").trim());
  // Repainted once the empty bottom-right corner shows the new background.
  await page.waitForFunction((want) => {
    const canvas = document.querySelector(".xterm-host canvas");
    const d = canvas.getContext("2d").getImageData(canvas.width - 2, canvas.height - 2, 1, 1).data;
    return "#" + [d[0], d[1], d[2]].map((v) => v.toString(16).padStart(2, "0")).join("") === want;
  }, want);
}

test("the sixteen colours read as the theme means them, in every theme", async () => {
  await fresh();
  // Each colour as a two-cell block of background, after a marker to find the line by.
  const blocks = Array.from({ length: 16 }, (_, i) => `\\033[${i < 8 ? 40 + i : 92 + i}m  \\033[0m `).join("");
  await run(page, `printf 'M${blocks}\\n'`);
  const row = await waitLine(page, "M");
  const cells = [...Array.from({ length: 16 }, (_, i) => [row, 1 + 3 * i]), [row, 60]];
  const failures = [];
  for (const name of THEMES) {
    await chooseTheme(name);
    const pixels = await cellPixels(cells);
    const bg = rgb(pixels[16]);
    const want = await page.evaluate(() => Array.from({ length: 16 }, (_, i) => getComputedStyle(document.documentElement).getPropertyValue(`--ansi-${i}`).trim()));
    const hex = (p) => "#" + p.map((v) => v.toString(16).padStart(2, "0")).join("");
    pixels.slice(0, 16).forEach((p, i) => {
      if (hex(p) !== want[i]) failures.push(`${name}: colour ${i} painted ${hex(p)}, theme says ${want[i]}`);
    });
    const least = (i) => {
      if ([1, 2, 3, 4, 5, 6, 9, 10, 11, 12, 13, 14].includes(i)) return 4.5;
      if (i === 8) return 3;
      if (i === 0) return isLight(bg) ? 4.5 : 0;
      return isLight(bg) ? 0 : 4.5; // 7 and 15
    };
    pixels.slice(0, 16).forEach((p, i) => {
      const ratio = contrast(rgb(p), bg);
      if (ratio < least(i)) failures.push(`${name}: colour ${i} at ${ratio.toFixed(2)}:1`);
    });
  }
  assert.deepEqual(failures, []);
  await chooseTheme("cobalt");
});

test("after a theme is picked the keys go to the shell", async () => {
  await fresh();
  await page.selectOption(".theme-select", "nord");
  await page.waitForFunction(() => document.activeElement?.className === "xterm-host");
  await run(page, "echo typed after nord");
  await waitLine(page, "typed after nord");
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), "nord");

  // By keyboard: an arrow on the selector picks the next theme and hands the keys back.
  await page.focus(".theme-select");
  await page.keyboard.press("ArrowDown");
  await page.waitForFunction(() => document.activeElement?.className === "xterm-host");
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), "ocean");
  // Escape leaves the selector without choosing.
  await page.focus(".theme-select");
  await page.keyboard.press("Escape");
  assert.equal(await activeClass(), "xterm-host");
  await run(page, "echo still the shell");
  await waitLine(page, "still the shell");
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), "ocean");
  await page.selectOption(".theme-select", "cobalt");
});

test("tabs, F6 and Ctrl+Shift+A", async () => {
  await fresh();
  const tabs = () =>
    page.evaluate(() =>
      [...document.querySelectorAll('[role="tab"]')].map((t) => [t.dataset.mode, t.getAttribute("aria-selected"), t.tabIndex, t.getAttribute("aria-controls")]),
    );
  assert.deepEqual(await tabs(), [
    ["shell", "true", 0, "terminal-panel"],
    ["assistant", "false", -1, "terminal-panel"],
  ]);
  assert.equal(await page.getAttribute("#terminal-panel", "role"), "tabpanel");
  assert.equal(await page.getAttribute("#terminal-panel", "aria-labelledby"), "tab-shell");

  // F6 leaves the terminal for the selected tab; Tab would stay the shell's.
  await page.keyboard.press("F6");
  assert.equal(await page.evaluate(() => document.activeElement.id), "tab-shell");
  await page.keyboard.press("ArrowRight");
  assert.equal(await page.evaluate(() => document.activeElement.id), "tab-assistant");
  assert.deepEqual(await tabs(), [
    ["shell", "false", -1, "terminal-panel"],
    ["assistant", "true", 0, "terminal-panel"],
  ]);
  assert.match(await page.textContent(".statusbar"), /assistant · gated/);
  await page.keyboard.press("ArrowRight"); // wraps round
  assert.equal(await page.evaluate(() => document.activeElement.id), "tab-shell");
  await page.keyboard.press("End");
  assert.equal(await page.evaluate(() => document.activeElement.id), "tab-assistant");
  await page.keyboard.press("F6");
  assert.equal(await activeClass(), "xterm-host");

  // Ctrl+Shift+A toggles the mode without leaving the terminal, and sends nothing to it.
  await page.keyboard.press("Control+Shift+A");
  assert.match(await page.textContent(".statusbar"), /shell · direct/);
  assert.equal(await activeClass(), "xterm-host");
  await run(page, "echo back in shell");
  await waitLine(page, "back in shell");
  await page.keyboard.press("Control+Shift+A");
  assert.match(await page.textContent(".statusbar"), /assistant · gated/);
  await page.keyboard.press("Control+Shift+A");

  // Tab is the terminal's own key: the focus stays.
  await page.keyboard.press("Tab");
  assert.equal(await activeClass(), "xterm-host");
});

test("focus ring and the hollow cursor", async () => {
  await fresh();
  const ring = await page.evaluate(() => getComputedStyle(document.querySelector(".xterm-host")).outlineStyle);
  assert.equal(ring, "solid");
  const { snapshot } = await screen(page);
  const [r, c] = snapshot.cursor;
  const cursor = await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue("--term-cursor").trim());
  const bg = await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue("--bg").trim());
  const toHex = (p) => "#" + p.map((v) => v.toString(16).padStart(2, "0")).join("");
  await page.focus(".theme-select");
  // Unfocused: the cell's edge carries the cursor colour, its middle the background.
  const centre = await cellCentre(page, r, c);
  const box = await page.locator(".xterm-host canvas").boundingBox();
  const w = box.width / snapshot.cols;
  await page.waitForFunction(
    ([x, y, want]) => {
      const canvas = document.querySelector(".xterm-host canvas");
      const ratio = canvas.width / parseFloat(canvas.style.width);
      const d = canvas.getContext("2d").getImageData(Math.floor(x * ratio), Math.floor(y * ratio), 1, 1).data;
      return "#" + [d[0], d[1], d[2]].map((v) => v.toString(16).padStart(2, "0")).join("") === want;
    },
    [centre.x - box.x - w / 2 + 0.5, centre.y - box.y, cursor],
  );
  assert.equal(toHex(await canvasPixel(page, centre.x - box.x, centre.y - box.y)), bg);
});

test("new output reaches the live region and the screen copy", async () => {
  await fresh();
  const host = page.locator(".xterm-host");
  assert.equal(await host.getAttribute("role"), "application");
  assert.equal(await host.getAttribute("aria-label"), "Terminal");
  assert.equal(await page.locator("h1").textContent(), "Balgin");
  assert.equal(await page.getAttribute(".term-live", "aria-live"), "polite");
  await run(page, "echo spoken words");
  await page.waitForFunction(() => document.querySelector(".term-live").textContent.includes("spoken words"));
  const live = await page.textContent(".term-live");
  assert.doesNotMatch(live, /\x1b/, "no escape sequences");
  // A flood of output is a few announcements of whole lines, not one per line.
  await run(page, "seq 1 300");
  await waitLine(page, "300");
  // The command line itself holds "300", so wait for the output's own last line to be announced;
  // the screen copy is refreshed in the same step.
  await page.waitForFunction(() =>
    [...document.querySelectorAll(".term-live > div")].some((d) => d.textContent.split("\n").includes("300")),
  );
  const notes = await page.evaluate(() => [...document.querySelectorAll(".term-live > div")].map((d) => d.textContent));
  assert.ok(notes.length < 10, `${notes.length} announcements`);
  // Whole lines only: the output, the command lines and the earlier output, never a piece.
  const said = notes.join("\n").split("\n");
  assert.ok(said.every((l) => /^\d+$|%|^spoken words$|^Balgin — /.test(l)), notes.join(" | "));
  const mirror = await page.evaluate(() => [...document.querySelectorAll(".term-mirror > div")].map((d) => d.textContent));
  const { lines } = await screen(page);
  assert.equal(mirror.length, lines.length);
  assert.ok(mirror.includes("299"));
});

test("Ctrl+= and Ctrl+- change the font size, Ctrl+0 restores it, and it is remembered", async () => {
  await page.evaluate(() => localStorage.removeItem("balgin-font-size"));
  await fresh();
  const size = async () => (await screen(page)).snapshot;
  const start = await size();
  await page.keyboard.press("Control+=");
  await page.keyboard.press("Control+=");
  // Both steps taken: the size settles at the second one, not the first.
  await page.waitForFunction(() => localStorage.getItem("balgin-font-size") === "15");
  let bigger;
  for (let i = 0, last = null; i < 50; i++) {
    bigger = await size();
    if (bigger.cols < start.cols && last?.cols === bigger.cols && last?.rows === bigger.rows) break;
    last = bigger;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.ok(bigger.cols < start.cols && bigger.rows < start.rows, `${bigger.cols}x${bigger.rows}`);
  assert.equal(await page.evaluate(() => localStorage.getItem("balgin-font-size")), "15");
  await fresh();
  assert.equal((await size()).cols, bigger.cols);
  await page.keyboard.press("Control+0");
  let back;
  for (let i = 0; i < 50; i++) {
    back = await size();
    if (back.cols === start.cols) break;
    await new Promise((r) => setTimeout(r, 50));
  }
  assert.equal(back.cols, start.cols);
  await page.keyboard.press("Control+-");
  assert.equal(await page.evaluate(() => localStorage.getItem("balgin-font-size")), "12");
  await page.keyboard.press("Control+0");
  await run(page, "echo zoom keys sent nothing");
  await waitLine(page, "zoom keys sent nothing");
});

test("axe finds nothing to fix in any theme", async () => {
  await fresh();
  const require = createRequire(import.meta.url);
  // Evaluated rather than added as a script tag: the page's content policy allows no inline script.
  await page.evaluate(readFileSync(require.resolve("axe-core/axe.min.js"), "utf8"));
  const failures = [];
  for (const name of ["foundation", ...THEMES]) {
    await page.evaluate((name) => {
      document.documentElement.dataset.theme = name;
    }, name);
    // The page's colour transition must finish before colours are judged.
    await page.waitForTimeout(250);
    const { violations, checked } = await page.evaluate(async () => {
      const r = await window.axe.run(document);
      return {
        violations: r.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`),
        // The text contrast rule must have judged the chrome, not skipped it.
        checked: r.passes.find((p) => p.id === "color-contrast")?.nodes.length ?? 0,
      };
    });
    for (const v of violations) failures.push(`${name}: ${v}`);
    if (checked < 5) failures.push(`${name}: contrast judged on ${checked} elements only`);
  }
  assert.deepEqual(failures, []);
});

test("the terminal's menu is a keyboard menu axe finds nothing wrong with, in any theme", async () => {
  await fresh();
  const require = createRequire(import.meta.url);
  await page.evaluate(readFileSync(require.resolve("axe-core/axe.min.js"), "utf8"));
  // The menu key opens it.
  await page.keyboard.press("ContextMenu");
  // Nothing is selected, so Copy is unavailable and the focus starts on Paste.
  await page.waitForFunction(() => document.activeElement?.textContent === "Paste");
  await page.keyboard.press("ArrowDown");
  assert.equal(await page.evaluate(() => document.activeElement.textContent), "Select All");
  await page.keyboard.press("ArrowUp");
  await page.keyboard.press("ArrowUp");
  // Copy is skipped: the focus wraps round to the last item.
  assert.equal(await page.evaluate(() => document.activeElement.textContent), "Clear");
  const failures = [];
  for (const name of ["foundation", ...THEMES]) {
    await page.evaluate((name) => {
      document.documentElement.dataset.theme = name;
    }, name);
    await page.waitForTimeout(250);
    const violations = await page.evaluate(async () => (await window.axe.run(".term-menu")).violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`));
    for (const v of violations) failures.push(`${name}: ${v}`);
  }
  assert.deepEqual(failures, []);
  await page.keyboard.press("Escape");
  await page.waitForFunction(() => !document.querySelector(".term-menu") && document.activeElement?.className === "xterm-host");
});
