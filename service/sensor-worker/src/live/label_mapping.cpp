/*
 * Fetches one reading per call, routes it by its sensor's location class and stores the value in
 * the shared `System` record. CPU readings go on to `map_cpu_reading`, which finds or appends the
 * core and thread they belong to, while GPU, disk and network readings pass through
 * `with_device_record`, which finds or appends a record by sensor index. The boolean passed back
 * up says whether the value was stored, and during a pruning pass it decides whether the index is
 * polled again. Cores and threads are appended strictly in index order, so a reading for a core
 * beyond the next free index is refused.
 */
#include "service/sensor-worker/src/live/label_mapping.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "service/sensor-worker/src/live/device_records.h"
#include "service/sensor-worker/src/live/histories.h"
#include "service/sensor-worker/src/live/name_shortening.h"

namespace vexa::sensor_worker {
namespace {

// `substr` cuts at the end of the text, so a text shorter than the prefix compares unequal and
// needs no size check.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }
// The size test has to come first: for a shorter text the subtraction would wrap around and
// `substr` would throw.
bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Expects a finite value, which `map_sensor_labels` ensures before any mapping runs. 103.2 becomes
// 100 and -0.5 becomes 0.
double clamp_percent(double value) { return std::clamp(value, 0.0, 100.0); }

// The C-state number of a residency label: the first "C" at the start or after a non-letter that
// is followed by a decimal number below 11.
std::optional<std::size_t> c_state_number(std::string_view label) {
  // In "Core 0 C7 Residency" the "C" of "Core" has no digit after it and is passed over, then "C7"
  // follows a space and yields 7. A "C" inside a word, as in "SOC3", is skipped because a letter
  // precedes it.
  for (std::size_t i = 0; i < label.size(); ++i) {
    if (label[i] != 'C' || (i > 0 && is_ascii_letter(label[i - 1]))) continue;
    std::size_t end = i + 1;
    while (end < label.size() && label[end] >= '0' && label[end] <= '9') ++end;
    if (end == i + 1) continue;
    std::uint64_t n = 0;
    bool fits = true;
    for (std::size_t k = i + 1; k < end; ++k) {
      const auto digit = static_cast<std::uint64_t>(label[k] - '0');
      // Tests before multiplying whether `n * 10 + digit` still fits in 64 bits, so a very long
      // digit run is rejected instead of wrapping to a small number that would pass as a state.
      if (n > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
        fits = false;
        break;
      }
      n = n * 10 + digit;
    }
    // A number of 11 or more does not end the search; a later "C" in the label may still match.
    // The bound also limits the index used on the residency arrays.
    if (fits && n < 11) return static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

// The core with index `core_index`, appending one when the index equals the count.
system::CpuCore* core_at(system::Cpu& cpu, std::int32_t core_index) {
  // Returns null for a negative index and for one that would leave a gap: with one core present,
  // index 1 appends a core and index 2 is refused. The pointer refers into `cpu.cores`, so it must
  // not be kept across a later append.
  if (core_index < 0) return nullptr;
  const auto index = static_cast<std::size_t>(core_index);
  if (index == cpu.cores.size()) push_cpu_core(cpu);
  if (index >= cpu.cores.size()) return nullptr;
  return &cpu.cores[index];
}

// Returns false without touching the thread when the type, sub-type or label is not one it
// handles. Temperature and clock readings need sub-type 0, voltage takes any sub-type, and usage
// is recognised by the end of its label.
bool apply_thread_reading(system::CpuThread& thread, const SensorReadResult& reading, ReadingKind kind,
                          std::string_view label) {
  const double value = reading.value;
  const std::int32_t sub_type = reading.tSensorInfo.tReadingType.eSubType;
  switch (kind) {
    case ReadingKind::Temp:
      if (sub_type != 0) return false;
      thread.temperature = value;
      return true;
    case ReadingKind::Clock:
      if (sub_type != 0) return false;
      thread.frequency = value;
      thread.frequency_history.push(value);
      return true;
    case ReadingKind::Volt:
      thread.voltage = value;
      thread.voltage_history.push(value);
      return true;
    case ReadingKind::Usage:
      if (!ends_with(label, "Utility")) return false;
      thread.load = clamp_percent(value);
      // Pushes the clamped load, so the history averages never see a value outside 0 to 100.
      thread.load_history.push(thread.load);
      return true;
    default: return false;
  }
}

bool map_cpu_reading(system::Cpu& cpu, const SensorReadResult& reading, ReadingKind kind, const std::string& label) {
  const auto& location = reading.tSensorInfo.tReadingLocation;
  const double value = reading.value;
  switch (location.eReadingLocation) {
    case kReadingLocPackage:
      if (label == "CPU Package Power") {
        // The maximum starts from the first reading, as there is nothing to compare with until
        // then, and afterwards can only rise.
        cpu.maximum_power = cpu.maximum_power ? std::max(*cpu.maximum_power, value) : value;
        cpu.current_power = value;
        push_keeping_length(cpu.power_history, value);
        return true;
      }
      if (label == "Total CPU Utility") {
        cpu.current_load = clamp_percent(value);
        return true;
      }
      if (label == "CPU Die (average)") {
        cpu.current_temperature = value;
        // Marks the temperature as read from the sensor. `reset_refilled_values` clears both
        // fields before the next pass.
        cpu.has_average_temperature = true;
        return true;
      }
      return false;
    case kReadingLocUnknown: {
      const auto state = c_state_number(label);
      if (!state) return false;
      // Separates the package's own residency from a core's: a label beginning with "Package"
      // needs no core, so none is looked up or appended for it.
      if (starts_with(label, "Package")) {
        cpu.package_c_state_residency[*state] = clamp_percent(value);
        return true;
      }
      system::CpuCore* core = core_at(cpu, location.iLocationIndex);
      if (core == nullptr) return false;
      core->c_state_residency[*state] = clamp_percent(value);
      return true;
    }
    case kReadingLocCore: {
      system::CpuCore* core = core_at(cpu, location.iLocationIndex);
      if (core == nullptr) return false;
      // A core-wide reading is copied to all threads of the core. Type, sub-type and label are the
      // same for each of them, so a refusal comes at the first thread, before anything has been
      // written.
      for (auto& thread : core->threads) {
        if (!apply_thread_reading(thread, reading, kind, label)) return false;
      }
      return true;
    }
    case kReadingLocCoreThread: {
      system::CpuCore* core = core_at(cpu, location.iLocationIndex);
      if (core == nullptr || location.iLocationIndex2 < 0) return false;
      const auto thread_index = static_cast<std::size_t>(location.iLocationIndex2);
      // The next free thread index appends a thread. A core starts with one thread already
      // counted, so a reading for thread 1 of a new core brings the logical processor count up by
      // two in all.
      if (thread_index == core->threads.size()) {
        core->threads.push_back(new_cpu_thread());
        cpu.logical_processor_count += 1;
      }
      if (thread_index >= core->threads.size()) return false;
      return apply_thread_reading(core->threads[thread_index], reading, kind, label);
    }
    default: return false;
  }
}

// The AMD pattern is tried when the Intel one finds nothing. If neither fits, the short name stays
// absent while the full name is still set, which keeps this from running again.
void name_cpu(system::Cpu& cpu, const std::string& sensor_name) {
  cpu.name = sensor_name;
  cpu.short_name = shorten_intel_cpu_name(sensor_name);
  if (!cpu.short_name) cpu.short_name = shorten_amd_name(sensor_name);
  if (sensor_name.find("AMD") != std::string::npos) {
    cpu.manufacturer = "AMD";
  } else if (sensor_name.find("Intel") != std::string::npos) {
    cpu.manufacturer = "Intel";
  }
}

// The record of `list` whose index is the sensor index; a new one, handled first and appended,
// when there is none. `handle` returns whatever the handler returns.
template <typename Record, typename NewRecord, typename Handle>
auto with_device_record(std::vector<Record>& list, std::int64_t sensor_index, NewRecord make, Handle handle) {
  // The signed sensor index is compared as unsigned 64-bit; `contains` in the collector casts the
  // other way, so both sides agree on the same record.
  const auto wanted = static_cast<std::uint64_t>(sensor_index);
  for (auto& record : list) {
    if (record.index == wanted) return handle(record, false);
  }
  // The new record is appended whatever the handler returns, so a device shows up in the list even
  // when its first reading was not matched.
  Record fresh = make();
  auto result = handle(fresh, true);
  list.push_back(std::move(fresh));
  return result;
}

}  // namespace

// Both places that add a thread, `push_cpu_core` and the core-thread case above, take it from
// here, so threads start out alike.
system::CpuThread new_cpu_thread() { return system::CpuThread{}; }

void push_cpu_core(system::Cpu& cpu) {
  system::CpuCore core;
  core.threads.push_back(new_cpu_thread());
  cpu.cores.push_back(std::move(core));
  cpu.logical_processor_count += 1;
}

// Outside a pruning pass every path returns true, so the polling table shrinks in the pass after a
// rebuild and stays as it is in the others.
bool map_sensor_labels(ReadingPassContext& context, std::int32_t reading_index) {
  SensorReadResult reading{};
  const auto type_code = static_cast<std::uint32_t>(context.reading_type);
  if (context.hwinfo.read_reading(type_code, context.sensor_index, reading_index, reading) != kReadingPresent) {
    return !context.prune_unmatched;
  }
  // A temperature index survives pruning even while its reading is invalid, so it is asked again
  // in later cycles.
  if (reading.IsValid == 0) return context.is_temp || !context.prune_unmatched;
  // Non-finite values stop here, so the mappings below can clamp, compare and average without
  // checking. The index is kept even while pruning.
  if (!std::isfinite(reading.value)) return true;

  system::System& system = context.system;
  const auto& sensor = reading.tSensorInfo.tSensorLocation;
  const std::int64_t sensor_index = sensor.iLocationIndex;
  const auto kind = static_cast<ReadingKind>(static_cast<std::uint32_t>(reading.tSensorInfo.tReadingType.eType));
  const std::string label = read_sdk_text_field(reading);
  const double value = reading.value;

  bool matched = false;
  switch (sensor.eSensorLocation) {
    case kSensorLocSystem:
      if (label == "Physical Memory Load") {
        system.ram.usage = value;
        matched = true;
      } else if (label == "Physical Memory Used") {
        system.ram.used = value;
        matched = true;
      } else if (label == "Physical Memory Available") {
        system.ram.available = value;
        matched = true;
      } else if (label == "Total Errors") {
        system.system_errors = value;
        matched = true;
      }
      if (matched && label == "Physical Memory Load") context.coverage.ram_usage_from_vendor = true;
      break;
    case kSensorLocCpu:
      // Naming happens before the mapping and does not depend on it, so the CPU gets its name even
      // from a reading that is then not matched.
      if (!system.cpu.name) name_cpu(system.cpu, vendor_text(sensor.szLocationName));
      matched = map_cpu_reading(system.cpu, reading, kind, label);
      if (matched && label == "Total CPU Utility") context.coverage.cpu_load_from_vendor = true;
      break;
    case kSensorLocMobo:
      // Motherboard readings supply the name and nothing else. `matched` stays false, so pruning
      // removes their indices once the name has been taken.
      if (!system.motherboard.name) {
        const std::string name = vendor_text(sensor.szLocationName);
        system.motherboard.name = name;
        system.motherboard.short_name = shorten_motherboard_name(name);
      }
      break;
    case kSensorLocGpu:
      matched = with_device_record(system.gpus, sensor_index, new_gpu_record, [&](system::Gpu& gpu, bool) {
        return apply_gpu_reading(gpu, reading, sensor_index, context.gpu_names);
      });
      if (matched && (label == "GPU Core Load" || label == "GPU Utilization")) {
        context.coverage.gpu_load_sensors.insert(sensor_index);
      }
      break;
    case kSensorLocDisk:
      matched =
          with_device_record(system.disks, sensor_index, new_storage_record, [&](system::Storage& disk, bool is_new) {
            const auto outcome = apply_disk_reading(disk, reading, sensor_index, context.disk_names);
            // A changed identity asks for new capacities and forgets activity noted earlier in
            // this pass under the old identity. A new record needs no request, because the
            // collector also refreshes when the number of disks changes.
            if (outcome.identity_changed && !is_new) {
              context.coverage.drive_refresh_requested = true;
              context.coverage.disk_activity_sensors.erase(sensor_index);
            }
            return outcome.matched;
          });
      // Runs after the handler, so a usage reading that itself changes the identity is erased
      // first and then noted again.
      if (matched && kind == ReadingKind::Usage) context.coverage.disk_activity_sensors.insert(sensor_index);
      break;
    case kSensorLocNetwork:
      matched = with_device_record(
          system.network_adapters, sensor_index, new_adapter_record, [&](system::NetworkAdapter& adapter, bool) {
            return apply_adapter_reading(adapter, reading, sensor_index, context.adapter_names, context.adapter_table);
          });
      if (matched && kind == ReadingKind::Other) {
        const std::int32_t sub_type = reading.tSensorInfo.tReadingType.eSubType;
        // The collector computes utilization for an adapter when its index is in both sets, so the
        // two directions are noted separately.
        if (sub_type == 21) context.coverage.download_rate_sensors.insert(sensor_index);
        if (sub_type == 22) context.coverage.upload_rate_sensors.insert(sensor_index);
      }
      break;
    case kSensorLocMemory:
      if (kind == ReadingKind::Temp) {
        // The list is emptied before each reading pass; without that, appending here would make it
        // grow cycle after cycle.
        system.ram.temperatures.push_back(value);
        matched = true;
      }
      break;
    default: break;
  }
  return matched || !context.prune_unmatched;
}

}  // namespace vexa::sensor_worker
