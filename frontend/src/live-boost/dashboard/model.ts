// What the dashboard's status bar and cards show, from the runtime status and the actor states.
import { dedupeInstalledGames, gameKey, type InstalledGame } from "../keys";
import {
  customPresetId,
  isolationTiers,
  serviceControlTiers,
  type CoreDirectorMode,
  type LiveBoostSettings,
} from "../store";
import type { BackgroundIsolationState, ServiceControlState } from "../runtime/actors";
import type { BackgroundIsolationLayoutConstraint } from "../../contract/live_boost";
import type { ProfilesByGameKey } from "../runtime/recommended";
import type { RuntimeEntry, RuntimeStatus } from "../runtime/status";

export type BarState =
  "releasing" | "boosting" | "backgroundControl" | "awaitingConfirmation" | "notOptimized" | "ready" | "off";
export type Retry = "services" | "processes" | "both" | null;

export function cleanupRetry(sc: ServiceControlState, bi: BackgroundIsolationState): Retry {
  const services = !sc.isReleasing && !sc.active && sc.restoredFailed > 0 && sc.stopped.length > 0;
  const processes = !bi.isReleasing && !bi.active && (bi.clearedFailed > 0 || bi.unresolvedCount > 0);
  return services && processes ? "both" : services ? "services" : processes ? "processes" : null;
}

export function barState(
  tearingDown: boolean,
  status: RuntimeStatus,
  sc: ServiceControlState,
  bi: BackgroundIsolationState,
): { state: BarState; retry: Retry } {
  const retry = cleanupRetry(sc, bi);
  if (tearingDown) return { state: "releasing", retry: null };
  if (status.status === "active")
    return {
      state: status.boostedCount === 0 && status.backgroundControl.isActive ? "backgroundControl" : "boosting",
      retry: null,
    };
  const none = status.detectedCount === 0;
  if (none && (status.backgroundControl.hasPendingRelease || sc.isReleasing || bi.isReleasing || retry !== null))
    return { state: "releasing", retry };
  if (status.status !== "available") return { state: "off", retry: null };
  if (none) return { state: "ready", retry: null };
  return {
    state: status.boostedGames.some((e) => e.isAwaitingCoreDirector) ? "awaitingConfirmation" : "notOptimized",
    retry: null,
  };
}

export const barTexts: Record<BarState, [string, string, string]> = {
  releasing: ["lbStatusReleasing", "lbStatusReleasingSubtitle", "lbStatusReleasingText"],
  boosting: ["lbStatusActive", "lbStatusBoosting", "lbStatusActiveText"],
  backgroundControl: ["lbStatusActive", "lbStatusBackgroundControl", "lbStatusActiveText"],
  awaitingConfirmation: ["lbStatusDetected", "lbStatusGameDetected", "lbStatusAwaitingText"],
  notOptimized: ["lbStatusDetected", "lbStatusGameDetected", "lbStatusNotOptimizedText"],
  ready: ["lbStatusOn", "lbStatusReady", "lbStatusReadyText"],
  off: ["lbStatusOff", "lbStatusPaused", "lbStatusPausedText"],
};
export const retryTexts = { services: "lbRetryServices", processes: "lbRetryProcesses", both: "lbRetryBoth" } as const;

export const sortedDistinct = (names: readonly string[]): string[] =>
  [...new Set(names)].sort((a, b) => a.localeCompare(b));

export type ServiceCard =
  | { kind: "active"; names: string[] }
  | { kind: "releasing"; names: string[]; whilePlaying: boolean }
  | { kind: "retry"; names: string[] }
  | { kind: "restored" }
  | { kind: "idle"; active: boolean };

export function serviceCard(sc: ServiceControlState, gameDetected: boolean): ServiceCard {
  const names = sortedDistinct(sc.stopped);
  const some = names.length > 0;
  if (sc.active && some) return { kind: "active", names };
  if (sc.isReleasing || (!sc.active && some && sc.restoredFailed === 0))
    return { kind: "releasing", names, whilePlaying: gameDetected };
  if (!sc.isReleasing && !sc.active && sc.restoredFailed > 0 && some) return { kind: "retry", names };
  if (sc.restored && !sc.active && !some) return { kind: "restored" };
  return { kind: "idle", active: sc.active };
}

export type IsolationCard =
  | { kind: "active"; names: string[]; withText: boolean }
  | { kind: "constraint" }
  | { kind: "releasing"; names: string[]; whilePlaying: boolean }
  | { kind: "notReleased"; names: string[] }
  | { kind: "verifying" }
  | { kind: "released" }
  | { kind: "idle"; active: boolean };

// The card's main block; a constraint is shown beside an active list, or alone.
export function isolationCard(
  bi: BackgroundIsolationState,
  gameDetected: boolean,
  constraintShown: boolean,
): IsolationCard {
  const names = sortedDistinct(bi.isolated);
  const some = bi.isolated.length > 0;
  if (bi.active && some) return { kind: "active", names, withText: !constraintShown };
  if (constraintShown) return { kind: "constraint" };
  if (bi.isReleasing || (!bi.active && some && bi.clearedFailed === 0 && bi.unresolvedCount === 0))
    return { kind: "releasing", names, whilePlaying: gameDetected };
  if (!bi.isReleasing && !bi.active && bi.clearedFailed > 0) return { kind: "notReleased", names };
  if (!bi.isReleasing && !bi.active && bi.unresolvedCount > 0) return { kind: "verifying" };
  if (bi.cleared && !bi.active && !some) return { kind: "released" };
  return { kind: "idle", active: bi.active };
}

export type StatusLine =
  | { kind: "closing" }
  | { kind: "missingProfile"; text: string }
  | { kind: "text"; name: string }
  | { kind: "source"; label: string | null; maskKind: string | null };

export function statusLine(
  entry: RuntimeEntry,
  tearingDown: boolean,
  missingProfileText: string | null,
  backgroundControlActive: boolean,
  mode: CoreDirectorMode,
): StatusLine {
  if (tearingDown) return { kind: "closing" };
  if (missingProfileText !== null) return { kind: "missingProfile", text: missingProfileText };
  if (entry.isAwaitingCoreDirector) return { kind: "text", name: "lbWaitingCoreDirector" };
  if (!entry.isBoosted && !backgroundControlActive) {
    if (mode === "manual") return { kind: "text", name: "lbNoOverrideSet" };
    if (mode === "disabled") return { kind: "text", name: "lbCoreDirectorIsOff" };
  }
  const label =
    entry.profileSource === "vexa_recommended"
      ? "lbSourceRecommended"
      : entry.profileSource === "user_override"
        ? "lbSourceOverride"
        : null;
  const maskKind = entry.isBoosted
    ? entry.maskKind === "affinity"
      ? "lbMaskKindAffinityMask"
      : entry.maskKind === "cpu_set"
        ? "lbMaskKindCpuSets"
        : null
    : null;
  if (label === null) return { kind: "source", label: "lbNoProfileApplied", maskKind };
  return { kind: "source", label, maskKind };
}

// The second line of a game with a warning that is not a missing profile.
export function warningLine(entry: RuntimeEntry): { label: string; tone: "neutral" | "danger" | "warning" } | null {
  if (!entry.warning || !entry.warningSeverity) return null;
  if (entry.warningSeverity === "warning") return { label: "lbCouldNotApply", tone: "danger" };
  if (entry.warningKind === "conflict_resolved") return { label: "lbHeadsUp", tone: "neutral" };
  return { label: "lbPartialBoost", tone: "warning" };
}

// --- Supported games ---------------------------------------------------------------------------

export function backgroundControlActive(
  s: Pick<
    LiveBoostSettings,
    | "enabled"
    | "hasCompletedSetup"
    | "serviceOptimizerProfile"
    | "backgroundIsolationPreset"
    | "customServiceControlPresetsById"
    | "customIsolationPresetsById"
  >,
): boolean {
  if (!s.enabled || !s.hasCompletedSetup) return false;
  const exists = (selection: string, tiers: readonly string[], custom: Record<string, unknown>) => {
    if (tiers.includes(selection)) return true;
    const id = customPresetId(selection);
    return id !== null && Object.hasOwn(custom, id);
  };
  return (
    exists(s.serviceOptimizerProfile, serviceControlTiers, s.customServiceControlPresetsById) ||
    (s.backgroundIsolationPreset !== "disabled" &&
      exists(s.backgroundIsolationPreset, isolationTiers, s.customIsolationPresetsById))
  );
}

export type SupportKind = "custom" | "recommended" | "supported";
export interface GameGroup {
  name: string;
  keys: string[];
  icon: string | null;
  kind: SupportKind;
  recommended: boolean;
}

export function supportedGroups(
  installed: readonly InstalledGame[],
  overrides: Record<string, unknown>,
  profiles: ProfilesByGameKey,
  mode: CoreDirectorMode,
): GameGroup[] {
  const byName = new Map<string, { keys: string[]; icon: string | null }>();
  for (const game of dedupeInstalledGames(installed)) {
    const group = byName.get(game.name) ?? { keys: [], icon: null };
    group.keys.push(gameKey(game));
    if (group.icon === null && typeof game.icon === "string" && game.icon !== "") group.icon = game.icon;
    byName.set(game.name, group);
  }
  return [...byName].map(([name, g]) => {
    const recommended = mode === "auto" && g.keys.some((k) => (profiles[k]?.masks.length ?? 0) > 0);
    const custom = g.keys.some((k) => Object.hasOwn(overrides, k));
    return {
      name,
      keys: g.keys,
      icon: g.icon,
      kind: custom ? "custom" : recommended ? "recommended" : "supported",
      recommended,
    };
  });
}

export const groupTag = (g: GameGroup): string =>
  g.kind === "recommended"
    ? "lbTagCoreDirector"
    : g.kind === "custom"
      ? g.recommended
        ? "lbTagCustomAndCoreDirector"
        : "lbTagCustomOverride"
      : "lbTagCompatible";

export const supportedTitlesPath = "/learn/vexa-app/live-boost-supported-games";

// The texts of a layout constraint: the reason's text with its values, and the line after it
// (the override hint, or the note that the game's settings were left alone).
export function constraintLines(
  c: BackgroundIsolationLayoutConstraint | null,
  mode: CoreDirectorMode,
): { text: string; values: Record<string, number>; follow: string | null } | null {
  if (!c) return null;
  const values = { physicalCoreCount: c.physicalCoreCount, selectedLogicalCount: c.selectedLogicalCount };
  switch (c.reason) {
    case "unverified_separation":
      return mode === "disabled"
        ? { text: "lbConstraintUnverifiedOff", values, follow: null }
        : { text: "lbConstraintUnverified", values, follow: "lbConstraintKeepApart" };
    case "sharing_smt":
      return { text: "lbConstraintSharingSmt", values, follow: "lbConstraintResumes" };
    case "reduced_capacity":
      return { text: "lbConstraintReduced", values, follow: "lbConstraintResumes" };
    case "selected_cores_unavailable":
      return { text: "lbConstraintCoresUnavailable", values, follow: null };
    case "selected_cores_reduced":
      return { text: "lbConstraintCoresReduced", values, follow: null };
    default:
      return { text: "lbConstraintNoCapacity", values, follow: "lbConstraintResumes" };
  }
}
