#pragma once
// The inventory records: one complete description of the machine at one moment (`System`) and every
// record inside it. The sensor worker fills the hardware records, the service's inventory library
// fills `Details` and a few CPU and memory fields, the service keeps, stores (`lastSystem`) and
// forwards the latest `System`, and the desktop program shows it.
//
// Each record lists its fields once, in declaration order, which is also their wire order (the
// binary record codec, libs/codec/record.h): no header, tag, count or length of a record's own, a
// nested record in place. That one list gives the exact size pass, the encoder, the budgeted decoder
// and the debug text; equality is field by field (floats with IEEE equality, so a record holding a
// NaN equals nothing; text-keyed hash maps by content, whatever their order). The field order is
// append-only: both ends of every pipe and the stored snapshot depend on it.
//
// `SamplerHistory` fields are kept in memory only: they take no bytes, a decoded record has them
// empty. Sensor values are carried in the producer's units; nothing here interprets them.
//
// Budget reservations: the service charges one `slots` item 24, one driver entry 72, one crash event
// 56, one reliability map entry 48 and one reliability event 104 (its decode schedule declares
// them); every other container, and every container under the desktop's schedule, charges the
// in-memory size of one item.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "libs/codec/record.h"
#include "libs/system/deque.h"
#include "libs/system/sampler_history.h"

namespace vexa::system {

using OptionalF32Pair = std::array<std::optional<float>, 2>;
using CStateResidency = std::array<double, 11>;  // index = C-state number, percent

struct Motherboard {
  static constexpr std::string_view kTypeName = "Motherboard";
  std::optional<std::string> name;
  std::optional<std::string> short_name;
  std::vector<std::string> slots;
  std::optional<std::string> bios_manufacturer;
  std::optional<std::string> chipset;
  std::optional<float> pcie_version;
  std::optional<float> usb_version;
  std::optional<std::string> tpm;
  std::optional<std::string> super_io;

  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("name", r.name);
    v("short_name", r.short_name);
    v("slots", r.slots, codec::Reserve{24});
    v("bios_manufacturer", r.bios_manufacturer);
    v("chipset", r.chipset);
    v("pcie_version", r.pcie_version);
    v("usb_version", r.usb_version);
    v("tpm", r.tpm);
    v("super_io", r.super_io);
  }
  friend bool operator==(const Motherboard&, const Motherboard&) = default;
};

// One logical processor of a core. On the wire 25 bytes, 33 with a temperature.
struct CpuThread {
  static constexpr std::string_view kTypeName = "CpuThread";
  std::optional<double> temperature;  // °C
  SamplerHistory<double> frequency_history;
  double frequency = 0.0;  // MHz
  SamplerHistory<double> load_history;
  double load = 0.0;
  SamplerHistory<double> voltage_history;
  double voltage = 0.0;  // V

  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("temperature", r.temperature);
    v("frequency_history", r.frequency_history);
    v("frequency", r.frequency);
    v("load_history", r.load_history);
    v("load", r.load);
    v("voltage_history", r.voltage_history);
    v("voltage", r.voltage);
  }
  friend bool operator==(const CpuThread&, const CpuThread&) = default;
};

struct CpuCore {
  static constexpr std::string_view kTypeName = "CpuCore";
  std::vector<CpuThread> threads;
  CStateResidency c_state_residency{};

  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("threads", r.threads);
    v("c_state_residency", r.c_state_residency);
  }
  friend bool operator==(const CpuCore&, const CpuCore&) = default;
};

struct Cpu {
  static constexpr std::string_view kTypeName = "Cpu";
  std::optional<std::string> name;
  std::optional<std::string> short_name;
  std::optional<std::string> manufacturer;
  std::vector<CpuCore> cores;
  std::optional<double> current_temperature;
  double current_frequency = 0.0;  // MHz
  double current_load = 0.0;
  double current_voltage = 0.0;         // V
  std::optional<double> current_power;  // W
  std::optional<double> maximum_temperature;
  std::optional<double> maximum_power;  // W
  double maximum_frequency = 0.0;       // MHz
  double maximum_load = 0.0;
  std::optional<double> average_temperature;
  double average_frequency = 0.0;       // MHz
  std::optional<double> average_power;  // W
  double average_load = 0.0;
  std::optional<double> current_maximum_temperature;
  double current_maximum_load = 0.0;
  double current_maximum_frequency = 0.0;  // MHz
  std::uint64_t logical_processor_count = 0;
  std::uint32_t base_frequency = 0;  // MHz (WMI MaxClockSpeed)
  std::uint32_t l2_cache_size = 0;   // KiB
  std::uint32_t l3_cache_size = 0;   // KiB
  bool virtualization_enabled = false;
  Deque<std::optional<double>> load_history;
  Deque<std::optional<double>> temperature_history;
  CStateResidency package_c_state_residency{};
  std::optional<float> thermal_design_power;  // W
  std::optional<float> thermal_throttle_limit;
  std::optional<float> thermal_trip_limit;
  std::optional<float> htc_temp_limit;
  std::optional<float> precision_boost_clock_limit;
  std::optional<float> boost_max_frequency;  // MHz
  std::optional<float> minimum_frequency;    // MHz
  std::optional<float> pbo_scalar;
  OptionalF32Pair package_power_tracking{};
  OptionalF32Pair electrical_design_current{};
  OptionalF32Pair thermal_design_current{};
  std::optional<std::vector<std::uint32_t>> core_performance_order;
  SamplerHistory<double> power_history;
  bool has_average_temperature = false;

  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("name", r.name);
    v("short_name", r.short_name);
    v("manufacturer", r.manufacturer);
    v("cores", r.cores);
    v("current_temperature", r.current_temperature);
    v("current_frequency", r.current_frequency);
    v("current_load", r.current_load);
    v("current_voltage", r.current_voltage);
    v("current_power", r.current_power);
    v("maximum_temperature", r.maximum_temperature);
    v("maximum_power", r.maximum_power);
    v("maximum_frequency", r.maximum_frequency);
    v("maximum_load", r.maximum_load);
    v("average_temperature", r.average_temperature);
    v("average_frequency", r.average_frequency);
    v("average_power", r.average_power);
    v("average_load", r.average_load);
    v("current_maximum_temperature", r.current_maximum_temperature);
    v("current_maximum_load", r.current_maximum_load);
    v("current_maximum_frequency", r.current_maximum_frequency);
    v("logical_processor_count", r.logical_processor_count);
    v("base_frequency", r.base_frequency);
    v("l2_cache_size", r.l2_cache_size);
    v("l3_cache_size", r.l3_cache_size);
    v("virtualization_enabled", r.virtualization_enabled);
    v("load_history", r.load_history);
    v("temperature_history", r.temperature_history);
    v("package_c_state_residency", r.package_c_state_residency);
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
    v("power_history", r.power_history);
    v("has_average_temperature", r.has_average_temperature);
  }
  friend bool operator==(const Cpu&, const Cpu&) = default;
};

// GPU engine loads.
struct Load {
  static constexpr std::string_view kTypeName = "Load";
  double core = 0.0;
  double memory = 0.0;
  double video_engine = 0.0;
  double bus_interface = 0.0;

  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("core", r.core);
    v("memory", r.memory);
    v("video_engine", r.video_engine);
    v("bus_interface", r.bus_interface);
  }
  friend bool operator==(const Load&, const Load&) = default;
};

// Video memory.
struct Memory {
  static constexpr std::string_view kTypeName = "Memory";
  double free = 0.0;
  double used = 0.0;
  double total = 0.0;

  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("free", r.free);
    v("used", r.used);
    v("total", r.total);
  }
  friend bool operator==(const Memory&, const Memory&) = default;
};

// GPU clocks.
struct Clock {
  static constexpr std::string_view kTypeName = "Clock";
  double core = 0.0;
  double memory = 0.0;

  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("core", r.core);
    v("memory", r.memory);
  }
  friend bool operator==(const Clock&, const Clock&) = default;
};

struct Gpu {
  static constexpr std::string_view kTypeName = "Gpu";
  std::optional<std::string> name;
  std::optional<std::string> true_name;
  std::optional<std::string> short_name;
  std::uint64_t index = 0;  // the adapter's index in the producer's enumeration
  std::optional<double> temperature;
  std::optional<double> hotspot_temperature;
  std::optional<double> average_temperature;
  std::optional<double> average_hotspot_temperature;
  double average_load = 0.0;
  double average_power = 0.0;
  std::vector<double> fan_speeds;
  double power = 0.0;
  Load load;
  Memory memory;
  Clock clock;
  double core_voltage = 0.0;
  std::unordered_map<std::string, double> extra_temperatures;  // name -> temperature
  std::optional<std::string> perf_limiting_reason;
  double pcie_link_speed = 0.0;
  std::unordered_map<std::string, double> pcie_errors;  // name -> count
  Deque<std::optional<double>> temperature_history;
  Deque<std::optional<double>> load_history;
  std::optional<float> number_of_rops;
  std::optional<float> number_of_unified_shaders;
  std::optional<float> number_of_ray_tracing_cores;
  std::optional<float> number_of_tensor_cores;
  std::optional<float> number_of_tmus;
  bool resizable_bar_support = false;
  std::optional<std::string> bios_version;
  std::optional<std::string> gpu_type;
  SamplerHistory<std::optional<double>> hotspot_temperature_history;
  SamplerHistory<double> power_history;

  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("name", r.name);
    v("true_name", r.true_name);
    v("short_name", r.short_name);
    v("index", r.index);
    v("temperature", r.temperature);
    v("hotspot_temperature", r.hotspot_temperature);
    v("average_temperature", r.average_temperature);
    v("average_hotspot_temperature", r.average_hotspot_temperature);
    v("average_load", r.average_load);
    v("average_power", r.average_power);
    v("fan_speeds", r.fan_speeds);
    v("power", r.power);
    v("load", r.load);
    v("memory", r.memory);
    v("clock", r.clock);
    v("core_voltage", r.core_voltage);
    v("extra_temperatures", r.extra_temperatures);
    v("perf_limiting_reason", r.perf_limiting_reason);
    v("pcie_link_speed", r.pcie_link_speed);
    v("pcie_errors", r.pcie_errors);
    v("temperature_history", r.temperature_history);
    v("load_history", r.load_history);
    v("number_of_rops", r.number_of_rops);
    v("number_of_unified_shaders", r.number_of_unified_shaders);
    v("number_of_ray_tracing_cores", r.number_of_ray_tracing_cores);
    v("number_of_tensor_cores", r.number_of_tensor_cores);
    v("number_of_tmus", r.number_of_tmus);
    v("resizable_bar_support", r.resizable_bar_support);
    v("bios_version", r.bios_version);
    v("gpu_type", r.gpu_type);
    v("hotspot_temperature_history", r.hotspot_temperature_history);
    v("power_history", r.power_history);
  }
  friend bool operator==(const Gpu&, const Gpu&) = default;
};

struct Ram {
  static constexpr std::string_view kTypeName = "Ram";
  std::optional<std::string> name;
  double usage = 0.0;
  double maximum_usage = 0.0;
  double used = 0.0;
  double available = 0.0;
  double total = 0.0;
  std::uint16_t channels = 0;
  std::uint64_t speed = 0;
  std::uint64_t configured_speed = 0;
  std::string type;
  bool overclock_detected = false;
  double cached = 0.0;  // gigabytes of 10^9 bytes
  Deque<std::optional<double>> load_history;
  std::vector<double> temperatures;
  std::optional<double> current_temperature;
  std::optional<double> average_temperature;
  SamplerHistory<std::optional<double>> temperature_history;

  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("name", r.name);
    v("usage", r.usage);
    v("maximum_usage", r.maximum_usage);
    v("used", r.used);
    v("available", r.available);
    v("total", r.total);
    v("channels", r.channels);
    v("speed", r.speed);
    v("configured_speed", r.configured_speed);
    v("type", r.type);
    v("overclock_detected", r.overclock_detected);
    v("cached", r.cached);
    v("load_history", r.load_history);
    v("temperatures", r.temperatures);
    v("current_temperature", r.current_temperature);
    v("average_temperature", r.average_temperature);
    v("temperature_history", r.temperature_history);
  }
  friend bool operator==(const Ram&, const Ram&) = default;
};

struct Storage {
  static constexpr std::string_view kTypeName = "Storage";
  std::optional<std::string> name;
  std::optional<std::string> true_name;
  std::optional<std::string> serial_number;
  std::uint64_t index = 0;  // the drive's index in the producer's enumeration
  double read_rate = 0.0;
  double write_rate = 0.0;
  std::vector<double> temperatures;
  std::optional<double> average_temperature;
  std::optional<double> max_temperature;
  double average_activity = 0.0;
  std::uint64_t used_capacity = 0;
  double activity = 0.0;
  double data_read = 0.0;
  double data_written = 0.0;
  Deque<std::optional<double>> activity_history;
  std::optional<std::uint64_t> capacity;
  std::optional<float> nvme_version;
  std::optional<float> warning_temp_threshold;
  std::optional<float> critical_temp_threshold;
  std::optional<float> time_above_warning_temp;
  std::optional<float> time_above_critical_temp;
  std::optional<float> device_health;
  std::optional<float> power_cycles;
  std::optional<float> power_on_hours;
  std::optional<float> unsafe_shutdowns;
  std::optional<float> media_errors;
  std::optional<float> total_host_reads;
  std::optional<float> total_host_writes;
  SamplerHistory<std::optional<double>> temperature_history;

  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("name", r.name);
    v("true_name", r.true_name);
    v("serial_number", r.serial_number);
    v("index", r.index);
    v("read_rate", r.read_rate);
    v("write_rate", r.write_rate);
    v("temperatures", r.temperatures);
    v("average_temperature", r.average_temperature);
    v("max_temperature", r.max_temperature);
    v("average_activity", r.average_activity);
    v("used_capacity", r.used_capacity);
    v("activity", r.activity);
    v("data_read", r.data_read);
    v("data_written", r.data_written);
    v("activity_history", r.activity_history);
    v("capacity", r.capacity);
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
    v("temperature_history", r.temperature_history);
  }
  friend bool operator==(const Storage&, const Storage&) = default;
};

struct NetworkAdapter {
  static constexpr std::string_view kTypeName = "NetworkAdapter";
  std::optional<std::string> name;
  std::optional<std::string> true_name;
  std::uint64_t index = 0;  // the adapter's index in the producer's enumeration
  double utilization = 0.0;
  double average_utilization = 0.0;
  double download_speed = 0.0;
  double upload_speed = 0.0;
  double downloaded = 0.0;
  double uploaded = 0.0;
  Deque<std::optional<double>> utilization_history;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> link_speed;  // the two values the interface reports
  std::optional<float> maximum_link_speed;
  std::optional<float> transmit_buffer_size;
  std::optional<float> receive_buffer_size;
  std::optional<std::string> driver_manufacturer;
  std::optional<std::string> driver_version;
  std::optional<std::string> driver_date;

  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("name", r.name);
    v("true_name", r.true_name);
    v("index", r.index);
    v("utilization", r.utilization);
    v("average_utilization", r.average_utilization);
    v("download_speed", r.download_speed);
    v("upload_speed", r.upload_speed);
    v("downloaded", r.downloaded);
    v("uploaded", r.uploaded);
    v("utilization_history", r.utilization_history);
    v("link_speed", r.link_speed);
    v("maximum_link_speed", r.maximum_link_speed);
    v("transmit_buffer_size", r.transmit_buffer_size);
    v("receive_buffer_size", r.receive_buffer_size);
    v("driver_manufacturer", r.driver_manufacturer);
    v("driver_version", r.driver_version);
    v("driver_date", r.driver_date);
  }
  friend bool operator==(const NetworkAdapter&, const NetworkAdapter&) = default;
};

// The value of one `drivers` entry.
struct Driver {
  static constexpr std::string_view kTypeName = "Driver";
  std::string version;
  std::string date;  // YYYY-MM-DD when the source began with eight digits, else the source text

  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("version", r.version);
    v("date", r.date);
  }
  friend bool operator==(const Driver&, const Driver&) = default;
};

struct CrashEvent {
  static constexpr std::string_view kTypeName = "CrashEvent";
  std::uint16_t event_code = 0;
  std::optional<std::string> message;  // at most 1024 bytes
  std::string time_generated;          // WMI datetime text

  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("event_code", r.event_code);
    v("message", r.message);
    v("time_generated", r.time_generated);
  }
  friend bool operator==(const CrashEvent&, const CrashEvent&) = default;
};

struct ReliabilityEvent {
  static constexpr std::string_view kTypeName = "ReliabilityEvent";
  std::uint32_t event_identifier = 0;
  std::string message;  // at most 1024 bytes
  std::optional<std::string> source_name;
  std::optional<std::string> product_name;
  std::string time_generated;  // WMI datetime text

  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("event_identifier", r.event_identifier);
    v("message", r.message);
    v("source_name", r.source_name);
    v("product_name", r.product_name);
    v("time_generated", r.time_generated);
  }
  friend bool operator==(const ReliabilityEvent&, const ReliabilityEvent&) = default;
};

// The service reserves 104 bytes per reliability event (the map's inner lists).
inline constexpr std::uint64_t kReliabilityEventReserve = 104;

inline codec::DecodeResult<void> read(codec::Decoder& d, std::vector<ReliabilityEvent>& out,
                                      std::uint64_t declared_item = 0) {
  return codec::read<std::vector<ReliabilityEvent>>(d, out,
                                                    declared_item != 0 ? declared_item : kReliabilityEventReserve);
}

struct Details {
  static constexpr std::string_view kTypeName = "Details";
  std::optional<std::string> operating_system;
  std::optional<std::string> bios_version;
  std::optional<std::string> bios_release;
  std::optional<std::string> display_version;
  std::optional<std::string> name;                  // the computer's name
  std::unordered_map<std::string, Driver> drivers;  // device friendly name -> driver
  std::optional<std::string> microcode_version;
  std::vector<CrashEvent> crash_events;                                               // newest first
  std::unordered_map<std::string, std::vector<ReliabilityEvent>> reliability_events;  // product -> newest first
  std::optional<std::string> system_up_time;  // RFC 3339 with its own UTC offset

  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("operating_system", r.operating_system);
    v("bios_version", r.bios_version);
    v("bios_release", r.bios_release);
    v("display_version", r.display_version);
    v("name", r.name);
    v("drivers", r.drivers, codec::Reserve{72});
    v("microcode_version", r.microcode_version);
    v("crash_events", r.crash_events, codec::Reserve{56});
    v("reliability_events", r.reliability_events, codec::Reserve{48});
    v("system_up_time", r.system_up_time);
  }
  friend bool operator==(const Details&, const Details&) = default;
};

// `vexa_system::System`: the machine at one moment.
struct System {
  static constexpr std::string_view kTypeName = "System";
  Motherboard motherboard;
  Cpu cpu;
  std::vector<Gpu> gpus;
  Ram ram;
  std::vector<Storage> disks;
  std::vector<NetworkAdapter> network_adapters;
  Details details;
  double system_errors = 0.0;  // the vendor library's hardware error count, as a float
  Deque<std::uint64_t> history_timestamps_ms;

  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("motherboard", r.motherboard);
    v("cpu", r.cpu);
    v("gpus", r.gpus);
    v("ram", r.ram);
    v("disks", r.disks);
    v("network_adapters", r.network_adapters);
    v("details", r.details);
    v("system_errors", r.system_errors);
    v("history_timestamps_ms", r.history_timestamps_ms);
  }
  friend bool operator==(const System&, const System&) = default;
};

}  // namespace vexa::system
