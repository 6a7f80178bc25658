import { test } from "node:test";
import assert from "node:assert/strict";
import { buttonCode, mouseReport, wheelCode, reportsMotion, motionButton, pointToCell, fitGrid, paddingOf, sameSize, cellCorner, inside, released, press, motion, release, wheel } from "./pointer.js";

test("reports in both encodings", () => {
  const rows = [
    // code, row, col, press, sgr, report
    [0, 0, 0, true, false, "\x1b[M !!"],
    [0, 0, 0, false, false, "\x1b[M#!!"],
    [2, 0, 0, false, false, "\x1b[M#!!"],
    [1, 4, 9, true, false, "\x1b[M!*%"],
    [32, 0, 0, true, false, "\x1b[M@!!"],
    [64, 0, 0, true, false, "\x1b[M`!!"],
    // Past 223 the position saturates at 255.
    [0, 300, 250, true, false, "\x1b[M \xff\xff"],
    [0, 222, 222, true, false, "\x1b[M \xff\xff"],
    [0, 221, 221, true, false, "\x1b[M \xfe\xfe"],
    [0, 0, 0, true, true, "\x1b[<0;1;1M"],
    [0, 0, 0, false, true, "\x1b[<0;1;1m"],
    [2, 23, 79, false, true, "\x1b[<2;80;24m"],
    [32, 2, 3, true, true, "\x1b[<32;4;3M"],
    [65, 300, 250, true, true, "\x1b[<65;251;301M"],
  ];
  for (const [b, row, col, press, sgr, want] of rows) {
    assert.equal(mouseReport(b, row, col, press, sgr), want, JSON.stringify([b, row, col, press, sgr]));
  }
  // The saturated legacy characters become two UTF-8 bytes each on the wire.
  assert.equal(Buffer.from(mouseReport(0, 300, 250, true, false), "utf8").length, 3 + 1 + 2 + 2);
});

test("button, wheel and motion rules", () => {
  assert.deepEqual([0, 1, 2, 3, 4].map(buttonCode), [0, 1, 2, 0, 0]);
  assert.deepEqual([-1, -120, 0, 100].map(wheelCode), [64, 64, 65, 65]);
  const motion = [
    [0, 1, false],
    [1, 1, false],
    [2, 1, true],
    [3, 1, true],
    [2, 0, false],
    [3, 0, true],  // any-event tracking: motion with no button too
  ];
  for (const [mode, held, want] of motion) assert.equal(reportsMotion(mode, held), want, `${mode} ${held}`);
  assert.deepEqual([1, 2, 4, 3, 6, 0].map(motionButton), [0, 2, 1, 0, 1, 3]);
});

test("pointer to cell clamps to the grid", () => {
  const rect = { left: 10, top: 20 };
  const rows = [
    [10, 20, [0, 0]],
    [17.9, 37.9, [0, 0]],
    [18, 38, [1, 1]],
    [5, 5, [0, 0]],
    [10000, 10000, [23, 79]],
    [10 + 8 * 79 + 1, 20 + 18 * 23 + 1, [23, 79]],
  ];
  for (const [x, y, want] of rows) assert.deepEqual(pointToCell(x, y, rect, 8, 18, 24, 80), want, `${x},${y}`);
});

test("the grid that fits the view", () => {
  const rows = [
    // width, height, cell width, cell height, grid
    [640, 408, 8, 17, { cols: 80, rows: 24 }],
    [647.9, 424.9, 8, 17, { cols: 80, rows: 24 }],
    [7.2, 3, 7.8, 18, { cols: 1, rows: 1 }],
    [0, 0, 8, 17, { cols: 1, rows: 1 }],
    [1000, 500, 7.5, 18, { cols: 133, rows: 27 }],
  ];
  for (const [w, h, cw, ch, want] of rows) assert.deepEqual(fitGrid(w, h, cw, ch), want, `${w}x${h}`);
  // The padding comes off the box before cells are fitted; a padding larger than the box still
  // leaves one cell.
  const padded = [
    // width, height, padding, grid
    [656, 420, { x: 16, y: 12 }, { cols: 80, rows: 24 }],
    [655, 419, { x: 16, y: 12 }, { cols: 79, rows: 23 }],
    [10, 10, { x: 16, y: 12 }, { cols: 1, rows: 1 }],
  ];
  for (const [w, h, pad, want] of padded) assert.deepEqual(fitGrid(w, h, 8, 17, pad), want, `${w}x${h} padded`);
  const styles = [
    [{ paddingLeft: "8px", paddingRight: "8px", paddingTop: "6px", paddingBottom: "6px" }, { x: 16, y: 12 }],
    [{ paddingLeft: "2.5px", paddingRight: "0px", paddingTop: "", paddingBottom: "1px" }, { x: 2.5, y: 1 }],
    [{}, { x: 0, y: 0 }],
  ];
  for (const [style, want] of styles) assert.deepEqual(paddingOf(style), want);
  assert.equal(sameSize({ cols: 80, rows: 24 }, { cols: 80, rows: 24 }), true);
  assert.equal(sameSize({ cols: 80, rows: 24 }, { cols: 80, rows: 25 }), false);
  assert.deepEqual(cellCorner({ left: 10, top: 20 }, 2, 3, 8, 18), { clientX: 42, clientY: 74 });
  const box = { left: 10, top: 20, right: 30, bottom: 40 };
  assert.deepEqual([[10, 20], [29.9, 39.9], [30, 25], [15, 40], [9, 25]].map(([x, y]) => inside(box, x, y)), [true, true, false, false, false]);
});

const noLink = () => null;
const term = (over = {}) => ({ mouseMode: 0, mouseSgr: true, hasSelection: false, scrollback: 0, scrollOffset: 0, ...over });
const ev = (over = {}) => ({ button: 0, buttons: 1, ctrlKey: false, shiftKey: false, detail: 1, deltaY: 0, ...over });

test("a press: links, reports, the menu and selections", () => {
  const link = (cell) => (cell[1] === 4 ? { url: "https://example.org/" } : null);
  const rows = [
    // name, gesture, event, terminal, act, gesture after
    ["click selects a cell", released, ev(), term(), { select: [1, 2], clicks: 1 }, { selecting: true }],
    ["double click a word", released, ev({ detail: 2 }), term(), { select: [1, 2], clicks: 2 }, { selecting: true }],
    ["triple click a line", released, ev({ detail: 3 }), term(), { select: [1, 2], clicks: 3 }, { selecting: true }],
    ["shift+click extends", released, ev({ shiftKey: true }), term({ hasSelection: true }), { shiftExtend: [1, 2] }, { selecting: true }],
    ["shift+click without a selection starts one", released, ev({ shiftKey: true }), term(), { select: [1, 2], clicks: 1 }, { selecting: true }],
    ["shift+double click selects a word", released, ev({ shiftKey: true, detail: 2 }), term({ hasSelection: true }), { select: [1, 2], clicks: 2 }, {}],
    ["right button opens the menu", released, ev({ button: 2 }), term(), { menu: true }, { selecting: false }],
    ["middle button does nothing", released, ev({ button: 1 }), term(), null, { selecting: false, held: false }],
    ["program takes the mouse", released, ev(), term({ mouseMode: 1 }), { report: "\x1b[<0;3;2M" }, { held: true, selecting: false }],
    ["right button to the program", released, ev({ button: 2 }), term({ mouseMode: 1, mouseSgr: false }), { report: "\x1b[M\"#\"" }, { held: true }],
    ["shift selects past the program", released, ev({ shiftKey: true }), term({ mouseMode: 2 }), { select: [1, 2], clicks: 1 }, { held: false, selecting: true }],
    ["ctrl+click off a link", released, ev({ ctrlKey: true }), term(), { select: [1, 2], clicks: 1 }, {}],
  ];
  for (const [name, state, e, t, act, after] of rows) {
    const r = press(state, e, [1, 2], t, link);
    assert.deepEqual(r.act, act, name);
    for (const [k, v] of Object.entries(after)) assert.deepEqual(r.state[k], v, `${name}: ${k}`);
  }
  // Ctrl+click on a link opens it, whoever takes the mouse, and starts nothing.
  for (const t of [term(), term({ mouseMode: 3 })]) {
    assert.deepEqual(press(released, ev({ ctrlKey: true }), [0, 4], t, link), { state: released, act: { open: "https://example.org/" } });
  }
  assert.deepEqual(press(released, ev({ ctrlKey: true, button: 2 }), [0, 4], term(), link).act, { menu: true });
});

test("a drag reports motion or extends the selection, one act per cell", () => {
  const selecting = { ...released, selecting: true };
  const held = { ...released, held: true };
  const rows = [
    // name, gesture, event, terminal, act, last cell after
    ["drag to a new cell", selecting, ev(), term({ hasSelection: true }), { drag: [3, 4] }, [3, 4]],
    ["same cell again", { ...selecting, lastCell: [3, 4] }, ev(), term({ hasSelection: true }), null, [3, 4]],
    ["no selection to extend", selecting, ev(), term(), null, null],
    ["moving without a press", released, ev({ buttons: 0 }), term({ hasSelection: true }), null, null],
    ["a drag the program asked for", held, ev(), term({ mouseMode: 2 }), { report: "\x1b[<32;5;4M" }, [3, 4]],
    ["any motion the program asked for", held, ev({ button: 2, buttons: 2 }), term({ mouseMode: 3, mouseSgr: false }), { report: "\x1b[MB%$" }, [3, 4]],
    ["presses only", held, ev(), term({ mouseMode: 1 }), null, null],
    ["button already up", held, ev({ buttons: 0 }), term({ mouseMode: 2 }), null, null],
    ["pressed elsewhere", released, ev(), term({ mouseMode: 2 }), null, null],
    // A move names its buttons only in `buttons`; `button` is 0 whatever is held.
    ["a right-button drag", held, ev({ button: 0, buttons: 2 }), term({ mouseMode: 2 }), { report: "\x1b[<34;5;4M" }, [3, 4]],
    ["a middle-button drag", held, ev({ button: 0, buttons: 4 }), term({ mouseMode: 2 }), { report: "\x1b[<33;5;4M" }, [3, 4]],
    ["a drag within the cell reported last", { ...held, lastCell: [3, 4] }, ev(), term({ mouseMode: 2 }), null, [3, 4]],
    ["any-event motion with no button", released, ev({ buttons: 0 }), term({ mouseMode: 3 }), { report: "\x1b[<35;5;4M" }, [3, 4]],
    ["any-event motion after a release", { ...released, lastCell: [1, 1] }, ev({ buttons: 1 }), term({ mouseMode: 3, mouseSgr: false }), { report: "\x1b[MC%$" }, [3, 4]],
    ["a shift-selection goes on under a program", selecting, ev(), term({ mouseMode: 2, hasSelection: true }), { drag: [3, 4] }, [3, 4]],
  ];
  for (const [name, state, e, t, act, last] of rows) {
    const r = motion(state, e, [3, 4], t);
    assert.deepEqual(r.act, act, name);
    assert.deepEqual(r.state.lastCell, last, `${name}: last cell`);
  }
  // Buttonless motion outside the terminal is not the program's; a drag out of it is.
  assert.equal(motion(released, ev({ buttons: 0 }), [3, 4], term({ mouseMode: 3 }), false).act, null);
  assert.deepEqual(motion(held, ev(), [3, 4], term({ mouseMode: 2 }), false).act, { report: "\x1b[<32;5;4M" });
});

test("a release ends the gesture", () => {
  const rows = [
    // name, gesture, event, terminal, act, gesture after
    ["selection ends", { held: false, selecting: true, lastCell: [1, 1] }, ev(), term({ hasSelection: true }), null, released],
    ["program gets the release", { ...released, held: true }, ev(), term({ mouseMode: 1 }), { report: "\x1b[<0;3;1m" }, released],
    ["legacy release has no button", { ...released, held: true }, ev({ button: 2 }), term({ mouseMode: 1, mouseSgr: false }), { report: "\x1b[M##!" }, released],
    ["pressed elsewhere", released, ev(), term({ mouseMode: 1 }), null, released],
    ["shift-selection under a program", { held: false, selecting: true, lastCell: null }, ev(), term({ mouseMode: 1 }), null, released],
  ];
  for (const [name, state, e, t, act, after] of rows) {
    const r = release(state, e, [0, 2], t);
    assert.deepEqual(r, { state: after, act }, name);
  }
});

test("the wheel reports to a program or moves the scrollback", () => {
  const rows = [
    // name, deltaY, terminal, prevent, act
    ["up to a program", -100, term({ mouseMode: 1 }), true, { report: "\x1b[<64;2;1M" }],
    ["down to a program", 100, term({ mouseMode: 1, mouseSgr: false }), true, { report: "\x1b[Ma\"!" }],
    ["sideways to a program", 0, term({ mouseMode: 1 }), true, null],
    ["up the scrollback", -1, term({ scrollback: 50, scrollOffset: 10 }), true, { scrollTo: 13 }],
    ["down the scrollback", 1, term({ scrollback: 50, scrollOffset: 10 }), true, { scrollTo: 7 }],
    ["sideways over the scrollback", 0, term({ scrollback: 50, scrollOffset: 10 }), false, null],
    ["no scrollback", -1, term(), false, null],
  ];
  for (const [name, deltaY, t, prevent, act] of rows) assert.deepEqual(wheel(ev({ deltaY }), [0, 1], t), { prevent, act }, name);
});
