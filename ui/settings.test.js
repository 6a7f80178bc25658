import { test } from "node:test";
import assert from "node:assert/strict";
import { formSettings, refusal, fontStack, cursorDefault } from "./settings.js";

test("the panel's fields become the settings the core takes", () => {
  const fields = { font_family: " Fira Code ", font_size: "15", theme: "nord", scrollback_lines: "20000", cursor_shape: "bar", cursor_blink: false, copy_on_select: true, bell: "none" };
  assert.deepEqual(formSettings(fields), {
    font_family: "Fira Code",
    font_size: 15,
    theme: "nord",
    scrollback_lines: 20000,
    cursor_shape: "bar",
    cursor_blink: false,
    copy_on_select: true,
    bell: "none",
  });
  // A field that is not a number stays one the core refuses, with its own words.
  assert.ok(Number.isNaN(formSettings({ ...fields, font_size: "big" }).font_size));
});

test("the core's refusal is shown without the command's wording", () => {
  const rows = [
    ['invalid arguments for command set_settings: "settings" must be settings: "font_size" must be an integer from 8 to 32', '"font_size" must be an integer from 8 to 32'],
    ["cannot store the settings: no space left on device", "cannot store the settings: no space left on device"],
    ['invalid arguments for command set_settings: missing key "settings"', 'missing key "settings"'],
  ];
  for (const [message, want] of rows) assert.equal(refusal(message), want);
});

test("the chosen font comes first, the usual ones after it", () => {
  assert.equal(fontStack("Fira Code"), '"Fira Code", ui-monospace, "SF Mono", Menlo, monospace');
});

test("the cursor the settings choose, with a block that blinks for anything unknown", () => {
  const rows = [
    [{ cursor_shape: "bar", cursor_blink: false }, { shape: "bar", blinks: false }],
    [{ cursor_shape: "underline", cursor_blink: true }, { shape: "underline", blinks: true }],
    [{ cursor_shape: "block", cursor_blink: false }, { shape: "block", blinks: false }],
    [{ cursor_shape: "beam" }, { shape: "block", blinks: true }],
    [{}, { shape: "block", blinks: true }],
    [null, { shape: "block", blinks: true }],
  ];
  for (const [s, want] of rows) assert.deepEqual(cursorDefault(s), want, JSON.stringify(s));
});
