// The search bar over the terminal (Ctrl+Shift+F): the core finds the matches in the screen and
// the scrollback (term_search); this module keeps which one is current, scrolls the view to it
// and marks every match that is in view over the canvas. Rows are numbered as the snapshots
// number lines (Grid.top is the number of the row the view shows first), so a match stays on
// its text while output scrolls it up.
import { showNotice } from "./notice.js";

// A match is [startRow, startCol, endRow, endCol], the end inclusive.

// The scroll offset that shows the match a third of the way down the view, or 0 when it is on
// the live screen. view: {top, scrollOffset, scrollback, rows}.
export function offsetFor(match, { top, scrollOffset, scrollback, rows }) {
  const live = top + scrollOffset; // the number of the live screen's first row
  if (match[0] >= live) return 0;
  const want = live - match[0] + Math.floor(rows / 3);
  return Math.max(0, Math.min(scrollback, want));
}

// The pieces of each match on the rows in view, as {row, from, to, current} with row counted
// from the view's top and from..to inclusive columns; a match over several rows covers the rest
// of its first row, its middle rows whole and the start of its last.
export function pieces(matches, current, { top, rows, cols }) {
  const out = [];
  matches.forEach((m, i) => {
    const [r0, c0, r1, c1] = m;
    if (r1 < top || r0 >= top + rows) return;
    for (let r = Math.max(r0, top); r <= Math.min(r1, top + rows - 1); r += 1) {
      out.push({ row: r - top, from: r === r0 ? c0 : 0, to: r === r1 ? c1 : cols - 1, current: i === current });
    }
  });
  return out;
}

// The next match going up (towards older lines, dir -1) or down (+1), round the ends.
export function stepMatch(current, count, dir) {
  if (count === 0) return -1;
  if (current < 0) return dir < 0 ? count - 1 : 0;
  return (current + dir + count) % count;
}

// The bar's count: "3 of 20", "no matches", or the core's complaint.
export function describe({ count, current, truncated, error }) {
  if (error) return error;
  if (count === 0) return "no matches";
  return `${current + 1} of ${count}${truncated ? "+" : ""}`;
}

// Waits this long after the last key before asking the core.
const TYPING_MS = 120;

export class SearchBar {
  // pane: the element over the terminal; view: the terminal view; invoke: the bridge call;
  // focusTerminal(): where the keyboard goes when the bar closes.
  constructor({ pane, view, invoke, focusTerminal }) {
    this.pane = pane;
    this.view = view;
    this.invoke = invoke;
    this.focusTerminal = focusTerminal;
    this.matches = [];
    this.current = -1;
    this.truncated = false;
    this.error = "";
    this.asked = 0;
    this.timer = 0;
    this.frame = 0;
    this.drawn = "";
    this.bar = null;
  }

  get isOpen() {
    return this.bar !== null;
  }

  open() {
    if (this.bar) {
      this.input.select();
      this.input.focus();
      return;
    }
    const bar = document.createElement("div");
    bar.className = "search-bar";
    bar.setAttribute("role", "search");
    const input = document.createElement("input");
    input.type = "text";
    input.placeholder = "Find";
    input.setAttribute("aria-label", "Find in the terminal");
    const toggle = (label, title) => {
      const b = document.createElement("button");
      b.type = "button";
      b.textContent = label;
      b.title = title;
      b.setAttribute("aria-label", title);
      b.setAttribute("aria-pressed", "false");
      b.addEventListener("click", () => {
        b.setAttribute("aria-pressed", String(b.getAttribute("aria-pressed") !== "true"));
        this.search();
        input.focus();
      });
      return b;
    };
    this.caseButton = toggle("Aa", "Match case");
    this.regexButton = toggle(".*", "Regular expression");
    const button = (label, title, run) => {
      const b = document.createElement("button");
      b.type = "button";
      b.textContent = label;
      b.title = title;
      b.setAttribute("aria-label", title);
      b.addEventListener("click", () => {
        run();
        input.focus();
      });
      return b;
    };
    this.count = document.createElement("span");
    this.count.className = "search-count";
    this.count.setAttribute("role", "status");
    bar.append(
      input,
      this.caseButton,
      this.regexButton,
      this.count,
      button("↑", "Previous match (Enter)", () => this.go(-1)),
      button("↓", "Next match (Shift+Enter)", () => this.go(1)),
      button("✕", "Close (Esc)", () => this.close()),
    );
    input.addEventListener("input", () => {
      clearTimeout(this.timer);
      this.timer = setTimeout(() => this.search(), TYPING_MS);
    });
    input.addEventListener("keydown", (ev) => {
      // The bar's keys are its own: none of them reaches the terminal.
      ev.stopPropagation();
      if (ev.key === "Escape") {
        ev.preventDefault();
        this.close();
      } else if (ev.key === "Enter") {
        ev.preventDefault();
        clearTimeout(this.timer);
        // Typed but not yet asked: ask first, the answer shows the newest match.
        if (this.timer && this.pending !== input.value) this.search();
        else this.go(ev.shiftKey ? 1 : -1);
      }
    });
    this.layer = document.createElement("div");
    this.layer.className = "search-marks";
    this.layer.setAttribute("aria-hidden", "true");
    this.pane.append(this.layer, bar);
    this.bar = bar;
    this.input = input;
    this.show();
    input.focus();
    this.follow();
  }

  close() {
    if (!this.bar) return;
    clearTimeout(this.timer);
    cancelAnimationFrame(this.frame);
    this.bar.remove();
    this.layer.remove();
    this.bar = null;
    this.matches = [];
    this.current = -1;
    this.asked += 1;
    this.focusTerminal?.();
  }

  query() {
    return {
      pattern: this.input.value,
      regex: this.regexButton.getAttribute("aria-pressed") === "true",
      caseSensitive: this.caseButton.getAttribute("aria-pressed") === "true",
    };
  }

  // Asks the core for every match; the newest (nearest the prompt) becomes the current one.
  async search() {
    this.timer = 0;
    const q = this.query();
    this.pending = q.pattern;
    const asked = ++this.asked;
    if (!q.pattern) {
      Object.assign(this, { matches: [], current: -1, truncated: false, error: "" });
      this.show();
      return;
    }
    let answer;
    try {
      answer = await this.invoke("term_search", q);
    } catch (err) {
      if (asked !== this.asked) return;
      const text = String(err?.message ?? err).replace(/^term_search: /, "");
      Object.assign(this, { matches: [], current: -1, truncated: false, error: text });
      this.show();
      return;
    }
    if (asked !== this.asked || !this.bar) return;
    this.matches = answer.matches;
    this.truncated = answer.truncated;
    this.error = "";
    this.current = this.matches.length - 1;
    this.show();
    if (this.current >= 0) this.reveal();
  }

  go(dir) {
    this.current = stepMatch(this.current, this.matches.length, dir);
    this.show();
    if (this.current >= 0) this.reveal();
  }

  viewState() {
    const g = this.view.grid;
    return { top: g.top, scrollOffset: g.scrollOffset, scrollback: g.scrollback, rows: g.rows, cols: g.cols };
  }

  // Scrolls the view so the current match shows, unless it already does.
  reveal() {
    const m = this.matches[this.current];
    const v = this.viewState();
    if (m[0] >= v.top && m[2] < v.top + v.rows) return;
    if (m[0] < v.top + v.scrollOffset - v.scrollback) {
      showNotice("balgin: that match has left the scrollback");
      return;
    }
    this.view.scrollTo(offsetFor(m, v));
  }

  show() {
    if (!this.count) return;
    this.count.textContent = this.input?.value ? describe({ count: this.matches.length, current: this.current, truncated: this.truncated, error: this.error }) : "";
    this.bar?.classList.toggle("failed", Boolean(this.error) || (this.input?.value && this.matches.length === 0));
    this.drawn = "";
  }

  // The marks are drawn again whenever what the view shows moves (output, scrolling, a resize,
  // a new font), checked once a frame while the bar is open.
  follow() {
    const tick = () => {
      if (!this.bar) return;
      this.mark();
      this.frame = requestAnimationFrame(tick);
    };
    this.frame = requestAnimationFrame(tick);
  }

  mark() {
    const v = this.viewState();
    const canvas = this.view.canvas;
    const box = canvas.getBoundingClientRect();
    const origin = this.pane.getBoundingClientRect();
    const key = [v.top, v.rows, v.cols, this.view.cellW, this.view.cellH, box.left - origin.left, box.top - origin.top, this.current, this.matches.length].join();
    if (key === this.drawn) return;
    this.drawn = key;
    const marks = pieces(this.matches, this.current, v).map((p) => {
      const mark = document.createElement("div");
      mark.className = p.current ? "search-mark current" : "search-mark";
      Object.assign(mark.style, {
        left: `${box.left - origin.left + p.from * this.view.cellW}px`,
        top: `${box.top - origin.top + p.row * this.view.cellH}px`,
        width: `${(p.to - p.from + 1) * this.view.cellW}px`,
        height: `${this.view.cellH}px`,
      });
      return mark;
    });
    this.layer.replaceChildren(...marks);
  }
}
