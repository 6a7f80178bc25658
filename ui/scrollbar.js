// The scrollbar over the terminal's right edge: where its thumb lies for a scroll position, and
// the scroll position a drag of the thumb asks for. The track stands for the scrollback and the
// screen together; the thumb for the rows in view, never shorter than `min` pixels.

// {top, height} of the thumb in a track of `track` pixels, or null when there is nothing to
// scroll.
export function thumb({ scrollback, offset, rows }, track, min = 16) {
  if (!(scrollback > 0) || !(rows > 0) || !(track > 0)) return null;
  const lines = scrollback + rows;
  const height = Math.min(track, Math.max(min, (rows / lines) * track));
  const at = Math.max(0, Math.min(scrollback, offset));
  // Offset 0 (the live screen) puts the thumb at the bottom, the whole scrollback at the top.
  const top = ((scrollback - at) / scrollback) * (track - height);
  return { top, height };
}

// The scroll offset that puts the thumb's top at `top` pixels down the track.
export function offsetAt(top, { scrollback, rows }, track, min = 16) {
  const t = thumb({ scrollback, offset: 0, rows }, track, min);
  if (!t) return 0;
  const room = track - t.height;
  if (room <= 0) return 0;
  const frac = Math.max(0, Math.min(1, top / room));
  return Math.round(scrollback * (1 - frac));
}
