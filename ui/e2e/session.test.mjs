// The end of the shell: the page says so and takes no more lines.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { openSession, closeSession, waitReady, screen, waitScreen, run } from "./harness.mjs";

let session, host, page;

before(async () => ({ host, page } = session = await openSession()));
after(() => closeSession(session));

test("exit ends the session for good", async () => {
  await page.goto(host.url);
  await waitReady(page);
  await run(page, "exit");
  const { lines } = await waitScreen(page, (l) => l.includes("[balgin: session ended]"));
  assert.deepEqual(lines.slice(1, 4), ["~ % exit", "", "[balgin: session ended]"]);
  await run(page, "echo still here");
  await page.keyboard.press("ArrowUp");
  await new Promise((r) => setTimeout(r, 500));
  const { lines: after } = await screen(page);
  assert.deepEqual(after, lines);
});
