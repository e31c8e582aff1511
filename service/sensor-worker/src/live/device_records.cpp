/*
 * Turns single vendor readings into updates of GPU, disk and network adapter records. For GPUs and
 * adapters an unset `name` marks a record not yet set up: the first reading fills in the names and
 * index, and later ones only store values. The disk handler compares identity on every call and
 * may replace the whole record before it names it and stores the value. The caller's name lists go
 * to `unique_display_name` when a display name is made. A true result means the reading was
 * accepted, which for some GPU readings does not mean that a value was stored.
 */
#include "service/sensor-worker/src/live/device_records.h"

#include <cctype>
#include <compare>
#include <utility>

#include "libs/runtime/white_space.h"
#include "service/sensor-worker/src/live/histories.h"
#include "service/sensor-worker/src/live/name_shortening.h"

namespace vexa::sensor_worker {
namespace {

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The casts matter: `std::tolower` is undefined for negative values, which a plain `char`
    // above 127 can have.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// The raw type may be a number without an enumerator; the switches below send such values to their
// default branch.
ReadingKind kind_of(const SensorReadResult& r) {
  return static_cast<ReadingKind>(static_cast<std::uint32_t>(r.tSensorInfo.tReadingType.eType));
}
std::int32_t sub_type_of(const SensorReadResult& r) { return r.tSensorInfo.tReadingType.eSubType; }
std::string sensor_name_of(const SensorReadResult& r) {
  return vendor_text(r.tSensorInfo.tSensorLocation.szLocationName);
}

}  // namespace

system::Gpu new_gpu_record() {
  system::Gpu gpu;
  gpu.temperature_history = absent_window();
  gpu.hotspot_temperature_history = absent_sampler_window();
  gpu.power_history = zero_window();
  return gpu;
}

// Also the state a disk returns to when `apply_disk_reading` finds another drive, so a default
// added here takes effect after a swap too.
system::Storage new_storage_record() {
  system::Storage disk;
  disk.temperature_history = absent_sampler_window();
  return disk;
}

system::NetworkAdapter new_adapter_record() { return system::NetworkAdapter{}; }

// Filler serials are rejected this way: "0000" and "00-00" do not count, "000A" and "0010" do, and
// empty text does not. The capacity join uses the same test.
bool serial_counts(std::string_view trimmed_serial) {
  for (char c : trimmed_serial) {
    if (std::isalpha(static_cast<unsigned char>(c)) || (c >= '1' && c <= '9')) return true;
  }
  return false;
}

bool apply_gpu_reading(system::Gpu& gpu, const SensorReadResult& reading, std::int64_t sensor_index,
                       std::vector<std::string>& gpu_names) {
  // Index and names are set once; a later reading with another sensor name does not rename the
  // GPU. `true_name` keeps the name as reported, and it also stands in when no short name can be
  // made.
  if (!gpu.name) {
    const std::string sensor_name = sensor_name_of(reading);
    gpu.index = static_cast<std::uint64_t>(sensor_index);
    gpu.name = unique_display_name(sensor_name, gpu_names);
    gpu.true_name = sensor_name;
    gpu.short_name = shorten_gpu_name(sensor_name).value_or(sensor_name);
  }
  const std::string label = read_sdk_text_field(reading);
  const double value = reading.value;
  struct Field {
    std::string_view label;
    double system::Gpu::*plain;
    std::optional<double> system::Gpu::*optional;
    // A member pointer cannot name a field inside a nested struct, so those targets are reached
    // through a function.
    double* (*nested)(system::Gpu&);
  };
  // Labels that must match exactly, whatever the reading's type. Each row sets one of the three
  // targets. Two labels may share a target: "GPU Core Load" and "GPU Utilization" both write
  // `load.core`, so the later reading wins.
  static const Field kFields[] = {
      {"GPU Temperature", nullptr, &system::Gpu::temperature, nullptr},
      {"GPU Hot Spot Temperature", nullptr, &system::Gpu::hotspot_temperature, nullptr},
      {"GPU Power", &system::Gpu::power, nullptr, nullptr},
      {"GPU Core Load", nullptr, nullptr, [](system::Gpu& g) { return &g.load.core; }},
      {"GPU Utilization", nullptr, nullptr, [](system::Gpu& g) { return &g.load.core; }},
      {"GPU Memory Controller Load", nullptr, nullptr, [](system::Gpu& g) { return &g.load.memory; }},
      {"GPU Memory Controller Utilization", nullptr, nullptr, [](system::Gpu& g) { return &g.load.memory; }},
      {"GPU Video Engine Load", nullptr, nullptr, [](system::Gpu& g) { return &g.load.video_engine; }},
      {"GPU Bus Load", nullptr, nullptr, [](system::Gpu& g) { return &g.load.bus_interface; }},
      {"GPU Memory Available", nullptr, nullptr, [](system::Gpu& g) { return &g.memory.free; }},
      {"GPU Memory Allocated", nullptr, nullptr, [](system::Gpu& g) { return &g.memory.used; }},
      {"GPU Clock", nullptr, nullptr, [](system::Gpu& g) { return &g.clock.core; }},
      {"GPU Memory Clock", nullptr, nullptr, [](system::Gpu& g) { return &g.clock.memory; }},
      {"GPU Core Voltage", &system::Gpu::core_voltage, nullptr, nullptr},
      {"PCIe Link Speed", &system::Gpu::pcie_link_speed, nullptr, nullptr},
  };
  for (const auto& field : kFields) {
    if (field.label != label) continue;
    if (field.plain != nullptr) gpu.*field.plain = value;
    if (field.optional != nullptr) gpu.*field.optional = value;
    if (field.nested != nullptr) *field.nested(gpu) = value;
    return true;
  }
  // Only labels without a table row get here. That keeps "GPU Temperature" out of
  // `extra_temperatures`, for example.
  switch (kind_of(reading)) {
    case ReadingKind::Temp: gpu.extra_temperatures.insert_or_assign(label, value); return true;
    case ReadingKind::Volt:
      // Takes longer labels that begin with this text, since the exact label was handled by the
      // table. Other voltages are accepted without being stored.
      if (starts_with(label, "GPU Core Voltage")) gpu.core_voltage = value;
      return true;
    case ReadingKind::Fan:
      // Speeds are appended, so their order follows the order of the readings. Fan readings of
      // other sub-types count as matched but leave no value.
      if (sub_type_of(reading) == 0) gpu.fan_speeds.push_back(value);
      return true;
    case ReadingKind::Power:
      if (starts_with(label, "GPU Core Power")) gpu.power = value;
      return true;
    case ReadingKind::Other:
      if (sub_type_of(reading) == 0) {
        gpu.pcie_errors.insert_or_assign(label, value);
        return true;
      }
      // Such a reading acts as a flag: its label is kept only while the value is exactly 1.0. With
      // several flags set, the last one read stays; a flag at 0.0 is reported as unmatched.
      if (sub_type_of(reading) == 9 && value == 1.0) {
        gpu.perf_limiting_reason = label;
        return true;
      }
      return false;
    default: return false;
  }
}

DiskReadingOutcome apply_disk_reading(system::Storage& disk, const SensorReadResult& reading, std::int64_t sensor_index,
                                      std::vector<std::string>& disk_names) {
  const std::string sensor_name = sensor_name_of(reading);
  const std::string second_text = vendor_text(reading.tSensorInfo.tSensorLocation.szLocationName2);
  const std::string_view new_serial = text::trim_white_space(second_text);
  const bool new_counts = serial_counts(new_serial);
  const std::string_view stored_serial =
      disk.serial_number ? text::trim_white_space(*disk.serial_number) : std::string_view{};
  const bool stored_counts = disk.serial_number && !stored_serial.empty();

  // A new serial that does not count never signals a change, so a drive that briefly reports
  // blanks or zeros keeps its record. Case is ignored: "ab12" and "AB12" are the same drive.
  const bool serial_differs = new_counts && (!stored_counts || !equal_ignoring_ascii_case(stored_serial, new_serial));
  const bool name_differs = disk.true_name && *disk.true_name != sensor_name;

  DiskReadingOutcome outcome;
  if (name_differs || serial_differs) {
    // A first serial on a record with the same sensor name only completes it, and the collected
    // values stay. A changed name, or a serial replacing a stored one, means another drive and
    // drops them.
    const bool reset = name_differs || stored_counts;
    std::optional<std::string> new_serial_value =
        new_counts ? std::optional<std::string>(std::string(new_serial)) : std::nullopt;
    if (reset) {
      // With only the serial changed, the display name is carried over. With the sensor name
      // changed, it is left unset so that the block further down makes a new one.
      std::optional<std::string> kept_name = name_differs ? std::nullopt : disk.name;
      disk = new_storage_record();
      disk.index = static_cast<std::uint64_t>(sensor_index);
      disk.true_name = sensor_name;
      disk.name = std::move(kept_name);
    }
    // Must follow the reset, which would otherwise wipe it. After a name change without a usable
    // serial this clears the old drive's serial.
    disk.serial_number = std::move(new_serial_value);
    outcome.identity_changed = true;
  }
  if (!disk.name) {
    disk.name = unique_display_name(disk_display_base(sensor_name), disk_names);
    disk.index = static_cast<std::uint64_t>(sensor_index);
    disk.true_name = sensor_name;
  }
  const double value = reading.value;
  const std::int32_t sub_type = sub_type_of(reading);
  switch (kind_of(reading)) {
    case ReadingKind::Temp:
      disk.temperatures.push_back(value);
      outcome.matched = true;
      break;
    case ReadingKind::Usage:
      if (sub_type == 6) {
        disk.activity = value;
        outcome.matched = true;
      }
      break;
    case ReadingKind::Other:
      // Assumed matched, then taken back in the last branch when the sub-type selects no field.
      outcome.matched = true;
      if (sub_type == 19) {
        disk.data_written = value;
      } else if (sub_type == 20) {
        disk.data_read = value;
      } else if (sub_type == 21) {
        disk.read_rate = value;
      } else if (sub_type == 22) {
        disk.write_rate = value;
      } else {
        outcome.matched = false;
      }
      break;
    default: break;
  }
  return outcome;
}

bool apply_adapter_reading(system::NetworkAdapter& adapter, const SensorReadResult& reading, std::int64_t sensor_index,
                           std::vector<std::string>& adapter_names, LazyAdapterTable& adapter_table) {
  if (!adapter.name) {
    adapter.index = static_cast<std::uint64_t>(sensor_index);
    std::string base = adapter_display_base(sensor_name_of(reading));
    const AdapterTable& table = adapter_table.get();
    if (!table.empty()) {
      const AdapterEntry* best = nullptr;
      double best_score = 0.0;
      for (const auto& entry : table) {
        // The table's descriptions need not equal the vendor's name, so the closest one is chosen.
        // The first entry is taken whatever its score, which guarantees that `best` is set after
        // the loop.
        const double score = adapter_name_similarity(entry.description, base);
        // A later entry wins a tie.
        if (best == nullptr || std::strong_order(score, best_score) >= 0) {
          best = &entry;
          best_score = score;
        }
      }
      adapter.link_speed = best->info.link_speed;
      // The shown name comes from the interface alias, while `true_name` keeps the vendor-derived
      // base used for the comparison.
      adapter.name = unique_display_name(best->info.alias, adapter_names);
      adapter.true_name = std::move(base);
    } else {
      adapter.name = base;
      adapter.true_name = std::move(base);
    }
  }
  switch (reading.tSensorInfo.tReadingType.eSubType) {
    case 19: adapter.uploaded = reading.value; return true;
    case 20: adapter.downloaded = reading.value; return true;
    case 21: adapter.download_speed = reading.value; return true;
    case 22: adapter.upload_speed = reading.value; return true;
    default: return false;
  }
}

}  // namespace vexa::sensor_worker
