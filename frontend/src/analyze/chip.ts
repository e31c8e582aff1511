// The live boost chip beside the game to capture: which of ten kinds applies to the selected
// game, and its tone, label, notes and facts.
import { processKey } from "../live-boost/keys";
import { profileSelection, type CoreDirectorMode } from "../live-boost/store";
import type { GameBoostState } from "../live-boost/runtime/activeGames";
import type { RecommendedProfilesState } from "../live-boost/runtime/recommended";
import { targetExited, warningText } from "../live-boost/runtime/status";
import { textOf } from "../shell/kit/texts";

export type ChipKind =
  | "boosted"
  | "conflict_resolved"
  | "partial"
  | "lost"
  | "live_boost_off"
  | "waiting"
  | "core_director_off"
  | "no_override"
  | "no_profile"
  | "not_boosted";

export type ChipTone = "success" | "warning" | "danger" | "neutral";

export interface ChipInputs {
  gameKey: string;
  gameTitle: string;
  enabled: boolean;
  coreDirectorMode: CoreDirectorMode;
  customProfilesByGameId: Record<string, unknown>;
  recommendations: RecommendedProfilesState;
  boostState: GameBoostState | null;
}

export interface Chip {
  kind: ChipKind;
  tone: ChipTone;
  text: string;
  label: string;
  notes: string[];
  facts: { name: string; value: string }[];
  accessibleName: string;
}

function warningOf(
  state: GameBoostState | null,
  title: string,
): { severity: "warning" | "info"; kind: string | null; text: string } | null {
  if (!state || !state.warningSeverity || state.warningMessageId === targetExited) return null;
  if (!state.warning && !state.warningMessageId) return null;
  const text = state.warningMessageId
    ? warningText(state.warningMessageId, {
        processName: state.gameName || title,
        ...(state.warningInterpolationValues ?? {}),
      })
    : (state.warning ?? "");
  return { severity: state.warningSeverity, kind: state.warningKind ?? null, text };
}

function hasNoProfile(i: ChipInputs): boolean {
  const { recommendations: r } = i;
  if (r.isLoading || r.error !== null) return false;
  const key = processKey(i.gameKey);
  const masks = r.profilesByGameKey[key]?.masks.length ?? 0;
  const custom =
    Object.hasOwn(i.customProfilesByGameId, key) && profileSelection(i.customProfilesByGameId[key]) !== null;
  return masks === 0 && !custom;
}

export function chipKind(i: ChipInputs): { kind: ChipKind; warning: string | null } {
  if (!i.enabled) return { kind: "live_boost_off", warning: null };
  const state = i.boostState;
  if (i.coreDirectorMode === "auto" && !state?.isBoosted && hasNoProfile(i))
    return { kind: "no_profile", warning: null };
  if (!state) return { kind: i.coreDirectorMode === "disabled" ? "core_director_off" : "waiting", warning: null };
  const warning = warningOf(state, i.gameTitle);
  if (warning?.severity === "warning") return { kind: "lost", warning: warning.text };
  if (state.isBoosted && warning?.severity === "info")
    return { kind: warning.kind === "conflict_resolved" ? "conflict_resolved" : "partial", warning: warning.text };
  if (state.isBoosted) return { kind: "boosted", warning: null };
  if (i.coreDirectorMode === "disabled") return { kind: "core_director_off", warning: null };
  return { kind: i.coreDirectorMode === "manual" ? "no_override" : "not_boosted", warning: null };
}

const looks: Record<ChipKind, { tone: ChipTone; label: string; note: string | null }> = {
  boosted: { tone: "success", label: "faChipBoosted", note: null },
  conflict_resolved: { tone: "success", label: "faChipBoosted", note: null },
  partial: { tone: "warning", label: "faChipPartial", note: null },
  lost: { tone: "danger", label: "faChipLost", note: null },
  live_boost_off: { tone: "neutral", label: "faChipOff", note: "faChipNoteOff" },
  waiting: { tone: "neutral", label: "faChipNotBoosted", note: "faChipNoteWaiting" },
  core_director_off: { tone: "neutral", label: "faChipNotBoosted", note: "faChipNoteCoreDirectorOff" },
  no_override: { tone: "neutral", label: "faChipNotBoosted", note: "faChipNoteNoOverride" },
  no_profile: { tone: "neutral", label: "faChipNotBoosted", note: "faChipNoteNoProfile" },
  not_boosted: { tone: "neutral", label: "faChipNotBoosted", note: "faChipNoteNotBoosted" },
};

export function liveBoostChip(i: ChipInputs): Chip {
  const { kind, warning } = chipKind(i);
  const look = looks[kind];
  const label = textOf(look.label);
  const notes: string[] = [];
  if (look.note) notes.push(textOf(look.note));
  if (kind === "conflict_resolved" && warning) notes.push(`${textOf("faChipHeadsUp")}: ${warning}`);
  else if ((kind === "partial" || kind === "lost") && warning) notes.push(warning);
  const facts: Chip["facts"] = [];
  const state = i.boostState;
  if (state?.isBoosted && (kind === "boosted" || kind === "conflict_resolved" || kind === "partial")) {
    if (state.profileSource)
      facts.push({
        name: textOf("faChipProfile"),
        value: textOf(state.profileSource === "user_override" ? "faChipCustomOverride" : "faChipRecommended"),
      });
    if (state.maskKind)
      facts.push({
        name: textOf("faChipMethod"),
        value: textOf(state.maskKind === "affinity" ? "faChipAffinity" : "faChipCpuSets"),
      });
  }
  const text = kind === "live_boost_off" ? textOf("faChipOffText") : label;
  const accessibleName = [
    `${textOf("faChipCaption")}: ${label}`,
    ...notes,
    ...facts.map((f) => `${f.name}: ${f.value}`),
  ].join(". ");
  return { kind, tone: look.tone, text, label, notes, facts, accessibleName };
}
