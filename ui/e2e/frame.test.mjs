// The terminal inside its frame: the padding around the grid, the cursor shapes and the marks at
// every prompt, against the development host and the real core.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { openSession, closeSession, waitReady, screen } from "./harness.mjs";

let session, host, page;

before(async () => ({ host, page } = session = await openSession()));
after(() => closeSession(session));

async function fresh() {
  await page.goto(host.url);
  await waitReady(page);
}

const boxes = () =>
  page.evaluate(() => {
    const h = document.querySelector(".xterm-host").getBoundingClientRect();
    const c = document.querySelector(".xterm-host canvas").getBoundingClientRect();
    return { host: [h.left, h.top, h.right, h.bottom], canvas: [c.left, c.top, c.right, c.bottom] };
  });

test("the grid keeps clear of the frame on every side, at any window size", async () => {
  for (const [width, height] of [[800, 500], [641, 377]]) {
    await page.setViewportSize({ width, height });
    await fresh();
    await page.waitForFunction(async () => {
      const host = document.querySelector(".xterm-host");
      const canvas = host.querySelector("canvas");
      return canvas && canvas.getBoundingClientRect().right <= host.getBoundingClientRect().right;
    });
    const { host: h, canvas: c } = await boxes();
    assert.ok(c[0] - h[0] >= 6, `left gap at ${width}x${height}: ${c[0] - h[0]}`);
    assert.ok(c[1] - h[1] >= 4, `top gap at ${width}x${height}: ${c[1] - h[1]}`);
    assert.ok(h[2] - c[2] >= 6, `right gap at ${width}x${height}: ${h[2] - c[2]}`);
    assert.ok(h[3] - c[3] >= 4, `bottom gap at ${width}x${height}: ${h[3] - c[3]}`);
    // The core's grid is the one the canvas shows.
    const { snapshot } = await screen(page);
    const cellW = (c[2] - c[0]) / snapshot.cols;
    assert.ok(h[2] - c[2] - 8 < cellW, "no whole column is left unused beside the padding");
  }
});
