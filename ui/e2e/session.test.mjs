// The end of the shell: the page says so, takes no more lines, and Enter starts a new one.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { openSession, closeSession, waitReady, screen, waitScreen, waitLine, run } from "./harness.mjs";

let session, host, page;

before(async () => ({ host, page } = session = await openSession()));
after(() => closeSession(session));

const ENDED = "[balgin: session ended — press Enter for a new session]";

test("exit ends the session; Enter starts a fresh one in the same window", async () => {
  await page.goto(host.url);
  await waitReady(page);
  // Each line runs once the one before it has answered (keys typed meanwhile are dropped).
  await run(page, "export BALGIN_OLD=1");
  await waitScreen(page, (l) => l[2] === "~ %");
  await run(page, "printenv BALGIN_OLD | wc -c");
  await waitScreen(page, (l) => l[3] === "2" && l[4] === "~ %");
  await run(page, "cd /");
  await waitScreen(page, (l) => l[5] === "/ %");
  await run(page, "exit");
  const { lines } = await waitScreen(page, (l) => l.includes(ENDED));
  assert.deepEqual(lines.slice(5, 8), ["/ % exit", "", ENDED]);
  // Typing does nothing now.
  await page.keyboard.type("echo still here");
  await page.keyboard.press("ArrowUp");
  await new Promise((r) => setTimeout(r, 500));
  assert.deepEqual((await screen(page)).lines, lines);
  // Enter: a new shell, in the home directory, without the old one's variables.
  await page.keyboard.press("Enter");
  await waitScreen(page, (l) => l[l.indexOf(ENDED) + 1] === "~ %");
  await run(page, "printenv BALGIN_OLD | wc -c; pwd");
  const { lines: fresh } = await waitScreen(page, (l) => l.includes(host.home));
  assert.equal(fresh[fresh.indexOf(host.home) - 1], "0");
});
