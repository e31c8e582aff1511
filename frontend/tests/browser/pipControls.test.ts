// The picture-in-picture controls on the static export against the simulated back-end: the
// personalise page's Extras category (window, click-through, size, the hotkey row) and the small
// `pip_controls` window; the figures of the list answer to the painted menu and of a slider drag, and screenshots.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { BrowserContext, Locator, Page } from "playwright-core";
import { describe, expect } from "vitest";
import { recordFigure, resultsDir, test } from "./harness";
import { seededPage } from "./liveBoostSteps";
import { pressCombination, settled } from "./overlaySteps";

const memoryKey = "vexa.windows-customize.pip-memory";
const firefox = "firefox.exe - Picture-in-Picture";

async function openExtras(context: BrowserContext, url: string, search = ""): Promise<Page> {
  const page = await seededPage(context, `${url}/personalize${search ? `?${search}` : ""}`, {
    "vexa-store:release_notes": { lastSeenVersion: "0.0.0-simulated" },
  });
  await page.locator('[data-home-row="extras"]').click();
  await page.locator("[data-extras-panel]").waitFor();
  return page;
}

// The kit's switch draws its track over the input: an enabled switch is clicked through it.
async function flip(sw: Locator): Promise<void> {
  await expect.poll(() => sw.isDisabled()).toBe(false);
  await sw.click({ force: true });
}

const option = (page: Page, key: string) =>
  page.evaluate((k) => localStorage.getItem(`vexa-simulated-backend:option:${k}`), key);

describe("Extras category", () => {
  test("the window is chosen, click-through goes on and off, the slider and fields resize and are remembered", async ({
    context,
    exportServer,
  }) => {
    const page = await openExtras(context, exportServer.url);
    const menu = page.getByRole("button", { name: `PiP window: ${firefox}` });
    await menu.waitFor();
    expect(await page.locator("[data-pip-size]").textContent()).toBe("480 × 270");

    const toggle = page.getByRole("switch", { name: "Click-through" });
    await flip(toggle);
    await page.locator('[data-pip-status="on"]').waitFor();
    expect(await page.locator('[data-pip-status="on"]').textContent()).toBe(`Click-through on: ${firefox}.`);

    const slider = page.getByRole("slider", { name: "PiP width" });
    await slider.focus();
    for (let i = 0; i < 16; i++) await slider.press("ArrowRight");
    expect(await page.locator("[data-pip-size]").textContent()).toBe("640 × 360");
    await expect
      .poll(async () => JSON.parse((await page.evaluate((k) => localStorage.getItem(k), memoryKey)) ?? "{}"))
      .toEqual({
        processName: "firefox.exe",
        title: "Picture-in-Picture",
        width: 640,
        height: 360,
      });
    const height = page.getByRole("textbox", { name: "Height" });
    await height.fill("300");
    await height.press("Enter");
    await expect.poll(() => page.locator("[data-pip-size]").textContent()).toBe("640 × 300");
    await page.getByRole("textbox", { name: "Width" }).fill("100");
    await page.getByRole("textbox", { name: "Width" }).press("Enter");
    await expect.poll(() => page.locator("[data-pip-size]").textContent()).toBe("160 × 300");

    await flip(toggle);
    await page.locator('[data-pip-status="off"]').waitFor();
    expect(await page.locator('[data-pip-status="off"]').textContent()).toBe("Click-through off.");

    await menu.click();
    await page.getByRole("menuitem", { name: "vlc.exe - Concert.mkv" }).click();
    await page.getByRole("button", { name: "PiP window: vlc.exe - Concert.mkv" }).waitFor();
    expect(await page.locator("[data-pip-size]").textContent()).toBe("640 × 480");
  });

  test("the hotkey row refuses Ctrl+V with its reason and stores Ctrl+Shift+F9", async ({ context, exportServer }) => {
    const page = await openExtras(context, exportServer.url);
    const hotkey = page.getByRole("button", { name: "Click-through hotkey" });
    expect(await hotkey.textContent()).toContain("Ctrl+Shift+F8");
    expect(await page.getByText("Ctrl+Shift+F8 also toggles.", { exact: false }).count()).toBe(1);
    await hotkey.click();
    expect(await hotkey.textContent()).toContain("Press key...");
    await pressCombination(page, "Control", "KeyV");
    await page
      .getByRole("alert")
      .filter({
        hasText: "This shortcut is reserved for system clipboard operations. Please choose a different key combination",
      })
      .waitFor();
    expect(await hotkey.textContent()).toContain("Rejected");
    expect(await hotkey.textContent()).toContain("Ctrl+Shift+F8");
    await hotkey.click();
    await pressCombination(page, "Control", "Shift", "F9");
    await expect.poll(() => option(page, "pipClickThroughKeybind")).toBe('"Ctrl+Shift+F9"');
    expect(await hotkey.textContent()).not.toContain("Rejected");
    await page.getByText("Ctrl+Shift+F9 also toggles.", { exact: false }).waitFor();
  });

  test("without a window: Refresh reports none, the switch is disabled, the tray option flips", async ({
    context,
    exportServer,
  }) => {
    const page = await openExtras(context, exportServer.url, "mock_pip=none");
    await page.getByRole("button", { name: "PiP window: No window selected" }).waitFor();
    expect(await page.getByText("No Picture-in-Picture windows found.", { exact: false }).count()).toBe(0);
    await page.getByRole("button", { name: "Refresh" }).click();
    await page.getByText("No Picture-in-Picture windows found. Open a PiP popup, then click Refresh.").waitFor();
    expect(await page.getByRole("switch", { name: "Click-through" }).isDisabled()).toBe(true);
    expect(await page.getByRole("textbox", { name: "Width" }).isDisabled()).toBe(true);

    await flip(page.getByRole("switch", { name: "Show in system tray" }));
    await expect.poll(() => option(page, "pipTray")).toBe("true");
  });

  test("figure: list_pip_windows answer to the painted menu", async ({ context, exportServer }) => {
    await context.addInitScript((text) => {
      const look = () => {
        const shown = [...document.querySelectorAll("button")].some(
          (b) => b.getAttribute("aria-label") === `PiP window: ${text}`,
        );
        if (shown) (globalThis as { __pipPainted?: number }).__pipPainted = performance.now();
        else requestAnimationFrame(look);
      };
      requestAnimationFrame(look);
    }, firefox);
    const page = await openExtras(context, exportServer.url);
    await page.waitForFunction(() => (globalThis as { __pipPainted?: number }).__pipPainted !== undefined);
    const cost = await page.evaluate(() => {
      const reply = (globalThis.__VEXA_BRIDGE_MARKS__ ?? [])
        .filter((m) => m.kind === "reply" && m.name === "list_pip_windows")
        .at(-1)!;
      return (globalThis as unknown as { __pipPainted: number }).__pipPainted - reply.at;
    });
    recordFigure("pip: list_pip_windows answer to the painted menu", Math.round(cost * 10) / 10, "ms");
  });
  test("figures: a slider drag of about 1 s sends one resize after it ends; the shown size follows every frame", async ({
    context,
    exportServer,
  }) => {
    const page = await openExtras(context, exportServer.url);
    await page.getByRole("button", { name: `PiP window: ${firefox}` }).waitFor();
    const resizes = () =>
      page.evaluate(
        () =>
          (globalThis.__VEXA_BRIDGE_MARKS__ ?? []).filter((m) => m.kind === "reply" && m.name === "resize_pip_window")
            .length,
      );
    const box = (await page.locator(".mantine-Slider-root").boundingBox())!;
    const thumb = (await page.getByRole("slider", { name: "PiP width" }).boundingBox())!;
    const y = thumb.y + thumb.height / 2;
    const before = await resizes();
    await page.mouse.move(thumb.x + thumb.width / 2, y);
    await page.mouse.down();
    // One move a frame: after each, the next frame must show the slider's value as the size.
    let frames = 0;
    let lagging = 0;
    const started = Date.now();
    while (Date.now() - started < 1000) {
      const x = thumb.x + ((box.x + box.width * 0.8 - thumb.x) * (Date.now() - started)) / 1000;
      await page.mouse.move(x, y);
      const shown = await page.evaluate(
        () =>
          new Promise<boolean>((resolve) =>
            requestAnimationFrame(() => {
              const value = Number(
                document.querySelector('[role="slider"][aria-label="PiP width"]')!.getAttribute("aria-valuenow"),
              );
              resolve(
                document.querySelector("[data-pip-size]")!.textContent ===
                  `${value} × ${Math.min(1080, Math.round(value / (16 / 9)))}`,
              );
            }),
          ),
      );
      frames++;
      if (!shown) lagging++;
    }
    const during = (await resizes()) - before;
    await page.mouse.up();
    await expect.poll(resizes).toBe(before + during + 1);
    expect(frames).toBeGreaterThan(10);
    expect(await page.locator("[data-pip-size]").textContent()).not.toBe("480 × 270");
    recordFigure(
      "pip: resize_pip_window calls during a 1 s slider drag (goal: none until a 120 ms pause)",
      during,
      "calls",
    );
    recordFigure("pip: frames of a 1 s slider drag whose shown size lagged the slider (goal 0)", lagging, "frames");
    recordFigure("pip: frames of that drag", frames, "frames");
  });
});

describe("pip_controls window", () => {
  test("one column at 300x320 without scrolling; the status follows a toggle in another page", async ({
    browser,
    exportServer,
  }) => {
    const context = await browser.newContext({ viewport: { width: 300, height: 320 }, colorScheme: "dark" });
    try {
      const page = await context.newPage();
      await page.goto(`${exportServer.url}/pip_controls`);
      await page.getByRole("button", { name: "Window: firefox.exe" }).waitFor();
      expect(await page.locator("[data-pip-size]").textContent()).toBe("480 × 270");
      expect(await page.getByText("Ctrl+Shift+F8 also toggles it.").count()).toBe(1);
      expect(
        await page.evaluate(
          () =>
            document.documentElement.scrollHeight <= innerHeight && document.documentElement.scrollWidth <= innerWidth,
        ),
      ).toBe(true);

      await page.getByRole("button", { name: "Window: firefox.exe" }).click();
      expect(await page.getByRole("menuitem").allTextContents()).toEqual([
        "firefox.exe · 480 × 270",
        "vlc.exe · 640 × 480",
      ]);
      await page.keyboard.press("Escape");

      const other = await context.newPage();
      await other.goto(`${exportServer.url}/pip_controls`);
      await flip(other.getByRole("switch", { name: "Click-through" }));
      await expect.poll(() => page.getByRole("switch", { name: "Click-through" }).isChecked()).toBe(true);
      await other.close();

      mkdirSync(resultsDir, { recursive: true });
      await settled(page);
      await page.screenshot({ path: join(resultsDir, "pip-controls-dark-300x320.png") });
    } finally {
      await context.close();
    }
  });

  test("screenshot of the Extras category at 1600x972", async ({ browser, exportServer }) => {
    const context = await browser.newContext({ viewport: { width: 1600, height: 972 }, colorScheme: "dark" });
    try {
      const page = await openExtras(context, exportServer.url);
      await page.getByRole("button", { name: `PiP window: ${firefox}` }).waitFor();
      mkdirSync(resultsDir, { recursive: true });
      await settled(page);
      await page.screenshot({ path: join(resultsDir, "personalize-extras-dark-1600x972.png") });
    } finally {
      await context.close();
    }
  });
});
