import { describe, expect, test } from "vitest";
import { hardwareSpecs, processorName } from "../health/cards";
import type { Snapshot } from "../health/evaluate";
import { StatusHold } from "../health/hold";
import { deriveHealth, healthVerdict, type HealthInputs } from "../health/model";
import { timeTicks } from "./charts";
import {
  barGaugeTicks,
  capacityBar,
  clockPercent,
  cpuClockTone,
  dialFill,
  driveSize,
  gpuGaugeTone,
  linearGaugeTicks,
  liveSpeed,
  maximumLinkSpeed,
  metaArcDegrees,
  negotiatedLinkSpeed,
  ramCachedTone,
  storageActivityTone,
  transferred,
} from "./gauges";
import { buildSeries, clockLabel, isIsolated, tooltipValue, visiblePoints } from "./series";
import {
  cpuFactRows,
  gpuFactRows,
  networkFactRows,
  ramAverageTemperature,
  ramFactRows,
  storageFactRows,
} from "./facts";
import { connectionStatus } from "./DetailPages";
import { mbpsText } from "./OverviewPage";

const model = (system: Snapshot, unit: "c" | "f" = "c") => {
  const inputs: HealthInputs = {
    system,
    ignoredIssues: [],
    dismissalsLoading: false,
    capabilitiesLoading: false,
    platform: "linux",
    windowsUpdate: { result: null, error: null, loaded: false, loading: false },
    temperatureUnit: unit,
    selections: { gpu: null, storage: null, network: null },
  };
  return deriveHealth(inputs, new StatusHold(), 0);
};
const rows = (list: { label: string; value: string }[]) => Object.fromEntries(list.map((r) => [r.label, r.value]));

describe("history series", () => {
  const t0 = Date.UTC(2026, 0, 1, 10, 4, 5);

  test("one point per value of the first series, capped by the timestamps", () => {
    const points = buildSeries({ Utilization: [10, 20, 30], Temperature: [50, 51, 52] }, [t0, t0 - 1000], 0);
    expect(points).toEqual([
      { date: "04:05", timestamp: t0, Utilization: 10, Temperature: 50 },
      { date: "04:04", timestamp: t0 - 1000, Utilization: 20, Temperature: 51 },
    ]);
  });

  test("without timestamps a point is now minus one second per index", () => {
    for (const stamps of [undefined, null, []]) {
      const points = buildSeries({ Utilization: [1, 2, 3] }, stamps, t0);
      expect(points.map((p) => p.timestamp)).toEqual([t0, t0 - 1000, t0 - 2000]);
      expect(points.map((p) => p.date)).toEqual(["04:05", "04:04", "04:03"]);
    }
  });

  test("values rounded to two decimals; anything but a number is a gap", () => {
    const points = buildSeries({ Utilization: [12.3456, "x", null, Number.NaN, undefined, 7] }, [], t0);
    expect(points.map((p) => p.Utilization)).toEqual([12.35, null, null, null, null, 7]);
  });

  test("Fahrenheit converts only the temperature series and keeps its gaps", () => {
    const points = buildSeries({ Utilization: [40, 41, 42], Temperature: [50, null, 100] }, [], t0, {
      temperatures: ["Temperature"],
      unit: "f",
    });
    expect(points.map((p) => p.Temperature)).toEqual([122, null, 212]);
    expect(points.map((p) => p.Utilization)).toEqual([40, 41, 42]);
    expect(
      buildSeries({ Temperature: [50] }, [], t0, { temperatures: ["Temperature"], unit: "c" })[0]!.Temperature,
    ).toBe(50);
  });

  test("a narrow chart draws the 12 newest points; isolated points are found", () => {
    const points = buildSeries({ Utilization: Array.from({ length: 60 }, (_, i) => i) }, [], t0);
    expect(visiblePoints(points, 400).map((p) => p.Utilization)).toEqual([0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11]);
    expect(visiblePoints(points, 480)).toHaveLength(60);
    const gaps = buildSeries({ T: [null, 5, null, 6, 7] }, [], t0);
    expect([0, 1, 2, 3, 4].map((i) => isIsolated(gaps, i, "T"))).toEqual([false, true, false, false, false]);
  });

  test("time ticks stay at least 32 px apart, newest first", () => {
    const points = buildSeries({ U: Array.from({ length: 60 }, () => 1) }, [], t0);
    for (const width of [200, 500, 1100]) {
      const ticks = timeTicks(points, width);
      const spacing = (width / 59) * ((ticks[0]! - ticks[1]!) / 1000);
      expect(spacing).toBeGreaterThanOrEqual(32);
      expect(ticks[0]).toBe(t0);
    }
  });

  test("tooltip values and units", () => {
    expect([
      tooltipValue(12, "%"),
      tooltipValue(12.345, "°C"),
      tooltipValue(3.21, "GHz"),
      tooltipValue(3.256, "GHz", 2),
    ]).toEqual(["12%", "12.3°C", "3.2 GHz", "3.26 GHz"]);
    expect(clockLabel(Date.UTC(2026, 0, 1, 0, 0, 9))).toBe("00:09");
  });
});

describe("gauges", () => {
  test("meta arcs span 180° over the range; a missing value counts as the minimum", () => {
    expect(metaArcDegrees(50, 0, 100)).toBe(90);
    expect(metaArcDegrees(null, 0.8, 5)).toBe(0);
    expect(metaArcDegrees(250, 0, 200)).toBe(180);
    expect(metaArcDegrees(3, 5, 5)).toBe(0);
  });

  test("dial fill: percentages by value, temperatures against 105 °C or 221 °F", () => {
    expect(dialFill(52, "°C")).toBeCloseTo(52 / 105);
    expect(dialFill(126, "°F")).toBeCloseTo(126 / 221);
    expect(dialFill(41, "%")).toBeCloseTo(0.41);
    expect([dialFill(130, "°C"), dialFill(-5, "%"), dialFill(null, "°C")]).toEqual([1, 0, 0]);
  });

  test("tick counts", () => {
    expect([linearGaugeTicks(128), linearGaugeTicks(400), linearGaugeTicks(20)]).toEqual([20, 20, 4]);
    expect([barGaugeTicks(500), barGaugeTicks(null), barGaugeTicks(50)]).toEqual([41, 48, 8]);
  });

  test.each([
    ["CPU clock", cpuClockTone, [80, 60, 40, 75, 50], ["blue", "orange", "danger", "orange", "danger"]],
    ["GPU memory", gpuGaugeTone, [40, 60, 80, 50, 75], ["success", "neutral", "danger", "neutral", "danger"]],
    ["RAM cached", ramCachedTone, [10, 30, 50, 20, 40], ["success", "neutral", "danger", "neutral", "danger"]],
    [
      "storage activity",
      storageActivityTone,
      [30, 60, 80, 40, 70],
      ["success", "neutral", "danger", "neutral", "danger"],
    ],
  ] as const)("%s colours", (_, tone, percents, want) => {
    expect(percents.map((p) => tone(p))).toEqual(want);
  });

  test("clock scale: the CPU's maximum, 4 GHz when it reports 0", () => {
    expect(clockPercent(2, 0)).toBe(50);
    expect(clockPercent(2.5, 5)).toBe(50);
    expect(clockPercent(6, 5)).toBe(100);
  });
});

describe("formats", () => {
  test("drive size and capacity bar", () => {
    expect(capacityBar(2_000_000_000_000, 1_500_000_000_000, null)).toEqual({ percent: 75, text: "1.36 TB / 1.82 TB" });
    expect([driveSize(5 * 2 ** 30), driveSize(300 * 2 ** 20), driveSize(null)]).toEqual(["5.0 GB", "300 MB", null]);
    // Without a capacity the card's value stands.
    expect(capacityBar(null, 10, 42)).toEqual({ percent: 42, text: null });
  });

  test("transfers, link speeds and live speeds", () => {
    expect([transferred(2048), transferred(512.34)]).toEqual(["2.00 GB", "512.3 MB"]);
    expect([maximumLinkSpeed(2500), maximumLinkSpeed(100), maximumLinkSpeed(1000)]).toEqual([
      "2.5 Gbps",
      "100 Mbps",
      "1.0 Gbps",
    ]);
    expect([negotiatedLinkSpeed([1000000000, 100000000]), negotiatedLinkSpeed(null)]).toEqual([
      "1000 / 100 Mbps",
      null,
    ]);
    expect([liveSpeed(0.4), liveSpeed(12.34), liveSpeed(null)]).toEqual([
      { value: "400.0", unit: "Kbps" },
      { value: "12.3", unit: "Mbps" },
      null,
    ]);
    expect(mbpsText(2.5)).toBe("2.50 Mbps");
  });
});

describe("fact lists", () => {
  const system: Snapshot = {
    cpu: {
      name: "Test CPU",
      current_temperature: 50,
      current_power: 65.4,
      maximum_frequency: 0,
      thermal_design_power: null,
      boost_max_frequency: 5050,
      thermal_throttle_limit: 95,
      base_frequency: 4200,
    },
    gpus: [
      {
        name: "Big GPU",
        memory: { total: 12288, used: 2048 },
        hotspot_temperature: 70,
        power: 120,
        core_voltage: 0,
        pcie_link_speed: 16,
        resizable_bar_support: false,
        gpu_type: "",
      },
      { name: "Small GPU", memory: { total: 2048 } },
    ],
    ram: {
      usage: 40,
      total: 32768,
      available: 20480,
      used: 12288,
      current_temperature: null,
      average_temperature: 45,
      speed: 6000,
    },
    disks: [
      {
        name: "Disk",
        temperatures: [],
        average_temperature: 40,
        max_temperature: 55,
        capacity: 2_000_000_000_000,
        used_capacity: 1_500_000_000_000,
        read_rate: 1048576,
        data_read: null,
      },
    ],
    network_adapters: [
      {
        name: "Ethernet",
        download_speed: 50,
        upload_speed: 1250,
        link_speed: null,
        maximum_link_speed: 2500,
        downloaded: 2048,
        uploaded: null,
      },
    ],
  };

  test("CPU: the facts in their fixed order, N/A for what the snapshot lacks; the throttle limit stays Celsius", () => {
    const specs = hardwareSpecs(system, null, null);
    const list = cpuFactRows(system.cpu!, specs.cpu);
    expect(list.map((r) => r.label)).toEqual([
      "Base Speed",
      "Cores",
      "Logical Processors",
      "Virtualization",
      "L2 Cache",
      "L3 Cache",
      "Power Usage",
      "Thermal Design Power",
      "Boost Clock",
      "Thermal Throttle Limit",
    ]);
    expect(rows(list)).toMatchObject({
      "Base Speed": "4.20 GHz",
      "Power Usage": "65 W",
      "Thermal Design Power": "N/A",
      "Boost Clock": "5.05 GHz",
      "Thermal Throttle Limit": "95°C",
    });
    // The clock gauge of a CPU reporting no maximum is scaled against 4 GHz.
    expect(model(system).metrics.cpu.meta.right.max).toBe(0);
  });

  test("GPU: rows only when reported; resizable BAR false reads Not supported, absent gives no row", () => {
    const gpu = system.gpus![0]!;
    const specs = hardwareSpecs(system, gpu, null).gpu;
    const list = rows(gpuFactRows(gpu, specs, "f"));
    expect(list).toMatchObject({
      "Hotspot Temperature": "158°F",
      "Power Usage": "120 W",
      "PCIe Link Speed": "16.0 GT/s",
      "Used Memory": "2.00 GB",
      "Total Memory": "12.00 GB",
      "Resizable BAR": "Not supported",
    });
    expect(list).not.toHaveProperty("Core Voltage");
    expect(list).not.toHaveProperty("GPU Type");
    expect(
      rows(gpuFactRows({ ...gpu, resizable_bar_support: null, hotspot_temperature: null }, specs, "c")),
    ).toMatchObject({ "Hotspot Temperature": "Unknown" });
    expect(rows(gpuFactRows({ ...gpu, resizable_bar_support: null }, specs, "c"))).not.toHaveProperty("Resizable BAR");
    expect(rows(gpuFactRows({ ...gpu, resizable_bar_support: true, gpu_type: "Discrete" }, specs, "c"))).toMatchObject({
      "Resizable BAR": "Supported",
      "GPU Type": "Discrete",
    });
  });

  test("RAM: the average temperature needs a current one", () => {
    expect(ramAverageTemperature(system.ram!, "c")).toBe("Unknown");
    expect(ramAverageTemperature({ current_temperature: 44, average_temperature: 45 }, "f")).toBe("113°F");
    const list = rows(ramFactRows(system.ram!, hardwareSpecs(system, null, null).ram, "c"));
    expect(list).toMatchObject({
      Available: "20.00 GB",
      Used: "12.00 GB",
      "Total Capacity": "32 GB",
      Speed: "6000 MHz",
      Overclocking: "Not detected",
      "Average Temperature": "Unknown",
    });
  });

  test("storage: a drive without sensors has three Unknown temperatures although an average is set", () => {
    const card = model(system).metrics.storage;
    const list = rows(storageFactRows(system.disks![0]!, card, "c"));
    expect([list["Hotspot Temperature"], list["Average Temperature"], list["Maximum Temperature"]]).toEqual([
      "Unknown",
      "Unknown",
      "Unknown",
    ]);
    expect(list).toMatchObject({
      "Read Rate": "1.00 MB/s",
      "Total Capacity": "1.82 TB",
      "Used Capacity": "1.36 TB",
      "Data Read": "N/A",
      "Drive Health": "N/A",
    });
    const sensed = { ...system.disks![0]!, temperatures: [38, 61] };
    const sensedCard = model({ ...system, disks: [sensed] }).metrics.storage;
    expect(rows(storageFactRows(sensed, sensedCard, "c"))).toMatchObject({
      "Hotspot Temperature": "61°C",
      "Average Temperature": "40°C",
      "Maximum Temperature": "55°C",
    });
  });

  test("network: Kbps below 1 Mbps, N/A for a missing link, totals in MB or GB", () => {
    const card = model(system).metrics.network;
    expect(card.meta.left.value).toBe(0.4);
    const list = rows(networkFactRows(system.network_adapters![0]!, card));
    expect(list).toMatchObject({
      Downloading: "400.0 Kbps",
      Uploading: "10.0 Mbps",
      "Maximum Link Speed": "2.5 Gbps",
      "Negotiated Link Speed": "N/A",
      "Driver Version": "N/A",
      "Total Downloaded": "2.00 GB",
      "Total Uploaded": "N/A",
    });
  });
});

describe("statuses", () => {
  test("Connection reads Disconnected only while the adapter's result holds the disconnection", () => {
    const connected = model({ network_adapters: [{ name: "E", link_speed: [1e9, 1e9], download_speed: 1 }] }).metrics
      .network;
    const disconnected = model({
      network_adapters: [{ name: "E", link_speed: null, download_speed: 0, upload_speed: 0 }],
    }).metrics.network;
    expect(connectionStatus(connected)).toMatchObject({ content: "Active", health: "good" });
    expect(connectionStatus(disconnected)).toMatchObject({ content: "Disconnected", health: "bad" });
  });

  // Home's status line, the health area's tag and My PC's "Overall health" all read this one
  // verdict: one disconnected adapter among good parts is not a "Bad" PC while Home says healthy.
  test("overall health is the one verdict of the score that every page shows", () => {
    const good = {
      cpu: { current_temperature: 50, average_temperature: 50 },
      ram: { usage: 30 },
      disks: [{ name: "D", temperatures: [30], capacity: 100, used_capacity: 10 }],
      gpus: [],
    };
    const cases: { name: string; system: Snapshot; score: number; want: ReturnType<typeof healthVerdict> }[] = [
      {
        name: "one bad part of five",
        system: { ...good, network_adapters: [{ name: "E", link_speed: null, download_speed: 0, upload_speed: 0 }] },
        score: 84,
        want: { status: "good", message: "All systems healthy" },
      },
      {
        name: "two bad, one normal",
        system: {
          ...good,
          cpu: { current_temperature: 85, average_temperature: 85 },
          disks: [{ name: "D", temperatures: [85] }],
          network_adapters: [],
          ram: { usage: 99 },
        },
        score: 12 + 20 + 4 + 4 + 20,
        want: { status: "normal", message: "Some components need attention" },
      },
      {
        name: "four bad",
        system: {
          cpu: { current_temperature: 95, average_temperature: 95 },
          ram: { usage: 99 },
          disks: [{ name: "D", temperatures: [90] }],
          gpus: [],
          network_adapters: [{ name: "E", link_speed: null }],
        },
        score: 36,
        want: { status: "bad", message: "Critical issues detected" },
      },
    ];
    for (const c of cases) {
      const m = model(c.system);
      expect(m.overallHealthScore, c.name).toBe(c.score);
      expect(healthVerdict(m), c.name).toEqual(c.want);
    }
    expect(healthVerdict({ ready: false, overallHealthResult: null })).toBeNull();
  });
});

describe("processor name", () => {
  test("the short name, else the name without the sensor's location label", () => {
    const cases: [Snapshot["cpu"], string][] = [
      [{ name: "CPU [#0]: AMD EPYC" }, "AMD EPYC"],
      [{ name: "CPU [#1]:  Intel(R) Xeon(R) Gold 6338 " }, "Intel(R) Xeon(R) Gold 6338"],
      [{ name: "CPU [#0]: AMD Ryzen 7 7800X3D 8-Core", short_name: "Ryzen 7 7800X3D" }, "Ryzen 7 7800X3D"],
      [{ name: "AMD Ryzen 9 7950X 16-Core Processor", short_name: null }, "AMD Ryzen 9 7950X 16-Core Processor"],
      [{ name: "My CPU [#0]: x" }, "My CPU [#0]: x"],
      [{}, ""],
    ];
    for (const [cpu, want] of cases) expect(processorName(cpu ?? {}), JSON.stringify(cpu)).toBe(want);
    expect(model({ cpu: { name: "CPU [#0]: AMD EPYC", current_load: 12 } }).metrics.cpu.description).toBe("AMD EPYC");
  });
});
