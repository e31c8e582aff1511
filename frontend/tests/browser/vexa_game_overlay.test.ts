// The game overlay page against the real VEXA.exe and service on a fresh root, the path a user
// takes most: the overlay turned on, items added quickly, the last dragged to the top by
// keyboard, a label typed, the custom style with a typed colour, a font size, the orientation and
// the position kept across a reload; the hotkey row refused, then registered by the overlay
// program that runs beside the desktop (read back from the root's table of global hotkeys). Every
// other value is read back through `load_options` or the overlay's own commands; an overlay command
// answered with "not_available" fails the test. The game is a copy of /bin/sleep running as
// C:\Games\worldoftanks.exe with frames presented for it.
import type { Page } from "playwright-core";
import { describe, expect } from "vitest";
import type { OverlayItem } from "../../src/contract/overlay";
import { hasVexaExe, noVexaReason, routeBridge, test } from "./harness";
import { hasDesktopTool, heldByOverlayProgram, keyboardMoveToTop, pressCombination } from "./overlaySteps";
import { startGame, version } from "./vexaAnalyzeSteps";

const invokeIn = (page: Page, cmd: string, args: Record<string, unknown> = {}) =>
  page.evaluate(([c, a]) => globalThis.__VEXA_BRIDGE__!.invoke(c, a), [cmd, args] as const);
const option = (page: Page, key: string) =>
  invokeIn(page, "load_options").then((o) => (o as Record<string, unknown>)[key]);
const storedItems = async (page: Page) =>
  [...((await option(page, "overlayItems")) as OverlayItem[])].sort((a, b) => a.index - b.index);
const rows = (page: Page) => page.locator("[data-item-id]");
const slow = { timeout: 120000 };

async function openOverlay(
  app: { open(path: string, label: string, page?: Page): Promise<Page> },
  given?: Page,
): Promise<Page> {
  const page = await app.open("/more/game-overlay", "main", given);
  await page.locator('[data-page="game-overlay"]').waitFor({ timeout: 20000 });
  const answer = await page.evaluate(() =>
    globalThis.__VEXA_BRIDGE__!.invoke("get_overlay_position", {}).then(
      () => "ok",
      (e: unknown) => String(e instanceof Error ? e.message : e),
    ),
  );
  expect(answer, "VEXA.exe serves get_overlay_position").not.toContain("not_available");
  return page;
}

const choose = async (page: Page, row: string, entry: string) => {
  await page.getByRole("button", { name: new RegExp(`^${row}`) }).click();
  await page.getByRole("menuitem", { name: entry }).click();
};

describe.skipIf(!hasVexaExe)(`game overlay page, real program${hasVexaExe ? "" : ` (${noVexaReason})`}`, () => {
  // (Without a display the root's own table holds the global hotkeys, whatever the machine runs.)
  test.override({ vexaStores: { release_notes: { lastSeenVersion: version } }, vexaEnv: { DISPLAY: "" } });

  test("on, three quick adds, the last dragged to the top by keyboard, a label stored", slow, async ({ vexaApp }) => {
    const page = await openOverlay(vexaApp);
    const enable = page.getByRole("switch", { name: "Enable overlay" });
    if (await enable.isChecked()) {
      await enable.click({ force: true });
      await expect.poll(() => option(page, "overlayEnabled"), { timeout: 20000 }).toBe(false);
    }
    await enable.click({ force: true });
    await expect.poll(() => option(page, "overlayEnabled"), { timeout: 20000 }).toBe(true);

    const before = (await storedItems(page)).length;
    await expect.poll(() => rows(page).count(), { timeout: 20000 }).toBe(before);
    const add = page.getByRole("button", { name: "Add element" });
    await add.click();
    await add.click();
    await add.click();
    await expect
      .poll(async () => (await storedItems(page)).map((i) => i.index), { timeout: 20000 })
      .toEqual([...Array(before + 3).keys()]);
    await expect.poll(() => rows(page).count(), { timeout: 20000 }).toBe(before + 3);

    const order = (await storedItems(page)).map((i) => i.id);
    await keyboardMoveToTop(page, rows(page).last().getByRole("button", { name: "Drag to reorder" }), before + 3);
    await expect
      .poll(async () => (await storedItems(page)).map((i) => i.id), { timeout: 20000 })
      .toEqual([order.at(-1), ...order.slice(0, -1)]);

    const label = page.getByRole("textbox", { name: "Item 1: Label" });
    await label.fill("Frames");
    await label.press("Enter");
    await expect.poll(async () => (await storedItems(page))[0]?.label, { timeout: 20000 }).toBe("Frames");
    // Turned off and on again, the overlay program kept its link to the program throughout.
    expect(vexaApp.log()).not.toMatch(/overlay actor failed|overlay program exited/);
  });

  test("an FPS item waits for game data, then is tied to the running game", slow, async ({ vexaApp }) => {
    const page = await openOverlay(vexaApp);
    const fps = (await storedItems(page)).find((i) => i.data_source === "Fps");
    expect(fps).toBeDefined();
    const row = page.locator(`[data-item-id="${fps!.id}"]`);
    const waiting = row.getByRole("button", { name: "Game: Waiting for game data" });
    // Should a game of the list already run on this root, the item has game data and may already
    // be tied to that game.
    const othersRunning = async () => Object.keys((await invokeIn(page, "get_active_games")) as object).length > 0;
    await expect
      .poll(async () => (await othersRunning()) || ((await waiting.isVisible()) && (await waiting.isDisabled())), {
        timeout: 20000,
      })
      .toBe(true);
    startGame(vexaApp.root, "worldoftanks.exe");
    await row.getByRole("button", { name: /^Game: / }).click({ timeout: 60000 });
    const game = page.getByRole("menuitem", { name: /^worldoftanks/ });
    await game.waitFor({ timeout: 60000 });
    const name = (await game.textContent())!;
    await game.click();
    await row.getByRole("button", { name: `Game: ${name}` }).waitFor({ timeout: 20000 });
    await expect
      .poll(() => invokeIn(page, "get_overlay_item_games"), { timeout: 20000 })
      .toEqual({ [String(fps!.id)]: name });
  });

  test(
    "Custom style with a typed background, 20px, Horizontal, and two arrow steps kept across a reload",
    slow,
    async ({ vexaApp }) => {
      const page = await openOverlay(vexaApp);
      await choose(page, "Overlay style", "Custom");
      await expect.poll(() => option(page, "overlayStyle"), { timeout: 20000 }).toBe("Custom");
      const background = page.getByRole("textbox", { name: "Background Color" });
      await background.fill("rgba(255, 0, 0, 50%)");
      await background.press("Enter");
      await expect.poll(() => option(page, "overlayBackgroundColor"), { timeout: 20000 }).toBe(2164195328);
      await choose(page, "Font size", "20px");
      await expect.poll(() => option(page, "overlayFontHeight"), { timeout: 20000 }).toBe(20);
      await choose(page, "Orientation", "Horizontal");
      await expect.poll(() => option(page, "overlayVertical"), { timeout: 20000 }).toBe(false);

      const marker = page.getByRole("slider", { name: "Overlay position marker" });
      await expect.poll(() => marker.getAttribute("aria-valuetext"), { timeout: 20000 }).toBe("x 0%, y 0%");
      await marker.press("ArrowRight");
      await marker.press("ArrowRight");
      await expect
        .poll(async () => ((await invokeIn(page, "get_overlay_position")) as number[])[0], { timeout: 20000 })
        .toBeCloseTo(0.1, 6);
      await page.reload();
      await expect
        .poll(() => page.getByRole("slider", { name: "Overlay position marker" }).getAttribute("aria-valuetext"), {
          timeout: 20000,
        })
        .toBe("x 10%, y 0%");
    },
  );

  test.skipIf(!hasDesktopTool)(
    "the hotkey row: a refused registration says Rejected and keeps the keybind; an accepted one is held by the overlay program",
    slow,
    async ({ vexaApp, context }) => {
      const page = await context.newPage();
      const bridge = await routeBridge(page);
      await openOverlay(vexaApp, page);
      const before = await option(page, "overlayKeybind");
      // Ctrl+Shift+O: MOD_CONTROL | MOD_SHIFT, virtual key 0x4F.
      const combination = { modifiers: 6, virtualKey: 0x4f };

      // The overlay program cannot take it (the bridge routing answers for a program gone away).
      bridge.failTo("register_hotkey", "overlay_unavailable");
      const hotkey = page.getByRole("button", { name: "Overlay hotkey" });
      await hotkey.click();
      await pressCombination(page, "Control", "Shift", "KeyO");
      await page
        .getByRole("alert")
        .filter({ hasText: "The overlay is unavailable. Try again in a moment" })
        .waitFor({ timeout: 20000 });
      expect(await hotkey.textContent()).toContain("Rejected");
      expect(await option(page, "overlayKeybind")).toBe(before);
      expect(heldByOverlayProgram(vexaApp.root)).not.toContainEqual(expect.objectContaining(combination));

      // The real program: the overlay program registers the combination under the overlay's id and
      // the keybind is kept.
      bridge.passOn("register_hotkey");
      await hotkey.click();
      await pressCombination(page, "Control", "Shift", "KeyO");
      await expect.poll(() => option(page, "overlayKeybind"), { timeout: 20000 }).toBe("Ctrl+Shift+KeyO");
      await expect
        .poll(() => heldByOverlayProgram(vexaApp.root), { timeout: 20000 })
        .toContainEqual({ ...combination, id: 69 });
      expect(bridge.invocations("register_hotkey").at(-1)).toEqual({
        cmd: "register_hotkey",
        args: { id: 69, hotkey: "Ctrl+Shift+KeyO" },
      });
    },
  );
});
