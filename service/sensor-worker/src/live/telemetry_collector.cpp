/*
 * Runs one polling cycle over the live `System` record: it clears the values that are refilled,
 * lets `reading_pass` write the vendor readings, then derives averages, maxima and totals from
 * them. `TelemetryCollectorState` carries the polling table and the two countdowns from cycle to
 * cycle, while `VendorCoverage` lives for one cycle and tells the derive functions which values
 * were really read. The derive steps depend on the pass having finished, and histories take one
 * entry per derive call, so calling one twice in a cycle would distort the averages.
 */
#include "service/sensor-worker/src/live/telemetry_collector.h"

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>
#include <numeric>
#include <utility>

#include "service/sensor-worker/src/live/drive_capacities.h"
#include "service/sensor-worker/src/live/histories.h"
#include "service/sensor-worker/src/live/label_mapping.h"

namespace vexa::sensor_worker {
namespace {

// Beyond 64 cycles a full window holds nothing but real samples, so a higher count would not
// change any average.
constexpr std::uint64_t kMaxSampleCount = 64;
constexpr std::uint8_t kCounterSkipCycles = 4;         // read in every fifth cycle
constexpr std::uint64_t kDriveRefreshSkipCycles = 63;  // refreshed in every 64th cycle
// Decimal gigabytes: 8,589,934,592 bytes come out as about 8.59, not 8.
constexpr double kBytesPerGigabyte = 1'000'000'000.0;

// The NaN-aware maximum of two values: the other one when one of them is NaN.
double nan_max(double a, double b) {
  // The NaN tests are needed because `std::max` with a NaN returns one or the other depending on
  // argument order. Two NaNs give NaN.
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::max(a, b);
}

// An empty range gives an absent value, so callers can tell "no sensor" from a reading of 0. A
// range of NaNs alone gives NaN.
template <typename Range>
std::optional<double> nan_max_of(const Range& values) {
  std::optional<double> acc;
  for (double v : values) acc = acc ? nan_max(*acc, v) : v;
  return acc;
}

// Zero stands for a thread without a value, so it is left out: 4000, 0 and 5000 average to 4500.
// With nothing but zeros the result is 0.
double mean_of_nonzero(const std::vector<double>& values) {
  double sum = 0.0;
  std::size_t count = 0;
  for (double v : values) {
    if (v != 0.0) {
      sum += v;
      ++count;
    }
  }
  return count == 0 ? 0.0 : sum / static_cast<double>(count);
}

bool contains(const std::set<std::int64_t>& set, std::uint64_t index) {
  return set.contains(static_cast<std::int64_t>(index));
}

// Must run before the reading pass. The optional values would otherwise show an old reading after
// a sensor falls silent, and the lists would grow because readings are appended to them. Plain
// numbers such as loads and clocks are not reset and keep their last value.
void reset_refilled_values(system::System& system) {
  system.cpu.current_temperature.reset();
  system.cpu.has_average_temperature = false;
  for (auto& core : system.cpu.cores) {
    for (auto& thread : core.threads) thread.temperature.reset();
  }
  system.ram.temperatures.clear();
  for (auto& gpu : system.gpus) {
    gpu.temperature.reset();
    gpu.hotspot_temperature.reset();
    gpu.fan_speeds.clear();
    gpu.extra_temperatures.clear();
    gpu.perf_limiting_reason.reset();
  }
  for (auto& disk : system.disks) disk.temperatures.clear();
}

void reading_pass(system::System& system, VendorReadings& hwinfo, TelemetryCollectorState& state, bool prune,
                  VendorCoverage& coverage, LazyAdapterTable& adapter_table) {
  // The name lists live for the whole pass, not for one sensor, so that names can be kept distinct
  // across all devices of a kind.
  std::vector<std::string> disk_names;
  for (const auto& disk : system.disks) {
    if (disk.name) disk_names.push_back(*disk.name);
  }
  std::vector<std::string> adapter_names;
  std::vector<std::string> gpu_names;
  for (std::size_t sensor = 0; sensor < state.sensors.size(); ++sensor) {
    for (std::size_t t = 0; t < kPolledReadingTypes.size(); ++t) {
      const ReadingKind type = kPolledReadingTypes[t];
      ReadingPassContext context{
          hwinfo,    type,     static_cast<std::int32_t>(sensor), prune,        system, disk_names, adapter_names,
          gpu_names, coverage, type == ReadingKind::Temp,         adapter_table};
      auto& indices = state.sensors[sensor][t];
      // The predicate does the real work: it maps the reading and, as a side effect, decides
      // whether its index stays. `erase_if` applies it once to each index, so no reading is mapped
      // twice.
      std::erase_if(indices, [&](std::int32_t index) { return !map_sensor_labels(context, index); });
    }
  }
}

void derive_cpu_values(system::Cpu& cpu, std::uint64_t n, bool cpu_load_from_vendor) {
  std::vector<double> frequency_means;
  std::vector<double> load_means;
  std::vector<double> frequencies;
  std::vector<double> loads;
  std::vector<double> newest_frequencies;
  std::vector<double> newest_voltages;
  std::vector<double> thread_temperatures;
  for (const auto& core : cpu.cores) {
    for (const auto& thread : core.threads) {
      // Averages in two steps: first over time within a thread, limited to the cycles run so far,
      // then across the threads below.
      frequency_means.push_back(window_mean(thread.frequency_history, n));
      load_means.push_back(window_mean(thread.load_history, n));
      frequencies.push_back(thread.frequency);
      loads.push_back(thread.load);
      // The newest sample is at the front. A thread without history contributes 0, which
      // `mean_of_nonzero` then ignores.
      newest_frequencies.push_back(thread.frequency_history.empty() ? 0.0 : thread.frequency_history.samples().front());
      newest_voltages.push_back(thread.voltage_history.empty() ? 0.0 : thread.voltage_history.samples().front());
      if (thread.temperature) thread_temperatures.push_back(*thread.temperature);
    }
  }
  cpu.average_frequency = mean_of_nonzero(frequency_means);
  cpu.average_load = mean_of_nonzero(load_means);
  // After two cycles with 60 and 80 the average is 70. Averaging the whole window with its 62
  // initial zeros would give about 2.2.
  if (!cpu.power_history.empty()) cpu.average_power = window_mean(cpu.power_history, n);
  // The fallback to 0 covers a CPU for which no core has been built yet.
  cpu.current_maximum_frequency = nan_max_of(frequencies).value_or(0.0);
  cpu.maximum_frequency = nan_max(cpu.maximum_frequency, cpu.current_maximum_frequency);
  cpu.current_maximum_load = nan_max_of(loads).value_or(0.0);
  cpu.maximum_load = nan_max(cpu.maximum_load, cpu.current_maximum_load);
  cpu.current_frequency = mean_of_nonzero(newest_frequencies);
  cpu.current_voltage = mean_of_nonzero(newest_voltages);

  // Copied before the field is filled in below, so the maximum further down uses what the sensor
  // reported and not a mean computed here.
  const std::optional<double> mapped = cpu.current_temperature;
  if (mapped) {
    if (!std::isfinite(*mapped)) cpu.current_temperature.reset();
  } else if (!thread_temperatures.empty()) {
    // Used when no die temperature was read: threads at 60 and 70 give a current temperature of
    // 65, while the current maximum is 70.
    const double mean = std::accumulate(thread_temperatures.begin(), thread_temperatures.end(), 0.0) /
                        static_cast<double>(thread_temperatures.size());
    if (std::isfinite(mean)) cpu.current_temperature = mean;
  }
  std::vector<double> candidates = thread_temperatures;
  if (mapped) candidates.push_back(*mapped);
  const auto current_max = nan_max_of(candidates);
  // Stays absent when there is no temperature at all, and the running maximum below is then left
  // as it was.
  cpu.current_maximum_temperature = current_max && std::isfinite(*current_max) ? current_max : std::optional<double>{};
  if (cpu.current_maximum_temperature) {
    cpu.maximum_temperature = cpu.maximum_temperature
                                  ? nan_max(*cpu.maximum_temperature, *cpu.current_maximum_temperature)
                                  : *cpu.current_maximum_temperature;
  }
  // A cycle without a temperature pushes an absent entry, so the gap takes a slot in the history
  // but does not pull the average towards 0.
  cpu.average_temperature = push_history_sample(cpu.temperature_history, cpu.current_temperature.has_value(),
                                                cpu.current_temperature.value_or(0.0));
  // `current_load` keeps its old value when the library did not supply one; the flag stops that
  // old value from being recorded as a new sample.
  push_history_sample(cpu.load_history, cpu_load_from_vendor, cpu.current_load);
}

void derive_ram_values(system::Ram& ram) {
  ram.total = ram.used + ram.available;
  ram.maximum_usage = nan_max(ram.maximum_usage, ram.usage);
  // The hottest of the memory temperatures stands for all of them, and it is absent when none was
  // read.
  ram.current_temperature = nan_max_of(ram.temperatures);
  ram.average_temperature = push_history_sample(ram.temperature_history, ram.current_temperature.has_value(),
                                                ram.current_temperature.value_or(0.0));
}

void read_memory_counters(system::Ram& ram, TelemetryCollectorState& state, platform::PerfCounters& perf) {
  if (state.pdh_countdown != 0) {
    state.pdh_countdown -= 1;
    return;
  }
  // Set before anything can fail, so a failed attempt also waits out the four skipped cycles
  // before the next one.
  state.pdh_countdown = kCounterSkipCycles;
  if (!state.pdh_query) {
    auto query = perf.open_query();
    if (!query) return;
    // Built in a local and moved into the state after all counters were added, so the state never
    // holds a partly filled query.
    MemoryCounterQuery opened{std::move(*query), {}};
    for (std::size_t i = 0; i < kMemoryListCounters.size(); ++i) {
      auto counter = opened.query->add_english_counter(kMemoryListCounters[i]);
      if (!counter) return;  // the query closes as `opened` goes
      opened.counters[i] = *counter;
    }
    state.pdh_query = std::move(opened);
  }
  auto& query = *state.pdh_query;
  std::uint64_t sum = 0;
  bool ok = query.query->collect().has_value();
  // Stops at the first counter that fails, since a sum without it would be too small. Negative
  // values are refused before the cast, which would turn them into huge numbers, and an
  // overflowing sum counts as a failure.
  for (std::size_t i = 0; ok && i < query.counters.size(); ++i) {
    auto value = query.query->formatted_large(query.counters[i]);
    ok = value && value->status < 2 && value->value >= 0 &&
         !__builtin_add_overflow(sum, static_cast<std::uint64_t>(value->value), &sum);
  }
  if (!ok) {
    // Drops the query so that the next attempt opens a new one. `ram.cached` keeps the value of
    // the last successful read.
    state.pdh_query.reset();
    return;
  }
  ram.cached = static_cast<double>(sum) / kBytesPerGigabyte;
}

void derive_gpu_values(system::Gpu& gpu, std::uint64_t n, const VendorCoverage& coverage) {
  // Computed for each GPU before the collector sorts the list by this total.
  gpu.memory.total = gpu.memory.free + gpu.memory.used;
  gpu.average_load =
      push_history_sample(gpu.load_history, contains(coverage.gpu_load_sensors, gpu.index), gpu.load.core)
          .value_or(0.0);
  // Non-finite temperatures are removed first, because the pushes below take `has_value` to mean a
  // usable sample.
  if (gpu.temperature && !std::isfinite(*gpu.temperature)) gpu.temperature.reset();
  if (gpu.hotspot_temperature && !std::isfinite(*gpu.hotspot_temperature)) gpu.hotspot_temperature.reset();
  gpu.average_temperature =
      push_history_sample(gpu.temperature_history, gpu.temperature.has_value(), gpu.temperature.value_or(0.0));
  gpu.average_hotspot_temperature = push_history_sample(
      gpu.hotspot_temperature_history, gpu.hotspot_temperature.has_value(), gpu.hotspot_temperature.value_or(0.0));
  push_keeping_length(gpu.power_history, gpu.power);
  gpu.average_power = window_mean(gpu.power_history, n);
}

void derive_disk_values(system::Storage& disk, const VendorCoverage& coverage) {
  // The highest of the disk's temperatures stands for the disk. The all-time maximum is left alone
  // in a cycle without one.
  const auto current = nan_max_of(disk.temperatures);
  if (current) disk.max_temperature = disk.max_temperature ? nan_max(*disk.max_temperature, *current) : *current;
  disk.average_temperature = push_history_sample(disk.temperature_history, current.has_value(), current.value_or(0.0));
  disk.average_activity =
      push_history_sample(disk.activity_history, contains(coverage.disk_activity_sensors, disk.index), disk.activity)
          .value_or(0.0);
}

void derive_adapter_values(system::NetworkAdapter& adapter, const VendorCoverage& coverage) {
  bool computed = false;
  // Needs both rates from this cycle and a link speed that is not zero in both directions, which
  // keeps the division below from having a zero divisor. Otherwise `utilization` keeps its last
  // value and the history takes an absent entry.
  if (contains(coverage.download_rate_sensors, adapter.index) &&
      contains(coverage.upload_rate_sensors, adapter.index) && adapter.link_speed &&
      (adapter.link_speed->first != 0 || adapter.link_speed->second != 0)) {
    // The two speeds are converted before they are added, so the sum cannot overflow an integer
    // type.
    const double link =
        static_cast<double>(adapter.link_speed->first) + static_cast<double>(adapter.link_speed->second);
    adapter.utilization = (adapter.download_speed + adapter.upload_speed) * 1'000'000.0 / link;
    computed = true;
  }
  adapter.average_utilization =
      push_history_sample(adapter.utilization_history, computed, adapter.utilization).value_or(0.0);
}

}  // namespace

// Gives each sensor the full range of reading indices for every type. The next pass then tries
// them all and, through `prune_unmatched`, drops those that match nothing; the zero countdown
// makes that cycle refresh the drives as well. A negative count is treated as no sensors.
void rebuild_sensor_table(TelemetryCollectorState& state, std::int32_t sensor_count) {
  std::vector<std::int32_t> all(kReadingsPerType);
  std::iota(all.begin(), all.end(), 0);
  SensorPollEntry entry;
  entry.fill(all);
  state.sensors.assign(static_cast<std::size_t>(std::max(sensor_count, 0)), entry);
  state.drive_refresh_countdown = 0;
  state.prune_unmatched = true;
}

// Directly after a rebuild each list still holds its full range, so the result becomes selective
// once the pruning pass has run.
std::vector<std::int32_t> sensors_with_readings(const TelemetryCollectorState& state) {
  std::vector<std::int32_t> out;
  for (std::size_t i = 0; i < state.sensors.size(); ++i) {
    const auto& entry = state.sensors[i];
    if (std::any_of(entry.begin(), entry.end(), [](const auto& list) { return !list.empty(); })) {
      out.push_back(static_cast<std::int32_t>(i));
    }
  }
  return out;
}

// The power window starts with zeros and keeps its length as values are pushed, which is why its
// average is limited by the sample count. The temperature history starts with absent entries,
// which averages skip anyway.
system::System new_worker_system() {
  system::System system;
  system.cpu.temperature_history = absent_window();
  system.cpu.power_history = zero_window();
  return system;
}

void collect_system_telemetry(system::System& system, VendorReadings& hwinfo, TelemetryCollectorState& state,
                              std::uint64_t& sample_count, const LiveFacilities& facilities) {
  const std::int32_t count = std::max(hwinfo.sensor_count(), 0);
  if (static_cast<std::size_t>(count) != state.sensors.size()) rebuild_sensor_table(state, count);
  // Read after the possible rebuild, which sets the flag, and cleared in the same step, so pruning
  // lasts for exactly one pass.
  const bool prune = std::exchange(state.prune_unmatched, false);
  // Taken before the pass, which may append disks, so that the comparison below can notice new
  // ones.
  const std::size_t disks_before = system.disks.size();
  // Raised before any averaging, so the first cycle works with 1. The cap also means the count can
  // never overflow.
  sample_count = std::min(sample_count + 1, kMaxSampleCount);
  const std::uint64_t n = sample_count;

  reset_refilled_values(system);
  VendorCoverage coverage;
  reading_pass(system, hwinfo, state, prune, coverage, facilities.adapter_table);

  derive_cpu_values(system.cpu, n, coverage.cpu_load_from_vendor);
  derive_ram_values(system.ram);
  read_memory_counters(system.ram, state, facilities.perf_counters);
  push_history_sample(system.ram.load_history, coverage.ram_usage_from_vendor, system.ram.usage);
  for (auto& gpu : system.gpus) derive_gpu_values(gpu, n, coverage);
  for (auto& disk : system.disks) derive_disk_values(disk, coverage);
  for (auto& adapter : system.network_adapters) derive_adapter_values(adapter, coverage);

  if (!system.disks.empty()) {
    // New disks and changed identities are refreshed at once instead of waiting for the countdown.
    // Any refresh restarts it, so with no such event one at cycle 1 is followed by the next at
    // cycle 65.
    if (state.drive_refresh_countdown == 0 || system.disks.size() != disks_before || coverage.drive_refresh_requested) {
      refresh_drive_capacities(system, facilities.volumes, facilities.storage);
      state.drive_refresh_countdown = kDriveRefreshSkipCycles;
    } else {
      // Zero was handled by the branch above, so this cannot wrap below zero.
      state.drive_refresh_countdown -= 1;
    }
  }

  if (system.gpus.size() >= 2) {
    // Puts the GPU with the most memory first; equal totals keep their order. `strong_order` ranks
    // NaN too, whereas a plain comparison would break the ordering that the sort requires. Moving
    // records does no harm to later passes, which find them by sensor index and not by position.
    std::stable_sort(system.gpus.begin(), system.gpus.end(), [](const system::Gpu& a, const system::Gpu& b) {
      return std::strong_order(a.memory.total, b.memory.total) > 0;
    });
  }
}

}  // namespace vexa::sensor_worker
