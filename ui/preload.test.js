// The page names every module it will load in index.html, so the web view fetches them all at
// once instead of discovering them one import at a time. This keeps that list whole and exact.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";

const here = new URL(".", import.meta.url);
const read = (name) => readFileSync(new URL(name, here), "utf8");

export function importsOf(source) {
  return [...source.matchAll(/^(?:import|export)\s[^;]*?from\s*"(\.\/[^"]+)"|^import\s*"(\.\/[^"]+)"/gm)].map((m) => (m[1] ?? m[2]).slice(2));
}

function reachable(start) {
  const seen = new Set();
  const visit = (name) => {
    if (seen.has(name)) return;
    seen.add(name);
    for (const next of importsOf(read(name))) visit(next);
  };
  visit(start);
  return seen;
}

test("imports are found in every form the page uses", () => {
  const cases = [
    ['import { a } from "./a.js";', ["a.js"]],
    ['import {\n  a,\n  b,\n} from "./b.js";', ["b.js"]],
    ['import * as c from "./c.js";\nimport d from "./d.js";', ["c.js", "d.js"]],
    ['import "./e.js";', ["e.js"]],
    ['export { f } from "./f.js";', ["f.js"]],
    ['// import { x } from "./not.js" in a comment on one line\nconst y = 1;', []],
  ];
  for (const [source, expected] of cases) assert.deepEqual(importsOf(source), expected, source);
});

test("index.html preloads exactly the modules main.js reaches", () => {
  const html = read("index.html");
  const preloaded = [...html.matchAll(/<link rel="modulepreload" href="([^"]+)"/g)].map((m) => m[1]);
  assert.equal(new Set(preloaded).size, preloaded.length, "a module is listed twice");
  const needed = reachable("main.js");
  needed.delete("main.js");
  assert.deepEqual([...preloaded].sort(), [...needed].sort());
  assert.match(html, /<script type="module" src="main.js"><\/script>/);
});
