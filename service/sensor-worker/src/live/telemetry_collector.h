#pragma once
// The live system telemetry collector. Once per polling cycle the worker session hands it its
// `System` record after the vendor library refreshed its sensors and before the record is
// time-stamped and sent. The collector walks its polling table and lets the label mapping write
// every reading into the record, derives the aggregates, maxima, averages and 64-entry histories
// the library does not deliver, reads the memory-list counters every fifth cycle, refreshes the
// drive capacities when due and orders the GPUs by total memory. It logs nothing and reports no
// failure: operating-system failures leave or clear the affected values.
//
// Runs on the session's task, one cycle at a time, with the record and the state to itself.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "libs/platform/perf_counters.h"
#include "libs/system/inventory.h"
#include "service/sensor-worker/src/live/adapter_table.h"
#include "service/sensor-worker/src/live/vendor_readings.h"

namespace vexa::platform {
class Volumes;
class StorageDevices;
}  // namespace vexa::platform

namespace vexa::sensor_worker {

// The reading types polled, in polling order (CURRENT is never polled).
inline constexpr std::array<ReadingKind, 7> kPolledReadingTypes = {
    ReadingKind::Usage, ReadingKind::Clock, ReadingKind::Temp,  ReadingKind::Volt,
    ReadingKind::Power, ReadingKind::Fan,   ReadingKind::Other,
};
inline constexpr std::int32_t kReadingsPerType = 256;

// The memory-list counters, in the order they are added to the query.
inline constexpr std::array<std::string_view, 3> kMemoryListCounters = {
    "\\Memory\\Standby Cache Normal Priority Bytes",
    "\\Memory\\Modified Page List Bytes",
    "\\Memory\\Cache Bytes",
};

// One polling-table entry: per polled reading type (kPolledReadingTypes order), the reading
// indices still worth asking for.
using SensorPollEntry = std::array<std::vector<std::int32_t>, kPolledReadingTypes.size()>;

struct MemoryCounterQuery {
  std::unique_ptr<platform::PerfQuery> query;  // closed when dropped
  std::array<platform::PerfCounterId, 3> counters{};
};

struct TelemetryCollectorState {
  std::vector<SensorPollEntry> sensors;  // by sensor index
  std::optional<MemoryCounterQuery> pdh_query;
  std::uint8_t pdh_countdown = 0;             // cycles to skip before the next counter read
  std::uint64_t drive_refresh_countdown = 0;  // cycles to skip before the next drive refresh
  bool prune_unmatched = false;               // for the next cycle only
};

// The operating-system facilities the collector reads besides the vendor library.
struct LiveFacilities {
  platform::PerfCounters& perf_counters;
  platform::Volumes& volumes;
  platform::StorageDevices& storage;
  LazyAdapterTable& adapter_table;  // one per worker process
};

// `sensor_count` entries (none for a negative count), each type listing 0..255; the next drive
// refresh is due at once and the next pass prunes.
void rebuild_sensor_table(TelemetryCollectorState& state, std::int32_t sensor_count);

// The sensors whose entry still lists a reading index, in index order: those the per-sensor
// refresh of the vendor library is asked for.
[[nodiscard]] std::vector<std::int32_t> sensors_with_readings(const TelemetryCollectorState& state);

// The `System` a worker session starts with: the CPU's temperature history with 64 absent slots
// and its power window with 64 zeros.
[[nodiscard]] system::System new_worker_system();

void collect_system_telemetry(system::System& system, VendorReadings& hwinfo, TelemetryCollectorState& state,
                              std::uint64_t& sample_count, const LiveFacilities& facilities);

}  // namespace vexa::sensor_worker
