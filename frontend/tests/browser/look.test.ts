// The look engine on the static export against the simulated back-end: artwork themes from the
// start-up bootstrap and from the theme store, the mode lock, the season boundary, cleaning,
// the interface font, and screenshots of "/" in the standard look and each family's first style.
// Preference documents live in local storage ("vexa-store:" + name) outside the shell; a change
// made from another page of the same context reaches the window as the shell's sync would.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { BrowserContext, Page } from "playwright-core";
import { describe, expect } from "vitest";
import { recordFigure, resultsDir, test } from "./harness";

const themeDoc = "vexa-store:artwork_style_preferences";
const fontDoc = "vexa-store:font_preferences";

// What the root looks like: the artwork attributes, the mode and a few variables.
const root = (page: Page) =>
  page.evaluate(() => {
    const d = document.documentElement;
    const v = (n: string) => getComputedStyle(d).getPropertyValue(n).trim();
    return {
      style: d.getAttribute("data-artwork-style"),
      language: d.getAttribute("data-artwork-language"),
      lettering: d.getAttribute("data-artwork-lettering"),
      theme: d.getAttribute("data-theme"),
      page: v("--page-background"),
      body: v("--font-body"),
      inline: d.style.length,
    };
  });

// Seeds local storage before the first load only (later changes of the test survive reloads).
async function seeded(context: BrowserContext, entries: Record<string, unknown>, bootstrap?: unknown): Promise<Page> {
  const page = await context.newPage();
  await page.addInitScript(
    ([e, b]) => {
      if (b !== undefined) (window as { __VEXA_ARTWORK_BOOTSTRAP__?: unknown }).__VEXA_ARTWORK_BOOTSTRAP__ = b;
      if (sessionStorage.getItem("look-test-seeded")) return;
      sessionStorage.setItem("look-test-seeded", "1");
      for (const [k, v] of Object.entries(e)) localStorage.setItem(k, JSON.stringify(v));
    },
    [entries, bootstrap] as const,
  );
  return page;
}

// Writes a document from another page, as another window's change arrives.
async function writeElsewhere(context: BrowserContext, base: string, key: string, value: unknown) {
  const other = await context.newPage();
  await other.goto(`${base}/ci-lingui`);
  await other.evaluate(([k, v]) => localStorage.setItem(k, JSON.stringify(v)), [key, value] as const);
  await other.close();
}

const homeReady = (page: Page) => page.getByRole("heading", { name: "Home" }).waitFor();

describe("artwork themes", () => {
  test("a bootstrap with smoke-breach: tier-one on the first painted frame, Titillium loaded, tactical icons", async ({
    context,
    exportServer,
  }) => {
    const page = await seeded(
      context,
      {},
      { themeArtworkId: "smoke-breach", styleByArtwork: null, letteringByLanguage: "{}" },
    );
    await page.addInitScript(() => {
      requestAnimationFrame(() => {
        const d = document.documentElement;
        (window as { firstFrame?: unknown }).firstFrame = {
          style: d.getAttribute("data-artwork-style"),
          theme: d.getAttribute("data-theme"),
          page: getComputedStyle(d).getPropertyValue("--page-background").trim(),
        };
      });
    });
    await page.goto(exportServer.url);
    await homeReady(page);
    expect(await page.evaluate(() => (window as { firstFrame?: unknown }).firstFrame)).toEqual({
      style: "smoke-breach/tier-one",
      theme: "dark",
      page: "#1b1d1e",
    });
    expect(await root(page)).toMatchObject({
      style: "smoke-breach/tier-one",
      language: "tactical",
      lettering: "titillium",
      theme: "dark",
      page: "#1b1d1e",
    });
    await expect
      .poll(() =>
        page.evaluate(
          () =>
            document.fonts.check('16px "VEXA Titillium"') &&
            [...document.fonts].some((f) => f.family === "VEXA Titillium" && f.status === "loaded"),
        ),
      )
      .toBe(true);
    const families = await page
      .locator("nav[aria-label=VEXA] svg[data-icon]")
      .evaluateAll((els) => [...new Set(els.map((e) => e.getAttribute("data-icon-family")))]);
    expect(families).toEqual(["tactical"]);
    // The chart definitions tier-one's hatching needs.
    expect(await page.locator("#artwork-hatch-lines").count()).toBe(1);
    expect(await page.locator("mask#artwork-hatch").count()).toBe(1);
  });

  test("pictures and lettering fonts load only for the look shown", async ({ context, exportServer }) => {
    const requested = (page: Page) =>
      page.evaluate(() =>
        performance
          .getEntriesByType("resource")
          .map((e) => new URL(e.name).pathname)
          .filter((p) => p.startsWith("/premium-backgrounds/") || p.startsWith("/artwork-styles/"))
          .sort(),
      );
    const settled = (page: Page) =>
      page.evaluate(() =>
        document.fonts.ready.then(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))),
      );

    const standard = await context.newPage();
    await standard.goto(exportServer.url);
    await homeReady(standard);
    await settled(standard);
    expect(await requested(standard)).toEqual([]);

    const styled = await seeded(context, {}, { themeArtworkId: "smoke-breach" });
    await styled.goto(exportServer.url);
    await homeReady(styled);
    await expect.poll(() => requested(styled)).toContain("/premium-backgrounds/smoke-breach.webp");
    await settled(styled);
    const paths = await requested(styled);
    expect(paths.filter((p) => p.startsWith("/premium-backgrounds/"))).toEqual([
      "/premium-backgrounds/smoke-breach.webp",
    ]);
    const fonts = paths.filter((p) => p.startsWith("/artwork-styles/fonts/"));
    expect(fonts.length).toBeGreaterThan(0);
    expect(fonts.filter((p) => !/\/(titillium-web|share-tech-mono)-/.test(p))).toEqual([]);
  });

  test("the mode stays the style's while active; choosing none restores the values and the standard mode", async ({
    context,
    exportServer,
  }) => {
    const page = await seeded(context, { [themeDoc]: { themeArtworkId: "smoke-breach" } });
    await page.goto(exportServer.url);
    await homeReady(page);
    await expect.poll(async () => (await root(page)).style).toBe("smoke-breach/tier-one");
    const before = await page.evaluate(() => document.documentElement.style.getPropertyValue("--page-background"));
    expect(before).toBe("#1b1d1e");

    // The VPN tray window changes the standard mode to light.
    const tray = await context.newPage();
    await tray.goto(`${exportServer.url}/vpn_tray`);
    await expect.poll(async () => (await root(tray)).style).toBe("smoke-breach/tier-one");
    await tray.evaluate(() => localStorage.setItem("data-theme", "light"));
    await page.evaluate(() => document.documentElement.setAttribute("data-theme", "light"));
    await expect.poll(async () => (await root(page)).theme).toBe("dark");
    expect((await root(page)).page).toBe("#1b1d1e");

    // The standard theme again: every property removed, the standard mode (now light) back.
    await writeElsewhere(context, exportServer.url, themeDoc, { themeArtworkId: null });
    await expect.poll(async () => (await root(page)).style).toBeNull();
    expect(await root(page)).toMatchObject({
      language: null,
      lettering: null,
      theme: "light",
      page: "#f6f8fa",
      inline: 0,
    });
    expect((await root(page)).body).toMatch(/^"VEXA Interface"/);
  });

  test("knit-sweater at 1 January 23:59:50: ten seconds later the standard theme, no reload, the store holds none", async ({
    context,
    exportServer,
  }) => {
    const page = await seeded(context, { [themeDoc]: { themeArtworkId: "knit-sweater" } });
    await page.clock.install({ time: new Date(2027, 0, 1, 23, 59, 50) });
    await page.goto(exportServer.url);
    await homeReady(page);
    await expect.poll(async () => (await root(page)).style).toBe("knit-sweater/midnight");
    await page.evaluate(() => ((window as { loadMark?: number }).loadMark = 1));
    await page.clock.runFor(10_000);
    await expect.poll(async () => (await root(page)).style).toBeNull();
    expect(await page.evaluate(() => (window as { loadMark?: number }).loadMark)).toBe(1);
    await expect
      .poll(() => page.evaluate((k) => JSON.parse(localStorage.getItem(k) ?? "{}").themeArtworkId, themeDoc))
      .toBeNull();
  });

  test("a store naming an unknown background and a foreign style loads as the standard theme; smoke-breach then resolves to tier-one", async ({
    context,
    exportServer,
  }) => {
    const page = await seeded(context, {
      [themeDoc]: { themeArtworkId: "nope", styleByArtwork: { "smoke-breach": "linen" } },
    });
    // Marks when the store's document changes and when the root's style attribute follows.
    await page.addInitScript((key) => {
      const marks = ((window as { lookMarks?: Record<string, number> }).lookMarks = {} as Record<string, number>);
      addEventListener("storage", (e) => {
        if (e.key === key) marks.store = performance.now();
      });
      new MutationObserver(() => {
        if (document.documentElement.hasAttribute("data-artwork-style")) marks.attribute ??= performance.now();
      }).observe(document, { attributes: true, subtree: true, attributeFilter: ["data-artwork-style"] });
    }, themeDoc);
    await page.goto(exportServer.url);
    await homeReady(page);
    expect(await root(page)).toMatchObject({ style: null, theme: "dark", page: "#0d1117" });
    await writeElsewhere(context, exportServer.url, themeDoc, {
      themeArtworkId: "smoke-breach",
      styleByArtwork: { "smoke-breach": "linen" },
    });
    await expect.poll(async () => (await root(page)).style).toBe("smoke-breach/tier-one");
    const marks = await page.evaluate(() => (window as { lookMarks?: Record<string, number> }).lookMarks!);
    recordFigure("look_store_change_to_attribute_ms", Math.round((marks.attribute! - marks.store!) * 10) / 10, "ms");
  });

  test("a remembered light style sets the light mode and sketch icons", async ({ context, exportServer }) => {
    const page = await seeded(context, {
      [themeDoc]: { themeArtworkId: "sunset-spires", styleByArtwork: { "sunset-spires": "canyon-comic" } },
    });
    await page.goto(exportServer.url);
    await homeReady(page);
    await expect.poll(async () => (await root(page)).style).toBe("sunset-spires/canyon-comic");
    expect(await root(page)).toMatchObject({ theme: "light", page: "#fbf1e1", lettering: "kalam" });
    expect(await page.locator("nav[aria-label=VEXA] svg[data-icon]").first().getAttribute("data-icon-family")).toBe(
      "sketch",
    );
    expect(await page.locator("filter#artwork-sketch").count()).toBe(1);
    // The window buttons sit on the picture: drawn in the style's ink, not the standard muted grey.
    const colours = await page.evaluate(() => {
      const probe = document.createElement("span");
      probe.style.color = "var(--artwork-ink)";
      document.body.appendChild(probe);
      const ink = getComputedStyle(probe).color;
      probe.remove();
      const buttons = [...document.querySelectorAll("[data-drag-region] button")].map((b) => getComputedStyle(b).color);
      return { ink, buttons };
    });
    expect(colours.buttons).toEqual([colours.ink, colours.ink, colours.ink]);
  });
});

describe("interface font", () => {
  // A font file the export serves; outside the shell a path is its own address.
  const fontPath = "/artwork-styles/fonts/kalam-latin-400-normal.woff2";
  const entry = { path: fontPath, name: "Kalam copy", weightMin: 400, weightMax: 400, italic: false };

  test("the selected font is the interface font; under a style only the preview uses it; none removes the rule", async ({
    context,
    exportServer,
  }) => {
    const page = await seeded(context, { [fontDoc]: { customFonts: [entry], selectedFontPath: fontPath } });
    await page.goto(exportServer.url);
    await homeReady(page);
    await expect.poll(() => page.locator("style[data-interface-font]").count()).toBe(1);
    await expect.poll(async () => (await root(page)).body).toMatch(/^"VEXA Interface Font \d+", "VEXA Interface"/);
    await expect
      .poll(() =>
        page.evaluate(() =>
          [...document.fonts].some((f) => f.family.includes("VEXA Interface Font") && f.status === "loaded"),
        ),
      )
      .toBe(true);
    // The code font stays.
    expect(
      await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue("--font-code").trim()),
    ).toMatch(/^"VEXA Mono"/);

    await writeElsewhere(context, exportServer.url, themeDoc, { themeArtworkId: "smoke-breach" });
    await expect.poll(async () => (await root(page)).style).toBe("smoke-breach/tier-one");
    // The lettering, then the standard faces: the user's font is no fallback under a style.
    expect((await root(page)).body).toMatch(/^"VEXA Titillium", "VEXA Interface"/);
    expect((await root(page)).body).not.toContain("VEXA Interface Font");
    const preview = await page.evaluate(() => {
      const e = document.createElement("div");
      e.setAttribute("data-interface-font-preview", "");
      document.body.appendChild(e);
      const value = getComputedStyle(e).getPropertyValue("--font-body").trim();
      e.remove();
      return value;
    });
    expect(preview).toMatch(/^"VEXA Interface Font \d+"/);

    await writeElsewhere(context, exportServer.url, fontDoc, { customFonts: [entry], selectedFontPath: null });
    await expect.poll(() => page.locator("style[data-interface-font]").count()).toBe(0);
    expect(await page.evaluate(() => [...document.fonts].some((f) => f.family.includes("VEXA Interface Font")))).toBe(
      false,
    );
  });

  test("a font that cannot load is logged and leaves the standard face; the page is still shown", async ({
    context,
    exportServer,
  }) => {
    const broken = { ...entry, path: "C:\\Windows\\Fonts\\elsewhere.ttf" };
    const page = await seeded(context, { [fontDoc]: { customFonts: [broken], selectedFontPath: broken.path } });
    await page.goto(exportServer.url);
    await homeReady(page);
    await expect
      .poll(() =>
        page.evaluate(() => (globalThis as { __VEXA_SIMULATED__?: { log: string[] } }).__VEXA_SIMULATED__?.log ?? []),
      )
      .toContainEqual(expect.stringMatching(/^Failed to load the interface font: /));
    expect(await page.evaluate(() => document.fonts.check('16px "VEXA Interface"'))).toBe(true);
  });
});

describe("screenshots", () => {
  const looks: [string, string | null, Date][] = [
    ["standard", null, new Date(2026, 5, 1, 12)],
    ["illustrated-sunset-spires", "sunset-spires", new Date(2026, 5, 1, 12)],
    ["tactical-smoke-breach", "smoke-breach", new Date(2026, 5, 1, 12)],
    ["motorsport-golden-coast", "golden-coast", new Date(2026, 5, 1, 12)],
    ["knit-knit-sweater", "knit-sweater", new Date(2026, 11, 20, 12)],
  ];
  test("/ at 1600x972 in the standard look and each family's first style", async ({ context, exportServer }) => {
    mkdirSync(resultsDir, { recursive: true });
    for (const [name, id, now] of looks) {
      const page = await context.newPage();
      await page.clock.setFixedTime(now);
      await page.addInitScript(
        (b) => ((window as { __VEXA_ARTWORK_BOOTSTRAP__?: unknown }).__VEXA_ARTWORK_BOOTSTRAP__ = b),
        { themeArtworkId: id },
      );
      const start = Date.now();
      await page.goto(exportServer.url);
      await homeReady(page);
      await page.evaluate(() => document.fonts.ready);
      if (id) expect((await root(page)).style).toMatch(new RegExp(`^${id}/`));
      else expect((await root(page)).style).toBeNull();
      if (id === "smoke-breach") recordFigure("look_home_ready_with_style_ms", Date.now() - start, "ms");
      await page.screenshot({ path: join(resultsDir, `look_home-${name}-1600x972.png`) });
      await page.close();
    }
  });
});
