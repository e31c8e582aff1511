import { describe, expect, test } from "vitest";
import { buildCards, driverVersionText, cacheSizeText, placeholderResult, roundRamSize } from "./cards";
import {
  cpuFindings,
  evaluateFindings,
  evaluateSystem,
  networkFindings,
  overallResult,
  ramFindings,
  storageFindings,
  windowsUpdateHealthOf,
  type HealthResult,
  type Snapshot,
} from "./evaluate";
import { HEALTH_ISSUES } from "./issues";

const none = new Set<string>();
const cpuResult = (cpu: Parameters<typeof cpuFindings>[0], dismissed: Set<string> = none, unit: "c" | "f" = "c") =>
  evaluateFindings("CPU operating normally", cpuFindings(cpu, unit), dismissed);

const hotBusyCpu = {
  current_temperature: 91,
  average_temperature: 92,
  current_maximum_temperature: 88,
  average_load: 96,
};

describe("component evaluation", () => {
  test("the catalogue holds the 24 issues", () => {
    expect(Object.keys(HEALTH_ISSUES)).toHaveLength(24);
  });

  test("a later always-issue wins; dismissing it shows the earlier one", () => {
    const r = cpuResult(hotBusyCpu);
    expect(r).toMatchObject({
      status: "bad",
      severity: "critical",
      message: "CPU under heavy load with high temperature",
    });
    expect(r.issues).toEqual(["cpu.heavy_load_high_temperature", "cpu.temperature_critical"]);
    const dismissed = cpuResult(hotBusyCpu, new Set(["cpu.heavy_load_high_temperature"]));
    expect(dismissed.message).toBe("CPU temperature critical");
    expect(dismissed.details.map((d) => d.message)).toEqual(["Temperature at 92°C exceeds safe limits"]);
  });

  test("an ifGood issue does not take over a worse status", () => {
    const r = cpuResult({ current_temperature: 85, average_load: 50, average_power: 210 });
    expect(r.message).toBe("CPU temperature elevated");
    expect(r.issues).toEqual(["cpu.temperature_elevated"]);
    expect(r.details.at(-1)).toEqual({ message: "Power consumption high at 210W", status: "normal" });
  });

  test("dismissing cpu.power_high also hides the elevated-power detail", () => {
    const cpu = { current_temperature: 50, average_load: 10, average_power: 170 };
    expect(cpuResult(cpu).details.map((d) => d.message)).toContain("Power consumption elevated at 170W");
    const r = cpuResult(cpu, new Set(["cpu.power_high"]));
    expect(r.details.map((d) => d.message)).not.toContain("Power consumption elevated at 170W");
    expect(r.status).toBe("good");
  });

  test("temperatures follow the unit: 92 °C shows as 198°F", () => {
    expect(cpuResult({ current_temperature: 92 }, none, "f").details[0]!.message).toBe(
      "Temperature at 198°F exceeds safe limits",
    );
  });

  test("an unknown CPU temperature is reported and heavy load stays a plain ifGood issue", () => {
    const r = cpuResult({ current_temperature: null, average_temperature: 70, average_load: 97 });
    expect(r.details.map((d) => d.message)).toEqual(["Temperature unknown", "Utilization at 97%"]);
    expect(r.message).toBe("CPU under heavy load");
  });

  test("throttling drops the good temperature line and ends bad", () => {
    const r = cpuResult({ current_temperature: 60, current_maximum_temperature: 95, average_load: 10 });
    expect(r.details.map((d) => d.message)).toEqual([
      "Utilization at 10% is low",
      "CPU may be reducing performance to manage heat",
    ]);
    expect(r.message).toBe("CPU thermal throttling detected");
  });

  test("a disconnected adapter ends the walk with no further detail", () => {
    const r = evaluateFindings(
      "Network operating normally",
      networkFindings({ link_speed: null, download_speed: 0, upload_speed: 0, average_utilization: 99 }),
      none,
    );
    expect(r).toMatchObject({ status: "bad", message: "Network disconnected" });
    expect(r.details).toEqual([{ message: "No active network connection detected", status: "bad" }]);
  });

  test("network rates and link speed", () => {
    const r = evaluateFindings(
      "x",
      networkFindings({
        link_speed: [1_000_000_000, 2_500_000_000],
        download_speed: 1250,
        upload_speed: 125,
        average_utilization: 12,
      }),
      none,
    );
    expect(r.details.map((d) => d.message)).toEqual([
      "Utilization at 12% - plenty of bandwidth available",
      "Currently downloading at 10.0 Mbps, uploading at 1.0 Mbps",
      "Connection speed: 2500 Mbps",
    ]);
  });

  test.each([
    [
      "RAM at exactly 90 °C is elevated, not critical",
      () => evaluateFindings("r", ramFindings({ current_temperature: 90, usage: 10, available: 2048 }), none),
      "normal",
      "RAM temperature elevated",
    ],
    [
      "RAM above 90 °C is critical",
      () => evaluateFindings("r", ramFindings({ current_temperature: 90.5, usage: 10 }), none),
      "bad",
      "RAM temperature critical",
    ],
    [
      "a disk at exactly 80 °C is critical",
      () => evaluateFindings("s", storageFindings({ temperatures: [80] }, "c"), none),
      "bad",
      "Storage temperature critical",
    ],
    [
      "a disk at 96 % used is nearly full",
      () => evaluateFindings("s", storageFindings({ temperatures: [30], capacity: 100, used_capacity: 96 }, "c"), none),
      "bad",
      "Storage nearly full",
    ],
  ] as [string, () => HealthResult, string, string][])("%s", (_name, run, status, message) => {
    expect(run()).toMatchObject({ status, message });
  });

  test("RAM ends with the available memory in GB", () => {
    const r = evaluateFindings("r", ramFindings({ usage: 72, available: 5120, overclock_detected: true }), none);
    expect(r.details.map((d) => d.message)).toEqual([
      "Memory usage at 72% is moderate",
      "RAM running at overclocked speeds",
      "5.0 GB available",
    ]);
  });
});

const goodSystem: Snapshot = {
  cpu: { current_temperature: 50, average_load: 10 },
  gpus: [{ name: "GPU A", temperature: 50, hotspot_temperature: 60, memory: { total: 8192, used: 1024 } }],
  ram: { usage: 40, available: 8192, total: 16384 },
  disks: [{ name: "Disk 0", temperatures: [35], capacity: 1000, used_capacity: 100 }],
  network_adapters: [{ name: "Ethernet", link_speed: [1e9, 1e9], download_speed: 10, upload_speed: 1 }],
};

describe("system evaluation and score", () => {
  const selections = { gpu: null, storage: null, network: null };

  test("several disks make a group, worst child first", () => {
    const system = {
      ...goodSystem,
      disks: [goodSystem.disks![0]!, { name: "Disk 1", temperatures: [30], capacity: 100, used_capacity: 96 }],
    };
    const { groups } = evaluateSystem(system, none, "c", selections);
    expect(groups.storage).toMatchObject({ message: "Storage", status: "bad" });
    expect(groups.storage!.children!.map((c) => [c.prefix, c.status])).toEqual([
      ["Disk 1", "bad"],
      ["Disk 0", "good"],
    ]);
    const { result } = overallResult(evaluateSystem(system, none, "c", selections).results, groups, null);
    expect(result.details.map((d) => d.key)).toEqual(["cpu", "gpu", "ram", "storage", "network"]);
    expect(result.details[3]!.children![0]!.message).toBe("Storage nearly full");
  });

  test.each([
    ["five good components", null, 100, "good"],
    [
      "five good and updates available",
      { result: { state: "completed", updateCount: 2, rebootRequired: false }, error: null },
      93,
      "good",
    ],
    [
      "five good and no updates",
      { result: { state: "completed", updateCount: 0, rebootRequired: false }, error: null },
      100,
      "good",
    ],
    ["five good and an unknown update status", { result: null, error: "failed" }, 100, "good"],
  ] as const)("%s score %i", (_name, wu, score, status) => {
    const { results, groups } = evaluateSystem(goodSystem, none, "c", selections);
    const health = wu ? windowsUpdateHealthOf(wu) : null;
    const out = overallResult(results, groups, health);
    expect(out.score).toBe(score);
    expect(out.result.status).toBe(status);
  });

  test("the selected GPU is judged, else the one with the most memory", () => {
    const system = {
      ...goodSystem,
      gpus: [
        { name: "Small", temperature: 96, memory: { total: 2048 } },
        { name: "Big", temperature: 40, memory: { total: 16384 } },
      ],
    };
    expect(evaluateSystem(system, none, "c", selections).results.gpu.status).toBe("good");
    expect(evaluateSystem(system, none, "c", { ...selections, gpu: "Small" }).results.gpu.status).toBe("bad");
  });

  test("the Windows Update line", () => {
    expect(
      windowsUpdateHealthOf({ result: { state: "completed", updateCount: 0, rebootRequired: true }, error: null }),
    ).toEqual({ status: "normal", message: "Restart required" });
    expect(
      windowsUpdateHealthOf({ result: { state: "completed", updateCount: 0, rebootRequired: false }, error: "busy" }),
    ).toEqual({ status: "good", message: "Previous check found no updates" });
    expect(
      windowsUpdateHealthOf({
        result: { state: "incomplete", updateCount: 0, rebootRequired: false },
        error: "incomplete",
      }),
    ).toEqual({ status: null, message: "Check unavailable" });
    expect(windowsUpdateHealthOf({ result: null, error: null })).toEqual({
      status: null,
      message: "Update status unknown",
    });
  });
});

describe("hardware specs", () => {
  test.each([
    ["31.0.15.3699", "NVIDIA GeForce RTX 4070", "536.99"],
    ["31.0.15.3699", "AMD Radeon", "31.0.15.3699"],
    ["1.2", "NVIDIA X", "1.2"],
  ])("driver %s of %s shows %s", (version, name, shown) => {
    expect(driverVersionText(version, name)).toBe(shown);
  });

  test.each([
    [15.6, 16],
    [40, 40],
    [62.9, 64],
    [7.8, 8],
    [100, 104],
  ])("RAM of %f GB is sold as %i GB", (gb, size) => {
    expect(roundRamSize(gb)).toBe(size);
  });

  // WMI gives cache sizes in KB: an L2 of 7680 KB is 7.5 MB, not 7.5 GB.
  test.each([
    [7680, "7.5 MB"],
    [32768, "32.0 MB"],
    [1024, "1.0 MB"],
    [512, "512 KB"],
    [0, "N/A"],
  ])("cache of %i KB shows %s", (kb, text) => {
    expect(cacheSizeText(kb)).toBe(text);
  });
});

describe("the storage card", () => {
  test("its gauge shows the drive's used space, not memory", () => {
    const results = {
      cpu: placeholderResult("cpu"),
      gpu: placeholderResult("gpu"),
      ram: placeholderResult("ram"),
      storage: placeholderResult("storage"),
      network: placeholderResult("network"),
    };
    const disk = { name: "Disk 0", capacity: 1000, used_capacity: 750 } as unknown as Parameters<
      typeof buildCards
    >[2]["disk"];
    const cards = buildCards(
      {} as Parameters<typeof buildCards>[0],
      results,
      { gpu: null, disk, adapter: null },
      "Celsius" as Parameters<typeof buildCards>[3],
      null,
    );
    expect([cards.storage.label, cards.storage.value]).toEqual(["Used space", 75]);
  });
});
