// The customisation page against the real VEXA.exe: themes chosen on the page reach the theme
// store through the shell's store sync (and so a new window), the undo toast, the mode lock under
// a style, and the colour settings that a new vpn_tray window starts with.
import { mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect } from "vitest";
import { hasVexaExe, noVexaReason, repoDir, resultsDir, test, type VexaApp } from "./harness";

// This build's release notes count as seen, so their dialog stays closed.
const version = /project\(vexa VERSION ([0-9.]+)/.exec(readFileSync(join(repoDir, "CMakeLists.txt"), "utf8"))?.[1] ?? "";

const rootAttr = (page: Page, name: string) => page.evaluate((n) => document.documentElement.getAttribute(n), name);
const savedTheme = (page: Page) =>
  page.evaluate(async () => {
    const doc = (await globalThis.__VEXA_BRIDGE__!.invoke("plugin:store-sync|load", { store: "artwork_style_preferences" })) as { themeArtworkId?: unknown };
    return doc?.themeArtworkId ?? null;
  });

async function customization(vexaApp: VexaApp): Promise<Page> {
  const page = await vexaApp.open("/settings/customization", "main");
  const tactical = page.getByRole("button", { name: /^Tactical/ });
  await tactical.waitFor();
  await expect.poll(() => tactical.isEnabled()).toBe(true);
  return page;
}

describe.skipIf(!hasVexaExe)(`customisation page on the real VEXA.exe${hasVexaExe ? "" : ` (skipped: ${noVexaReason})`}`, () => {
  test.override({ vexaStores: { release_notes: { lastSeenVersion: version } } });

  test("Tactical: Storm Sortie is saved and toasted, Undo restores the standard theme; Ember locks the mode, brand, neutral and shape", async ({ vexaApp }) => {
    const page = await customization(vexaApp);
    mkdirSync(resultsDir, { recursive: true });
    await page.evaluate(() => document.fonts.ready);
    await page.screenshot({ path: join(resultsDir, "vexa_customization-standard-1600x972.png") });
    await page.getByRole("button", { name: /^Tactical/ }).click();
    const region = page.getByRole("region", { name: "Tactical themes" });
    await expect.poll(() => region.getByRole("group", { name: "Tactical themes" }).locator("[data-card-text]").count()).toBe(3);
    await page.screenshot({ path: join(resultsDir, "vexa_customization-tactical-1600x972.png") });

    await region.getByRole("button", { name: /^Storm Sortie/ }).click();
    const toast = page.getByRole("alert").filter({ hasText: "Theme set to Storm Sortie" });
    await toast.waitFor();
    await expect.poll(() => savedTheme(page)).toBe("storm-sortie");
    await expect.poll(() => rootAttr(page, "data-artwork-style")).toBe("storm-sortie/ember");
    await expect.poll(() => page.getByRole("group", { name: "Storm Sortie styles" }).getByRole("button").allTextContents()).toEqual([
      "Ember",
      "Tier One",
      "Night ops",
    ]);
    await page.getByText("Ember is always dark").waitFor();
    for (const radio of await page.getByRole("radiogroup", { name: "Mode" }).getByRole("radio").all()) expect(await radio.isDisabled()).toBe(true);
    await page.getByRole("button", { name: /^Colors, shape and size/ }).click();
    expect(await page.getByText("Set by Ember", { exact: true }).count()).toBe(3);

    // A new main window starts in the saved theme; the tray window follows the store.
    const second = await vexaApp.open("/", "main");
    await second.getByRole("heading", { name: "Home" }).waitFor();
    await expect.poll(() => rootAttr(second, "data-artwork-style")).toBe("storm-sortie/ember");
    const tray = await vexaApp.open("/vpn_tray", "vpn_tray");
    await tray.getByRole("heading", { name: "/vpn_tray" }).waitFor();
    await expect.poll(() => rootAttr(tray, "data-artwork-style")).toBe("storm-sortie/ember");

    await toast.getByRole("button", { name: "Undo" }).click();
    await expect.poll(() => savedTheme(page)).toBeNull();
    await expect.poll(() => rootAttr(page, "data-artwork-style")).toBeNull();
    await expect.poll(() => rootAttr(tray, "data-artwork-style")).toBeNull();
  });

  test("Motorsport chooses Golden Coast at once", async ({ vexaApp }) => {
    const page = await customization(vexaApp);
    await page.getByRole("button", { name: /^Motorsport/ }).click();
    await page.getByRole("alert").filter({ hasText: "Theme set to Golden Coast" }).waitFor();
    await expect.poll(() => savedTheme(page)).toBe("golden-coast");
    expect(await page.getByRole("region", { name: "Motorsport themes" }).count()).toBe(0);
  });

  test("Violet: data-brand and local storage, a new vpn_tray window starts violet; Reset restores every default; Tab skips the closed rows", async ({ vexaApp }) => {
    const page = await customization(vexaApp);
    const disclosure = page.getByRole("button", { name: /^Colors, shape and size/ });
    await disclosure.focus();
    await page.keyboard.press("Tab");
    expect(await page.evaluate(() => document.activeElement?.closest("section")?.textContent?.startsWith("Colors") ?? false)).toBe(false);
    await disclosure.click();
    await page.getByRole("button", { name: /^Brand color/ }).click();
    await page.getByRole("menuitem", { name: "Violet" }).click();
    await expect.poll(() => rootAttr(page, "data-brand")).toBe("violet");
    expect(await page.evaluate(() => localStorage.getItem("data-brand"))).toBe("violet");

    const tray = await vexaApp.open("/vpn_tray", "vpn_tray");
    await tray.getByRole("heading", { name: "/vpn_tray" }).waitFor();
    expect(await rootAttr(tray, "data-brand")).toBe("violet");

    await page.getByRole("button", { name: "Reset", exact: true }).click();
    await page.getByRole("alert").filter({ hasText: "Appearance settings restored to defaults" }).waitFor();
    expect(await rootAttr(page, "data-brand")).toBe("custom");
    expect(await page.evaluate(() => [localStorage.getItem("data-brand"), localStorage.getItem("data-theme")])).toEqual(["custom", "dark"]);
  });
});
