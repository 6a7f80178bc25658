// Display widths as the core's emulator places characters: a code point's columns come from the
// generated table, a grapheme cluster (what the editor moves over as one character) takes the
// columns of its code points together, because the screen places them one by one.
import { RUNS } from "./width_table.js";

// Columns of one code point: 0, 1 or 2.
export function charWidth(cp) {
  let lo = 0;
  let hi = RUNS.length / 2 - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (RUNS[2 * mid] <= cp) lo = mid;
    else hi = mid - 1;
  }
  return RUNS[2 * lo + 1];
}

// Columns of a piece of text, escape sequences (the prompt's colours) taking none.
export function textWidth(text) {
  let w = 0;
  for (const ch of text.replace(/\x1b\[[0-9;?]*[ -/]*[@-~]/g, "")) w += charWidth(ch.codePointAt(0));
  return w;
}

const segmenter = new Intl.Segmenter(undefined, { granularity: "grapheme" });

// The grapheme clusters of text, each {text, start, width}; start counts UTF-16 units.
export function clusters(text) {
  const out = [];
  for (const { segment, index } of segmenter.segment(text)) out.push({ text: segment, start: index, width: textWidth(segment) });
  return out;
}
