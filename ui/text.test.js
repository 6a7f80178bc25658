import { test } from "node:test";
import assert from "node:assert/strict";
import * as t from "./text.js";

test("output line breaks become CR LF", () => {
  const rows = [
    ["", ""],
    ["a", "a"],
    ["a\n", "a\r\n"],
    ["a\r\nb\n", "a\r\nb\r\n"],
    ["a\n\nb", "a\r\n\r\nb"],
    ["a\rb", "a\rb"],
    ["a\r\r\n", "a\r\r\n"],
    ["\n\r\n", "\r\n\r\n"],
  ];
  for (const [input, want] of rows) assert.equal(t.outputToCRLF(input), want, JSON.stringify(input));
});

test("pasted line breaks become CR", () => {
  const rows = [
    ["ls\npwd\n", "ls\rpwd\r"],
    ["ls\r\npwd", "ls\rpwd"],
    ["a\rb", "a\rb"],
    ["x", "x"],
  ];
  for (const [input, want] of rows) assert.equal(t.pasteToCR(input), want, JSON.stringify(input));
});

test("messages and their styling", () => {
  const rows = [
    [t.banner, "\x1b[2mBalgin — type to run; ✦ Assistant resolves natural language.\x1b[0m\r\n"],
    [t.assistantPrompt, "\x1b[95m✦\x1b[0m "],
    [t.assistantPromptIn("~/src % "), "~/src \x1b[95m✦\x1b[0m "],
    [t.assistantPromptIn("/ # "), "/ \x1b[95m✦\x1b[0m "],
    [t.assistantPromptIn("$ "), "\x1b[95m✦\x1b[0m "],
    [t.interrupted, "^C\r\n"],
    [t.unmapped, "\x1b[2mbalgin: couldn't map that to a command yet\x1b[0m\r\n"],
    [t.hint("balgin: try: ls"), "\x1b[2mbalgin: try: ls\x1b[0m\r\n"],
    [t.resolved("ls -la"), "\x1b[2m→ ls -la\x1b[0m\r\n"],
    [t.approvalRequest("rm x"), "\x1b[33m⚠ approval required\x1b[0m  rm x\r\n"],
    [t.approvalReason("why"), "\x1b[2m  why\x1b[0m\r\n"],
    [t.approvalQuestion, "  approve? [y/N] "],
    [t.approvedYes, "\r\n"],
    [t.approvedNo, "\r\n\x1b[2mrejected\x1b[0m\r\n"],
    [t.denied("`sudo` — never"), "\x1b[31mdenied:\x1b[0m `sudo` — never\r\n"],
    [t.notFound("nosuch"), "balgin: nosuch: command not found\r\n"],
    [t.sessionEnded, "\r\n[balgin: session ended — press Enter for a new session]\r\n"],
    [t.bridgeFailed("closed"), "\x1b[2mbalgin: closed\x1b[0m\r\n"],
    [t.clearScreen, "\x1b[H\x1b[2J"],
    [t.searchPrompt("gi", false), "(reverse-i-search)`gi': "],
    [t.searchPrompt("gix", true), "(failed reverse-i-search)`gix': "],
  ];
  for (const [got, want] of rows) assert.equal(got, want);
});

test("names in columns, read downwards", () => {
  const w = (s) => [...s].length;
  const rows = [
    [["a", "bb", "c"], 80, "a   bb  c\r\n"],
    [["a", "bb", "c", "d", "e"], 9, "a   d\r\nbb  e\r\nc\r\n"],
    [["long-name"], 4, "long-name\r\n"],
  ];
  for (const [names, cols, want] of rows) assert.equal(t.columns(names, cols, w), want, JSON.stringify([names, cols]));
});

test("the running note", () => {
  const rows = [
    [1000, "running 0:01"],
    [59999, "running 0:59"],
    [61000, "running 1:01"],
    [3600000, "running 60:00"],
  ];
  for (const [ms, want] of rows) assert.equal(t.running(ms), want);
});

test("after a program: the title is dropped, and a line break only off the start of a row", () => {
  assert.equal(t.afterProgram(0), "\x1b]2;\x07");
  assert.equal(t.afterProgram(5), "\x1b]2;\x07\r\n");
});
