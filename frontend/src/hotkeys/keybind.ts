// Keybinds of the global hotkeys: the local check before the back-end is asked, the texts of
// the back-end's hotkey error codes, and the form shown on buttons. A keybind is "+"-joined
// parts: modifiers first (Ctrl, Alt, Shift, Super) in press order, then physical key codes.
import { errorText } from "../shell/bridge/errors";
import { textOf } from "../shell/kit/texts";

export const hotkeyIds = { capture: 1, gameOverlay: 69, graphOverlay: 48712, pipClickThrough: 48101 } as const;

type Category = "clipboard" | "system" | "window" | "browser" | "accessibility";

const reserved: Record<Category, string[]> = {
  clipboard: ["Ctrl+C", "Ctrl+V", "Ctrl+X", "Ctrl+A"],
  system: ["Ctrl+Z", "Ctrl+Y", "Ctrl+S", "Ctrl+P", "Ctrl+N", "Ctrl+O", "Ctrl+W", "Ctrl+T", "Ctrl+F", "Ctrl+H"],
  window: ["Alt+F4", "Alt+Tab", "Win+D", "Win+L", "Win+E"],
  browser: ["Ctrl+Shift+T", "Ctrl+Shift+N", "Ctrl+Shift+P", "Ctrl+Tab", "Ctrl+Shift+Tab"],
  accessibility: ["Win+U", "Win+Plus", "Win+Shift+Plus", "Win+Minus"],
};

const categoryText: Record<Category, string> = {
  clipboard: "hotkeyReservedClipboard",
  system: "hotkeyReservedSystem",
  window: "hotkeyReservedWindow",
  browser: "hotkeyReservedBrowser",
  accessibility: "hotkeyReservedAccessibility",
};

const aliases: Record<string, string> = {
  CONTROL: "CTRL",
  CTRL: "CTRL",
  CTL: "CTRL",
  ALT: "ALT",
  OPTION: "ALT",
  OPT: "ALT",
  META: "WIN",
  WIN: "WIN",
  WINDOWS: "WIN",
  CMD: "WIN",
  COMMAND: "WIN",
  SUPER: "WIN",
  SPACE: "SPACE",
  ESC: "ESCAPE",
  ESCAPE: "ESCAPE",
  RETURN: "ENTER",
  "=": "PLUS",
  EQUAL: "PLUS",
  ADD: "PLUS",
  NUMPADADD: "PLUS",
  "+": "PLUS",
  "-": "MINUS",
  SUBTRACT: "MINUS",
  NUMPADSUBTRACT: "MINUS",
};
const modifierOrder = ["CTRL", "ALT", "SHIFT", "WIN"];

// Part by part: an empty part is dropped, a blank one is the space bar.
function normalisePart(raw: string): string {
  if (raw === "") return "";
  const part = raw.trim().toUpperCase();
  if (part === "") return "SPACE";
  const alias = aliases[part];
  if (alias) return alias;
  return /^KEY[A-Z]$/.test(part) ? part.slice(3) : part;
}

export function normaliseKeybind(keybind: string): string {
  const parts = [
    ...new Set(
      keybind
        .split("+")
        .map(normalisePart)
        .filter((p) => p !== ""),
    ),
  ];
  const mods = modifierOrder.filter((m) => parts.includes(m));
  const keys = parts.filter((p) => !modifierOrder.includes(p)).sort();
  return [...mods, ...keys].join("+");
}

const reservedByKeybind = new Map<string, Category>(
  (Object.entries(reserved) as [Category, string[]][]).flatMap(([c, list]) =>
    list.map((k) => [normaliseKeybind(k), c] as const),
  ),
);

const reservedText = (category: Category) => `${textOf(categoryText[category])}. ${textOf("hotkeyChooseDifferent")}`;

export type Validation = { valid: true } | { valid: false; message: string };

// The local rules; the back-end has the last word.
export function validateHotkey(code: string, display?: string): Validation {
  const normal = normaliseKeybind(code);
  if (normal === "") return { valid: true };
  const parts = normal.split("+");
  if (parts.every((p) => modifierOrder.includes(p))) return { valid: false, message: reservedText("system") };
  const category =
    reservedByKeybind.get(normal) ??
    (display !== undefined ? reservedByKeybind.get(normaliseKeybind(display)) : undefined);
  return category ? { valid: false, message: reservedText(category) } : { valid: true };
}

const hotkeyErrorTexts: Record<string, string> = {
  unsupported_key: "hotkeyUnsupportedKey",
  invalid_hotkey: "hotkeyInvalid",
  reserved_shortcut: "hotkeyReserved",
  overlay_unavailable: "hotkeyOverlayUnavailable",
};

// The text of a back-end rejection: its code's text, any other error "Hotkey was rejected".
export function hotkeyErrorText(error: unknown): string {
  const name = hotkeyErrorTexts[errorText(error).trim()];
  return textOf(name ?? "hotkeyRejected");
}

const usPunctuation: Record<string, string> = {
  Backquote: "`",
  Backslash: "\\",
  BracketLeft: "[",
  BracketRight: "]",
  Comma: ",",
  Equal: "=",
  Minus: "-",
  Period: ".",
  Quote: "'",
  Semicolon: ";",
  Slash: "/",
};

export type LayoutMap = ReadonlyMap<string, string>;

const onlyCombining = (s: string) => /^\p{M}+$/u.test(s);

// The keybind as buttons show it: Super as Win, letter and digit codes as their character,
// punctuation as the user's layout types it (a US layout without a map).
export function displayKeybind(keybind: string, layout?: LayoutMap | null): string {
  return keybind
    .split("+")
    .map((part) => {
      if (part === "Super") return "Win";
      const letter = /^Key([A-Z])$/.exec(part);
      const digit = /^Digit([0-9])$/.exec(part);
      const fixed = letter?.[1] ?? digit?.[1] ?? usPunctuation[part];
      if (fixed === undefined) return part;
      const typed = layout?.get(part);
      if (typed && typed !== "+" && !onlyCombining(typed)) return letter ? typed.toUpperCase() : typed;
      return fixed;
    })
    .join("+");
}
