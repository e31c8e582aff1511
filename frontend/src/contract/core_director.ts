// The core director's per-game boost status: `core_director_update` carries {games: [...]},
// `get_core_director_state` answers the bare list.
import { isBool, isText, isU32, listOf, mapOf, oneOf, orNull, recordGuard, recordMismatch, type Field } from "./guard";
import { isHexMask, maskKinds, type MaskKind } from "./cpu_profiles";

export const boostProfileSources = ["vexa_recommended", "user_override"] as const;
export type BoostProfileSource = (typeof boostProfileSources)[number];
export const boostWarningSeverities = ["info", "warning"] as const;
export type BoostWarningSeverity = (typeof boostWarningSeverities)[number];
export const boostWarningKinds = ["partial_failure", "conflict_resolved"] as const;
export type BoostWarningKind = (typeof boostWarningKinds)[number];

export interface BoostedChildProcess {
  name: string;
  pid: number;
}

export interface GameBoostStatus {
  gameId: string;
  gameName: string;
  isBoosted: boolean;
  appliedProfileId: string | null;
  profileSource: BoostProfileSource | null;
  maskKind: MaskKind | null;
  mask: string | null;
  warning: string | null;
  warningMessageId: string | null;
  // placeholder name -> text
  warningInterpolationValues: Record<string, string> | null;
  warningSeverity: BoostWarningSeverity | null;
  warningKind: BoostWarningKind | null;
  childProcesses: BoostedChildProcess[];
}

export interface CoreDirectorUpdate {
  games: GameBoostStatus[];
}

const statusFields: readonly Field[] = [
  ["gameId", isText],
  ["gameName", isText],
  ["isBoosted", isBool],
  ["appliedProfileId", orNull(isText)],
  ["profileSource", orNull(oneOf(...boostProfileSources))],
  ["maskKind", orNull(oneOf(...maskKinds))],
  ["mask", orNull(isHexMask)],
  ["warning", orNull(isText)],
  ["warningMessageId", orNull(isText)],
  ["warningInterpolationValues", orNull(mapOf(isText))],
  ["warningSeverity", orNull(oneOf(...boostWarningSeverities))],
  ["warningKind", orNull(oneOf(...boostWarningKinds))],
  [
    "childProcesses",
    listOf(
      recordGuard([
        ["name", isText],
        ["pid", isU32],
      ]),
    ),
  ],
];

export const gameBoostStatusMismatch = (v: unknown): string | null => recordMismatch(v, statusFields);
export const coreDirectorUpdateMismatch = (v: unknown): string | null =>
  recordMismatch(v, [["games", listOf(recordGuard(statusFields))]]);
