// The themes the selector lists, in its order, and the one used when none is stored.
export const THEMES = [
  "abyss", "amber", "aqua", "arctic", "azure", "brutalist", "candy", "cobalt", "coffee", "contrast", "corporate",
  "denim", "dracula", "editorial", "elegant", "forest", "glass", "graphite", "honey", "ink", "ios", "luxe",
  "material", "midnight", "minimal", "mint", "mocha", "navy", "neon", "nord", "ocean", "organic", "periwinkle",
  "plum", "retro", "rose", "rosepine", "sapphire", "skeuomorphic", "solarized", "sunset", "teal", "terracotta",
  "vaporwave",
];
export const DEFAULT_THEME = "cobalt";
export const STORAGE_KEY = "balgin-theme";

// The theme to start with: the root's data-theme, else the stored name, else the default. A
// stored name outside the list is kept: no rule set matches it and the base values apply.
export function initialTheme(rootTheme, readStored) {
  try {
    return rootTheme || readStored() || DEFAULT_THEME;
  } catch {
    return DEFAULT_THEME;
  }
}
