// The nine languages, activation (each catalogue is a lazy chunk, loaded once) and the system
// language. Translating, plurals, "#", element tags and escapes are the catalogue runtime's.
// Numbers and dates are formatted here, for every page and the runtime's "#" alike: in the active
// language with its digits pinned (`formatLocale`), falling back to "en" after it.
import { setupI18n, type Messages } from "@lingui/core";
import { useSyncExternalStore } from "react";
import { invoke } from "../bridge/bridge";

// `name` is the value the option `language` stores (kept as earlier versions wrote it); `label`
// names the language in the language choice as its speakers write it.
export const languages = [
  { code: "en", name: "English", label: "English", dir: "ltr" },
  { code: "fr", name: "Français", label: "Français", dir: "ltr" },
  { code: "it", name: "Italiano", label: "Italiano", dir: "ltr" },
  { code: "de", name: "Deutsch", label: "Deutsch", dir: "ltr" },
  { code: "es", name: "Español", label: "Español", dir: "ltr" },
  { code: "cs", name: "Česky", label: "Čeština", dir: "ltr" },
  { code: "uk", name: "Українська", label: "Українська", dir: "ltr" },
  { code: "ar", name: "العربية", label: "العربية", dir: "rtl" },
  { code: "zh", name: "简体中文", label: "简体中文", dir: "ltr" },
] as const;
export type LanguageCode = (typeof languages)[number]["code"];
export const systemLanguageOption = "Use system language";

export const isLanguageCode = (code: string): code is LanguageCode => languages.some((l) => l.code === code);

type Loader = () => Promise<{ default: Messages }>;
// Through unknown: the JSON module types of compiled plurals are wider than the runtime's tuples.
const loaders: Record<LanguageCode, Loader> = {
  en: () => import("../../locales/compiled/en.json") as unknown as Promise<{ default: Messages }>,
  fr: () => import("../../locales/compiled/fr.json") as unknown as Promise<{ default: Messages }>,
  it: () => import("../../locales/compiled/it.json") as unknown as Promise<{ default: Messages }>,
  de: () => import("../../locales/compiled/de.json") as unknown as Promise<{ default: Messages }>,
  es: () => import("../../locales/compiled/es.json") as unknown as Promise<{ default: Messages }>,
  cs: () => import("../../locales/compiled/cs.json") as unknown as Promise<{ default: Messages }>,
  uk: () => import("../../locales/compiled/uk.json") as unknown as Promise<{ default: Messages }>,
  ar: () => import("../../locales/compiled/ar.json") as unknown as Promise<{ default: Messages }>,
  zh: () => import("../../locales/compiled/zh.json") as unknown as Promise<{ default: Messages }>,
};

export const i18n = setupI18n();

// The locale numbers and dates are formatted in: the language with Western digits (0-9) in every
// language. The catalogues write their figures ("6 ساعات", "50%") in them, and the engine's own
// choice for a bare language differs by version (older ones give Arabic-Indic digits for "ar"),
// so a page would mix the two forms.
export const formatLocale = (code: string): string => `${code}-u-nu-latn`;

// One formatter per language and style: making one costs far more than formatting with it.
const formatters = new Map<string, unknown>();
function memoised<T>(kind: string, code: string | undefined, options: object, make: (locale: string) => T): T {
  const locale = formatLocale(code || i18n.locale || "en");
  const key = `${kind} ${locale} ${JSON.stringify(options)}`;
  let format = formatters.get(key) as T | undefined;
  if (format === undefined) formatters.set(key, (format = make(locale)));
  return format;
}

// The formatters of the active language (or of `code`).
export const numberFormat = (options: Intl.NumberFormatOptions = {}, code?: string): Intl.NumberFormat =>
  memoised("number", code, options, (locale) => new Intl.NumberFormat(locale, options));
export const dateFormat = (options: Intl.DateTimeFormatOptions = {}, code?: string): Intl.DateTimeFormat =>
  memoised("date", code, options, (locale) => new Intl.DateTimeFormat(locale, options));
export const relativeTimeFormat = (
  options: Intl.RelativeTimeFormatOptions = {},
  code?: string,
): Intl.RelativeTimeFormat =>
  memoised("relative", code, options, (locale) => new Intl.RelativeTimeFormat(locale, options));

export const formatNumber = (value: number, options?: Intl.NumberFormatOptions): string =>
  numberFormat(options).format(value);
const loaded = new Set<string>();

// Tests load their own messages this way instead of a catalogue file.
export function preloadCatalogue(code: LanguageCode, messages: Messages): void {
  i18n.load(code, messages);
  loaded.add(code);
}

export async function activate(code: LanguageCode): Promise<void> {
  if (!loaded.has(code)) {
    const module = await loaders[code]();
    i18n.load(code, module.default);
    loaded.add(code);
  }
  i18n.activate(code, code === "en" ? [formatLocale("en")] : [formatLocale(code), formatLocale("en")]);
  if (typeof document !== "undefined") {
    document.documentElement.lang = code;
    document.documentElement.dir = code === "ar" ? "rtl" : "ltr";
  }
}

// A system language that cannot be read leaves English active, so that the pages show English
// rather than nothing; the failure still reaches the caller, which logs it.
export async function activateSystemLanguage(): Promise<LanguageCode> {
  let name: unknown;
  try {
    name = await invoke<unknown>("get_language");
  } catch (error) {
    await activate("en");
    throw error;
  }
  const part = String(name ?? "")
    .split("-")[0]!
    .toLowerCase();
  const code = isLanguageCode(part) ? part : null;
  if (!code) console.warn(`system language not supported! ${part}`);
  await activate(code ?? "en");
  return code ?? "en";
}

// The option `language`: "Use system language" or a display name. False when no name matches.
export async function activateForOption(value: string): Promise<boolean> {
  if (value === systemLanguageOption) {
    await activateSystemLanguage();
    return true;
  }
  const language = languages.find((l) => l.name === value || l.label === value);
  if (!language) return false;
  await activate(language.code);
  return true;
}

// The language the update check sends: the system's locale name unchanged, else the code.
export async function updateCheckLanguage(option: string): Promise<string> {
  if (option === systemLanguageOption) return String(await invoke("get_language"));
  return languages.find((l) => l.name === option || l.label === option)?.code ?? "en";
}

// How the language choice names an option value.
export const languageLabel = (option: string): string =>
  languages.find((l) => l.name === option || l.label === option)?.label ?? option;

export const hasActiveLanguage = (): boolean => Boolean(i18n.locale);

const followLanguage = (onChange: () => void) => i18n.on("change", onChange);
const activeLocale = () => i18n.locale;

// The active language's code, re-rendering the caller when it changes. For components that show
// texts above the page tree's catalogue provider (its hook finds no provider there and follows
// nothing).
export function useActiveLanguage(): string {
  return useSyncExternalStore(followLanguage, activeLocale, activeLocale);
}

export function translate(id: string, values?: Record<string, unknown>): string {
  return i18n._(id, values);
}
