// The marks at every prompt. Balgin draws its own prompts, so it knows where each command begins
// and ends; a mark keeps that in text lines (line L is the L-th line the terminal ever showed,
// counting the scrollback, as the selection counts them), so it stays on its text while output
// scrolls it up. A mark is {prompt, output, end, status}: the prompt's line, the first and last
// lines of the output (end is null while the command runs; end < output when it printed
// nothing), and the exit status (null when unknown).

// A command has left the prompt at line `prompt`; its output starts at line `output`.
// A mark already at that prompt (the prompt was drawn again) is replaced; one never finished (a
// command held for approval and refused) ends above the new prompt, its status unknown.
export function begin(marks, prompt, output) {
  const kept = marks.filter((m) => m.prompt < prompt).map((m) => (m.end === null ? { ...m, end: Math.max(m.output - 1, prompt - 1) } : m));
  return [...kept, { prompt, output: Math.max(output, prompt), end: null, status: null }];
}

// The running command has ended before the prompt at line `next`, with `status`.
export function finish(marks, next, status) {
  const last = marks[marks.length - 1];
  if (!last || last.end !== null) return marks;
  const end = Math.max(last.output - 1, next - 1);
  return [...marks.slice(0, -1), { ...last, end, status: Number.isInteger(status) ? status : null }];
}

// Marks whose prompt has left the scrollback (its oldest line is `first`) go; so do marks after
// `last`, the newest line, which a cleared scrollback leaves pointing at nothing.
export function prune(marks, first, last) {
  const kept = marks.filter((m) => m.prompt >= first && m.prompt <= last);
  return kept.length === marks.length ? marks : kept;
}

// The prompt to scroll to from a view whose first row shows line `top`: the nearest one above
// (dir -1) or below it (dir +1), or null.
export function jump(marks, top, dir) {
  if (dir < 0) {
    for (let i = marks.length - 1; i >= 0; i--) if (marks[i].prompt < top) return marks[i].prompt;
    return null;
  }
  for (const m of marks) if (m.prompt > top) return m.prompt;
  return null;
}

// The scroll offset that puts line `line` at the view's top, within what can be scrolled.
export function offsetFor(line, { scrolledTotal, scrollback }) {
  return Math.max(0, Math.min(scrollback, scrolledTotal - line));
}

// The mark of the command whose prompt or output holds line `line`, or null.
export function markAt(marks, line) {
  for (let i = marks.length - 1; i >= 0; i--) {
    const m = marks[i];
    if (line < m.prompt) continue;
    const end = m.end ?? Infinity;
    return line <= Math.max(end, m.prompt) ? m : null;
  }
  return null;
}

// The lines of a mark's output as [first, last], or null when it printed nothing or still runs.
export function outputLines(mark) {
  if (!mark || mark.end === null || mark.end < mark.output) return null;
  return [mark.output, mark.end];
}

// The mark to select output from when the view's first row shows line `top`: the newest finished
// command whose prompt is in view or above it.
export function markFor(marks, top, rows) {
  for (let i = marks.length - 1; i >= 0; i--) {
    const m = marks[i];
    if (m.end !== null && m.prompt < top + rows) return m;
  }
  return null;
}

// The marks on rows of a view of `rows` rows whose first row shows line `top`, with the row each
// prompt is on, for drawing in the gutter.
export function inView(marks, top, rows) {
  return marks.filter((m) => m.prompt >= top && m.prompt < top + rows).map((m) => ({ ...m, row: m.prompt - top }));
}

// What the gutter says of a finished command: nothing for success or an unknown status.
export function statusText(mark) {
  return mark.status !== null && mark.status !== 0 ? `exit status ${mark.status}` : "";
}
