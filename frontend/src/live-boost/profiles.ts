// Profile selections as the override views show and edit them.
import type { InstalledGame } from "./keys";
import { dedupeInstalledGames, gameKey } from "./keys";
import { isNonZeroMask, masksEqual, type CpuLayout } from "./masks";
import { profileSelection, recommendedProfileId, type MaskKind } from "./store";

// The layout whose mask equals the selection's, else "0x" and the mask; null for no mask.
export function selectionMaskLabel(selection: unknown, layouts: readonly CpuLayout[]): string | null {
  const s = profileSelection(selection);
  if (!s || !("mask" in s) || !isNonZeroMask(s.mask)) return null;
  return layouts.find((l) => masksEqual(l.mask, s.mask))?.name ?? `0x${s.mask}`;
}

export interface OverrideWizardState {
  game: { name: string; full_path: string; icon?: string | null };
  choice: "vexa_recommended" | "custom";
  recommendedMask?: string;
  recommendedMaskKind?: MaskKind;
  maskKind?: MaskKind;
  mask?: string;
  savedMaskId?: string;
  arbitraryProcess?: boolean;
}

// The override wizard's state for editing the stored selection of `key`, or null for none.
export function selectionToWizardState(
  key: string,
  selection: unknown,
  installed: readonly InstalledGame[],
): OverrideWizardState | null {
  const s = profileSelection(selection);
  if (!s) return null;
  const found = dedupeInstalledGames(installed).find((g) => gameKey(g) === key);
  const arbitrary = !found && s.arbitraryProcess === true;
  const game = found
    ? { name: found.name, full_path: found.full_path ?? found.name, icon: found.icon ?? null }
    : { name: key, full_path: key };
  const extra = arbitrary ? { arbitraryProcess: true } : {};
  if ("id" in s && s.id === recommendedProfileId) return { game, choice: "vexa_recommended", ...extra };
  if ("pinnedRecommended" in s)
    return { game, choice: "vexa_recommended", recommendedMask: s.mask, recommendedMaskKind: s.maskKind, ...extra };
  const custom = s as { maskKind: MaskKind; mask: string; savedMaskId?: string };
  return {
    game,
    choice: "custom",
    maskKind: custom.maskKind,
    mask: custom.mask,
    ...(custom.savedMaskId !== undefined ? { savedMaskId: custom.savedMaskId } : {}),
    ...extra,
  };
}
