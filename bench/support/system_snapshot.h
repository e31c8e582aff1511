#pragma once
// A full system snapshot as a gaming desktop reports it (`ServerMessage` 0 in its telemetry form
// with the static inventory and the details): a 16-core, 32-thread CPU, two GPUs, four drives,
// three network adapters, 64-sample histories, 300 drivers and a few hundred event-log records.
// Shared by the benchmarks of the message codec and of the desktop's pipe client.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/ipc/server_message.h"

namespace vexa::bench {

using system::Deque;

template <typename T>
inline Deque<std::optional<double>> history(T seed) {
  Deque<std::optional<double>> h;
  for (int i = 0; i < 64; ++i) h.push_back(i % 17 == 0 ? std::nullopt : std::optional<double>(seed + i * 0.25));
  return h;
}

inline system::System make_system() {
  system::System s;
  s.motherboard = {.name = "ROG STRIX X670E-E GAMING WIFI",
                   .short_name = "X670E-E",
                   .slots = {"PCIEX16_1", "PCIEX16_2", "M.2_1", "M.2_2", "M.2_3", "M.2_4"},
                   .bios_manufacturer = "American Megatrends Inc.",
                   .chipset = "AMD X670E",
                   .pcie_version = 5.0f,
                   .usb_version = 3.2f,
                   .tpm = "2.0",
                   .super_io = "Nuvoton NCT6799D"};
  auto& cpu = s.cpu;
  cpu.name = "AMD Ryzen 9 7950X 16-Core Processor";
  cpu.short_name = "Ryzen 9 7950X";
  cpu.manufacturer = "AuthenticAMD";
  for (int c = 0; c < 16; ++c) {
    system::CpuCore core;
    for (int t = 0; t < 2; ++t)
      core.threads.push_back({.temperature = 55.0 + c, .frequency = 5400.0 - c, .load = 12.5 * t, .voltage = 1.25});
    for (auto& r : core.c_state_residency) r = 0.5;
    cpu.cores.push_back(std::move(core));
  }
  cpu.current_temperature = 61.5;
  cpu.current_frequency = 5100;
  cpu.logical_processor_count = 32;
  cpu.base_frequency = 4500;
  cpu.l2_cache_size = 16384;
  cpu.l3_cache_size = 65536;
  cpu.load_history = history(10.0);
  cpu.temperature_history = history(50.0);
  cpu.thermal_design_power = 170.0f;
  cpu.core_performance_order = std::vector<std::uint32_t>{0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15};
  for (std::uint64_t g = 0; g < 2; ++g) {
    system::Gpu gpu;
    gpu.name = g == 0 ? "NVIDIA GeForce RTX 4090" : "AMD Radeon(TM) Graphics";
    gpu.short_name = g == 0 ? "RTX 4090" : "Radeon iGPU";
    gpu.index = g;
    gpu.temperature = 64.0;
    gpu.fan_speeds = {1450, 1460, 1440};
    for (int i = 0; i < 6; ++i) gpu.extra_temperatures["Memory Junction " + std::to_string(i)] = 70.0 + i;
    gpu.pcie_errors = {{"Correctable", 0}, {"Uncorrectable", 0}};
    gpu.temperature_history = history(60.0);
    gpu.load_history = history(90.0);
    gpu.bios_version = "95.02.18.80.5F";
    s.gpus.push_back(std::move(gpu));
  }
  s.ram = {.name = "G.Skill Trident Z5",
           .usage = 41.2,
           .total = 64,
           .channels = 2,
           .speed = 6000,
           .configured_speed = 6000,
           .type = "DDR5",
           .load_history = history(40.0),
           .temperatures = {45, 46}};
  for (std::uint64_t d = 0; d < 4; ++d) {
    system::Storage disk;
    disk.name = "Samsung SSD 990 PRO 2TB #" + std::to_string(d);
    disk.serial_number = "S6Z2NF0W" + std::to_string(100000 + d);
    disk.index = d;
    disk.temperatures = {41, 52};
    disk.activity_history = history(3.0);
    disk.capacity = 2'000'398'934'016ull;
    s.disks.push_back(std::move(disk));
  }
  for (std::uint64_t n = 0; n < 3; ++n) {
    system::NetworkAdapter adapter;
    adapter.name = "Intel(R) Ethernet Controller I225-V #" + std::to_string(n);
    adapter.index = n;
    adapter.utilization_history = history(1.0);
    adapter.link_speed = std::pair<std::uint64_t, std::uint64_t>{2'500'000'000ull, 2'500'000'000ull};
    adapter.driver_version = "2.1.3.15";
    s.network_adapters.push_back(std::move(adapter));
  }
  auto& details = s.details;
  details.operating_system = "Windows 11 Pro 23H2 (22631.3880)";
  details.bios_version = "2005";
  details.name = "GAMING-RIG";
  for (int i = 0; i < 300; ++i)
    details.drivers["PCI Express Root Port #" + std::to_string(i)] = {"10.0.22621." + std::to_string(i),
                                                                      "2024-05-1" + std::to_string(i % 10)};
  for (int i = 0; i < 50; ++i)
    details.crash_events.push_back({static_cast<std::uint16_t>(41 + i % 3),
                                    "The system has rebooted without cleanly shutting down first.",
                                    "20240612083015.000000-000"});
  for (int p = 0; p < 20; ++p) {
    auto& events = details.reliability_events["Product " + std::to_string(p)];
    for (int i = 0; i < 10; ++i)
      events.push_back({1000u + static_cast<std::uint32_t>(i), "Faulting application name: game.exe, version: 1.0.0.0",
                        "Application Error", "Game", "20240612083015.000000-000"});
  }
  s.system_errors = 0;
  for (int i = 0; i < 64; ++i) s.history_timestamps_ms.push_back(1'718'000'000'000ull + 1000ull * i);
  return s;
}

inline system::SystemInventory inventory_of(const system::System& s) {
  system::SystemInventory inv;
  inv.motherboard = s.motherboard;
  inv.cpu.name = s.cpu.name;
  inv.cpu.logical_processor_count = s.cpu.logical_processor_count;
  inv.ram.type = s.ram.type;
  for (const auto& g : s.gpus) inv.gpus[g.index].push_back({.name = g.name, .bios_version = g.bios_version});
  for (const auto& d : s.disks) inv.disks[d.index].push_back({.name = d.name, .serial_number = d.serial_number});
  for (const auto& n : s.network_adapters) inv.network[n.index].push_back({.name = n.name});
  return inv;
}

inline ipc::ServerMessage full_snapshot() {
  auto live = make_system();
  auto inventory = inventory_of(live);
  auto details = live.details;
  return ipc::server::SystemUpdate{
      system::IncomingSystem{system::IncomingTelemetry{std::move(live), std::move(inventory), std::move(details)}}};
}

}  // namespace vexa::bench
