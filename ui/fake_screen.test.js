// A small screen for the editor's tests (no tests of its own): it honours what the editor
// writes as the core's emulator does, so a test can check what the user would see.
import { clusters } from "./width.js";

// A small screen that honours what line.js writes, as the core's emulator does: printing with
// deferred wrap (a wide character that does not fit goes to the next row), CR, LF, CUU, CUD,
// CHA, ED 0 and SGR (ignored).
export class Screen {
  constructor(cols, rows = 12) {
    this.cols = cols;
    this.rows = Array.from({ length: rows }, () => Array(cols).fill(" "));
    this.row = 0;
    this.col = 0;
    this.pending = false;
  }
  lf() {
    this.row += 1;
    if (this.row >= this.rows.length) this.rows.push(Array(this.cols).fill(" "));
  }
  put(ch, w) {
    if (this.pending || (w === 2 && this.col + 2 > this.cols)) {
      this.col = 0;
      this.pending = false;
      this.lf();
    }
    if (w === 0) return;
    this.rows[this.row][this.col] = ch;
    if (w === 2) this.rows[this.row][this.col + 1] = "";
    if (this.col + w >= this.cols) {
      this.col = this.cols - 1;
      this.pending = true;
    } else this.col += w;
  }
  feed(text) {
    let i = 0;
    while (i < text.length) {
      const m = /^\x1b\[(\d*)([A-Za-z])/.exec(text.slice(i));
      if (m) {
        const n = Number(m[1] || 1);
        this.pending = false;
        if (m[2] === "A") this.row = Math.max(0, this.row - n);
        else if (m[2] === "B") this.row += n;
        else if (m[2] === "G") this.col = Math.min(this.cols - 1, n - 1);
        else if (m[2] === "J") {
          this.rows[this.row].fill(" ", this.col);
          for (let r = this.row + 1; r < this.rows.length; r++) this.rows[r].fill(" ");
        } else if (m[2] !== "m") throw new Error(`unexpected ${m[0]}`);
        i += m[0].length;
        continue;
      }
      const ch = text[i];
      if (ch === "\r") {
        this.col = 0;
        this.pending = false;
        i += 1;
        continue;
      }
      if (ch === "\n") {
        this.lf();
        i += 1;
        continue;
      }
      // Clusters of one code point at a time, as the emulator places them.
      const cp = String.fromCodePoint(text.codePointAt(i));
      const w = clusters(cp)[0]?.width ?? 0;
      this.put(cp, w);
      i += cp.length;
    }
  }
  text() {
    return this.rows.map((r) => r.join("").replace(/\s+$/, "")).filter((l) => l !== "");
  }
}

