#include "libs/system/telemetry.h"

#include <cmath>
#include <utility>

#include "libs/codec/record.h"

namespace vexa::system {
namespace {

// The static fields of each live record beside the same-named fields of its inventory record, in
// their order; `f(live_field, inventory_field)` is applied to each pair.
template <typename F>
void each_static_field(Cpu& c, CpuInventory& i, F&& f) {
  f(c.name, i.name);
  f(c.short_name, i.short_name);
  f(c.manufacturer, i.manufacturer);
  f(c.logical_processor_count, i.logical_processor_count);
  f(c.base_frequency, i.base_frequency);
  f(c.l2_cache_size, i.l2_cache_size);
  f(c.l3_cache_size, i.l3_cache_size);
  f(c.virtualization_enabled, i.virtualization_enabled);
  f(c.thermal_design_power, i.thermal_design_power);
  f(c.thermal_throttle_limit, i.thermal_throttle_limit);
  f(c.thermal_trip_limit, i.thermal_trip_limit);
  f(c.htc_temp_limit, i.htc_temp_limit);
  f(c.precision_boost_clock_limit, i.precision_boost_clock_limit);
  f(c.boost_max_frequency, i.boost_max_frequency);
  f(c.minimum_frequency, i.minimum_frequency);
  f(c.pbo_scalar, i.pbo_scalar);
  f(c.package_power_tracking, i.package_power_tracking);
  f(c.electrical_design_current, i.electrical_design_current);
  f(c.thermal_design_current, i.thermal_design_current);
  f(c.core_performance_order, i.core_performance_order);
}

template <typename F>
void each_static_field(Ram& r, RamInventory& i, F&& f) {
  f(r.channels, i.channels);
  f(r.speed, i.speed);
  f(r.configured_speed, i.configured_speed);
  f(r.type, i.type);
  f(r.overclock_detected, i.overclock_detected);
}

template <typename F>
void each_static_field(Gpu& g, GpuInventory& i, F&& f) {
  f(g.name, i.name);
  f(g.true_name, i.true_name);
  f(g.short_name, i.short_name);
  f(g.number_of_rops, i.number_of_rops);
  f(g.number_of_unified_shaders, i.number_of_unified_shaders);
  f(g.number_of_ray_tracing_cores, i.number_of_ray_tracing_cores);
  f(g.number_of_tensor_cores, i.number_of_tensor_cores);
  f(g.number_of_tmus, i.number_of_tmus);
  f(g.resizable_bar_support, i.resizable_bar_support);
  f(g.bios_version, i.bios_version);
  f(g.gpu_type, i.gpu_type);
}

template <typename F>
void each_static_field(Storage& s, StorageInventory& i, F&& f) {
  f(s.name, i.name);
  f(s.true_name, i.true_name);
  f(s.serial_number, i.serial_number);
  f(s.nvme_version, i.nvme_version);
  f(s.warning_temp_threshold, i.warning_temp_threshold);
  f(s.critical_temp_threshold, i.critical_temp_threshold);
  f(s.time_above_warning_temp, i.time_above_warning_temp);
  f(s.time_above_critical_temp, i.time_above_critical_temp);
  f(s.device_health, i.device_health);
  f(s.power_cycles, i.power_cycles);
  f(s.power_on_hours, i.power_on_hours);
  f(s.unsafe_shutdowns, i.unsafe_shutdowns);
  f(s.media_errors, i.media_errors);
  f(s.total_host_reads, i.total_host_reads);
  f(s.total_host_writes, i.total_host_writes);
}

template <typename F>
void each_static_field(NetworkAdapter& n, NetworkInventory& i, F&& f) {
  f(n.name, i.name);
  f(n.true_name, i.true_name);
  f(n.maximum_link_speed, i.maximum_link_speed);
  f(n.transmit_buffer_size, i.transmit_buffer_size);
  f(n.receive_buffer_size, i.receive_buffer_size);
  f(n.driver_manufacturer, i.driver_manufacturer);
  f(n.driver_version, i.driver_version);
  f(n.driver_date, i.driver_date);
}

constexpr auto kMoveOut = [](auto& live, auto& inventory) { inventory = std::exchange(live, {}); };
constexpr auto kMoveIn = [](auto& live, auto& inventory) { live = std::move(inventory); };

template <typename Live, typename Inventory>
void split_devices(std::vector<Live>& devices, std::map<std::uint64_t, Deque<Inventory>>& by_index) {
  for (auto& device : devices) {
    Inventory record;
    each_static_field(device, record, kMoveOut);
    by_index[device.index].push_back(std::move(record));
  }
}

template <typename Live, typename Inventory>
void restore_devices(std::vector<Live>& devices, std::map<std::uint64_t, Deque<Inventory>>& by_index) {
  for (auto& device : devices) {
    auto it = by_index.find(device.index);
    if (it == by_index.end() || it->second.empty()) continue;
    each_static_field(device, it->second.front(), kMoveIn);
    it->second.pop_front();
  }
}

}  // namespace

SystemInventory split_inventory(System& system) {
  SystemInventory inventory;
  inventory.motherboard = std::exchange(system.motherboard, {});
  each_static_field(system.cpu, inventory.cpu, kMoveOut);
  each_static_field(system.ram, inventory.ram, kMoveOut);
  split_devices(system.gpus, inventory.gpus);
  split_devices(system.disks, inventory.disks);
  split_devices(system.network_adapters, inventory.network);
  return inventory;
}

void merge_inventory(System& system, SystemInventory inventory) {
  system.motherboard = std::move(inventory.motherboard);
  each_static_field(system.cpu, inventory.cpu, kMoveIn);
  each_static_field(system.ram, inventory.ram, kMoveIn);
  restore_devices(system.gpus, inventory.gpus);
  restore_devices(system.disks, inventory.disks);
  restore_devices(system.network_adapters, inventory.network);
}

System merge_system_state(SystemMergeCache& cache, IncomingSystem incoming) {
  if (incoming.is_snapshot()) {
    System snapshot = std::get<0>(std::move(incoming));
    cache.inventory = split_inventory(snapshot);
    merge_inventory(snapshot, cache.inventory);
    cache.details = snapshot.details;
    return snapshot;
  }
  IncomingTelemetry telemetry = std::get<1>(std::move(incoming));
  if (telemetry.inventory) cache.inventory = std::move(*telemetry.inventory);
  if (telemetry.details) cache.details = std::move(*telemetry.details);
  System system = std::move(telemetry.live);
  merge_inventory(system, cache.inventory);
  system.details = cache.details;
  return system;
}

}  // namespace vexa::system

void vexa::debug::DebugForm<vexa::system::IncomingSystem>::write(DebugWriter& w,
                                                                 const vexa::system::IncomingSystem& v) {
  if (v.is_snapshot()) {
    w.tuple("Snapshot").field(v.snapshot()).finish();
  } else {
    w.tuple("Telemetry").field(v.telemetry()).finish();
  }
}

namespace vexa::system {

const Gpu* primary_gpu(const System& system) {
  const Gpu* chosen = nullptr;
  double best = -1.0;
  for (const auto& gpu : system.gpus) {
    const double total = std::isfinite(gpu.memory.total) && gpu.memory.total > 0 ? gpu.memory.total : 0.0;
    if (total > best) {
      best = total;
      chosen = &gpu;
    }
  }
  return chosen;
}

}  // namespace vexa::system
