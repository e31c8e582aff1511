// The look engine against the real VEXA.exe: the theme and font stores through the shell's
// store sync (changes made from the vpn_tray window reach main as another window's would), the
// mode lock, a theme saved before the start on the first frame, a user's font copied by the
// program into its assets folder (and refused from anywhere else), and screenshots of "/" in the
// standard look and each family's first style.
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect } from "vitest";
import { hasVexaExe, noVexaReason, recordFigure, repoDir, resultsDir, test, type VexaApp } from "./harness";

// This build's release notes count as seen, so their dialog stays closed.
const version =
  /project\(vexa VERSION ([0-9.]+)/.exec(readFileSync(join(repoDir, "CMakeLists.txt"), "utf8"))?.[1] ?? "";

const rootState = (page: Page) =>
  page.evaluate(() => {
    const d = document.documentElement;
    const v = (n: string) => getComputedStyle(d).getPropertyValue(n).trim();
    return {
      style: d.getAttribute("data-artwork-style"),
      theme: d.getAttribute("data-theme"),
      page: v("--page-background"),
      body: v("--font-body"),
    };
  });

const patch = (page: Page, store: string, state: Record<string, unknown>) =>
  page.evaluate(([s, v]) => globalThis.__VEXA_BRIDGE__!.invoke("plugin:store-sync|patch", { store: s, state: v }), [
    store,
    state,
  ] as const);

async function windows(vexaApp: VexaApp) {
  const main = await vexaApp.open("/", "main");
  await main.getByRole("heading", { name: "Home" }).waitFor();
  const tray = await vexaApp.open("/vpn_tray", "vpn_tray");
  await tray.getByRole("heading", { name: "VEXA VPN" }).waitFor();
  return { main, tray };
}

describe.skipIf(!hasVexaExe)(
  `look engine on the real VEXA.exe${hasVexaExe ? "" : ` (skipped: ${noVexaReason})`}`,
  () => {
    describe("a seasonal theme saved before the program starts", () => {
      test.override({ vexaStores: { artwork_style_preferences: { themeArtworkId: "knit-sweater" } } });
      test("knit-sweater at 1 January 23:59:50: ten seconds later the standard theme, no reload, the store holds none", async ({
        context,
        vexaApp,
      }) => {
        const page = await context.newPage();
        await page.clock.install({ time: new Date(2027, 0, 1, 23, 59, 50) });
        await vexaApp.open("/", "main", page);
        await page.getByRole("heading", { name: "Home" }).waitFor();
        await expect.poll(async () => (await rootState(page)).style).toBe("knit-sweater/midnight");
        await page.evaluate(() => ((window as { loadMark?: number }).loadMark = 1));
        await page.clock.runFor(10_000);
        await expect.poll(async () => (await rootState(page)).style).toBeNull();
        expect(await page.evaluate(() => (window as { loadMark?: number }).loadMark)).toBe(1);
        const saved = () =>
          page.evaluate(() =>
            globalThis.__VEXA_BRIDGE__!.invoke("plugin:store-sync|load", { store: "artwork_style_preferences" }),
          );
        await expect.poll(async () => ((await saved()) as { themeArtworkId?: unknown }).themeArtworkId).toBeNull();
      });
    });

    describe("a theme saved before the program starts", () => {
      test.override({
        vexaStores: { artwork_style_preferences: { themeArtworkId: "smoke-breach", themeBlur: "off" } },
      });
      test("the main window's first painted frame has tier-one", async ({ context, vexaApp }) => {
        const page = await context.newPage();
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
        await vexaApp.open("/", "main", page);
        await page.getByRole("heading", { name: "Home" }).waitFor();
        expect(await page.evaluate(() => (window as { firstFrame?: unknown }).firstFrame)).toEqual({
          style: "smoke-breach/tier-one",
          theme: "dark",
          page: "#1b1d1e",
        });
        expect(
          await page.evaluate(() => (window as { __VEXA_FONT_BOOTSTRAP__?: unknown }).__VEXA_FONT_BOOTSTRAP__),
        ).toEqual({
          customFonts: null,
          selectedFontPath: null,
        });
        await expect
          .poll(() =>
            page.evaluate(() =>
              [...document.fonts].some((f) => f.family === "VEXA Titillium" && f.status === "loaded"),
            ),
          )
          .toBe(true);
        expect(await page.locator("nav[aria-label=VEXA] svg[data-icon]").first().getAttribute("data-icon-family")).toBe(
          "tactical",
        );
      });
    });

    test("smoke-breach from the store: tier-one in every new main window, Titillium, tactical icons", async ({
      vexaApp,
    }) => {
      const { main, tray } = await windows(vexaApp);
      await patch(tray, "artwork_style_preferences", { themeArtworkId: "smoke-breach" });
      await expect.poll(async () => (await rootState(main)).style).toBe("smoke-breach/tier-one");

      const second = await vexaApp.open("/", "main");
      await second.getByRole("heading", { name: "Home" }).waitFor();
      await expect.poll(async () => (await rootState(second)).style).toBe("smoke-breach/tier-one");
      expect(await rootState(second)).toMatchObject({ theme: "dark", page: "#1b1d1e" });
      await expect
        .poll(() =>
          second.evaluate(() =>
            [...document.fonts].some((f) => f.family === "VEXA Titillium" && f.status === "loaded"),
          ),
        )
        .toBe(true);
      expect(await second.locator("nav[aria-label=VEXA] svg[data-icon]").first().getAttribute("data-icon-family")).toBe(
        "tactical",
      );
    });

    test("a data-theme change from vpn_tray leaves main dark under the style; none restores the standard mode", async ({
      vexaApp,
    }) => {
      const { main, tray } = await windows(vexaApp);
      await patch(tray, "artwork_style_preferences", { themeArtworkId: "smoke-breach" });
      await expect.poll(async () => (await rootState(main)).style).toBe("smoke-breach/tier-one");
      await tray.evaluate(() => {
        localStorage.setItem("data-theme", "light");
        document.documentElement.setAttribute("data-theme", "light");
      });
      await main.evaluate(() => document.documentElement.setAttribute("data-theme", "light"));
      await expect.poll(async () => (await rootState(main)).theme).toBe("dark");
      expect((await rootState(main)).page).toBe("#1b1d1e");

      await patch(tray, "artwork_style_preferences", { themeArtworkId: null });
      await expect.poll(async () => (await rootState(main)).style).toBeNull();
      expect(await rootState(main)).toMatchObject({ theme: "light", page: "#f6f8fa" });
      expect(await main.evaluate(() => document.documentElement.style.length)).toBe(0);
    });

    test("a store naming nope and a foreign style loads as the standard theme; smoke-breach resolves to tier-one", async ({
      vexaApp,
    }) => {
      const { main, tray } = await windows(vexaApp);
      await patch(tray, "artwork_style_preferences", {
        themeArtworkId: "nope",
        styleByArtwork: { "smoke-breach": "linen" },
      });
      const fresh = await vexaApp.open("/", "main");
      await fresh.getByRole("heading", { name: "Home" }).waitFor();
      expect(await rootState(fresh)).toMatchObject({ style: null, page: "#0d1117" });
      await patch(tray, "artwork_style_preferences", { themeArtworkId: "smoke-breach" });
      await expect.poll(async () => (await rootState(fresh)).style).toBe("smoke-breach/tier-one");
      await expect.poll(async () => (await rootState(main)).style).toBe("smoke-breach/tier-one");
    });

    test("a font copied by copy_custom_font becomes the interface font; a style keeps its lettering; none removes rule and face", async ({
      vexaApp,
    }) => {
      const { main, tray } = await windows(vexaApp);
      const fonts = join(vexaApp.root, "drives/C/fonts");
      mkdirSync(fonts, { recursive: true });
      execFileSync("/usr/bin/python3", [join(__dirname, "fixtures/make_font.py"), join(fonts, "box.ttf"), "Box Test"]);
      const chosen = "C:\\fonts\\box.ttf";
      const entry = (await main.evaluate(
        (path) => globalThis.__VEXA_BRIDGE__!.invoke("copy_custom_font", { path }),
        chosen,
      )) as {
        path: string;
        name: string | null;
      };
      expect(entry).toMatchObject({ name: "Box Test", weightMin: 400, weightMax: 400, italic: false });
      expect(entry.path).toMatch(/\\VexaDigital\\assets\\custom_font_[^\\]+\.ttf$/);

      await patch(tray, "font_preferences", { customFonts: [entry], selectedFontPath: entry.path });
      await expect.poll(() => main.locator("style[data-interface-font]").count()).toBe(1);
      await expect.poll(async () => (await rootState(main)).body).toMatch(/^"VEXA Interface Font \d+"/);
      // Served from the assets folder through the host's asset path.
      await expect
        .poll(() =>
          main.evaluate(() =>
            [...document.fonts].some((f) => f.family.includes("VEXA Interface Font") && f.status === "loaded"),
          ),
        )
        .toBe(true);
      expect(vexaApp.log()).not.toContain("Failed to load the interface font: ");

      await patch(tray, "artwork_style_preferences", { themeArtworkId: "smoke-breach" });
      await expect.poll(async () => (await rootState(main)).style).toBe("smoke-breach/tier-one");
      expect((await rootState(main)).body).toMatch(/^"VEXA Titillium", "VEXA Interface"/);
      expect((await rootState(main)).body).not.toContain("VEXA Interface Font");
      const preview = await main.evaluate(() => {
        const e = document.createElement("div");
        e.setAttribute("data-interface-font-preview", "");
        document.body.appendChild(e);
        const value = getComputedStyle(e).getPropertyValue("--font-body").trim();
        e.remove();
        return value;
      });
      expect(preview).toMatch(/^"VEXA Interface Font \d+"/);

      await patch(tray, "font_preferences", { customFonts: [entry], selectedFontPath: null });
      await expect.poll(() => main.locator("style[data-interface-font]").count()).toBe(0);
      expect(await main.evaluate(() => [...document.fonts].some((f) => f.family.includes("VEXA Interface Font")))).toBe(
        false,
      );

      // The chosen file itself lies outside the assets folder: the host refuses it, the failure is
      // logged and the standard face stays.
      const stray = { ...entry, path: chosen, name: "Outside Test" };
      await patch(tray, "font_preferences", { customFonts: [entry, stray], selectedFontPath: stray.path });
      await expect.poll(() => vexaApp.log(), { timeout: 20000 }).toContain("Failed to load the interface font: ");
      const faces = () =>
        main.evaluate(() =>
          [...document.fonts].filter((f) => f.family.includes("VEXA Interface Font")).map((f) => f.status),
        );
      expect(await faces()).toEqual(["error"]);
    });

    describe("with the release notes seen", () => {
      test.override({ vexaStores: { release_notes: { lastSeenVersion: version } } });
      test("figure: a theme chosen on the customisation page reaches the root before the next frame", async ({
        vexaApp,
      }) => {
        const page = await vexaApp.open("/settings/customization", "main");
        const motorsport = page.getByRole("button", { name: /^Motorsport/ });
        await expect.poll(() => motorsport.isEnabled(), { timeout: 20000 }).toBe(true);
        // The click (which calls chooseTheme at once); the moment the root's attribute is set; the
        // end of the click's task (when the mutation is delivered); and whether the root had changed
        // when the first frame after the click was about to be drawn.
        await page.evaluate(() => {
          const marks = ((window as { lookMarks?: Record<string, number> }).lookMarks = {} as Record<string, number>);
          document.addEventListener(
            "click",
            () => {
              marks.click = performance.now();
              requestAnimationFrame(() => (marks.changedByNextFrame = marks.taskEnd === undefined ? 0 : 1));
            },
            { capture: true, once: true },
          );
          const setAttribute = Element.prototype.setAttribute;
          Element.prototype.setAttribute = function (name: string, value: string) {
            if (name === "data-artwork-style" && this === document.documentElement) marks.set ??= performance.now();
            return setAttribute.call(this, name, value);
          };
          new MutationObserver(() => {
            if (document.documentElement.hasAttribute("data-artwork-style")) marks.taskEnd ??= performance.now();
          }).observe(document.documentElement, { attributes: true, attributeFilter: ["data-artwork-style"] });
        });
        await motorsport.click();
        await expect.poll(async () => (await rootState(page)).style).toBe("golden-coast/festival");
        const marks = () => page.evaluate(() => (window as { lookMarks?: Record<string, number> }).lookMarks!);
        await expect.poll(async () => (await marks()).changedByNextFrame).toBeDefined();
        const { click, set, taskEnd, changedByNextFrame } = await marks();
        expect(set).toBeGreaterThanOrEqual(click!);
        expect(changedByNextFrame).toBe(1);
        recordFigure("look_choose_theme_to_attribute_ms", Math.round((set! - click!) * 10) / 10, "ms");
        recordFigure("look_choose_theme_task_ms", Math.round((taskEnd! - click!) * 10) / 10, "ms");
      });

      // Each family's first style and the standard look both ways. Every page of the test, the tray
      // that writes the store too, runs at a time in the knit season, so no window drops knit.
      const inSeason = new Date(2026, 11, 20, 12);
      const looks: [string, string | null, "dark" | "light"][] = [
        ["standard-dark", null, "dark"],
        ["standard-light", null, "light"],
        ["illustrated-sunset-spires-light", "sunset-spires", "light"],
        ["illustrated-sunset-spires-dark", "sunset-spires", "dark"],
        ["tactical-smoke-breach", "smoke-breach", "dark"],
        ["motorsport-golden-coast", "golden-coast", "dark"],
        ["knit-knit-sweater", "knit-sweater", "light"],
      ];
      test("/ at 1600x972 in the standard look and under each family's first style", async ({ context, vexaApp }) => {
        mkdirSync(resultsDir, { recursive: true });
        const tray = await context.newPage();
        await tray.clock.setFixedTime(inSeason);
        await vexaApp.open("/vpn_tray", "vpn_tray", tray);
        await tray.getByRole("heading", { name: "VEXA VPN" }).waitFor();
        for (const [name, id, mode] of looks) {
          await patch(tray, "artwork_style_preferences", { themeArtworkId: id });
          const page = await context.newPage();
          await page.clock.setFixedTime(inSeason);
          // The final frame of every count-up and transition.
          await page.emulateMedia({ reducedMotion: "reduce" });
          await page.addInitScript((m) => localStorage.setItem("data-theme", m), mode);
          await vexaApp.open("/", "main", page);
          await page.getByRole("heading", { name: "Home" }).waitFor();
          await expect
            .poll(async () => (await rootState(page)).style)
            .toSatisfy((s) => (id ? String(s).startsWith(`${id}/`) : s === null));
          await page.evaluate(() => document.fonts.ready);
          await page.screenshot({ path: join(resultsDir, `vexa_look_home-${name}-1600x972.png`) });
          await page.close();
        }
      });
    });
  },
);
