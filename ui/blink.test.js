import { test, mock } from "node:test";
import assert from "node:assert/strict";
import { Blink } from "./blink.js";

// A blink on node's fake clock; phases records the phase at every flip.
function blinking() {
  mock.timers.enable({ apis: ["setInterval"] });
  const phases = [];
  const blink = new Blink(() => phases.push(blink.on), { period: 500, timers: globalThis });
  return { blink, phases };
}

test("the phase flips every period", (t) => {
  t.after(() => mock.timers.reset());
  const { blink, phases } = blinking();
  blink.start();
  mock.timers.tick(499);
  assert.deepEqual(phases, []);
  mock.timers.tick(1);
  mock.timers.tick(500);
  mock.timers.tick(500);
  assert.deepEqual(phases, [false, true, false]);
});

test("a key shows the cursor and keeps it for a whole period", (t) => {
  t.after(() => mock.timers.reset());
  const { blink, phases } = blinking();
  blink.start();
  mock.timers.tick(500); // off
  mock.timers.tick(400); // the key comes 100 ms before the old timer would show the cursor
  blink.restart();
  assert.equal(blink.on, true);
  // The old timer would have flipped at 1000 (and then hidden it at 1500); now nothing flips
  // until a full period after the key.
  mock.timers.tick(499);
  assert.deepEqual(phases, [false]);
  assert.equal(blink.on, true);
  mock.timers.tick(1);
  assert.deepEqual(phases, [false, false]);
});

test("keys typed faster than the period keep the cursor on", (t) => {
  t.after(() => mock.timers.reset());
  const { blink, phases } = blinking();
  blink.start();
  for (let i = 0; i < 20; i++) {
    mock.timers.tick(300);
    blink.restart();
  }
  assert.deepEqual(phases, []);
  assert.equal(blink.on, true);
});

test("stopped, nothing flips; a restart before start arms no timer", (t) => {
  t.after(() => mock.timers.reset());
  const { blink, phases } = blinking();
  blink.restart();
  mock.timers.tick(2000);
  assert.deepEqual(phases, []);
  blink.start();
  blink.stop();
  blink.restart();
  mock.timers.tick(2000);
  assert.deepEqual(phases, []);
});
