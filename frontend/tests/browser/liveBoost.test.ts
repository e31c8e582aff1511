// The live boost setup wizard on the static export against the simulated back-end: the six
// steps in both themes, the option pickers, the Game Mode check, the startup switches and the
// document the wizard writes ("vexa-store:live_boost" outside the shell).
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { BrowserContext, Page } from "playwright-core";
import { describe, expect } from "vitest";
import { resultsDir, test } from "./harness";
import { footer, homeAndBack, manualAndStartMinimised, seededPage } from "./liveBoostSteps";

const doc = "vexa-store:live_boost";
const storedDoc = (page: Page) =>
  page.evaluate((k) => JSON.parse(localStorage.getItem(k) ?? "null") as Record<string, unknown> | null, doc);
const currentStep = (page: Page) => page.locator('[aria-current="step"]').innerText();

async function openWizard(context: BrowserContext, url: string, seed: Record<string, unknown> = {}): Promise<Page> {
  const page = await seededPage(context, url, seed);
  await page.locator("[data-wizard-step]").waitFor();
  return page;
}

const settled = (page: Page) =>
  page.evaluate(() => document.fonts.ready.then(() => new Promise((r) => requestAnimationFrame(() => r(null)))));

describe("live boost setup wizard", () => {
  test("the six steps at 1600x972 in both themes, with the footer buttons in one place", async ({
    browser,
    exportServer,
  }) => {
    mkdirSync(resultsDir, { recursive: true });
    for (const scheme of ["dark", "light"] as const) {
      const context = await browser.newContext({ viewport: { width: 1600, height: 972 }, colorScheme: scheme });
      const page = await openWizard(context, `${exportServer.url}/live-boost`, {
        "vexa-store:release_notes": { lastSeenVersion: "0.0.0-simulated" },
        ...(scheme === "light" ? { "data-theme": "light" } : {}),
      });
      const boxes: string[] = [];
      for (const [i, step] of [
        "overview",
        "game_mode",
        "core_director",
        "background_control",
        "startup",
        "confirmation",
      ].entries()) {
        await page.locator(`[data-wizard-step="${step}"]`).waitFor();
        if (step === "game_mode") await page.getByText("Game Mode is on").waitFor();
        await settled(page);
        await page.screenshot({ path: join(resultsDir, `live_boost-${i + 1}-${step}-${scheme}-1600x972.png`) });
        const back = await page.locator("[class*=footer] button").first().boundingBox();
        const primary = await page.locator("[class*=footer] button").last().boundingBox();
        boxes.push(JSON.stringify([back, primary].map((b) => [b!.x, b!.y, b!.width, b!.height].map(Math.round))));
        if (step === "game_mode") await page.getByRole("button", { name: "Continue with Game Mode on" }).click();
        else if (step !== "confirmation") await page.locator("[class*=footer] button").last().click();
      }
      expect(new Set(boxes), boxes.join("\n")).toHaveLength(1);
      await context.close();
    }
  });

  test("Game Mode on: Continue waits; turning it off reads the status again and says so", async ({
    context,
    exportServer,
  }) => {
    const page = await openWizard(context, `${exportServer.url}/live-boost`);
    await footer(page, "Get started").click();
    await page.getByText("Game Mode is on").waitFor();
    expect(await footer(page, "Continue").isDisabled()).toBe(true);
    expect(await page.getByRole("heading", { name: "Windows Game Mode" }).count()).toBe(1);
    const card = page.locator("[class*=gameModeStatus]");
    const height = (await card.boundingBox())!.height;
    await page.getByRole("button", { name: "Turn off Game Mode" }).click();
    await page.getByText("Game Mode disabled successfully").waitFor();
    await page.getByText("Game Mode is off").waitFor();
    expect((await card.boundingBox())!.height).toBe(height);
    await footer(page, "Continue").click();
    expect(await currentStep(page)).toContain("Core Director");
    expect((await storedDoc(page))?.gameModeCheckSkipped ?? false).toBe(false);
  });

  test("a failure reported by the service ends the busy state with the mark, and skipping says what it costs", async ({
    context,
    exportServer,
  }) => {
    const page = await openWizard(context, `${exportServer.url}/live-boost?mock_game_mode_disable=fail`);
    await footer(page, "Get started").click();
    await page.getByRole("button", { name: "Turn off Game Mode" }).click();
    await page.getByText("Game Mode could not be turned off.").waitFor();
    expect(await page.getByRole("button", { name: "Turn off Game Mode" }).isEnabled()).toBe(true);
    await page.getByRole("button", { name: "Continue with Game Mode on" }).click();
    await page.getByText("Game Mode is still on, so Zuzi Vizur may be less reliable.").waitFor();
    expect((await storedDoc(page))?.gameModeCheckSkipped).toBe(true);
  });

  test("the pickers: one radio group each, the fold-out follows the choice, re-selecting turns the feature off", async ({
    context,
    exportServer,
  }) => {
    const page = await openWizard(context, `${exportServer.url}/live-boost`, {
      [doc]: {
        backgroundIsolationPreset: "custom:gone",
        customServiceControlPresetsById: {
          five: {
            id: "five",
            name: "<b>Five</b>",
            services: ["A", "B", "C", "D", "E"],
            createdAt: "2026-01-01T00:00:00Z",
          },
        },
      },
      "vexa-simulated-backend:gameMode": "off",
    });
    await footer(page, "Get started").click();
    await footer(page, "Continue").click();
    const modes = page.getByRole("radiogroup", { name: "Core Director mode" });
    const others = modes.getByRole("button", { name: "Show other options" });
    expect(await modes.getByRole("radio").count()).toBe(1);
    expect(await others.getAttribute("aria-expanded")).toBe("false");
    await others.click();
    await modes.getByRole("radio", { name: "Automatic" }).focus();
    await page.keyboard.press("ArrowDown");
    expect((await storedDoc(page))?.coreDirectorMode).toBe("manual");
    expect(await modes.getByRole("radio", { name: "Manual only" }).evaluate((e) => e === document.activeElement)).toBe(
      true,
    );
    expect(
      await modes
        .getByRole("radio", { name: "Manual only" })
        .getAttribute("aria-describedby")
        .then((id) => page.locator(`[id="${id}"]`).innerText()),
    ).toBe("Only boost games you've added a custom override for.");
    // The fold-out follows the stored choice, which arrives after the click.
    await modes.getByText("Automatic", { exact: true }).click();
    await expect.poll(() => others.getAttribute("aria-expanded")).toBe("false");
    await modes.getByText("Automatic", { exact: true }).click();
    await expect.poll(async () => (await storedDoc(page))?.coreDirectorMode).toBe("disabled");
    await expect.poll(() => others.getAttribute("aria-expanded")).toBe("true");
    await footer(page, "Continue").click();

    const services = page.getByRole("radiogroup", { name: "Service Control" });
    const isolation = page.getByRole("radiogroup", { name: "Background Isolation" });
    // A stored isolation preset naming a missing custom preset reads as Off.
    expect(await isolation.getByRole("radio", { name: "Off" }).isChecked()).toBe(true);
    await services.getByText("Standard", { exact: true }).click();
    expect((await storedDoc(page))?.serviceOptimizerProfile).toBe("disabled");
    await services.getByText("Off", { exact: true }).click();
    expect((await storedDoc(page))?.serviceOptimizerProfile).toBe("disabled");
    // Custom presets sit before Off; their names are text, never markup.
    const custom = services.getByRole("radio", { name: "<b>Five</b>" });
    expect(await custom.getAttribute("aria-describedby")).toBeTruthy();
    await services.getByText("Services: A, B, C, …").waitFor();
    await custom.check({ force: true });
    expect((await storedDoc(page))?.serviceOptimizerProfile).toBe("custom:five");
    await footer(page, "Continue").click();
    await footer(page, "Continue").click();
    await page.getByText("Preset: <b>Five</b>").waitFor();
    await page.getByText("Preset: Off").waitFor();
  });

  test("startup switches and activation: the document holds what the core director reads, no wizard state", async ({
    context,
    exportServer,
  }) => {
    const page = await openWizard(context, `${exportServer.url}/live-boost`, {
      "vexa-simulated-backend:gameMode": "off",
      "vexa-simulated-backend:option:trayIcon": false,
    });
    await footer(page, "Get started").click();
    await footer(page, "Continue").click();
    await manualAndStartMinimised(page);
    const state = await page.evaluate(() => ({
      autostart: localStorage.getItem("vexa-simulated-backend:autostart"),
      tray: localStorage.getItem("vexa-simulated-backend:tray:main"),
      startMinimized: localStorage.getItem("vexa-simulated-backend:option:startMinimized"),
      trayIcon: localStorage.getItem("vexa-simulated-backend:option:trayIcon"),
      windowsStartup: localStorage.getItem("vexa-simulated-backend:option:windowsStartup"),
    }));
    expect(state).toEqual({
      autostart: "true",
      tray: "true",
      startMinimized: "true",
      trayIcon: "true",
      windowsStartup: "true",
    });
    await footer(page, "Continue").click();
    await page.getByText("Checked and ready").waitFor();
    expect(await page.locator("dl").first().innerText()).toContain("Manual only");
    await footer(page, "Activate Zuzi Vizur").click();
    await page.locator('[data-view="dashboard"]').waitFor();
    const saved = (await storedDoc(page))!;
    expect(saved).toMatchObject({
      enabled: true,
      hasCompletedSetup: true,
      hasUsedBefore: true,
      coreDirectorMode: "manual",
    });
    expect(
      Object.keys(saved).some((k) =>
        ["currentStep", "setupContext", "isAdvancedOpen", "actions", "loaded"].includes(k),
      ),
    ).toBe(false);
  });

  test("a context from another page titles the wizard, and the step survives a visit to another page", async ({
    context,
    exportServer,
  }) => {
    const page = await openWizard(context, `${exportServer.url}/live-boost?context=from_optimizer`);
    await page.getByRole("heading", { name: "Finish setting up Zuzi Vizur" }).waitFor();
    await footer(page, "Get started").click();
    await page.getByText("Game Mode is on").waitFor();
    await homeAndBack(page);
    expect(await page.getByRole("heading", { name: "Finish setting up Zuzi Vizur" }).count()).toBe(1);
  });

  test("the restart note: kept when Windows started before the first report, cleared when after", async ({
    context,
    exportServer,
  }) => {
    const report = (timestamp: string) =>
      JSON.stringify({ reports: [{ status: "Completed", runtimeMetadata: { reportID: "r", timestamp, runtime: 3 } }] });
    const page = await openWizard(context, `${exportServer.url}/live-boost`, {
      [doc]: { pendingSystemRestart: true },
      "vexa-store:optimizer_reports": report(new Date(Date.now() + 86400_000).toISOString()),
    });
    await page.getByText("Restart required after baseline optimization").waitFor();
    await page.waitForFunction(() =>
      (globalThis as { __VEXA_BRIDGE_MARKS__?: { name: string }[] }).__VEXA_BRIDGE_MARKS__?.some(
        (m) => m.name === "get_system_boot_time",
      ),
    );
    expect((await storedDoc(page))?.pendingSystemRestart ?? true).toBe(true);
    const later = await openWizard(context, `${exportServer.url}/live-boost`, {
      [doc]: { pendingSystemRestart: true },
      "vexa-store:optimizer_reports": report("2020-01-01T00:00:00Z"),
    });
    await later.getByText("Restart required after baseline optimization").waitFor({ state: "detached" });
    expect((await storedDoc(later))?.pendingSystemRestart).toBe(false);
  });
});
