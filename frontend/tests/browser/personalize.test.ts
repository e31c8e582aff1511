// The personalise page on the static export against the simulated back-end: the home view with
// its fifteen categories, search and the highlighted row, a switch with the review and its undo,
// a failed write, the display block with the keep-or-revert dialog, and screenshots in both
// themes; the figures of the first paint and of a search keystroke.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { BrowserContext, Page } from "playwright-core";
import { describe, expect } from "vitest";
import { recordFigure, resultsDir, test } from "./harness";
import { seededPage } from "./liveBoostSteps";

const settled = async (page: Page) => {
  // Dialog and menu transitions finished (the shimmer of a loading card runs for ever).
  await page.waitForFunction(() =>
    document.getAnimations().every((a) => a.playState !== "running" || a.effect?.getTiming().iterations === Infinity),
  );
  await page.evaluate(() => document.fonts.ready.then(() => new Promise((r) => requestAnimationFrame(() => r(null)))));
};

async function openPersonalize(
  context: BrowserContext,
  url: string,
  search = "",
  seed: Record<string, unknown> = {},
): Promise<Page> {
  const page = await seededPage(context, `${url}/personalize${search ? `?${search}` : ""}`, {
    "vexa-store:release_notes": { lastSeenVersion: "0.0.0-simulated" },
    ...seed,
  });
  await page.locator("[data-category-grid]").waitFor();
  return page;
}

const crumbs = (page: Page) =>
  page
    .locator("nav ol li")
    .allTextContents()
    .then((t) => t.filter((x) => x.trim() !== "").join(" › "));
const summary = (page: Page) => page.locator("[data-summary]").textContent();
const row = (page: Page, key: string) => page.locator(`[data-setting-key="${key}"]`);

describe("personalise page", () => {
  test("home view: fifteen categories with tags; search opens a highlighted setting; back restores focus", async ({
    context,
    exportServer,
  }) => {
    const page = await openPersonalize(context, exportServer.url);
    const buttons = page.locator("[data-home-row]");
    expect(await buttons.count()).toBe(15);
    await expect.poll(() => summary(page)).toBe("3 changes from Windows defaults");
    expect(await page.locator('[data-home-row="explorer"]').textContent()).toContain("1 of 14 changed");

    await page.getByRole("combobox", { name: "Search tweaks" }).fill("hidden");
    const hit = page.getByRole("option").filter({ hasText: "Show hidden files" });
    expect(await hit.textContent()).toContain("in File Explorer");
    // The category's own hit comes first (its description says "Hidden files").
    await page.getByRole("combobox", { name: "Search tweaks" }).press("ArrowDown");
    expect(await hit.getAttribute("aria-selected")).toBe("true");
    await page.getByRole("combobox", { name: "Search tweaks" }).press("Enter");
    await page.locator('[data-category="explorer"]').waitFor();
    expect(await crumbs(page)).toBe("Home › Personalize › File Explorer");
    expect(await row(page, "explorer.hiddenFiles").getAttribute("data-highlight")).not.toBeNull();

    await page.getByRole("button", { name: "All tweaks" }).click();
    await page.getByRole("option").first().waitFor();
    expect(await page.evaluate(() => document.activeElement?.getAttribute("data-home-row"))).toBe("hit-1");
    expect(await crumbs(page)).toBe("Home › Personalize");
  });

  test("a switch raises the count and needs a restart; the review shows it and Undo puts it back", async ({
    context,
    exportServer,
  }) => {
    const page = await openPersonalize(context, exportServer.url);
    await page.locator('[data-home-row="explorer"]').click();
    await page.getByRole("switch", { name: "Compact view" }).click({ force: true });
    await expect.poll(() => summary(page)).toBe("4 changes from Windows defaults");
    await page.locator("[data-restart-needed]").waitFor();
    await page.getByRole("button", { name: "Review changes" }).click();
    const review = page.locator('[data-review-key="explorer.compactView"]');
    expect(await review.textContent()).toContain("Now On. Windows default Off.");
    await review.getByRole("button", { name: "Undo" }).click();
    await page.getByText("Restored the Windows default for Compact view.").waitFor();
    await expect.poll(() => summary(page)).toBe("3 changes from Windows defaults");
    await page.getByRole("button", { name: "Done" }).click();
    await page.getByRole("button", { name: "Restart Explorer", exact: true }).click();
    await page.getByText("Explorer restarted.").waitFor();
    expect(await page.locator("[data-restart-needed]").count()).toBe(0);
  });

  test("a refused write returns the switch and names the cause", async ({ context, exportServer }) => {
    const page = await openPersonalize(
      context,
      exportServer.url,
      "mock_personalize_fail=privacy.locationServices:service_unavailable",
    );
    await page.locator('[data-home-row="privacy"]').click();
    const location = page.getByRole("switch", { name: "Location services" });
    expect(await location.isChecked()).toBe(true);
    await location.click({ force: true });
    await page
      .getByText("VEXA background service is not connected, so this PC-wide setting could not be changed.")
      .waitFor();
    await expect.poll(() => location.isChecked()).toBe(true);
  });

  test("display block: monitors, a resolution change counts down and reverts; one display has no swap row", async ({
    context,
    exportServer,
  }) => {
    const page = await openPersonalize(context, exportServer.url);
    await page.locator('[data-home-row="display"]').click();
    await page.getByRole("heading", { name: "Monitor 1 · DELL S2721DGF" }).waitFor();
    await page.getByRole("heading", { name: "Monitor 2 · LG 24MP59G" }).waitFor();
    expect(await page.getByText("This display can run at 165 Hz.").count()).toBe(1);
    expect(await page.getByText("Those displays do not share a matching resolution.").count()).toBe(1);
    await page.getByRole("button", { name: "Monitor 1 · DELL S2721DGF, Resolution: 2560 × 1440" }).click();
    await page.getByRole("menuitem", { name: "1280 × 720" }).click();
    const dialog = page.getByRole("dialog", { name: "Keep these display settings?" });
    await dialog.waitFor();
    expect(await dialog.locator("[data-countdown]").textContent()).toMatch(
      /^Going back to your previous display settings in 1[45] seconds\.$/,
    );
    await dialog.getByRole("button", { name: "Revert" }).click();
    await dialog.waitFor({ state: "hidden" });
    await page.getByRole("button", { name: "Monitor 1 · DELL S2721DGF, Resolution: 2560 × 1440" }).waitFor();

    const one = await openPersonalize(context, exportServer.url, "mock_personalize=one_display");
    await one.locator('[data-home-row="display"]').click();
    await one.getByRole("heading", { name: "Monitor 1 · DELL S2721DGF" }).waitFor();
    expect(await one.getByText("Swap resolutions").count()).toBe(0);
  });

  test("a failed first load offers Try again; a held load keeps the card's size with shimmer rows", async ({
    context,
    exportServer,
  }) => {
    const failKey = "vexa-simulated-backend:fail:get_windows_customize_status";
    const page = await seededPage(context, `${exportServer.url}/personalize`, {
      "vexa-store:release_notes": { lastSeenVersion: "0.0.0-simulated" },
      [failKey]: "access_denied",
    });
    const alert = page
      .getByRole("alert")
      .filter({ hasText: "Windows blocked that change. A policy or missing permission is in the way." });
    await alert.waitFor();
    await page.evaluate((k) => localStorage.removeItem(k), failKey);
    await alert.getByRole("button", { name: "Try again" }).click();
    await page.locator("[data-category-grid]").waitFor();

    const held = await seededPage(context, `${exportServer.url}/personalize`, {
      "vexa-simulated-backend:hold:get_windows_customize_defaults": "1",
    });
    await held.getByText("Reading your settings...").waitFor();
    const box = await held.locator("[data-main-card]").boundingBox();
    expect(box!.height).toBeGreaterThanOrEqual(596);
    expect(await held.locator("[data-main-card] [aria-busy=true] > *").count()).toBe(15);
  });

  test("figures: status and defaults to the painted grid, a search keystroke to its hits", async ({
    context,
    exportServer,
  }) => {
    const page = await context.newPage();
    // The frame after the first that holds the grid's tags, seen from inside the page.
    await page.addInitScript(() => {
      const w = globalThis as unknown as { __pzGridPainted?: number };
      const observer = new MutationObserver(() => {
        if (!document.querySelector("[data-category-grid] [data-home-row] span:last-child")) return;
        observer.disconnect();
        requestAnimationFrame(() => (w.__pzGridPainted = performance.now()));
      });
      observer.observe(document, { childList: true, subtree: true });
    });
    await page.goto(`${exportServer.url}/personalize`);
    await page.waitForFunction(
      () => (globalThis as unknown as { __pzGridPainted?: number }).__pzGridPainted !== undefined,
    );
    const toGrid = await page.evaluate(() => {
      const marks = (globalThis.__VEXA_BRIDGE_MARKS__ ?? []).filter(
        (m) =>
          m.kind === "reply" &&
          (m.name === "get_windows_customize_status" || m.name === "get_windows_customize_defaults"),
      );
      return (
        (globalThis as unknown as { __pzGridPainted: number }).__pzGridPainted - Math.max(...marks.map((m) => m.at))
      );
    });
    recordFigure("personalize: status and defaults to the painted grid with tags", Math.round(toGrid * 10) / 10, "ms");
    const field = page.getByRole("combobox", { name: "Search tweaks" });
    await field.fill("hidde");
    const keystroke = await page.evaluate(
      () =>
        new Promise<number>((resolve) => {
          const input = document.querySelector<HTMLInputElement>('input[aria-label="Search tweaks"]')!;
          const start = performance.now();
          const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
          setter.call(input, "hidden");
          input.dispatchEvent(new Event("input", { bubbles: true }));
          const wait = () => {
            if (
              [...document.querySelectorAll('[role="option"]')].some((o) =>
                o.textContent?.includes("Show hidden files"),
              )
            )
              requestAnimationFrame(() => resolve(performance.now() - start));
            else requestAnimationFrame(wait);
          };
          wait();
        }),
    );
    recordFigure("personalize: a search keystroke to the painted hits", Math.round(keystroke * 10) / 10, "ms");
    expect(toGrid).toBeGreaterThan(0);
  });

  test("screenshots at 1600x972 in both themes: home, a category, search, the review, the display block", async ({
    browser,
    exportServer,
  }) => {
    mkdirSync(resultsDir, { recursive: true });
    for (const scheme of ["dark", "light"] as const) {
      const context = await browser.newContext({ viewport: { width: 1600, height: 972 }, colorScheme: scheme });
      const theme = scheme === "light" ? { "data-theme": "light" } : {};
      const page = await openPersonalize(context, exportServer.url, "", theme);
      const shot = async (name: string) => {
        await settled(page);
        await page.screenshot({ path: join(resultsDir, `personalize-${name}-${scheme}-1600x972.png`) });
      };
      await expect.poll(() => summary(page)).toBe("3 changes from Windows defaults");
      await shot("home");
      await page.locator('[data-home-row="taskbar"]').click();
      await page.locator("[data-taskbar-panel]").waitFor();
      await shot("taskbar");
      await page.getByRole("button", { name: "All tweaks" }).click();
      await page.getByRole("combobox", { name: "Search tweaks" }).fill("show");
      await shot("search");
      await page.getByRole("combobox", { name: "Search tweaks" }).fill("");
      await page.getByRole("button", { name: "Review changes" }).click();
      await page.locator("[data-review]").waitFor();
      await shot("review");
      await page.getByRole("button", { name: "Done" }).click();
      await page.locator('[data-home-row="display"]').click();
      await page.locator("[data-display-block]").waitFor();
      await shot("display");
      await page.getByRole("button", { name: "Monitor 2 · LG 24MP59G, Resolution: 1920 × 1080" }).click();
      await page.getByRole("menuitem", { name: "1280 × 720" }).click();
      await page.getByRole("dialog", { name: "Keep these display settings?" }).waitFor();
      await shot("keep-dialog");
      await page.getByRole("dialog").getByRole("button", { name: "Revert" }).click();
      await context.close();
    }
  });
});
