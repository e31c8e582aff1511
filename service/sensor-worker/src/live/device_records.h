#pragma once
// GPU, disk and network adapter records from vendor readings. The label mapping hands every valid,
// finite reading of a GPU, disk or network sensor to one of these handlers with the record whose
// `index` is the sensor index (a new record with the defaults below when there is none). A handler
// names the record on first use, for disks notices when another drive now answers under the
// sensor index, and stores the value in the field that the label, type or sub-type selects.

#include <cstdint>
#include <string>
#include <vector>

#include "libs/system/inventory.h"
#include "service/sensor-worker/src/live/adapter_table.h"
#include "service/sensor-worker/src/live/vendor_readings.h"

namespace vexa::sensor_worker {

// Defaults of a record first seen in the readings.
[[nodiscard]] system::Gpu new_gpu_record();
[[nodiscard]] system::Storage new_storage_record();
[[nodiscard]] system::NetworkAdapter new_adapter_record();

// Matched or not.
bool apply_gpu_reading(system::Gpu& gpu, const SensorReadResult& reading, std::int64_t sensor_index,
                       std::vector<std::string>& gpu_names);

struct DiskReadingOutcome {
  bool matched = false;
  bool identity_changed = false;
};
DiskReadingOutcome apply_disk_reading(system::Storage& disk, const SensorReadResult& reading, std::int64_t sensor_index,
                                      std::vector<std::string>& disk_names);

// `adapter_table` is asked for only when the record is still unnamed.
bool apply_adapter_reading(system::NetworkAdapter& adapter, const SensorReadResult& reading, std::int64_t sensor_index,
                           std::vector<std::string>& adapter_names, LazyAdapterTable& adapter_table);

// A serial counts when, trimmed, it holds an ASCII letter or a digit other than '0'.
[[nodiscard]] bool serial_counts(std::string_view trimmed_serial);

}  // namespace vexa::sensor_worker
