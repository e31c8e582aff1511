// One live boost status from the running state: what is boosted, what is detected, whether the
// background actors work, and the warnings to show. Core director warnings are shown, never
// raised.
import { textOf } from "../../shell/kit/texts";
import { processKey } from "../keys";
import { profileSelection, type CoreDirectorMode, type MaskKind } from "../store";
import type { ActiveGames, ChildProcess, GameBoostState } from "./activeGames";
import type { BackgroundIsolationState, ServiceControlState } from "./actors";
import type { RecommendedProfilesState } from "./recommended";

export interface RuntimeInputs {
  enabled: boolean;
  coreDirectorMode: CoreDirectorMode;
  windowsStartup: boolean;
  gameModeCheckSkipped: boolean;
  games: ActiveGames;
  customProfilesByGameId: Record<string, unknown>;
  recommendations: RecommendedProfilesState;
  serviceControl: ServiceControlState;
  backgroundIsolation: BackgroundIsolationState;
  boostStates: Record<string, GameBoostState>;
}

export interface RuntimeEntry {
  gameId: string;
  gameName: string;
  isAwaitingCoreDirector: boolean;
  isBoosted: boolean;
  appliedProfileId: string | null;
  profileSource: GameBoostState["profileSource"];
  maskKind: MaskKind | null;
  childProcesses: ChildProcess[];
  warning: string | null;
  warningMessageId: string | null;
  warningInterpolationValues: Record<string, string> | null;
  warningSeverity: "warning" | "info" | null;
  warningKind: string | null;
}

export interface RuntimeWarning {
  variant: "warning" | "info";
  messageId: string;
  interpolationValues?: Record<string, string>;
  actionId?: "open-advanced-override";
}

export interface BackgroundControlSummary {
  serviceControlActive: boolean;
  backgroundIsolationActive: boolean;
  isActive: boolean;
  activeMechanisms: ("service_control" | "background_isolation")[];
  hasPendingRelease: boolean;
}

export interface RuntimeStatus {
  status: "unavailable" | "available" | "active";
  boostedCount: number;
  detectedCount: number;
  warnings: RuntimeWarning[];
  missingProfileWarnings: RuntimeWarning[];
  boostedGames: RuntimeEntry[];
  backgroundControl: BackgroundControlSummary;
}

export const targetExited = "LIVE_BOOST_TARGET_EXITED";
export const genericWarning = "LIVE_BOOST_GENERIC_WARNING";
export const missingProfile = "LIVE_BOOST_NO_RECOMMENDED_PROFILE";
export const missingProfileBackgroundControl = "LIVE_BOOST_NO_RECOMMENDED_PROFILE_BACKGROUND_CONTROL_ACTIVE";
export const overrideAction = "open-advanced-override";

export function backgroundControlSummary(
  sc: ServiceControlState,
  bi: BackgroundIsolationState,
): BackgroundControlSummary {
  const activeMechanisms: BackgroundControlSummary["activeMechanisms"] = [];
  if (sc.active) activeMechanisms.push("service_control");
  if (bi.active) activeMechanisms.push("background_isolation");
  return {
    serviceControlActive: sc.active,
    backgroundIsolationActive: bi.active,
    isActive: activeMechanisms.length > 0,
    activeMechanisms,
    hasPendingRelease: (!sc.active && sc.stopped.length > 0) || (!bi.active && bi.isolated.length > 0),
  };
}

const noWarning = {
  warning: null,
  warningMessageId: null,
  warningInterpolationValues: null,
  warningSeverity: null,
  warningKind: null,
};

export function runtimeEntries(input: RuntimeInputs): RuntimeEntry[] {
  if (!input.enabled) return [];
  const ids = [
    ...Object.keys(input.games),
    ...Object.keys(input.boostStates).filter((id) => !Object.hasOwn(input.games, id)),
  ];
  return ids.map((gameId): RuntimeEntry => {
    const state = input.boostStates[gameId];
    const title = input.games[gameId]?.title;
    if (!state)
      return {
        gameId,
        gameName: title || gameId,
        isAwaitingCoreDirector: input.coreDirectorMode !== "disabled",
        isBoosted: false,
        appliedProfileId: null,
        profileSource: null,
        maskKind: null,
        childProcesses: [],
        ...noWarning,
      };
    const warnings =
      state.warningMessageId === targetExited
        ? noWarning
        : {
            warning: state.warning ?? null,
            warningMessageId: state.warningMessageId ?? null,
            warningInterpolationValues: state.warningInterpolationValues ?? null,
            warningSeverity: state.warningSeverity ?? null,
            warningKind: state.warningKind ?? null,
          };
    return {
      gameId,
      gameName: state.gameName || title || gameId,
      isAwaitingCoreDirector: false,
      isBoosted: state.isBoosted,
      appliedProfileId: state.appliedProfileId,
      profileSource: state.profileSource,
      maskKind: state.maskKind,
      childProcesses: state.childProcesses,
      ...warnings,
    };
  });
}

const hasOverride = (profiles: Record<string, unknown>, key: string) =>
  Object.hasOwn(profiles, key) && profileSelection(profiles[key]) !== null;

export function runtimeStatus(input: RuntimeInputs): RuntimeStatus {
  const backgroundControl = backgroundControlSummary(input.serviceControl, input.backgroundIsolation);
  if (!input.enabled)
    return {
      status: "unavailable",
      boostedCount: 0,
      detectedCount: 0,
      warnings: [],
      missingProfileWarnings: [],
      boostedGames: [],
      backgroundControl,
    };
  const warnings: RuntimeWarning[] = [];
  if (!input.windowsStartup) warnings.push({ variant: "warning", messageId: "LIVE_BOOST_LAUNCH_AT_STARTUP_DISABLED" });
  if (input.gameModeCheckSkipped) warnings.push({ variant: "warning", messageId: "LIVE_BOOST_GAME_MODE_ENABLED" });
  if (input.coreDirectorMode === "disabled")
    warnings.push({ variant: "info", messageId: "LIVE_BOOST_CORE_DIRECTOR_OFF" });
  const entries = runtimeEntries(input);
  for (const e of entries)
    if (e.warning && e.warningSeverity === "warning")
      warnings.push({
        variant: "warning",
        messageId: e.warningMessageId ?? genericWarning,
        interpolationValues: { processName: e.gameName, ...(e.warningInterpolationValues ?? {}) },
      });
  const missingProfileWarnings: RuntimeWarning[] = [];
  const { recommendations } = input;
  if (input.coreDirectorMode === "auto" && !recommendations.isLoading && recommendations.error === null) {
    for (const e of entries) {
      const key = processKey(e.gameId);
      if (
        e.isBoosted ||
        (recommendations.profilesByGameKey[key]?.masks.length ?? 0) > 0 ||
        hasOverride(input.customProfilesByGameId, key)
      )
        continue;
      missingProfileWarnings.push({
        variant: "info",
        messageId: backgroundControl.isActive ? missingProfileBackgroundControl : missingProfile,
        interpolationValues: { processName: e.gameName },
        actionId: overrideAction,
      });
    }
  }
  const boostedCount = entries.filter((e) => e.isBoosted).length;
  return {
    status: boostedCount > 0 || backgroundControl.isActive ? "active" : "available",
    boostedCount,
    detectedCount: entries.length,
    warnings: [...warnings, ...missingProfileWarnings],
    missingProfileWarnings,
    boostedGames: entries,
    backgroundControl,
  };
}

// --- Texts -------------------------------------------------------------------------------------

const warningNames: Record<string, string> = {
  LIVE_BOOST_LAUNCH_AT_STARTUP_DISABLED: "lbWarnLaunchAtStartup",
  LIVE_BOOST_GAME_MODE_ENABLED: "lbWarnGameMode",
  LIVE_BOOST_CORE_DIRECTOR_OFF: "lbWarnCoreDirectorOff",
  LIVE_BOOST_NO_RECOMMENDED_PROFILE: "lbWarnNoProfile",
  LIVE_BOOST_NO_RECOMMENDED_PROFILE_BACKGROUND_CONTROL_ACTIVE: "lbWarnNoProfileBackgroundControl",
  LIVE_BOOST_CONFLICT_RESOLVED: "lbWarnConflictResolved",
  LIVE_BOOST_TARGET_EXITED: "lbWarnTargetExited",
  LIVE_BOOST_PID_RECYCLED: "lbWarnPidRecycled",
  LIVE_BOOST_CPU_SET_FAILED: "lbWarnCpuSetFailed",
  LIVE_BOOST_AFFINITY_FAILED: "lbWarnAffinityFailed",
  LIVE_BOOST_GENERIC_WARNING: "lbWarnGeneric",
};

const maskKindValues: Record<string, string> = {
  "CPU Set": "lbMaskKindValueCpuSet",
  Affinity: "lbMaskKindValueAffinity",
};

// The text of a warning: a known id with its values, an unknown id with values as the generic
// warning, an unknown id without values as the id itself. Marked parts ("<0>…</0>") stay in.
export function warningText(messageId: string, values?: Record<string, string> | null): string {
  const shown: Record<string, string> = { ...(values ?? {}) };
  for (const key of ["conflictingMaskKind", "targetMaskKind"]) {
    const name = maskKindValues[shown[key] ?? ""];
    if (name) shown[key] = textOf(name);
  }
  const name = warningNames[messageId];
  if (name) return textOf(name, shown);
  return values && Object.keys(values).length > 0 ? textOf(warningNames[genericWarning]!, shown) : messageId;
}

export const profileSourceLabel = (source: RuntimeEntry["profileSource"]): string | null =>
  source === "vexa_recommended"
    ? textOf("lbSourceRecommended")
    : source === "user_override"
      ? textOf("lbSourceOverride")
      : null;
