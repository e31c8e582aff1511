// The health page against the real VEXA.exe and vexa_service.exe on a fresh host root: the
// low-storage fix through the Disk Cleanup stand-in (a finished run, a run another window started
// and that fails), a critical issue ignored and restored with its dismissal document, the
// maintenance rows of a fresh root, and the hardware insights of injected snapshots, with the
// paint figures of a snapshot and of an action-run update.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { userInfo } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect } from "vitest";
/* eslint-disable @typescript-eslint/no-explicit-any */
import { hasVexaExe, noVexaReason, recordFigure, repoDir, resultsDir, routeBridge, test } from "./harness";
import { goodSystem } from "./systemSamples";

const version =
  /project\(vexa VERSION ([0-9.]+)/.exec(readFileSync(join(repoDir, "CMakeLists.txt"), "utf8"))?.[1] ?? "";
const GB = 1024 ** 3;
const slow = { timeout: 180000 };

// The all-good snapshot with its first disk `usedPercent` full.
function diskAt(usedPercent: number): Record<string, any> {
  const s = goodSystem() as Record<string, any>;
  Object.assign(s.disks[0], { capacity: 1000 * GB, used_capacity: usedPercent * 10 * GB });
  return s;
}

// The Disk Cleanup stand-in's scenario, one cleanup handler in the registry, C:'s free space, and
// a file in C:\Windows\Temp for it to delete.
function prepareCleanup(root: string, run: Record<string, unknown>): void {
  const handler = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\VolumeCaches\\Temporary Files";
  execFileSync(join(repoDir, "build/bin/reg.exe"), ["add", handler, "/ve", "/d", "Temporary Files", "/f"], {
    env: { ...process.env, VEXA_HOST_ROOT: root },
    stdio: "ignore",
  });
  mkdirSync(join(root, "tools"), { recursive: true });
  writeFileSync(join(root, "tools/cleanmgr.json"), JSON.stringify({ runs: [run] }));
  writeFileSync(join(root, "volume_space"), `C ${1000 * GB} ${100 * GB}\n`);
  const temp = join(root, "drives/C/Windows/Temp");
  mkdirSync(temp, { recursive: true });
  writeFileSync(join(temp, "setup.log"), Buffer.alloc(1536 * 1024));
}

const cleanerRuns = (root: string): number => {
  const file = join(root, "tools/calls.jsonl");
  if (!existsSync(file)) return 0;
  return readFileSync(file, "utf8")
    .split("\n")
    .filter((l) => l.trim() && (JSON.parse(l) as { tool: string }).tool === "cleanmgr").length;
};

const invoke = (page: Page, cmd: string, args: object = {}) =>
  page.evaluate(([cmd, args]) => globalThis.__VEXA_BRIDGE__!.invoke(cmd, args as Record<string, unknown>), [
    cmd,
    args,
  ] as const);

const storeDoc = (root: string, id: string): any => {
  const file = join(
    root,
    "drives/C/Users",
    userInfo().username,
    `AppData/Local/com.vexa-digital-llc.vexa/stores/${id}.json`,
  );
  return existsSync(file) ? JSON.parse(readFileSync(file, "utf8")).state : null;
};

// Opens /health with the program's own snapshots held back and `system` injected until the page
// shows `until`.
async function openWith(
  open: (path: string, label: string, page?: Page) => Promise<Page>,
  page: Page,
  system: () => Record<string, unknown>,
  until: string | RegExp,
) {
  const bridge = await routeBridge(page);
  bridge.hold("system_update");
  bridge.hold("system_change");
  // The page's own read of the record is held too: answered late (a loaded machine), it would
  // replace the injected record with this machine's.
  bridge.holdReplies("get_system_state");
  await open("/health", "main", page);
  await page.getByRole("heading", { name: "System overview" }).waitFor({ timeout: 30000 });
  const row = page.getByRole("button", { name: until });
  await expect
    .poll(
      async () => {
        bridge.inject("system_update", system());
        return row.count();
      },
      { timeout: 30000 },
    )
    .toBe(1);
  return bridge;
}

describe.skipIf(!hasVexaExe)(`health page, real VEXA.exe${hasVexaExe ? "" : ` (skipped: ${noVexaReason})`}`, () => {
  describe("the Disk Cleanup stand-in taking a moment", () => {
    test.override({
      vexaStores: { release_notes: { lastSeenVersion: version } },
      vexaPrepare: async ({}, use) =>
        use((root: string) => prepareCleanup(root, { steps: [{ delay_ms: 1500 }], exit_code: 0 })),
    });

    test(
      'at 86 %: Fix now runs it to "Disk cleanup complete!" with the freed size; the action is recorded',
      slow,
      async ({ context, vexaApp }) => {
        const page = await context.newPage();
        await openWith(vexaApp.open, page, () => diskAt(86), "Low storage detected, Your disk is 86% full");
        await page.getByRole("button", { name: "Low storage detected, Your disk is 86% full" }).click();
        const dialog = page.getByRole("dialog", { name: "Low storage detected" });
        // From each action_runs_changed arrival to the next painted change of the page.
        await page.evaluate(() => {
          const paints: number[] = [];
          (globalThis as { __runPaints?: number[] }).__runPaints = paints;
          let measured = 0;
          new MutationObserver(() => {
            const marks = (globalThis.__VEXA_BRIDGE_MARKS__ ?? []).filter((m) => m.name === "action_runs_changed");
            const latest = marks.at(-1)?.at ?? 0;
            if (latest <= measured) return;
            measured = latest;
            requestAnimationFrame(() => paints.push(performance.now() - latest));
          }).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
        });
        await dialog.getByRole("button", { name: "Fix now" }).click();
        await dialog.getByText("Cleaning disks...").waitFor({ timeout: 30000 });
        await dialog.getByText("Running Windows Disk Cleanup").waitFor({ timeout: 60000 });
        await dialog.getByText("Disk cleanup complete!").waitFor({ timeout: 60000 });
        await dialog.getByText("Freed 1.5 MB.").waitFor();
        const runPaints = (
          await page.evaluate(() => (globalThis as { __runPaints?: number[] }).__runPaints ?? [])
        ).sort((a, b) => a - b);
        expect(runPaints.length).toBeGreaterThan(0);
        recordFigure(
          "health_action_runs_changed_to_paint_median",
          Math.round(runPaints[Math.floor(runPaints.length / 2)]! * 10) / 10,
          "ms",
        );
        await page.screenshot({ path: join(resultsDir, "health-real-cleanup-dark.png") });
        await expect
          .poll(
            async () =>
              ((await invoke(page, "load_options")) as { appliedHealthChecks?: string[] }).appliedHealthChecks,
          )
          .toContain("disk_cleanup");
        expect(cleanerRuns(vexaApp.root)).toBe(1);
        await dialog.getByRole("button", { name: "Done" }).click();
        await dialog.waitFor({ state: "detached" });
      },
    );
  });

  describe("the Disk Cleanup stand-in running for a while, then failing", () => {
    test.override({
      vexaStores: { release_notes: { lastSeenVersion: version } },
      vexaPrepare: async ({}, use) =>
        use((root: string) => prepareCleanup(root, { steps: [{ delay_ms: 8000 }], exit_code: 1 })),
    });

    test(
      "Fix now adopts the run another window started, shows its failure without a toast; Try again starts anew",
      slow,
      async ({ context, vexaApp }) => {
        const page = await context.newPage();
        await openWith(vexaApp.open, page, () => diskAt(86), /^Low storage detected/);
        const other = await vexaApp.open("/", "main");
        await other.getByRole("link", { name: /^CPU: / }).waitFor({ timeout: 30000 });
        await invoke(other, "health_action", { action: "disk_cleanup", runId: "3d6f0c2e-5b1a-4c4e-9a43-0f1f3b5e7a10" });
        await expect.poll(() => cleanerRuns(vexaApp.root), { timeout: 60000 }).toBe(1);

        await page.getByRole("button", { name: /^Low storage detected/ }).click();
        const dialog = page.getByRole("dialog", { name: "Low storage detected" });
        await dialog.getByRole("button", { name: "Fix now" }).click();
        await dialog.getByText("Running Windows Disk Cleanup").waitFor({ timeout: 30000 });
        await dialog
          .getByRole("alert")
          .filter({ hasText: "Disk cleanup failed. Please try again." })
          .waitFor({ timeout: 60000 });
        expect(cleanerRuns(vexaApp.root)).toBe(1);
        // The shell's failure toast stays silent while the dialog shows the failure: checked once
        // the run's failure event has arrived and the toast's turn (a task after it) has passed.
        await expect
          .poll(
            () =>
              page.evaluate(() => (globalThis.__VEXA_BRIDGE_MARKS__ ?? []).some((m) => m.name === "optimizer_failed")),
            { timeout: 30000 },
          )
          .toBe(true);
        await page.evaluate(() => new Promise((r) => setTimeout(() => requestAnimationFrame(r), 0)));
        expect(await page.locator(".mantine-Notification-root").allTextContents()).toEqual([]);
        await page.screenshot({ path: join(resultsDir, "health-real-cleanup-failed-dark.png") });
        await dialog.getByRole("button", { name: "Try again" }).click();
        await expect.poll(() => cleanerRuns(vexaApp.root), { timeout: 60000 }).toBe(2);
        await dialog.getByText("Running Windows Disk Cleanup").waitFor({ timeout: 30000 });
      },
    );
  });

  describe("a fresh root", () => {
    test.override({ vexaStores: { release_notes: { lastSeenVersion: version } } });

    test("at 96 %: the critical issue is confirmed, ignored, listed and restored; the dismissal document follows", async ({
      context,
      vexaApp,
    }) => {
      const page = await context.newPage();
      await openWith(vexaApp.open, page, () => diskAt(96), /^Low storage detected/);
      await page.getByRole("button", { name: "Latest optimizer run, No runs yet" }).waitFor();
      await page.getByRole("button", { name: "Scheduled optimizer scans, Unavailable" }).waitFor();
      await page.getByRole("button", { name: /^Low storage detected/ }).click();
      await page.getByRole("button", { name: "Ignore", exact: true }).click();
      const confirm = page.getByRole("dialog", { name: "Ignore a critical issue?" });
      await confirm.getByRole("button", { name: "Ignore issue" }).click();
      await page.getByRole("button", { name: /^Low storage detected/ }).waitFor({ state: "detached" });
      await expect
        .poll(() => storeDoc(vexaApp.root, "health_issue_dismissals")?.ignoredIssues)
        .toEqual(["storage.space_critical"]);

      await page.getByRole("button", { name: /, Health Score .*View breakdown$/ }).click();
      const breakdown = page.getByRole("dialog", { name: "Health Score breakdown" });
      await breakdown.getByRole("heading", { name: "Ignored issues" }).waitFor();
      await page.screenshot({ path: join(resultsDir, "health-real-breakdown-dark.png") });
      await breakdown.getByRole("button", { name: /^Restore / }).click();
      await expect.poll(() => storeDoc(vexaApp.root, "health_issue_dismissals")?.ignoredIssues).toEqual([]);
      await page.keyboard.press("Escape");
      await page.getByRole("button", { name: /^Low storage detected/ }).waitFor();
    });

    test("hardware insights: package C-states and drive health when reported, the notes when not; the paint figures", async ({
      context,
      vexaApp,
    }) => {
      const page = await context.newPage();
      await page.emulateMedia({ reducedMotion: "reduce" });
      const withReadings = () => {
        const s = diskAt(40);
        s.cpu.package_c_state_residency = [55, 20, 10, 5, 4, 2, 1, 1, 1, 0.5, 0.5];
        Object.assign(s.disks[0], {
          device_health: 97,
          power_on_hours: 1200,
          total_host_reads: 5200,
          total_host_writes: 3100,
        });
        return s;
      };
      const bridge = await openWith(vexaApp.open, page, withReadings, "Hardware insights, CPU, GPU, and storage");
      await page.getByRole("button", { name: "Hardware insights, CPU, GPU, and storage" }).click();
      const dialog = page.getByRole("dialog", { name: "Hardware insights" });
      const bars = dialog.getByRole("list", { name: "Package C-state residency" }).getByRole("meter");
      await expect
        .poll(() => bars.evaluateAll((m) => m.map((e) => e.getAttribute("aria-label"))))
        .toEqual(Array.from({ length: 11 }, (_, i) => `C${i}`));
      await dialog.getByText("Storage", { exact: true }).click();
      await expect
        .poll(() =>
          dialog
            .locator("dt", { hasText: /^Health$/ })
            .locator("xpath=following-sibling::dd")
            .textContent(),
        )
        .toBe("97%");
      await page.screenshot({ path: join(resultsDir, "health-real-insights-dark.png") });

      const bare = () => {
        const s = diskAt(40);
        s.cpu.package_c_state_residency = Array.from({ length: 11 }, () => null);
        s.cpu.cores = s.cpu.cores.map((c: any) => ({
          ...c,
          c_state_residency: Array.from({ length: 11 }, () => null),
        }));
        return s;
      };
      bridge.inject("system_update", bare());
      await dialog.getByText("CPU", { exact: true }).click();
      await dialog.getByText("Package C-state residency is not reported by this processor.").waitFor();
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });

      // From a snapshot's arrival (four disks, two GPUs) to the painted page with its notification.
      const large = (percent: number) => {
        const s = diskAt(percent);
        s.gpus = [s.gpus[0], { ...s.gpus[0], name: "Second GPU", index: 1 }];
        s.disks = [0, 1, 2, 3].map((i) => ({ ...s.disks[0], name: `Disk ${i}`, index: i }));
        return s;
      };
      const paints: number[] = [];
      for (const percent of [86, 87, 88, 89, 90, 91, 92, 93, 94, 86]) {
        await page.evaluate((p) => {
          (globalThis as { __painted?: number | null }).__painted = null;
          new MutationObserver((_, observer) => {
            if (document.body.textContent?.includes(`Your disk is ${p}% full`)) {
              observer.disconnect();
              requestAnimationFrame(() => ((globalThis as { __painted?: number }).__painted = performance.now()));
            }
          }).observe(document, { subtree: true, childList: true, characterData: true, attributes: true });
        }, percent);
        // The same reading twice passes the 3 s hold unchanged: a fresh value each round, the
        // first one past the hold before it is measured.
        bridge.inject("system_update", large(percent));
        await expect
          .poll(() => page.evaluate(() => (globalThis as { __painted?: number | null }).__painted ?? null), {
            timeout: 30000,
          })
          .not.toBeNull();
        paints.push(
          await page.evaluate(() => {
            const painted = (globalThis as { __painted?: number }).__painted!;
            const marks = (globalThis.__VEXA_BRIDGE_MARKS__ ?? []).filter(
              (m) => m.name === "system_update" && m.at <= painted,
            );
            return painted - Math.max(...marks.map((m) => m.at));
          }),
        );
      }
      paints.sort((a, b) => a - b);
      recordFigure(
        "health_system_update_to_paint_median",
        Math.round(paints[Math.floor(paints.length / 2)]! * 10) / 10,
        "ms",
      );
    });
  });
});
