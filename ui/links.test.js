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

test("a program's hyperlinks come first, across the rows of a wrapped line", () => {
  const { cells, wrapped } = grid(["see docs here↵", "more text", "http://plain.example"], 13);
  const links = [[[4, 13, "https://docs.example/a"]], [[0, 4, "https://docs.example/a"], [5, 9, "https://other.example/"]], null];
  const link = linkAt(cells, wrapped, 1, 2, links);
  assert.equal(link.url, "https://docs.example/a");
  assert.deepEqual(link.cells[0], [0, 4]);
  assert.deepEqual(link.cells.at(-1), [1, 3]);
  assert.equal(link.cells.length, 13);
  assert.deepEqual(linkAt(cells, wrapped, 0, 5, links).cells, link.cells);
  assert.deepEqual(linkAt(cells, wrapped, 1, 6, links).cells, [[1, 5], [1, 6], [1, 7], [1, 8]]);
  assert.equal(linkAt(cells, wrapped, 0, 1, links), null);
  // Rows without spans still find plain addresses.
  assert.equal(linkAt(cells, wrapped, 2, 3, links).url, "http://plain.example");
});

test("hyperlinks to anything but http(s) are not offered", () => {
  const { cells, wrapped } = grid(["file x", "run y"], 6);
  for (const uri of ["file:///etc/passwd", "javascript:alert(1)", "http://", "ftp://a.example/"]) {
    assert.equal(linkAt(cells, wrapped, 0, 0, [[[0, 6, uri]]]), null, uri);
  }
  // A span that stops short of the row's end does not run on to the next row.
  const w = [true];
  assert.deepEqual(linkAt(cells, w, 0, 0, [[[0, 4, "https://a.example/"]], [[0, 3, "https://a.example/"]]]).cells, [[0, 0], [0, 1], [0, 2], [0, 3]]);
});
