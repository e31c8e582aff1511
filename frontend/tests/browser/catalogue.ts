// The catalogue's texts as the pages' runtime makes them, for tests that check a page in a language.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { setupI18n, type Messages } from "@lingui/core";
import { ids } from "../../src/i18n/ids";
import { frontendDir } from "./harness";

// The text of `name` in language `code`.
export function catalogueText(code: string, name: keyof typeof ids, values?: Record<string, unknown>): string {
  const messages = JSON.parse(
    readFileSync(join(frontendDir, "src/locales/compiled", `${code}.json`), "utf8"),
  ) as Messages;
  const i18n = setupI18n({ locale: code, messages: { [code]: messages } });
  return i18n._(ids[name], values);
}
