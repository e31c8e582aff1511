// The rules of the personalise page that need no state: reading and writing a setting by key,
// which settings a PC shows, what counts as changed from the Windows defaults, value labels and
// search.
import type { WindowsCustomizeStatus } from "../contract/personalize";
import { textOf } from "../shell/kit/texts";
import {
  categories,
  categoryDescriptionName,
  categoryIntroName,
  categoryTitleName,
  descriptionName,
  itemsOf,
  labelName,
  neverCounted,
  optionName,
  type Category,
  type Item,
} from "./catalogue";

export type Status = WindowsCustomizeStatus;
export type SettingValue = boolean | number;

// A setting's value: the key is the section, a dot and the field ("start.folders.documents" one
// level deeper). Undefined when the status lacks it, null for an unread power timeout.
export function valueOf(status: Status | null, key: string): SettingValue | null | undefined {
  let at: unknown = status;
  for (const part of key.split(".")) {
    if (typeof at !== "object" || at === null) return undefined;
    at = (at as Record<string, unknown>)[part];
  }
  return typeof at === "boolean" || typeof at === "number" || at === null ? at : undefined;
}

// A copy of the status with one setting replaced; the sections along the way are copied.
export function withValue(status: Status, key: string, value: SettingValue | null): Status {
  const parts = key.split(".");
  const write = (at: Record<string, unknown>, i: number): Record<string, unknown> => {
    const part = parts[i]!;
    if (i === parts.length - 1) return { ...at, [part]: value };
    return { ...at, [part]: write((at[part] as Record<string, unknown>) ?? {}, i + 1) };
  };
  return write(status as unknown as Record<string, unknown>, 0) as unknown as Status;
}

// The section a key is read back through.
export function sectionOfKey(key: string): string | null {
  if (key.startsWith("display.hdr.") || key.startsWith("display.resolution.") || key === "display.swapResolutions")
    return "monitors";
  const dot = key.indexOf(".");
  return dot > 0 ? key.slice(0, dot) : null;
}

// The sections to read for a list of keys, or null (read the whole status) when a key has none.
export function sectionsOfKeys(keys: Iterable<string>): string[] | null {
  const sections: string[] = [];
  for (const key of keys) {
    const s = sectionOfKey(key);
    if (s === null) return null;
    if (!sections.includes(s)) sections.push(s);
  }
  return sections;
}

export type Visibility = "visible" | "notOnThisPc" | "missingUpdate" | "removed" | "missingApp";

// First match wins.
export function visibilityOf(item: Item, status: Status): Visibility {
  const power = status.power;
  const abilities = {
    plan: power.planReadable,
    sleep: power.sleepSupported,
    hibernate: power.hibernateSupported,
    battery: power.hasBattery,
  };
  if (item.power?.some((a) => !abilities[a])) return "notOnThisPc";
  const build = status.windowsBuild;
  const location = status.taskbar.locationSupported;
  const layoutOptions = status.start.layoutOptionsSupported;
  if ((item.needsLocation && !location) || (item.needsLayoutOptions && !layoutOptions)) return "missingUpdate";
  if (item.minBuild !== undefined && build < item.minBuild) return "missingUpdate";
  const maxHolds = !(item.ignoreMaxWithLocation && location);
  if (
    (item.maxBuild !== undefined && maxHolds && build > item.maxBuild) ||
    (item.removedWithLayoutOptions && layoutOptions)
  )
    return "removed";
  if (item.package && !status.installedPackages.includes(item.package.family)) return "missingApp";
  return "visible";
}

export const isVisible = (item: Item, status: Status): boolean => visibilityOf(item, status) === "visible";
export const visibleItems = (c: Category, status: Status): Item[] => itemsOf(c).filter((i) => isVisible(i, status));

export function isChanged(key: string, status: Status | null, defaults: Status | null): boolean {
  if (!status || !defaults || neverCounted.has(key)) return false;
  if (key.startsWith("power.") && (status.power.planId !== defaults.power.planId || status.power.managed.includes(key)))
    return false;
  const now = valueOf(status, key);
  const before = valueOf(defaults, key);
  if (now === undefined || now === null || before === undefined || before === null) return false;
  return now !== before;
}

export interface CategoryCount {
  changed: number;
  total: number;
}

export function categoryCount(c: Category, status: Status, defaults: Status): CategoryCount {
  const items = visibleItems(c, status);
  return { changed: items.filter((i) => isChanged(i.key, status, defaults)).length, total: items.length };
}

export function totalChanged(status: Status, defaults: Status): number {
  return categories.reduce((n, c) => n + categoryCount(c, status, defaults).changed, 0);
}

export function timeoutLabel(seconds: number): string {
  if (seconds <= 0) return textOf("pzNever");
  if (seconds % 3600 === 0) return textOf("pzHours", { hours: seconds / 3600 });
  if (seconds % 60 === 0) return textOf("pzMinutes", { minutes: seconds / 60 });
  return textOf("pzSeconds", { seconds });
}

const valueLabel = (item: Item, value: number): string | null =>
  item.valueLabel === "timeout"
    ? timeoutLabel(value)
    : item.valueLabel === "percent"
      ? textOf("pzPercent", { 0: value })
      : null;

// A choice's menu entry.
export function optionLabel(item: Item, value: number): string {
  if (item.valueLabel === "timeout") return timeoutLabel(value);
  return textOf(optionName(item.key, value));
}

// A choice's menu button: the current option's label, else its value label, else the first
// option's label, else the number.
export function choiceButtonLabel(item: Item, value: number | null | undefined): string {
  if (typeof value === "number" && item.options?.includes(value)) return optionLabel(item, value);
  if (typeof value === "number") {
    const label = valueLabel(item, value);
    if (label !== null) return label;
  }
  const first = item.options?.[0];
  if (first !== undefined) return optionLabel(item, first);
  return String(value ?? "");
}

// How the review writes a value: On or Off, a choice's option or value label, else the number.
export function reviewValueLabel(item: Item, value: SettingValue | null | undefined): string {
  if (typeof value === "boolean") return textOf(value ? "pzOn" : "pzOff");
  if (typeof value !== "number") return "";
  if (item.options?.includes(value)) return optionLabel(item, value);
  return valueLabel(item, value) ?? String(value);
}

export const itemLabel = (item: Item): string => textOf(labelName(item.key));
export const itemDescription = (item: Item): string => textOf(descriptionName(item.key));
export const categoryTitle = (c: Category): string => textOf(categoryTitleName(c.id));

export interface SearchHit {
  category: Category;
  item: Item | null;
}

// Categories whose title, description or intro holds the query, and visible settings whose
// label, description or key does, as the current language writes them.
export function search(query: string, status: Status): SearchHit[] {
  const q = query.trim().toLowerCase();
  if (q === "") return [];
  const has = (text: string) => text.toLowerCase().includes(q);
  const hits: SearchHit[] = [];
  for (const c of categories) {
    if (
      has(textOf(categoryTitleName(c.id))) ||
      has(textOf(categoryDescriptionName(c.id))) ||
      has(textOf(categoryIntroName(c.id)))
    )
      hits.push({ category: c, item: null });
    for (const item of visibleItems(c, status))
      if (has(itemLabel(item)) || has(itemDescription(item)) || has(item.key)) hits.push({ category: c, item });
  }
  return hits;
}

// The language's "A, B and C".
export function joinedWithAnd(parts: string[], locale: string): string {
  try {
    return new Intl.ListFormat(locale || "en", { style: "long", type: "conjunction" }).format(parts);
  } catch {
    return parts.join(", ");
  }
}

export interface CategoryNotes {
  newerUpdate: boolean;
  // Text names of the packages whose absence alone hides a setting, once each.
  missingPackages: string[];
}

export function categoryNotes(c: Category, status: Status): CategoryNotes {
  const items = itemsOf(c);
  const missingPackages: string[] = [];
  for (const item of items)
    if (visibilityOf(item, status) === "missingApp" && item.package && !missingPackages.includes(item.package.label))
      missingPackages.push(item.package.label);
  return {
    newerUpdate: items.some((i) => i.minBuild !== undefined && i.minBuild > status.windowsBuild),
    missingPackages,
  };
}
