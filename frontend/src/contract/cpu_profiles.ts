// The recommended CPU profile catalogue (read by the back-end; the same form as the core
// director's profile store) and the masks the front-end is offered (`get_recommended_masks`,
// `get_recommended_profiles_batch`). Masks are 128-bit logical-processor masks as lowercase
// hexadecimal text without prefix or leading zeros.
import {
  isBool,
  isText,
  isU32,
  isU64,
  listOf,
  mapOf,
  mismatchOf,
  oneOf,
  orNull,
  recordGuard,
  recordMismatch,
  type Check,
  type Field,
} from "./guard";

export const maskKinds = ["cpu_set", "affinity"] as const;
export type MaskKind = (typeof maskKinds)[number];
export const maskKindMismatch = mismatchOf(oneOf(...maskKinds), "a MaskKind");

export interface MatchConditions {
  cpu_name_contains: string[] | null;
  manufacturer: string | null;
  cores_min: number | null;
  cores_max: number | null;
  threads_min: number | null;
  threads_max: number | null;
}

export type Strategy = { topologies: string[] } | { hex: string };

export interface MaskOption {
  label: string | null;
  description: string | null;
  strategies: Strategy[];
}

export interface MaskRule {
  mask_kind: MaskKind;
  match: MatchConditions;
  options: MaskOption[];
}

export interface GameProfile {
  id: string;
  display_name: string;
  rules: MaskRule[];
}

export interface RecommendedProfileCatalog {
  version: number;
  profiles: Record<string, GameProfile>;
}

export interface RecommendedMask {
  maskKind: MaskKind;
  mask: string;
  label: string | null;
  description: string | null;
  isDefault: boolean;
  threadCount: number;
}
export interface RecommendedMasks {
  masks: RecommendedMask[];
}
export interface RecommendedProfilesBatch {
  profiles: Record<string, RecommendedMasks>;
}

const isHexMask: Check = (v) => typeof v === "string" && /^(0|[1-9a-f][0-9a-f]{0,31})$/.test(v);

const matchFields: readonly Field[] = [
  ["cpu_name_contains", orNull(listOf(isText))],
  ["manufacturer", orNull(isText)],
  ["cores_min", orNull(isU64)],
  ["cores_max", orNull(isU64)],
  ["threads_min", orNull(isU64)],
  ["threads_max", orNull(isU64)],
];
const isStrategy: Check = (v) =>
  recordMismatch(v, [["topologies", listOf(isText)]]) === null || recordMismatch(v, [["hex", isText]]) === null;
const optionFields: readonly Field[] = [
  ["label", orNull(isText)],
  ["description", orNull(isText)],
  ["strategies", listOf(isStrategy)],
];
const ruleFields: readonly Field[] = [
  ["mask_kind", oneOf(...maskKinds)],
  ["match", recordGuard(matchFields)],
  ["options", listOf(recordGuard(optionFields))],
];
const profileFields: readonly Field[] = [
  ["id", isText],
  ["display_name", isText],
  ["rules", listOf(recordGuard(ruleFields))],
];
const recommendedMaskFields: readonly Field[] = [
  ["maskKind", oneOf(...maskKinds)],
  ["mask", isHexMask],
  ["label", orNull(isText)],
  ["description", orNull(isText)],
  ["isDefault", isBool],
  ["threadCount", isU32],
];
const masksFields: readonly Field[] = [["masks", listOf(recordGuard(recommendedMaskFields))]];

export const matchConditionsMismatch = (v: unknown): string | null => recordMismatch(v, matchFields);
export const strategyMismatch = mismatchOf(isStrategy, "a Strategy");
export const maskOptionMismatch = (v: unknown): string | null => recordMismatch(v, optionFields);
export const maskRuleMismatch = (v: unknown): string | null => recordMismatch(v, ruleFields);
export const gameProfileMismatch = (v: unknown): string | null => recordMismatch(v, profileFields);
export const recommendedProfileCatalogMismatch = (v: unknown): string | null =>
  recordMismatch(v, [
    ["version", isU32],
    ["profiles", mapOf(recordGuard(profileFields))],
  ]);
export const recommendedMasksMismatch = (v: unknown): string | null => recordMismatch(v, masksFields);
export const recommendedProfilesBatchMismatch = (v: unknown): string | null =>
  recordMismatch(v, [["profiles", mapOf(recordGuard(masksFields))]]);
export { isHexMask };
