import { beforeAll, describe, expect, test } from "vitest";
import { activate } from "../shell/i18n/catalogue";
import { valueOf, withValue, type Status } from "./rules";
import { sampleDefaults, sampleStatus } from "./simulated";
import { createPersonalizeStore, secondsLeft, type NoticeKind, type PersonalizeDeps } from "./store";
import { Clock, deferred, flush } from "../shell/testing/timers";

beforeAll(() => activate("en"));

type Handler = (args: Record<string, unknown>) => unknown;

function setup(
  handlers: Record<string, Handler> = {},
  status: Status = sampleStatus(),
  defaults: Status = sampleDefaults(),
) {
  const clock = new Clock();
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  const notices: { kind: NoticeKind; text: string }[] = [];
  const logs: string[] = [];
  const current = { status };
  const sections = (args: Record<string, unknown>) => {
    const out: Record<string, unknown> = {};
    for (const name of args.sections as string[]) {
      if (name === "monitors") {
        out.monitors = current.status.display.monitors;
        out.monitorsError = current.status.display.monitorsError;
      } else if (name === "display") {
        const { monitors: _m, monitorsError: _e, ...display } = current.status.display;
        out.display = display;
      } else out[name] = (current.status as unknown as Record<string, unknown>)[name];
    }
    return out;
  };
  const base: Record<string, Handler> = {
    get_windows_customize_status: () => current.status,
    get_windows_customize_defaults: () => defaults,
    get_windows_customize_sections: sections,
    set_windows_customize_bool: () => false,
    set_windows_customize_choice: () => false,
  };
  const all = { ...base, ...handlers };
  const deps: PersonalizeDeps = {
    invoke: async (cmd, args = {}) => {
      calls.push({ cmd, args });
      const h = all[cmd];
      if (!h) throw `no ${cmd}`;
      return h(args);
    },
    log: (line) => logs.push(line),
    notify: (kind, text) => notices.push({ kind, text }),
    setTimer: clock.set,
    clearTimer: clock.clear,
    now: () => clock.at,
  };
  const store = createPersonalizeStore(deps);
  const a = store.getState().actions;
  const sent = (cmd: string) => calls.filter((c) => c.cmd === cmd);
  return { store, a, clock, calls, sent, notices, logs, current };
}

describe("loading", () => {
  test("the plan is read again while it differs from the defaults', and the third difference fails the load", async () => {
    const other = { ...sampleDefaults(), power: { ...sampleDefaults().power, planId: "other" } };
    const t = setup({}, sampleStatus(), other);
    await t.a.load();
    expect(t.sent("get_windows_customize_status")).toHaveLength(3);
    expect(t.store.getState().status).toBeNull();
    expect(t.store.getState().loadError).toBe("The active power plan changed. Review its settings and try again.");
  });

  test("a failed first load offers the error; a later failed load keeps the page", async () => {
    let fail = true;
    const t = setup({
      get_windows_customize_status: () => {
        if (fail) throw "access_denied";
        return sampleStatus();
      },
    });
    await t.a.load();
    expect(t.store.getState().loadError).toBe(
      "Windows blocked that change. A policy or missing permission is in the way.",
    );
    fail = false;
    await t.a.load();
    expect(t.store.getState().loadError).toBeNull();
    fail = true;
    await t.a.load();
    expect(t.store.getState().loadError).toBeNull();
    expect(t.store.getState().status).not.toBeNull();
  });

  test("a toggle made during a load keeps its value when the load answers", async () => {
    const answer = deferred<unknown>();
    const t2 = setup({ get_windows_customize_sections: () => answer.promise });
    await t2.a.load();
    const reading = t2.a.readSections(["explorer"]);
    await flush();
    void t2.a.toggle("explorer.compactView", true);
    answer.resolve({ explorer: { ...sampleStatus().explorer, compactView: false, showThumbnails: false } });
    await reading;
    expect(valueOf(t2.store.getState().status, "explorer.compactView")).toBe(true);
    expect(valueOf(t2.store.getState().status, "explorer.showThumbnails")).toBe(false);
  });

  test("an older load never overwrites a section a newer one wrote", async () => {
    const first = deferred<unknown>();
    let n = 0;
    const t = setup({
      get_windows_customize_sections: (args) => {
        n += 1;
        const explorer = { ...sampleStatus().explorer, showThumbnails: n === 1 ? false : true };
        return n === 1 ? first.promise.then(() => ({ explorer })) : { explorer };
      },
    });
    await t.a.load();
    const older = t.a.readSections(["explorer"]);
    await t.a.readSections(["explorer"]);
    first.resolve(null);
    await older;
    expect(valueOf(t.store.getState().status, "explorer.showThumbnails")).toBe(true);
  });

  test("a monitors answer with an error keeps the old list and shows the error", async () => {
    const t = setup();
    await t.a.load();
    const before = t.store.getState().status!.display.monitors;
    t.current.status = {
      ...t.current.status,
      display: { ...t.current.status.display, monitors: [], monitorsError: "displays_unreadable" },
    };
    await t.a.readSections(["monitors"]);
    expect(t.store.getState().status!.display.monitors).toEqual(before);
    expect(t.store.getState().status!.display.monitorsError).toBe("displays_unreadable");
  });
});

describe("single edits", () => {
  test("a write shows at once, disables its key, reads its section back and may need an Explorer restart", async () => {
    const answer = deferred<unknown>();
    const t = setup({ set_windows_customize_bool: () => answer.promise });
    await t.a.load();
    const edit = t.a.toggle("explorer.showThumbnails", false);
    expect(valueOf(t.store.getState().status, "explorer.showThumbnails")).toBe(false);
    expect(t.store.getState().pending.has("explorer.showThumbnails")).toBe(true);
    answer.resolve(false);
    await edit;
    expect(t.store.getState().pending.size).toBe(0);
    expect(t.store.getState().restartNeeded).toBe(true);
    expect(t.sent("get_windows_customize_sections").at(-1)?.args).toEqual({ sections: ["explorer"] });
  });

  test("an answer of true means Explorer restarted", async () => {
    const t = setup({ set_windows_customize_bool: () => true });
    await t.a.load();
    t.store.setState({ restartNeeded: true });
    await t.a.toggle("desktop.recycleBin", false);
    expect(t.store.getState().restartNeeded).toBe(false);
  });

  test("a failed write rolls back, names the cause and logs the key", async () => {
    const t = setup({
      set_windows_customize_bool: () => {
        throw "service_unavailable";
      },
    });
    await t.a.load();
    await t.a.toggle("privacy.locationServices", false);
    expect(valueOf(t.store.getState().status, "privacy.locationServices")).toBe(true);
    expect(t.notices).toEqual([
      {
        kind: "error",
        text: "VEXA background service is not connected, so this PC-wide setting could not be changed.",
      },
    ]);
    expect(
      t.logs.some((l) => l.startsWith("failed to set Windows customize privacy.locationServices: service_unavailable")),
    ).toBe(true);
    expect(t.store.getState().restartNeeded).toBe(false);
  });

  test("a power choice carries the plan read; a failed one reads the power plan again", async () => {
    const t = setup({
      set_windows_customize_choice: () => {
        throw "power_plan_changed";
      },
    });
    await t.a.load();
    await t.a.choose("power.sleepBattery", 60);
    expect(t.sent("set_windows_customize_choice")[0]!.args).toEqual({
      key: "power.sleepBattery",
      value: 60,
      powerPlanId: sampleStatus().power.planId,
    });
    expect(t.sent("get_windows_customize_sections").at(-1)?.args).toEqual({ sections: ["power"] });
    expect(valueOf(t.store.getState().status, "power.sleepBattery")).toBe(900);
  });
});

describe("batches", () => {
  const failing = (errors: Record<string, string>) => ({
    apply_windows_customize_changes: (args: Record<string, unknown>) => {
      const changes = args.changes as { key: string }[];
      const failed = changes.filter((c) => c.key in errors).map((c) => ({ key: c.key, error: errors[c.key]! }));
      return { applied: changes.length - failed.length, failed, explorerRestarted: false };
    },
  });
  const changedStatus = () =>
    withValue(
      withValue(withValue(sampleDefaults(), "explorer.hiddenFiles", true), "explorer.compactView", true),
      "look.darkApps",
      true,
    );

  test("every failure denied and nothing applied: the Windows blocked text", async () => {
    const t = setup(
      failing({ "explorer.hiddenFiles": "access_denied", "explorer.compactView": "access_denied" }),
      changedStatus(),
    );
    await t.a.load();
    await t.a.runBatch({ kind: "category", id: "explorer" });
    expect(t.notices.at(-1)).toEqual({
      kind: "error",
      text: "Windows blocked those settings on this PC. That happens when Windows is not activated or a policy is in the way.",
    });
    expect(t.logs).toContain("skipped Windows customize explorer.hiddenFiles while applying a batch: access_denied");
  });

  test("some failed: the labels once each, and the blocked sentence when every failure was denied", async () => {
    const t = setup(
      failing({ "explorer.hiddenFiles": "access_denied", "look.darkApps": "access_denied" }),
      changedStatus(),
    );
    await t.a.load();
    await t.a.runBatch({ kind: "all" });
    expect(t.notices.at(-1)).toEqual({
      kind: "warning",
      text:
        "Only some settings were reset. These could not be changed: Show hidden files, Dark mode for apps. " +
        "Windows blocked them. That happens when Windows is not activated or a policy is in the way.",
    });
    expect(t.store.getState().restartNeeded).toBe(true);
    const t2 = setup(failing({ "explorer.hiddenFiles": "not_found" }), changedStatus());
    await t2.a.load();
    await t2.a.runBatch({ kind: "all" });
    expect(t2.notices.at(-1)!.text).toBe(
      "Only some settings were reset. These could not be changed: Show hidden files.",
    );
  });

  test("undo sends one change, waits for the writes in flight and blocks new ones", async () => {
    const write = deferred<unknown>();
    const t = setup({ ...failing({}), set_windows_customize_bool: () => write.promise }, changedStatus());
    await t.a.load();
    void t.a.toggle("look.transparency", false);
    const undo = t.a.runBatch({ kind: "setting", key: "explorer.hiddenFiles" });
    await flush();
    expect(t.sent("apply_windows_customize_changes")).toHaveLength(0);
    void t.a.toggle("look.peekDesktop", false);
    write.resolve(false);
    await undo;
    expect(t.sent("apply_windows_customize_changes").map((c) => c.args.changes)).toEqual([
      [{ kind: "bool", key: "explorer.hiddenFiles", enabled: false }],
    ]);
    expect(t.sent("set_windows_customize_bool")).toHaveLength(1);
    expect(t.notices.at(-1)).toEqual({ kind: "success", text: "Restored the Windows default for Show hidden files." });
  });

  test("nothing to restore, and a failed call counts as every change failed", async () => {
    const t = setup(failing({}));
    await t.a.load();
    await t.a.runBatch({ kind: "category", id: "look" });
    expect(t.notices.at(-1)).toEqual({
      kind: "success",
      text: "No known, editable defaults need restoring in this category.",
    });
    const t2 = setup(
      {
        apply_windows_customize_changes: () => {
          throw "service_timeout";
        },
      },
      changedStatus(),
    );
    await t2.a.load();
    await t2.a.runBatch({ kind: "category", id: "look" });
    expect(t2.notices.at(-1)).toEqual({ kind: "error", text: "Could not apply those Windows settings on this PC." });
  });
});

describe("display", () => {
  const display = () => ({
    set_windows_customize_resolution: () => ({ id: 7, revertAfterMs: 3001 }),
    revert_windows_customize_display_change: () => null,
    keep_windows_customize_display_change: () => null,
  });

  test("the countdown reads whole seconds rounded up and reverts once at 0", async () => {
    expect(secondsLeft(1001, 0)).toBe(2);
    expect(secondsLeft(0, 5)).toBe(0);
    const t = setup(display());
    await t.a.load();
    await t.a.setResolution("0:1:0", 1280, 720, 144);
    expect(t.store.getState().displayChange?.id).toBe(7);
    expect(t.store.getState().displaySecondsLeft).toBe(4);
    await t.clock.advance(2000);
    expect(t.store.getState().displaySecondsLeft).toBe(2);
    await t.clock.advance(1500);
    await t.a.settled();
    expect(t.sent("revert_windows_customize_display_change")).toEqual([
      { cmd: "revert_windows_customize_display_change", args: { id: 7 } },
    ]);
    expect(t.store.getState().displayChange).toBeNull();
    await t.clock.advance(5000);
    expect(t.sent("revert_windows_customize_display_change")).toHaveLength(1);
  });

  test("a failed keep stays in the dialog with its failure; revert still works", async () => {
    const t = setup({
      ...display(),
      keep_windows_customize_display_change: () => {
        throw "display_change_expired";
      },
    });
    await t.a.load();
    await t.a.setResolution("0:1:0", 1280, 720, 144);
    await t.a.keepDisplayChange();
    expect(t.store.getState().displayFailed).toBe(true);
    expect(t.store.getState().displayChange).not.toBeNull();
    expect(t.notices.at(-1)!.text).toBe(
      "That display change can no longer be kept. Use Revert to restore your previous settings.",
    );
    await t.a.revertDisplayChange();
    expect(t.store.getState().displayChange).toBeNull();
  });

  test("night light strength: values within 50 ms write the last once; a failure shows what Windows reports", async () => {
    let failNext = false;
    const t = setup({
      set_windows_customize_choice: () => {
        if (failNext) throw "night_light_unavailable";
        return false;
      },
    });
    await t.a.load();
    t.a.setNightLightStrength(10);
    await t.clock.advance(20);
    t.a.setNightLightStrength(20);
    await t.clock.advance(20);
    t.a.setNightLightStrength(30);
    expect(valueOf(t.store.getState().status, "display.nightLightStrength")).toBe(30);
    await t.clock.advance(50);
    await t.a.settled();
    expect(t.sent("set_windows_customize_choice").map((c) => c.args)).toEqual([
      { key: "display.nightLightStrength", value: 30 },
    ]);
    failNext = true;
    t.a.setNightLightStrength(140);
    expect(valueOf(t.store.getState().status, "display.nightLightStrength")).toBe(100);
    await t.clock.advance(50);
    await t.a.settled();
    expect(valueOf(t.store.getState().status, "display.nightLightStrength")).toBe(48);
    expect(t.notices.at(-1)!.text).toBe("Night light is not available for this Windows user yet.");
    failNext = false;
    t.a.setNightLightStrength(64);
    t.a.dispose();
    await t.a.settled();
    expect(t.sent("set_windows_customize_choice").at(-1)!.args).toEqual({
      key: "display.nightLightStrength",
      value: 64,
    });
  });
});
