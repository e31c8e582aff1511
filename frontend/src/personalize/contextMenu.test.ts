import { beforeAll, describe, expect, test } from "vitest";
import type { ContextMenuEntry, ContextMenuSnapshot } from "../contract/context_menu";
import { activate } from "../shell/i18n/catalogue";
import {
  addonGroupsOf,
  addonsOff,
  canAddSubmenuAt,
  definitionOf,
  draftValid,
  groupActions,
  groupTurnsOff,
  maxSubmenuDepth,
  offersFor,
  onCount,
  pathTo,
  presetGroupsOf,
  presetsOff,
  submenuTarget,
  switchActions,
  type DraftItem,
} from "./contextMenu";
import { createContextMenuStore, scanFreshMs } from "./contextMenuStore";
import { shownName, tileColour, tileColourIndex, tileLetter, isLoadableIcon } from "./itemIcon";

beforeAll(() => activate("en"));

const scan = (more: Partial<ContextMenuSnapshot> = {}): ContextMenuSnapshot => ({
  entries: [],
  presets: [],
  addons: [],
  classic_menu: false,
  can_write_machine_commands: false,
  ...more,
});
const caps = { rename: true, edit_command: true, toggle: true, delete: true, add_child: true };
const command = (id: string, more: Partial<ContextMenuEntry> = {}): ContextMenuEntry =>
  ({
    id,
    scope: "user",
    name: id,
    reg_path: `*\\shell\\${id}`,
    icon: null,
    extended: false,
    disabled: false,
    capabilities: caps,
    kind: "command",
    command: `${id}.exe`,
    delegate_execute: false,
    ...more,
  }) as ContextMenuEntry;
const submenu = (id: string, children: ContextMenuEntry[], more: Partial<ContextMenuEntry> = {}): ContextMenuEntry =>
  ({ ...command(id), kind: "submenu", children, ...more }) as ContextMenuEntry;

describe("names and tiles", () => {
  test.each([
    ["&Open", "Open"],
    ["Save && Exit", "Save & Exit"],
    ["&&&Both", "&Both"],
    ["", "Unnamed item"],
    ["&", "Unnamed item"],
  ])("%j shows as %j", (name, shown) => {
    expect(shownName(name)).toBe(shown);
  });

  test.each([
    ["7zip", "7"],
    ["—x", "X"],
    ["", "?"],
    ["  émile", "É"],
  ])("tile letter of %j is %j", (name, letter) => {
    expect(tileLetter(name)).toBe(letter);
  });

  test("the tile colour is 31-hash modulo 11 over the eleven colours", () => {
    // Hashes worked out by hand: Discord 3336033548, 7zip 1759114, Open with Code 3425054449.
    expect([tileColourIndex("Discord"), tileColourIndex("7zip"), tileColourIndex("Open with Code")]).toEqual([1, 5, 3]);
    expect([tileColour("Discord"), tileColour("7zip"), tileColour("Open with Code")]).toEqual([
      "orange",
      "cyan",
      "emerald",
    ]);
  });

  test("icons load only from data URLs and the program's asset scheme", () => {
    expect(isLoadableIcon("data:image/png;base64,AAAA")).toBe(true);
    expect(isLoadableIcon("vexa-asset://localhost/C%3A%5Ca.ico")).toBe(true);
    for (const url of [
      "https://example.com/a.png",
      "//example.com/a.png",
      "C:\\Tools\\a.ico",
      "javascript:alert(1)",
      "data:text/html,x",
      null,
    ])
      expect(isLoadableIcon(url)).toBe(false);
  });
});

describe("toggle cards", () => {
  const presets = scan({
    presets: [
      { preset: "share", scope: "user", state: "shown" },
      { preset: "give_access_to", scope: "machine", state: "partly_hidden" },
      { preset: "cast_to_device", scope: "user", state: "hidden" },
      { preset: "copy_as_path", scope: "user", state: "hidden" },
    ],
  });

  test("presets: groups in order, only those present; partly hidden counts as off and Turn all off hides it", () => {
    const groups = presetGroupsOf(presets);
    expect(groups.map((g) => g.id)).toEqual(["share", "copy"]);
    const share = groups[0]!;
    expect(share.rows.map((r) => r.key)).toEqual(["cast_to_device", "give_access_to", "share"]);
    expect(onCount(share.rows)).toBe(1);
    expect(share.rows[1]!.machine).toBe(true);
    expect(groupTurnsOff(share.rows)).toBe(true);
    expect(groupActions(share.rows)).toEqual([
      { type: "set_preset_hidden", preset: "give_access_to", hidden: true },
      { type: "set_preset_hidden", preset: "share", hidden: true },
    ]);
    const copy = groups[1]!;
    expect(groupTurnsOff(copy.rows)).toBe(false);
    expect(groupActions(copy.rows)).toEqual([{ type: "set_preset_hidden", preset: "copy_as_path", hidden: false }]);
    expect(switchActions(share.rows[2]!)).toEqual([{ type: "set_preset_hidden", preset: "share", hidden: true }]);
    expect(switchActions(share.rows[1]!)).toEqual([
      { type: "set_preset_hidden", preset: "give_access_to", hidden: false },
    ]);
    expect(presetsOff(presets)).toBe(3);
  });

  test("add-ons: Foo and foo of one kind are one row whose switch hides both; sorted by name, grouped by kind", () => {
    const addons = scan({
      addons: [
        { clsid: "{1}", name: "Foo", kind: "shell_extension", icon: null, hidden: false },
        { clsid: "{2}", name: "bar", kind: "shell_extension", icon: null, hidden: true },
        { clsid: "{3}", name: "foo", kind: "shell_extension", icon: "data:image/png;base64,AA", hidden: false },
        { clsid: "{4}", name: "Foo", kind: "store_app", icon: null, hidden: false },
        { clsid: "{5}", name: "Zip", kind: "shell_extension", icon: null, hidden: false },
        { clsid: "{6}", name: "zip", kind: "shell_extension", icon: null, hidden: true },
      ],
    });
    const [desktop, store] = addonGroupsOf(addons);
    expect(desktop!.rows.map((r) => [r.label, r.state])).toEqual([
      ["bar", "hidden"],
      ["Foo", "shown"],
      ["Zip", "partly_hidden"],
    ]);
    expect(desktop!.rows[1]!.icon).toBe("data:image/png;base64,AA");
    expect(switchActions(desktop!.rows[1]!)).toEqual([
      { type: "set_addon_hidden", clsid: "{1}", hidden: true },
      { type: "set_addon_hidden", clsid: "{3}", hidden: true },
    ]);
    // A partly hidden row turns on: only the hidden handler changes.
    expect(switchActions(desktop!.rows[2]!)).toEqual([{ type: "set_addon_hidden", clsid: "{6}", hidden: false }]);
    expect(store!.rows).toHaveLength(1);
    expect(addonsOff(addons)).toBe(2);
  });
});

describe("custom view", () => {
  const deep = submenu("tools", [
    command("tools\\shell\\run"),
    submenu("tools\\shell\\more", [command("tools\\shell\\more\\shell\\x")]),
  ]);
  const entries = scan({
    entries: [
      { location: "all_files", entry: command("editor") },
      { location: "directory", entry: deep },
    ],
  });

  test("the path runs from the top-level item to the selection", () => {
    expect(pathTo(entries, "tools\\shell\\more\\shell\\x")!.map((e) => e.id)).toEqual([
      "tools",
      "tools\\shell\\more",
      "tools\\shell\\more\\shell\\x",
    ]);
    expect(pathTo(entries, "editor")!.map((e) => e.id)).toEqual(["editor"]);
    expect(pathTo(entries, "gone")).toBeNull();
  });

  test("a machine submenu without machine write access disables Add item with the administrator note", () => {
    const offers = offersFor(submenu("m", [], { scope: "machine" }), false);
    expect(offers.addItem).toEqual({ enabled: false });
    expect(offers.needsAdministrator).toBe(true);
    expect(offersFor(submenu("m", [], { scope: "machine" }), true).addItem).toEqual({ enabled: true });
    expect(offersFor(submenu("u", []), false)).toMatchObject({ addItem: { enabled: true }, needsAdministrator: false });
  });

  test("what the detail panel offers by capability", () => {
    const none = { rename: false, edit_command: false, toggle: false, delete: false, add_child: false };
    expect(offersFor(submenu("s", [], { capabilities: none }), true)).toMatchObject({
      addItem: null,
      readOnly: true,
      needsAdministrator: false,
    });
    expect(offersFor(command("c", { command: "  " } as Partial<ContextMenuEntry>), true).editCommand).toEqual({
      enabled: true,
      adds: true,
    });
    expect(
      offersFor(command("c", { command: "", delegate_execute: true } as Partial<ContextMenuEntry>), true).editCommand,
    ).toEqual({ enabled: true, adds: false });
    expect(offersFor(command("c", { capabilities: { ...caps, edit_command: false } }), true).editCommand).toEqual({
      enabled: false,
      adds: false,
    });
  });

  test("a submenu's target is its registry path's shell key, in its scope, named as shown", () => {
    expect(
      submenuTarget(submenu("t", [], { name: "&Tools", scope: "machine", reg_path: "Directory\\shell\\t" })),
    ).toEqual({
      path: "Directory\\shell\\t\\shell",
      label: "Tools",
      scope: "machine",
      inSubmenu: true,
    });
  });
});

describe("add dialog tree", () => {
  let key = 0;
  const draft = (kind: DraftItem["kind"], label: string, cmd = "", children: DraftItem[] = []): DraftItem => ({
    key: key++,
    kind,
    label,
    command: cmd,
    children,
  });

  test("a nested command with an empty command keeps the submenu invalid", () => {
    const tree = draft("submenu", "Dev", "", [
      draft("command", "Run", "run.exe"),
      draft("submenu", "More", "", [draft("command", "Open", " ")]),
    ]);
    expect(draftValid(tree)).toBe(false);
    tree.children[1]!.children[0]!.command = "open.exe";
    expect(draftValid(tree)).toBe(true);
    tree.children[1]!.label = " ";
    expect(draftValid(tree)).toBe(false);
    expect(draftValid(draft("submenu", "Empty"))).toBe(true);
    expect(draftValid(draft("command", "Open here", ""))).toBe(false);
  });

  test("the definition sent holds labels, commands and children", () => {
    expect(definitionOf(draft("submenu", " Dev ", "", [draft("command", "Run", "run.exe %1")]))).toEqual({
      label: "Dev",
      icon: null,
      kind: {
        type: "submenu",
        children: [{ label: "Run", icon: null, kind: { type: "command", command: "run.exe %1" } }],
      },
    });
  });

  test("submenus are offered down to the depth the back-end accepts", () => {
    expect(maxSubmenuDepth).toBe(32);
    expect(canAddSubmenuAt(31)).toBe(true);
    expect(canAddSubmenuAt(32)).toBe(false);
  });
});

describe("context-menu store", () => {
  function setup(handlers: Record<string, (args?: Record<string, unknown>) => unknown>) {
    const clock = { at: 0 };
    const calls: string[] = [];
    let restart = 0;
    const store = createContextMenuStore({
      invoke: async (cmd, args) => {
        calls.push(
          cmd === "apply_context_menu_action" ? `apply ${JSON.stringify((args as { action: unknown }).action)}` : cmd,
        );
        return handlers[cmd]!(args);
      },
      log: () => {},
      now: () => clock.at,
      markRestartNeeded: () => restart++,
    });
    return { store, clock, calls, restarts: () => restart };
  }

  test("the scan is kept 60 s; a failed read is retried once, then its error shows over the older data", async () => {
    let fail = 0;
    const t = setup({
      get_context_menu_entries: () => {
        if (fail-- > 0) throw "scan_failed";
        return scan();
      },
    });
    await t.store.getState().actions.read();
    t.clock.at = scanFreshMs - 1;
    await t.store.getState().actions.read();
    expect(t.calls).toHaveLength(1);
    t.clock.at = scanFreshMs;
    fail = 1;
    await t.store.getState().actions.read();
    expect(t.calls).toHaveLength(3);
    expect(t.store.getState().readError).toBeNull();
    fail = 2;
    await t.store.getState().actions.read(true);
    expect(t.calls).toHaveLength(5);
    expect(t.store.getState().readError).toBe("Could not read menu items. Try again.");
    expect(t.store.getState().scan).not.toBeNull();
  });

  test("a step's actions run side by side; one success marks restart-needed, the first failure is reported, the scan is read again", async () => {
    const t = setup({
      get_context_menu_entries: () => scan(),
      apply_context_menu_action: (args) => {
        const action = (args as { action: { preset: string } }).action;
        if (action.preset !== "share") throw "service_timeout";
        return null;
      },
    });
    await t.store.getState().actions.run([
      { type: "set_preset_hidden", preset: "share", hidden: true },
      { type: "set_preset_hidden", preset: "send_to", hidden: true },
    ]);
    expect(t.restarts()).toBe(1);
    expect(t.store.getState().failure).toBe("service_timeout");
    expect(t.calls.at(-1)).toBe("get_context_menu_entries");
    expect(t.store.getState().running).toBe(false);
  });

  test("a dialog's save shows the failure's text inside and reads again; nothing succeeded, so no restart", async () => {
    const t = setup({
      get_context_menu_entries: () => scan(),
      apply_context_menu_action: () => {
        throw "something odd";
      },
    });
    const ok = await t.store.getState().actions.save([{ type: "delete", scope: "user", target_path: "p" }]);
    expect(ok).toBe(false);
    expect(t.store.getState().dialogError).toBe("VEXA couldn't complete this request. Please try again.");
    expect(t.restarts()).toBe(0);
    expect(t.calls).toEqual(['apply {"type":"delete","scope":"user","target_path":"p"}', "get_context_menu_entries"]);
  });
});
