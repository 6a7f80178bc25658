// The page in Chromium through the development host, with the real core:
//   - key press to painted echo, median and p95 over 200 keys;
//   - `cat` of a 16 MiB file run as an interactive program, until the prompt is painted again;
//   - the longest gap between two painted frames while it runs.
// Usage: node bench/page_latency.mjs [path/to/balgin-web]   (needs `make setup`)
//
// Chromium is driven over its own debugging pipe with only the page and input domains: a test
// driver that follows the network would copy every socket frame out of the browser, and that
// copying, not the page, would be measured.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startHost, CHROMIUM, CHROMIUM_FLAGS } from "../ui/e2e/harness.mjs";

if (process.argv[2]) process.env.BALGIN_WEB = process.argv[2];
process.env.BALGIN_WEB ||= "build/desktop/window/web/balgin-web";

const KEYS = 200;
// CAT_MIB changes the file size for a quick look; the figures are taken at 16.
const CAT_BYTES = (Number(process.env.CAT_MIB) || 16) * 1024 * 1024;

// Runs in the page before its scripts: frame times, and the socket's messages after a program's end.
function instrument() {
  const bench = (window.__bench = { frames: [], exitAt: null, promptAt: null, keyAt: 0, arm: null });
  const Native = window.WebSocket;
  window.WebSocket = class extends Native {
    constructor(...args) {
      super(...args);
      this.addEventListener("message", (ev) => {
        if (bench.exitAt === null) {
          if (ev.data.length < 100 && ev.data.includes('"type":"exit"')) bench.exitAt = performance.now();
          return;
        }
        if (bench.promptAt !== null) return;
        const msg = JSON.parse(ev.data);
        const rows = msg.ok?.rows_data;
        if (rows?.some((r) => r.cells.map((c) => c.c || " ").join("").trimEnd() === "~ %")) bench.promptAt = performance.now();
      });
    }
  };
  window.addEventListener("keydown", () => (bench.keyAt = performance.now()), true);
  window.addEventListener("balgin:ready", () => {
    const host = document.querySelector(".xterm-host");
    host.addEventListener("balgin:frame", () => {
      const now = performance.now();
      bench.frames.push(now);
      bench.arm?.(now);
    });
  });
}

// Resolves with the time of the first frame that shows a glyph in the text colour at (row, col).
function armEcho([row, col, cols, rows]) {
  const bench = window.__bench;
  const canvas = document.querySelector(".xterm-host canvas");
  const ctx = canvas.getContext("2d");
  const style = getComputedStyle(document.documentElement);
  const rgb = (name) => {
    const probe = document.createElement("div");
    probe.style.color = style.getPropertyValue(name).trim();
    document.body.append(probe);
    const m = getComputedStyle(probe).color.match(/\d+/g).map(Number);
    probe.remove();
    return m;
  };
  const fg = rgb("--text");
  const others = [rgb("--bg"), rgb("--accent")];
  const dist = (p, c) => Math.abs(p[0] - c[0]) + Math.abs(p[1] - c[1]) + Math.abs(p[2] - c[2]);
  const w = canvas.width / cols;
  const h = canvas.height / rows;
  return new Promise((resolve) => {
    bench.arm = (now) => {
      const data = ctx.getImageData(Math.floor(col * w), Math.floor(row * h), Math.floor(w), Math.floor(h)).data;
      let ink = 0;
      for (let i = 0; i < data.length; i += 4) {
        const p = [data[i], data[i + 1], data[i + 2]];
        if (others.every((o) => dist(p, fg) < dist(p, o))) ink++;
      }
      if (ink >= 2) {
        bench.arm = null;
        resolve(now - bench.keyAt);
      }
    };
  });
}

const pct = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.ceil((p / 100) * s.length) - 1)];
};

// A minimal client for Chromium's debugging pipe: JSON messages ended by a NUL byte.
class Browser {
  constructor() {
    this.profile = mkdtempSync(join(tmpdir(), "balgin-bench-"));
    this.child = spawn(CHROMIUM, [...CHROMIUM_FLAGS, "--remote-debugging-pipe", `--user-data-dir=${this.profile}`, "--window-size=960,640", "about:blank"], {
      stdio: ["ignore", "ignore", "ignore", "pipe", "pipe"],
    });
    this.next = 1;
    this.calls = new Map();
    let pending = "";
    this.child.stdio[4].on("data", (chunk) => {
      pending += chunk.toString();
      let end;
      while ((end = pending.indexOf("\0")) >= 0) {
        const msg = JSON.parse(pending.slice(0, end));
        pending = pending.slice(end + 1);
        const call = this.calls.get(msg.id);
        if (!call) continue;
        this.calls.delete(msg.id);
        if (msg.error) call.reject(new Error(msg.error.message));
        else call.resolve(msg.result);
      }
    });
  }
  send(method, params = {}, sessionId) {
    const id = this.next++;
    this.child.stdio[3].write(JSON.stringify({ id, method, params, ...(sessionId ? { sessionId } : {}) }) + "\0");
    return new Promise((resolve, reject) => this.calls.set(id, { resolve, reject }));
  }
  async open(url, script) {
    const { targetId } = await this.send("Target.createTarget", { url: "about:blank" });
    const { sessionId } = await this.send("Target.attachToTarget", { targetId, flatten: true });
    this.session = sessionId;
    await this.send("Page.enable", {}, sessionId);
    await this.send("Page.addScriptToEvaluateOnNewDocument", { source: `(${script})()` }, sessionId);
    await this.send("Page.navigate", { url }, sessionId);
  }
  async eval(fn, arg) {
    const expression = `(${fn})(${JSON.stringify(arg ?? null)})`;
    const r = await this.send("Runtime.evaluate", { expression, awaitPromise: true, returnByValue: true }, this.session);
    if (r.exceptionDetails) throw new Error(r.exceptionDetails.exception?.description || r.exceptionDetails.text);
    return r.result.value;
  }
  async key(key, { text, code, keyCode, modifiers = 0 } = {}) {
    await this.send("Input.dispatchKeyEvent", { type: text ? "keyDown" : "rawKeyDown", key, text, code, windowsVirtualKeyCode: keyCode, modifiers }, this.session);
    await this.send("Input.dispatchKeyEvent", { type: "keyUp", key, code, windowsVirtualKeyCode: keyCode, modifiers }, this.session);
  }
  typeChar(ch) {
    return this.key(ch, { text: ch });
  }
  enter() {
    return this.key("Enter", { text: "\r", code: "Enter", keyCode: 13 });
  }
  ctrlC() {
    return this.key("c", { code: "KeyC", keyCode: 67, modifiers: 2 });
  }
  async close() {
    await this.send("Browser.close").catch(() => {});
    await new Promise((r) => (this.child.exitCode === null ? this.child.once("exit", r) : r()));
    rmSync(this.profile, { recursive: true, force: true });
  }
}

const pause = (ms) => new Promise((r) => setTimeout(r, ms));
async function until(cond, timeout) {
  const end = Date.now() + timeout;
  while (!(await cond())) {
    if (Date.now() > end) throw new Error("timed out");
    await pause(100);
  }
}
const cursor = () => browser.eval(async () => {
  const s = await (await import("/bridge.js")).invoke("term_render");
  return { cursor: s.cursor, cols: s.cols, rows: s.rows };
});

const host = await startHost();
const browser = new Browser();
try {
  await browser.open(host.url, instrument);
  await until(() => browser.eval(() => document.documentElement.dataset.ready === "true").catch(() => false), 30000);

  // Key to painted echo, one key at a time; the line is cleared every 50 keys.
  const latencies = [];
  while (latencies.length < KEYS) {
    if (latencies.length % 50 === 0 && latencies.length > 0) {
      await browser.ctrlC();
      await pause(100);
    }
    const { cursor: [row, col], cols, rows } = await cursor();
    const echo = browser.eval(armEcho, [row, col, cols, rows]);
    await browser.typeChar("#");
    latencies.push(await echo);
  }
  await browser.ctrlC();
  await pause(200);

  // A 16 MiB file of numbered text lines.
  const line = (i) => `${String(i).padStart(8, "0")} the quick brown fox jumps over the lazy dog 0123456789 abcdefghijklmnopqrstuvwxyz\n`;
  const parts = [];
  let size = 0;
  for (let i = 0; size < CAT_BYTES; i++) {
    const l = line(i);
    parts.push(l);
    size += l.length;
  }
  writeFileSync(join(host.home, "big.txt"), parts.join("").slice(0, CAT_BYTES));
  for (const ch of "cat big.txt") await browser.typeChar(ch);
  await pause(200);
  await browser.eval(() => {
    window.__bench.frames.length = 0;
  });
  await browser.enter();
  await until(() => browser.eval(() => window.__bench.promptAt !== null && window.__bench.frames.at(-1) >= window.__bench.promptAt), 900000);
  const run = await browser.eval(() => {
    const b = window.__bench;
    const painted = b.frames.find((t) => t >= b.promptAt);
    const frames = b.frames.filter((t) => t >= b.keyAt && t <= painted);
    let gap = frames.length ? frames[0] - b.keyAt : 0;
    for (let i = 1; i < frames.length; i++) gap = Math.max(gap, frames[i] - frames[i - 1]);
    return { total: painted - b.keyAt, gap, frames: frames.length };
  });

  console.log(`key press to painted echo over ${KEYS} keys: median ${pct(latencies, 50).toFixed(1)} ms, p95 ${pct(latencies, 95).toFixed(1)} ms`);
  console.log(`cat of a ${CAT_BYTES / 1048576} MiB file until the prompt is painted again: ${(run.total / 1000).toFixed(2)} s (${run.frames} frames)`);
  console.log(`longest gap between two painted frames meanwhile: ${run.gap.toFixed(1)} ms`);
} finally {
  await browser.close();
  await host.stop();
}
