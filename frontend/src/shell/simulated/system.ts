// The simulated back-end's system snapshot: a healthy gaming PC (one GPU, two disks, two
// adapters) booted a day and a few hours before the page loaded, with a minute of history (newest
// first, one reading a second).
const historyLength = 60;
const wave = (base: number, swing: number, period: number, phase = 0) =>
  Array.from({ length: historyLength }, (_, i) => Math.max(0, Math.round((base + swing * Math.sin((i + phase) / period) + (swing / 3) * Math.sin((i * 7 + phase) / 5)) * 100) / 100));

export function simulatedSystem(now = Date.now()): Record<string, unknown> {
  const core = { threads: [{ temperature: 54, frequency: 4650, load: 18, voltage: 1.21 }], c_state_residency: [0.4, 0.6, 0, 0, 0, 0, 0, 0, 0, 0, 0] };
  return {
    cpu: {
      name: "Ryzen 7 7800X3D 8-Core Processor",
      short_name: "Ryzen 7 7800X3D",
      cores: Array.from({ length: 8 }, () => core),
      current_temperature: 56,
      average_temperature: 54,
      current_maximum_temperature: 61,
      current_load: 18,
      average_load: 16,
      current_power: 48,
      average_power: 45,
      current_maximum_frequency: 4850,
      maximum_frequency: 5050,
      base_frequency: 4200,
      logical_processor_count: 16,
      virtualization_enabled: true,
      l2_cache_size: 8,
      l3_cache_size: 96,
      thermal_design_power: 120,
      boost_max_frequency: 5050,
      thermal_throttle_limit: 89,
      load_history: wave(17, 8, 6),
      temperature_history: wave(55, 3, 9),
    },
    gpus: [
      {
        name: "NVIDIA GeForce RTX 4070",
        short_name: "RTX 4070",
        index: 0,
        temperature: 48,
        average_temperature: 47,
        hotspot_temperature: 58,
        load: { core: 12, memory: 8, video_engine: 0, bus_interface: 1 },
        power: 36,
        fan_speeds: [0, 0],
        perf_limiting_reason: null,
        memory: { total: 12282, used: 2150, free: 10132 },
        clock: { core: 1920, memory: 10501 },
        core_voltage: 0.91,
        pcie_link_speed: 16,
        gpu_type: "Discrete",
        resizable_bar_support: true,
        load_history: wave(12, 9, 5, 2),
        temperature_history: wave(48, 2, 10),
      },
    ],
    ram: {
      usage: 41,
      used: 13100,
      available: 19668,
      total: 32768,
      cached: 6.2,
      speed: 6000,
      configured_speed: 6000,
      channels: 2,
      type: "DDR5",
      overclock_detected: false,
      current_temperature: 44,
      average_temperature: 43,
      load_history: wave(41, 2, 12),
    },
    disks: [
      { name: "Samsung SSD 990 PRO 2TB", index: 0, temperatures: [41, 47], average_temperature: 42, activity: 3, average_activity: 4, capacity: 2000398934016, used_capacity: 1180235371520, read_rate: 1048576, write_rate: 524288, max_temperature: 52, device_health: 98, power_on_hours: 2140, power_cycles: 611, data_read: 48318382080000, data_written: 31138512896000, activity_history: wave(4, 3, 4) },
      { name: "WD Blue SN580 1TB", index: 1, temperatures: [38], average_temperature: 38, activity: 0, average_activity: 1, capacity: 1000204886016, used_capacity: 402000000000, read_rate: 0, write_rate: 0, max_temperature: 44, device_health: 100, power_on_hours: 870, power_cycles: 204, data_read: 5497558138880, data_written: 3298534883328, activity_history: wave(1, 1, 7) },
    ],
    network_adapters: [
      { name: "Ethernet", index: 0, utilization: 2, average_utilization: 2, download_speed: 2400, upload_speed: 310, link_speed: [1000000000, 1000000000], maximum_link_speed: 1000, driver_version: "12.19.2.45", driver_manufacturer: "Intel", driver_date: "2024-03-11", downloaded: 48213.5, uploaded: 6110.2, utilization_history: wave(2.2, 1.6, 5) },
      { name: "Wi-Fi", index: 1, utilization: 0, average_utilization: 0, download_speed: 0, upload_speed: 0, link_speed: null, maximum_link_speed: 2400, driver_version: "23.60.0.8", driver_manufacturer: "Intel", driver_date: "2024-06-02", downloaded: 0, uploaded: 0, utilization_history: wave(0, 0, 1) },
    ],
    details: {
      operating_system: "Windows 11 Pro",
      system_up_time: new Date(now - (26 * 3600 + 3 * 60) * 1000).toISOString(),
      drivers: { "NVIDIA GeForce RTX 4070": { version: "32.0.15.6094", date: "2024-08-14" } },
      microcode_version: "0xA601203",
      crash_events: [],
      reliability_events: {},
    },
    history_timestamps_ms: Array.from({ length: historyLength }, (_, i) => now - 1000 * i),
  };
}
