// The graph overlay settings page and window on the static export against the simulated
// back-end: enabling, presets, the Advanced disclosure, an FPS item tied to the first running
// game, settings reaching the open window through the shared store, the window's graphs and
// values, the capability gate; and screenshots in both themes.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { BrowserContext, Page } from "playwright-core";
import { describe, expect } from "vitest";
import { allCapabilities } from "../../src/contract/capabilities";
import { recordFigure, resultsDir, test } from "./harness";
import { seededPage } from "./liveBoostSteps";
import { keyboardMoveToTop, pressCombination, settled, type Item } from "./overlaySteps";

const prefix = "vexa-simulated-backend:";
const doc = (name: string) => `vexa-store:${name}`;
const releaseNotes = { "vexa-store:release_notes": { lastSeenVersion: "0.0.0-simulated" } };

const items = (...list: [number, string, string][]) =>
  Object.fromEntries(
    list.map(([id, label, data_source], index) => [String(id), { id, label, data_source, index } satisfies Item]),
  );

async function openSettings(context: BrowserContext, url: string, seed: Record<string, unknown> = {}): Promise<Page> {
  const page = await seededPage(context, `${url}/more/graph-overlay`, { ...releaseNotes, ...seed });
  await page.locator('[data-page="graph-overlay"]').waitFor();
  return page;
}

async function openWindow(context: BrowserContext, url: string, seed: Record<string, unknown> = {}): Promise<Page> {
  const page = await seededPage(context, `${url}/graph_overlay`, { ...releaseNotes, ...seed });
  await page.locator("[data-graph-overlay]").waitFor();
  return page;
}

const stored = (page: Page, name: string) =>
  page.evaluate((k) => JSON.parse(localStorage.getItem(k) ?? "null") as unknown, doc(name));
const storedSettings = async (page: Page) =>
  ((await stored(page, "graph_overlay")) as { settings?: Record<string, unknown> } | null)?.settings ?? {};
const choose = async (page: Page, row: string, entry: string) => {
  await page.getByRole("button", { name: new RegExp(`^${row}`) }).click();
  await page.getByRole("menuitem", { name: entry, exact: true }).click();
};
const emitGames = (page: Page, names: string[]) =>
  page.evaluate((list) => {
    const running = Object.fromEntries(list.map((n) => [n, { title: n, creation_time: null }]));
    (
      globalThis as { __VEXA_SIMULATED__?: { emit(e: string, p: unknown, t: string | null): void } }
    ).__VEXA_SIMULATED__!.emit("games_update", running, null);
  }, names);

const runtime = {
  systemMetrics: {
    CpuTemperature: [],
    CpuLoad: Array.from({ length: 50 }, (_, i) => 20 + ((i * 7) % 60)),
    GpuLoad: [40, 55, 70, 65, 80, 75, 90, 85, 60, 70, 72],
    RamLoad: [48, 49, 50, 52, 51, 53],
  },
  gameMetrics: { "game.exe": { fps: [140, 144, 139, 150, 160, 155, 144, 143, 165, 170], latency: [12, 14] } },
};

describe("graph overlay settings page", () => {
  test("enabling stores the setting; Stealth switches to lines; the Advanced disclosure opens", async ({
    context,
    exportServer,
  }) => {
    const page = await openSettings(context, exportServer.url);
    await page.getByRole("switch", { name: "Enable overlay" }).check({ force: true });
    await expect.poll(async () => (await storedSettings(page)).graphOverlayEnabled).toBe(true);

    await choose(page, "Color preset", "Stealth");
    await expect
      .poll(async () => ((await storedSettings(page)).GraphAppearance as { style?: string } | undefined)?.style)
      .toBe("line");
    expect((await storedSettings(page)).colorPreset).toBe("stealth");

    const advanced = page.getByRole("button", { name: "Advanced customization" });
    expect(await advanced.getAttribute("aria-expanded")).toBe("false");
    await advanced.click();
    expect(await advanced.getAttribute("aria-expanded")).toBe("true");
    await page.getByRole("slider", { name: "Grid opacity" }).waitFor();
    await choose(page, "Grid", "Dashed");
    await expect
      .poll(async () => ((await storedSettings(page)).GridAppearance as { style?: string } | undefined)?.style)
      .toBe("dashed");
    // A later colour edit keeps the preset's name.
    expect((await storedSettings(page)).colorPreset).toBe("stealth");
  });

  test("an FPS item follows the first running game; back to CPU Load it follows none", async ({
    context,
    exportServer,
  }) => {
    const page = await openSettings(context, exportServer.url, {
      [doc("graph_overlay")]: { activeItems: items([7, "Load", "CpuLoad"]) },
    });
    await emitGames(page, ["b.exe", "a.exe"]);
    await page.getByRole("textbox", { name: "Item 1: Data source" }).click();
    await page.getByRole("option", { name: "FPS", exact: true }).click();
    await page.getByRole("button", { name: "Game: a.exe" }).waitFor();
    expect(await stored(page, "graph_overlay_associations_no_persist")).toEqual({ associatedGames: { "7": "a.exe" } });
    await expect
      .poll(
        async () =>
          ((await stored(page, "graph_overlay")) as { activeItems: Record<string, Item> }).activeItems["7"]
            ?.data_source,
      )
      .toBe("Fps");

    await page.getByRole("textbox", { name: "Item 1: Data source" }).click();
    await page.getByRole("option", { name: "CPU Load", exact: true }).click();
    await expect.poll(() => stored(page, "graph_overlay_associations_no_persist")).toEqual({ associatedGames: {} });
    expect(await page.getByRole("button", { name: /^Game:/ }).count()).toBe(0);
  });

  test("a keyboard drag of the last item onto the first re-indexes all from 0", async ({ context, exportServer }) => {
    const page = await openSettings(context, exportServer.url, {
      [doc("graph_overlay")]: { activeItems: items([1, "A", "CpuLoad"], [2, "B", "GpuLoad"], [3, "C", "RamLoad"]) },
    });
    await keyboardMoveToTop(
      page,
      page.locator("[data-item-id]").nth(2).getByRole("button", { name: "Drag to reorder" }),
      3,
    );
    const order = async () =>
      Object.values(((await stored(page, "graph_overlay")) as { activeItems: Record<string, Item> }).activeItems)
        .map((i) => [i.id, i.index])
        .sort((a, b) => a[1]! - b[1]!);
    await expect.poll(order).toEqual([
      [3, 0],
      [1, 1],
      [2, 2],
    ]);
    expect(await page.locator("[data-item-id]").first().getAttribute("data-item-id")).toBe("3");
  });

  test("a failed game command shows Update failed and keeps the store's game", async ({ context, exportServer }) => {
    const page = await openSettings(context, exportServer.url, {
      [doc("graph_overlay")]: { activeItems: items([7, "Frames", "Fps"]) },
      [doc("graph_overlay_associations_no_persist")]: { associatedGames: { "7": "a.exe" } },
      [`${prefix}fail:set_graph_overlay_item_game`]: "overlay is busy",
    });
    await emitGames(page, ["a.exe", "b.exe"]);
    await page.getByRole("button", { name: "Game: a.exe" }).click();
    await page.getByRole("menuitem", { name: "b.exe" }).click();
    await page.getByRole("alert").filter({ hasText: "Update failed" }).waitFor();
    expect(await stored(page, "graph_overlay_associations_no_persist")).toEqual({ associatedGames: { "7": "a.exe" } });
    await page.getByRole("button", { name: "Game: a.exe" }).waitFor();
  });
});

describe("graph overlay settings: hotkey and first paint", () => {
  test("an accepted combination is stored; a refused one keeps the old hotkey", async ({ context, exportServer }) => {
    const page = await openSettings(context, exportServer.url);
    const hotkey = page.getByRole("button", { name: "Overlay hotkey" });
    expect(await hotkey.textContent()).toContain("Ctrl+Shift+R");
    await hotkey.click();
    await pressCombination(page, "Control", "Shift", "KeyG");
    await expect.poll(async () => (await storedSettings(page)).hotkey).toBe("Ctrl+Shift+KeyG");

    await page.evaluate((k) => localStorage.setItem(k, "overlay_unavailable"), `${prefix}fail:register_hotkey`);
    await hotkey.click();
    await pressCombination(page, "Control", "KeyK");
    await page.getByRole("alert").filter({ hasText: "The overlay is unavailable. Try again in a moment" }).waitFor();
    expect((await storedSettings(page)).hotkey).toBe("Ctrl+Shift+KeyG");
  });

  test("figure: get_monitor_names to the painted page", async ({ context, exportServer }) => {
    const page = await context.newPage();
    await page.addInitScript(
      ([seed]) => {
        for (const [k, v] of Object.entries(seed)) localStorage.setItem(k, JSON.stringify(v));
        const w = globalThis as unknown as { __grPainted?: number };
        const observer = new MutationObserver(() => {
          if (![...document.querySelectorAll("button")].some((b) => b.textContent?.includes("Display 2 (1920×1080)")))
            return;
          observer.disconnect();
          requestAnimationFrame(() => (w.__grPainted = performance.now()));
        });
        observer.observe(document, { childList: true, subtree: true, characterData: true });
      },
      [{ ...releaseNotes, [doc("graph_overlay")]: { settings: { selectedMonitor: 1 } } }] as const,
    );
    await page.goto(`${exportServer.url}/more/graph-overlay`);
    await page.waitForFunction(() => (globalThis as unknown as { __grPainted?: number }).__grPainted !== undefined);
    const toPage = await page.evaluate(() => {
      const marks = (globalThis.__VEXA_BRIDGE_MARKS__ ?? []).filter(
        (m) => m.kind === "reply" && m.name === "get_monitor_names",
      );
      return (globalThis as unknown as { __grPainted: number }).__grPainted - Math.max(...marks.map((m) => m.at));
    });
    recordFigure("graph overlay: get_monitor_names to the painted page", Math.round(toPage * 10) / 10, "ms");
  });
});

describe("graph overlay window", () => {
  test("draws one graph per item from the stores; a change on the settings page reaches it", async ({
    browser,
    exportServer,
  }) => {
    const context = await browser.newContext({ viewport: { width: 1600, height: 972 } });
    try {
      const seed = {
        [doc("graph_overlay")]: {
          activeItems: items([1, "CPU Temp", "CpuTemperature"], [2, "CPU", "CpuLoad"], [3, "FPS", "Fps"]),
          settings: { maxGraphPoints: 10 },
        },
        [doc("graph_overlay_associations_no_persist")]: { associatedGames: { "3": "game.exe" } },
        [doc("graph_overlay_no_persist")]: runtime,
      };
      const window = await openWindow(context, exportServer.url, seed);
      const graphs = window.locator("figure[data-item-id]");
      await expect.poll(() => graphs.count()).toBe(3);
      expect(await graphs.locator("figcaption").allTextContents()).toEqual([
        "CPU Temp: —",
        "CPU: 63.00",
        "FPS: 170.00",
      ]);
      expect(await graphs.nth(1).getAttribute("data-points")).toBe("10");
      // 972 logical pixels × 0.05 = 49 px high; 1600 × 0.15 = 240 px wide.
      const box = await graphs.nth(1).locator("svg").boundingBox();
      expect([Math.round(box!.width), Math.round(box!.height)]).toEqual([240, 49]);
      // Only the graphs are mirrored over the game: nothing else paints a background.
      expect(
        await window.evaluate(() =>
          [document.documentElement, document.body, document.querySelector("[data-graph-overlay]")!].map(
            (e) => getComputedStyle(e).backgroundColor,
          ),
        ),
      ).toEqual(["rgba(0, 0, 0, 0)", "rgba(0, 0, 0, 0)", "rgba(0, 0, 0, 0)"]);

      const settings = await openSettings(context, exportServer.url);
      await settings.getByRole("button", { name: "Add element" }).click();
      await expect.poll(() => graphs.count()).toBe(4);
      await choose(settings, "Orientation", "Horizontal");
      await expect.poll(() => window.locator('[data-orientation="horizontal"]').count()).toBe(1);
      const [a, b] = [await graphs.nth(0).boundingBox(), await graphs.nth(1).boundingBox()];
      expect(Math.round(a!.y)).toBe(Math.round(b!.y));
      await choose(settings, "Color preset", "Stealth");
      await expect.poll(() => window.locator('[data-part="area"]').count()).toBe(0);
      expect(await window.locator('[data-part="line"]').count()).toBeGreaterThan(0);
    } finally {
      await context.close();
    }
  });

  test("without systemMonitor the window shows the gate card", async ({ context, exportServer }) => {
    const page = await seededPage(context, `${exportServer.url}/graph_overlay`, {
      ...releaseNotes,
      [`${prefix}answer:get_capabilities`]: { ...allCapabilities("windows", true), systemMonitor: false },
    });
    // (The page's route announcer is an alert too.)
    const card = page.getByRole("alert").filter({ hasText: "System Monitor unavailable" });
    await card.waitFor();
    expect(await page.locator("[data-graph-overlay]").count()).toBe(0);
    // The card comes in its own chunk, in the component kit's look.
    expect(await card.getAttribute("class")).toContain("mantine-Card-root");
    await card.screenshot({ path: join(resultsDir, "graph-overlay-window-gate.png") });
  });

  test("a rendering failure shows the fallback and logs the error", async ({ context, exportServer }) => {
    const page = await seededPage(context, `${exportServer.url}/graph_overlay?mock_render_error=1`, releaseNotes);
    await page.getByRole("heading", { name: "Something went wrong, please contact support" }).waitFor();
    expect(await page.getByRole("button", { name: "Export debug info" }).getAttribute("class")).toContain(
      "mantine-Button-root",
    );
    const log = await page.evaluate(
      () => (globalThis as { __VEXA_SIMULATED__?: { log: string[] } }).__VEXA_SIMULATED__?.log ?? [],
    );
    expect(
      log.some((l) => l.startsWith("Error: Error - simulated rendering failure\n") && l.includes("Component Stack:")),
    ).toBe(true);
  });

  test("figure: a store change with 8 items of 50 values to the repainted graphs, median of 60", async ({
    browser,
    exportServer,
  }) => {
    const context = await browser.newContext({ viewport: { width: 1600, height: 972 } });
    try {
      const sources = [
        "CpuTemperature",
        "CpuLoad",
        "CpuFrequency",
        "CpuVoltage",
        "GpuTemperature",
        "GpuLoad",
        "GpuFrequency",
        "RamLoad",
      ];
      const page = await openWindow(context, exportServer.url, {
        [doc("graph_overlay")]: {
          activeItems: items(...sources.map((s, i) => [i + 1, s, s] as [number, string, string])),
          settings: { maxGraphPoints: 50 },
        },
      });
      await expect.poll(() => page.locator("figure[data-item-id]").count()).toBe(8);
      const median = await page.evaluate(async (list) => {
        const times: number[] = [];
        for (let n = 0; n < 60; n++) {
          const systemMetrics = Object.fromEntries(
            list.map((s, i) => [s, Array.from({ length: 50 }, (_, k) => ((k + n + i) * 13) % 97)]),
          );
          const value = JSON.stringify({ systemMetrics, gameMetrics: {} });
          const start = performance.now();
          localStorage.setItem("vexa-store:graph_overlay_no_persist", value);
          dispatchEvent(new StorageEvent("storage", { key: "vexa-store:graph_overlay_no_persist", newValue: value }));
          // React commits the change before the next task; then the layout is forced.
          await new Promise<void>((r) => {
            const channel = new MessageChannel();
            channel.port1.onmessage = () => r();
            channel.port2.postMessage(null);
          });
          void document.body.offsetHeight;
          times.push(performance.now() - start);
          if (
            !document
              .querySelector("figure[data-item-id] figcaption")
              ?.textContent?.endsWith(`${((49 + n) * 13) % 97}.00`)
          )
            throw new Error("the graphs were not repainted");
        }
        times.sort((a, b) => a - b);
        return times[30]!;
      }, sources);
      recordFigure(
        "graph overlay: store change of 8 items × 50 values to the repainted, laid-out graphs, median of 60",
        Math.round(median * 10) / 10,
        "ms",
      );
    } finally {
      await context.close();
    }
  });

  test("screenshots at 1600x972 in both themes", async ({ browser, exportServer }) => {
    mkdirSync(resultsDir, { recursive: true });
    for (const scheme of ["dark", "light"] as const) {
      const context = await browser.newContext({ viewport: { width: 1600, height: 972 }, colorScheme: scheme });
      try {
        const theme = scheme === "light" ? { "data-theme": "light" } : {};
        const settings = await openSettings(context, exportServer.url, {
          ...theme,
          [doc("graph_overlay")]: {
            activeItems: items(
              [1, "CPU Temp", "CpuTemperature"],
              [2, "FPS", "Fps"],
              [3, "GPU", "GpuLoad"],
              [4, "RAM", "RamLoad"],
            ),
            settings: { position: [1, 0] },
          },
          [doc("graph_overlay_associations_no_persist")]: { associatedGames: { "2": "game.exe" } },
          [doc("graph_overlay_no_persist")]: runtime,
          [`${prefix}answer:get_active_games`]: { "game.exe": { title: "Game", creation_time: null } },
        });
        await settings.getByRole("button", { name: "Advanced customization" }).click();
        await settings.getByRole("slider", { name: "Grid opacity" }).waitFor();
        await settled(settings);
        await settings.screenshot({ path: join(resultsDir, `graph-overlay-${scheme}-1600x972.png`), fullPage: true });
        const window = await context.newPage();
        await window.goto(`${exportServer.url}/graph_overlay`);
        await expect.poll(() => window.locator("figure[data-item-id]").count()).toBe(4);
        await settled(window);
        // A stand-in for the game under the overlay, for the picture only.
        await window.evaluate(() =>
          document.documentElement.style.setProperty(
            "background",
            "linear-gradient(135deg, #4d6b3c, #8a7f62 50%, #2f4656)",
            "important",
          ),
        );
        await window.screenshot({ path: join(resultsDir, `graph-overlay-window-${scheme}-1600x972.png`) });
      } finally {
        await context.close();
      }
    }
  });
});
