import { describe, expect, test } from "vitest";
import type { Snapshot } from "./evaluate";
import { StatusHold, healthHoldMs } from "./hold";
import { deriveHealth, selectionRewrites, type HealthInputs } from "./model";

const system = (cpuTemperature: number): Snapshot => ({
  cpu: {
    current_temperature: cpuTemperature,
    average_load: 10,
    current_maximum_frequency: 4200,
    maximum_frequency: 5000,
  },
  gpus: [],
  ram: { usage: 40, available: 8192, total: 16384 },
  disks: [{ name: "Disk 0", temperatures: [35], capacity: 1000, used_capacity: 100 }],
  network_adapters: [{ name: "Ethernet", link_speed: [1e9, 1e9] }],
});

const inputs = (over: Partial<HealthInputs> = {}): HealthInputs => ({
  system: system(50),
  ignoredIssues: [],
  dismissalsLoading: false,
  capabilitiesLoading: false,
  platform: "linux",
  windowsUpdate: { result: null, error: null, loaded: false, loading: false },
  temperatureUnit: "c",
  selections: { gpu: null, storage: null, network: null },
  ...over,
});

describe("health model", () => {
  test("placeholders while dismissals, capabilities or, on Windows, the update store load", () => {
    const hold = new StatusHold<never>();
    for (const over of [
      { dismissalsLoading: true },
      { capabilitiesLoading: true },
      { platform: "windows", windowsUpdate: { result: null, error: null, loaded: false, loading: true } },
      { system: null },
    ]) {
      const m = deriveHealth(inputs(over), hold, 0);
      expect(m.ready).toBe(false);
      expect(m.metrics.cpu).toMatchObject({ description: "Detecting CPU…", value: null });
      expect(m.metrics.ram.value).toBe(0);
      expect(m.metrics.network.healthResult.message).toBe("Network status unavailable");
    }
    expect(
      deriveHealth(inputs({ windowsUpdate: { result: null, error: null, loaded: false, loading: true } }), hold, 0)
        .ready,
    ).toBe(true);
  });

  test("a new status shows only after 3 s; a change back within them cancels it", () => {
    const hold = new StatusHold<never>();
    const at = (temperature: number, now: number) =>
      deriveHealth(inputs({ system: system(temperature) }), hold, now).metrics.cpu.health;
    expect(at(50, 0)).toBe("good");
    expect(at(95, 1000)).toBe("good");
    expect(at(95, 3000)).toBe("good");
    expect(at(50, 3000)).toBe("good");
    expect(at(95, 3500)).toBe("good");
    expect(hold.nextDue()).toBe(3500 + healthHoldMs);
    expect(at(95, 3500 + healthHoldMs)).toBe("bad");
    expect(hold.nextDue()).toBeNull();
  });

  test("a dismissal change shows at once", () => {
    const hold = new StatusHold<never>();
    expect(deriveHealth(inputs({ system: system(95) }), hold, 0).metrics.cpu.health).toBe("bad");
    const m = deriveHealth(inputs({ system: system(95), ignoredIssues: ["cpu.temperature_critical"] }), hold, 10);
    expect(m.metrics.cpu.health).toBe("good");
  });

  test("cards show current values in the chosen unit", () => {
    const m = deriveHealth(inputs({ temperatureUnit: "f", system: system(85) }), new StatusHold(), 0);
    expect(m.metrics.cpu).toMatchObject({ value: 185, unit: "°F", link: "/my-pc/cpu" });
    expect(m.metrics.cpu.meta.right).toMatchObject({ value: 4.2, min: 0.8, max: 5 });
    expect(m.metrics.ram.description).toBe("16 GB");
    expect(m.metrics.gpu.description).toBe("No GPU detected");
  });

  test("Windows Update counts in the score only on Windows once its store loaded", () => {
    const wu = {
      result: { state: "completed", updateCount: 2, rebootRequired: false },
      error: null,
      loaded: true,
      loading: false,
    };
    expect(
      deriveHealth(inputs({ platform: "windows", windowsUpdate: wu }), new StatusHold(), 0).overallHealthScore,
    ).toBe(93);
    expect(deriveHealth(inputs({ platform: "linux", windowsUpdate: wu }), new StatusHold(), 0).overallHealthScore).toBe(
      100,
    );
  });
});

describe("device selection rewrites", () => {
  test("a missing device falls back only while the snapshot lists that kind", () => {
    const selections = { gpu: "Old GPU", storage: "Disk 0", network: "Wi-Fi" };
    expect(selectionRewrites({ ...system(50), network_adapters: [], gpus: [] }, selections)).toEqual({});
    expect(
      selectionRewrites(
        {
          gpus: [
            { name: "Small", memory: { total: 1 } },
            { name: "Big", memory: { total: 9 } },
          ],
          disks: [{ name: "Disk 1" }],
          network_adapters: [
            { name: "A", download_speed: 1 },
            { name: "B", download_speed: 5 },
          ],
        },
        selections,
      ),
    ).toEqual({ gpuDeviceName: "Big", storageDeviceName: "Disk 1", networkDeviceName: "B" });
  });
});
