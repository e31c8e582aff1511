import { describe, expect, it } from "vitest";
import texts from "../../locales/texts.json";
import { ids } from "../../i18n/ids";
import { windowTexts } from "./windowTexts";

describe("window texts", () => {
  it.each(Object.entries(windowTexts))("%s has the catalogue's id and English text", (name, text) => {
    expect(text.id).toBe((ids as Record<string, string>)[name]);
    expect(text.english).toBe((texts as Record<string, string>)[name]);
  });
});
