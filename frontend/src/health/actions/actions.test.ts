import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import type { ActionRun } from "../../contract/optimizer";
import { installFakeBridge, removeFakeBridge, type FakeBridge } from "../../shell/testing/fakeBridge";
import { invoke, listen } from "../../shell/bridge/bridge";
import { ActionRunRegistry, type ActionRegistry } from "./registry";
import {
  ActionBusyError,
  shownProgress,
  shownRun,
  shownStage,
  startAction,
  turnedSucceeded,
  type OwnRequest,
} from "./runner";
import { busyText, hexCode, runResult } from "./texts";
import { actionRun } from "./testRuns";

const run = actionRun;
const registryOf = (version: number, active: ActionRun | null, settled: ActionRun | null = null): ActionRegistry => ({
  version,
  active,
  settled,
});

let bridge: FakeBridge;
let served: ActionRegistry;
const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

function newRegistry(refetchDelayMs = 60_000) {
  const lines: string[] = [];
  const r = new ActionRunRegistry({ invoke, listen, log: (l) => lines.push(l), refetchDelayMs });
  return { r, lines };
}

beforeEach(() => {
  served = registryOf(1, null);
  bridge = installFakeBridge().answer("get_action_runs", () => served);
});
afterEach(() => {
  vi.useRealTimers();
  removeFakeBridge();
});

describe("action-run registry", () => {
  test("the first user subscribes and fetches; the last one unsubscribes", async () => {
    const { r } = newRegistry();
    const a = r.use();
    const b = r.use();
    await flush();
    expect(bridge.listenerCount("action_runs_changed")).toBe(1);
    expect(bridge.commands().filter((c) => c.cmd === "get_action_runs")).toHaveLength(1);
    a();
    a();
    expect(bridge.listenerCount("action_runs_changed")).toBe(1);
    b();
    await flush();
    expect(bridge.listenerCount("action_runs_changed")).toBe(0);
  });

  test("an update replaces the copy only with a newer version", async () => {
    const { r } = newRegistry();
    const end = r.use();
    await flush();
    bridge.deliver("action_runs_changed", registryOf(5, run("disk_cleanup", "a", { progress: 40 })));
    bridge.deliver("action_runs_changed", registryOf(4, run("disk_cleanup", "a", { progress: 10 })));
    bridge.deliver("action_runs_changed", registryOf(5, null));
    expect(r.store.getState().registry?.active?.progress).toBe(40);
    bridge.deliver("action_runs_changed", registryOf(6, null, run("disk_cleanup", "a", { status: "succeeded" })));
    expect(r.store.getState().registry?.settled?.status).toBe("succeeded");
    expect(r.accept({ version: "7" })).toBe(false);
    end();
  });

  test("while a run is active it is fetched again after the delay, and not once it settled", async () => {
    vi.useFakeTimers();
    const { r } = newRegistry(1000);
    const end = r.use();
    await flush();
    const fetches = () => bridge.commands().filter((c) => c.cmd === "get_action_runs").length;
    bridge.deliver("action_runs_changed", registryOf(2, run("disk_cleanup", "a")));
    await vi.advanceTimersByTimeAsync(999);
    expect(fetches()).toBe(1);
    served = registryOf(3, null, run("disk_cleanup", "a", { status: "succeeded" }));
    await vi.advanceTimersByTimeAsync(1);
    expect(fetches()).toBe(2);
    expect(r.store.getState().registry?.version).toBe(3);
    await vi.advanceTimersByTimeAsync(5000);
    expect(fetches()).toBe(2);
    end();
  });

  test("an unchanged answer while still active keeps asking", async () => {
    vi.useFakeTimers();
    const { r } = newRegistry(1000);
    served = registryOf(2, run("disk_cleanup", "a"));
    const end = r.use();
    await vi.advanceTimersByTimeAsync(3000);
    expect(bridge.commands().filter((c) => c.cmd === "get_action_runs").length).toBe(4);
    end();
  });

  test("a failed subscription is logged and the fetch still happens", async () => {
    const { r, lines } = newRegistry();
    vi.spyOn(bridge, "listen").mockRejectedValueOnce("no events here");
    const end = r.use();
    await flush();
    expect(lines).toContain("actionRuns: failed to listen for action_runs_changed: no events here");
    expect(r.store.getState().registry?.version).toBe(1);
    end();
  });
});

describe("starting an action", () => {
  async function start(refusal: string | null, active: ActionRun | null) {
    const { r } = newRegistry();
    served = registryOf(9, active);
    bridge.answer("health_action", () => {
      if (refusal) throw refusal;
      return null;
    });
    const owns: (OwnRequest | null)[] = [];
    const outcome = await startAction(
      "disk_cleanup",
      {},
      { registry: r, uuid: () => "mine", request: (c, a) => invoke(c, a), setOwn: (o) => owns.push(o) },
    ).then(
      () => null,
      (e: unknown) => e,
    );
    return { outcome, owns, calls: bridge.commands() };
  }

  test("a start sends the action and its new run id, then fetches the registry", async () => {
    const { outcome, owns, calls } = await start(null, null);
    expect(outcome).toBeNull();
    expect(owns).toEqual([{ runId: "mine", operation: "disk_cleanup" }]);
    expect(calls.map((c) => c.cmd)).toEqual(["health_action", "get_action_runs"]);
    expect(calls[0]?.args).toEqual({ action: "disk_cleanup", runId: "mine" });
  });

  test.each([
    [
      "the same action active: adopted",
      run("disk_cleanup", "theirs"),
      null,
      { runId: "theirs", operation: "disk_cleanup" },
    ],
    [
      "file verifier active",
      run("run_file_verifier", "v"),
      "Verify System Files is still running. Wait for it to finish, then try again.",
      null,
    ],
    [
      "the optimizer active",
      run("run_optimizer", "o"),
      "Optimization is still running. Wait for it to finish, then try again.",
      null,
    ],
    [
      "updates installing",
      run("install_updates", "u"),
      "Windows Update is still running. Wait for it to finish, then try again.",
      null,
    ],
    [
      "an unknown operation",
      run("defragment", "d"),
      "Another action is still running. Wait for it to finish, then try again.",
      null,
    ],
    ["nothing active any more", null, "Another action is still running. Wait for it to finish, then try again.", null],
  ])("Action already active, %s", async (_name, active, busy, adopted) => {
    const { outcome, owns, calls } = await start("Action already active", active);
    if (busy === null) expect(outcome).toBeNull();
    else {
      expect(outcome).toBeInstanceOf(ActionBusyError);
      expect((outcome as Error).message).toBe(busy);
    }
    expect(owns.at(-1)).toEqual(adopted);
    // Never retried: one request, one fetch.
    expect(calls.map((c) => c.cmd)).toEqual(["health_action", "get_action_runs"]);
  });

  test("any other refusal is passed on and clears the request", async () => {
    const { outcome, owns } = await start("ERROR_ACCESS_DENIED", null);
    expect(outcome).toBe("ERROR_ACCESS_DENIED");
    expect(owns.at(-1)).toBeNull();
  });
});

describe("the shown run", () => {
  const followed = ["disk_cleanup"];
  test.each<[string, ActionRegistry | null, OwnRequest | null, string | null]>([
    [
      "own request before the registry knows it",
      registryOf(1, null),
      { runId: "mine", operation: "disk_cleanup" },
      "mine",
    ],
    [
      "own request over a followed active run",
      registryOf(1, run("disk_cleanup", "other")),
      { runId: "mine", operation: "disk_cleanup" },
      "mine",
    ],
    [
      "a followed active run",
      registryOf(1, run("disk_cleanup", "a"), run("disk_cleanup", "s", { status: "failed" })),
      null,
      "a",
    ],
    [
      "an unfollowed active run, a followed settled one",
      registryOf(1, run("run_optimizer", "o"), run("disk_cleanup", "s", { status: "failed" })),
      null,
      "s",
    ],
    ["nothing followed", registryOf(1, run("run_optimizer", "o")), null, null],
  ])("%s", (_name, registry, own, expected) => {
    expect(shownRun(registry, own, followed)?.run_id ?? null).toBe(expected);
  });

  test("own request is shown running at 0 % until reported", () => {
    const r = shownRun(null, { runId: "mine", operation: "disk_cleanup" }, followed);
    expect(r).toMatchObject({ status: "running", progress: 0, operation: "disk_cleanup" });
  });

  test.each<[string, { id: string; status: string } | null, ActionRun, boolean]>([
    ["own run finishing", { id: "a", status: "running" }, run("disk_cleanup", "a", { status: "succeeded" }), true],
    [
      "a new run seen already succeeded",
      { id: "old", status: "succeeded" },
      run("disk_cleanup", "b", { status: "succeeded" }),
      true,
    ],
    [
      "the same succeeded run again",
      { id: "a", status: "succeeded" },
      run("disk_cleanup", "a", { status: "succeeded" }),
      false,
    ],
    ["finished before the view first saw it", null, run("disk_cleanup", "a", { status: "succeeded" }), false],
    ["a failure", { id: "a", status: "running" }, run("disk_cleanup", "a", { status: "failed" }), false],
  ])("completion: %s", (_name, previous, current, expected) => {
    expect(turnedSucceeded(previous, current)).toBe(expected);
  });

  test("progress and stage", () => {
    expect(shownProgress(run("x", "a", { progress: 42.9 }))).toBe(42);
    expect(shownProgress(run("x", "a", { progress: null }))).toBe(0);
    expect(shownProgress(run("x", "a", { status: "succeeded", progress: 80 }))).toBe(100);
    expect(shownProgress(run("x", "a", { status: "failed", progress: 63.5 }))).toBe(63);
    expect(shownStage(run("x", "a", { stage: "cleanup_handlers" }))).toBe("cleanup_handlers");
    expect(shownStage(run("x", "a", { status: "failed", stage: "cleanup_handlers" }))).toBeNull();
  });
});

describe("result texts", () => {
  test("codes are eight upper-case hex digits of the unsigned value", () => {
    expect(hexCode(0x800f0915)).toBe("0x800F0915");
    expect(hexCode(0x800f0915 | 0)).toBe("0x800F0915");
    expect(hexCode(5)).toBe("0x00000005");
  });

  test.each<[string, ActionRun, string, string | null, string]>([
    [
      "disk cleanup freed",
      run("disk_cleanup", "a", {
        status: "succeeded",
        outcome: { kind: "disk_cleanup", freed_bytes: 1536 * 1024 * 1024 },
      }),
      "Disk cleanup complete!",
      "Freed 1.5 GB.",
      "success",
    ],
    [
      "disk cleanup without a size",
      run("disk_cleanup", "a", { status: "succeeded", outcome: { kind: "disk_cleanup", freed_bytes: null } }),
      "Disk cleanup complete!",
      null,
      "success",
    ],
    [
      "verified",
      run("run_file_verifier", "a", {
        status: "succeeded",
        outcome: { kind: "file_verifier", result: { status: "verified" } },
      }),
      "System file verification complete!",
      "No damaged system files remain.",
      "success",
    ],
    [
      "source unavailable",
      run("run_file_verifier", "a", {
        status: "succeeded",
        outcome: { kind: "file_verifier", result: { status: "repair_source_unavailable", code: 0x800f0915 } },
      }),
      "Repair files unavailable",
      "Windows could not get the files it needs for the repair (error 0x800F0915). Install pending Windows updates, restart your PC, then run Verify System Files again.",
      "warning",
    ],
    [
      "repair failed without a code",
      run("run_file_verifier", "a", {
        status: "succeeded",
        outcome: { kind: "file_verifier", result: { status: "repair_failed", code: null } },
      }),
      "Repair failed",
      "Windows could not repair its component store. Install pending Windows updates, restart your PC, then try again.",
      "warning",
    ],
    [
      "files not repaired",
      run("run_file_verifier", "a", {
        status: "succeeded",
        outcome: { kind: "file_verifier", result: { status: "files_not_repaired" } },
      }),
      "Some system files could not be repaired",
      "Windows could not repair every damaged system file. Restart your PC, then run Verify System Files again.",
      "warning",
    ],
    [
      "a rescan without a verdict claims no damage",
      run("run_file_verifier", "a", {
        status: "succeeded",
        outcome: { kind: "file_verifier", result: { status: "files_unconfirmed" } },
      }),
      "System files could not be confirmed",
      "Windows repaired its component store, but its final check could not tell whether any system file is still damaged. No damaged file was reported. Restart your PC, then run Verify System Files again.",
      "warning",
    ],
    ["temp files", run("delete_temp_files", "a", { status: "succeeded" }), "Temporary files deleted!", null, "success"],
    ["another operation", run("install_updates", "a", { status: "succeeded" }), "Complete!", null, "success"],
    [
      "failed with an unknown message",
      run("disk_cleanup", "a", {
        status: "failed",
        failure: { operation: "disk_cleanup", severity: "Transient", message_id: "nope", technical_details: "" },
      }),
      "Failed",
      "Action failed. Please try again.",
      "danger",
    ],
  ])("%s", (_name, r, title, detail, tone) => {
    expect(runResult(r)).toEqual({ title, detail, tone });
  });

  test("a running run has no result", () => {
    expect(runResult(run("disk_cleanup", "a"))).toBeNull();
    expect(busyText("remove_onedrive")).toBe(
      "Remove OneDrive is still running. Wait for it to finish, then try again.",
    );
  });
});
