// The xterm.js headless peer of resize_bench: the same terminal, the same lines, the same
// resizes (the width one column down and back up, so nothing wraps).
// usage: node xterm_resize.mjs MODULES_DIR [COLSxROWS] [ROUNDS]
//   MODULES_DIR: a node_modules directory holding @xterm/headless
import { createRequire } from "node:module";
import { performance } from "node:perf_hooks";

const [modules, size = "80x24", roundsArg = "200"] = process.argv.slice(2);
const require = createRequire(`${modules}/`);
const { Terminal } = require("@xterm/headless");
const [cols, rows] = size.split("x").map(Number);
const rounds = Number(roundsArg);
const term = new Terminal({ cols, rows, scrollback: 1000, allowProposedApi: true });
let text = "";
for (let i = 0; i < 1000 + rows; i++) text += `line ${i}\r\n`;
await new Promise((r) => term.write(text, r));
const us = [];
for (let r = 0; r < rounds; r++) {
  for (const w of [cols - 1, cols]) {
    const t0 = performance.now();
    term.resize(w, rows);
    us.push((performance.now() - t0) * 1000);
  }
}
us.sort((a, b) => a - b);
console.log(`${size} resize with ${term.buffer.active.length - rows} lines of scrollback: ${us[us.length >> 1].toFixed(1)} us (median)`);
