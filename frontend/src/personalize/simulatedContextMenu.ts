// The context-menu commands of the simulated back-end: a few custom commands and submenus for
// files, folders and folder backgrounds, Windows' own items and two apps' add-ons. Query switches
// (mock_context_menu takes a comma list):
//   mock_context_menu=no_admin        changes for all users are not possible
//   mock_context_menu=scan_fails      every scan fails with "scan_failed"
//   mock_context_menu=many            300 custom items
//   mock_context_menu_fail=TYPE:CODE  actions of TYPE fail with CODE (comma list)
import type {
  ContextMenuEntry,
  ContextMenuEntryDefinition,
  ContextMenuLocation,
  ContextMenuSnapshot,
} from "../contract/context_menu";
import { registerSimulatedCommands } from "../shell/simulated/backend";

const query = (name: string) =>
  typeof location === "undefined" ? null : new URLSearchParams(location.search).get(name);
const flag = (name: string) => (query("mock_context_menu") ?? "").split(",").includes(name);

const allCaps = { rename: true, edit_command: true, toggle: true, delete: true, add_child: true };

function command(path: string, name: string, cmd: string, more: Partial<ContextMenuEntry> = {}): ContextMenuEntry {
  return {
    id: path,
    scope: "user",
    name,
    reg_path: path,
    icon: null,
    extended: false,
    disabled: false,
    capabilities: { ...allCaps, add_child: false },
    kind: "command",
    command: cmd,
    delegate_execute: false,
    ...more,
  } as ContextMenuEntry;
}
function submenu(
  path: string,
  name: string,
  children: ContextMenuEntry[],
  more: Partial<ContextMenuEntry> = {},
): ContextMenuEntry {
  return {
    id: path,
    scope: "user",
    name,
    reg_path: path,
    icon: null,
    extended: false,
    disabled: false,
    capabilities: { ...allCaps, edit_command: false },
    kind: "submenu",
    children,
    ...more,
  } as ContextMenuEntry;
}

export function sampleContextMenu(): ContextMenuSnapshot {
  const dev = "*\\shell\\VEXA.001";
  const entries: ContextMenuSnapshot["entries"] = [
    { location: "all_files", entry: command("*\\shell\\VEXA.000", "Open with &Code", 'code.exe "%1"') },
    {
      location: "all_files",
      entry: submenu(dev, "Developer tools", [
        command(`${dev}\\shell\\a`, "Hash file", 'certutil -hashfile "%1" SHA256'),
        submenu(`${dev}\\shell\\b`, "Git", [
          command(`${dev}\\shell\\b\\shell\\a`, "Git log", "git log --oneline"),
          submenu(`${dev}\\shell\\b\\shell\\b`, "Remotes", [
            command(`${dev}\\shell\\b\\shell\\b\\shell\\a`, "Fetch all", "git fetch --all"),
          ]),
          submenu(`${dev}\\shell\\b\\shell\\c`, "Empty", []),
        ]),
        command(`${dev}\\shell\\c`, "Copy name", "", { extended: true }),
      ]),
    },
    {
      location: "all_files",
      entry: command("*\\shell\\print", "&Print", "", {
        delegate_execute: true,
        capabilities: { rename: false, edit_command: false, toggle: false, delete: false, add_child: false },
      }),
    },
    {
      location: "directory",
      entry: command("Directory\\shell\\terminal", "Open in Terminal", 'wt.exe -d "%V"', { scope: "machine" }),
    },
    {
      location: "directory",
      entry: submenu("Directory\\shell\\tools", "Save && Share", [], { scope: "machine", disabled: true }),
    },
  ];
  if (flag("many"))
    for (let n = 0; n < 300; n++)
      entries.push({
        location: (["all_files", "directory", "directory_background"] as const)[n % 3]!,
        entry: command(`Directory\\Background\\shell\\many${n}`, `Item ${n}`, `tool${n}.exe`),
      });
  return {
    entries,
    presets: [
      { preset: "edit_in_notepad", scope: "user", state: "shown" },
      { preset: "edit_with_photos", scope: "user", state: "hidden" },
      { preset: "rotate_image", scope: "machine", state: "partly_hidden" },
      { preset: "cast_to_device", scope: "machine", state: "shown" },
      { preset: "give_access_to", scope: "machine", state: "shown" },
      { preset: "share", scope: "user", state: "shown" },
      { preset: "pin_to_start", scope: "user", state: "shown" },
      { preset: "pin_to_quick_access", scope: "user", state: "shown" },
      { preset: "include_in_library", scope: "machine", state: "hidden" },
      { preset: "copy_as_path", scope: "user", state: "shown" },
      { preset: "send_to", scope: "user", state: "shown" },
      { preset: "troubleshoot_compatibility", scope: "machine", state: "shown" },
      { preset: "scan_with_defender", scope: "machine", state: "shown" },
    ],
    addons: [
      {
        clsid: "{23170F69-40C1-278A-1000-000100020000}",
        name: "7-Zip",
        kind: "shell_extension",
        icon: null,
        hidden: false,
      },
      {
        clsid: "{23170F69-40C1-278A-1000-000100020001}",
        name: "7-zip",
        kind: "shell_extension",
        icon: null,
        hidden: true,
      },
      {
        clsid: "{B41DB860-64E4-11D2-9906-E49FADC173CA}",
        name: "WinRAR",
        kind: "shell_extension",
        icon: null,
        hidden: false,
      },
      {
        clsid: "{5A0B2A1C-0000-4000-8000-00000000C1C1}",
        name: "Clipchamp",
        kind: "store_app",
        icon: null,
        hidden: false,
      },
    ],
    classic_menu: false,
    can_write_machine_commands: !flag("no_admin"),
  };
}

type Entry = ContextMenuEntry;
const mapEntries = (list: Entry[], fn: (e: Entry) => Entry | null): Entry[] =>
  list.flatMap((e) => {
    const next = fn(e);
    if (!next) return [];
    return [next.kind === "submenu" ? ({ ...next, children: mapEntries(next.children, fn) } as Entry) : next];
  });

export function registerContextMenuCommands(): void {
  let scan = sampleContextMenu();
  let created = 0;
  const failures = new Map(
    (query("mock_context_menu_fail") ?? "")
      .split(",")
      .filter((p) => p.includes(":"))
      .map((p) => [p.slice(0, p.indexOf(":")), p.slice(p.indexOf(":") + 1)] as const),
  );
  const edit = (path: string, fn: (e: Entry) => Entry | null) => {
    let found = false;
    const touch = (e: Entry) => {
      if (e.reg_path !== path) return e;
      found = true;
      return fn(e);
    };
    const entries = scan.entries.flatMap((t) => {
      const [next] = mapEntries([t.entry], touch);
      return next ? [{ location: t.location, entry: next }] : [];
    });
    if (!found) throw "not_found";
    scan = { ...scan, entries };
  };
  const build = (def: ContextMenuEntryDefinition, parentPath: string, scope: "machine" | "user", id: string): Entry => {
    const path = `${parentPath}\\${id}`;
    return def.kind.type === "command"
      ? command(path, def.label, def.kind.command, { scope })
      : submenu(
          path,
          def.label,
          def.kind.children.map((c, i) => build(c, `${path}\\shell`, scope, String.fromCharCode(97 + i))),
          { scope },
        );
  };
  registerSimulatedCommands({
    get_context_menu_entries: () => {
      if (flag("scan_fails")) throw "scan_failed";
      return scan;
    },
    apply_context_menu_action: (args) => {
      const action = args.action as Record<string, unknown> & { type: string };
      const failure = failures.get(action.type);
      if (failure) throw failure;
      if (action.scope === "machine" && !scan.can_write_machine_commands && action.type !== "set_enabled")
        throw "access_denied";
      switch (action.type) {
        case "set_preset_hidden":
          scan = {
            ...scan,
            presets: scan.presets.map((p) =>
              p.preset === action.preset ? { ...p, state: action.hidden ? "hidden" : "shown" } : p,
            ),
          };
          break;
        case "set_addon_hidden":
          scan = {
            ...scan,
            addons: scan.addons.map((a) => (a.clsid === action.clsid ? { ...a, hidden: Boolean(action.hidden) } : a)),
          };
          break;
        case "set_enabled":
          edit(String(action.target_path), (e) => ({ ...e, disabled: !action.enabled }));
          break;
        case "rename":
          edit(String(action.target_path), (e) => ({ ...e, name: String(action.label) }));
          break;
        case "edit_command":
          edit(String(action.target_path), (e) =>
            e.kind === "command" ? { ...e, command: String(action.command) } : e,
          );
          break;
        case "delete":
          edit(String(action.target_path), () => null);
          break;
        case "create_entry": {
          const def = action.entry as ContextMenuEntryDefinition;
          const scope = action.scope as "machine" | "user";
          const target = String(action.target_path);
          const id = `VEXA.${String(100 + created++).padStart(3, "0")}`;
          const top = (["all_files", "directory", "directory_background"] as ContextMenuLocation[]).find(
            (l) =>
              target ===
              {
                all_files: "*\\shell",
                directory: "Directory\\shell",
                directory_background: "Directory\\Background\\shell",
              }[l],
          );
          if (top)
            scan = { ...scan, entries: [...scan.entries, { location: top, entry: build(def, target, scope, id) }] };
          else
            edit(target.replace(/\\shell$/, ""), (e) =>
              e.kind === "submenu"
                ? ({ ...e, children: [...e.children, build(def, target, e.scope, id)] } as Entry)
                : e,
            );
          break;
        }
        default:
          throw "invalid_entry";
      }
      return null;
    },
  });
}
