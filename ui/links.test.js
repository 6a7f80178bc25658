import { test } from "node:test";
import assert from "node:assert/strict";
import { findUrls, linkAt } from "./links.js";

test("web addresses in text, without the punctuation around them", () => {
  const rows = [
    ["see https://example.org/a?b=1#c now", ["https://example.org/a?b=1#c"]],
    ["(http://example.org/x).", ["http://example.org/x"]],
    ["https://en.wikipedia.org/wiki/Foo_(bar), ok", ["https://en.wikipedia.org/wiki/Foo_(bar)"]],
    ["<https://a.example/>", ["https://a.example/"]],
    ['"https://a.example/q"', ["https://a.example/q"]],
    ["two: http://a.example and HTTPS://B.example!", ["http://a.example", "HTTPS://B.example"]],
    ["https:// alone, ftp://x.example, file:///etc, javascript:alert(1)", []],
    ["no links here", []],
  ];
  for (const [text, want] of rows) assert.deepEqual(findUrls(text).map((l) => l.url), want, text);
});

// Rows of cells from text, padded to cols; a trailing "↵" marks a row wrapped onto the next.
function grid(lines, cols) {
  const wrapped = [];
  const cells = lines.map((line, r) => {
    wrapped[r] = line.endsWith("↵");
    const cs = [...line.replace(/↵$/u, "")].map((ch) => ({ c: ch === " " ? "" : ch }));
    while (cs.length < cols) cs.push({ c: "" });
    return cs;
  });
  return { cells, wrapped };
}

test("the address under a cell, across a wrapped row", () => {
  const { cells, wrapped } = grid(["go https://exam↵", "ple.org/p ok", "x http://b.example"], 15);
  const link = linkAt(cells, wrapped, 1, 2);
  assert.equal(link.url, "https://example.org/p");
  assert.deepEqual(link.cells[0], [0, 3]);
  assert.deepEqual(link.cells.at(-1), [1, 8]);
  assert.equal(link.cells.length, 21);
  assert.equal(linkAt(cells, wrapped, 0, 5).url, "https://example.org/p");
  assert.equal(linkAt(cells, wrapped, 1, 10), null);
  assert.equal(linkAt(cells, wrapped, 0, 1), null);
  assert.equal(linkAt(cells, wrapped, 2, 4).url, "http://b.example");
});
