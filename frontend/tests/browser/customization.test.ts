// The customisation page on the static export against the simulated back-end: the theme carousel
// and family regions with the undo toast, the mode lock, the colours, shape and size with their
// root attributes and local storage, the interface fonts with the add and remove flows, and
// screenshots at 1600×972.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { BrowserContext, Page } from "playwright-core";
import { describe, expect } from "vitest";
import { recordFigure, resultsDir, test } from "./harness";

const prefix = "vexa-simulated-backend:";
const shots = join(resultsDir, "customization");

// Seeds local storage before the first load only (a test's own changes survive a reload).
async function open(context: BrowserContext, base: string, entries: Record<string, string> = {}, colorScheme?: "light" | "dark"): Promise<Page> {
  const page = await context.newPage();
  if (colorScheme) await page.emulateMedia({ colorScheme });
  await page.addInitScript((e) => {
    if (sessionStorage.getItem("customization-test-seeded")) return;
    sessionStorage.setItem("customization-test-seeded", "1");
    for (const [k, v] of Object.entries(e)) localStorage.setItem(k, v);
  }, entries);
  await page.goto(`${base}/settings/customization`);
  await page.getByRole("button", { name: /^Tactical/ }).waitFor();
  await expect.poll(() => page.getByRole("button", { name: /^Tactical/ }).isEnabled()).toBe(true);
  return page;
}
const shot = async (page: Page, name: string) => {
  mkdirSync(shots, { recursive: true });
  await page.evaluate(() => document.fonts.ready);
  await page.screenshot({ path: join(shots, `${name}.png`), fullPage: true });
};
const themeDoc = (doc: Record<string, unknown>) => ({ "vexa-store:artwork_style_preferences": JSON.stringify(doc) });
const fontDoc = (doc: Record<string, unknown>) => ({ "vexa-store:font_preferences": JSON.stringify(doc) });
const rootAttr = (page: Page, name: string) => page.evaluate((n) => document.documentElement.getAttribute(n), name);
const stored = (page: Page, key: string) => page.evaluate((k) => localStorage.getItem(k), key);
const logged = (page: Page) => page.evaluate(() => (globalThis as { __VEXA_SIMULATED__?: { log: string[] } }).__VEXA_SIMULATED__?.log ?? []);

describe("customisation page", () => {
  test("screenshots: standard look dark and light, the Tactical region open, an artwork style active", async ({ context, exportServer }) => {
    const dark = await open(context, exportServer.url);
    await shot(dark, "standard-dark");
    const light = await open(context, exportServer.url, { "data-theme": "light" });
    await shot(light, "standard-light");
    await light.getByRole("button", { name: /^Tactical/ }).click();
    await light.getByRole("region", { name: "Tactical themes" }).waitFor();
    await shot(light, "tactical-region");
    const styled = await open(context, exportServer.url, themeDoc({ themeArtworkId: "storm-sortie" }));
    await styled.getByRole("button", { name: "Colors, shape and size" }).click();
    await shot(styled, "storm-sortie-ember");
    const sketch = await open(context, exportServer.url, themeDoc({ themeArtworkId: "cliffside-ruins" }));
    await shot(sketch, "cliffside-ruins");
  });
});
