// The language chosen in the main window of the real VEXA.exe reaches the open VPN tray window:
// its texts come from the chosen catalogue, Arabic turns it right to left, and English turns it
// back, without the tray being reloaded.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect } from "vitest";
import { ids } from "../../src/i18n/ids";
import { frontendDir, hasVexaExe, noVexaReason, repoDir, test } from "./harness";

// The release notes of this version count as seen: their dialog would cover the settings.
const version =
  /project\(vexa VERSION ([0-9.]+)/.exec(readFileSync(join(repoDir, "CMakeLists.txt"), "utf8"))?.[1] ?? "";

type Catalogue = Record<string, { message: string }>;
const catalogue = (code: string) =>
  JSON.parse(readFileSync(join(frontendDir, "src/locales", `${code}.json`), "utf8")) as Catalogue;
const inLanguage = (code: string, name: keyof typeof ids) => catalogue(code)[ids[name]]!.message;

const trayState = (tray: Page) =>
  tray.evaluate(() => ({
    lang: document.documentElement.lang,
    dir: document.documentElement.dir,
    heading: document.querySelector("h1")?.textContent ?? "",
  }));

describe.skipIf(!hasVexaExe)(
  `languages across windows of the real VEXA.exe${hasVexaExe ? "" : ` (skipped: ${noVexaReason})`}`,
  { timeout: 180000 },
  () => {
    test.override({ vexaStores: { release_notes: { lastSeenVersion: version } } });

    test("Arabic, then German, then English chosen on the software settings reach the VPN tray", async ({
      context,
      vexaApp,
    }) => {
      const main = await context.newPage();
      await vexaApp.open("/settings/software", "main", main);
      await main.getByRole("button", { name: "Export data" }).waitFor({ timeout: 30000 });
      const tray = await vexaApp.open("/vpn_tray", "vpn_tray");
      await tray.getByRole("heading", { name: "VEXA VPN" }).waitFor({ timeout: 20000 });
      await tray.evaluate(() => ((globalThis as { __sameTray?: boolean }).__sameTray = true));
      const chooser = (code: string) => tray.getByRole("button", { name: inLanguage(code, "vpnTrayChooseServer") });
      await chooser("en").waitFor();

      // A page behind another one gets its animation frames throttled: the menus would crawl.
      await main.bringToFront();
      // The language button is named by its label and the language shown.
      const choose = async (label: string, language: string) => {
        await main.getByRole("button", { name: new RegExp(`^${label} `) }).click();
        await main.getByRole("menuitem", { name: language }).click();
      };
      await choose(inLanguage("en", "settingsLanguage"), "العربية");
      await expect.poll(() => trayState(tray), { timeout: 20000 }).toMatchObject({ lang: "ar", dir: "rtl" });
      await chooser("ar").waitFor();
      expect(inLanguage("ar", "vpnTrayChooseServer")).not.toBe(inLanguage("en", "vpnTrayChooseServer"));
      // The tray's header reads from the right: its title stands right of its controls.
      const title = await tray.locator("h1").boundingBox();
      expect(title!.x + title!.width).toBeGreaterThan(300 / 2);
      expect(await main.evaluate(() => document.documentElement.dir)).toBe("rtl");

      await choose(inLanguage("ar", "settingsLanguage"), "Deutsch");
      await expect.poll(() => trayState(tray), { timeout: 20000 }).toMatchObject({ lang: "de", dir: "ltr" });
      await chooser("de").waitFor();

      await choose(inLanguage("de", "settingsLanguage"), "English");
      await expect.poll(() => trayState(tray), { timeout: 20000 }).toMatchObject({ lang: "en", dir: "ltr" });
      await chooser("en").waitFor();
      // The same page all along: the change reached it as an event, not as a reload.
      expect(await tray.evaluate(() => (globalThis as { __sameTray?: boolean }).__sameTray)).toBe(true);
    });
  },
);
