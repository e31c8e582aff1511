// A language switch while a page is open, on the static export against the simulated back-end:
// every text of the open page follows at once, the frame's tab bar and footer included, without
// navigating away.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { BrowserContext, Page } from "playwright-core";
import { describe, expect } from "vitest";
import { catalogueText } from "./catalogue";
import { resultsDir, test } from "./harness";
import { mainRoutes } from "./mainRoutes";
import { footer } from "./settingsSteps";

const prefix = "vexa-simulated-backend:";

// Every text a user can read or hear on the page: the rendered text and the names, titles and
// placeholders of rendered elements.
const readableTexts = (page: Page) =>
  page.evaluate(() => {
    const texts = [document.body.innerText, document.title];
    for (const el of document.body.querySelectorAll("[aria-label], [title], [placeholder], [alt], [aria-valuetext]")) {
      if (el.getClientRects().length === 0 && !el.closest("[role=dialog]")) continue;
      for (const name of ["aria-label", "title", "placeholder", "alt", "aria-valuetext"]) {
        const value = el.getAttribute(name);
        if (value) texts.push(value);
      }
    }
    return texts.join("\n");
  });

const cjk = /[\u3000-\u303f\u3400-\u4dbf\u4e00-\u9fff\uff00-\uffef]/u;
// The first lines that still hold Chinese characters.
const chineseLines = async (page: Page) =>
  (await readableTexts(page))
    .split("\n")
    .filter((line) => cjk.test(line))
    .slice(0, 8);

const tabTexts = (page: Page) =>
  page
    .getByRole("radiogroup")
    .first()
    .getByRole("radio")
    .evaluateAll((els) => els.map((e) => (e.closest("label") ?? e.parentElement)?.textContent));

// The language row's choice button, named by its row title and the language shown.
const languageChoice = (page: Page, shown: string) => page.getByRole("button", { name: new RegExp(`${shown}$`) });

async function openWith(context: BrowserContext, url: string, options: Record<string, unknown>): Promise<Page> {
  const page = await context.newPage();
  await page.addInitScript(
    ([p, o]) => {
      if (sessionStorage.getItem("language-test-seeded")) return;
      sessionStorage.setItem("language-test-seeded", "1");
      for (const [k, v] of Object.entries(o)) localStorage.setItem(`${p}option:${k}`, JSON.stringify(v));
    },
    [prefix, options] as const,
  );
  await page.goto(url);
  return page;
}

// A route has settled once its heading shows and no placeholder stands in for its content (a
// dialog waiting for a choice may keep the page behind it loading).
async function settle(page: Page): Promise<void> {
  await page.locator('h1[aria-current="page"]').first().waitFor({ timeout: 20000 });
  await page.waitForFunction(
    () =>
      document.querySelector('.mantine-Skeleton-root[data-visible="true"], [data-loading]') === null ||
      document.querySelector('[role="dialog"]') !== null,
    undefined,
    { timeout: 20000 },
  );
}

describe("a language switch on an open page", () => {
  test("Settings: English, then 简体中文, then العربية: the tabs, the footer and every text follow at once", async ({
    context,
    exportServer,
  }) => {
    const page = await openWith(context, `${exportServer.url}/settings/software?mock_language=en-US`, {});
    await page.getByRole("button", { name: "Export data" }).waitFor();
    await expect.poll(() => footer(page).textContent()).toContain("Version 0.0.0-simulated");
    const footerIn = (code: string) =>
      [
        catalogueText(code, "settingsVersion", { versionValue: "0.0.0-simulated" }),
        catalogueText(code, "settingsBuiltOn", { buildDateValue: "2026-01-01" }),
        catalogueText(code, "settingsBranch", { branchValue: "stable" }),
        catalogueText(code, "settingsDebugBuild"),
      ].join("•");
    const tabsIn = (code: string) => [catalogueText(code, "crumbSoftware"), catalogueText(code, "crumbCustomization")];

    await languageChoice(page, "System").click();
    await page.getByRole("menuitem", { name: "简体中文" }).click();
    await expect.poll(() => page.evaluate(() => document.documentElement.lang)).toBe("zh");
    await expect.poll(() => tabTexts(page)).toEqual(tabsIn("zh"));
    expect(await footer(page).textContent()).toBe(footerIn("zh"));
    expect(await page.locator('h1[aria-current="page"]').textContent()).toBe(catalogueText("zh", "crumbSoftware"));

    await languageChoice(page, "简体中文").click();
    await page.getByRole("menuitem", { name: "العربية" }).click();
    await expect.poll(() => page.evaluate(() => document.documentElement.dir)).toBe("rtl");
    await expect.poll(() => chineseLines(page)).toEqual([]);
    expect(await tabTexts(page)).toEqual(tabsIn("ar"));
    expect(await footer(page).textContent()).toBe(footerIn("ar"));
    expect(await page.locator('h1[aria-current="page"]').textContent()).toBe(catalogueText("ar", "crumbSoftware"));
    mkdirSync(resultsDir, { recursive: true });
    await page.screenshot({ path: join(resultsDir, "language-switch-settings-zh-to-ar.png") });
  });

  test("the language list names each language as its speakers do", async ({ context, exportServer }) => {
    const page = await openWith(context, `${exportServer.url}/settings/software?mock_language=en-US`, {});
    await languageChoice(page, "System").click();
    const names = await page.getByRole("menuitem").allTextContents();
    expect(names).toEqual([
      "System",
      "English",
      "Français",
      "Italiano",
      "Deutsch",
      "Español",
      "Čeština",
      "Українська",
      "العربية",
      "简体中文",
    ]);
    // Choosing Czech keeps the value earlier versions stored, and shows its own name.
    await page.getByRole("menuitem", { name: "Čeština" }).click();
    await expect.poll(() => page.evaluate(() => document.documentElement.lang)).toBe("cs");
    await expect
      .poll(() => page.evaluate((k) => localStorage.getItem(k), `${prefix}option:language`))
      .toBe(JSON.stringify("Česky"));
    await languageChoice(page, "Čeština").waitFor();
  });

  test(
    "every main route opened in Chinese shows no Chinese once another window chooses Arabic",
    { timeout: 240000 },
    async ({ context, exportServer }) => {
      const found: string[] = [];
      for (const [path] of mainRoutes) {
        const page = await openWith(context, `${exportServer.url}${path}`, { language: "简体中文" });
        await settle(page);
        expect(await page.evaluate(() => document.documentElement.lang)).toBe("zh");
        // As another window's choice arrives: the option is written and announced.
        await page.evaluate(() =>
          (
            globalThis as { __VEXA_SIMULATED__?: { writeOption(k: string, v: unknown): void } }
          ).__VEXA_SIMULATED__!.writeOption("language", "العربية"),
        );
        await page.waitForFunction(() => document.documentElement.lang === "ar");
        // Everything follows within a few frames; what stays Chinese after that is a fault.
        let lines = await chineseLines(page);
        for (let frames = 0; lines.length > 0 && frames < 20; frames += 1) {
          await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
          lines = await chineseLines(page);
        }
        for (const line of lines) found.push(`${path}: ${line}`);
        await page.close();
      }
      expect(found).toEqual([]);
    },
  );
});
