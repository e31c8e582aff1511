// The main routes in the languages with the longest texts (German, Czech, Ukrainian), right to left
// (Arabic) and in Chinese, at the main window's minimum size: no text overflows its box; Arabic
// mirrors the layout and the icons that point along the reading direction; the letters of every
// script are drawn in the interface face the product ships, never in a font of the system.
import type { BrowserContext, Page } from "playwright-core";
import { describe, expect } from "vitest";
import { test } from "./harness";
import { mainRoutes } from "./mainRoutes";
import { textOverflows } from "./textOverflow";
import { distinctCharacters, intlText, shownCharacters } from "../../tools/interface-letters.mjs";

// The main window's minimum size (its window entry).
const minimum = { width: 900, height: 700 };
// The tray popup's fixed size.
const tray = { width: 300, height: 460 };

async function minimumContext(context: BrowserContext, size = minimum): Promise<Page> {
  const page = await context.newPage();
  await page.setViewportSize(size);
  await page.emulateMedia({ reducedMotion: "reduce" });
  return page;
}

// A page has settled once its heading shows, the fonts are in and no placeholder stands in for
// content still loading (spinners may stay: some pages show one while they work).
async function settle(page: Page, heading = 'h1[aria-current="page"]'): Promise<void> {
  await page.locator(heading).first().waitFor({ timeout: 20000 });
  await page.evaluate(() => document.fonts.ready.then(() => undefined));
  await page.waitForFunction(
    () =>
      // A dialog that waits for a choice may keep the page behind it loading.
      document.querySelector('.mantine-Skeleton-root[data-visible="true"], [data-loading]') === null ||
      document.querySelector('[role="dialog"]') !== null,
    undefined,
    { timeout: 20000 },
  );
}

// The overflows still there after the page has drawn frames for up to `ms` (none as soon as a
// frame shows none).
async function lastingOverflows(page: Page, ms = 3000): Promise<string[]> {
  const end = Date.now() + ms;
  let faults = await textOverflows(page);
  while (faults.length > 0 && Date.now() < end) {
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    faults = await textOverflows(page);
  }
  return faults;
}

const languages = ["de", "cs", "uk", "ar", "zh"] as const;

describe("text fits its box", () => {
  test("the fixture's overflowing texts are found, and only those", async ({ context }) => {
    const page = await context.newPage();
    await page.setContent(`
      <style>
        div, button { font: 14px sans-serif; }
        .narrow { width: 60px; white-space: nowrap; }
        .ellipsis { width: 60px; white-space: nowrap; overflow: hidden; text-overflow: ellipsis; }
        .clip { width: 80px; overflow: hidden; }
        .clip span { display: inline-block; white-space: nowrap; }
        .short { height: 8px; line-height: 20px; }
        .figure { height: 20px; font-size: 20px; line-height: 1; }
        .sr { position: absolute; width: 1px; height: 1px; overflow: hidden; clip: rect(0 0 0 0); white-space: nowrap; }
        .scroller { width: 60px; height: 20px; overflow: auto; white-space: nowrap; }
        .row { display: flex; width: 60px; }
        .row span { flex-shrink: 0; white-space: nowrap; }
        .figure-label { width: 60px; white-space: nowrap; }
      </style>
      <button class="narrow" id="a">Einstellungen speichern</button>
      <div class="ellipsis" title="Vollständiger Name">Vollständiger Name</div>
      <div class="ellipsis" id="b">Abgeschnitten ohne Hinweis</div>
      <div class="clip"><span>Ein sehr langer Satz, der abgeschnitten wird</span></div>
      <div class="short">Zu niedrig</div>
      <div class="figure">100%</div>
      <div class="sr">Nur für Bildschirmleser gedacht</div>
      <div class="scroller">Ein Text, der sich rollen lässt</div>
      <div style="width: 90px">Ein Text, der umbricht</div>
      <div class="row"><span>Auslastung 100 %</span></div>
      <div class="figure-label" aria-hidden="true">Auslastung 100 %</div>
      <div data-picture><div class="narrow">Vorschau der Seitenleiste</div></div>
      <svg width="20" height="10"><text y="10">Diagrammbeschriftung außerhalb</text></svg>
    `);
    const faults = await textOverflows(page);
    expect(faults).toEqual([
      expect.stringMatching(/^button\.narrow too wide \(\d+×\d+ in 56×\d+\): "Einstellungen speichern"$/),
      expect.stringMatching(/^div\.ellipsis too wide .*"Abgeschnitten ohne Hinweis"$/),
      expect.stringMatching(/^span cut off by div\.clip .*"Ein sehr langer Satz, der abgeschnitten wird"$/),
      expect.stringMatching(/^div\.short too tall \(\d+×20 in \d+×8\): "Zu niedrig"$/),
      expect.stringMatching(/^span stands out of div\.row \(\d+–\d+ in \d+–\d+\): "Auslastung 100 %"$/),
      expect.stringMatching(/^div\.figure-label too wide .*"Auslastung 100 %"$/),
    ]);
  });

  test.for(languages)(
    "%s: every main route at the minimum size",
    { timeout: 180000 },
    async (code, { context, exportServer }) => {
      const page = await minimumContext(context);
      const found: string[] = [];
      for (const [path] of mainRoutes) {
        await page.goto(`${exportServer.url}${path}?mock_language=${code}`);
        await settle(page);
        expect(await page.evaluate(() => document.documentElement.lang)).toBe(code);
        // Content arriving after the placeholders may still move: a fault has to stay to count.
        for (const fault of await lastingOverflows(page)) found.push(`${path}: ${fault}`);
      }
      expect(found).toEqual([]);
    },
  );

  test.for(languages)("%s: the VPN tray at its size", async (code, { context, exportServer }) => {
    const page = await minimumContext(context, tray);
    await page.goto(`${exportServer.url}/vpn_tray?mock_language=${code}`);
    await settle(page, "h1");
    expect(await lastingOverflows(page)).toEqual([]);
  });
});

describe("right to left and Chinese", () => {
  // At the harness's 1600x972, where the sidebar stands beside the page.
  test("Arabic mirrors the frame, the icons along the reading direction and the health bar; English does not", async ({
    context,
    exportServer,
  }) => {
    const page = await context.newPage();
    const layout = async (code: string) => {
      await page.goto(`${exportServer.url}/?mock_language=${code}`);
      await settle(page);
      await page.locator("[data-health-status]:not([data-health-status=loading])").waitFor({ timeout: 20000 });
      return page.evaluate(() => {
        const centre = (el: Element | null) => {
          const r = el!.getBoundingClientRect();
          return r.left + r.width / 2;
        };
        const bar = document.querySelector('[role="progressbar"]');
        const lit = [...(bar?.querySelectorAll("[data-on]") ?? [])];
        return {
          dir: document.documentElement.dir,
          sidebarRight: centre(document.querySelector('nav[aria-label="VEXA"]')) > innerWidth / 2,
          mirrored: [...document.querySelectorAll("[data-mirror]")].map((el) => getComputedStyle(el).transform),
          // The first lit tick stands at the bar's start, which is its right end in Arabic.
          barStartsRight: centre(lit[0]!) > centre(bar),
          barFillRight: centre(bar!.querySelector("[style*=width]")) >= centre(bar),
        };
      });
    };
    const ar = await layout("ar");
    expect(ar).toMatchObject({ dir: "rtl", sidebarRight: true, barStartsRight: true, barFillRight: true });
    expect(ar.mirrored.length).toBeGreaterThan(0);
    expect(new Set(ar.mirrored)).toEqual(new Set(["matrix(-1, 0, 0, 1, 0, 0)"]));
    const en = await layout("en");
    expect(en).toMatchObject({ dir: "ltr", sidebarRight: false, barStartsRight: false });
    expect(new Set(en.mirrored)).toEqual(new Set(["none"]));
  });

  // Each language's letters, so a page that showed none of them could not pass.
  const scriptLetters: [string, RegExp][] = [
    ["cs", /[áčďéěíňóřšťúůýž]/i],
    ["uk", /[а-яієїґ]/i],
    ["ar", /[\u0621-\u064a]/],
    ["zh", /[\u4e00-\u9fff]/],
  ];
  test.for(scriptLetters)(
    "%s letters are drawn in the interface face beside Latin, never in a fallback font",
    async ([code, letters], { context, exportServer }) => {
      const page = await context.newPage();
      await page.goto(`${exportServer.url}/?mock_language=${code}`);
      await settle(page);
      await page.evaluate(() => document.fonts.ready.then(() => undefined));
      const cdp = await context.newCDPSession(page);
      await cdp.send("DOM.enable");
      await cdp.send("CSS.enable");
      const { root } = await cdp.send("DOM.getDocument", { depth: -1 });
      const found: string[] = [];
      let texts = "";
      for (const selector of [
        'h1[aria-current="page"]',
        'nav[aria-label="VEXA"] a',
        "nav:not([aria-label]) a span",
        "[data-health-status] h2",
      ]) {
        texts += (await page.locator(selector).allTextContents()).join(" ");
        const { nodeIds } = await cdp.send("DOM.querySelectorAll", { nodeId: root.nodeId, selector });
        for (const nodeId of nodeIds) {
          const { fonts } = await cdp.send("CSS.getPlatformFontsForNode", { nodeId });
          for (const f of fonts)
            if (!f.isCustomFont) found.push(`${selector}: ${f.familyName} (${f.glyphCount} glyphs)`);
        }
      }
      await cdp.detach();
      expect(texts).toMatch(letters);
      expect(found).toEqual([]);
    },
  );

  // Every character of the catalogue, the language names and the dates, units and lists the pages
  // format, one to an element in the page's own text style: a catalogue text that brings a
  // character the shipped files lack (scripts/make-fonts makes them) is named here.
  test.for(["ar", "zh"] as const)(
    "%s: every character the pages show is drawn in the interface face",
    async (code, { context, exportServer }) => {
      const page = await context.newPage();
      await page.goto(`${exportServer.url}/?mock_language=${code}`);
      await settle(page);
      // Intl as the browser formats, beside the characters of the texts.
      const characters = distinctCharacters(shownCharacters(code) + (await page.evaluate(intlText, code)));
      await page.evaluate(async (characters) => {
        const sheet = document.createElement("div");
        sheet.id = "characters";
        for (const c of characters) {
          const cell = document.createElement("span");
          cell.textContent = c;
          sheet.append(cell);
        }
        document.querySelector("main")!.append(sheet);
        // Loads the unicode-range files these characters ask for.
        await document.fonts.load(getComputedStyle(sheet).font, characters);
      }, characters);
      const cdp = await context.newCDPSession(page);
      await cdp.send("DOM.enable");
      await cdp.send("CSS.enable");
      const { root } = await cdp.send("DOM.getDocument", { depth: -1 });
      const { nodeIds } = await cdp.send("DOM.querySelectorAll", { nodeId: root.nodeId, selector: "#characters span" });
      expect(nodeIds.length).toBe([...characters].length);
      const missing: string[] = [];
      for (const [i, nodeId] of nodeIds.entries()) {
        const { fonts } = await cdp.send("CSS.getPlatformFontsForNode", { nodeId });
        const c = [...characters][i]!;
        for (const f of fonts)
          if (!f.isCustomFont)
            missing.push(`${c} U+${c.codePointAt(0)!.toString(16).toUpperCase().padStart(4, "0")} in ${f.familyName}`);
      }
      await cdp.detach();
      expect(missing).toEqual([]);
    },
  );

  test("Chinese headings and body text are drawn in a font with its characters", async ({ context, exportServer }) => {
    const page = await context.newPage();
    await page.goto(`${exportServer.url}/settings/software?mock_language=zh`);
    await settle(page);
    const cdp = await context.newCDPSession(page);
    await cdp.send("DOM.enable");
    await cdp.send("CSS.enable");
    const { root } = await cdp.send("DOM.getDocument", { depth: -1 });
    // The shipped Simplified Chinese file, never the system's font of the same name.
    const fontsOf = async (selector: string) => {
      const { nodeId } = await cdp.send("DOM.querySelector", { nodeId: root.nodeId, selector });
      const { fonts } = await cdp.send("CSS.getPlatformFontsForNode", { nodeId });
      return fonts.map((f) => (f.isCustomFont ? f.familyName : `${f.familyName} (system)`));
    };
    expect(await page.locator('h1[aria-current="page"]').textContent()).toMatch(/[\u4e00-\u9fff]/);
    for (const selector of ['h1[aria-current="page"]', 'nav[aria-label="VEXA"] a'])
      expect(await fontsOf(selector), selector).toContain("Noto Sans CJK SC");
    await cdp.detach();
  });
});
