// Browser tests' fixtures: the development host serving this folder's page from disk with the
// real core, and Chromium driven through playwright-core with a fresh profile.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync, mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { createInterface } from "node:readline";
import { chromium } from "playwright-core";

const UI_DIR = fileURLToPath(new URL("..", import.meta.url));
export const CHROMIUM = process.env.BALGIN_CHROMIUM || "/usr/bin/chromium";
export const CHROMIUM_FLAGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

// Starts balgin-web on a free port in a scratch home; resolves with {url, home, stop}. With
// keepHome the home of an earlier host is used again and outlives this one (a restart).
export async function startHost({ home: given, keepHome = false } = {}) {
  if (!process.env.BALGIN_WEB) throw new Error("BALGIN_WEB must name the balgin-web executable");
  // The host runs in its scratch home, so a relative path is taken from here first.
  const bin = resolve(process.env.BALGIN_WEB);
  const home = given ?? mkdtempSync(join(tmpdir(), "balgin-e2e-"));
  mkdirSync(join(home, ".config"), { recursive: true });
  const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, ".config") };
  // The state directory (the kept history) defaults to one inside the scratch home.
  delete env.XDG_STATE_HOME;
  const child = spawn(bin, ["--ui", UI_DIR, "--port", "0"], {
    cwd: home,
    env,
    stdio: ["ignore", "pipe", "inherit"],
  });
  const url = await new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    lines.once("line", (line) => {
      const m = /^balgin: (http:\/\/\S+)$/.exec(line);
      if (m) resolve(m[1]);
      else reject(new Error(`unexpected first line from balgin-web: ${line}`));
    });
    child.once("exit", (code) => reject(new Error(`balgin-web exited with ${code}`)));
  });
  const stop = async () => {
    if (child.exitCode === null) {
      child.kill("SIGTERM");
      await new Promise((r) => child.once("exit", r));
    }
    if (!keepHome) rmSync(home, { recursive: true, force: true });
  };
  return { url, home, stop };
}

// Chromium with a fresh profile; the page may use the clipboard.
export async function startBrowser() {
  const profile = mkdtempSync(join(tmpdir(), "balgin-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_FLAGS,
    viewport: { width: 960, height: 640 },
  });
  await context.grantPermissions(["clipboard-read", "clipboard-write"]);
  const close = async () => {
    await context.close();
    rmSync(profile, { recursive: true, force: true });
  };
  return { context, close };
}

// One development host, one browser and one page for the tests of a file; `watch` also records
// the socket's frames. Close it with closeSession after the file's tests.
export async function openSession({ watch = false } = {}) {
  const host = await startHost();
  const browser = await startBrowser();
  const page = await browser.context.newPage();
  return { host, browser, page, socket: watch ? watchSocket(page) : undefined };
}

export async function closeSession(session) {
  await session?.browser?.close();
  await session?.host?.stop();
}

export async function waitReady(page) {
  await page.waitForFunction(() => document.documentElement.dataset.ready === "true", null, { timeout: 15000 });
}

// Calls a command through the page's own bridge. The answer crosses as JSON text: a snapshot
// is thousands of small objects, slow to hand over one by one.
export async function invoke(page, cmd, args = {}) {
  const text = await page.evaluate(async ([cmd, args]) => JSON.stringify(await (await import(new URL("bridge.js", location.href).href)).invoke(cmd, args)) ?? "null", [cmd, args]);
  return JSON.parse(text);
}

// The terminal as the core holds it: {lines, snapshot}, the snapshot without its rows (the text
// is made in the page, so that only lines cross over).
export async function screen(page) {
  const text = await page.evaluate(async () => {
    const snapshot = await (await import(new URL("bridge.js", location.href).href)).invoke("term_render", { cells: true });
    const lines = snapshot.rows_data.map((r) => r.cells.map((c) => c.c || " ").join("").replace(/\s+$/, ""));
    delete snapshot.rows_data;
    return JSON.stringify({ lines, snapshot });
  });
  return JSON.parse(text);
}

// The cells of one row of the terminal.
export async function rowCells(page, row) {
  const text = await page.evaluate(async (row) => JSON.stringify((await (await import(new URL("bridge.js", location.href).href)).invoke("term_render", { cells: true })).rows_data[row].cells), row);
  return JSON.parse(text);
}

// Waits until test(lines, snapshot) holds; fails with the last screen.
export async function waitScreen(page, test, timeout = 10000) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    last = await screen(page);
    if (test(last.lines, last.snapshot)) return last;
    if (Date.now() > end) throw new Error(`screen never matched:\n${last.lines.join("\n")}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// Waits for a line equal to text (or matching a RegExp); resolves with its row.
export async function waitLine(page, text, timeout) {
  const match = (l) => (text instanceof RegExp ? text.test(l) : l === text);
  const { lines } = await waitScreen(page, (lines) => lines.some(match), timeout);
  return lines.findIndex(match);
}

// The last non-empty line.
export async function lastLine(page) {
  const { lines } = await screen(page);
  return lines.filter((l) => l !== "").at(-1) ?? "";
}

// Follows the page's socket: calls as they leave ({id, cmd, args}), the ids answered, and how
// many updates moved the screen's rows.
export function watchSocket(page) {
  const log = { sent: [], answered: new Set(), moves: 0 };
  page.on("websocket", (ws) => {
    ws.on("framesent", (frame) => {
      const msg = JSON.parse(frame.payload);
      if ("cmd" in msg) log.sent.push(msg);
    });
    ws.on("framereceived", (frame) => {
      const m = /^\{"id":(\d+),/.exec(String(frame.payload).slice(0, 32));
      if (m) log.answered.add(Number(m[1]));
      if (String(frame.payload).includes('"scroll":[')) log.moves += 1;
    });
  });
  return log;
}

export async function waitFor(cond, timeout = 10000) {
  const end = Date.now() + timeout;
  while (!cond()) {
    if (Date.now() > end) throw new Error("condition never held");
    await new Promise((r) => setTimeout(r, 20));
  }
}

// Waits until the newest call of a command has been answered.
export function waitAnswered(log, cmd) {
  return waitFor(() => {
    const call = log.sent.findLast((m) => m.cmd === cmd);
    return call !== undefined && log.answered.has(call.id);
  });
}

// Types a line and presses Enter.
export async function run(page, line) {
  await page.keyboard.type(line);
  await page.keyboard.press("Enter");
}

// Dispatches a paste event with text on the terminal host.
export function paste(page, text) {
  return page.evaluate((text) => {
    const data = new DataTransfer();
    data.setData("text/plain", text);
    document.querySelector(".xterm-host").dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
  }, text);
}

// The canvas pixel at CSS offset (x, y) inside the canvas, as [r, g, b].
export function canvasPixel(page, x, y) {
  return page.evaluate(
    ([x, y]) => {
      const canvas = document.querySelector(".xterm-host canvas");
      const ratio = canvas.width / parseFloat(canvas.style.width);
      const d = canvas.getContext("2d").getImageData(Math.floor(x * ratio), Math.floor(y * ratio), 1, 1).data;
      return [d[0], d[1], d[2]];
    },
    [x, y],
  );
}

// Where cell (row, col) is on the page, from the canvas size and the grid size.
export async function cellCentre(page, row, col) {
  const { snapshot } = await screen(page);
  const box = await page.locator(".xterm-host canvas").boundingBox();
  const w = box.width / snapshot.cols;
  const h = box.height / snapshot.rows;
  return { x: box.x + (col + 0.5) * w, y: box.y + (row + 0.5) * h };
}

export const hex = (s) => [1, 3, 5].map((i) => parseInt(s.slice(i, i + 2), 16));
