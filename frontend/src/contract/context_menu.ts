// The Explorer context-menu editor: the snapshot of `get_context_menu_entries` (entries written
// flat and recursive: a command entry ends with `command` and `delegate_execute`, a submenu with
// `children`), and the edit action the front-end sends to `apply_context_menu_action`, internally
// tagged by "type", with the definition of a new entry (its kind tagged by "type" too).
import {
  internallyTagged,
  internallyTaggedMismatch,
  isBool,
  isText,
  listOf,
  mismatchOf,
  oneOf,
  orNull,
  recordGuard,
  recordMismatch,
  type Check,
  type Field,
} from "./guard";

export const contextMenuScopes = ["machine", "user"] as const;
export type ContextMenuScope = (typeof contextMenuScopes)[number];
export const contextMenuLocations = ["all_files", "directory", "directory_background"] as const;
export type ContextMenuLocation = (typeof contextMenuLocations)[number];
export const contextMenuPresetStates = ["shown", "hidden", "partly_hidden"] as const;
export type ContextMenuPresetState = (typeof contextMenuPresetStates)[number];
export const contextMenuAddonKinds = ["shell_extension", "store_app"] as const;
export type ContextMenuAddonKind = (typeof contextMenuAddonKinds)[number];
export const contextMenuEntryKinds = ["command", "submenu"] as const;
export const contextMenuActionTypes = [
  "create_entry",
  "rename",
  "edit_command",
  "set_enabled",
  "delete",
  "set_preset_hidden",
  "set_addon_hidden",
] as const;
// The built-in Explorer verbs whose visibility can be switched.
export const contextMenuPresets = [
  "edit_with_clipchamp",
  "edit_in_notepad",
  "edit_with_photos",
  "edit_with_paint",
  "rotate_image",
  "cast_to_device",
  "give_access_to",
  "share",
  "pin_to_start",
  "restore_previous_versions",
  "include_in_library",
  "troubleshoot_compatibility",
  "scan_with_defender",
  "pin_to_taskbar",
  "copy_as_path",
  "copy_to_folder",
  "move_to_folder",
  "send_to",
  "pin_to_quick_access",
  "add_to_favourites",
  "image_preview",
  "print_image",
] as const;
export type ContextMenuPreset = (typeof contextMenuPresets)[number];

export interface ContextMenuCapabilities {
  rename: boolean;
  edit_command: boolean;
  toggle: boolean;
  delete: boolean;
  add_child: boolean;
}
interface ContextMenuEntryBase {
  id: string;
  scope: ContextMenuScope;
  name: string;
  reg_path: string;
  icon: string | null;
  extended: boolean;
  disabled: boolean;
  capabilities: ContextMenuCapabilities;
}
export type ContextMenuEntry =
  | (ContextMenuEntryBase & { kind: "command"; command: string; delegate_execute: boolean })
  | (ContextMenuEntryBase & { kind: "submenu"; children: ContextMenuEntry[] });
export interface ContextMenuSnapshot {
  entries: { location: ContextMenuLocation; entry: ContextMenuEntry }[];
  presets: { preset: ContextMenuPreset; scope: ContextMenuScope; state: ContextMenuPresetState }[];
  addons: { clsid: string; name: string; kind: ContextMenuAddonKind; icon: string | null; hidden: boolean }[];
  classic_menu: boolean;
  can_write_machine_commands: boolean;
}

export interface ContextMenuEntryDefinition {
  label: string;
  icon: string | null;
  kind: { type: "command"; command: string } | { type: "submenu"; children: ContextMenuEntryDefinition[] };
}
type Scoped = { scope: ContextMenuScope; target_path: string };
export type ContextMenuAction =
  | ({ type: "create_entry" } & Scoped & { entry: ContextMenuEntryDefinition })
  | ({ type: "rename" } & Scoped & { label: string })
  | ({ type: "edit_command" } & Scoped & { command: string })
  | ({ type: "set_enabled" } & Scoped & { enabled: boolean })
  | ({ type: "delete" } & Scoped)
  | { type: "set_preset_hidden"; preset: ContextMenuPreset; hidden: boolean }
  | { type: "set_addon_hidden"; clsid: string; hidden: boolean };

const isScope = oneOf(...contextMenuScopes);
const capabilityFields: readonly Field[] = ["rename", "edit_command", "toggle", "delete", "add_child"].map(
  (name) => [name, isBool] as const,
);
const entryBaseFields: readonly Field[] = [
  ["id", isText],
  ["scope", isScope],
  ["name", isText],
  ["reg_path", isText],
  ["icon", orNull(isText)],
  ["extended", isBool],
  ["disabled", isBool],
  ["capabilities", recordGuard(capabilityFields)],
];
const isEntry: Check = (v) => entryMismatch(v) === null;
function entryMismatch(v: unknown): string | null {
  const kind = typeof v === "object" && v !== null ? (v as Record<string, unknown>).kind : undefined;
  if (kind === "command")
    return recordMismatch(v, [...entryBaseFields, ["kind", isText], ["command", isText], ["delegate_execute", isBool]]);
  if (kind === "submenu")
    return recordMismatch(v, [...entryBaseFields, ["kind", isText], ["children", listOf(isEntry)]]);
  return "`kind` is neither command nor submenu";
}
export const contextMenuEntryMismatch = entryMismatch;
export const contextMenuSnapshotMismatch = (v: unknown): string | null =>
  recordMismatch(v, [
    [
      "entries",
      listOf(
        recordGuard([
          ["location", oneOf(...contextMenuLocations)],
          ["entry", isEntry],
        ]),
      ),
    ],
    [
      "presets",
      listOf(
        recordGuard([
          ["preset", oneOf(...contextMenuPresets)],
          ["scope", isScope],
          ["state", oneOf(...contextMenuPresetStates)],
        ]),
      ),
    ],
    [
      "addons",
      listOf(
        recordGuard([
          ["clsid", isText],
          ["name", isText],
          ["kind", oneOf(...contextMenuAddonKinds)],
          ["icon", orNull(isText)],
          ["hidden", isBool],
        ]),
      ),
    ],
    ["classic_menu", isBool],
    ["can_write_machine_commands", isBool],
  ]);

const isDefinition: Check = (v) => definitionMismatch(v) === null;
const isDefinitionKind = internallyTagged("type", {
  command: [["command", isText]],
  submenu: [["children", listOf(isDefinition)]],
});
function definitionMismatch(v: unknown): string | null {
  return recordMismatch(v, [
    ["label", isText],
    ["icon", orNull(isText)],
    ["kind", isDefinitionKind],
  ]);
}
export const contextMenuEntryDefinitionMismatch = definitionMismatch;
const scopedFields: readonly Field[] = [
  ["scope", isScope],
  ["target_path", isText],
];
export const contextMenuActionMismatch = (v: unknown): string | null =>
  internallyTaggedMismatch(v, "type", {
    create_entry: [...scopedFields, ["entry", isDefinition]],
    rename: [...scopedFields, ["label", isText]],
    edit_command: [...scopedFields, ["command", isText]],
    set_enabled: [...scopedFields, ["enabled", isBool]],
    delete: scopedFields,
    set_preset_hidden: [
      ["preset", oneOf(...contextMenuPresets)],
      ["hidden", isBool],
    ],
    set_addon_hidden: [
      ["clsid", isText],
      ["hidden", isBool],
    ],
  });
export const contextMenuScopeMismatch = mismatchOf(isScope, "a ContextMenuScope");
