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
const snapshot = (usedPercent: number) => ({
  cpu: { current_temperature: 55, average_temperature: 54, average_load: 12 },
  gpus: [{ name: "G", temperature: 50 }],
  ram: { usage: 40, total: 32, available: 19 },
  disks: [{ name: "Samsung SSD", temperatures: [38], capacity: 1000 * GB, used_capacity: usedPercent * 10 * GB }],
  network_adapters: [{ name: "Ethernet", link_speed: 1000, download_speed: 1000, upload_speed: 100 }],
});

async function openHealth(context: BrowserContext, url: string, usedPercent: number, theme: "dark" | "light" = "dark"): Promise<Page> {
  const page = await context.newPage();
  await page.addInitScript(
    ([system, theme]) => {
      localStorage.setItem("vexa-simulated-backend:answer:get_system_state", JSON.stringify(system));
      localStorage.setItem("data-theme", theme);
      localStorage.setItem("vexa-store:release_notes", JSON.stringify({ lastSeenVersion: "0.0.0-simulated" }));
    },
    [snapshot(usedPercent), theme] as const,
  );
  await page.goto(`${url}/health`);
  await page.getByRole("heading", { name: "System overview" }).waitFor({ timeout: 20000 });
  return page;
}

describe("health page, simulated back-end", () => {
  test("low storage: Fix now runs disk cleanup into the progress view and records the action", async ({ browser, context, exportServer }) => {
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
    await page.waitForFunction(() => localStorage.getItem("vexa-simulated-backend:option:appliedHealthChecks")?.includes("disk_cleanup"));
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
    await page.waitForFunction(() => localStorage.getItem("vexa-store:health_issue_dismissals")?.includes("storage.space_critical"));

    await page.getByRole("button", { name: /^Health Score breakdown/ }).click();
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
      localStorage.setItem("vexa-simulated-backend:answer:check_windows_updates", JSON.stringify({ state: "completed", updateCount: 2, rebootRequired: false })),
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
});
