// Browser tests' fixtures: the development host serving this folder's page from disk with the
// real core, and Chromium driven through playwright-core with a fresh profile.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync, mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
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

// Starts balgin-web on a free port in a scratch home; resolves with {url, home, stop}.
export async function startHost() {
  const bin = process.env.BALGIN_WEB;
  if (!bin) throw new Error("BALGIN_WEB must name the balgin-web executable");
  const home = mkdtempSync(join(tmpdir(), "balgin-e2e-"));
  mkdirSync(join(home, ".config"));
  const child = spawn(bin, ["--ui", UI_DIR, "--port", "0"], {
    cwd: home,
    env: { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, ".config") },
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
    rmSync(home, { recursive: true, force: true });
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

export async function waitReady(page) {
  await page.waitForFunction(() => document.documentElement.dataset.ready === "true", null, { timeout: 15000 });
}

// Calls a command through the page's own bridge.
export function invoke(page, cmd, args = {}) {
  return page.evaluate(async ([cmd, args]) => (await import("/bridge.js")).invoke(cmd, args), [cmd, args]);
}

export const rowText = (cells) => cells.map((c) => c.c || " ").join("").replace(/\s+$/, "");

// The terminal as the core holds it: {lines, snapshot}.
export async function screen(page) {
  const snapshot = await invoke(page, "term_render");
  return { lines: snapshot.rows_data.map((r) => rowText(r.cells)), snapshot };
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
