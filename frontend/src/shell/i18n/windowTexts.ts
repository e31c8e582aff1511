// The few catalogue texts that the small windows show, by id and English text, so that a window
// loads neither the whole id table (ids.ts) nor the English texts (texts.json) to show them. A unit
// test keeps them equal to those two.
import { hasActiveLanguage, translate } from "./catalogue";

export const windowTexts = {
  grNoValue: { id: "h47p9L", english: "—" },
  optionsLoadFailed: {
    id: "Hf9/oL",
    english: "Failed to load options, falling back to defaults. Please contact support for more information.",
  },
} as const;

// The text in the active language; the English text while no language is active yet.
export function windowText(name: keyof typeof windowTexts): string {
  const text = windowTexts[name];
  return hasActiveLanguage() ? translate(text.id) : text.english;
}
