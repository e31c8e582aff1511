// The game overlay page on the static export against the simulated back-end: items added,
// reordered by keyboard, labelled and tied to a running game; the custom style, font size,
// orientation and position; the hotkey row with a refusal; the option store's failure; and
// screenshots in both themes.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { BrowserContext, Page } from "playwright-core";
import { describe, expect } from "vitest";
import { catalogueText } from "./catalogue";
import { recordFigure, resultsDir, test } from "./harness";
import { seededPage } from "./liveBoostSteps";
import { keyboardMoveToTop, pressCombination, settled, type Item } from "./overlaySteps";

const prefix = "vexa-simulated-backend:";
const option = (key: string) => `${prefix}option:${key}`;

const twoItems: Item[] = [
  { id: 101, label: "Frames", data_source: "Fps", index: 0 },
  { id: 102, label: "CPU", data_source: "CpuLoad", index: 1 },
];

async function openOverlay(
  context: BrowserContext,
  url: string,
  seed: Record<string, unknown> = {},
  query = "",
): Promise<Page> {
  const page = await seededPage(context, `${url}/more/game-overlay${query}`, {
    "vexa-store:release_notes": { lastSeenVersion: "0.0.0-simulated" },
    ...seed,
  });
  await page.locator('[data-page="game-overlay"]').waitFor();
  return page;
}

const stored = (page: Page, key: string) =>
  page.evaluate((k) => JSON.parse(localStorage.getItem(k) ?? "null") as unknown, option(key));
const storedItems = async (page: Page) => ((await stored(page, "overlayItems")) ?? []) as Item[];
const rows = (page: Page) => page.locator("[data-item-id]");
// A closing menu gives the focus back to its button 10 ms after it closes; a key the test presses
// elsewhere before that return can lose its focus to the button. The test goes on once the focus
// is back.
const choose = async (page: Page, row: string, entry: string) => {
  const button = page.getByRole("button", { name: new RegExp(`^${row}`) });
  await button.click();
  await page.getByRole("menuitem", { name: entry }).click();
  await page.getByRole("menu").waitFor({ state: "hidden" });
  await expect.poll(() => button.evaluate((b) => b === document.activeElement)).toBe(true);
};

describe("game overlay page", () => {
  test("three quick adds, a keyboard drag of the last onto the first, a label stored on blur", async ({
    context,
    exportServer,
  }) => {
    const page = await openOverlay(context, exportServer.url, { [option("overlayItems")]: twoItems });
    await expect.poll(() => rows(page).count()).toBe(2);
    const add = page.getByRole("button", { name: "Add element" });
    await add.click();
    await add.click();
    await add.click();
    await expect.poll(async () => (await storedItems(page)).map((i) => i.index)).toEqual([0, 1, 2, 3, 4]);
    const added = (await storedItems(page)).slice(2);
    expect(
      added.every(
        (i) =>
          i.label === "" && i.data_source === "Fps" && Number.isInteger(i.id) && i.id >= -(2 ** 31) && i.id < 2 ** 31,
      ),
    ).toBe(true);
    await expect.poll(() => rows(page).count()).toBe(5);

    const lastId = added[2]!.id;
    await keyboardMoveToTop(page, rows(page).nth(4).getByRole("button", { name: "Drag to reorder" }), 5);
    await expect
      .poll(async () => (await storedItems(page)).sort((a, b) => a.index - b.index).map((i) => i.id))
      .toEqual([lastId, 101, 102, added[0]!.id, added[1]!.id]);
    expect(await rows(page).first().getAttribute("data-item-id")).toBe(String(lastId));

    const label = page.getByRole("textbox", { name: "Item 2: Label" });
    await label.fill("Frame rate");
    await label.press("Enter");
    await expect.poll(async () => (await storedItems(page)).find((i) => i.id === 101)?.label).toBe("Frame rate");
  });

  test("a refused label goes back with Update failed; a later success hides it", async ({ context, exportServer }) => {
    const page = await openOverlay(context, exportServer.url, {
      [option("overlayItems")]: twoItems,
      [`${prefix}fail:update_overlay_item`]: "overlay is busy",
    });
    const label = page.getByRole("textbox", { name: "Item 1: Label" });
    await label.fill("Renamed");
    await label.blur();
    await page.getByRole("alert").filter({ hasText: "Update failed" }).waitFor();
    expect(await label.inputValue()).toBe("Frames");
    await page.evaluate((k) => localStorage.removeItem(k), `${prefix}fail:update_overlay_item`);
    await label.fill("Renamed");
    await label.blur();
    await expect.poll(async () => (await storedItems(page))[0]?.label).toBe("Renamed");
    await expect.poll(() => page.getByText("Update failed").count()).toBe(0);
  });

  test("an FPS item's game: waiting without games, then chosen among the running ones", async ({
    context,
    exportServer,
  }) => {
    const page = await openOverlay(context, exportServer.url, { [option("overlayItems")]: twoItems });
    const game = page.getByRole("button", { name: "Game: Waiting for game data" });
    await game.waitFor();
    expect(await game.isDisabled()).toBe(true);
    expect(
      await rows(page)
        .nth(1)
        .getByRole("button", { name: /^Game:/ })
        .count(),
    ).toBe(0);

    await page.evaluate(() => {
      const running = { "b.exe": { title: "B", creation_time: null }, "a.exe": { title: "A", creation_time: null } };
      (
        globalThis as { __VEXA_SIMULATED__?: { emit(e: string, p: unknown, t: string | null): void } }
      ).__VEXA_SIMULATED__!.emit("games_update", running, null);
    });
    await page.getByRole("button", { name: "Game: Select game" }).click();
    expect(await page.getByRole("menuitem").allTextContents()).toEqual(["a.exe", "b.exe"]);
    await page.getByRole("menuitem", { name: "b.exe" }).click();
    await page.getByRole("button", { name: "Game: b.exe" }).waitFor();
    expect(await page.evaluate((k) => localStorage.getItem(k), `${prefix}overlay:games`)).toBe('{"101":"b.exe"}');
  });

  test("Custom style, a typed background, font size, orientation and two arrow steps kept across a reload", async ({
    context,
    exportServer,
  }) => {
    const page = await openOverlay(context, exportServer.url);
    expect(await page.getByRole("textbox", { name: "Background Color" }).count()).toBe(0);
    await choose(page, "Overlay style", "Custom");
    const background = page.getByRole("textbox", { name: "Background Color" });
    expect(await background.inputValue()).toBe("rgba(0, 0, 0, 0.490)");
    await background.fill("rgba(255, 0, 0, 50%)");
    await background.press("Enter");
    await expect.poll(() => stored(page, "overlayBackgroundColor")).toBe(2164195328);
    // The field shows the stored colour once the page has taken it (after the write).
    await expect.poll(() => background.inputValue()).toBe("rgba(255, 0, 0, 0.502)");
    await background.fill("#fff");
    await background.blur();
    expect(await background.inputValue()).toBe("rgba(255, 0, 0, 0.502)");
    expect(await stored(page, "overlayBackgroundColor")).toBe(2164195328);

    await choose(page, "Font size", "20px");
    await expect.poll(() => stored(page, "overlayFontHeight")).toBe(20);
    await choose(page, "Orientation", "Horizontal");
    await expect.poll(() => stored(page, "overlayVertical")).toBe(false);
    expect(await stored(page, "overlayStyle")).toBe("Custom");

    const marker = page.getByRole("slider", { name: "Overlay position marker" });
    await marker.press("ArrowRight");
    await marker.press("ArrowRight");
    await expect.poll(() => stored(page, "overlayX")).toBe(0.1);
    await page.reload();
    await expect
      .poll(() => page.getByRole("slider", { name: "Overlay position marker" }).getAttribute("aria-valuetext"))
      .toBe("x 10%, y 0%");
    expect(await page.getByRole("button", { name: /^Font size/ }).textContent()).toContain("20px");
  });

  test("the style names follow the page's language, and a choice still stores the profile the service knows", async ({
    context,
    exportServer,
  }) => {
    const page = await openOverlay(context, exportServer.url, {}, "?mock_language=de");
    const styles = ["goStyleDefault", "goStyleMinimal", "goStyleColorful", "goStyleCustom"] as const;
    const button = page.getByRole("button", { name: new RegExp(`^${catalogueText("de", "goStyle")}`) });
    await expect.poll(() => button.textContent()).toContain(catalogueText("de", "goStyleDefault"));
    await button.click();
    expect(await page.getByRole("menuitem").allTextContents()).toEqual(styles.map((s) => catalogueText("de", s)));
    await page.getByRole("menuitem", { name: catalogueText("de", "goStyleColorful") }).click();
    await expect.poll(() => stored(page, "overlayStyle")).toBe("Colorful");
    await expect.poll(() => button.textContent()).toContain("Farbenfroh");

    // Another window chooses French: the shown style follows, the stored profile stays.
    await page.evaluate(() =>
      (
        globalThis as { __VEXA_SIMULATED__?: { writeOption(k: string, v: unknown): void } }
      ).__VEXA_SIMULATED__!.writeOption("language", "Français"),
    );
    await expect.poll(() => page.evaluate(() => document.documentElement.lang)).toBe("fr");
    await expect
      .poll(() => page.getByRole("button", { name: new RegExp(`^${catalogueText("fr", "goStyle")}`) }).textContent())
      .toContain(catalogueText("fr", "goStyleColorful"));
    expect(await stored(page, "overlayStyle")).toBe("Colorful");
  });

  test("the marker follows the pointer it captured, held inside the preview; snapping sends corners", async ({
    context,
    exportServer,
  }) => {
    const page = await openOverlay(context, exportServer.url);
    const preview = (await page.getByRole("group", { name: "Overlay position preview" }).boundingBox())!;
    const marker = page.getByRole("slider", { name: "Overlay position marker" });
    const start = (await marker.boundingBox())!;
    await page.mouse.move(start.x + 2, start.y + 2);
    await page.mouse.down();
    await page.mouse.move(preview.x + preview.width * 0.25, preview.y + preview.height * 0.5, { steps: 4 });
    await page.mouse.move(preview.x + preview.width + 200, preview.y - 50, { steps: 4 });
    await page.mouse.up();
    await expect.poll(async () => [await stored(page, "overlayX"), await stored(page, "overlayY")]).toEqual([1, 0]);
    await page.getByRole("switch", { name: "Snap to corners" }).click({ force: true });
    await marker.press("ArrowDown");
    await expect.poll(async () => [await stored(page, "overlayX"), await stored(page, "overlayY")]).toEqual([1, 1]);
    await marker.press("ArrowLeft");
    await expect.poll(() => marker.getAttribute("aria-valuetext")).toBe("x 0%, y 100%");
  });

  test("the hotkey row stores an accepted combination and shows a refusal with Rejected", async ({
    context,
    exportServer,
  }) => {
    const page = await openOverlay(context, exportServer.url);
    const hotkey = page.getByRole("button", { name: "Overlay hotkey" });
    expect(await hotkey.textContent()).toContain("Ctrl+Shift+Y");
    await hotkey.click();
    await pressCombination(page, "Control", "Shift", "KeyO");
    await expect.poll(() => stored(page, "overlayKeybind")).toBe("Ctrl+Shift+KeyO");
    expect(await hotkey.textContent()).toContain("Ctrl+Shift+O");

    await page.evaluate((k) => localStorage.setItem(k, "overlay_unavailable"), `${prefix}fail:register_hotkey`);
    await hotkey.click();
    await pressCombination(page, "Control", "KeyK");
    await page.getByRole("alert").filter({ hasText: "The overlay is unavailable. Try again in a moment" }).waitFor();
    expect(await hotkey.textContent()).toContain("Rejected");
    expect(await hotkey.textContent()).toContain("Ctrl+Shift+O");
    expect(await stored(page, "overlayKeybind")).toBe("Ctrl+Shift+KeyO");
  });

  test("monitors by name, and the fallback entry without names", async ({ context, exportServer }) => {
    const page = await openOverlay(context, exportServer.url, { [option("overlayMonitor")]: 1 });
    await expect
      .poll(() => page.getByRole("button", { name: /^Overlay monitor/ }).textContent())
      .toContain("Display 2 (1920×1080)");
    const none = await openOverlay(context, exportServer.url, {
      [option("overlayMonitor")]: 2,
      [`${prefix}answer:get_monitor_names`]: [],
    });
    await expect
      .poll(() => none.getByRole("button", { name: /^Overlay monitor/ }).textContent())
      .toContain("Monitor 3");
  });

  test("figures: monitor names and item games to the painted page; an item command's answer to the repainted list", async ({
    context,
    exportServer,
  }) => {
    const page = await context.newPage();
    await page.addInitScript(
      ([seed]) => {
        for (const [k, v] of Object.entries(seed)) localStorage.setItem(k, JSON.stringify(v));
        const w = globalThis as unknown as { __goPainted?: number };
        const observer = new MutationObserver(() => {
          const buttons = [...document.querySelectorAll("button")].map((b) => b.textContent ?? "");
          if (
            !buttons.some((t) => t.includes("Display 2 (1920×1080)")) ||
            !buttons.some((t) => t.includes("Game: cs2.exe"))
          )
            return;
          observer.disconnect();
          requestAnimationFrame(() => (w.__goPainted = performance.now()));
        });
        observer.observe(document, { childList: true, subtree: true, characterData: true });
      },
      [
        {
          "vexa-store:release_notes": { lastSeenVersion: "0.0.0-simulated" },
          [option("overlayItems")]: twoItems,
          [option("overlayMonitor")]: 1,
          [`${prefix}answer:get_active_games`]: { "cs2.exe": { title: "Counter-Strike 2", creation_time: null } },
          [`${prefix}overlay:games`]: { "101": "cs2.exe" },
        },
      ] as const,
    );
    await page.goto(`${exportServer.url}/more/game-overlay`);
    await page.waitForFunction(() => (globalThis as unknown as { __goPainted?: number }).__goPainted !== undefined);
    const toPage = await page.evaluate(() => {
      const marks = (globalThis.__VEXA_BRIDGE_MARKS__ ?? []).filter(
        (m) => m.kind === "reply" && (m.name === "get_monitor_names" || m.name === "get_overlay_item_games"),
      );
      return (globalThis as unknown as { __goPainted: number }).__goPainted - Math.max(...marks.map((m) => m.at));
    });
    recordFigure(
      "game overlay: get_monitor_names and get_overlay_item_games to the painted page",
      Math.round(toPage * 10) / 10,
      "ms",
    );

    // Each add waits for its row; the median of five.
    const costs: number[] = [];
    for (let i = 0; i < 5; i++) {
      costs.push(
        await page.evaluate(
          () =>
            new Promise<number>((resolve) => {
              const count = () => document.querySelectorAll("[data-item-id]").length;
              const before = count();
              const wait = () => {
                if (count() > before) {
                  const mark = (globalThis.__VEXA_BRIDGE_MARKS__ ?? [])
                    .filter((m) => m.kind === "reply" && m.name === "add_overlay_item")
                    .at(-1)!;
                  requestAnimationFrame(() => resolve(performance.now() - mark.at));
                } else requestAnimationFrame(wait);
              };
              [...document.querySelectorAll("button")].find((b) => b.textContent === "Add element")!.click();
              wait();
            }),
        ),
      );
    }
    const toList = costs.sort((a, b) => a - b)[2]!;
    recordFigure(
      "game overlay: add_overlay_item answer to the repainted list, median of 5",
      Math.round(toList * 10) / 10,
      "ms",
    );
  });

  test("screenshots at 1600x972 in both themes", async ({ browser, exportServer }) => {
    mkdirSync(resultsDir, { recursive: true });
    for (const scheme of ["dark", "light"] as const) {
      const context = await browser.newContext({ viewport: { width: 1600, height: 972 }, colorScheme: scheme });
      const items = [
        ...twoItems,
        { id: 103, label: "", data_source: "GameLatency", index: 2 },
        { id: 104, label: "VPN", data_source: "VpnIndicator", index: 3 },
      ];
      const page = await openOverlay(context, exportServer.url, {
        ...(scheme === "light" ? { "data-theme": "light" } : {}),
        [option("overlayItems")]: items,
        [option("overlayStyle")]: '"Custom"',
        [option("overlayX")]: 0.75,
        [option("overlayY")]: 0.2,
        [`${prefix}answer:get_active_games`]: { "cs2.exe": { title: "Counter-Strike 2", creation_time: null } },
        [`${prefix}overlay:games`]: { "101": "cs2.exe" },
      });
      await page.getByRole("button", { name: "Game: cs2.exe" }).waitFor();
      await settled(page);
      await page.screenshot({ path: join(resultsDir, `game-overlay-${scheme}-1600x972.png`) });
      await page.getByRole("button", { name: /^Overlay style/ }).click();
      await page.getByRole("menuitem", { name: "Colorful" }).waitFor();
      await settled(page);
      await page.screenshot({ path: join(resultsDir, `game-overlay-styles-${scheme}-1600x972.png`), fullPage: true });
      await context.close();
    }
  });
});
