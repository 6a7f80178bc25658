// What a screen reader gets from the terminal: a polite live region announcing new output as
// whole lines, and a hidden text copy of the visible rows to review the screen with. Both are
// refreshed at most every INTERVAL ms, so a flood of output is one announcement, not thousands.

export const INTERVAL = 500;
// One announcement never reads more than the last lines of a burst.
export const MAX_LINES = 12;
const KEPT_ANNOUNCEMENTS = 20;

export const rowText = (cells) => cells.map((c) => c.c || " ").join("").replace(/\s+$/, "");

// Lines that appeared since `before`, both being the finished lines (those above the cursor) of
// the screen. The screen may have scrolled since: the smallest shift that lines the old lines
// up with the top of the new ones wins; without one everything on screen is new.
export function newLines(before, after) {
  for (let s = 0; s <= before.length; s++) {
    const overlap = before.length - s;
    if (overlap > after.length) continue;
    let same = true;
    for (let i = 0; i < overlap && same; i++) same = before[s + i] === after[i];
    if (same) return after.slice(overlap).filter((l) => l.trim() !== "").slice(-MAX_LINES);
  }
  return [];
}

export class ScreenReader {
  // host: the terminal's focusable element; the two regions follow it in the document.
  constructor(host, grid) {
    this.grid = grid;
    this.spoken = null;
    this.timer = 0;
    this.last = 0;
    this.live = document.createElement("div");
    this.live.className = "sr-only term-live";
    this.live.setAttribute("aria-live", "polite");
    this.live.setAttribute("aria-relevant", "additions");
    this.mirror = document.createElement("section");
    this.mirror.className = "sr-only term-mirror";
    this.mirror.setAttribute("aria-label", "Terminal screen");
    host.after(this.mirror, this.live);
  }

  // The grid changed; the regions follow within INTERVAL.
  changed() {
    if (this.timer) return;
    const wait = Math.max(50, this.last + INTERVAL - Date.now());
    this.timer = setTimeout(() => this.flush(), wait);
  }

  flush() {
    this.timer = 0;
    this.last = Date.now();
    const lines = this.grid.cells.map(rowText);
    // Rows are updated in place, so a reader reviewing the screen keeps its place.
    while (this.mirror.childElementCount > lines.length) this.mirror.lastElementChild.remove();
    while (this.mirror.childElementCount < lines.length) this.mirror.append(document.createElement("div"));
    lines.forEach((l, i) => {
      const row = this.mirror.children[i];
      if (row.textContent !== (l || " ")) row.textContent = l || " ";
    });
    // A full-screen program redraws rather than prints: it is reviewed, not read out.
    if (this.grid.alt) return;
    const finished = lines.slice(0, this.grid.cursor[0]);
    if (this.spoken !== null) {
      const fresh = newLines(this.spoken, finished);
      if (fresh.length) {
        const note = document.createElement("div");
        note.textContent = fresh.join("\n");
        this.live.append(note);
        while (this.live.childElementCount > KEPT_ANNOUNCEMENTS) this.live.firstElementChild.remove();
      }
    }
    this.spoken = finished;
  }

  destroy() {
    clearTimeout(this.timer);
    this.mirror.remove();
    this.live.remove();
  }
}
