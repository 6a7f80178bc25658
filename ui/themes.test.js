import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { THEMES, initialTheme } from "./themes.js";
import { parse, over, mix, contrast, isLight, dimmed } from "./colour.js";

// The declarations of each `:root[data-theme="NAME"]` rule set in a style sheet.
function ruleSets(file = "./style.css") {
  const css = readFileSync(new URL(file, import.meta.url), "utf8");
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
    ["solarized", { "color-scheme": "light", "--bg": "#fdf6e3", "--text": "#073642", "--info": "#017f78" }],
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

// The colours a theme shows, as the page resolves them: the theme's own value, else the base's;
// translucent surfaces composed over what lies beneath them.
function resolved(name) {
  const chrome = ruleSets();
  const term = ruleSets("./themes.css");
  const value = (key) => chrome.get(name).get(key) ?? term.get(name)?.get(key) ?? chrome.get("foundation").get(key) ?? term.get("foundation").get(key);
  const colour = (key) => {
    const c = parse(value(key));
    assert.ok(c, `${name} ${key} is not a colour: ${value(key)}`);
    return c;
  };
  const bg = colour("--bg");
  const bg2 = over(colour("--bg-2"), bg);
  return {
    bg,
    bg2,
    bg3: over(colour("--bg-3"), bg2),
    text: colour("--text"),
    text2: colour("--text-2"),
    accent: colour("--accent"),
    info: colour("--info"),
    ansi: Array.from({ length: 16 }, (_, i) => colour(`--ansi-${i}`)),
    cursor: colour("--term-cursor"),
    cursorText: colour("--term-cursor-text"),
    sel: colour("--term-sel"),
    selText: colour("--term-sel-text"),
  };
}

// [what, foreground, background, least contrast] for every pairing a theme must keep readable.
function contrastRules(t) {
  const rules = [];
  for (const i of [1, 2, 3, 4, 5, 6, 9, 10, 11, 12, 13, 14]) {
    rules.push([`colour ${i}`, t.ansi[i], t.bg, 4.5]);
    rules.push([`dim colour ${i}`, dimmed(t.ansi[i], t.bg), t.bg, 4.5]);
  }
  rules.push(["bright black", t.ansi[8], t.bg, 3]);
  // White on a light background and black on a dark one are the background's own side.
  if (isLight(t.bg)) rules.push(["black", t.ansi[0], t.bg, 4.5]);
  else rules.push(["white", t.ansi[7], t.bg, 4.5], ["bright white", t.ansi[15], t.bg, 4.5]);
  rules.push(
    ["text", t.text, t.bg, 4.5],
    ["dim text", dimmed(t.text, t.bg), t.bg, 4.5],
    ["selection", t.sel, t.bg, 3],
    ["selected text", t.selText, t.sel, 4.5],
    ["cursor", t.cursor, t.bg, 3],
    ["text under the cursor", t.cursorText, t.cursor, 4.5],
    ["brand", t.text, t.bg2, 4.5],
    ["tag line, selector, status bar", t.text2, t.bg2, 4.5],
    ["mode tab", t.text2, t.bg3, 4.5],
    ["selected mode tab", t.text, mix(t.accent, t.bg2, 0.22), 4.5],
    ["control plane state", t.info, t.bg2, 4.5],
  );
  return rules;
}

test("every theme keeps its terminal and its chrome readable", () => {
  const failures = [];
  for (const name of ["foundation", ...THEMES]) {
    const t = resolved(name);
    for (const [what, fg, bg, least] of contrastRules(t)) {
      const ratio = contrast(fg, bg);
      if (ratio < least) failures.push(`${name}: ${what} ${ratio.toFixed(2)}:1 < ${least}:1`);
    }
  }
  assert.deepEqual(failures, []);
});

test("every theme carries its own sixteen colours, each bright one beyond its normal twin", () => {
  const own = ruleSets("./themes.css");
  const keys = [...Array.from({ length: 16 }, (_, i) => `--ansi-${i}`), "--term-cursor", "--term-cursor-text", "--term-sel", "--term-sel-text"];
  for (const name of ["foundation", ...THEMES]) {
    for (const key of keys) assert.ok(own.get(name)?.get(key), `${name} lacks ${key}`);
    const t = resolved(name);
    // On a dark background bright colours stand out further than their normal twins; on a
    // light one they are the lighter of the two, as programs expect.
    for (let i = 1; i <= 6; i++) {
      const [n, b] = [contrast(t.ansi[i], t.bg), contrast(t.ansi[i + 8], t.bg)];
      assert.ok(isLight(t.bg) ? b < n : b > n, `${name} ${i}: ${n.toFixed(2)} ${b.toFixed(2)}`);
    }
  }
});

test("dim text fades but stays readable", () => {
  const white = parse("#ffffff");
  const black = parse("#000000");
  const rows = [
    // A strong colour fades to the usual 60%.
    [white, black, (c) => c.r > 150 && c.r < 160],
    // A colour just readable is not faded below 4.5:1.
    [parse("#767676"), white, (c) => contrast(c, white) >= 4.5],
    // A colour already under 4.5:1 is kept as it is.
    [parse("#999999"), white, (c) => c.r === 0x99],
  ];
  for (const [fg, bg, ok] of rows) assert.ok(ok(dimmed(fg, bg)), JSON.stringify(dimmed(fg, bg)));
});

test("colour parsing", () => {
  const rows = [
    ["#abc", { r: 0xaa, g: 0xbb, b: 0xcc, a: 1 }],
    ["#0a1030", { r: 10, g: 16, b: 48, a: 1 }],
    ["rgba(255,255,255,.07)", { r: 255, g: 255, b: 255, a: 0.07 }],
    ["rgb(1, 2, 3)", { r: 1, g: 2, b: 3, a: 1 }],
    ["color-mix(in srgb,#fff 4%,transparent)", null],
    ["", null],
  ];
  for (const [text, want] of rows) assert.deepEqual(parse(text), want, text);
  assert.equal(contrast(parse("#000"), parse("#fff")).toFixed(1), "21.0");
});
