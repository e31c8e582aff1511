// The optimizing page, the next-steps dialog and the history and scheduler pages against the
// real VEXA.exe and vexa_service.exe on a fresh host root: a One-Click run to its report, the
// restart arranged and cancelled through the shutdown stand-in, the checks turned on, a weekly
// interval, a clean scan, a drifted registry value and its dialog, and the disable warning; with
// System Restore off, the restore-point question and a run without a restore point.
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync, rmSync } from "node:fs";
import { userInfo } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect } from "vitest";
import { hasVexaExe, noVexaReason, repoDir, resultsDir, test } from "./harness";

const version =
  /project\(vexa VERSION ([0-9.]+)/.exec(readFileSync(join(repoDir, "CMakeLists.txt"), "utf8"))?.[1] ?? "";
const slow = { timeout: 180000 };

const storeFile = (root: string) =>
  join(
    root,
    "drives/C/Users",
    userInfo().username,
    "AppData/Local/com.vexa-digital-llc.vexa/stores/optimizer_reports.json",
  );
// eslint-disable-next-line @typescript-eslint/no-explicit-any
const reportsDoc = (root: string): any =>
  existsSync(storeFile(root)) ? (JSON.parse(readFileSync(storeFile(root), "utf8")).state ?? {}) : {};
const serviceLog = (root: string) => {
  const file = join(root, "drives/C/ProgramData/VEXA/service.log");
  return existsSync(file) ? readFileSync(file, "utf8") : "";
};
const reg = (root: string, args: string[]) =>
  execFileSync(join(repoDir, "build/bin/reg.exe"), args, {
    env: { ...process.env, VEXA_HOST_ROOT: root },
    encoding: "utf8",
    stdio: ["ignore", "pipe", "pipe"],
  });
const runEntry = (root: string) => {
  try {
    return reg(root, ["query", "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"]);
  } catch {
    return "";
  }
};
const pendingRestart = (root: string) => {
  const file = join(root, "machine/pending_shutdown");
  return existsSync(file) ? readFileSync(file, "utf8") : null;
};
const hostTool = (root: string, args: string[]) =>
  execFileSync(join(repoDir, "build/bin/vexa_host.exe"), args, {
    env: { ...process.env, VEXA_HOST_ROOT: root },
    stdio: "ignore",
  });
const progress = (page: Page) => page.locator("[data-progress]").getAttribute("data-progress").then(Number);
const call = (page: Page, cmd: string, args: object) =>
  page.evaluate(
    ([cmd, args]) =>
      (
        globalThis as unknown as { __VEXA_BRIDGE__: { invoke(c: string, a: object): Promise<unknown> } }
      ).__VEXA_BRIDGE__.invoke(cmd, args),
    [cmd, args] as const,
  );
const flag = (page: Page, key: string) => call(page, "get_flag", { key });

async function startRun(page: Page): Promise<void> {
  await page.getByRole("radio", { name: /One-Click/ }).click({ timeout: 30000 });
  const run = page.getByRole("button", { name: "Run VEXA Recommended" });
  await expect.poll(() => run.isEnabled(), { timeout: 60000 }).toBe(true);
  await run.click();
  await page
    .getByRole("dialog", { name: "Run optimizer now?" })
    .getByRole("button", { name: "Run", exact: true })
    .click();
  await page.waitForURL(/\/optimizing/);
}

describe.skipIf(!hasVexaExe)(`optimizer pages, real VEXA.exe${hasVexaExe ? "" : ` (skipped: ${noVexaReason})`}`, () => {
  test.override({ vexaStores: { release_notes: { lastSeenVersion: version } } });

  test("Optimization Monitor without a run: the switch is disabled with its note", async ({ vexaApp }) => {
    const page = await vexaApp.open("/health/optimizer-scheduler", "main");
    const toggle = page.getByRole("switch", { name: "Automatic scans" });
    await toggle.waitFor({ timeout: 30000 });
    expect(await toggle.isDisabled()).toBe(true);
    await page.getByText("Complete an optimizer run to enable automatic scans.").waitFor();
    expect(await page.getByRole("button", { name: "Run scan now" }).isDisabled()).toBe(true);
    // The service this start launches is up before the test ends, so the teardown ends it too.
    await expect.poll(() => call(page, "get_service_connection_status", {}), { timeout: 60000 }).toBe(true);
  });

  test("One-Click run to its report, the restart armed and cancelled, checks on, a weekly scan and a drift", async ({
    vexaApp,
  }) => {
    const root = vexaApp.root;
    const page = await vexaApp.open("/optimize", "main");
    await startRun(page);
    await expect.poll(() => progress(page), slow).toBe(100);
    await page.getByText("Finished optimizing").waitFor();
    const dialog = page.getByRole("dialog", { name: "Next steps" });
    await dialog.getByText("Step 1 of 3").waitFor({ timeout: 30000 });
    await page.screenshot({ path: join(resultsDir, "optimizing-real-finished.png") });
    expect(serviceLog(root).split("entering optimizer runner").length - 1).toBe(1);

    // Restart now: the stand-in holds a 30 s restart, VEXA starts with Windows, not minimised.
    await dialog.getByRole("button", { name: "Restart now" }).click();
    await dialog.getByRole("heading", { name: /^Restarting in \d+ seconds?…$/ }).waitFor({ timeout: 30000 });
    await expect.poll(() => pendingRestart(root), { timeout: 30000 }).toMatch(/ 30 /);
    await expect.poll(() => runEntry(root), { timeout: 30000 }).toMatch(/VEXA/);
    expect(await flag(page, "startMinimized")).toBe(false);
    expect(reportsDoc(root).postOptimization).toMatchObject({ step: 1, restartArmed: true });
    await page.screenshot({ path: join(resultsDir, "next-steps-real-restarting.png") });
    await dialog.getByRole("button", { name: "Cancel restart" }).click();
    await expect.poll(() => pendingRestart(root), { timeout: 30000 }).toBeNull();
    await expect.poll(() => runEntry(root), { timeout: 30000 }).not.toMatch(/VEXA/);
    await expect.poll(() => reportsDoc(root).postOptimization?.restartArmed, { timeout: 30000 }).toBe(false);

    await dialog.getByRole("button", { name: "Skip" }).click();
    await dialog.getByText("Step 2 of 3").waitFor({ timeout: 30000 });
    await dialog.getByRole("button", { name: "Enable optimizer checks" }).click();
    await dialog.getByText("Step 3 of 3").waitFor({ timeout: 30000 });
    await expect.poll(() => reportsDoc(root).scheduler?.enabled, { timeout: 30000 }).toBe(true);
    await dialog.getByRole("button", { name: "Set up Zuzi Vizur" }).click();
    await page.waitForURL((u) => u.pathname === "/live-boost" && u.searchParams.get("context") === "from_optimizer", {
      timeout: 30000,
    });

    // Back into /optimizing: nothing starts again.
    await page.goBack();
    await page.waitForURL(/\/optimizing/);
    await page.getByText("Please wait...").waitFor({ timeout: 30000 });
    expect(vexaApp.log().split("[UI] Optimizer configuration").length - 1).toBe(1);
    expect(serviceLog(root).split("entering optimizer runner").length - 1).toBe(1);

    // The health page's latest run: its dialog's counts and the way to the history.
    await vexaApp.open("/health", "main", page);
    await page
      .getByRole("button", { name: /^Latest optimizer run, .+ — Verification complete$/ })
      .click({ timeout: 30000 });
    const latest = page.getByRole("dialog", { name: "Latest optimizer run" });
    await latest.getByText("Tweaks applied").waitFor();
    await latest.getByRole("button", { name: "History" }).click();
    await page.waitForURL(/\/health\/optimizer-history/);
    await page.getByText("Scan complete").first().waitFor({ timeout: 30000 });

    await vexaApp.open("/health/optimizer-history", "main", page);
    await page.getByText("Scan complete").first().waitFor({ timeout: 30000 });
    await page.getByRole("region", { name: "Tweak results" }).getByRole("table").waitFor();
    await page.screenshot({ path: join(resultsDir, "optimizer-history-real.png") });

    await vexaApp.open("/health/optimizer-scheduler", "main", page);
    const toggle = page.getByRole("switch", { name: "Automatic scans" });
    await expect.poll(() => toggle.isChecked(), { timeout: 30000 }).toBe(true);
    await page.getByRole("textbox", { name: "Scan frequency" }).click();
    await page.getByRole("option", { name: "Weekly" }).click();
    await expect.poll(() => reportsDoc(root).scheduler?.cycleHours, { timeout: 30000 }).toBe(168);
    await page.getByRole("button", { name: "Run scan now" }).click();
    await page.getByText("Scan complete. Your optimizer settings are still applied.").waitFor(slow);
    await page.screenshot({ path: join(resultsDir, "optimizer-scheduler-real.png") });

    // A registry value of the latest run drifts: the next scan opens the dialog.
    // eslint-disable-next-line @typescript-eslint/no-explicit-any
    const check = (reportsDoc(root).verificationContract.expectations as any[])
      .flatMap((e) => e.checks ?? [])
      .find(
        (c) =>
          c.kind === "Registry" &&
          c.location.hive === "LocalMachine" &&
          c.expected.kind === "Present" &&
          c.expected.value.kind === "Dword",
      );
    expect(check).toBeDefined();
    reg(root, [
      "add",
      `HKLM\\${check.location.path}`,
      "/v",
      check.location.valueName,
      "/t",
      "REG_DWORD",
      "/d",
      String(check.expected.value.value + 1),
      "/f",
    ]);
    await expect
      .poll(() => page.getByRole("button", { name: "Run scan now" }).isEnabled(), { timeout: 30000 })
      .toBe(true);
    await page.getByRole("button", { name: "Run scan now" }).click();
    const drift = page.getByRole("dialog", { name: "Re-run the optimizer" });
    await drift.waitFor(slow);
    await page.screenshot({ path: join(resultsDir, "drift-dialog-real.png") });
    await drift.getByRole("button", { name: "Close" }).last().click();
    await expect.poll(() => reportsDoc(root).scheduler?.metadata?.pendingDrift, { timeout: 30000 }).toBe(false);
    await expect.poll(() => drift.count()).toBe(0);

    // Another window reports that the service cannot run the checks.
    const second = await vexaApp.open("/settings", "vpn_tray");
    await second.evaluate(() =>
      (globalThis as unknown as { __VEXA_BRIDGE__: { emit(e: string, p: unknown): void } }).__VEXA_BRIDGE__.emit(
        "optimizer_scheduler_disabled",
        "Unsupported",
      ),
    );
    await page
      .getByText(
        "Scheduled optimizer checks were disabled because this service does not support them. Update VEXA to restore support.",
      )
      .waitFor({ timeout: 30000 });
  }, 900000);

  test("a restart arranged, then VEXA started again after the reboot: step 2 with the start-up settings given back", async ({
    vexaApp,
  }) => {
    const root = vexaApp.root;
    const before = await vexaApp.open("/optimize", "main");
    await startRun(before);
    await before.getByText("Finished optimizing").waitFor(slow);
    await before.getByRole("dialog", { name: "Next steps" }).getByText("Step 1 of 3").waitFor({ timeout: 30000 });
    await call(before, "set_flag", { key: "startMinimized", flag: true });
    await before.getByRole("dialog", { name: "Next steps" }).getByRole("button", { name: "Restart now" }).click();
    await expect.poll(() => reportsDoc(root).postOptimization?.restartArmed, { timeout: 30000 }).toBe(true);
    await expect.poll(() => pendingRestart(root), { timeout: 30000 }).toMatch(/ 30 /);
    expect(runEntry(root)).toMatch(/VEXA/);
    expect(await flag(before, "startMinimized")).toBe(false);
    const armed = reportsDoc(root).postOptimization;
    expect(armed).toMatchObject({ step: 1, autostartWasEnabled: false, startMinimizedWasEnabled: true });

    // The PC restarts: the program ends, the pending restart is spent, Windows comes up now, and
    // VEXA starts again.
    await before.close();
    await vexaApp.restart(() => {
      rmSync(join(root, "machine/pending_shutdown"), { force: true });
      hostTool(root, ["boot-time", new Date().toISOString()]);
    });
    const page = await vexaApp.open("/", "main");
    const dialog = page.getByRole("dialog", { name: "Next steps" });
    await dialog.getByText("Step 2 of 3").waitFor({ timeout: 60000 });
    await expect
      .poll(() => reportsDoc(root).postOptimization, { timeout: 30000 })
      .toMatchObject({
        step: 2,
        restartArmed: false,
        startedAt: armed.startedAt,
        bootTimeAtStart: armed.bootTimeAtStart,
      });
    await expect.poll(() => flag(page, "startMinimized"), { timeout: 30000 }).toBe(true);
    expect(await flag(page, "windowsStartup")).toBe(false);
    expect(runEntry(root)).not.toMatch(/VEXA/);
    expect(pendingRestart(root)).toBeNull();
    await page.screenshot({ path: join(resultsDir, "next-steps-real-after-restart.png") });

    await dialog.getByRole("button", { name: "Enable optimizer checks" }).click();
    await dialog.getByText("Step 3 of 3").waitFor({ timeout: 30000 });
    await expect.poll(() => reportsDoc(root).scheduler?.enabled, { timeout: 30000 }).toBe(true);
  }, 900000);

  describe("System Restore off", () => {
    test.override({
      vexaStores: { release_notes: { lastSeenVersion: version } },
      vexaPrepare: async ({}, use) => use((root: string) => hostTool(root, ["system-restore", "off"])),
    });

    test("the restore-point question, a run without one, and the start-up settings given back when the restart is cancelled", async ({
      vexaApp,
    }) => {
      const root = vexaApp.root;
      const page = await vexaApp.open("/optimize", "main");
      await startRun(page);
      const question = page.getByRole("dialog", { name: "Failed to Create Restore Point" });
      await question.waitFor({ timeout: 60000 });
      expect(await progress(page)).toBe(0);
      await page.getByText("Please wait...").waitFor();
      await question.getByRole("button", { name: "Continue Without Restore Point" }).click();
      await page.getByText("Finished optimizing").waitFor(slow);
      const dialog = page.getByRole("dialog", { name: "Next steps" });
      await dialog.getByText("Step 1 of 3").waitFor({ timeout: 30000 });

      // Start minimised before the restart: remembered, set aside for the restart, given back.
      await call(page, "set_flag", { key: "startMinimized", flag: true });
      await dialog.getByRole("button", { name: "Restart now" }).click();
      await expect.poll(() => reportsDoc(root).postOptimization?.restartArmed, { timeout: 30000 }).toBe(true);
      await expect.poll(() => pendingRestart(root), { timeout: 30000 }).toMatch(/ 30 /);
      expect(await flag(page, "startMinimized")).toBe(false);
      expect(runEntry(root)).toMatch(/VEXA/);

      await dialog.getByRole("button", { name: "Cancel restart" }).click();
      await expect.poll(() => flag(page, "startMinimized"), { timeout: 30000 }).toBe(true);
      await expect.poll(() => pendingRestart(root), { timeout: 30000 }).toBeNull();
      expect(runEntry(root)).not.toMatch(/VEXA/);
    }, 900000);
  });
});
