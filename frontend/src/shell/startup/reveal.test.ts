import { describe, expect, test } from "vitest";
import { afterFirstFrame, revealMainWindow } from "./reveal";

function deps(label: string, prepared: unknown) {
  const calls: [string, Record<string, unknown>][] = [];
  const log: string[] = [];
  return {
    calls,
    log,
    deps: {
      label,
      generation: 1,
      invoke: async (command: string, args: Record<string, unknown>) => {
        calls.push([command, args]);
        if (command === "prepare_main_window" && prepared instanceof Error) throw prepared;
        return command === "prepare_main_window" ? prepared : null;
      },
      afterFirstFrame: async () => {
        calls.push(["<frame>", {}]);
      },
      log: (line: string) => log.push(line),
    },
  };
}

describe("main window reveal", () => {
  test("prepare_main_window {generation}, the first frame, then reveal_main_window", async () => {
    const r = deps("main", true);
    await revealMainWindow(r.deps);
    expect(r.calls).toEqual([
      ["prepare_main_window", { generation: 1 }],
      ["<frame>", {}],
      ["reveal_main_window", { generation: 1 }],
    ]);
  });

  test("a false answer is never revealed; other windows never ask", async () => {
    const refused = deps("main", false);
    await revealMainWindow(refused.deps);
    expect(refused.calls).toEqual([["prepare_main_window", { generation: 1 }]]);
    const tray = deps("vpn_tray", true);
    await revealMainWindow(tray.deps);
    expect(tray.calls).toEqual([]);
  });

  test("a failure is logged and not retried", async () => {
    const r = deps("main", new Error("only the main window can complete its preparation"));
    await revealMainWindow(r.deps);
    expect(r.log).toHaveLength(1);
    expect(r.log[0]).toMatch(/^failed to show window: Error: only the main window can complete its preparation/);
    expect(r.calls).toHaveLength(1);
  });

  test("without animation frames the wait ends after 150 ms", async () => {
    const timers: number[] = [];
    let fire: (() => void) | null = null;
    const done = afterFirstFrame(
      () => {},
      (cb, ms) => {
        timers.push(ms);
        fire = cb;
      },
    );
    expect(timers).toEqual([150]);
    fire!();
    await expect(done).resolves.toBeUndefined();
  });
});
