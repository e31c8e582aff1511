// The graph overlay settings page and window against the real VEXA.exe and service on a fresh
// root with one 3840x2160 monitor at scale 1.5: the window sized to the monitor and placed through
// the program; the overlay turned on and the saved document; settings reaching the open window;
// an FPS item bound to the running game by the program, whose association and system series
// reach the window; the hotkey row, refused and then held by the overlay program that runs beside
// the desktop; the capability gate. The game is a copy of /bin/sleep running as C:\Games\quake3.exe with frames
// presented for it.
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { userInfo } from "node:os";
import { join } from "node:path";
import type { BrowserContext, Page } from "playwright-core";
import { describe, expect } from "vitest";
import { allCapabilities } from "../../src/contract/capabilities";
import { hasVexaExe, noVexaReason, resultsDir, routeBridge, test, type VexaApp } from "./harness";
import { hasDesktopTool, heldByOverlayProgram, pressCombination, settled } from "./overlaySteps";
import { startGame, version } from "./vexaAnalyzeSteps";

const slow = { timeout: 180000 };
const wait = { timeout: 30000 };
const target = { External: 48712 };

// The host root's one monitor, written before the program starts.
const oneMonitor =
  (width: number, height: number, scale: number) =>
  async ({}, use: (prepare: (root: string) => void) => Promise<void>) =>
    use((root: string) => {
      mkdirSync(join(root, "desktop"), { recursive: true });
      const monitor = {
        name: "\\\\.\\DISPLAY1",
        x: 0,
        y: 0,
        width,
        height,
        scale,
        primary: true,
        physicalMonitors: ["Monitor A"],
      };
      writeFileSync(join(root, "desktop/monitors.json"), JSON.stringify([monitor]));
    });
const item = (id: number, label: string, data_source: string, index: number) => ({ id, label, data_source, index });

// The program's saved document of a front-end store (null before it is written).
function savedStore(root: string, id: string): Record<string, unknown> | null {
  const file = join(
    root,
    "drives/C/Users",
    userInfo().username,
    "AppData/Local/com.vexa-digital-llc.vexa/stores",
    `${id}.json`,
  );
  if (!existsSync(file)) return null;
  try {
    return (JSON.parse(readFileSync(file, "utf8")) as { state: Record<string, unknown> }).state;
  } catch {
    return null; // read while it was being replaced
  }
}
const savedSettings = (root: string) => (savedStore(root, "graph_overlay")?.settings ?? {}) as Record<string, unknown>;

function windowRecord(root: string): { width?: number; height?: number } {
  const file = join(root, "desktop/windows/graph_overlay.json");
  return existsSync(file) ? (JSON.parse(readFileSync(file, "utf8")) as { width: number; height: number }) : {};
}

const choose = async (page: Page, row: string, entry: string) => {
  await page.getByRole("button", { name: new RegExp(`^${row}`) }).click();
  await page.getByRole("menuitem", { name: entry, exact: true }).click();
};

const graphs = (window: Page) => window.locator("figure[data-item-id]");

describe.skipIf(!hasVexaExe)(`graph overlay, real program${hasVexaExe ? "" : ` (${noVexaReason})`}`, () => {
  test.override({
    vexaStores: { release_notes: { lastSeenVersion: version } },
    vexaPrepare: oneMonitor(3840, 2160, 1.5),
    // (Without a display the root's own files hold the windows and global hotkeys.)
    vexaEnv: { DISPLAY: "" },
  });

  // The settings page as the main window and the graph overlay window, both with their bridge
  // traffic routed through the test.
  async function openBoth(app: VexaApp, context: BrowserContext) {
    const settings = await context.newPage();
    const main = await routeBridge(settings);
    await app.open("/more/graph-overlay", "main", settings);
    await settings.locator('[data-page="graph-overlay"]').waitFor(wait);
    const window = await context.newPage();
    const bridge = await routeBridge(window);
    await app.open("/graph_overlay", "graph_overlay", window);
    await window.locator("[data-graph-overlay]").waitFor(wait);
    return { settings, main, window, bridge };
  }

  test(
    "the window is sized to the monitor and placed through the program; enabling and settings reach it",
    slow,
    async ({ vexaApp, context }) => {
      const { settings, main, window, bridge } = await openBoth(vexaApp, context);

      // Placement: the monitor's physical size, then the program is told the monitor, which the
      // overlay program takes; then the program is asked to show the path once the resized page has
      // been drawn.
      await expect.poll(() => windowRecord(vexaApp.root), wait).toMatchObject({ width: 3840, height: 2160 });
      await expect
        .poll(() => bridge.invocations("set_overlay_monitor", "external_overlay_show_path"), wait)
        .toEqual([
          { cmd: "set_overlay_monitor", args: { monitor: 0, target } },
          { cmd: "external_overlay_show_path", args: { externalId: 48712 } },
        ]);
      expect(vexaApp.log()).not.toContain("failed to set graph overlay monitor");
      await expect
        .poll(() => graphs(window).locator("figcaption").allTextContents(), wait)
        .toEqual([expect.stringMatching(/^CPU Temp: (—|\d+\.\d\d)$/)]);
      // 2160 / 1.5 = 1440 logical pixels high, × 0.05 = 72 px graphs (in the page's zoom).
      const zoom = await window.evaluate(() => Number(getComputedStyle(document.documentElement).zoom || 1));
      const box = await graphs(window).first().locator("svg").boundingBox();
      expect(Math.round(box!.height / zoom)).toBe(72);

      // On: the program is asked for the external overlay and the document is saved with it.
      await settings.getByRole("switch", { name: "Enable overlay" }).check({ force: true });
      await expect
        .poll(() => main.invocations("set_overlay_enabled"), wait)
        .toEqual([{ cmd: "set_overlay_enabled", args: { enabled: true, target } }]);
      await expect.poll(() => savedSettings(vexaApp.root).graphOverlayEnabled, wait).toBe(true);

      // Settings reach the open window through the program's store sync.
      await settings.getByRole("button", { name: "Add element" }).click();
      await expect.poll(() => graphs(window).count(), wait).toBe(2);
      await settings.getByRole("textbox", { name: "Item 2: Data source" }).click();
      await settings.getByRole("option", { name: "CPU Load", exact: true }).click();
      // The host's CPU load has values: drawn as an area first.
      await expect.poll(() => window.locator('[data-part="area"]').count(), wait).toBe(1);
      await choose(settings, "Orientation", "Horizontal");
      await expect.poll(() => window.locator('[data-orientation="horizontal"]').count(), wait).toBe(1);
      const [a, b] = [await graphs(window).nth(0).boundingBox(), await graphs(window).nth(1).boundingBox()];
      expect(Math.round(a!.y)).toBe(Math.round(b!.y));
      expect(a!.x).not.toBe(b!.x);
      await choose(settings, "Color preset", "Stealth");
      await expect.poll(() => window.locator('[data-part="area"]').count(), wait).toBe(0);
      await expect.poll(() => window.locator('[data-part="line"]').count(), wait).toBe(1);
      await expect
        .poll(() => (savedSettings(vexaApp.root).GraphAppearance as { style?: string } | undefined)?.style, wait)
        .toBe("line");
    },
  );

  describe("with a load, an FPS and a temperature item kept at 50 values", () => {
    test.override({
      vexaStores: {
        release_notes: { lastSeenVersion: version },
        graph_overlay: {
          activeItems: {
            "1": item(1, "Load", "CpuLoad", 0),
            "2": item(2, "Frames", "Fps", 1),
            "3": item(3, "", "CpuTemperature", 2),
          },
          settings: { maxGraphPoints: 50 },
        },
      },
    });

    test(
      "the system series grow the window's values; an item switched to FPS is bound to the running game by the program",
      slow,
      async ({ vexaApp, context }) => {
        const { settings, main, window } = await openBoth(vexaApp, context);
        const load = window.locator('figure[data-item-id="1"]');
        const points = async () => Number(await load.getAttribute("data-points"));
        await expect.poll(points, wait).toBeGreaterThan(0);
        const before = await points();
        await expect.poll(points, wait).toBeGreaterThan(before);

        // Once the program reports the game (it binds the unbound FPS item 2 to it itself, so that
        // button may already name it), an item switched to FPS is bound to it.
        startGame(vexaApp.root);
        await settings
          .locator('[data-item-id="2"]')
          .getByRole("button", { name: /^Game: (?!Waiting for game data)/ })
          .waitFor({ timeout: 60000 });
        await settings.getByRole("textbox", { name: "Item 3: Data source" }).click();
        await settings.getByRole("option", { name: "FPS", exact: true }).click();
        await expect
          .poll(() => main.invocations("set_graph_overlay_item_game"), wait)
          .toEqual([
            {
              cmd: "set_graph_overlay_item_game",
              args: { id: 3, game: expect.stringMatching(/quake3/i), dataSource: "Fps" },
            },
          ]);
        const game = main.invocations("set_graph_overlay_item_game")[0]!.args.game as string;
        await settings
          .locator('[data-item-id="3"]')
          .getByRole("button", { name: `Game: ${game}` })
          .waitFor(wait);
        // The association is the program's document: with it the window draws the game's frames.
        await expect
          .poll(() => window.locator('figure[data-item-id="3"] figcaption').textContent(), wait)
          .toMatch(/^: [1-9]\d*\.\d\d$/);
      },
    );
  });

  describe("on a 1600x972 monitor at scale 1 with four items", () => {
    test.override({
      vexaStores: {
        release_notes: { lastSeenVersion: version },
        graph_overlay: {
          activeItems: {
            "1": item(1, "CPU Temp", "CpuTemperature", 0),
            "2": item(2, "CPU", "CpuLoad", 1),
            "3": item(3, "RAM", "RamLoad", 2),
            "4": item(4, "GPU", "GpuLoad", 3),
          },
          settings: { maxGraphPoints: 50, position: [1, 0] },
        },
      },
      vexaPrepare: oneMonitor(1600, 972, 1),
    });

    test(
      "screenshots: the settings page with Advanced open, the window with four graphs",
      slow,
      async ({ vexaApp, context }) => {
        mkdirSync(resultsDir, { recursive: true });
        const { settings, window } = await openBoth(vexaApp, context);
        await settings.getByRole("button", { name: "Advanced customization" }).click();
        await settings.getByRole("slider", { name: "Grid opacity" }).waitFor(wait);
        await settled(settings);
        await settings.screenshot({ path: join(resultsDir, "vexa-graph-overlay-1600x972.png"), fullPage: true });
        await expect.poll(() => graphs(window).count(), wait).toBe(4);
        await expect
          .poll(async () => Number(await window.locator('figure[data-item-id="2"]').getAttribute("data-points")), wait)
          .toBeGreaterThan(2);
        await settled(window);
        // A stand-in for the game under the overlay, for the picture only.
        await window.evaluate(() =>
          document.documentElement.style.setProperty(
            "background",
            "linear-gradient(135deg, #4d6b3c, #8a7f62 50%, #2f4656)",
            "important",
          ),
        );
        await window.screenshot({ path: join(resultsDir, "vexa-graph-overlay-window-1600x972.png") });
      },
    );
  });

  test.skipIf(!hasDesktopTool)(
    "the hotkey row: refused when the overlay program cannot take it; an accepted combination is held by it and saved",
    slow,
    async ({ vexaApp, context }) => {
      const { settings, main } = await openBoth(vexaApp, context);
      // Ctrl+Shift+G: MOD_CONTROL | MOD_SHIFT, virtual key 0x47.
      const combination = { modifiers: 6, virtualKey: 0x47 };
      // The bridge routing answers for an overlay program gone away.
      main.failTo("register_hotkey", "overlay_unavailable");
      const hotkey = settings.getByRole("button", { name: "Overlay hotkey" });
      await hotkey.click();
      await pressCombination(settings, "Control", "Shift", "KeyG");
      await settings
        .getByRole("alert")
        .filter({ hasText: "The overlay is unavailable. Try again in a moment" })
        .waitFor(wait);
      expect(await hotkey.textContent()).toContain("Rejected");
      expect(savedSettings(vexaApp.root).hotkey).not.toBe("Ctrl+Shift+KeyG");
      expect(heldByOverlayProgram(vexaApp.root)).not.toContainEqual(expect.objectContaining(combination));

      // The real program: the overlay program takes it under the graph overlay's id, and it is saved.
      main.passOn("register_hotkey");
      await hotkey.click();
      await pressCombination(settings, "Control", "Shift", "KeyG");
      await expect.poll(() => savedSettings(vexaApp.root).hotkey, wait).toBe("Ctrl+Shift+KeyG");
      await expect.poll(() => heldByOverlayProgram(vexaApp.root), wait).toContainEqual({ ...combination, id: 48712 });
      expect(main.invocations("register_hotkey").at(-1)).toEqual({
        cmd: "register_hotkey",
        args: { id: 48712, hotkey: "Ctrl+Shift+KeyG" },
      });
    },
  );

  test("without systemMonitor the window shows the gate card and itself", slow, async ({ vexaApp, context }) => {
    const window = await context.newPage();
    const bridge = await routeBridge(window);
    bridge.replyTo("get_capabilities", { ...allCapabilities("windows", true), systemMonitor: false });
    await vexaApp.open("/graph_overlay", "graph_overlay", window);
    // (The page's route announcer is an alert too.)
    await window.getByRole("alert").filter({ hasText: "System Monitor unavailable" }).waitFor(wait);
    expect(await window.locator("[data-graph-overlay]").count()).toBe(0);
    await expect.poll(() => (windowRecord(vexaApp.root) as { visible?: boolean }).visible, wait).toBe(true);
  });
});
