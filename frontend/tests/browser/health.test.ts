// The health page on the static export against the simulated back-end: the low-storage
// notification's fix runs disk cleanup into the progress view; a critical issue asks before it is
// ignored and comes back from the breakdown. Screenshots at 1600x972 in both themes, with a run
// in progress and finished.
import { join } from "node:path";
import type { BrowserContext, Page } from "playwright-core";
import { describe, expect } from "vitest";
import { resultsDir, test } from "./harness";
import { pageErrors } from "./mainRoutes";

const GB = 1024 ** 3;
const residency = [61.5, 20.2, 8, 4.4, 2, 1.1, 0.9, 0.8, 0.6, 0.3, 0.2];
const snapshot = (usedPercent: number, insights = false) => ({
  cpu: {
    current_temperature: 55,
    average_temperature: 54,
    average_load: 12,
    ...(insights && {
      boost_max_frequency: 5700,
      thermal_design_power: 170,
      core_performance_order: [2, 1, 4, 3],
      package_power_tracking: [88, 230],
      package_c_state_residency: residency,
      cores: [
        { threads: [], c_state_residency: residency.map((v) => v / 2) },
        { threads: [], c_state_residency: residency.map(() => null) },
      ],
    }),
  },
  gpus: [
    {
      name: "G",
      temperature: 50,
      ...(insights && { resizable_bar_support: true, number_of_ray_tracing_cores: 76, pcie_link_speed: 16 }),
    },
  ],
  ram: { usage: 40, total: 32, available: 19 },
  disks: [
    {
      name: "Samsung SSD",
      temperatures: [38],
      capacity: 1000 * GB,
      used_capacity: usedPercent * 10 * GB,
      ...(insights && { device_health: 97, power_on_hours: 4120, total_host_reads: 18400, total_host_writes: 12950 }),
    },
    ...(insights ? [{ name: "Data HDD", temperatures: [], capacity: 4000 * GB, used_capacity: 1200 * GB }] : []),
  ],
  network_adapters: [{ name: "Ethernet", link_speed: 1000, download_speed: 1000, upload_speed: 100 }],
});

async function openHealth(
  context: BrowserContext,
  url: string,
  usedPercent: number,
  theme: "dark" | "light" = "dark",
  insights = false,
): Promise<Page> {
  const page = await context.newPage();
  await page.addInitScript(
    ([system, theme]) => {
      localStorage.setItem("vexa-simulated-backend:answer:get_system_state", JSON.stringify(system));
      localStorage.setItem("data-theme", theme);
      localStorage.setItem("vexa-store:release_notes", JSON.stringify({ lastSeenVersion: "0.0.0-simulated" }));
    },
    [snapshot(usedPercent, insights), theme] as const,
  );
  await page.goto(`${url}/health`);
  await page.getByRole("heading", { name: "System overview" }).waitFor({ timeout: 20000 });
  return page;
}

describe("health page, simulated back-end", () => {
  test("low storage: Fix now runs disk cleanup into the progress view and records the action", async ({
    browser,
    context,
    exportServer,
  }) => {
    const page = await openHealth(context, exportServer.url, 86);
    const errors = pageErrors(page);
    const row = page.getByRole("button", { name: "Low storage detected, Your disk is 86% full" });
    await row.waitFor({ timeout: 20000 });
    await page.screenshot({ path: join(resultsDir, "health-dark.png") });
    await row.click();
    const dialog = page.getByRole("dialog", { name: "Low storage detected" });
    await dialog.getByText("Run Disk Cleanup").waitFor();
    await dialog.getByRole("button", { name: "Fix now" }).click();
    await dialog.getByText("Cleaning disks...").waitFor();
    await dialog.getByText("Running Windows Disk Cleanup").waitFor();
    await page.screenshot({ path: join(resultsDir, "health-running-dark.png") });
    await dialog.getByText("Disk cleanup complete!").waitFor({ timeout: 20000 });
    await dialog.getByText("Freed 1.5 GB.").waitFor();
    await page.screenshot({ path: join(resultsDir, "health-done-dark.png") });
    await page.waitForFunction(() =>
      localStorage.getItem("vexa-simulated-backend:option:appliedHealthChecks")?.includes("disk_cleanup"),
    );
    await dialog.getByRole("button", { name: "Done" }).click();
    await dialog.waitFor({ state: "detached" });
    expect(errors).toEqual([]);

    const light = await browser.newContext({ viewport: { width: 1600, height: 972 }, colorScheme: "light" });
    const lightPage = await openHealth(light, exportServer.url, 96, "light");
    await lightPage.getByRole("button", { name: /^Low storage detected/ }).click();
    await lightPage.getByRole("button", { name: "Fix now" }).click();
    await lightPage.getByText("Running Windows Disk Cleanup").waitFor();
    await lightPage.screenshot({ path: join(resultsDir, "health-running-light.png") });
    await lightPage.getByText("Disk cleanup complete!").waitFor({ timeout: 20000 });
    await lightPage.screenshot({ path: join(resultsDir, "health-done-light.png") });
    await light.close();
  });

  test("a critical issue asks before it is ignored; the breakdown restores it", async ({ context, exportServer }) => {
    const page = await openHealth(context, exportServer.url, 96);
    await page.getByRole("button", { name: /^Low storage detected/ }).click();
    await page.getByRole("button", { name: "Ignore", exact: true }).click();
    const confirm = page.getByRole("dialog", { name: "Ignore a critical issue?" });
    await confirm.getByText('VEXA will stop warning you about "', { exact: false }).waitFor();
    await confirm.getByRole("button", { name: "Ignore issue" }).click();
    await page.getByRole("button", { name: /^Low storage detected/ }).waitFor({ state: "detached" });
    await page.waitForFunction(() =>
      localStorage.getItem("vexa-store:health_issue_dismissals")?.includes("storage.space_critical"),
    );

    await page.getByRole("button", { name: /, Health Score .*View breakdown$/ }).click();
    const breakdown = page.getByRole("dialog", { name: "Health Score breakdown" });
    await breakdown.getByRole("heading", { name: "Ignored issues" }).waitFor();
    await page.screenshot({ path: join(resultsDir, "health-breakdown-dark.png") });
    await breakdown.getByRole("button", { name: /^Restore / }).click();
    await breakdown.getByRole("status").filter({ hasText: "restored" }).waitFor();
    await page.keyboard.press("Escape");
    await page.getByRole("button", { name: /^Low storage detected/ }).waitFor();
  });

  test("Windows Update: a check finding two updates, ignoring them", async ({ context, exportServer }) => {
    const page = await openHealth(context, exportServer.url, 40);
    await page.evaluate(() =>
      localStorage.setItem(
        "vexa-simulated-backend:answer:check_windows_updates",
        JSON.stringify({ state: "completed", updateCount: 2, rebootRequired: false }),
      ),
    );
    await page.getByRole("button", { name: /^Windows Update, / }).click();
    const dialog = page.getByRole("dialog", { name: "Windows Update" });
    await dialog.getByRole("button", { name: "Check for updates" }).click();
    await dialog.getByRole("heading", { name: "2 updates available" }).waitFor();
    await dialog.getByRole("button", { name: "Ignore updates" }).click();
    await dialog.getByRole("heading", { name: "2 updates available · Notifications ignored" }).waitFor();
    await dialog.getByText("Notifications for these updates are ignored.", { exact: false }).waitFor();
    await page.keyboard.press("Escape");
    await page.getByRole("button", { name: /^Windows Update, 2 updates available · Notifications ignored/ }).waitFor();
    await page.screenshot({ path: join(resultsDir, "health-updates-dark.png") });
    await page.getByRole("button", { name: "Latest optimizer run, No runs yet" }).waitFor();
    await page.getByRole("button", { name: "Scheduled optimizer scans, Unavailable" }).waitFor();
  });

  for (const theme of ["dark", "light"] as const) {
    test(`hardware insights: C-state bars, the per-core dialog, the drive picker (${theme})`, async ({
      browser,
      exportServer,
    }) => {
      const context = await browser.newContext({ viewport: { width: 1600, height: 972 }, colorScheme: theme });
      try {
        const page = await openHealth(context, exportServer.url, 40, theme, true);
        const errors = pageErrors(page);
        await page.getByRole("button", { name: "Hardware insights, CPU, GPU, and storage" }).click();
        const dialog = page.getByRole("dialog", { name: "Hardware insights" });
        await dialog.getByText("Boost, power, and efficiency telemetry").waitFor();
        await dialog.getByText("2 → 1 → 4 → 3").waitFor();
        await dialog.getByText("230 W").waitFor();
        const bars = dialog.getByRole("list", { name: "Package C-state residency" }).getByRole("meter");
        await expect
          .poll(() => bars.evaluateAll((m) => m.map((e) => e.getAttribute("aria-label"))))
          .toEqual(residency.map((_, i) => `C${i}`));
        await page.screenshot({ path: join(resultsDir, `health-insights-cpu-${theme}.png`) });

        await dialog.getByRole("button", { name: "View cores" }).click();
        const cores = page.getByRole("dialog", { name: "Core C-state residency" });
        await cores.getByText("30.8%").waitFor();
        await page.screenshot({ path: join(resultsDir, `health-insights-cores-${theme}.png`) });
        await cores.getByRole("textbox", { name: "Core" }).click();
        await page.getByRole("option", { name: "Core 2" }).click();
        await cores.getByText("C-state residency is not reported for this core.").waitFor();
        await page.keyboard.press("Escape");
        await cores.waitFor({ state: "detached" });

        await dialog.getByText("GPU", { exact: true }).click();
        await dialog.getByText("Capabilities reported by your graphics driver").waitFor();
        await dialog.getByText("16 GT/s").waitFor();
        await dialog.getByText("Storage", { exact: true }).click();
        await dialog.getByText("97%").waitFor();
        await dialog.getByText("18.4 TB").waitFor();
        await page.screenshot({ path: join(resultsDir, `health-insights-storage-${theme}.png`) });
        await dialog.getByRole("textbox", { name: "Select drive" }).click();
        await page.getByRole("option", { name: "Data HDD" }).click();
        await dialog.getByText("SMART health and endurance data is not reported for this drive.").waitFor();
        await dialog.getByText("1.2 TB", { exact: true }).waitFor();
        await page.keyboard.press("Escape");
        await dialog.waitFor({ state: "detached" });

        await page.getByRole("button", { name: "Latest optimizer run, No runs yet" }).click();
        const run = page.getByRole("dialog", { name: "Latest optimizer run" });
        await run
          .getByText("Run the optimizer to keep a record of applied changes and verification results.")
          .waitFor();
        await page.screenshot({ path: join(resultsDir, `health-latest-run-${theme}.png`) });
        await run.getByRole("button", { name: "Run optimizer" }).click();
        await page.waitForURL(/\/optimize\/?$/);
        expect(errors).toEqual([]);
      } finally {
        await context.close();
      }
    });
  }
});
