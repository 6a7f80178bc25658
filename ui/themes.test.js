import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { THEMES, initialTheme } from "./themes.js";

// The declarations of each `:root[data-theme="NAME"]` rule set in the style sheet.
function ruleSets() {
  const css = readFileSync(new URL("./style.css", import.meta.url), "utf8");
  const sets = new Map();
  for (const m of css.matchAll(/:root\[data-theme="([a-z]+)"\]\s*\{([^}]*)\}/g)) {
    const props = new Map();
    for (const decl of m[2].split(";")) {
      const i = decl.indexOf(":");
      if (i > 0) props.set(decl.slice(0, i).trim(), decl.slice(i + 1).trim());
    }
    sets.set(m[1], props);
  }
  return sets;
}

const REQUIRED = [
  "color-scheme", "--bg", "--bg-2", "--bg-3", "--bg-inset", "--text", "--text-2", "--text-3", "--border", "--border-2",
  "--bw", "--primary", "--primary-2", "--on-primary", "--accent", "--on-accent", "--success", "--warning", "--danger",
  "--info", "--ring", "--font-body", "--font-head", "--fw-bold", "--fw-head", "--tracking-head", "--fs-base",
  "--radius", "--radius-sm", "--radius-lg", "--shadow", "--shadow-lg",
];

test("every listed theme has a full rule set", () => {
  assert.equal(THEMES.length, 44);
  assert.equal(new Set(THEMES).size, 44);
  assert.deepEqual([...THEMES].sort(), THEMES);
  const sets = ruleSets();
  for (const name of THEMES) {
    const props = sets.get(name);
    assert.ok(props, `no rule set for ${name}`);
    for (const key of REQUIRED) assert.ok(props.get(key), `${name} lacks ${key}`);
  }
  // The base is reachable as foundation, which the selector does not list.
  assert.ok(sets.get("foundation").get("--bg"));
  assert.ok(!THEMES.includes("foundation"));
});

test("theme values the window reads", () => {
  const sets = ruleSets();
  const rows = [
    ["cobalt", { "color-scheme": "dark", "--bg": "#0a1030", "--bg-3": "#1e2860", "--text": "#e9ecff", "--accent": "#7c5cff", "--info": "#4da8ff" }],
    ["dracula", { "color-scheme": "dark", "--bg": "#21222c", "--text": "#f8f8f2", "--accent": "#ff79c6" }],
    ["glass", { "--bg-2": "rgba(255,255,255,.07)", "--border": "rgba(255,255,255,.14)" }],
    ["solarized", { "color-scheme": "light", "--bg": "#fdf6e3", "--text": "#073642", "--info": "#2aa198" }],
    ["amber", { "--font-mono": '"JetBrains Mono",monospace', "--font-body": '"JetBrains Mono",monospace' }],
    ["brutalist", { "--leading": "1.5", "--fw-normal": "500", "--font-mono": '"JetBrains Mono",monospace' }],
    ["elegant", { "--leading": "1.75", "--tracking-body": ".005em", "--font-body": '"Lora",Georgia,serif' }],
    ["rose", { "--font-body": '"Manrope",system-ui,sans-serif' }],
  ];
  for (const [name, want] of rows) {
    for (const [key, value] of Object.entries(want)) assert.equal(sets.get(name).get(key), value, `${name} ${key}`);
  }
  // Only four themes change the terminal font.
  assert.deepEqual(THEMES.filter((n) => sets.get(n).has("--font-mono")), ["amber", "brutalist", "neon", "retro"]);
});

test("initial theme", () => {
  const boom = () => {
    throw new Error("no storage");
  };
  const rows = [
    ["dracula", () => "nord", "dracula"],
    ["", () => "nord", "nord"],
    ["", () => "no-such-theme", "no-such-theme"],
    ["", () => null, "cobalt"],
    ["", boom, "cobalt"],
  ];
  for (const [root, stored, want] of rows) assert.equal(initialTheme(root, stored), want);
});
