// The live boost setup wizard against the real VEXA.exe and service on a fresh root: what the
// wizard writes is the "live_boost" document on disk, and the core director acts on it (a copy
// of /bin/sleep running as C:\Games\quake3.exe, read back with `vexa_host.exe cpu-binding`).
// The Game Mode check and switch-off and the tray start are not in the program yet: the
// bridge routing answers them as the service would.
import { spawn, execFileSync, type ChildProcess } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, readFileSync } from "node:fs";
import { userInfo } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterEach, describe, expect } from "vitest";
import { hasVexaExe, noVexaReason, recordFigure, repoDir, routeBridge, test, withEveryProcessor } from "./harness";
import { footer, homeAndBack, manualAndStartMinimised } from "./liveBoostSteps";

const storeFile = (root: string) =>
  join(root, "drives/C/Users", userInfo().username, "AppData/Local/com.vexa-digital-llc.vexa/stores/live_boost.json");
const storedState = (root: string) =>
  existsSync(storeFile(root))
    ? ((JSON.parse(readFileSync(storeFile(root), "utf8")) as { state: Record<string, unknown> }).state ?? {})
    : {};
const tool = (root: string, name: string, args: string[]) =>
  execFileSync(join(repoDir, "build/bin", name), args, {
    env: { ...process.env, VEXA_HOST_ROOT: root },
    encoding: "utf8",
  });
const invokeIn = (page: Page, cmd: string, args: Record<string, unknown>) =>
  page.evaluate(
    ([c, a]) =>
      (
        globalThis as unknown as { __VEXA_BRIDGE__: { invoke(c: string, a: unknown): Promise<unknown> } }
      ).__VEXA_BRIDGE__.invoke(c, a),
    [cmd, args] as const,
  );

// This build's release notes count as seen, so their dialog stays closed.
const version =
  /project\(vexa VERSION ([0-9.]+)/.exec(readFileSync(join(repoDir, "CMakeLists.txt"), "utf8"))?.[1] ?? "";

const games: ChildProcess[] = [];
afterEach(async () => {
  for (const g of games.splice(0)) {
    g.kill("SIGKILL");
    if (g.exitCode === null && g.signalCode === null) await new Promise((r) => g.on("exit", r));
  }
});

function startQuake(root: string): ChildProcess {
  const folder = join(root, "drives/C/Games");
  mkdirSync(folder, { recursive: true });
  copyFileSync("/bin/sleep", join(folder, "quake3.exe"));
  const game = spawn(...withEveryProcessor(join(folder, "quake3.exe"), ["120"]), {
    env: { ...process.env, VEXA_HOST_ROOT: root },
    stdio: "ignore",
  });
  games.push(game);
  return game;
}

async function waitFor<T>(read: () => T, done: (v: T) => boolean, ms = 20000): Promise<T> {
  await expect.poll(() => done(read()), { timeout: ms, interval: 50 }).toBe(true);
  return read();
}

async function connected(page: Page): Promise<void> {
  await expect.poll(() => invokeIn(page, "get_service_connection_status", {}), { timeout: 30000 }).toBe(true);
}

describe.skipIf(!hasVexaExe)(
  `live boost setup, real VEXA.exe${hasVexaExe ? "" : ` (skipped: ${noVexaReason})`}`,
  () => {
    test.override({
      vexaStores: {
        release_notes: { lastSeenVersion: version },
        live_boost: { customProfilesByGameId: { quake3: { maskKind: "affinity", mask: "3" } } },
      },
    });

    test("first use to activation: Game Mode off, Manual only, start minimised, and the core director boosts the game", async ({
      context,
      vexaApp,
    }) => {
      const page = await context.newPage();
      const bridge = await routeBridge(page);
      bridge.replyTo("check_game_mode_enabled", true);
      bridge.replyTo("optimizer_action", null);
      bridge.replyTo("start_tray_app", null);
      await vexaApp.open("/live-boost", "main", page);
      await page.getByRole("heading", { name: "Set up Zuzi Vizur" }).waitFor({ timeout: 20000 });
      await connected(page);
      await invokeIn(page, "set_flag", { key: "trayIcon", flag: false });
      const game = startQuake(vexaApp.root);
      const binding = () => tool(vexaApp.root, "vexa_host.exe", ["cpu-binding", String(game.pid)]).trim();

      // The first painted frame after the check's answer.
      await page.evaluate(() => {
        const w = window as unknown as { __paintedAt?: number };
        new MutationObserver((_, observer) => {
          if (!document.body.innerText.includes("Game Mode is on")) return;
          observer.disconnect();
          requestAnimationFrame(() => (w.__paintedAt = performance.now()));
        }).observe(document.body, { childList: true, subtree: true, characterData: true });
      });
      await footer(page, "Get started").click();
      await page.getByText("Game Mode is on").waitFor();
      const painted = await page.waitForFunction(() => {
        const w = window as unknown as { __paintedAt?: number; __VEXA_BRIDGE_MARKS__: { name: string; at: number }[] };
        const answer = w.__VEXA_BRIDGE_MARKS__.find((m) => m.name === "check_game_mode_enabled");
        return w.__paintedAt !== undefined && answer ? w.__paintedAt - answer.at : undefined;
      });
      recordFigure(
        "live boost: Game Mode answer to painted status (real VEXA.exe)",
        Math.round(((await painted.jsonValue()) as number) * 10) / 10,
        "ms",
      );
      expect(await footer(page, "Continue").isDisabled()).toBe(true);

      await page.getByRole("button", { name: "Turn off Game Mode" }).click();
      await expect.poll(() => bridge.sent("optimizer_action")).toBe(1);
      bridge.replyTo("check_game_mode_enabled", false);
      bridge.inject("disable_game_mode_finished", null);
      await page.getByText("Game Mode disabled successfully").waitFor();
      await page.getByText("Game Mode is off").waitFor();
      await footer(page, "Continue").click();

      await manualAndStartMinimised(page);
      expect(bridge.sent("start_tray_app")).toBe(1);
      for (const key of ["startMinimized", "trayIcon", "windowsStartup"])
        expect(await invokeIn(page, "get_flag", { key })).toBe(true);
      expect(
        tool(vexaApp.root, "reg.exe", ["query", "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"]),
      ).toContain("VEXA.exe");

      await footer(page, "Continue").click();
      await page.getByText("Checked and ready").waitFor();
      // Not boosted while the live boost is off.
      expect(binding()).toMatch(/affinity=0x(?!3 )/);
      await footer(page, "Activate Zuzi Vizur").click();
      await page.locator('[data-view="dashboard"]').waitFor();
      const state = await waitFor(
        () => storedState(vexaApp.root),
        (s) => s.enabled === true,
      );
      expect(state).toMatchObject({
        enabled: true,
        hasCompletedSetup: true,
        coreDirectorMode: "manual",
        customProfilesByGameId: { quake3: { maskKind: "affinity", mask: "3" } },
      });
      expect("currentStep" in state || "setupContext" in state).toBe(false);
      await waitFor(binding, (b) => b.includes("affinity=0x3 "));
    });

    test("error paths: a refused switch-off, the service's failure, failed autostart and tray start, a missing custom preset", async ({
      context,
      vexaApp,
    }) => {
      const page = await context.newPage();
      const bridge = await routeBridge(page);
      bridge.replyTo("check_game_mode_enabled", true);
      bridge.failTo("optimizer_action", "unknown action.");
      bridge.failTo("start_tray_app", "default window icon");
      bridge.failTo("plugin:autostart|enable", "access denied");
      await vexaApp.open("/live-boost", "main", page);
      await page.getByRole("heading", { name: "Set up Zuzi Vizur" }).waitFor({ timeout: 20000 });
      await connected(page);
      await invokeIn(page, "set_flag", { key: "trayIcon", flag: false });
      await footer(page, "Get started").click();

      const turnOff = page.getByRole("button", { name: "Turn off Game Mode" });
      await turnOff.click();
      await expect.poll(() => bridge.sent("optimizer_action")).toBe(1);
      await expect.poll(() => turnOff.isEnabled()).toBe(true);
      expect(await page.locator(".mantine-Notification-root").count()).toBe(0);

      bridge.passOn("optimizer_action");
      bridge.replyTo("optimizer_action", null);
      await turnOff.click();
      await expect.poll(() => bridge.sent("optimizer_action")).toBe(2);
      bridge.inject("optimizer_failed", {
        operation: "disable_game_mode",
        message_id: "ERROR_REGISTRY_ACCESS",
        severity: "Critical",
        technical_details: "user hive absent",
      });
      await page.getByText("Game Mode could not be turned off.").waitFor();
      await page.getByText("Game Mode is on").waitFor();
      expect(await turnOff.isEnabled()).toBe(true);

      await page.getByRole("button", { name: "Continue with Game Mode on" }).click();
      await page.getByText("Game Mode is still on, so Zuzi Vizur may be less reliable.").waitFor();
      await waitFor(
        () => storedState(vexaApp.root),
        (s) => s.gameModeCheckSkipped === true,
      );

      // Another window stores a custom preset that does not exist.
      tool(vexaApp.root, "bridge_tool.exe", [
        "--label",
        "vpn_tray",
        "invoke",
        "plugin:store-sync|patch",
        JSON.stringify({ store: "live_boost", state: { backgroundIsolationPreset: "custom:gone" } }),
      ]);
      await footer(page, "Continue").click();
      expect(
        await page
          .getByRole("radiogroup", { name: "Background Isolation" })
          .getByRole("radio", { name: "Off" })
          .isChecked(),
      ).toBe(true);
      await footer(page, "Continue").click();

      await page.getByRole("switch", { name: "Launch VEXA at startup" }).click({ force: true });
      await page.getByText("Could not update the Windows startup setting. Please try again.").waitFor();
      expect(await invokeIn(page, "get_flag", { key: "windowsStartup" })).not.toBe(true);
      await page.getByRole("switch", { name: "Start minimized to the tray" }).click({ force: true });
      await page.getByText("Could not start the tray application. You can retry from Settings.").waitFor();
      // The tray rule's writes stand; the failed tray start only says so.
      expect(await invokeIn(page, "get_flag", { key: "trayIcon" })).toBe(true);
    });

    test("a context from the optimizer titles the wizard and survives a visit to Home", async ({
      context,
      vexaApp,
    }) => {
      const page = await vexaApp.open("/live-boost?context=from_optimizer", "main", await context.newPage());
      await page.getByRole("heading", { name: "Finish setting up Zuzi Vizur" }).waitFor({ timeout: 20000 });
      await footer(page, "Get started").click();
      await page.locator('[data-wizard-step="game_mode"]').waitFor();
      await homeAndBack(page);
      expect(await page.getByRole("heading", { name: "Finish setting up Zuzi Vizur" }).count()).toBe(1);
    });
  },
);
