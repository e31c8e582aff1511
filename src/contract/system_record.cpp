#include "src/contract/system_record.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vexa::app::contract {
namespace {

using json::Writer;

// One writer per value form; each writes the value at the writer's position.
void put(Writer& w, const std::optional<std::string>& v) { v ? (void)w.string(*v) : (void)w.null(); }
void put(Writer& w, const std::string& v) { w.string(v); }
void put(Writer& w, double v) { w.f64(v); }
void put(Writer& w, const std::optional<double>& v) { v ? (void)w.f64(*v) : (void)w.null(); }
void put(Writer& w, const std::optional<float>& v) { v ? (void)w.f32(*v) : (void)w.null(); }
void put(Writer& w, const std::optional<std::uint64_t>& v) { v ? (void)w.u64(*v) : (void)w.null(); }
void put(Writer& w, std::uint64_t v) { w.u64(v); }
void put(Writer& w, std::uint32_t v) { w.u64(v); }
void put(Writer& w, std::uint16_t v) { w.u64(v); }
void put(Writer& w, bool v) { w.boolean(v); }

// The records, declared before the templates that call them.
void put(Writer& w, const system::Motherboard& m);
void put(Writer& w, const system::Cpu& c);
void put(Writer& w, const system::Ram& r);
void put(Writer& w, const system::Details& d);
void put(Writer& w, const system::CpuThread& t);
void put(Writer& w, const system::CpuCore& c);
void put(Writer& w, const system::Gpu& g);
void put(Writer& w, const system::Storage& s);
void put(Writer& w, const system::NetworkAdapter& n);
void put(Writer& w, const system::CrashEvent& e);
void put(Writer& w, const system::ReliabilityEvent& e);

template <class Range>
void put_array(Writer& w, const Range& items) {
  w.begin_array();
  for (const auto& item : items) put(w, item);
  w.end_array();
}
void put(Writer& w, const std::vector<std::string>& v) { put_array(w, v); }
void put(Writer& w, const std::vector<double>& v) { put_array(w, v); }
void put(Writer& w, const system::Deque<std::optional<double>>& v) { put_array(w, v); }
void put(Writer& w, const system::Deque<std::uint64_t>& v) { put_array(w, v); }
void put(Writer& w, const system::CStateResidency& v) { put_array(w, v); }
void put(Writer& w, const system::OptionalF32Pair& v) { put_array(w, v); }
void put(Writer& w, const std::optional<std::vector<std::uint32_t>>& v) { v ? put_array(w, *v) : (void)w.null(); }
void put(Writer& w, const std::optional<std::pair<std::uint64_t, std::uint64_t>>& v) {
  if (!v) return (void)w.null();
  w.begin_array().u64(v->first).u64(v->second).end_array();
}
void put(Writer& w, const std::unordered_map<std::string, double>& labels) {
  w.begin_object();
  for (const auto& [label, value] : labels) w.key(label).f64(value);
  w.end_object();
}

template <class T>
void member(Writer& w, std::string_view key, const T& value) {
  w.key(key);
  put(w, value);
}

void put(Writer& w, const system::Motherboard& m) {
  w.begin_object();
  member(w, "name", m.name);
  member(w, "short_name", m.short_name);
  member(w, "slots", m.slots);
  member(w, "bios_manufacturer", m.bios_manufacturer);
  member(w, "chipset", m.chipset);
  member(w, "pcie_version", m.pcie_version);
  member(w, "usb_version", m.usb_version);
  member(w, "tpm", m.tpm);
  member(w, "super_io", m.super_io);
  w.end_object();
}

void put(Writer& w, const system::CpuThread& t) {
  w.begin_object();
  member(w, "temperature", t.temperature);
  member(w, "frequency", t.frequency);
  member(w, "load", t.load);
  member(w, "voltage", t.voltage);
  w.end_object();
}

void put(Writer& w, const system::CpuCore& c) {
  w.begin_object();
  w.key("threads");
  put_array(w, c.threads);
  member(w, "c_state_residency", c.c_state_residency);
  w.end_object();
}

void put(Writer& w, const system::Cpu& c) {
  w.begin_object();
  member(w, "name", c.name);
  member(w, "short_name", c.short_name);
  member(w, "manufacturer", c.manufacturer);
  w.key("cores");
  put_array(w, c.cores);
  member(w, "current_temperature", c.current_temperature);
  member(w, "current_frequency", c.current_frequency);
  member(w, "current_load", c.current_load);
  member(w, "current_voltage", c.current_voltage);
  member(w, "current_power", c.current_power);
  member(w, "maximum_temperature", c.maximum_temperature);
  member(w, "maximum_power", c.maximum_power);
  member(w, "maximum_frequency", c.maximum_frequency);
  member(w, "maximum_load", c.maximum_load);
  member(w, "average_temperature", c.average_temperature);
  member(w, "average_frequency", c.average_frequency);
  member(w, "average_power", c.average_power);
  member(w, "average_load", c.average_load);
  member(w, "current_maximum_temperature", c.current_maximum_temperature);
  member(w, "current_maximum_load", c.current_maximum_load);
  member(w, "current_maximum_frequency", c.current_maximum_frequency);
  member(w, "logical_processor_count", c.logical_processor_count);
  member(w, "base_frequency", c.base_frequency);
  member(w, "l2_cache_size", c.l2_cache_size);
  member(w, "l3_cache_size", c.l3_cache_size);
  member(w, "virtualization_enabled", c.virtualization_enabled);
  member(w, "load_history", c.load_history);
  member(w, "temperature_history", c.temperature_history);
  member(w, "package_c_state_residency", c.package_c_state_residency);
  member(w, "thermal_design_power", c.thermal_design_power);
  member(w, "thermal_throttle_limit", c.thermal_throttle_limit);
  member(w, "thermal_trip_limit", c.thermal_trip_limit);
  member(w, "htc_temp_limit", c.htc_temp_limit);
  member(w, "precision_boost_clock_limit", c.precision_boost_clock_limit);
  member(w, "boost_max_frequency", c.boost_max_frequency);
  member(w, "minimum_frequency", c.minimum_frequency);
  member(w, "pbo_scalar", c.pbo_scalar);
  member(w, "package_power_tracking", c.package_power_tracking);
  member(w, "electrical_design_current", c.electrical_design_current);
  member(w, "thermal_design_current", c.thermal_design_current);
  member(w, "core_performance_order", c.core_performance_order);
  w.end_object();
}

void put(Writer& w, const system::Gpu& g) {
  w.begin_object();
  member(w, "name", g.name);
  member(w, "true_name", g.true_name);
  member(w, "short_name", g.short_name);
  member(w, "index", g.index);
  member(w, "temperature", g.temperature);
  member(w, "hotspot_temperature", g.hotspot_temperature);
  member(w, "average_temperature", g.average_temperature);
  member(w, "average_hotspot_temperature", g.average_hotspot_temperature);
  member(w, "average_load", g.average_load);
  member(w, "average_power", g.average_power);
  member(w, "fan_speeds", g.fan_speeds);
  member(w, "power", g.power);
  w.key("load").begin_object();
  member(w, "core", g.load.core);
  member(w, "memory", g.load.memory);
  member(w, "video_engine", g.load.video_engine);
  member(w, "bus_interface", g.load.bus_interface);
  w.end_object();
  w.key("memory").begin_object();
  member(w, "free", g.memory.free);
  member(w, "used", g.memory.used);
  member(w, "total", g.memory.total);
  w.end_object();
  w.key("clock").begin_object();
  member(w, "core", g.clock.core);
  member(w, "memory", g.clock.memory);
  w.end_object();
  member(w, "core_voltage", g.core_voltage);
  member(w, "extra_temperatures", g.extra_temperatures);
  member(w, "perf_limiting_reason", g.perf_limiting_reason);
  member(w, "pcie_link_speed", g.pcie_link_speed);
  member(w, "pcie_errors", g.pcie_errors);
  member(w, "temperature_history", g.temperature_history);
  member(w, "load_history", g.load_history);
  member(w, "number_of_rops", g.number_of_rops);
  member(w, "number_of_unified_shaders", g.number_of_unified_shaders);
  member(w, "number_of_ray_tracing_cores", g.number_of_ray_tracing_cores);
  member(w, "number_of_tensor_cores", g.number_of_tensor_cores);
  member(w, "number_of_tmus", g.number_of_tmus);
  member(w, "resizable_bar_support", g.resizable_bar_support);
  member(w, "bios_version", g.bios_version);
  member(w, "gpu_type", g.gpu_type);
  w.end_object();
}

void put(Writer& w, const system::Ram& r) {
  w.begin_object();
  member(w, "name", r.name);
  member(w, "usage", r.usage);
  member(w, "maximum_usage", r.maximum_usage);
  member(w, "used", r.used);
  member(w, "available", r.available);
  member(w, "total", r.total);
  member(w, "channels", r.channels);
  member(w, "speed", r.speed);
  member(w, "configured_speed", r.configured_speed);
  member(w, "type", r.type);
  member(w, "overclock_detected", r.overclock_detected);
  member(w, "cached", r.cached);
  member(w, "load_history", r.load_history);
  member(w, "temperatures", r.temperatures);
  member(w, "current_temperature", r.current_temperature);
  member(w, "average_temperature", r.average_temperature);
  w.end_object();
}

void put(Writer& w, const system::Storage& s) {
  w.begin_object();
  member(w, "name", s.name);
  member(w, "true_name", s.true_name);
  member(w, "serial_number", s.serial_number);
  member(w, "index", s.index);
  member(w, "read_rate", s.read_rate);
  member(w, "write_rate", s.write_rate);
  member(w, "temperatures", s.temperatures);
  member(w, "average_temperature", s.average_temperature);
  member(w, "max_temperature", s.max_temperature);
  member(w, "average_activity", s.average_activity);
  member(w, "used_capacity", s.used_capacity);
  member(w, "activity", s.activity);
  member(w, "data_read", s.data_read);
  member(w, "data_written", s.data_written);
  member(w, "activity_history", s.activity_history);
  member(w, "capacity", s.capacity);
  member(w, "nvme_version", s.nvme_version);
  member(w, "warning_temp_threshold", s.warning_temp_threshold);
  member(w, "critical_temp_threshold", s.critical_temp_threshold);
  member(w, "time_above_warning_temp", s.time_above_warning_temp);
  member(w, "time_above_critical_temp", s.time_above_critical_temp);
  member(w, "device_health", s.device_health);
  member(w, "power_cycles", s.power_cycles);
  member(w, "power_on_hours", s.power_on_hours);
  member(w, "unsafe_shutdowns", s.unsafe_shutdowns);
  member(w, "media_errors", s.media_errors);
  member(w, "total_host_reads", s.total_host_reads);
  member(w, "total_host_writes", s.total_host_writes);
  w.end_object();
}

void put(Writer& w, const system::NetworkAdapter& n) {
  w.begin_object();
  member(w, "name", n.name);
  member(w, "true_name", n.true_name);
  member(w, "index", n.index);
  member(w, "utilization", n.utilization);
  member(w, "average_utilization", n.average_utilization);
  member(w, "download_speed", n.download_speed);
  member(w, "upload_speed", n.upload_speed);
  member(w, "downloaded", n.downloaded);
  member(w, "uploaded", n.uploaded);
  member(w, "utilization_history", n.utilization_history);
  member(w, "link_speed", n.link_speed);
  member(w, "maximum_link_speed", n.maximum_link_speed);
  member(w, "transmit_buffer_size", n.transmit_buffer_size);
  member(w, "receive_buffer_size", n.receive_buffer_size);
  member(w, "driver_manufacturer", n.driver_manufacturer);
  member(w, "driver_version", n.driver_version);
  member(w, "driver_date", n.driver_date);
  w.end_object();
}

void put(Writer& w, const system::CrashEvent& e) {
  w.begin_object();
  member(w, "event_code", e.event_code);
  member(w, "message", e.message);
  member(w, "time_generated", e.time_generated);
  w.end_object();
}

void put(Writer& w, const system::ReliabilityEvent& e) {
  w.begin_object();
  member(w, "event_identifier", e.event_identifier);
  member(w, "message", e.message);
  member(w, "source_name", e.source_name);
  member(w, "product_name", e.product_name);
  member(w, "time_generated", e.time_generated);
  w.end_object();
}

void put(Writer& w, const system::Details& d) {
  w.begin_object();
  member(w, "operating_system", d.operating_system);
  member(w, "bios_version", d.bios_version);
  member(w, "bios_release", d.bios_release);
  member(w, "display_version", d.display_version);
  member(w, "name", d.name);
  w.key("drivers").begin_object();
  for (const auto& [device, driver] : d.drivers) {
    w.key(device).begin_object();
    member(w, "version", driver.version);
    member(w, "date", driver.date);
    w.end_object();
  }
  w.end_object();
  member(w, "microcode_version", d.microcode_version);
  w.key("crash_events");
  put_array(w, d.crash_events);
  w.key("reliability_events").begin_object();
  for (const auto& [group, events] : d.reliability_events) {
    w.key(group);
    put_array(w, events);
  }
  w.end_object();
  member(w, "system_up_time", d.system_up_time);
  w.end_object();
}

}  // namespace

void write_system(Writer& w, const system::System& s) {
  w.begin_object();
  member(w, "motherboard", s.motherboard);
  member(w, "cpu", s.cpu);
  w.key("gpus");
  put_array(w, s.gpus);
  member(w, "ram", s.ram);
  w.key("disks");
  put_array(w, s.disks);
  w.key("network_adapters");
  put_array(w, s.network_adapters);
  member(w, "details", s.details);
  member(w, "system_errors", s.system_errors);
  member(w, "history_timestamps_ms", s.history_timestamps_ms);
  w.end_object();
}

std::string system_json(const system::System& system, json::Style style) {
  Writer w(style);
  write_system(w, system);
  return std::move(w).take();
}

}  // namespace vexa::app::contract
