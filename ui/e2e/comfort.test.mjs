// Search, pastes held for Enter, settings and titles, against the development host and the real
// core.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync, readFileSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import { openSession, closeSession, waitReady, invoke, screen, waitScreen, waitLine, run, paste, cellCentre } from "./harness.mjs";

let session, host, page;

before(async () => ({ host, page } = session = await openSession()));
after(() => closeSession(session));

async function fresh() {
  await page.goto(host.url);
  await waitReady(page);
}

const mirror = () => page.evaluate(() => document.querySelector(".term-mirror")?.innerText ?? "");

test("search finds a line 5,000 lines back, marks it and scrolls the view to it", async () => {
  await fresh();
  await run(page, "echo Needle-In-The-Scrollback; seq 1 5000");
  await waitLine(page, "5000");
  await waitLine(page, "~ %");
  await page.keyboard.press("Control+Shift+F");
  const box = page.getByRole("textbox", { name: "Find in the terminal" });
  await box.waitFor();
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute("aria-label")), "Find in the terminal");
  // Ignoring case by default; the echoed command line matches as well as its output.
  await page.keyboard.type("needle-in");
  await page.waitForFunction(() => document.querySelector(".search-count")?.textContent === "2 of 2");
  // The newest is current: the command line, now 5,001 lines up.
  await page.waitForFunction(() => document.querySelector(".search-mark.current"));
  await page.waitForFunction(() => document.querySelector(".term-mirror")?.innerText.includes("% echo Needle-In-The-Scrollback"), null, { timeout: 5000 });
  // Enter goes up to the older match: the output line itself.
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => document.querySelector(".search-count")?.textContent === "1 of 2");
  await page.waitForFunction(() => /^Needle-In-The-Scrollback$/m.test(document.querySelector(".term-mirror")?.innerText ?? ""), null, { timeout: 5000 });
  // Shift+Enter comes back down, round to the newest.
  await page.keyboard.press("Shift+Enter");
  await page.waitForFunction(() => document.querySelector(".search-count")?.textContent === "2 of 2");
  // Matching case finds none; a broken expression says why.
  await page.getByRole("button", { name: "Match case" }).click();
  await page.waitForFunction(() => document.querySelector(".search-count")?.textContent === "no matches");
  await page.getByRole("button", { name: "Match case" }).click();
  await page.getByRole("button", { name: "Regular expression" }).click();
  await box.fill("^4999$");
  await page.waitForFunction(() => document.querySelector(".search-count")?.textContent === "1 of 1");
  await box.fill("(");
  await page.waitForFunction(() => /^invalid regular expression/.test(document.querySelector(".search-count")?.textContent ?? ""));
  // Esc closes the bar and gives the keyboard back to the terminal.
  await page.keyboard.press("Escape");
  assert.equal(await page.locator(".search-bar").count(), 0);
  assert.equal(await page.locator(".search-mark").count(), 0);
  assert.equal(await page.evaluate(() => document.activeElement.className), "xterm-host");
  assert.ok((await mirror()).length > 0);
});

test("a pasted text of several lines waits for Enter, then its lines run in turn", async () => {
  await fresh();
  await paste(page, "echo first\necho second\n");
  await waitLine(page, "~ % [2 lines] echo first↵echo second");
  // Nothing ran: no output comes while the lines wait.
  await new Promise((r) => setTimeout(r, 300));
  const { lines } = await screen(page);
  assert.ok(!lines.includes("first"), lines.join("\n"));
  await page.keyboard.press("Enter");
  const done = await waitScreen(page, (l) => l.includes("second") && l.filter((x) => x === "~ %").length === 1);
  const at = done.lines.indexOf("~ % echo first");
  assert.deepEqual(done.lines.slice(at, at + 5), ["~ % echo first", "first", "~ % echo second", "second", "~ %"]);
});

test("the title bar shows a program's title while it runs, and Balgin's own after", async () => {
  await fresh();
  await run(page, "sh -c 'printf \"\\033]2;Busy Title\\007\"; sleep 1'");
  await page.waitForFunction(() => document.title === "Busy Title" && document.querySelector(".program-title")?.textContent === "Busy Title", null, { timeout: 5000 });
  assert.equal(await page.locator(".tag").isHidden(), true);
  await page.waitForFunction(() => document.title === "Balgin", null, { timeout: 5000 });
  assert.equal(await page.locator(".program-title").isHidden(), true);
  assert.equal(await page.locator(".tag").isVisible(), true);
});

test("settings: the panel writes settings.json, a bad file is named in a notice with the defaults", async () => {
  const dir = join(host.home, ".config", "dev.balgin.Balgin");
  const file = join(dir, "settings.json");
  await fresh();
  await page.keyboard.press("Control+,");
  const before = (await screen(page)).snapshot;
  const dialog = page.getByRole("dialog", { name: "Settings" });
  await dialog.waitFor();
  await dialog.getByLabel("Font size").fill("16");
  await dialog.getByLabel("Theme").selectOption("nord");
  await dialog.getByLabel("Scrollback lines").fill("2000");
  await dialog.getByRole("button", { name: "Save" }).click();
  await dialog.waitFor({ state: "detached" });
  const stored = JSON.parse(readFileSync(file, "utf8"));
  assert.equal(stored.font_size, 16);
  assert.equal(stored.theme, "nord");
  assert.equal(stored.scrollback_lines, 2000);
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), "nord");
  assert.equal(await page.evaluate(() => document.activeElement.className), "xterm-host");
  // The larger font takes effect at once: fewer, larger cells fill the same pane.
  const after = await waitScreen(page, (l, snap) => snap.rows < before.rows && snap.cols < before.cols);
  assert.ok(after.snapshot.rows < before.rows, `${before.rows} -> ${after.snapshot.rows} rows`);
  // A value the core refuses is shown in the panel and nothing is written.
  await page.keyboard.press("Control+,");
  await dialog.waitFor();
  await dialog.getByLabel("Font size").fill("99");
  await dialog.getByRole("button", { name: "Save" }).click();
  await page.waitForFunction(() => document.querySelector(".settings-error")?.textContent === '"font_size" must be an integer from 8 to 32');
  await page.keyboard.press("Escape");
  assert.equal(JSON.parse(readFileSync(file, "utf8")).font_size, 16);
  // A file broken by hand: one notice at start, the defaults in force.
  mkdirSync(dir, { recursive: true });
  writeFileSync(file, '{"font_size": "large"}');
  await fresh();
  const notice = page.getByRole("alert").filter({ hasText: "settings.json" });
  await notice.waitFor();
  assert.equal(await notice.textContent(), `balgin: ${file}: "font_size" must be an integer from 8 to 32 — using the defaults`);
  const answer = await invoke(page, "get_settings");
  assert.equal(answer.settings.font_size, 13);
  writeFileSync(file, "{}");
});

test("a link that cannot be opened is named in a notice over the terminal", async () => {
  await fresh();
  await page.evaluate(async () => {
    const bridge = await import(new URL("bridge.js", location.href).href);
    await bridge.openUrl("ftp://example.org/x").catch(() => {});
  });
  const notice = page.getByRole("alert").filter({ hasText: "cannot open" });
  await notice.waitFor();
  assert.equal(await notice.textContent(), "balgin: cannot open ftp://example.org/x: only http and https addresses are opened");
});

test("with copy on select a dragged selection goes to the clipboard as well", async () => {
  await fresh();
  const { settings } = await invoke(page, "get_settings");
  await invoke(page, "set_settings", { settings: { ...settings, copy_on_select: true } });
  await fresh();
  await page.evaluate(() => navigator.clipboard.writeText("before"));
  await run(page, "echo select me please");
  const row = await waitLine(page, "select me please");
  const from = await cellCentre(page, row, 0);
  const to = await cellCentre(page, row, 8);
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(to.x, to.y);
  await page.mouse.up();
  await page.waitForFunction(async () => (await navigator.clipboard.readText()) === "select me");
  // The middle button pastes the selection into the line (the page's own primary selection in a
  // browser tab), where it waits for Enter.
  await page.mouse.click(to.x, to.y + 40, { button: "middle" });
  await waitLine(page, "~ % select me");
  await page.keyboard.press("Control+u");
  await invoke(page, "set_settings", { settings: { ...settings, copy_on_select: false } });
});
