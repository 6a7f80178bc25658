// Web addresses in the terminal's text, for Ctrl+click: found on the whole line, across the
// rows the terminal wrapped it onto.
import { lineAt, isRightHalf } from "./selection.js";

const URL_RE = /https?:\/\/[^\s<>"'`{}|\\^]+/giu;

// Trailing punctuation ends the sentence, not the address; a closing bracket belongs to the
// address only when it opens one too (as in wiki addresses).
function trim(url) {
  for (;;) {
    const last = url.at(-1);
    if (".,;:!?*".includes(last)) url = url.slice(0, -1);
    else if (")]".includes(last)) {
      const open = last === ")" ? "(" : "[";
      if (url.split(open).length >= url.split(last).length) break;
      url = url.slice(0, -1);
    } else break;
  }
  return url;
}

// The addresses in a text: [{start, end, url}], end exclusive, indexes in UTF-16 units.
export function findUrls(text) {
  const out = [];
  for (const m of text.matchAll(URL_RE)) {
    const url = trim(m[0]);
    // A bare scheme is no address.
    if (/^https?:\/\/$/iu.test(url)) continue;
    out.push({ start: m.index, end: m.index + url.length, url });
  }
  return out;
}

// The address under view cell [r, c], as {url, cells: [[row, col], ...]} for underlining, or null.
export function linkAt(cells, wrapped, r, c) {
  const [[sr], [er]] = lineAt(cells, wrapped, r);
  let text = "";
  const at = [];
  for (let row = sr; row <= er; row++) {
    const line = cells[row] || [];
    for (let col = 0; col < line.length; col++) {
      if (isRightHalf(line, col)) continue;
      const ch = line[col].c === "" ? " " : line[col].c;
      for (let k = 0; k < ch.length; k++) at.push([row, col]);
      text += ch;
    }
  }
  for (const link of findUrls(text)) {
    const hit = at.slice(link.start, link.end).some(([row, col]) => row === r && col === c);
    if (!hit) continue;
    const seen = new Set();
    const covered = [];
    for (const [row, col] of at.slice(link.start, link.end)) {
      const key = `${row},${col}`;
      if (!seen.has(key)) covered.push([row, col]), seen.add(key);
    }
    return { url: link.url, cells: covered };
  }
  return null;
}
