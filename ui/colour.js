// Colour arithmetic for the terminal's palette: parsing the theme's CSS values, WCAG contrast,
// and the mixes the view paints (dim text, translucent surfaces).

// "#rgb", "#rrggbb", "rgb(r,g,b)" or "rgba(r,g,b,a)" to {r, g, b, a}; null for anything else.
export function parse(text) {
  const s = String(text).trim().toLowerCase();
  let m = /^#([0-9a-f]{3}|[0-9a-f]{6})$/.exec(s);
  if (m) {
    const h = m[1].length === 3 ? [...m[1]].map((d) => d + d).join("") : m[1];
    return { r: parseInt(h.slice(0, 2), 16), g: parseInt(h.slice(2, 4), 16), b: parseInt(h.slice(4, 6), 16), a: 1 };
  }
  m = /^rgba?\(\s*([\d.]+)\s*,\s*([\d.]+)\s*,\s*([\d.]+)\s*(?:,\s*([\d.]+)\s*)?\)$/.exec(s);
  if (m) return { r: +m[1], g: +m[2], b: +m[3], a: m[4] === undefined ? 1 : +m[4] };
  return null;
}

const clamp = (v) => Math.max(0, Math.min(255, Math.round(v)));

export function hex(c) {
  return "#" + [c.r, c.g, c.b].map((v) => clamp(v).toString(16).padStart(2, "0")).join("");
}

// w of a mixed with (1 − w) of b, in sRGB as canvas and CSS color-mix(in srgb) do.
export function mix(a, b, w) {
  return { r: a.r * w + b.r * (1 - w), g: a.g * w + b.g * (1 - w), b: a.b * w + b.b * (1 - w), a: 1 };
}

// A translucent colour as it shows over an opaque one.
export function over(top, under) {
  return top.a >= 1 ? top : mix(top, under, top.a);
}

function channel(v) {
  const s = clamp(v) / 255;
  return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
}

export function luminance(c) {
  return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b);
}

export function contrast(a, b) {
  const la = luminance(a);
  const lb = luminance(b);
  return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
}

// Whether black text reads better than white on this background: its "own side" is light.
export function isLight(bg) {
  return contrast(bg, { r: 0, g: 0, b: 0 }) >= contrast(bg, { r: 255, g: 255, b: 255 });
}

// Dim text: 60% of the colour over the background, but never below the 4.5:1 the colour
// itself had, so faint notes stay readable in every theme. A colour already below that is left
// as it is: fading it further would only lose it.
export const DIM_WEIGHT = 0.6;
export const TEXT_CONTRAST = 4.5;
export function dimmed(fg, bg) {
  if (contrast(fg, bg) < TEXT_CONTRAST) return { ...fg, a: 1 };
  let lo = DIM_WEIGHT;
  if (contrast(mix(fg, bg, lo), bg) >= TEXT_CONTRAST + 0.05) return mix(fg, bg, lo);
  let hi = 1;
  for (let i = 0; i < 16; i++) {
    const mid = (lo + hi) / 2;
    if (contrast(mix(fg, bg, mid), bg) >= TEXT_CONTRAST + 0.05) hi = mid;
    else lo = mid;
  }
  return mix(fg, bg, hi);
}
