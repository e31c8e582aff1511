// Catalogue texts by name, with the English text while no language is active yet (the VPN tray
// shows its capability gate before its options, and so its language, have loaded).
import texts from "../../locales/texts.json";
import { ids } from "../../i18n/ids";
import { hasActiveLanguage, translate } from "../i18n/catalogue";

export type TextName = keyof typeof ids;

export function textOf(name: string, values?: Record<string, unknown>): string {
  const id = (ids as Record<string, string>)[name];
  if (id && hasActiveLanguage()) return translate(id, values);
  let english = (texts as Record<string, string>)[name] ?? name;
  for (const [k, v] of Object.entries(values ?? {})) english = english.replaceAll(`{${k}}`, String(v));
  return english;
}
