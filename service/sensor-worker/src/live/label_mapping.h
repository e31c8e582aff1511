#pragma once
// The vendor sensor-label mapping: one reading of the vendor library, recognised by its sensor's
// location class, the reading's location, type, sub-type and label, written into the live
// `System` record. CPU cores and threads are built on demand, the CPU and the motherboard are named
// the first time they are seen, GPU, disk and network readings go to the device handlers, and
// `VendorCoverage` notes which live values the library supplied so the collector computes the
// others. The collector calls `map_sensor_labels` once per polled reading index, one call after
// another; nothing here takes a lock.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "libs/system/inventory.h"
#include "service/sensor-worker/src/live/adapter_table.h"
#include "service/sensor-worker/src/live/vendor_readings.h"

namespace vexa::sensor_worker {

struct VendorCoverage {
  std::set<std::int64_t> gpu_load_sensors;       // "GPU Core Load" or "GPU Utilization" read
  std::set<std::int64_t> disk_activity_sensors;  // a disk USAGE reading read
  std::set<std::int64_t> download_rate_sensors;  // a network OTHER reading with sub-type 21
  std::set<std::int64_t> upload_rate_sensors;    // ... with sub-type 22
  bool cpu_load_from_vendor = false;             // "Total CPU Utility" read
  bool ram_usage_from_vendor = false;            // "Physical Memory Load" read
  bool drive_refresh_requested = false;          // an existing disk record changed identity
};

// What the collector hands over for one sensor and one reading type.
struct ReadingPassContext {
  VendorReadings& hwinfo;
  ReadingKind reading_type;
  std::int32_t sensor_index;
  bool prune_unmatched;  // the first pass after the polling table was rebuilt
  system::System& system;
  std::vector<std::string>& disk_names;     // names of the disks that existed at the start of the pass
  std::vector<std::string>& adapter_names;  // empty at the start of the pass
  std::vector<std::string>& gpu_names;      // empty at the start of the pass
  VendorCoverage& coverage;
  bool is_temp;
  LazyAdapterTable& adapter_table;
};

// True when the reading index stays in the polling table.
bool map_sensor_labels(ReadingPassContext& context, std::int32_t reading_index);

// A thread with no temperature, empty histories and zero values.
[[nodiscard]] system::CpuThread new_cpu_thread();
// Appends a core with one new thread and zero C-state residencies; one more logical processor.
void push_cpu_core(system::Cpu& cpu);

}  // namespace vexa::sensor_worker
