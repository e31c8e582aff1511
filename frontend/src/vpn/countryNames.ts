// A country of the server list as the page's language names it: the language's name for its
// two-letter code, else the name the list carries (an English one, which English pages keep).
import { i18n } from "../shell/i18n/catalogue";

const namers = new Map<string, Intl.DisplayNames | null>();

function namer(locale: string): Intl.DisplayNames | null {
  let found = namers.get(locale);
  if (found === undefined) {
    try {
      found = new Intl.DisplayNames([locale], { type: "region", fallback: "none" });
    } catch {
      found = null;
    }
    namers.set(locale, found);
  }
  return found;
}

export function countryName(entry: { name: string; country_code: string }, locale = i18n.locale || "en"): string {
  if (locale === "en" || locale.startsWith("en-") || !/^[A-Za-z]{2}$/.test(entry.country_code)) return entry.name;
  try {
    return namer(locale)?.of(entry.country_code.toUpperCase()) ?? entry.name;
  } catch {
    return entry.name;
  }
}
