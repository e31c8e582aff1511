// The customisation page on the static export against the simulated back-end: the theme carousel
// and family regions with the undo toast, the mode lock, the colours, shape and size with their
// root attributes and local storage, the interface fonts with the add and remove flows, and
// screenshots at 1600×972.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { BrowserContext, Locator, Page } from "playwright-core";
import { describe, expect } from "vitest";
import { recordFigure, resultsDir, test } from "./harness";

const prefix = "vexa-simulated-backend:";

// Seeds local storage before the first load only (a test's own changes survive a reload).
async function open(
  context: BrowserContext,
  base: string,
  entries: Record<string, string> = {},
  colorScheme?: "light" | "dark",
  now?: Date,
): Promise<Page> {
  const page = await context.newPage();
  if (colorScheme) await page.emulateMedia({ colorScheme });
  if (now) await page.clock.setFixedTime(now);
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
  mkdirSync(resultsDir, { recursive: true });
  await page.evaluate(() => document.fonts.ready);
  await page.screenshot({ path: join(resultsDir, `customization-${name}-1600x972.png`), fullPage: true });
};
const themeDoc = (doc: Record<string, unknown>) => ({ "vexa-store:artwork_style_preferences": JSON.stringify(doc) });
const fontDoc = (doc: Record<string, unknown>) => ({ "vexa-store:font_preferences": JSON.stringify(doc) });
const rootAttr = (page: Page, name: string) => page.evaluate((n) => document.documentElement.getAttribute(n), name);
const stored = (page: Page, key: string) => page.evaluate((k) => localStorage.getItem(k), key);
const cardTexts = (scope: Locator) => scope.locator("[data-card-text]").allTextContents();
const logged = (page: Page) =>
  page.evaluate(() => (globalThis as { __VEXA_SIMULATED__?: { log: string[] } }).__VEXA_SIMULATED__?.log ?? []);

describe("customisation page", () => {
  test("figures: sections shown after both stores are ready, theme previews painted after the sections", async ({
    context,
    exportServer,
  }) => {
    const page = await context.newPage();
    await page.addInitScript(() => {
      const w = window as {
        __sectionsFrame?: number;
        __sectionsShown?: number;
        __previewsShown?: number;
        __previewCount?: number;
      };
      const ready = () => {
        const page = document.querySelector("[data-customization-page]");
        const add = Array.from(page?.querySelectorAll("button") ?? []).find((b) => b.textContent === "Add font");
        const theme = page?.querySelector('[data-card-key="tactical"]') as HTMLButtonElement | null;
        return (
          page !== null &&
          page.querySelectorAll("section").length >= 3 &&
          add !== undefined &&
          !add.disabled &&
          theme !== null &&
          !theme.disabled
        );
      };
      // Both figures end at a frame that shows the change, as the other pages' figures do. The
      // sections: the start of the first frame that holds them with the stores' values. The
      // previews: every picture of the theme row (each card's wordmark and artwork) is marked for
      // element timing, and so is a dot added in the same change as the ready sections; the
      // browser reports when each is on screen, and the figure is how much later than the
      // sections' frame the last preview picture was.
      const previews = () =>
        Array.from(document.querySelectorAll('[role="group"][aria-label="Themes"] :is(img, [class*="image"])'));
      const paints = new Map<Element, number>();
      new PerformanceObserver((list) => {
        for (const entry of list.getEntries() as PerformanceEntry[] &
          { element: Element | null; identifier: string; renderTime: number; loadTime: number }[]) {
          const at = entry.renderTime || entry.loadTime;
          if (entry.identifier === "sections-ready") w.__sectionsShown = at;
          else if (entry.element) paints.set(entry.element, at);
        }
        finish();
      }).observe({ type: "element", buffered: true });
      const finish = () => {
        if (w.__sectionsShown === undefined || w.__previewsShown !== undefined) return;
        const shown = previews();
        if (shown.length > 0 && shown.every((e) => paints.has(e))) {
          w.__previewsShown = Math.max(...shown.map((e) => paints.get(e)!));
          w.__previewCount = shown.length;
        }
      };
      let marked = false;
      new MutationObserver(() => {
        for (const e of previews())
          if (!e.hasAttribute("elementtiming")) e.setAttribute("elementtiming", "theme-preview");
        if (!marked && ready()) {
          marked = true;
          const dot = document.createElement("span");
          dot.textContent = ".";
          dot.setAttribute("elementtiming", "sections-ready");
          dot.style.cssText = "position:fixed;left:0;top:0;font-size:8px;pointer-events:none";
          document.body.append(dot);
          requestAnimationFrame(() => (w.__sectionsFrame = performance.now()));
        }
        finish();
      }).observe(document, { subtree: true, childList: true, attributes: true });
    });
    await page.goto(`${exportServer.url}/settings/customization`);
    await expect
      .poll(() => page.evaluate(() => (window as { __previewsShown?: number }).__previewsShown ?? null), {
        timeout: 30000,
      })
      .not.toBeNull();
    const figures = await page.evaluate(() => {
      const w = window as {
        __sectionsFrame?: number;
        __sectionsShown?: number;
        __previewsShown?: number;
        __previewCount?: number;
      };
      const ready = performance.getEntriesByName("vexa:customization-stores-ready")[0]!.startTime;
      return {
        sections: w.__sectionsFrame! - ready,
        previews: Math.max(0, w.__previewsShown! - w.__sectionsShown!),
        count: w.__previewCount!,
      };
    });
    // The standard card and every family card: one wordmark each, and an artwork for each family.
    expect(figures.count).toBeGreaterThanOrEqual(7);
    recordFigure("customization_sections_after_stores_ready_ms", Math.round(figures.sections * 10) / 10, "ms");
    recordFigure(
      "customization_theme_previews_painted_after_sections_ms",
      Math.round(figures.previews * 10) / 10,
      "ms",
    );
  });

  test("screenshots: standard look dark and light, the Tactical region open, an artwork style active", async ({
    context,
    exportServer,
  }) => {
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

  test("segmented choices: the indicator covers the checked segment from the first frame, glides to a keyboard change, and jumps when motion is off", async ({
    context,
    exportServer,
  }) => {
    const page = await open(context, exportServer.url);
    const mode = page.getByRole("radiogroup", { name: "Mode" });
    // Each change of the checked segment: whether the indicator was gliding as the change landed.
    await mode.evaluate((group) => {
      const w = window as { __glides?: boolean[] };
      w.__glides = [];
      new MutationObserver(() => {
        const indicator = group.querySelector("[data-segment-indicator]");
        if (indicator) w.__glides!.push(indicator.getAnimations().length > 0);
      }).observe(group, { subtree: true, attributeFilter: ["data-active"] });
    });
    const glides = () => page.evaluate(() => (window as { __glides?: boolean[] }).__glides);
    const placement = () =>
      mode.evaluate((group) => {
        const indicators = group.querySelectorAll("[data-segment-indicator]");
        const checked = group.querySelector<HTMLInputElement>("input:checked");
        const label = checked && group.querySelector(`label[for="${CSS.escape(checked.id)}"]`);
        if (indicators.length !== 1 || !label || indicators[0]!.getAnimations().length > 0) return null;
        const a = indicators[0]!.getBoundingClientRect();
        const b = label.getBoundingClientRect();
        return {
          value: checked.value,
          covers: [a.left - b.left, a.top - b.top, a.width - b.width, a.height - b.height].every(
            (d) => Math.abs(d) < 0.5,
          ),
        };
      });
    expect(await placement()).toEqual({ value: "system", covers: true });
    await mode.getByRole("radio", { name: "System" }).focus();
    await page.keyboard.press("ArrowRight");
    await expect.poll(() => rootAttr(page, "data-theme")).toBe("light");
    await expect.poll(placement).toEqual({ value: "light", covers: true });
    expect(await glides()).toEqual([true]);
    // With the interface's motion off the indicator moves at once.
    await page.evaluate(() => document.documentElement.setAttribute("data-transition", "none"));
    await page.keyboard.press("ArrowRight");
    await expect.poll(() => rootAttr(page, "data-theme")).toBe("dark");
    expect(await placement()).toEqual({ value: "dark", covers: true });
    expect(await glides()).toEqual([true, false]);
  });

  test("Tactical opens its region; Storm Sortie toasts, Undo restores the standard theme; Ember locks the mode, brand, neutral and shape", async ({
    context,
    exportServer,
  }) => {
    const page = await open(context, exportServer.url);
    const tactical = page.getByRole("button", { name: /^Tactical/ });
    expect(await tactical.getAttribute("aria-expanded")).toBe("false");
    await tactical.click();
    const region = page.getByRole("region", { name: "Tactical themes" });
    await expect
      .poll(() => cardTexts(region.getByRole("group", { name: "Tactical themes" })))
      .toEqual(["Smoke Breach3 tactical styles", "Storm Sortie3 tactical styles", "Night Vision3 tactical styles"]);
    await region.getByRole("button", { name: /^Storm Sortie/ }).click();
    const toast = page.getByRole("alert").filter({ hasText: "Theme set to Storm Sortie" });
    await toast.waitFor();
    // The toast closes itself a few seconds after it appears unless the pointer rests on it; it
    // stays under the pointer until its Undo, so the steps between press keys instead of clicking.
    await toast.hover();
    await expect.poll(() => rootAttr(page, "data-artwork-style")).toBe("storm-sortie/ember");
    await expect
      .poll(() => page.getByRole("group", { name: "Storm Sortie styles" }).getByRole("button").allTextContents())
      .toEqual(["Ember", "Tier One", "Night ops"]);
    expect(await page.getByRole("button", { name: "Ember", exact: true }).getAttribute("aria-pressed")).toBe("true");
    expect(await tactical.getAttribute("aria-pressed")).toBe("true");
    await expect.poll(() => cardTexts(tactical)).toEqual(["TacticalStorm Sortie · Ember"]);
    // The mode control is locked while the style is active.
    const mode = page.getByRole("radiogroup", { name: "Mode" });
    await page.getByText("Ember is always dark").waitFor();
    for (const radio of await mode.getByRole("radio").all()) expect(await radio.isDisabled()).toBe(true);
    await page.getByRole("button", { name: /^Colors, shape and size/ }).press("Enter");
    await expect.poll(() => page.getByText("Set by Ember", { exact: true }).count()).toBe(3);
    expect(await page.getByRole("button", { name: /^Brand color/ }).isDisabled()).toBe(true);
    expect(await page.getByRole("button", { name: /^Shape/ }).textContent()).toBe("Playful");
    await page.getByText("Ember sets the brand color, neutral color and shape").waitFor();

    // Another style, then Undo: back to the standard theme (not to the previous style).
    await page.getByRole("button", { name: "Night ops", exact: true }).press("Enter");
    await expect.poll(() => rootAttr(page, "data-artwork-style")).toBe("storm-sortie/night-ops");
    await toast.getByRole("button", { name: "Undo" }).click();
    await expect.poll(() => rootAttr(page, "data-artwork-style")).toBeNull();
    await expect
      .poll(() => page.getByRole("button", { name: /^VEXA Standard/ }).getAttribute("aria-pressed"))
      .toBe("true");
    // The region stays on the family the user opened; the standard card closes it.
    await page.getByRole("button", { name: /^VEXA Standard/ }).click();
    await expect.poll(() => region.count()).toBe(0);
    // Choosing the theme already active announces nothing.
    await expect.poll(() => page.getByRole("alert").filter({ hasText: "Theme set to" }).count()).toBe(0);
  });

  test("Motorsport chooses Golden Coast at once; Illustrated's region has letterings; the carousel steps end at either end", async ({
    context,
    exportServer,
  }) => {
    // In the knit season the theme row holds five families and overflows by more than one card.
    const page = await open(context, exportServer.url, {}, undefined, new Date(2026, 11, 20, 12));
    await page.getByRole("button", { name: /^Motorsport/ }).click();
    await page.getByRole("alert").filter({ hasText: "Theme set to Golden Coast" }).waitFor();
    await expect.poll(() => rootAttr(page, "data-artwork-style")).toBe("golden-coast/festival");
    expect(await page.getByRole("region", { name: "Motorsport themes" }).count()).toBe(0);
    expect(await cardTexts(page.getByRole("button", { name: /^Motorsport/ }))).toEqual(["MotorsportFestival"]);

    await page.getByRole("button", { name: /^Illustrated/ }).click();
    const region = page.getByRole("region", { name: "Illustrated themes" });
    await region.getByRole("button", { name: /^Sunset Spires/ }).click();
    await expect.poll(() => rootAttr(page, "data-artwork-lettering")).toBe("kalam");
    await region.getByRole("radiogroup", { name: "Lettering" }).getByText("Upright").click();
    await expect.poll(() => rootAttr(page, "data-artwork-lettering")).toBe("shantell");

    // The theme row overflows at 1600 px: a step is one card, previous is unavailable at the
    // start, next at the end.
    const previous = page.getByRole("button", { name: "Previous choices" }).first();
    const next = page.getByRole("button", { name: "Next choices" }).first();
    const row = page.getByRole("group", { name: "Themes", exact: true });
    await row.evaluate((el) => el.scrollTo({ left: 0, behavior: "instant" }));
    await expect.poll(() => previous.getAttribute("aria-disabled")).toBe("true");
    expect(await next.getAttribute("aria-disabled")).toBeNull();
    const pitch = await row.evaluate(
      (el) => el.children[1]!.getBoundingClientRect().left - el.children[0]!.getBoundingClientRect().left,
    );
    await next.click();
    await expect.poll(() => row.evaluate((el) => Math.round(el.scrollLeft))).toBe(Math.round(pitch));
    await row.evaluate((el) => el.scrollTo({ left: el.scrollWidth, behavior: "instant" }));
    await expect.poll(() => next.getAttribute("aria-disabled")).toBe("true");
    expect(await previous.getAttribute("aria-disabled")).toBeNull();
  });

  test("standard theme: Violet sets data-brand and local storage, System removes the stored mode, Reset restores every default; Tab never enters the closed rows", async ({
    context,
    exportServer,
  }) => {
    const page = await open(context, exportServer.url, themeDoc({ themeArtworkId: "night-vision" }));
    const disclosure = page.getByRole("button", { name: /^Colors, shape and size/ });
    // Closed: the next stop after the disclosure is outside the section.
    await disclosure.focus();
    await page.keyboard.press("Tab");
    expect(
      await page.evaluate(() => document.activeElement?.closest("section")?.textContent?.startsWith("Colors") ?? false),
    ).toBe(false);
    await disclosure.click();
    await page.getByRole("button", { name: "Reset", exact: true }).waitFor();
    await page.keyboard.press("Tab");
    expect(
      await page.evaluate(() => document.activeElement?.getAttribute("aria-labelledby")?.length ?? 0),
    ).toBeGreaterThan(0);

    await page.getByRole("button", { name: /^VEXA Standard/ }).click();
    await expect.poll(() => rootAttr(page, "data-artwork-style")).toBeNull();
    await page.getByRole("button", { name: /^Brand color/ }).click();
    await page.getByRole("menuitem", { name: "Violet" }).click();
    await expect.poll(() => rootAttr(page, "data-brand")).toBe("violet");
    expect(await stored(page, "data-brand")).toBe("violet");
    await page
      .getByRole("radiogroup", { name: /^Shape/ })
      .getByText("Sharp")
      .click();
    await page
      .getByRole("radiogroup", { name: /^Scaling/ })
      .getByText("110")
      .click();
    expect([await rootAttr(page, "data-border"), await stored(page, "data-scaling")]).toEqual(["sharp", "110"]);
    const mode = page.getByRole("radiogroup", { name: "Mode" });
    await mode.getByText("Light").click();
    await expect.poll(() => rootAttr(page, "data-theme")).toBe("light");
    expect(await stored(page, "data-theme")).toBe("light");
    await mode.getByText("System").click();
    await expect.poll(() => stored(page, "data-theme")).toBeNull();
    // A new page starts violet before any script of its own runs.
    const other = await context.newPage();
    await other.goto(`${exportServer.url}/vpn_tray`);
    expect(await rootAttr(other, "data-brand")).toBe("violet");
    await other.close();

    await page.getByRole("button", { name: /^Illustrated/ }).click();
    await page.getByRole("button", { name: /^Sunken Statue/ }).click();
    await expect.poll(() => rootAttr(page, "data-artwork-style")).not.toBeNull();
    await page.getByRole("button", { name: "Reset", exact: true }).click();
    await page.getByRole("alert").filter({ hasText: "Appearance settings restored to defaults" }).waitFor();
    await expect.poll(() => rootAttr(page, "data-artwork-style")).toBeNull();
    const attrs = await page.evaluate(() =>
      ["theme", "brand", "accent", "neutral", "border", "scaling", "transition", "solid", "solid-style", "surface"].map(
        (n) => [document.documentElement.getAttribute(`data-${n}`), localStorage.getItem(`data-${n}`)],
      ),
    );
    expect(attrs).toEqual([
      ["dark", "dark"],
      ["custom", "custom"],
      ["custom", "custom"],
      ["custom", "custom"],
      ["playful", "playful"],
      ["100", "100"],
      ["all", "all"],
      ["contrast", "contrast"],
      ["flat", "flat"],
      ["filled", "filled"],
    ]);
  });
});

const fontPath = "/artwork-styles/fonts/kalam-latin-400-normal.woff2";
const dialogAnswer = (path: string) => ({ [`${prefix}answer:plugin:dialog|open`]: JSON.stringify(path) });
const entry = (path: string, name: string | null) => ({ path, name, weightMin: 400, weightMax: 400, italic: false });
const fontFiles = [
  "/artwork-styles/fonts/kalam-latin-400-normal.woff2",
  "/artwork-styles/fonts/kalam-latin-700-normal.woff2",
  "/artwork-styles/fonts/share-tech-mono-latin-400-normal.woff2",
  "/artwork-styles/fonts/titillium-web-latin-300-normal.woff2",
  "/artwork-styles/fonts/titillium-web-latin-400-normal.woff2",
  "/artwork-styles/fonts/titillium-web-latin-700-normal.woff2",
];
const interfaceRule = (page: Page) =>
  page.evaluate(() => document.querySelector("style[data-interface-font]")?.textContent ?? null);
const fontGroup = (page: Page) => page.getByRole("group", { name: "Interface font" }).last();

describe("interface fonts", () => {
  test("an added font becomes the selected card and the interface font; failed copies toast by code", async ({
    context,
    exportServer,
  }) => {
    const page = await open(context, exportServer.url, {
      ...dialogAnswer(fontPath),
      [`${prefix}answer:copy_custom_font`]: JSON.stringify(entry(fontPath, "Test Sans")),
    });
    await page.getByRole("button", { name: "Add font" }).click();
    const card = fontGroup(page).getByRole("button", { name: "Test Sans", exact: true });
    await expect.poll(() => card.getAttribute("aria-pressed")).toBe("true");
    await expect.poll(() => interfaceRule(page)).toMatch(/--font-body: "VEXA Interface Font \d+", "VEXA Interface"/);
    await expect.poll(() => card.locator("[data-font-state]").getAttribute("data-font-state")).toBe("ready");
    expect(await page.getByRole("button", { name: "Default font" }).getAttribute("aria-pressed")).toBe("false");

    for (const [code, text] of [
      ["file_too_large", "This font is larger than 32 MB. Choose a smaller file."],
      ["unsupported_font", "This file isn't a supported font. Choose a TTF or OTF file."],
      ["font_without_letters", "This font has no regular letters, so text would be unreadable. Choose another font."],
      ["save_failed", "Failed to add the font. Please try again."],
    ] as const) {
      await page.evaluate(([k, v]) => localStorage.setItem(k, v), [`${prefix}fail:copy_custom_font`, code] as const);
      await page.getByRole("button", { name: "Add font" }).click();
      await page.getByRole("alert").filter({ hasText: text }).waitFor();
    }
    await expect
      .poll(async () => (await logged(page)).filter((l) => l.startsWith("Failed to add a font: ")).length)
      .toBe(4);
    expect(
      await fontGroup(page)
        .getByRole("button", { name: /^Remove/ })
        .count(),
    ).toBe(1);
  });

  test("a copy the webview cannot load is deleted again and never kept", async ({ context, exportServer }) => {
    // The export answers the page for an unknown file: the back-end would take it, the font sanitiser refuses it.
    const page = await open(context, exportServer.url, dialogAnswer("/not-really-a-font.ttf"));
    await page.getByRole("button", { name: "Add font" }).click();
    await page.getByRole("alert").filter({ hasText: "This font couldn't be loaded. Choose another font." }).waitFor();
    expect((await logged(page)).some((l) => l.startsWith("A new font could not be loaded: "))).toBe(true);
    expect(await stored(page, `${prefix}fonts`)).toBe("[]");
    expect(
      await fontGroup(page)
        .getByRole("button", { name: /^Remove/ })
        .count(),
    ).toBe(0);
    expect(await interfaceRule(page)).toBeNull();
  });

  test("six fonts disable Add font; removing the selected one from the keyboard moves the focus on and restores the standard face", async ({
    context,
    exportServer,
  }) => {
    const names = ["Alpha", "Bravo", "Charlie", "Delta", "Echo", null];
    const page = await open(
      context,
      exportServer.url,
      fontDoc({ customFonts: fontFiles.map((p, i) => entry(p, names[i] ?? null)), selectedFontPath: fontFiles[1] }),
    );
    await page.getByText("You can keep up to 6 of your own fonts. Remove one to add another.").waitFor();
    expect(await page.getByRole("button", { name: "Add font" }).isDisabled()).toBe(true);
    await fontGroup(page).getByRole("button", { name: "Your font", exact: true }).waitFor();
    await expect.poll(() => interfaceRule(page)).not.toBeNull();

    await page.getByRole("button", { name: "Remove Bravo" }).focus();
    await page.keyboard.press("Enter");
    await expect.poll(() => page.getByRole("button", { name: "Remove Bravo" }).count()).toBe(0);
    expect(await page.evaluate(() => document.activeElement?.getAttribute("aria-label"))).toBe("Charlie");
    await expect.poll(() => interfaceRule(page)).toBeNull();
    expect(await page.getByRole("button", { name: "Default font" }).getAttribute("aria-pressed")).toBe("true");
    expect(await page.getByRole("button", { name: "Add font" }).isDisabled()).toBe(false);
    // The last one: the focus goes to the one before; the only one left: to "Add font".
    await page.getByRole("button", { name: "Remove Your font" }).focus();
    await page.keyboard.press("Enter");
    await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute("aria-label"))).toBe("Echo");
    // A pointer press leaves the focus where the browser puts it.
    await page.getByRole("button", { name: "Remove Alpha" }).click();
    await expect.poll(() => page.getByRole("button", { name: "Remove Alpha" }).count()).toBe(0);
  });
});
