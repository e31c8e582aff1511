// The frame analyzer against the real VEXA.exe and service on a fresh root: a copy of /bin/sleep
// running as C:\Games\quake3.exe with present_feed.exe presenting 60 frames a second for its pid.
// The overlay program that holds global hotkeys is not part of this root: the bridge routing
// answers its three hotkey commands, and the page's bridge frames show what was asked.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect } from "vitest";
import { hasVexaExe, noVexaReason, resultsDir, routeBridge, test } from "./harness";
import { bridgeTool, openAnalyzer, pickQuake, startGame, version } from "./vexaAnalyzeSteps";

type Bridge = Awaited<ReturnType<typeof routeBridge>>;
const hotkeyCalls = (bridge: Bridge) =>
  bridge.invocations("register_hotkey", "unregister_hotkey").filter((c) => c.args.id === 1);

// Every capture time the card shows, in order, recorded as it changes.
const recordTimes = () => {
  const times: string[] = [];
  (window as unknown as { __times: string[] }).__times = times;
  new MutationObserver(() => {
    const shown = document.querySelector('[data-testid="capture-time"]')?.textContent ?? null;
    if (shown !== null && shown !== times.at(-1)) times.push(shown);
  }).observe(document, { subtree: true, childList: true, characterData: true });
};

const recordPlays = () => {
  const plays: string[] = [];
  (window as unknown as { __plays: string[] }).__plays = plays;
  HTMLMediaElement.prototype.play = function () {
    plays.push(new URL(this.src).pathname);
    return Promise.resolve();
  };
};
const plays = (page: Page) => page.evaluate(() => (window as unknown as { __plays?: string[] }).__plays ?? []);

describe.skipIf(!hasVexaExe)(`frame analyzer, real VEXA.exe${hasVexaExe ? "" : ` (skipped: ${noVexaReason})`}`, () => {
  test.override({ vexaStores: { release_notes: { lastSeenVersion: version } } });

  test("a capture of 5 s after 1 s of Quake III: countdown, the count second by second to 0:05 / 0:05 at most, the settings again; Zuzi Vizur off", async ({
    context,
    vexaApp,
  }) => {
    startGame(vexaApp.root);
    await context.addInitScript(recordTimes);
    const page = await context.newPage();
    const bridge = await openAnalyzer(vexaApp, page);
    await page.locator('input[aria-label="Capture time"]').click();
    await page.getByRole("listbox", { name: "Capture time" }).getByRole("option", { name: "5s", exact: true }).click();
    await page.locator('input[aria-label="Capture delay"]').click();
    await page.getByRole("listbox", { name: "Capture delay" }).getByRole("option", { name: "1s", exact: true }).click();
    expect(await page.locator('input[aria-label="Capture time"]').inputValue()).toBe("5s");
    expect(await page.locator('input[aria-label="Capture delay"]').inputValue()).toBe("1s");
    await expect
      .poll(async () => {
        const options = (await page.evaluate(() =>
          (
            globalThis as unknown as { __VEXA_BRIDGE__: { invoke(c: string): Promise<Record<string, unknown>> } }
          ).__VEXA_BRIDGE__.invoke("load_options"),
        )) as Record<string, unknown>;
        return [options.captureTime, options.captureDelay];
      })
      .toEqual([5, 1]);
    await pickQuake(page);
    await page.getByText("Zuzi Vizur off").waitFor();
    await page.getByRole("button", { name: /^Game to capture: / }).click();
    await page.locator(".mantine-Popover-dropdown").getByRole("button", { name: "Start recording" }).click();
    await page.getByText("Starting in 1s").waitFor({ timeout: 10000 });
    await page.getByText("Recording", { exact: true }).waitFor({ timeout: 15000 });
    await page.getByText("0:02 / 0:05").waitFor({ timeout: 20000 });
    mkdirSync(resultsDir, { recursive: true });
    await page.screenshot({ path: join(resultsDir, "vexa_analyze-recording-1600x972.png") });
    await page.locator('input[aria-label="Capture time"]').waitFor({ timeout: 30000 });
    await page.screenshot({ path: join(resultsDir, "vexa_analyze-idle-1600x972.png") });
    // The game's key as the back-end names it is the name filter.
    expect(bridge.invocations("create_recording").map((c) => c.args)).toEqual([
      { filter: { Name: expect.stringMatching(/^quake3(\.exe)?$/) }, duration: 5 },
    ]);
    // The count rises one second at a time from 0:00 and stops at the full time at the latest.
    const times = await page.evaluate(() => (window as unknown as { __times: string[] }).__times);
    expect(times.slice(0, 5)).toEqual(["0:00 / 0:05", "0:01 / 0:05", "0:02 / 0:05", "0:03 / 0:05", "0:04 / 0:05"]);
    expect(times.slice(5).every((t) => t === "0:05 / 0:05")).toBe(true);
  });

  test("with Ding, hotkey-1 from another client starts a capture and a second one stops it: two dings", async ({
    context,
    vexaApp,
  }) => {
    startGame(vexaApp.root);
    await context.addInitScript(recordPlays);
    const page = await context.newPage();
    const bridge = await openAnalyzer(vexaApp, page);
    await pickQuake(page);
    await page.keyboard.press("Escape");
    bridgeTool(vexaApp.root, ["emit", "hotkey-1"]);
    await page.getByText("Recording", { exact: true }).waitFor({ timeout: 20000 });
    bridgeTool(vexaApp.root, ["emit", "hotkey-1"]);
    await page.locator('input[aria-label="Capture time"]').waitFor({ timeout: 30000 });
    await expect.poll(() => plays(page), { timeout: 20000 }).toEqual(["/ding.mp3", "/ding.mp3"]);
    expect(bridge.invocations("stop_recording")).toHaveLength(1);
  });

  test("the hotkey is held only with the analyzer open; Other process nosuch; Ctrl+C refused, F9 stored", async ({
    context,
    vexaApp,
  }) => {
    const page = await context.newPage();
    const bridge = await routeBridge(page);
    for (const cmd of ["register_hotkey", "unregister_hotkey", "validate_hotkey"]) bridge.replyTo(cmd, null);
    await vexaApp.open("/", "main", page);
    await page.getByRole("link", { name: "Analyze" }).waitFor({ timeout: 30000 });
    await expect.poll(() => hotkeyCalls(bridge).length, { timeout: 30000 }).toBeGreaterThan(0);
    expect(hotkeyCalls(bridge).at(-1)).toEqual({ cmd: "unregister_hotkey", args: { id: 1 } });
    await page.getByRole("link", { name: "Analyze" }).click();
    await expect
      .poll(() => hotkeyCalls(bridge).at(-1), { timeout: 30000 })
      .toEqual({ cmd: "register_hotkey", args: { id: 1, hotkey: "F11" } });

    await page.getByRole("button", { name: /^Game to capture: / }).click();
    const field = page.getByRole("textbox", { name: "Other process" });
    await field.fill("nosuch");
    await field.press("Enter");
    await page.getByText("Process 'nosuch.exe' not found or not running").waitFor({ timeout: 30000 });
    await page.keyboard.press("Escape");
    await page.getByRole("button", { name: /^Game to capture: nosuch/ }).click();
    await page.getByText("Invalid process name or PID").waitFor();
    await page.getByRole("textbox", { name: "Other process" }).press("x");
    await page.getByText("Invalid process name or PID").waitFor({ state: "detached" });
    await page.keyboard.press("Escape");

    await page.getByRole("button", { name: /^Capture hotkey: / }).click();
    await page.keyboard.press("Control+KeyC");
    await page
      .locator("[class*=errorLine]")
      .getByText("This shortcut is reserved for system clipboard operations. Please choose a different key combination")
      .waitFor();
    await page.getByRole("button", { name: /^Capture hotkey: / }).click();
    await page.keyboard.press("F9");
    await page.getByRole("button", { name: "Capture hotkey: F9" }).waitFor();
    expect(bridge.invocations("validate_hotkey").map((c) => c.args)).toEqual([{ hotkey: "F9" }]);
    await expect
      .poll(() =>
        bridge
          .invocations("set_value")
          .filter((c) => c.args.key === "captureKeybind")
          .map((c) => c.args.value),
      )
      .toEqual(["F9"]);
  });
});
