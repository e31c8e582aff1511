// Snapshots for the real-program tests: the contract's System sample, with all-good readings.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { repoDir } from "./harness";
/* eslint-disable @typescript-eslint/no-explicit-any */

// The contract's System sample, varied.
export const sample = (): Record<string, any> =>
  JSON.parse(readFileSync(join(repoDir, "frontend/src/contract/fixtures/received/system.json"), "utf8"))[1];

export function goodSystem(): Record<string, unknown> {
  const s = sample();
  Object.assign(s.cpu, {
    current_temperature: 50,
    average_temperature: 50,
    current_maximum_temperature: 55,
    average_load: 10,
    average_power: 40,
  });
  Object.assign(s.gpus[0], {
    temperature: 45,
    average_temperature: 45,
    hotspot_temperature: 55,
    fan_speeds: [900],
    memory: { total: 8192, used: 1024, free: 7168 },
  });
  Object.assign(s.ram, { usage: 40, available: 8192, total: 16384, current_temperature: 40 });
  Object.assign(s.disks[0], { temperatures: [35], capacity: 1000, used_capacity: 100, average_activity: 2 });
  Object.assign(s.network_adapters[0], {
    link_speed: [1e9, 1e9],
    download_speed: 100,
    upload_speed: 10,
    average_utilization: 3,
  });
  return s;
}
