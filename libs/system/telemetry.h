#pragma once
// The telemetry records: the static inventory split off a `System` (`SystemInventory` and its five
// parts), the sensor worker's telemetry record (`IncomingTelemetry`) and what the service sends the
// desktop program as `ServerMessage` 0 (`IncomingSystem`).
//
// Same scheme as inventory.h: one field list per record, in wire order. Each inventory part repeats
// the static fields of the live record with the same name stem (same names, types and relative
// order). The inventory maps are keyed by the `index` of the live device they describe; a key's
// deque holds the records of all devices sharing that index, in the order of the live lists. They
// are ordered maps: written in ascending key order; a reader takes keys in any order, and a repeated
// key's later deque replaces the earlier one.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "libs/codec/record.h"
#include "libs/system/deque.h"
#include "libs/system/inventory.h"

namespace vexa::system {

struct CpuInventory {
  static constexpr std::string_view kTypeName = "CpuInventory";
  std::optional<std::string> name;
  std::optional<std::string> short_name;
  std::optional<std::string> manufacturer;
  std::uint64_t logical_processor_count = 0;
  std::uint32_t base_frequency = 0;
  std::uint32_t l2_cache_size = 0;
  std::uint32_t l3_cache_size = 0;
  bool virtualization_enabled = false;
  std::optional<float> thermal_design_power;                         // "CPU Thermal Design Power (TDP)"
  std::optional<float> thermal_throttle_limit;                       // "CPU Max. Junction Temperature (Tj,max)"
  std::optional<float> thermal_trip_limit;                           // "CPU Thermal Trip Limit"
  std::optional<float> htc_temp_limit;                               // "CPU HTC Temperature Limit"
  std::optional<float> precision_boost_clock_limit;                  // "Precision Boost Clock Limit"
  std::optional<float> boost_max_frequency;                          // "CPU Boost Max (Fmax)"
  std::optional<float> minimum_frequency;                            // "CPU Minimum"
  std::optional<float> pbo_scalar;                                   // "CPU PBO Scalar (Reliability Reduction)"
  OptionalF32Pair package_power_tracking{};                          // "CPU Package Power Tracking (PPT)"
  OptionalF32Pair electrical_design_current{};                       // "CPU Electrical Design Current (EDC)"
  OptionalF32Pair thermal_design_current{};                          // "CPU Thermal Design Current (TDC)"
  std::optional<std::vector<std::uint32_t>> core_performance_order;  // "Core Performance Order"

  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("name", r.name);
    v("short_name", r.short_name);
    v("manufacturer", r.manufacturer);
    v("logical_processor_count", r.logical_processor_count);
    v("base_frequency", r.base_frequency);
    v("l2_cache_size", r.l2_cache_size);
    v("l3_cache_size", r.l3_cache_size);
    v("virtualization_enabled", r.virtualization_enabled);
    v("thermal_design_power", r.thermal_design_power);
    v("thermal_throttle_limit", r.thermal_throttle_limit);
    v("thermal_trip_limit", r.thermal_trip_limit);
    v("htc_temp_limit", r.htc_temp_limit);
    v("precision_boost_clock_limit", r.precision_boost_clock_limit);
    v("boost_max_frequency", r.boost_max_frequency);
    v("minimum_frequency", r.minimum_frequency);
    v("pbo_scalar", r.pbo_scalar);
    v("package_power_tracking", r.package_power_tracking);
    v("electrical_design_current", r.electrical_design_current);
    v("thermal_design_current", r.thermal_design_current);
    v("core_performance_order", r.core_performance_order);
  }
  friend bool operator==(const CpuInventory&, const CpuInventory&) = default;
};

struct RamInventory {
  static constexpr std::string_view kTypeName = "RamInventory";
  std::uint16_t channels = 0;
  std::uint64_t speed = 0;
  std::uint64_t configured_speed = 0;
  std::string type;  // a plain text on the wire, even when empty
  bool overclock_detected = false;

  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("channels", r.channels);
    v("speed", r.speed);
    v("configured_speed", r.configured_speed);
    v("type", r.type);
    v("overclock_detected", r.overclock_detected);
  }
  friend bool operator==(const RamInventory&, const RamInventory&) = default;
};

struct GpuInventory {
  static constexpr std::string_view kTypeName = "GpuInventory";
  std::optional<std::string> name;
  std::optional<std::string> true_name;
  std::optional<std::string> short_name;
  std::optional<float> number_of_rops;               // "Number Of ROPs"
  std::optional<float> number_of_unified_shaders;    // "Number Of Unified Shaders"
  std::optional<float> number_of_ray_tracing_cores;  // "Number Of Ray Tracing Cores"
  std::optional<float> number_of_tensor_cores;       // "Number Of Tensor Cores"
  std::optional<float> number_of_tmus;               // "Number Of TMUs (Texture Mapping Units)"
  bool resizable_bar_support = false;                // "Resizable BAR (ReBAR) Support" is "Supported"
  std::optional<std::string> bios_version;           // "Video BIOS Version"
  std::optional<std::string> gpu_type;               // "GPU Type"

  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("name", r.name);
    v("true_name", r.true_name);
    v("short_name", r.short_name);
    v("number_of_rops", r.number_of_rops);
    v("number_of_unified_shaders", r.number_of_unified_shaders);
    v("number_of_ray_tracing_cores", r.number_of_ray_tracing_cores);
    v("number_of_tensor_cores", r.number_of_tensor_cores);
    v("number_of_tmus", r.number_of_tmus);
    v("resizable_bar_support", r.resizable_bar_support);
    v("bios_version", r.bios_version);
    v("gpu_type", r.gpu_type);
  }
  friend bool operator==(const GpuInventory&, const GpuInventory&) = default;
};

struct StorageInventory {
  static constexpr std::string_view kTypeName = "StorageInventory";
  std::optional<std::string> name;
  std::optional<std::string> true_name;
  std::optional<std::string> serial_number;       // "Drive Serial Number"
  std::optional<float> nvme_version;              // "NVMe Version Supported"
  std::optional<float> warning_temp_threshold;    // "Warning Temperature Threshold"
  std::optional<float> critical_temp_threshold;   // "Critical Temperature Threshold"
  std::optional<float> time_above_warning_temp;   // "Time Above Warning Temperature Threshold"
  std::optional<float> time_above_critical_temp;  // "Time Above Critical Temperature Threshold"
  std::optional<float> device_health;             // "Device Health"
  std::optional<float> power_cycles;              // "Power Cycles"
  std::optional<float> power_on_hours;            // "Power On Hours"
  std::optional<float> unsafe_shutdowns;          // "Unsafe Shutdowns"
  std::optional<float> media_errors;              // "Media Errors"
  std::optional<float> total_host_reads;          // "Total Host Reads"
  std::optional<float> total_host_writes;         // "Total Host Writes"

  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("name", r.name);
    v("true_name", r.true_name);
    v("serial_number", r.serial_number);
    v("nvme_version", r.nvme_version);
    v("warning_temp_threshold", r.warning_temp_threshold);
    v("critical_temp_threshold", r.critical_temp_threshold);
    v("time_above_warning_temp", r.time_above_warning_temp);
    v("time_above_critical_temp", r.time_above_critical_temp);
    v("device_health", r.device_health);
    v("power_cycles", r.power_cycles);
    v("power_on_hours", r.power_on_hours);
    v("unsafe_shutdowns", r.unsafe_shutdowns);
    v("media_errors", r.media_errors);
    v("total_host_reads", r.total_host_reads);
    v("total_host_writes", r.total_host_writes);
  }
  friend bool operator==(const StorageInventory&, const StorageInventory&) = default;
};

struct NetworkInventory {
  static constexpr std::string_view kTypeName = "NetworkInventory";
  std::optional<std::string> name;
  std::optional<std::string> true_name;
  std::optional<float> maximum_link_speed;         // "Maximum Link Speed"
  std::optional<float> transmit_buffer_size;       // "Transmit Buffer Size"
  std::optional<float> receive_buffer_size;        // "Receive Buffer Size"
  std::optional<std::string> driver_manufacturer;  // "Driver Manufacturer"
  std::optional<std::string> driver_version;       // "Driver Version"
  std::optional<std::string> driver_date;          // "Driver Date"

  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("name", r.name);
    v("true_name", r.true_name);
    v("maximum_link_speed", r.maximum_link_speed);
    v("transmit_buffer_size", r.transmit_buffer_size);
    v("receive_buffer_size", r.receive_buffer_size);
    v("driver_manufacturer", r.driver_manufacturer);
    v("driver_version", r.driver_version);
    v("driver_date", r.driver_date);
  }
  friend bool operator==(const NetworkInventory&, const NetworkInventory&) = default;
};

// `vexa_system::telemetry::SystemInventory`: the static inventory, mostly from the vendor report.
struct SystemInventory {
  static constexpr std::string_view kTypeName = "SystemInventory";
  Motherboard motherboard;
  CpuInventory cpu;
  RamInventory ram;
  std::map<std::uint64_t, Deque<GpuInventory>> gpus;         // Gpu::index -> records
  std::map<std::uint64_t, Deque<StorageInventory>> disks;    // Storage::index -> records
  std::map<std::uint64_t, Deque<NetworkInventory>> network;  // NetworkAdapter::index -> records

  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("motherboard", r.motherboard);
    v("cpu", r.cpu);
    v("ram", r.ram);
    v("gpus", r.gpus);
    v("disks", r.disks);
    v("network", r.network);
  }
  friend bool operator==(const SystemInventory&, const SystemInventory&) = default;
};

// One telemetry record of the sensor worker (`WorkerMessage` 4). `inventory` and `details` are
// present only when the sender includes them in this message.
struct IncomingTelemetry {
  static constexpr std::string_view kTypeName = "IncomingTelemetry";
  System live;
  std::optional<SystemInventory> inventory;
  std::optional<Details> details;

  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("live", r.live);
    v("inventory", r.inventory);
    v("details", r.details);
  }
  friend bool operator==(const IncomingTelemetry&, const IncomingTelemetry&) = default;
};

// The payload of `ServerMessage` 0: index 0 `Snapshot` (one complete `System`, the first system
// message of a connection), index 1 `Telemetry` (the later updates).
struct IncomingSystem : std::variant<System, IncomingTelemetry> {
  static constexpr std::string_view kTypeName = "IncomingSystem";
  using std::variant<System, IncomingTelemetry>::variant;

  [[nodiscard]] bool is_snapshot() const { return index() == 0; }
  [[nodiscard]] const System& snapshot() const { return std::get<0>(*this); }
  [[nodiscard]] const IncomingTelemetry& telemetry() const { return std::get<1>(*this); }

  friend bool operator==(const IncomingSystem& a, const IncomingSystem& b) {
    return static_cast<const std::variant<System, IncomingTelemetry>&>(a) ==
           static_cast<const std::variant<System, IncomingTelemetry>&>(b);
  }
};

}  // namespace vexa::system

// `Snapshot(System { .. })` / `Telemetry(IncomingTelemetry { .. })`. A specialisation rather than a
// `debug_text` overload: a System converts to an IncomingSystem, and such an overload would claim
// the System's own rendering.
template <>
struct vexa::debug::DebugForm<vexa::system::IncomingSystem> {
  static void write(DebugWriter& w, const vexa::system::IncomingSystem& v);
};

namespace vexa::system {

// Moves the static fields out of `system` into a new inventory: the board, the static fields of
// `cpu` and `ram`, and for each GPU, drive and network adapter in list order a record of its static
// fields appended to the deque under its `index`. The moved fields are left empty (absent, zero,
// false); the lists keep their length and order; live values, details and histories stay.
[[nodiscard]] SystemInventory split_inventory(System& system);

// The inverse of `split_inventory`: the board and the static CPU and memory fields are replaced, and
// each device in list order takes the front record of the deque under its `index`; a device whose
// index has no record left keeps its fields. Records left over are dropped.
void merge_inventory(System& system, SystemInventory inventory);

// What one receiver of `IncomingSystem` messages remembers between them: the last inventory and the
// last details received (or taken from a snapshot). Empty at the start of each link.
struct SystemMergeCache {
  SystemInventory inventory;
  Details details;
};

// One complete System from one message. A telemetry message replaces the cache's inventory and
// details with those it carries, and its live record takes copies of the cache's (the live record's
// own details are never used). A snapshot refreshes the cache from itself and comes back unchanged.
[[nodiscard]] System merge_system_state(SystemMergeCache& cache, IncomingSystem incoming);

// The GPU whose values stand for the machine's: the one with the largest total memory (a total
// that is no finite number above 0 counts as 0; the earlier GPU wins a tie); none without GPUs.
[[nodiscard]] const Gpu* primary_gpu(const System& system);

}  // namespace vexa::system
