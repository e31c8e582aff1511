// Steps through the live boost pages shared by their simulated and real-program tests.
import type { BrowserContext, Page } from "playwright-core";

export const footer = (page: Page, name: string) =>
  page.locator("[class*=footer]").getByRole("button", { name, exact: true });

// From the Core Director step: "Manual only", the Background Control defaults, and "Start
// minimized to the tray" switched on (which switches the start with Windows on too).
export async function manualAndStartMinimised(page: Page): Promise<void> {
  await page
    .getByRole("radiogroup", { name: "Core Director mode" })
    .getByRole("button", { name: "Show other options" })
    .click();
  await page.getByRole("radio", { name: "Manual only" }).check({ force: true });
  await footer(page, "Continue").click();
  await footer(page, "Continue").click();
  await page.getByRole("switch", { name: "Start minimized to the tray" }).click({ force: true });
  await page.getByText("VEXA is already set to launch at startup and start in the tray. You're all set.").waitFor();
}

// Home through the sidebar and back to the wizard, which is still at the Game Mode step.
export async function homeAndBack(page: Page): Promise<void> {
  await page.getByRole("link", { name: "Home" }).first().click();
  await page.waitForURL((u) => u.pathname === "/");
  await page.getByRole("link", { name: "Zuzi Vizur" }).first().click();
  await page.locator('[data-wizard-step="game_mode"]').waitFor();
}

// From the dashboard: "Re-run setup" through Game Mode to the Background Control step, and its
// "Manage presets"; the Service Control presets manager it opens.
export async function wizardServicePresets(page: Page) {
  await page.getByRole("button", { name: "Re-run setup" }).click();
  await page.locator('[data-wizard-step="overview"]').waitFor({ timeout: 30000 });
  await footer(page, "Get started").click();
  await page.getByRole("button", { name: "Continue with Game Mode on" }).click();
  await footer(page, "Continue").click();
  await page.getByRole("button", { name: "Manage presets" }).click();
  return page.getByRole("dialog", { name: "Custom service control presets" });
}

// A page whose local storage holds `seed` before its first load (and not again on reloads).
export async function seededPage(context: BrowserContext, url: string, seed: Record<string, unknown>): Promise<Page> {
  const page = await context.newPage();
  await page.addInitScript((entries) => {
    if (sessionStorage.getItem("seeded")) return;
    sessionStorage.setItem("seeded", "1");
    for (const [k, v] of Object.entries(entries))
      localStorage.setItem(k, typeof v === "string" ? v : JSON.stringify(v));
  }, seed);
  await page.goto(url);
  return page;
}

// A "live_boost" document after setup: on, mode "auto", presets "recommended" and "standard".
export const completedSetup = {
  enabled: true,
  hasCompletedSetup: true,
  hasUsedBefore: true,
  coreDirectorMode: "auto",
  serviceOptimizerProfile: "recommended",
  backgroundIsolationPreset: "standard",
};
