// The standard typefaces of each role, as the token sheet declares them.
export const standardFontStacks = {
  heading: '"VEXA Interface", "Noto Sans CJK SC", system-ui, sans-serif',
  body: '"VEXA Interface", "Noto Sans CJK SC", system-ui, sans-serif',
  label: '"VEXA Interface", "Noto Sans CJK SC", system-ui, sans-serif',
  code: '"VEXA Mono", ui-monospace, "Noto Sans Mono CJK SC", monospace',
} as const;

// Every value of the customisation lists, for the sheet's rules and the settings page.
export const brandColours = [
  "custom",
  "blue",
  "indigo",
  "violet",
  "magenta",
  "pink",
  "red",
  "orange",
  "yellow",
  "moss",
  "green",
  "emerald",
  "aqua",
  "cyan",
] as const;
export const neutralColours = ["custom", "gray", "sand", "slate"] as const;
export const shapes = ["sharp", "conservative", "playful", "rounded"] as const;
export const scalings = ["90", "95", "100", "105", "110"] as const;
export const transitions = ["all", "micro", "macro", "none"] as const;
