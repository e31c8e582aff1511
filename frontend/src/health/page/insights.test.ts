import { afterAll, beforeAll, describe, expect, test } from "vitest";
import type { Cpu, Storage } from "../../contract/system";
import { activate } from "../../shell/i18n/catalogue";
import { cpuInsights, driveInsights, gpuInsights, residencyBars } from "./insights";

beforeAll(() => activate("en"));
afterAll(() => activate("en"));

const pairs = (rows: { label: string; value: string }[] | null | undefined) =>
  (rows ?? []).map((r) => [r.label, r.value]);
const eleven = (v: number | null) => Array.from({ length: 11 }, () => v);

describe("processor", () => {
  test("every reported reading, the second package power value, core order with arrows", () => {
    const cpu: Partial<Cpu> = {
      boost_max_frequency: 5700,
      thermal_design_power: 170,
      pbo_scalar: 2.25,
      thermal_throttle_limit: 95,
      core_performance_order: [3, 1, 2],
      package_power_tracking: [120.4, 230],
      precision_boost_clock_limit: 5750,
      package_c_state_residency: [12.345, 0, 80, null, null, null, null, null, null, null, 7.66],
      cores: [],
    };
    const view = cpuInsights(cpu)!;
    expect(pairs(view.rows)).toEqual([
      ["Boost clock", "5,700 MHz"],
      ["TDP", "170 W"],
      ["PBO scalar", "2.3×"],
      ["Thermal throttle point", "95°C"],
      ["Core performance order", "3 → 1 → 2"],
      ["Package power limit", "230 W"],
      ["Precision Boost limit", "5,750 MHz"],
    ]);
    expect(view.packageBars.map((b) => [b.state, b.text])).toEqual([
      ["C0", "12.3%"],
      ["C1", "0%"],
      ["C2", "80%"],
      ["C10", "7.7%"],
    ]);
    expect(view.packageNote).toBeNull();
  });

  test.each([
    [
      "cores report residency",
      [
        { threads: [], c_state_residency: [50, 50, ...eleven(null).slice(2)] },
        { threads: [], c_state_residency: eleven(null) },
      ],
      "Package residency is unavailable. View cores for per-core readings.",
      2,
    ],
    [
      "nothing reports residency",
      [{ threads: [], c_state_residency: eleven(null) }],
      "Package C-state residency is not reported by this processor.",
      0,
    ],
  ])("no package values, %s", (_name, cores, note, coreCount) => {
    const view = cpuInsights({
      package_c_state_residency: eleven(null),
      cores,
      package_power_tracking: [null, null],
      core_performance_order: null,
    })!;
    expect(view.rows).toEqual([]);
    expect(view.packageNote).toBe(note);
    expect(view.cores).toHaveLength(coreCount);
    if (coreCount) expect(view.cores[1]).toEqual([]);
  });

  test("residency is clamped to a share and missing processors have no view", () => {
    expect(residencyBars([120, -3]).map((b) => b.percent)).toEqual([100, 0]);
    expect(cpuInsights(null)).toBeNull();
  });
});

describe("graphics", () => {
  test("counts and the link speed only when reported, the BAR support always", () => {
    expect(
      pairs(
        gpuInsights({
          resizable_bar_support: true,
          number_of_ray_tracing_cores: 128,
          number_of_tensor_cores: null,
          number_of_unified_shaders: 16384,
          number_of_tmus: 512,
          pcie_link_speed: 16,
        }),
      ),
    ).toEqual([
      ["Resizable BAR support", "Supported"],
      ["Ray tracing cores", "128"],
      ["Unified shaders", "16,384"],
      ["Texture units", "512"],
      ["PCIe link speed", "16 GT/s"],
    ]);
    expect(pairs(gpuInsights({ pcie_link_speed: 0 }))).toEqual([["Resizable BAR support", "Not reported yet"]]);
    expect(gpuInsights(undefined)).toBeNull();
  });
});

describe("storage", () => {
  const disk: Partial<Storage> = {
    capacity: 2 * 1024 ** 4,
    used_capacity: 1.5 * 1024 ** 3,
    temperatures: [41.6],
    device_health: 97,
    power_on_hours: 12345,
    total_host_reads: 48213,
    total_host_writes: 31049.9,
    nvme_version: 1.4,
    warning_temp_threshold: 84,
    critical_temp_threshold: 89,
    time_above_warning_temp: 12,
    time_above_critical_temp: 0,
    power_cycles: 1024,
    unsafe_shutdowns: 31,
  };

  test("a drive with SMART data, in Fahrenheit", () => {
    const view = driveInsights(disk, "f")!;
    expect(pairs(view.rows)).toEqual([
      ["Capacity", "2 TB"],
      ["Used space", "1.5 GB"],
      ["Temperature", "107°F"],
    ]);
    expect(pairs(view.smart)).toEqual([
      ["Health", "97%"],
      ["Power-on", "12,345 h"],
      ["Reads", "48.2 TB"],
      ["Writes", "31 TB"],
    ]);
    expect(pairs(view.details)).toEqual([
      ["NVMe version", "1.4"],
      ["Thermal limits", "183°F / 192°F"],
      ["Time above warning limit", "12 min"],
      ["Time above critical limit", "0 min"],
      ["Power cycles", "1,024"],
      ["Unsafe shutdowns", "31"],
    ]);
  });

  test("a drive without SMART data or temperature", () => {
    const view = driveInsights({ capacity: null, used_capacity: 0, temperatures: [] }, "c")!;
    expect(pairs(view.rows)).toEqual([
      ["Used space", "0 B"],
      ["Temperature", "Not reported"],
    ]);
    expect(view.smart).toBeNull();
    expect(view.details).toEqual([]);
  });

  test("labels and numbers follow the active language", async () => {
    await activate("de");
    try {
      expect(pairs(driveInsights(disk, "c")!.smart)).toEqual([
        ["Zustand", "97%"],
        ["Betriebszeit", "12.345 Std."],
        ["Lesevorgänge", "48,2 TB"],
        ["Schreibvorgänge", "31 TB"],
      ]);
    } finally {
      await activate("en");
    }
  });
});
