import { test } from "node:test";
import assert from "node:assert/strict";
import { finishedNotice } from "./notify.js";

test("a long command that ends unseen gets a notice with its status", () => {
  const rows = [
    [{ line: "make", status: 0, ms: 12000, focused: false }, { title: "Command finished", body: "make — after 0:12" }],
    [{ line: "make test", status: 2, ms: 75000, focused: false }, { title: "Command failed (status 2)", body: "make test — after 1:15" }],
    [{ line: "vim notes", status: null, ms: 600000, focused: false }, { title: "Command ended", body: "vim notes — after 10:00" }],
    [{ line: "x".repeat(100), status: 0, ms: 11000, focused: false }, { title: "Command finished", body: `${"x".repeat(79)}… — after 0:11` }],
    // Seen, or short: nothing.
    [{ line: "make", status: 0, ms: 60000, focused: true }, null],
    [{ line: "make", status: 0, ms: 10000, focused: false }, null],
  ];
  for (const [info, want] of rows) assert.deepEqual(finishedNotice(info), want, JSON.stringify(info));
});
