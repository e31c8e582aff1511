// The picture-in-picture controls against the real VEXA.exe on a fresh installed root, with a
// topmost 480x270 "Picture-in-Picture" window and its child held by `desktop_tool.exe own`: the
// Extras category lists it, click-through sets and restores both windows' styles in the host's
// window table, the width slider and the Height field resize it, the hotkey row registers with the
// back-end, the tray switch starts and stops the picture-in-picture tray, a `pip_controls` page
// follows a toggle made in the main window; screenshots at 1600x972 and 300x320.
import { execFileSync, spawn, type ChildProcess } from "node:child_process";
import { existsSync, mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { createInterface } from "node:readline";
import type { Locator, Page } from "playwright-core";
import { describe, expect } from "vitest";
import { hasVexaExe, noVexaReason, repoDir, requirePrograms, resultsDir, test } from "./harness";
import { heldByOverlayProgram, pressCombination, settled } from "./overlaySteps";
import { bridgeTool } from "./vexaAnalyzeSteps";

const version =
  /project\(vexa VERSION ([0-9.]+)/.exec(readFileSync(join(repoDir, "CMakeLists.txt"), "utf8"))?.[1] ?? "";
const bin = join(repoDir, "build/bin");
const layered = 0x80000;
const transparent = 0x20;
const memoryKey = "vexa.windows-customize.pip-memory";
// The overlay program registers the global hotkeys beside the desktop.
const hasOverlayProgram = requirePrograms(join(bin, "vexa_overlay.exe"));

// `desktop_tool.exe own`: windows of a process of its own, made line by line, gone when it ends.
class WindowOwner {
  private readonly child: ChildProcess;
  private readonly answers: string[] = [];
  private waiting: ((line: string) => void) | null = null;

  constructor(root: string) {
    this.child = spawn(join(bin, "desktop_tool.exe"), ["own"], {
      env: { ...process.env, VEXA_HOST_ROOT: root },
      stdio: ["pipe", "pipe", "inherit"],
    });
    createInterface({ input: this.child.stdout! }).on("line", (line) => {
      if (this.waiting) {
        const w = this.waiting;
        this.waiting = null;
        w(line);
      } else this.answers.push(line);
    });
  }

  private ask(command: string): Promise<string> {
    const answer = new Promise<string>((resolve) => {
      const ready = this.answers.shift();
      if (ready !== undefined) resolve(ready);
      else this.waiting = resolve;
    });
    this.child.stdin!.write(`${command}\n`);
    return answer;
  }

  async window(options: string): Promise<string> {
    const line = await this.ask(`window ${options}`);
    const hwnd = (JSON.parse(line) as { hwnd?: string }).hwnd;
    if (!hwnd) throw new Error(`desktop_tool.exe own: ${line}`);
    return hwnd;
  }

  async end(): Promise<void> {
    if (this.child.exitCode !== null || this.child.signalCode !== null) return;
    const exited = new Promise((r) => this.child.on("exit", r));
    this.child.kill("SIGKILL");
    await exited;
  }
}

interface WindowRow {
  exStyle: number;
  width: number;
  height: number;
}
// A window's row in the host's window table.
const inspect = (root: string, hwnd: string): WindowRow =>
  JSON.parse(
    execFileSync(join(bin, "desktop_tool.exe"), ["inspect", hwnd], {
      env: { ...process.env, VEXA_HOST_ROOT: root },
      encoding: "utf8",
    }),
  ) as WindowRow;
const clickThrough = (row: WindowRow) => (row.exStyle & (layered | transparent)) === (layered | transparent);

const invokeIn = (page: Page, cmd: string, args: Record<string, unknown> = {}) =>
  page.evaluate(([c, a]) => globalThis.__VEXA_BRIDGE__!.invoke(c as string, a as Record<string, unknown>), [
    cmd,
    args,
  ] as const);
const option = (page: Page, key: string) =>
  invokeIn(page, "load_options").then((o) => (o as Record<string, unknown>)[key]);

async function flip(sw: Locator): Promise<void> {
  await expect.poll(() => sw.isDisabled(), { timeout: 20000 }).toBe(false);
  await sw.click({ force: true });
}

async function openExtras(open: (path: string, label: string) => Promise<Page>): Promise<Page> {
  const page = await open("/personalize", "main");
  await page.locator('[data-category-grid] [data-home-row="extras"]').click({ timeout: 30000 });
  await page.locator("[data-extras-panel]").waitFor();
  return page;
}

describe.skipIf(!hasVexaExe)(
  `picture-in-picture controls, real VEXA.exe${hasVexaExe ? "" : ` (skipped: ${noVexaReason})`}`,
  () => {
    // (Without a display the root's own table holds the global hotkeys, whatever the machine runs.)
    test.override({ vexaStores: { release_notes: { lastSeenVersion: version } }, vexaEnv: { DISPLAY: "" } });

    test("Extras: the window is listed, click-through styles both windows, the slider and Height resize it, off restores", async ({
      vexaApp,
    }) => {
      const owner = new WindowOwner(vexaApp.root);
      try {
        const pip = await owner.window("--title Picture-in-Picture --width 480 --height 270 --topmost");
        const child = await owner.window(`--title video --parent ${pip}`);
        const before = [inspect(vexaApp.root, pip).exStyle, inspect(vexaApp.root, child).exStyle];
        const page = await openExtras(vexaApp.open);
        const menu = page.getByRole("button", { name: /^PiP window: / });
        await expect.poll(() => menu.getAttribute("aria-label"), { timeout: 20000 }).toContain("Picture-in-Picture");
        await menu.click();
        await expect.poll(() => page.getByRole("menuitem").count(), { timeout: 20000 }).toBe(1);
        await page.keyboard.press("Escape");

        await flip(page.getByRole("switch", { name: "Click-through" }));
        await expect.poll(() => clickThrough(inspect(vexaApp.root, pip)), { timeout: 20000 }).toBe(true);
        expect(clickThrough(inspect(vexaApp.root, child))).toBe(true);
        expect(await page.locator('[data-pip-status="on"]').textContent()).toMatch(
          /^Click-through on: .*Picture-in-Picture.*\.$/,
        );

        const slider = page.getByRole("slider", { name: "PiP width" });
        await slider.focus();
        for (let i = 0; i < 16; i++) await slider.press("ArrowRight");
        expect(await page.locator("[data-pip-size]").textContent()).toBe("640 × 360");
        await expect
          .poll(() => [inspect(vexaApp.root, pip).width, inspect(vexaApp.root, pip).height], { timeout: 20000 })
          .toEqual([640, 360]);
        const memory = JSON.parse((await page.evaluate((k) => localStorage.getItem(k), memoryKey)) ?? "{}") as Record<
          string,
          unknown
        >;
        expect(memory).toMatchObject({ title: "Picture-in-Picture", width: 640, height: 360 });

        const height = page.getByRole("textbox", { name: "Height" });
        await height.fill("300");
        await height.press("Enter");
        await expect
          .poll(() => [inspect(vexaApp.root, pip).width, inspect(vexaApp.root, pip).height], { timeout: 20000 })
          .toEqual([640, 300]);

        await flip(page.getByRole("switch", { name: "Click-through" }));
        await expect
          .poll(() => [inspect(vexaApp.root, pip).exStyle, inspect(vexaApp.root, child).exStyle], { timeout: 20000 })
          .toEqual(before);
        await page.locator('[data-pip-status="off"]').waitFor();

        mkdirSync(resultsDir, { recursive: true });
        await settled(page);
        await page.screenshot({ path: join(resultsDir, "vexa_pip_extras-dark-1600x972.png") });
      } finally {
        await owner.end();
      }
    });

    test("without a window: Refresh reports none, the switch is disabled, a hotkey failure is shown", async ({
      vexaApp,
    }) => {
      const page = await openExtras(vexaApp.open);
      await page.getByRole("button", { name: "PiP window: No window selected" }).waitFor({ timeout: 20000 });
      await page.getByRole("button", { name: "Refresh" }).click();
      await page
        .getByText("No Picture-in-Picture windows found. Open a PiP popup, then click Refresh.")
        .first()
        .waitFor({ timeout: 20000 });
      expect(await page.getByRole("switch", { name: "Click-through" }).isDisabled()).toBe(true);
      bridgeTool(vexaApp.root, ["emit", "pip_hotkey_failed", JSON.stringify("pip_window_not_selected")]);
      await page.getByText("Select a Picture-in-Picture window first.").first().waitFor({ timeout: 20000 });
    });

    test.skipIf(!hasOverlayProgram)(
      "hotkey row: Ctrl+V is refused and Ctrl+Shift+F9 registered and stored; the tray switch starts and stops the tray",
      async ({ vexaApp }) => {
        const page = await openExtras(vexaApp.open);
        const hotkey = page.getByRole("button", { name: "Click-through hotkey" });
        await hotkey.click();
        await pressCombination(page, "Control", "KeyV");
        await page
          .getByRole("alert")
          .filter({
            hasText:
              "This shortcut is reserved for system clipboard operations. Please choose a different key combination",
          })
          .waitFor();
        expect(await hotkey.textContent()).toContain("Ctrl+Shift+F8");
        await hotkey.click();
        await pressCombination(page, "Control", "Shift", "F9");
        await expect.poll(() => option(page, "pipClickThroughKeybind"), { timeout: 20000 }).toBe("Ctrl+Shift+F9");
        // MOD_CONTROL | MOD_SHIFT and F9 (0x78), held by the overlay program under the click-through id.
        await expect
          .poll(() => heldByOverlayProgram(vexaApp.root), { timeout: 20000 })
          .toContainEqual({ modifiers: 6, virtualKey: 0x78, id: 48101 });
        expect(await hotkey.textContent()).not.toContain("Rejected");

        const record = join(vexaApp.root, "desktop/trays/pip_tray_app.json");
        expect(existsSync(record)).toBe(false);
        await flip(page.getByRole("switch", { name: "Show in system tray" }));
        await expect.poll(() => existsSync(record), { timeout: 20000 }).toBe(true);
        await flip(page.getByRole("switch", { name: "Show in system tray" }));
        await expect.poll(() => existsSync(record), { timeout: 20000 }).toBe(false);
      },
    );

    test("a pip_controls page shows the status a toggle in the main window set; screenshot at 300x320", async ({
      browser,
      vexaApp,
    }) => {
      const owner = new WindowOwner(vexaApp.root);
      const small = await browser.newContext({ viewport: { width: 300, height: 320 }, colorScheme: "dark" });
      try {
        await owner.window("--title Picture-in-Picture --width 480 --height 270 --topmost");
        const page = await openExtras(vexaApp.open);
        const controls = await vexaApp.open("/pip_controls", "pip_controls", await small.newPage());
        await controls.getByRole("button", { name: /^Window: desktop_tool/ }).waitFor({ timeout: 20000 });
        expect(await controls.getByRole("switch", { name: "Click-through" }).isChecked()).toBe(false);
        await flip(page.getByRole("switch", { name: "Click-through" }));
        await expect
          .poll(() => controls.getByRole("switch", { name: "Click-through" }).isChecked(), { timeout: 20000 })
          .toBe(true);
        expect(await controls.evaluate(() => document.documentElement.scrollHeight <= innerHeight)).toBe(true);
        mkdirSync(resultsDir, { recursive: true });
        await settled(controls);
        await controls.screenshot({ path: join(resultsDir, "vexa_pip_controls-dark-300x320.png") });
        await flip(page.getByRole("switch", { name: "Click-through" }));
        await expect
          .poll(() => controls.getByRole("switch", { name: "Click-through" }).isChecked(), { timeout: 20000 })
          .toBe(false);
      } finally {
        await small.close();
        await owner.end();
      }
    });
  },
);
