// A page flooded with output: it reads as it goes, so the host keeps serving it however much
// has gone through (the host drops only a page that stops reading).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { openSession, closeSession, waitReady, waitLine, run } from "./harness.mjs";

let session, host, page;
let received = 0;

before(async () => {
  ({ host, page } = session = await openSession());
  page.on("websocket", (ws) => ws.on("framereceived", (frame) => (received += String(frame.payload).length)));
});
after(() => closeSession(session));

// Megabytes of output the line prints: a few hundred by default.
const megabytes = Number(process.env.BALGIN_FLOOD_MB || 300);

test("a page that keeps reading is still served after hundreds of megabytes", { timeout: 900000 }, async () => {
  await page.goto(host.url);
  await waitReady(page);
  // 100-byte lines, so that each one is a row of its own on the screen.
  const lines = megabytes * 10000;
  try {
    await run(page, `yes ${"x".repeat(99)} | head -n ${lines}; echo flood-done`);
    await waitLine(page, "flood-done", 840000);
    await run(page, "echo still-served");
    await waitLine(page, "still-served", 30000);
  } finally {
    console.log(`flood: ${megabytes} MB of output, ${(received / 1e6).toFixed(0)} MB of frames received`);
  }
  assert.ok(received > megabytes * 1e6, `only ${received} bytes of frames reached the page`);
});
