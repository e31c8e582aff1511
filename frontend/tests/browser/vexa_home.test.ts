// The home page and the health model against the real VEXA.exe and vexa_service.exe with its
// sensor worker, on a fresh host root: the sensor stand-in's CPU reading on the CPU tile, the
// temperature unit and the dismissals store, injected snapshots, the VPN, live-boost and game
// strip state, the Windows Update store behind the badge and the score, and the uptime of every
// health route.
import { spawn, type ChildProcess } from "node:child_process";
import { copyFileSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect } from "vitest";
/* eslint-disable @typescript-eslint/no-explicit-any */
import { hasVexaExe, noVexaReason, recordFigure, repoDir, resultsDir, routeBridge, test } from "./harness";
import { goodSystem } from "./systemSamples";

const version =
  /project\(vexa VERSION ([0-9.]+)/.exec(readFileSync(join(repoDir, "CMakeLists.txt"), "utf8"))?.[1] ?? "";

// The sensor library stand-in with one CPU package reading "CPU Die (average)".
// The posed CPU alone (no readings of this computer): its state follows the posed temperature,
// not how busy this machine is while the tests run.
function cpuSensor(root: string, celsius: number): void {
  mkdirSync(join(root, "sensors"), { recursive: true });
  const reading = {
    type: 1,
    index: 0,
    label: "CPU Die (average)",
    location: 10,
    location_index: 0,
    location_index2: 0,
    value: celsius,
    valid: 1,
  };
  writeFileSync(
    join(root, "sensors/HWiNFO64.json"),
    JSON.stringify({
      machine: false,
      sensors: [{ name: "CPU [#0]", name2: "", location: 11, location2: 0, readings: [reading] }],
    }),
  );
}

const cpuTile = (page: Page) => page.getByRole("link", { name: /^CPU: / });
const tileColor = (page: Page) =>
  cpuTile(page)
    .locator("[data-value]")
    .evaluate((e) => getComputedStyle(e).color);
const brandColor = (page: Page) =>
  page.evaluate(() => {
    const probe = document.createElement("span");
    probe.style.color = "var(--brand-on-background-strong)";
    document.body.append(probe);
    const c = getComputedStyle(probe).color;
    probe.remove();
    return c;
  });

async function openHome(open: (path: string, label: string, page?: Page) => Promise<Page>, page: Page): Promise<Page> {
  await open("/", "main", page);
  await page.locator("[data-health-status]:not([data-health-status=loading])").waitFor({ timeout: 30000 });
  return page;
}

describe.skipIf(!hasVexaExe)(`home page, real VEXA.exe${hasVexaExe ? "" : ` (skipped: ${noVexaReason})`}`, () => {
  describe("the sensor stand-in's CPU at 85 °C", () => {
    test.override({
      vexaStores: { release_notes: { lastSeenVersion: version } },
      vexaPrepare: async ({}, use) => use((root: string) => cpuSensor(root, 85)),
    });

    test("shows 85 in the normal colour, 185 once a second window picks °F; a screenshot of /", async ({
      context,
      vexaApp,
    }) => {
      const page = await openHome(vexaApp.open, await context.newPage());
      await expect
        .poll(() => cpuTile(page).locator("[data-tile-label]").textContent(), { timeout: 30000 })
        .toBe("CPU: 85°C, Normal");
      expect(await cpuTile(page).getAttribute("href")).toBe("/my-pc/cpu");
      await expect.poll(() => tileColor(page)).toBe("rgb(245, 181, 71)");
      const bar = page.getByRole("progressbar", { name: "Overall system health" });
      await expect
        .poll(async () =>
          (await page.locator("[data-score]").textContent())?.startsWith(
            (await bar.getAttribute("aria-valuenow")) ?? "-",
          ),
        )
        .toBe(true);
      await page.screenshot({ path: join(resultsDir, "home-real-dark.png") });
      const second = await vexaApp.open("/settings", "vpn_tray");
      await second.evaluate(() =>
        globalThis.__VEXA_BRIDGE__!.invoke("set_value", { key: "temperatureUnit", value: "f" }),
      );
      await expect
        .poll(() => cpuTile(page).locator("[data-tile-label]").textContent(), { timeout: 10000 })
        .toBe("CPU: 185°F, Normal");
    });
  });

  describe("with the elevated CPU temperature dismissed before start", () => {
    test.override({
      vexaStores: {
        release_notes: { lastSeenVersion: version },
        health_issue_dismissals: { ignoredIssues: ["cpu.temperature_elevated", "bogus", "cpu.temperature_elevated"] },
      },
      vexaPrepare: async ({}, use) => use((root: string) => cpuSensor(root, 85)),
    });

    test("the 85 °C tile is in the brand colour", async ({ context, vexaApp }) => {
      const page = await openHome(vexaApp.open, await context.newPage());
      await expect
        .poll(() => cpuTile(page).locator("[data-tile-label]").textContent(), { timeout: 30000 })
        .toBe("CPU: 85°C, Good");
      expect(await tileColor(page)).toBe(await brandColor(page));
    });
  });

  describe("injected snapshots", () => {
    test.override({ vexaStores: { release_notes: { lastSeenVersion: version } } });

    test("a critical snapshot links to /health without layout shift; the paint of 20 updates is measured", async ({
      context,
      vexaApp,
    }) => {
      const page = await context.newPage();
      await page.addInitScript(() => {
        const shifts: number[] = [];
        (globalThis as { __shifts?: number[] }).__shifts = shifts;
        new PerformanceObserver((list) => {
          for (const e of list.getEntries() as (PerformanceEntry & { value: number; hadRecentInput: boolean })[])
            if (!e.hadRecentInput) {
              shifts.push(e.value);
              const sources = ((e as { sources?: { node?: Node | null }[] }).sources ?? []).map(
                (s) => (s.node as Element | null)?.outerHTML?.slice(0, 120) ?? "?",
              );
              ((globalThis as { __shiftSources?: string[] }).__shiftSources ??= []).push(
                `${e.value.toFixed(4)}: ${sources.join(" | ")}`,
              );
            }
        }).observe({ type: "layout-shift", buffered: true });
      });
      // Values at once, so the paint that shows an update is the one measured.
      await page.emulateMedia({ reducedMotion: "reduce" });
      const bridge = await routeBridge(page);
      bridge.hold("system_update");
      bridge.hold("system_change");
      // Its own read of the record too: answered late, it would replace the injected record.
      bridge.holdReplies("get_system_state");
      // A game starting or ending on the root would add or remove the "Now playing" card above the
      // tiles and move them.
      bridge.hold("games_update");
      bridge.replyTo("get_active_games", {});
      await vexaApp.open("/", "main", page);
      await page.locator("[data-health-status]").waitFor({ timeout: 30000 });
      // From a settled page: its fonts in and two frames drawn, so a late font on a slow machine
      // is not counted as the update's shift.
      await page.evaluate(() =>
        document.fonts.ready.then(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))),
      );
      const shiftsBefore = await page.evaluate(() => (globalThis as { __shifts?: number[] }).__shifts!.length);
      const shiftBefore = await page.evaluate(() =>
        (globalThis as { __shifts?: number[] }).__shifts!.reduce((a, b) => a + b, 0),
      );
      // Sent again until the page, still starting, has subscribed.
      const status = page.getByRole("link", { name: "Critical issues detected" });
      await expect
        .poll(
          async () => {
            bridge.inject("system_update", criticalSystem());
            return status.count();
          },
          { timeout: 20000 },
        )
        .toBe(1);
      expect(await status.getAttribute("href")).toBe("/health");
      const shiftAfter = await page.evaluate(() =>
        (globalThis as { __shifts?: number[] }).__shifts!.reduce((a, b) => a + b, 0),
      );
      recordFigure(
        "home_layout_shift_after_first_paint",
        Math.round((shiftAfter - shiftBefore) * 10000) / 10000,
        "score",
      );
      const moved = await page.evaluate(
        (n) => ((globalThis as { __shiftSources?: string[] }).__shiftSources ?? []).slice(n),
        shiftsBefore,
      );
      expect(shiftAfter - shiftBefore, moved.join("\n")).toBeLessThan(0.01);

      const paints: number[] = [];
      for (let i = 0; i < 20; i++) {
        const celsius = 40 + i;
        await page.evaluate((c) => {
          (globalThis as { __painted?: number | null }).__painted = null;
          new MutationObserver((_, observer) => {
            if (document.querySelector('a[href="/my-pc/cpu"] [data-value]')?.textContent?.startsWith(String(c))) {
              observer.disconnect();
              requestAnimationFrame(() => ((globalThis as { __painted?: number }).__painted = performance.now()));
            }
          }).observe(document, { subtree: true, childList: true, characterData: true });
        }, celsius);
        bridge.inject("system_update", largeSystem(celsius));
        await expect
          .poll(() => page.evaluate(() => (globalThis as { __painted?: number | null }).__painted ?? null))
          .not.toBeNull();
        paints.push(
          await page.evaluate(() => {
            const painted = (globalThis as { __painted?: number }).__painted!;
            const marks = (globalThis.__VEXA_BRIDGE_MARKS__ ?? []).filter(
              (m) => m.name === "system_update" && m.at <= painted,
            );
            return painted - Math.max(...marks.map((m) => m.at));
          }),
        );
      }
      paints.sort((a, b) => a - b);
      recordFigure("home_system_update_to_paint_median_ms", Math.round(paints[10]! * 10) / 10, "ms");
      recordFigure("home_system_update_to_paint_max_ms", Math.round(paints[19]! * 10) / 10, "ms");
    });
  });

  describe("VPN, live boost and running games", () => {
    test.override({ vexaStores: { release_notes: { lastSeenVersion: version } } });

    test("chips follow the VPN state and the live-boost store; two games give the strip with their FPS", async ({
      context,
      vexaApp,
    }) => {
      const page = await context.newPage();
      const bridge = await routeBridge(page);
      await openHome(vexaApp.open, page);
      await page.getByRole("link", { name: "VPN: Off" }).waitFor();
      expect(bridge.sent("get_vpn_state")).toBe(1);
      bridge.inject("vpn_state_changed", { active: true });
      await page.getByRole("link", { name: "VPN: Connected" }).waitFor();

      const second = await vexaApp.open("/settings", "vpn_tray");
      await second.evaluate(() =>
        globalThis.__VEXA_BRIDGE__!.invoke("plugin:store-sync|patch", {
          store: "live_boost",
          state: { enabled: true },
        }),
      );
      await page.getByRole("link", { name: "Zuzi Vizur: On" }).waitFor({ timeout: 10000 });

      const games = join(vexaApp.root, "drives/C/Games");
      mkdirSync(games, { recursive: true });
      const children: ChildProcess[] = [];
      try {
        for (const name of ["quake3.exe", "newworld.exe"]) {
          copyFileSync("/bin/sleep", join(games, name));
          children.push(
            spawn(join(games, name), ["60"], {
              env: { ...process.env, VEXA_HOST_ROOT: vexaApp.root },
              stdio: "ignore",
            }),
          );
        }
        const strip = page.getByRole("link", { name: /^Now playing/ });
        await strip.getByText("+1 more").waitFor({ timeout: 30000 });
        const key = await strip.getAttribute("data-game");
        const overlay = await vexaApp.open("/graph_overlay", "graph_overlay");
        await overlay.evaluate(
          (k: string | null) =>
            globalThis.__VEXA_BRIDGE__!.invoke("plugin:store-sync|patch", {
              store: "graph_overlay_no_persist",
              state: { gameMetrics: { [k ?? ""]: { fps: [120, 143.6], latency: [12.4] } } },
            }),
          key,
        );
        await strip.getByText("144 FPS").waitFor({ timeout: 10000 });
        await strip.getByText("12 ms").waitFor();
        expect(await strip.getAttribute("href")).toBe("/live-boost");
      } finally {
        for (const child of children) child.kill("SIGKILL");
      }
    });
  });

  describe("a stored Windows Update result of 2 updates", () => {
    test.override({
      vexaStores: {
        release_notes: { lastSeenVersion: version },
        windows_update: {
          result: { state: "completed", updateCount: 2, rebootRequired: false },
          checkedAt: new Date().toISOString(),
          ignoredAlert: null,
        },
      },
    });

    test("gives the sidebar badge 2 and, with an all-good snapshot, the score 93", async ({ context, vexaApp }) => {
      const page = await context.newPage();
      const bridge = await routeBridge(page);
      bridge.hold("system_update");
      bridge.hold("system_change");
      // Its own read of the record too: answered late, it would replace the injected record.
      bridge.holdReplies("get_system_state");
      await vexaApp.open("/", "main", page);
      await page
        .getByRole("button", { name: /Health Center/ })
        .getByText("2", { exact: true })
        .waitFor({ timeout: 30000 });
      const bar = page.getByRole("progressbar", { name: "Overall system health" });
      await expect
        .poll(
          async () => {
            bridge.inject("system_update", goodSystem());
            return bar.getAttribute("aria-valuenow");
          },
          { timeout: 20000 },
        )
        .toBe("93");
    });
  });

  describe("a stored ignored alert", () => {
    test.override({
      vexaStores: {
        release_notes: { lastSeenVersion: version },
        windows_update: {
          result: { state: "completed", updateCount: 2, rebootRequired: false },
          checkedAt: new Date().toISOString(),
          ignoredAlert: { updateCount: 2, rebootRequired: false },
        },
      },
    });

    test("stays ignored when the program starts again: no badge, the document kept", async ({ context, vexaApp }) => {
      const page = await openHome(vexaApp.open, await context.newPage());
      await page
        .getByText("All systems healthy")
        .or(page.getByText("Some components need attention"))
        .first()
        .waitFor();
      expect(await page.getByRole("button", { name: /Health Center/ }).textContent()).not.toMatch(/\d/);
      const doc = await page.evaluate(() =>
        globalThis.__VEXA_BRIDGE__!.invoke("plugin:store-sync|load", { store: "windows_update" }),
      );
      expect(doc).toMatchObject({ ignoredAlert: { updateCount: 2, rebootRequired: false } });
    });
  });

  describe("booted 1 day 2 h 3 min before start", () => {
    test.override({
      vexaStores: { release_notes: { lastSeenVersion: version } },
      vexaPrepare: async ({}, use) => use((root: string) => bootedAgo(root, ((24 + 2) * 60 + 3) * 60)),
    });

    test("every health route shows the uptime with advancing seconds", async ({ context, vexaApp }) => {
      const page = await vexaApp.open("/health", "main");
      for (const route of [
        "/health",
        "/health/utilities",
        "/health/disk-usage",
        "/health/reliability",
        "/health/optimizer-history",
        "/health/optimizer-scheduler",
      ]) {
        // The disk usage page's first-scan offer is closed before the next link.
        if (route !== "/health") await page.keyboard.press("Escape");
        if (route !== "/health") await page.locator(`nav a[href="${route}"]`).click();
        await page.waitForURL((u) => u.pathname === route);
        const uptime = page.locator("[data-uptime]");
        await expect.poll(() => uptime.textContent(), { timeout: 30000 }).toMatch(/^1:02:03:\d\d$/);
        const first = await uptime.textContent();
        await expect.poll(() => uptime.textContent(), { timeout: 5000, message: route }).not.toBe(first);
      }
    });
  });
});

// The WMI class of the operating system with its boot time `seconds` before now.
function bootedAgo(root: string, seconds: number): void {
  const boot = new Date(Date.now() - seconds * 1000);
  const two = (n: number) => String(n).padStart(2, "0");
  const cim = `${boot.getUTCFullYear()}${two(boot.getUTCMonth() + 1)}${two(boot.getUTCDate())}${two(boot.getUTCHours())}${two(boot.getUTCMinutes())}${two(boot.getUTCSeconds())}.000000+000`;
  const dir = join(root, "wmi/root/cimv2");
  mkdirSync(dir, { recursive: true });
  writeFileSync(
    join(dir, "Win32_OperatingSystem.json"),
    JSON.stringify({
      class: "Win32_OperatingSystem",
      properties: {
        Caption: "string",
        Version: "string",
        BuildNumber: "string",
        CSName: "string",
        LastBootUpTime: "datetime",
      },
      instances: [
        {
          Caption: "Microsoft Windows 11 Pro",
          Version: "10.0.22631",
          BuildNumber: "22631",
          CSName: "GAMING-PC",
          LastBootUpTime: cim,
        },
      ],
    }),
  );
}

function criticalSystem(): Record<string, unknown> {
  const s = goodSystem() as Record<string, any>;
  Object.assign(s.cpu, {
    current_temperature: 97,
    average_temperature: 96,
    current_maximum_temperature: 99,
    average_load: 99,
  });
  Object.assign(s.gpus[0], { temperature: 99, hotspot_temperature: 105 });
  Object.assign(s.ram, { usage: 97 });
  Object.assign(s.disks[0], { used_capacity: 990 });
  Object.assign(s.network_adapters[0], { link_speed: null, download_speed: 0, upload_speed: 0 });
  return s;
}

// Two GPUs, four disks and three adapters, the CPU at `celsius`.
function largeSystem(celsius: number): Record<string, unknown> {
  const s = goodSystem() as Record<string, any>;
  s.cpu.current_temperature = celsius;
  s.gpus = [s.gpus[0], { ...s.gpus[0], name: "Second GPU", index: 1 }];
  s.disks = [0, 1, 2, 3].map((i) => ({ ...s.disks[0], name: `Disk ${i}`, index: i }));
  s.network_adapters = ["Ethernet", "Wi-Fi", "VPN"].map((name, i) => ({ ...s.network_adapters[0], name, index: i }));
  return s;
}
