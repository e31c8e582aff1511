// The personalise page's tool panels on the static export against the simulated back-end: the
// startup apps panel (filter, a failing switch, details, problems, the service note) and the
// context-menu editor; screenshots in both themes and the figures of their painted lists.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { BrowserContext, Page } from "playwright-core";
import { describe, expect } from "vitest";
import { recordFigure, resultsDir, test } from "./harness";
import { seededPage } from "./liveBoostSteps";

const settled = async (page: Page) => {
  await page.waitForFunction(() =>
    document.getAnimations().every((a) => a.playState !== "running" || a.effect?.getTiming().iterations === Infinity),
  );
  await page.evaluate(() => document.fonts.ready.then(() => new Promise((r) => requestAnimationFrame(() => r(null)))));
};

async function openCategory(context: BrowserContext, url: string, category: string, search = "", seed: Record<string, unknown> = {}): Promise<Page> {
  const page = await seededPage(context, `${url}/personalize${search ? `?${search}` : ""}`, {
    "vexa-store:release_notes": { lastSeenVersion: "0.0.0-simulated" },
    ...seed,
  });
  await page.locator(`[data-home-row="${category}"]`).click();
  return page;
}

const startupRow = (page: Page, id: string) => page.locator(`[data-startup-id="${id}"]`);

describe("startup apps panel", () => {
  test("cards, count line and filter; a failing switch rolls back with its notice; details with warnings", async ({ context, exportServer }) => {
    const page = await openCategory(context, exportServer.url, "startupApps", "mock_startup_fail=user-run:Spotify:access_denied");
    await page.locator('[data-startup-card="currentUser"]').waitFor();
    expect(await page.locator("[data-startup-count]").textContent()).toBe("6 of 8 start when you sign in");
    expect(await page.locator('[data-startup-card="allUsers"] h3').textContent()).toBe("Everyone on this PC");
    expect(await startupRow(page, "user-folder:OldTool.lnk").textContent()).toContain("File missing");
    expect(await startupRow(page, "user-folder:OldTool.lnk").textContent()).toContain("Unknown publisher");
    expect(await page.getByRole("switch", { name: "Xbox" }).isDisabled()).toBe(true);

    const filter = page.getByRole("radiogroup", { name: "Show startup apps" });
    await filter.getByText("Off", { exact: true }).click();
    expect(await page.locator("[data-startup-id]").count()).toBe(2);
    await filter.getByText("All", { exact: true }).click();

    const steam = page.getByRole("switch", { name: "Steam" });
    await steam.click({ force: true });
    await expect.poll(() => page.locator("[data-startup-count]").textContent()).toBe("7 of 8 start when you sign in");
    expect(await steam.isChecked()).toBe(true);

    const spotify = page.getByRole("switch", { name: "Spotify" });
    await spotify.click({ force: true });
    await page.getByText("Windows blocked that change. A policy or missing permission is in the way.").first().waitFor();
    await expect.poll(() => spotify.isDisabled()).toBe(false);
    expect(await spotify.isChecked()).toBe(true);

    const opener = page.getByRole("button", { name: "Details for NVIDIA Backend" });
    await opener.click();
    const dialog = page.getByRole("dialog", { name: "NVIDIA Backend" });
    await dialog.waitFor();
    expect(await dialog.locator("[data-warning]").allTextContents()).toEqual([
      "Audio, graphics, or device software. Turning it off can remove hardware features.",
    ]);
    const facts = await dialog.locator("dl").textContent();
    expect(facts).toContain("StatusTurned off");
    expect(facts).toContain("Registered inRun key in the registry");
    expect(facts).toContain("Starts forEveryone on this PC");
    await dialog.getByRole("button", { name: "Close" }).first().click();
    await dialog.waitFor({ state: "hidden" });
    await expect.poll(() => opener.evaluate((el) => el === document.activeElement)).toBe(true);
  });

  test("problems name each source once; without the service machine items are locked and the note shows", async ({ context, exportServer }) => {
    const page = await openCategory(context, exportServer.url, "startupApps", "mock_startup=problems,no_service");
    const alert = page.locator("[data-startup-problems]");
    await alert.waitFor();
    expect(await alert.locator("li").allTextContents()).toEqual(["32-bit startup apps for everyone", "Packaged startup apps"]);
    expect(await alert.textContent()).toContain("Some startup apps could not be read. The list may be incomplete.");
    expect(await page.locator("[data-startup-count]").textContent()).toBe("");
    await page.locator("[data-service-note]").waitFor();
    expect(await page.getByRole("switch", { name: "NVIDIA Backend" }).isDisabled()).toBe(true);
    await page.getByRole("button", { name: "Details for Windows Security notification icon" }).click();
    const warnings = await page.getByRole("dialog").locator("[data-warning]").allTextContents();
    expect(warnings).toEqual([
      "Changing this app's startup setting requires the VEXA background service, which is not connected.",
      "Security software. Turning it off can stop its protection or alerts at sign-in.",
    ]);
  });

  test("figure: 150 startup items to the painted list", async ({ context, exportServer }) => {
    const page = await openCategory(context, exportServer.url, "startupApps", "mock_startup=many");
    await page.locator("[data-startup-id]").nth(149).waitFor();
    const times: number[] = [];
    for (let round = 0; round < 5; round++) {
      await page.getByRole("button", { name: "All tweaks" }).click();
      await page.locator('[data-home-row="startupApps"]').waitFor();
      times.push(
        await page.evaluate(async () => {
          const start = performance.now();
          document.querySelector<HTMLElement>('[data-home-row="startupApps"]')!.click();
          while (document.querySelectorAll("[data-startup-id]").length < 150) await new Promise((r) => requestAnimationFrame(r));
          await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
          return performance.now() - start;
        }),
      );
    }
    recordFigure("personalize: 150 startup items to the painted list (median ms)", Math.round(times.sort((a, b) => a - b)[2]! * 10) / 10, "ms");
  });

  test("screenshots at 1600x972 in both themes", async ({ browser, exportServer }) => {
    mkdirSync(resultsDir, { recursive: true });
    for (const scheme of ["dark", "light"] as const) {
      const context = await browser.newContext({ viewport: { width: 1600, height: 972 }, colorScheme: scheme });
      const page = await openCategory(context, exportServer.url, "startupApps", "mock_startup=no_service", scheme === "light" ? { "data-theme": "light" } : {});
      await page.locator('[data-startup-card="allUsers"]').waitFor();
      await settled(page);
      await page.screenshot({ path: join(resultsDir, `personalize-startup-${scheme}-1600x972.png`) });
      await page.getByRole("button", { name: "Details for Realtek HD Audio Universal Service" }).click();
      await page.getByRole("dialog").waitFor();
      await settled(page);
      await page.screenshot({ path: join(resultsDir, `personalize-startup-details-${scheme}-1600x972.png`) });
      await context.close();
    }
  });
});
