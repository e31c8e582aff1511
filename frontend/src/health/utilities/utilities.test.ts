import { beforeEach, describe, expect, test } from "vitest";
import type { ActionRun } from "../../contract/optimizer";
import { actionRun } from "../actions/testRuns";
import {
  ipInformation,
  loadIpInformation,
  networkOperation,
  runAdminCommand,
  runDirectCommand,
  type NetworkDeps,
  type Toast,
} from "./network";
import { canInstall, presets, presetSelection, readEntries } from "./redistributables";
import { simulatedRedistributables } from "./simulated";
import { choose, rowState, toolRows, type PageConditions, type ToolId } from "./tools";

const run = (operation: string, over: Partial<ActionRun> = {}): ActionRun => actionRun(operation, "r1", over);
const idle: PageConditions = { connected: true, networkBusy: false, run: null };

describe("tool rows", () => {
  test.each([
    ["Microsoft Windows 11 Pro", true],
    ["Windows 11 Home", true],
    ["Microsoft Windows 10 Pro", false],
    [null, false],
  ])("%j lists Repair Windows: %s", (os, listed) => {
    expect(toolRows(os, false).some((t) => t.id === "open_system_recovery")).toBe(listed);
  });

  test("Disk Usage follows its capability; the order is the table's", () => {
    expect(toolRows("Windows 11", true).map((t) => t.id)).toEqual([
      "run_file_verifier",
      "disk_cleanup",
      "install_redistributables",
      "delete_temp_files",
      "remove_onedrive",
      "open_system_recovery",
      "network_center",
      "os_installer_walkthrough",
      "disk_usage",
    ]);
    expect(toolRows("Windows 11", false).map((t) => t.id)).not.toContain("disk_usage");
  });

  const ids = toolRows("Windows 11", true).map((t) => t.id);
  test("disconnected: every row but Network Center is disabled; a network operation disables all", () => {
    const reasons = (c: PageConditions) => Object.fromEntries(ids.map((id) => [id, rowState(id, c).disabledReason]));
    expect(reasons({ ...idle, connected: false })).toEqual({
      ...Object.fromEntries(ids.map((id) => [id, "optServiceDisconnected"])),
      network_center: null,
    });
    expect(Object.values(reasons({ ...idle, networkBusy: true }))).toEqual(ids.map(() => "utNetworkBusyReason"));
    expect(Object.values(reasons(idle))).toEqual(ids.map(() => null));
  });

  test.each([
    [
      run("run_file_verifier", { progress: 42.7 }),
      "run_file_verifier",
      { text: "utRunningPercent", values: { percent: 42 } },
    ],
    [run("delete_temp_files", { progress: 50 }), "delete_temp_files", { text: "utRunningPlain" }],
    [run("remove_onedrive"), "remove_onedrive", { text: "utRunningPlain" }],
    [run("disk_cleanup", { status: "failed" }), "disk_cleanup", { text: "utRowFailed" }],
    [run("disk_cleanup", { status: "succeeded" }), "disk_cleanup", { text: "utRowFinished" }],
    [run("disk_cleanup"), "run_file_verifier", null],
  ])("the shown run %# sets the status of %s", (shown, tool, status) => {
    expect(rowState(tool as ToolId, { ...idle, run: shown }).status).toEqual(status);
  });
});

describe("choosing a row", () => {
  test.each<[string, ToolId, PageConditions, ReturnType<typeof choose>]>([
    ["disconnected", "disk_cleanup", { ...idle, connected: false }, { kind: "toast", text: "optServiceDisconnected" }],
    ["disconnected, Network Center", "network_center", { ...idle, connected: false }, { kind: "networkCenter" }],
    ["a network operation", "network_center", { ...idle, networkBusy: true }, { kind: "toast", text: "utNetworkBusy" }],
    ["recovery", "open_system_recovery", idle, { kind: "recovery" }],
    [
      "walkthrough while a run runs",
      "os_installer_walkthrough",
      { ...idle, run: run("disk_cleanup") },
      { kind: "walkthrough" },
    ],
    ["the shown action", "disk_cleanup", { ...idle, run: run("disk_cleanup") }, { kind: "progress" }],
    [
      "the shown finished action",
      "disk_cleanup",
      { ...idle, run: run("disk_cleanup", { status: "succeeded" }) },
      { kind: "progress" },
    ],
    [
      "another while one runs",
      "remove_onedrive",
      { ...idle, run: run("disk_cleanup") },
      { kind: "busy", operation: "disk_cleanup" },
    ],
    [
      "redistributables while one runs",
      "install_redistributables",
      { ...idle, run: run("disk_cleanup") },
      { kind: "busy", operation: "disk_cleanup" },
    ],
    ["redistributables", "install_redistributables", idle, { kind: "redistributables" }],
    [
      "another after one finished",
      "delete_temp_files",
      { ...idle, run: run("disk_cleanup", { status: "failed" }) },
      { kind: "start", action: "delete_temp_files" },
    ],
    ["idle", "run_file_verifier", idle, { kind: "start", action: "run_file_verifier" }],
  ])("%s", (_, tool, conditions, choice) => {
    expect(choose(tool, conditions)).toEqual(choice);
  });
});

describe("redistributable presets", () => {
  const legacy = presets.find((p) => p.id === "legacy_game_compat")!;
  test("a preset selects exactly its packages that the list holds", () => {
    const ten = simulatedRedistributables.filter((e) => !["vc2005_x64", "vc2005_x86", "directx_web"].includes(e.id));
    expect(ten.filter((e) => legacy.packages.includes(e.id))).toHaveLength(10);
    expect(presetSelection(legacy, ten)).toEqual([
      "vc14_x64",
      "vc14_x86",
      "vc2013_x64",
      "vc2013_x86",
      "vc2012_x64",
      "vc2012_x86",
      "vc2010_x64",
      "vc2010_x86",
      "vc2008_x64",
      "vc2008_x86",
    ]);
    expect(presetSelection(presets[0]!, simulatedRedistributables)).toEqual(["vc14_x64", "vc14_x86"]);
    expect(presetSelection(presets[1]!, simulatedRedistributables)).toEqual([
      "vc14_x64",
      "vc14_x86",
      "dotnet_desktop_runtime_9_0_11_x64",
    ]);
  });

  test("an entry the program cannot install is never chosen by a preset", () => {
    const listed = simulatedRedistributables.map((e) => (e.id === "vc14_x86" ? { ...e, installable: false } : e));
    expect(presetSelection(presets[0]!, listed)).toEqual(["vc14_x64"]);
    expect(canInstall({ id: "a", label: "A" })).toBe(true);
    expect(canInstall({ id: "a", label: "A", installable: false })).toBe(false);
  });

  test("malformed list entries are left out", () => {
    expect(readEntries([{ id: "a", label: "A" }, { id: 1, label: "B" }, null, "x"])).toEqual([{ id: "a", label: "A" }]);
    expect(readEntries({ id: "a" })).toEqual([]);
  });
});

// A bridge whose events the test delivers.
function fakeNetwork(answer: (cmd: string) => Promise<unknown> = () => Promise.resolve(null)) {
  const calls: unknown[] = [];
  const toasts: Toast[] = [];
  const lines: string[] = [];
  const handlers = new Map<string, ((e: { payload: unknown }) => void)[]>();
  const deps: NetworkDeps = {
    invoke: (command, args) => {
      calls.push([command, args]);
      return answer(String(args.cmd));
    },
    listen: async (event, handler) => {
      handlers.set(event, [...(handlers.get(event) ?? []), handler]);
      return async () =>
        void handlers.set(
          event,
          (handlers.get(event) ?? []).filter((h) => h !== handler),
        );
    },
    log: (l) => lines.push(l),
    toast: (t) => toasts.push(t),
  };
  const fire = (event: string, payload: unknown = null) => (handlers.get(event) ?? []).forEach((h) => h({ payload }));
  return { deps, calls, toasts, lines, fire, listeners: () => [...handlers.values()].flat().length };
}

describe("network commands", () => {
  beforeEach(() => {
    networkOperation.setState({ running: null });
    ipInformation.setState({ loading: false, text: null });
  });

  test("an admin command holds the flag until it finishes, and a second one meanwhile sends nothing", async () => {
    const n = fakeNetwork();
    await runAdminCommand("FlushDns", n.deps);
    expect(networkOperation.getState().running).toBe("FlushDns");
    await runAdminCommand("NetworkReset", n.deps);
    expect(n.calls).toEqual([["run_network_command", { cmd: "FlushDns" }]]);
    n.fire("optimizer_failed", { operation: "run_optimizer" });
    expect(networkOperation.getState().running).toBe("FlushDns");
    n.fire("network_admin_request_finished");
    expect(networkOperation.getState().running).toBeNull();
    expect(n.toasts).toEqual([{ tone: "success", text: "utNetworkDone" }]);
    expect(n.listeners()).toBe(0);
  });

  test("a failed admin request clears the flag and leaves the toast to the shell", async () => {
    const n = fakeNetwork();
    await runAdminCommand("RestartAdapter", n.deps);
    n.fire("optimizer_failed", { operation: "network_admin_request", message_id: "ERROR_X" });
    expect(networkOperation.getState().running).toBeNull();
    expect(n.toasts).toEqual([]);
  });

  test("a refused command clears the flag, logs and toasts", async () => {
    const n = fakeNetwork(() => Promise.reject(new Error("service not connected")));
    await runAdminCommand("FlushDns", n.deps);
    expect(networkOperation.getState().running).toBeNull();
    expect(n.lines).toEqual(["Failed to run network command: service not connected"]);
    expect(n.toasts).toEqual([{ tone: "danger", text: "utNetworkCommandFailed" }]);
    expect(n.listeners()).toBe(0);
  });

  test("a direct command toasts its message", async () => {
    const n = fakeNetwork(async () => ({ message: "WiFi profile cleared", data: "" }));
    await runDirectCommand("WifiProfileClear", n.deps);
    expect(n.toasts).toEqual([{ tone: "success", text: "WiFi profile cleared", raw: true }]);
    expect(networkOperation.getState().running).toBeNull();
  });

  test("the IP details are fetched once and kept; a failure leaves them to fetch again", async () => {
    const failing = fakeNetwork(() => Promise.reject(new Error("boom")));
    await loadIpInformation(failing.deps);
    expect(ipInformation.getState()).toEqual({ loading: false, text: null });
    const n = fakeNetwork(async () => ({ message: "ok", data: "IPv4 Address: 10.0.0.5" }));
    await loadIpInformation(n.deps);
    await loadIpInformation(n.deps);
    expect(n.calls).toEqual([["run_network_command", { cmd: "ShowIpInfo" }]]);
    expect(ipInformation.getState().text).toBe("IPv4 Address: 10.0.0.5");
    expect(n.toasts).toEqual([]);
  });
});
