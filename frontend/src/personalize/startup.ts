// The startup apps panel's rules: an item's lock, the kind of software it is, the filter, the
// problems of a read and the texts of its facts.
import type { StartupDiagnostic, StartupItem, StartupItemsStatus, StartupSource } from "../contract/startup";

export type StartupFilter = "all" | "on" | "off";
export type StartupLock = "policy" | "service" | "admin" | null;
export type SoftwareKind = "security" | "hardware" | null;

// Items that start for everyone are switched by the service, and only for an administrator.
export function lockOf(
  item: StartupItem,
  list: Pick<StartupItemsStatus, "serviceConnected" | "canWriteMachineItems">,
): StartupLock {
  if (item.policyLocked) return "policy";
  if (item.scope === "allUsers" && !list.serviceConnected) return "service";
  if (item.scope === "allUsers" && !list.canWriteMachineItems) return "admin";
  return null;
}

const securityWords = [
  "security",
  "defender",
  "antivirus",
  "anti-virus",
  "malwarebytes",
  "avast",
  "avg",
  "norton",
  "mcafee",
  "kaspersky",
  "bitdefender",
  "eset",
  "sophos",
];
const hardwareWords = [
  "realtek",
  "nvidia",
  "amd",
  "radeon",
  "intel",
  "logitech",
  "razer",
  "corsair",
  "steelseries",
  "synaptics",
  "elan",
  "dolby",
  "nahimic",
  "waves maxxaudio",
  "driver",
  "control panel",
];

// Whole words: no letter or digit right before or after ("drivers" is not "driver").
const wordsPattern = (words: string[]) =>
  new RegExp(`(?<![\\p{L}\\p{N}])(?:${words.map((w) => w.replaceAll(" ", "\\s+")).join("|")})(?![\\p{L}\\p{N}])`, "iu");
const security = wordsPattern(securityWords);
const hardware = wordsPattern(hardwareWords);

export function softwareKind(item: Pick<StartupItem, "name" | "publisher" | "target">): SoftwareKind {
  const text = [item.name, item.publisher, item.target].filter((t): t is string => !!t).join(" ");
  if (security.test(text)) return "security";
  if (hardware.test(text)) return "hardware";
  return null;
}

export const passesFilter = (item: StartupItem, filter: StartupFilter): boolean =>
  filter === "all" || (filter === "on") === item.enabled;

// Each failing source once, in the order the diagnostics name them.
export const failingSources = (diagnostics: readonly StartupDiagnostic[]): StartupSource[] => [
  ...new Set(diagnostics.map((d) => d.source)),
];

export const sourceTextName = (source: StartupSource): string => `suSource_${source.replaceAll("-", "_")}`;

export const registeredInName = (kind: StartupItem["kind"]): string =>
  kind === "registry" ? "suRegisteredRun" : kind === "startupFolder" ? "suRegisteredFolder" : "suRegisteredStore";

// The text in place of the cards: none when cards show (or problems explain an empty filter).
export function listMessageName(
  list: { items: readonly StartupItem[] } | null,
  filter: StartupFilter,
  problems: boolean,
): string | null {
  if (list === null) return problems ? null : "suLoading";
  if (list.items.length === 0) return "suEmpty";
  if (list.items.some((i) => passesFilter(i, filter))) return null;
  return problems ? null : filter === "on" ? "suNoneOn" : "suNoneOff";
}
