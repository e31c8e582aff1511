// The context-menu editor's rules: the Windows presets in their groups, the app add-ons merged
// into one row per app, the switches' and group buttons' actions, the paths into the scan, what
// the detail panel offers for an item, and the add dialog's target and tree of unsaved items.
import type {
  ContextMenuAction,
  ContextMenuAddonKind,
  ContextMenuEntry,
  ContextMenuEntryDefinition,
  ContextMenuLocation,
  ContextMenuPreset,
  ContextMenuPresetState,
  ContextMenuScope,
  ContextMenuSnapshot,
} from "../contract/context_menu";
import { shownName } from "./itemIcon";

export type ContextMenuView = "windows" | "apps" | "custom";

export const locations: { id: ContextMenuLocation; label: string; path: string }[] = [
  { id: "all_files", label: "cmLocation_all_files", path: "*\\shell" },
  { id: "directory", label: "cmLocation_directory", path: "Directory\\shell" },
  { id: "directory_background", label: "cmLocation_directory_background", path: "Directory\\Background\\shell" },
];

export const presetGroups: { id: string; icon: string; presets: ContextMenuPreset[] }[] = [
  {
    id: "edit",
    icon: "pencil",
    presets: [
      "edit_with_clipchamp",
      "edit_in_notepad",
      "edit_with_photos",
      "edit_with_paint",
      "rotate_image",
      "image_preview",
      "print_image",
    ],
  },
  { id: "share", icon: "share", presets: ["cast_to_device", "give_access_to", "share"] },
  {
    id: "pin",
    icon: "pin",
    presets: [
      "pin_to_start",
      "pin_to_taskbar",
      "pin_to_quick_access",
      "add_to_favourites",
      "include_in_library",
      "restore_previous_versions",
    ],
  },
  { id: "copy", icon: "copy", presets: ["copy_as_path", "copy_to_folder", "move_to_folder", "send_to"] },
  { id: "shield", icon: "shield", presets: ["troubleshoot_compatibility", "scan_with_defender"] },
];
export const presetLabelName = (preset: ContextMenuPreset) => `cmPreset_${preset}`;
export const presetGroupName = (group: string) => `cmPresetGroup_${group}`;

// One switch of a toggle card: a preset, or an app with all its handlers.
export interface ToggleRow {
  key: string;
  label: string; // a text name for presets, the app's own name for add-ons
  icon: string | null;
  state: ContextMenuPresetState;
  machine: boolean;
  // What turning it on or off sends.
  actions(shown: boolean): ContextMenuAction[];
}
export interface ToggleGroup {
  id: string;
  label: string; // a text name
  icon?: string;
  rows: ToggleRow[];
}

export const onCount = (rows: readonly ToggleRow[]) => rows.filter((r) => r.state === "shown").length;
// "Turn all off" while anything shows (partly hidden counts), else "Turn all on".
export const groupTurnsOff = (rows: readonly ToggleRow[]) => rows.some((r) => r.state !== "hidden");
export const groupActions = (rows: readonly ToggleRow[]): ContextMenuAction[] => {
  const off = groupTurnsOff(rows);
  return rows.filter((r) => (off ? r.state !== "hidden" : r.state !== "shown")).flatMap((r) => r.actions(!off));
};
// A row's switch: on shows it, so flipping an on row hides it.
export const switchActions = (row: ToggleRow): ContextMenuAction[] => row.actions(row.state !== "shown");

export function presetGroupsOf(scan: ContextMenuSnapshot): ToggleGroup[] {
  const byId = new Map(scan.presets.map((p) => [p.preset, p]));
  return presetGroups
    .map((g) => ({
      id: g.id,
      label: presetGroupName(g.id),
      icon: g.icon,
      rows: g.presets.flatMap((preset): ToggleRow[] => {
        const p = byId.get(preset);
        if (!p) return [];
        return [
          {
            key: preset,
            label: presetLabelName(preset),
            icon: null,
            state: p.state,
            machine: p.scope === "machine",
            actions: (shown) => [{ type: "set_preset_hidden", preset, hidden: !shown }],
          },
        ];
      }),
    }))
    .filter((g) => g.rows.length > 0);
}

const addonGroups: { kind: ContextMenuAddonKind; label: string }[] = [
  { kind: "shell_extension", label: "cmAddonGroup_shell_extension" },
  { kind: "store_app", label: "cmAddonGroup_store_app" },
];

export function addonGroupsOf(scan: ContextMenuSnapshot): ToggleGroup[] {
  const apps = new Map<
    string,
    { kind: ContextMenuAddonKind; name: string; icon: string | null; handlers: { clsid: string; hidden: boolean }[] }
  >();
  for (const a of scan.addons) {
    const key = `${a.kind}\n${a.name.toLowerCase()}`;
    const app = apps.get(key) ?? { kind: a.kind, name: a.name, icon: null, handlers: [] };
    app.icon ??= a.icon;
    app.handlers.push({ clsid: a.clsid, hidden: a.hidden });
    apps.set(key, app);
  }
  const rows = [...apps].map(([key, app]) => {
    const hidden = app.handlers.filter((h) => h.hidden).length;
    const row: ToggleRow & { kind: ContextMenuAddonKind } = {
      key,
      kind: app.kind,
      label: app.name,
      icon: app.icon,
      state: hidden === 0 ? "shown" : hidden === app.handlers.length ? "hidden" : "partly_hidden",
      machine: false,
      actions: (shown) =>
        app.handlers
          .filter((h) => h.hidden === shown)
          .map((h) => ({ type: "set_addon_hidden", clsid: h.clsid, hidden: !shown })),
    };
    return row;
  });
  rows.sort((a, b) => a.label.localeCompare(b.label, undefined, { sensitivity: "base" }));
  return addonGroups
    .map((g) => ({ id: g.kind, label: g.label, rows: rows.filter((r) => r.kind === g.kind) }))
    .filter((g) => g.rows.length > 0);
}

export const presetsOff = (scan: ContextMenuSnapshot) => scan.presets.filter((p) => p.state !== "shown").length;
export const addonsOff = (scan: ContextMenuSnapshot) =>
  addonGroupsOf(scan)
    .flatMap((g) => g.rows)
    .filter((r) => r.state !== "shown").length;

// The entries from a top-level item down to the one with `id`, or null.
export function pathTo(scan: ContextMenuSnapshot, id: string): ContextMenuEntry[] | null {
  const walk = (entry: ContextMenuEntry, above: ContextMenuEntry[]): ContextMenuEntry[] | null => {
    const here = [...above, entry];
    if (entry.id === id) return here;
    if (entry.kind === "submenu")
      for (const child of entry.children) {
        const found = walk(child, here);
        if (found) return found;
      }
    return null;
  };
  for (const { entry } of scan.entries) {
    const found = walk(entry, []);
    if (found) return found;
  }
  return null;
}

export const isBlankCommand = (entry: ContextMenuEntry) =>
  entry.kind === "command" && entry.command.trim() === "" && !entry.delegate_execute;

// What the detail panel offers for an item.
export interface ItemOffers {
  rename: boolean;
  // Submenus: "Add item"; null without add_child (its note shows instead).
  addItem: { enabled: boolean } | null;
  // Commands: "Edit command" / "Add command".
  editCommand: { enabled: boolean; adds: boolean } | null;
  toggle: boolean;
  delete: boolean;
  // Adding and editing are refused for all users without administrator access.
  needsAdministrator: boolean;
  readOnly: boolean;
}

export function offersFor(entry: ContextMenuEntry, canWriteMachine: boolean): ItemOffers {
  const caps = entry.capabilities;
  const needsAdministrator = entry.scope === "machine" && !canWriteMachine;
  return {
    rename: caps.rename,
    addItem: entry.kind === "submenu" && caps.add_child ? { enabled: !needsAdministrator } : null,
    editCommand:
      entry.kind === "command"
        ? { enabled: caps.edit_command && !needsAdministrator, adds: isBlankCommand(entry) }
        : null,
    toggle: caps.toggle,
    delete: caps.delete,
    needsAdministrator: needsAdministrator && (entry.kind === "command" || caps.add_child),
    readOnly: !caps.rename && !caps.toggle && !caps.delete,
  };
}

// Where the add dialog puts the new item.
export interface AddTarget {
  path: string;
  label: string;
  scope: ContextMenuScope;
  // Inside an existing submenu rather than at a location's top level.
  inSubmenu: boolean;
}

export const locationTarget = (
  location: (typeof locations)[number],
  label: string,
  canWriteMachine: boolean,
): AddTarget => ({
  path: location.path,
  label,
  scope: canWriteMachine ? "machine" : "user",
  inSubmenu: false,
});
export const submenuTarget = (entry: ContextMenuEntry): AddTarget => ({
  path: `${entry.reg_path}\\shell`,
  label: shownName(entry.name),
  scope: entry.scope,
  inSubmenu: true,
});

// The unsaved tree of the add dialog.
export interface DraftItem {
  key: number;
  kind: "command" | "submenu";
  label: string;
  command: string;
  children: DraftItem[];
}

// The back-end's definition check accepts submenus nested this deep, the new item included.
export const maxSubmenuDepth = 32;

// Whether a submenu at `depth` (the new item is depth 1) may hold another submenu.
export const canAddSubmenuAt = (depth: number) => depth < maxSubmenuDepth;

export function draftValid(item: DraftItem): boolean {
  if (item.label.trim() === "") return false;
  if (item.kind === "command") return item.command.trim() !== "";
  return item.children.every(draftValid);
}

export function definitionOf(item: DraftItem): ContextMenuEntryDefinition {
  return {
    label: item.label.trim(),
    icon: null,
    kind:
      item.kind === "command"
        ? { type: "command", command: item.command.trim() }
        : { type: "submenu", children: item.children.map(definitionOf) },
  };
}
