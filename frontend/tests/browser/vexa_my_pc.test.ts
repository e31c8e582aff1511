// The My PC pages against the real VEXA.exe and vexa_service.exe with its sensor worker on a
// fresh host root: the sensor stand-in's CPU on the overview and its live chart growing, then
// snapshots injected through the bridge (no adapter, an unknown CPU temperature, two GPUs and a
// stale selection, Fahrenheit), layout shift, the paint figures and screenshots.
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect } from "vitest";
/* eslint-disable @typescript-eslint/no-explicit-any */
import { hasVexaExe, noVexaReason, recordFigure, repoDir, resultsDir, routeBridge, test } from "./harness";

const version =
  /project\(vexa VERSION ([0-9.]+)/.exec(readFileSync(join(repoDir, "CMakeLists.txt"), "utf8"))?.[1] ?? "";

// The sensor library stand-in with one CPU package: its name, temperature and load.
function cpuSensor(root: string): void {
  mkdirSync(join(root, "sensors"), { recursive: true });
  const reading = (label: string, value: number, type: number) => ({
    type,
    index: 0,
    label,
    location: 10,
    location_index: 0,
    location_index2: 0,
    value,
    valid: 1,
  });
  writeFileSync(
    join(root, "sensors/HWiNFO64.json"),
    JSON.stringify({
      machine: true,
      sensors: [
        {
          name: "AMD Ryzen 9 7950X 16-Core Processor",
          name2: "",
          location: 11,
          location2: 0,
          readings: [reading("CPU Die (average)", 61, 1), reading("Total CPU Utility", 23, 7)],
        },
      ],
    }),
  );
}

const sample = (): Record<string, any> =>
  JSON.parse(readFileSync(join(repoDir, "frontend/src/contract/fixtures/received/system.json"), "utf8"))[1];
const history = (n: number, f: (i: number) => number) =>
  Array.from({ length: n }, (_, i) => Math.round(f(i) * 100) / 100);

// A full snapshot: 60-point histories, two GPUs, three disks and two adapters.
function largeSystem(step = 0): Record<string, any> {
  const s = sample();
  const now = Date.now();
  Object.assign(s.cpu, {
    name: "Test CPU 9000",
    short_name: "Test CPU 9000",
    current_temperature: 50 + (step % 10),
    average_temperature: 50,
    current_maximum_temperature: 55,
    average_load: 10,
    current_load: 12,
    average_power: 40,
    thermal_throttle_limit: 95,
    load_history: history(60, (i) => 10 + (i % 7)),
    temperature_history: history(60, (i) => 50 + (i % 5)),
  });
  const gpu = {
    ...s.gpus[0],
    name: "Big GPU 16G",
    short_name: "Big GPU",
    temperature: 45,
    average_temperature: 45,
    hotspot_temperature: 55,
    fan_speeds: [900],
    memory: { total: 16384, used: 2048, free: 14336 },
    load_history: history(60, (i) => 20 + (i % 9)),
    temperature_history: history(60, (i) => 44 + (i % 3)),
  };
  s.gpus = [
    { ...gpu, name: "Small GPU 4G", short_name: "Small GPU", index: 1, memory: { total: 4096, used: 512, free: 3584 } },
    gpu,
  ];
  Object.assign(s.ram, {
    usage: 40,
    available: 8192,
    total: 16384,
    current_temperature: 40,
    load_history: history(60, () => 40),
  });
  s.disks = [0, 1, 2].map((i) => ({
    ...s.disks[0],
    name: `Disk ${i}`,
    index: i,
    temperatures: [35],
    capacity: 1e12,
    used_capacity: 2e11,
    average_activity: 2,
    activity_history: history(60, (j) => j % 4),
  }));
  s.network_adapters = ["Ethernet", "Wi-Fi"].map((name, i) => ({
    ...s.network_adapters[0],
    name,
    index: i,
    link_speed: [1e9, 1e9],
    download_speed: i === 0 ? 125 + step : 0,
    upload_speed: 10,
    average_utilization: 3,
    utilization_history: history(60, (j) => 2 + (j % 3)),
  }));
  s.history_timestamps_ms = history(60, (i) => now - 1000 * i);
  return s;
}

// The page as it starts with `system` as the program's state and its own updates held back.
async function openWith(
  vexaApp: { open: (p: string, l: string, page?: Page) => Promise<Page> },
  page: Page,
  path: string,
  system: unknown,
) {
  const bridge = await routeBridge(page);
  bridge.hold("system_update");
  bridge.hold("system_change");
  bridge.replyTo("get_system_state", system);
  await vexaApp.open(path, "main", page);
  await page.locator("[data-my-pc-page]").waitFor({ timeout: 30000 });
  return bridge;
}

const setOption = (page: Page, key: string, value: unknown) =>
  page.evaluate(([k, v]) => globalThis.__VEXA_BRIDGE__!.invoke("set_value", { key: k, value: v }), [
    key,
    value,
  ] as const);
const option = (page: Page, key: string) =>
  page.evaluate((k) => globalThis.__VEXA_BRIDGE__!.invoke("load_options").then((o: any) => o?.[k] ?? null), key);

// This computer's network adapters as /sys/class/net tells them: the interfaces with a device
// (else the connected ones but loopback), each with its state and bytes received.
function machineAdapters(): { name: string; up: boolean; receivedBytes: number }[] {
  const net = "/sys/class/net";
  const read = (name: string, file: string) => {
    try {
      return readFileSync(join(net, name, file), "utf8").trim();
    } catch {
      return "";
    }
  };
  const all = readdirSync(net).map((name) => ({
    name,
    device: existsSync(join(net, name, "device")),
    up: read(name, "operstate") === "up",
    receivedBytes: Number(read(name, "statistics/rx_bytes") || 0),
  }));
  const withDevice = all.filter((i) => i.device);
  return withDevice.length > 0 ? withDevice : all.filter((i) => i.name !== "lo" && i.up);
}

// /proc/cpuinfo's model name: the processor's name as lscpu gives it.
const machineCpuModel = () => /^model name\s*:\s*(.+)$/m.exec(readFileSync("/proc/cpuinfo", "utf8"))?.[1]?.trim() ?? "";

// The transferred-data format of the network page: MB with one decimal, GB with two from 1024 MB.
const transferredValue = (text: string) => {
  const m = /^([0-9.]+) (MB|GB)$/.exec(text);
  return m ? Number(m[1]) * (m[2] === "GB" ? 1024 : 1) : NaN;
};

describe.skipIf(!hasVexaExe)(`My PC pages, real VEXA.exe${hasVexaExe ? "" : ` (skipped: ${noVexaReason})`}`, () => {
  describe("this computer's own readings", () => {
    test.override({ vexaStores: { release_notes: { lastSeenVersion: version } } });

    test("the network page reads this computer's adapter; the processor's name and one health verdict on My PC, Home and the health area", async ({
      context,
      vexaApp,
    }) => {
      const adapters = machineAdapters();
      const page = await vexaApp.open("/my-pc/network", "main", await context.newPage());
      await page.locator("[data-my-pc-page]").waitFor({ timeout: 30000 });
      const connection = page.locator('[data-status-card="Connection"]');
      if (adapters.length === 0) {
        await page.getByText("No network adapter detected").first().waitFor({ timeout: 30000 });
      } else {
        const shown = adapters.find((a) => a.up) ?? adapters[0]!;
        const received = page.locator('[data-fact="Total Downloaded"] dd');
        // The live counters arrive with the sensor worker's first samples.
        // In MB of 2^20 bytes (1,024 to the GB), between the counter before and the counter now,
        // within the shown decimals.
        await expect
          .poll(async () => transferredValue((await received.textContent()) ?? ""), { timeout: 60000 })
          .toBeGreaterThanOrEqual((shown.receivedBytes / 1048576) * 0.99);
        const now = machineAdapters().find((a) => a.name === shown.name) ?? shown;
        expect(transferredValue((await received.textContent()) ?? "")).toBeLessThanOrEqual(
          (now.receivedBytes / 1048576) * 1.01,
        );
        expect(await connection.textContent()).toContain(shown.up ? "Active" : "Disconnected");
        if (shown.up) {
          expect(await page.locator('[data-status-card="Overall Status"]').textContent()).not.toContain("Bad");
          expect(await page.locator('[data-fact="Negotiated Link Speed"] dd').textContent()).not.toBe("N/A");
        }
        // A few live samples: the chart gains points.
        await expect
          .poll(async () => Number((await page.locator("[data-chart=live]").getAttribute("data-points")) ?? 0), {
            timeout: 30000,
          })
          .toBeGreaterThanOrEqual(3);
        await page.screenshot({ path: join(resultsDir, "my-pc-network-this-computer-dark.png") });
      }

      // The processor's name, not the sensor's label.
      await page.goto(page.url().replace("/my-pc/network", "/my-pc"));
      const cpuCard = page.locator('[data-component="cpu"]');
      const model = machineCpuModel();
      await expect.poll(() => cpuCard.getAttribute("aria-label"), { timeout: 30000 }).toBe(`CPU: ${model}`);
      expect(await cpuCard.getAttribute("aria-label")).not.toContain("[#");

      // One verdict: My PC's "Overall health" is the status Home and the health area show.
      const strip = page.locator('[data-strip="Overall health"]');
      await expect.poll(() => strip.getAttribute("data-health"), { timeout: 30000 }).toMatch(/^(good|normal|bad)$/);
      const myPc = await strip.getAttribute("data-health");
      await page.screenshot({ path: join(resultsDir, "my-pc-this-computer-dark.png") });
      const home = await vexaApp.open("/", "main", await context.newPage());
      await home.locator("[data-health-status]:not([data-health-status=loading])").waitFor({ timeout: 30000 });
      expect(await home.locator("[data-health-status]").first().getAttribute("data-health-status")).toBe(myPc);
      expect(await home.getByRole("link", { name: /^CPU: / }).textContent()).toContain(model);
      const bar = home.getByRole("progressbar", { name: "Overall system health" });
      await expect
        .poll(
          async () =>
            (await home.locator("[data-score]").textContent())?.startsWith(
              (await bar.getAttribute("aria-valuenow")) ?? "-",
            ),
          { timeout: 10000 },
        )
        .toBe(true);
      await home.screenshot({ path: join(resultsDir, "home-this-computer-dark.png") });
      const health = await vexaApp.open("/health", "main", await context.newPage());
      await expect
        .poll(() => health.locator("[data-system-health]").first().getAttribute("data-system-health"), {
          timeout: 30000,
        })
        .toBe(myPc);
    });
  });

  describe("the sensor stand-in's CPU", () => {
    test.override({
      vexaStores: { release_notes: { lastSeenVersion: version } },
      vexaPrepare: async ({}, use) => use((root: string) => cpuSensor(root)),
    });

    test("the overview names it; View more opens its page, whose live chart gains points", async ({
      context,
      vexaApp,
    }) => {
      const page = await vexaApp.open("/my-pc", "main", await context.newPage());
      const cpuCard = page.locator('[data-component="cpu"]');
      await expect.poll(() => cpuCard.getAttribute("aria-label"), { timeout: 30000 }).toMatch(/Ryzen 9 7950X/);
      await page.screenshot({ path: join(resultsDir, "my-pc-real-dark.png") });
      await cpuCard.getByRole("link", { name: "View more" }).click();
      await page.waitForURL((u) => u.pathname === "/my-pc/cpu");
      const chart = page.locator("[data-chart=live]");
      const points = async () => Number((await chart.getAttribute("data-points")) ?? 0);
      await expect.poll(points, { timeout: 30000 }).toBeGreaterThan(0);
      const first = await points();
      await expect.poll(points, { timeout: 30000 }).toBeGreaterThan(first);
      await page.screenshot({ path: join(resultsDir, "my-pc-cpu-real-dark.png") });
    });
  });

  describe("injected snapshots", () => {
    test.override({ vexaStores: { release_notes: { lastSeenVersion: version } } });

    test("no adapter and an unknown CPU temperature", async ({ context, vexaApp }) => {
      const page = await context.newPage();
      const s = largeSystem();
      s.network_adapters = [];
      s.cpu.current_temperature = null;
      await openWith(vexaApp, page, "/my-pc", s);
      const network = page.locator('[data-component="network"]');
      await network.locator("[data-adapter]", { hasText: "No network adapter detected" }).waitFor({ timeout: 30000 });
      expect(await page.locator('[data-strip="Download"] dd').textContent()).toBe("0.00 Mbps");
      await network.getByText("No data available for the selected period").first().waitFor();
      expect(await page.locator('[data-strip="CPU temp"] dd').textContent()).toBe("Unknown");
      const dial = page.locator('[data-component="cpu"] [role=meter]');
      expect(await dial.getAttribute("aria-label")).toBe("Temperature: Unknown");
      expect(await dial.getAttribute("aria-valuenow")).toBe("0");
      expect(
        await page
          .locator('[data-component="cpu"] [data-artwork-meter] line[class*="lit"]:not([class*="unlit"])')
          .count(),
      ).toBe(0);
    });

    test("two GPUs and a stale selection: the larger shown, the option rewritten; the menu writes the other", async ({
      context,
      vexaApp,
    }) => {
      const page = await context.newPage();
      const bridge = await openWith(vexaApp, page, "/my-pc/gpu", null);
      await setOption(page, "gpuDeviceName", "Gone GPU");
      await expect.poll(() => option(page, "gpuDeviceName"), { timeout: 10000 }).toBe("Gone GPU");
      const heading = page.locator("[data-my-pc-page=gpu] h2");
      // Sent again until the page, still starting, has subscribed.
      await expect
        .poll(
          async () => {
            bridge.inject("system_update", largeSystem());
            return heading.textContent();
          },
          { timeout: 30000 },
        )
        .toBe("Big GPU");
      await expect.poll(() => option(page, "gpuDeviceName"), { timeout: 10000 }).toBe("Big GPU 16G");
      await page.getByRole("button", { name: "Choose the GPU device" }).click();
      const menu = page.getByRole("menu");
      expect(await menu.getByRole("menuitem").allTextContents()).toEqual(["Big GPU 16G", "Small GPU 4G"]);
      await menu.getByRole("menuitem", { name: "Small GPU 4G" }).press("Enter");
      await expect.poll(() => option(page, "gpuDeviceName"), { timeout: 10000 }).toBe("Small GPU 4G");
      await expect.poll(() => heading.textContent()).toBe("Small GPU");
      expect(await page.locator('[data-fact="Total Memory"] dd').textContent()).toBe("4.00 GB");
    });

    test("layout shift after the first data; the paint of 20 updates on the overview and the CPU page", async ({
      context,
      vexaApp,
    }) => {
      const page = await context.newPage();
      await page.addInitScript(() => {
        const shifts: number[] = [];
        (globalThis as { __shifts?: number[] }).__shifts = shifts;
        new PerformanceObserver((list) => {
          for (const e of list.getEntries() as (PerformanceEntry & { value: number; hadRecentInput: boolean })[])
            if (!e.hadRecentInput) shifts.push(e.value);
        }).observe({ type: "layout-shift", buffered: true });
      });
      // Values at once, so the paint that shows an update is the one measured.
      await page.emulateMedia({ reducedMotion: "reduce" });
      const bridge = await openWith(vexaApp, page, "/my-pc", null);
      const shifted = () =>
        page.evaluate(() => (globalThis as { __shifts?: number[] }).__shifts!.reduce((a, b) => a + b, 0));
      await expect
        .poll(
          async () => {
            bridge.inject("system_update", largeSystem());
            return page.locator("[data-my-pc-page=overview][data-ready]").count();
          },
          { timeout: 30000 },
        )
        .toBe(1);
      await page.locator("[data-chart=mini][data-points='60']").waitFor();
      const before = await shifted();

      const measure = async (path: string, shows: string) => {
        const paints: number[] = [];
        for (let i = 1; i <= 20; i++) {
          const s = largeSystem(i);
          if (path !== "/my-pc") s.cpu.load_history[0] = 30 + i;
          await page.evaluate(
            ([selector, text]) => {
              (globalThis as { __painted?: number | null }).__painted = null;
              new MutationObserver((_, observer) => {
                if ([...document.querySelectorAll(selector!)].some((e) => e.textContent?.includes(text!))) {
                  observer.disconnect();
                  requestAnimationFrame(() => ((globalThis as { __painted?: number }).__painted = performance.now()));
                }
              }).observe(document, { subtree: true, childList: true, characterData: true });
            },
            [shows, path === "/my-pc" ? `${50 + (i % 10)}°C` : `Utilization ${s.cpu.load_history[0]}%`] as const,
          );
          bridge.inject("system_update", s);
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
        return paints.sort((a, b) => a - b)[10]!;
      };
      const overview = await measure("/my-pc", '[data-strip="CPU temp"] dd');
      const shift = (await shifted()) - before;
      recordFigure("my_pc_layout_shift_after_first_data", Math.round(shift * 10000) / 10000, "score");
      expect(shift).toBeLessThan(0.01);
      recordFigure("my_pc_overview_system_update_to_paint_median_ms", Math.round(overview * 10) / 10, "ms");
      await page.screenshot({ path: join(resultsDir, "my-pc-real-injected-dark.png") });

      await page.locator('[data-component="cpu"]').getByRole("link", { name: "View more" }).click();
      await page.locator("[data-chart=live][data-points='60']").waitFor({ timeout: 30000 });
      const detail = await measure("/my-pc/cpu", "[data-chart=live] p");
      recordFigure("my_pc_cpu_page_system_update_to_paint_median_ms", Math.round(detail * 10) / 10, "ms");
      await page.screenshot({ path: join(resultsDir, "my-pc-cpu-real-injected-dark.png") });
      for (const name of ["gpu", "ram", "storage", "network"]) {
        await page.locator(`nav a[href="/my-pc/${name}"]`).click();
        await page.locator(`[data-my-pc-page=${name}] [data-chart=live][data-points='60']`).waitFor({ timeout: 30000 });
        bridge.inject("system_update", largeSystem(21));
        // The link's view transition has ended.
        await expect
          .poll(
            () =>
              page.evaluate(
                () =>
                  document
                    .getAnimations()
                    .filter((a) => (a.effect as KeyframeEffect | null)?.pseudoElement?.startsWith("::view-transition"))
                    .length,
              ),
            { timeout: 10000 },
          )
          .toBe(0);
        await page.screenshot({ path: join(resultsDir, `my-pc-${name}-real-injected-dark.png`) });
      }
    });

    test("Fahrenheit converts the dial, the hotspot row and the chart; the throttle limit stays Celsius", async ({
      context,
      vexaApp,
    }) => {
      const page = await context.newPage();
      await openWith(vexaApp, page, "/my-pc/cpu", largeSystem());
      await setOption(page, "temperatureUnit", "f");
      const dial = page.locator("[data-my-pc-page=cpu] [role=meter]").first();
      await expect.poll(() => dial.getAttribute("aria-label"), { timeout: 10000 }).toBe("Temperature: 122°F");
      expect(await page.locator('[data-fact="Thermal Throttle Limit"] dd').textContent()).toBe("95°C");
      await page.locator("[data-chart=live]").getByText(/°F$/).first().waitFor();
      await page.goto(page.url().replace("/my-pc/cpu", "/my-pc/gpu"));
      await page.locator('[data-fact="Hotspot Temperature"] dd', { hasText: "131°F" }).waitFor({ timeout: 30000 });
    });
  });
});
