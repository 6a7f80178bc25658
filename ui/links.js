// Web addresses in the terminal's text, for Ctrl+click: the hyperlinks programs mark (OSC 8)
// and the addresses found on the whole line, across the rows the terminal wrapped it onto.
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

// Only these open: the desktop refuses any other scheme a program may link to.
const OPENS = /^https?:\/\/./iu;

// The hyperlink a program put under cell [r, c] (the row's [start, end, uri] spans), with the
// cells it covers on this row and on the rows of the same line it carries on over.
function markedLinkAt(cells, wrapped, links, r, c) {
  const spanAt = (row, col) => (links?.[row] || []).find(([s, e]) => col >= s && col < e);
  const hit = spanAt(r, c);
  if (!hit || typeof hit[2] !== "string" || !OPENS.test(hit[2])) return null;
  const url = hit[2];
  const rowEnd = (row) => (cells[row]?.length ?? 0);
  // Rows before and after, while the link runs over the row's edge onto them.
  let first = [r, hit];
  for (let row = r - 1; row >= 0 && wrapped[row] && first[1][0] === 0; row--) {
    const span = spanAt(row, rowEnd(row) - 1);
    if (!span || span[2] !== url || span[1] !== rowEnd(row)) break;
    first = [row, span];
  }
  const covered = [];
  for (let [row, span] = first; span; ) {
    for (let col = span[0]; col < span[1]; col++) covered.push([row, col]);
    if (span[1] !== rowEnd(row) || !wrapped[row]) break;
    const next = spanAt(row + 1, 0);
    if (!next || next[2] !== url) break;
    [row, span] = [row + 1, next];
  }
  return { url, cells: covered };
}

// The address under view cell [r, c], as {url, cells: [[row, col], ...]} for underlining, or null:
// a program's hyperlink there (`links[r]`, from the snapshot's rows), else an address in the text.
export function linkAt(cells, wrapped, r, c, links = null) {
  const marked = markedLinkAt(cells, wrapped, links, r, c);
  if (marked) return marked;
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
