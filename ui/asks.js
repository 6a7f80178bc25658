// What the view asks the core for, decided apart from the painting: which command shows a
// given scroll position, when a new size must reach the core, and which scrolled screens hold
// the whole scrollback.

// The call that shows the screen scrolled back by target lines, held to the scrollback: the
// live screen at 0.
export function scrollCall(target, scrollback) {
  const offset = Math.max(0, Math.min(scrollback, target));
  return offset === 0 ? { cmd: "term_render", args: {} } : { cmd: "term_scroll", args: { offset } };
}

// Whether the grid that fits now differs from the one last asked for.
export function needsResize(size, requested) {
  return !requested || size.cols !== requested.cols || size.rows !== requested.rows;
}

// The offsets of scrolled screens that, together, show every scrollback line: a screen's
// height apart, from the oldest line down.
export function scrollbackPages(scrollback, rows) {
  const out = [];
  for (let offset = scrollback; offset > 0; offset -= Math.max(1, rows)) out.push(offset);
  return out;
}
