// The Core Director tab's rules: which installed game a stored override names, what its row and
// its "Switch profile" menu show, what each choice stores, and the override wizard's steps, its
// process list, its mask checks and the selection it saves.
import { byCreation } from "../presets";
import type { ProcessEntry } from "../advanced/processSnapshot";
import { hiddenPids } from "../advanced/processTable";
import type { InstalledGame } from "../keys";
import { dedupeInstalledGames, gameKey, processKey } from "../keys";
import {
  canonicalMask,
  isFullMask,
  isNonZeroMask,
  maskBits,
  maskOfSet,
  masksEqual,
  parseMaskText,
  type CpuLayout,
} from "../masks";
import type { OverrideWizardState } from "../profiles";
import type { MaskOption } from "../runtime/recommended";
import { profileSelection, recommendedProfileId, type MaskKind, type ProfileSelection, type SavedMask } from "../store";

export const kindLabelName = (kind: MaskKind): string =>
  kind === "cpu_set" ? "lbMaskKindValueCpuSet" : "lbMaskKindValueAffinity";

// --- Overrides list ----------------------------------------------------------------------------

// The installed game a stored key names: by game key, else by the key of its name or its path.
export function installedGameFor<T extends InstalledGame>(key: string, games: readonly T[]): T | null {
  return (
    games.find((g) => gameKey(g) === key) ??
    games.find((g) => processKey(g.name) === key) ??
    games.find((g) => typeof g.full_path === "string" && g.full_path !== "" && processKey(g.full_path) === key) ??
    null
  );
}

// The profile tag of a stored selection: a catalogue name, or a saved mask's own name.
export type ProfileTag = { text: string } | { name: string };

export function profileTag(selection: ProfileSelection, saved: Record<string, SavedMask>): ProfileTag {
  if ("id" in selection) return { name: "lbSourceRecommended" };
  if ("pinnedRecommended" in selection) return { name: "cdTagPinned" };
  const named = selection.savedMaskId !== undefined ? saved[selection.savedMaskId] : undefined;
  if (named) return { text: named.name };
  if (selection.maskKind === "cpu_set") return { name: "cdTagCustomCpuSet" };
  if (selection.maskKind === "affinity") return { name: "cdTagCustomAffinity" };
  return { name: "lbSourceOverride" };
}

export interface OverrideRow {
  key: string;
  name: string;
  icon: string | null;
  installed: InstalledGame | null;
  runningProcess: boolean;
  selection: ProfileSelection | null;
}

// One row per stored override, in stored order.
export function overrideRows(profiles: Record<string, unknown>, installed: readonly InstalledGame[]): OverrideRow[] {
  const games = dedupeInstalledGames(installed);
  return Object.entries(profiles).map(([key, value]) => {
    const game = installedGameFor(key, games);
    const selection = profileSelection(value);
    return {
      key,
      name: game?.name ?? key,
      icon: game?.icon ?? null,
      installed: game,
      runningProcess: game === null && selection?.arbitraryProcess === true,
      selection,
    };
  });
}

// Saved masks as the section lists them: non-zero ones, oldest first.
export const listedSavedMasks = (saved: Record<string, SavedMask>): SavedMask[] =>
  byCreation(saved).filter((m) => isNonZeroMask(m.mask));

// --- "Switch profile" menu ---------------------------------------------------------------------

export type MenuGroup = "recommended" | "layouts" | "saved";

export interface MenuOption {
  key: string;
  group: MenuGroup;
  maskKind: MaskKind;
  mask: string;
  // A catalogue name for the current selection's own entry, else the text to show.
  label: string;
  description: string;
  isDefault: boolean;
  savedMaskId?: string;
  active: boolean;
}

const optionKey = (kind: MaskKind, mask: string) => `${kind}:${canonicalMask(mask)}`;
const sameMask = (s: ProfileSelection, kind: MaskKind, mask: string) =>
  "mask" in s && s.maskKind === kind && masksEqual(s.mask, mask);

export function recommendedOptionLabel(o: MaskOption): string {
  return o.label ? `${o.label} · 0x${o.mask}` : `0x${o.mask}`;
}

// The menu's options, group by group; a key shows only in the first group that has it, and the
// current selection joins "Saved masks" when nothing else matches it.
export function switchMenu(
  selection: ProfileSelection | null,
  recommended: readonly MaskOption[],
  layouts: readonly CpuLayout[],
  saved: Record<string, SavedMask>,
): MenuOption[] {
  const out: MenuOption[] = [];
  const seen = new Set<string>();
  const add = (o: Omit<MenuOption, "key" | "active">, active: boolean) => {
    const key = optionKey(o.maskKind, o.mask);
    if (seen.has(key)) return;
    seen.add(key);
    out.push({ ...o, key, active });
  };
  const plain = selection !== null && "id" in selection;
  const pinned = selection !== null && "pinnedRecommended" in selection;
  for (const o of recommended) {
    const active = plain ? o.isDefault : pinned && sameMask(selection, o.maskKind, o.mask);
    add(
      {
        group: "recommended",
        maskKind: o.maskKind,
        mask: o.mask,
        label: recommendedOptionLabel(o),
        description: o.description,
        isDefault: o.isDefault,
      },
      active,
    );
  }
  const matches = (kind: MaskKind, mask: string) => selection !== null && sameMask(selection, kind, mask);
  for (const l of layouts) {
    if (!isNonZeroMask(l.mask)) continue;
    add(
      {
        group: "layouts",
        maskKind: "cpu_set",
        mask: l.mask,
        label: l.name,
        description: `0x${l.mask}`,
        isDefault: false,
      },
      matches("cpu_set", l.mask),
    );
  }
  for (const m of listedSavedMasks(saved)) {
    add(
      {
        group: "saved",
        maskKind: m.maskKind,
        mask: m.mask,
        label: m.name,
        description: `0x${m.mask}`,
        isDefault: false,
        savedMaskId: m.id,
      },
      matches(m.maskKind, m.mask),
    );
  }
  if (
    selection &&
    "mask" in selection &&
    isNonZeroMask(selection.mask) &&
    !seen.has(optionKey(selection.maskKind, selection.mask))
  ) {
    add(
      {
        group: "saved",
        maskKind: selection.maskKind,
        mask: selection.mask,
        label: `0x${canonicalMask(selection.mask)}`,
        description: "",
        isDefault: false,
      },
      true,
    );
  }
  return out;
}

// What choosing an option stores.
export function menuChoice(option: MenuOption): ProfileSelection {
  if (option.group === "recommended")
    return option.isDefault
      ? { id: recommendedProfileId }
      : { maskKind: option.maskKind, mask: canonicalMask(option.mask), pinnedRecommended: true };
  return {
    maskKind: option.maskKind,
    mask: canonicalMask(option.mask),
    ...(option.savedMaskId !== undefined ? { savedMaskId: option.savedMaskId } : {}),
  };
}

// "Save this mask…" is offered for a custom mask with a kind and a non-zero mask.
export const canSaveSelection = (s: ProfileSelection | null): s is Extract<ProfileSelection, { mask: string }> =>
  s !== null && "mask" in s && !("pinnedRecommended" in s) && isNonZeroMask(s.mask);

// --- Override wizard ---------------------------------------------------------------------------

export type WizardStep =
  "select_game" | "select_process" | "profile_choice" | "recommended_mask" | "mask_kind" | "mask_value" | "confirm";

// The wizard's state while it is filled in: no game or choice yet at first.
export type WizardDraft = Omit<OverrideWizardState, "game" | "choice"> & {
  game?: OverrideWizardState["game"];
  choice?: OverrideWizardState["choice"];
};

// The selection a finished wizard stores.
export function wizardSelection(d: WizardDraft, saved: Record<string, SavedMask>): ProfileSelection {
  const extra = d.arbitraryProcess ? { arbitraryProcess: true } : {};
  if (d.choice === "vexa_recommended") {
    if (d.recommendedMask !== undefined && d.recommendedMaskKind !== undefined && isNonZeroMask(d.recommendedMask))
      return {
        maskKind: d.recommendedMaskKind,
        mask: canonicalMask(d.recommendedMask),
        pinnedRecommended: true,
        ...extra,
      };
    return { id: recommendedProfileId, ...extra };
  }
  if (d.mask === undefined || d.maskKind === undefined || !isNonZeroMask(d.mask))
    return { id: recommendedProfileId, ...extra };
  const named = d.savedMaskId !== undefined ? saved[d.savedMaskId] : undefined;
  const keep = named !== undefined && named.maskKind === d.maskKind && masksEqual(named.mask, d.mask);
  return {
    maskKind: d.maskKind,
    mask: canonicalMask(d.mask),
    ...(keep ? { savedMaskId: d.savedMaskId } : {}),
    ...extra,
  };
}

// The games the wizard offers: the games running now first (the detector's process key, title and
// icon), then the de-duplicated installed games; a running game that is also installed is listed
// once, as installed. A game that runs but is missing from the installed-apps catalogue (or one
// that is still loading) can be chosen all the same.
export function wizardGameChoices(
  installed: readonly InstalledGame[],
  running: Readonly<Record<string, { title: string }>>,
  icons: Readonly<Record<string, string | null>> = {},
): InstalledGame[] {
  const listed = dedupeInstalledGames(installed);
  const keys = new Set(listed.map(gameKey));
  const detected: InstalledGame[] = [];
  for (const [id, game] of Object.entries(running)) {
    const key = processKey(id);
    if (key === "" || keys.has(key)) continue;
    keys.add(key);
    detected.push({ name: game.title.trim() || id, full_path: id, icon: icons[id] ?? null });
  }
  return [...detected, ...listed];
}

export const draftGameKey = (d: WizardDraft): string => (d.game ? gameKey(d.game) : "");

// Where "Continue" leads from each step.
export function nextStep(step: WizardStep, d: WizardDraft): WizardStep | null {
  switch (step) {
    case "select_game":
    case "select_process":
      return "profile_choice";
    case "profile_choice":
      return d.choice === "vexa_recommended" ? "recommended_mask" : "mask_kind";
    case "recommended_mask":
    case "mask_value":
      return "confirm";
    case "mask_kind":
      return "mask_value";
    case "confirm":
      return null;
  }
}

// Where "Back" leads; null closes the wizard.
export function backStep(step: WizardStep, d: WizardDraft, beganAtSelectGame: boolean): WizardStep | null {
  switch (step) {
    case "select_game":
      return null;
    case "select_process":
      return "select_game";
    case "profile_choice":
      return beganAtSelectGame ? "select_game" : null;
    case "recommended_mask":
    case "mask_kind":
      return "profile_choice";
    case "mask_value":
      return "mask_kind";
    case "confirm":
      return d.choice === "vexa_recommended" ? "recommended_mask" : "mask_value";
  }
}

export interface RecommendedMasksView {
  masks: readonly MaskOption[];
  isLoading: boolean;
  error: string | null;
}

// The recommended card is refused once the list has loaded empty or failed.
export const recommendedUnavailable = (r: RecommendedMasksView): boolean =>
  !r.isLoading && (r.error !== null || r.masks.length === 0);

// The option card marked in "recommended_mask": the one of the state's mask and kind, else the
// default, else the first.
export function markedRecommended(d: WizardDraft, masks: readonly MaskOption[]): MaskOption | null {
  const same = masks.find((o) => d.recommendedMaskKind === o.maskKind && masksEqual(d.recommendedMask, o.mask));
  return same ?? masks.find((o) => o.isDefault) ?? masks[0] ?? null;
}

// The state's recommended mask once the options are known: kept when it is one of them, else the
// marked default.
export function filledRecommended(d: WizardDraft, masks: readonly MaskOption[]): WizardDraft {
  if (masks.length === 0) return d;
  const marked = markedRecommended(d, masks)!;
  if (d.recommendedMaskKind === marked.maskKind && masksEqual(d.recommendedMask, marked.mask)) return d;
  return { ...d, recommendedMask: marked.mask, recommendedMaskKind: marked.maskKind };
}

export type MaskValueTab = "layout" | "saved" | "custom";

// The tab "mask_value" opens on, chosen once the layouts are known.
export function startingTab(
  d: WizardDraft,
  layouts: readonly CpuLayout[],
  saved: Record<string, SavedMask>,
): MaskValueTab {
  if (!isNonZeroMask(d.mask) || layouts.some((l) => masksEqual(l.mask, d.mask))) return "layout";
  if (Object.values(saved).some((m) => m.maskKind === d.maskKind && masksEqual(m.mask, d.mask))) return "saved";
  return "custom";
}

export type MaskValidity = "valid" | "empty" | "everyThread";

export function maskValidity(kind: MaskKind | undefined, mask: string | undefined, threadCount: number): MaskValidity {
  if (!isNonZeroMask(mask)) return "empty";
  if (kind === "affinity" && isFullMask(mask, threadCount)) return "everyThread";
  return "valid";
}

// The "Confirm override" step's profile line: a catalogue name with values, or a saved mask's name.
export function confirmProfile(
  d: WizardDraft,
  saved: Record<string, SavedMask>,
): { name: string; values?: Record<string, string> } | { text: string } {
  if (d.choice === "vexa_recommended") {
    if (d.recommendedMask !== undefined && d.recommendedMaskKind !== undefined && isNonZeroMask(d.recommendedMask))
      return {
        name: "cdConfirmPinned",
        values: { kindLabel: kindLabelName(d.recommendedMaskKind), 0: canonicalMask(d.recommendedMask) },
      };
    return { name: "cdConfirmAuto" };
  }
  const named = d.savedMaskId !== undefined ? saved[d.savedMaskId] : undefined;
  if (named) return { text: named.name };
  return {
    name: "cdConfirmCustom",
    values: { kindLabel: kindLabelName(d.maskKind ?? "affinity"), 0: canonicalMask(d.mask ?? "0") },
  };
}

// --- Processes of "select_process" -------------------------------------------------------------

const hasPath = (p: ProcessEntry) => typeof p.executable_path === "string" && p.executable_path.trim() !== "";

// Whether `a` is the better entry of one process key: one with a path, then the larger working
// set, then the lower PID.
function better(a: ProcessEntry, b: ProcessEntry): boolean {
  if (hasPath(a) !== hasPath(b)) return hasPath(a);
  const wa = a.working_set_bytes ?? -1;
  const wb = b.working_set_bytes ?? -1;
  if (wa !== wb) return wa > wb;
  return a.pid < b.pid;
}

// One entry per process key, PIDs 0 and 4 left out, by key then PID; `search` narrows by name.
export function processChoices(processes: readonly ProcessEntry[], search: string): ProcessEntry[] {
  const byKey = new Map<string, ProcessEntry>();
  for (const p of processes) {
    if (hiddenPids.has(p.pid)) continue;
    const key = processKey(p.name);
    if (key === "") continue;
    const held = byKey.get(key);
    if (!held || better(p, held)) byKey.set(key, p);
  }
  const needle = search.trim().toLowerCase();
  return [...byKey.entries()]
    .filter(([, p]) => needle === "" || p.name.toLowerCase().includes(needle))
    .sort(([ka, a], [kb, b]) => (ka < kb ? -1 : ka > kb ? 1 : a.pid - b.pid))
    .map(([, p]) => p);
}

// The wizard's game for a chosen process.
export const processGame = (p: ProcessEntry): OverrideWizardState["game"] => ({
  name: p.name,
  full_path: hasPath(p) ? p.executable_path!.trim() : p.name,
});

// --- Thread picker -----------------------------------------------------------------------------

// The mask after the "Hex mask" field is applied: text that does not parse keeps `current`;
// otherwise its bits on existing processors, canonical.
export function appliedHexMask(text: string, current: string, threadCount: number): string {
  const parsed = parseMaskText(text);
  if (parsed === null) return current;
  return maskOfSet(maskBits(parsed, threadCount));
}

export function toggledThread(mask: string, thread: number, threadCount: number): string {
  const bits = maskBits(mask, threadCount);
  if (bits.has(thread)) bits.delete(thread);
  else bits.add(thread);
  return maskOfSet(bits);
}

export const minCellWidth = 68;
export const cellGap = 8;
export const measuredWidthFallback = 560;

// "rows" columns: as few rows as fit, spread evenly.
export function rowColumns(
  threads: number,
  width: number,
  minCell = minCellWidth,
  gap = cellGap,
  maxColumns = 12,
): number {
  if (threads <= 0 || width <= 0) return 1;
  const cap = Math.max(1, Math.min(maxColumns, Math.floor((width + gap) / (minCell + gap))));
  return Math.max(1, Math.min(12, Math.ceil(threads / Math.ceil(threads / cap))));
}
