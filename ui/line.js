// Where each character of the edited line sits on screen, and the bytes that take the screen from
// one picture of the line to the next. A picture is {prompt, text, cursor}: the prompt as
// written (colours included), the line, and the cursor as an offset into the text at a character
// boundary. The prompt starts at the left edge of a row; the line wraps at the screen's width as
// the emulator wraps it, a wide character that does not fit moving whole to the next row.
import { clusters, textWidth } from "./width.js";
import { ESC } from "./text.js";

// {chars, at, from, end}: for character i, `at[i]` is where the cursor rests on it and
// `from[i]` where the one before it ended (they differ when a wide character wrapped early);
// `end` is where the cursor rests after the last character. Positions are {row, col} counted from
// the prompt's first cell.
export function layout(picture, cols) {
  const chars = clusters(picture.text);
  const pw = textWidth(picture.prompt);
  let row = Math.floor(pw / cols);
  let col = pw % cols;
  const at = [];
  const from = [];
  for (const c of chars) {
    from.push({ row, col });
    if (c.width > 1 && col + c.width > cols && col > 0) {
      row += 1;
      col = 0;
    }
    at.push({ row, col });
    col += c.width;
    if (col >= cols) {
      row += 1;
      col = 0;
    }
  }
  return { chars, at, from, end: { row, col } };
}

// Index of the character the cursor offset stands on (chars.length at the end).
function charIndex(chars, offset) {
  const i = chars.findIndex((c) => c.start >= offset);
  return i === -1 ? chars.length : i;
}

function cursorPos(lay, offset) {
  const i = charIndex(lay.chars, offset);
  return i < lay.chars.length ? lay.at[i] : lay.end;
}

// Cursor motion between two cells of the line; rows first, then the column.
export function move(a, b) {
  let out = "";
  if (b.row < a.row) out += `${ESC}[${a.row - b.row}A`;
  if (b.row > a.row) out += `${ESC}[${b.row - a.row}B`;
  if (b.col !== a.col || b.row !== a.row) out += b.col === 0 ? "\r" : `${ESC}[${b.col + 1}G`;
  return out;
}

// Writes characters from index k to the end, the cursor standing at from[k]. A line that ends
// exactly at the right edge leaves the emulator waiting to wrap; a blank and CR settle the cursor
// on the next row, where the layout says it is.
function tail(lay, k) {
  let out = lay.chars
    .slice(k)
    .map((c) => c.text)
    .join("");
  if (lay.chars.length > k && lay.end.col === 0) out += " \r";
  return out;
}

// The cursor's row within the picture.
export function cursorRow(picture, cols) {
  return cursorPos(layout(picture, cols), picture.cursor).row;
}

// The whole picture on a fresh row, the cursor left where the picture has it.
export function draw(picture, cols) {
  const lay = layout(picture, cols);
  const pw = textWidth(picture.prompt);
  // The prompt itself may have filled its last row exactly.
  const settle = lay.chars.length === 0 && pw > 0 && pw % cols === 0 ? " \r" : "";
  return picture.prompt + settle + tail(lay, 0) + move(lay.end, cursorPos(lay, picture.cursor));
}

// The picture drawn again over the old one: back to the prompt's row, erase, draw.
export function redraw(old, picture, oldCols, cols) {
  const row = cursorRow(old, oldCols);
  return (row > 0 ? `${ESC}[${row}A` : "") + `\r${ESC}[J` + draw(picture, cols);
}

// From `prev` on screen to `next`: with the same prompt only what changed is written again,
// from the first character that differs to the end of the line.
export function update(prev, next, cols) {
  if (prev.prompt !== next.prompt) return redraw(prev, next, cols, cols);
  const a = layout(prev, cols);
  const b = layout(next, cols);
  let k = 0;
  while (k < a.chars.length && k < b.chars.length && a.chars[k].text === b.chars[k].text) k += 1;
  const here = cursorPos(a, prev.cursor);
  if (k === a.chars.length && k === b.chars.length) return move(here, cursorPos(b, next.cursor));
  const start = k < b.chars.length ? b.from[k] : b.end;
  // With nothing removed the new characters are simply written after the old ones.
  const erase = k < a.chars.length ? `${ESC}[J` : "";
  return move(here, start) + erase + tail(b, k) + move(b.end, cursorPos(b, next.cursor));
}

// The cursor taken to the end of the line, as before Enter: what follows starts below the line.
export function toEnd(picture, cols) {
  const lay = layout(picture, cols);
  return move(cursorPos(lay, picture.cursor), lay.end);
}
