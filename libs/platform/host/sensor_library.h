#pragma once
// The vendor sensor library on this machine: a simulated HWiNFO64.dll whose state is the file
// "<root>/sensors/HWiNFO64.json", read at every load. Tests write that file; without it the
// library serves this machine's own sensors. Fields (all optional):
//
//   "exports": [764, 334, ...]   the ordinals the module exports (default: all eight the worker
//                                resolves: 764 334 506 815 320 283 997 241)
//   "init_result": 0             what the initialise entry returns
//   "report": "<HWINFO>..</HWINFO>"  the XML hardware report (default: this machine's,
//                                machine_sensors.h, with the root's processor description)
//   "report_result": 0           what the report entry returns (non-zero: no report)
//   "sensors": [ { "name": "CPU [#0]", "name2": "", "location": 11, "location2": 0,
//                  "readings": [ { "type": 1, "sub_type": 0, "index": 0, "label": "CPU Package", "location": 10,
//                                  "location_index": 0, "location_index2": 0, "value": 45.5,
//                                  "valid": 1 } ] } ]
//   "machine": true              also serve this machine's sensors after the listed ones (default
//                                true without a file, false with one): CPU load and clocks, hwmon,
//                                thermal zones, memory, disks, network adapters, GPUs and batteries
//                                (machine_sensors.h), read afresh at every refresh.
//
// Entry points: 764 initialise (returns init_result), 334 shut down, 815 sensor count, 320 refresh
// (takes a new snapshot of the machine's sensors), 283 refresh one sensor, 997 (does nothing),
// 241 read one reading (1 and the record filled when the sensor has a reading of that type and
// index, else 0), 506 the XML report. Calling an entry before the initialise entry returned 0 is
// answered like the vendor library does: count 0, no readings, report status -1.
//
// Faults (faults.h): "sensor_library.load" (e.g. 126: the library is absent),
// "sensor_library.resolve.<ordinal>" (e.g. 127: the export is missing).

#include <filesystem>
#include <memory>

#include "libs/platform/sensor_library.h"

namespace vexa::platform::host {

inline constexpr const char* kSensorLibraryStateFile = "sensors/HWiNFO64.json";

[[nodiscard]] std::unique_ptr<SensorLibraryLoader> make_sensor_library_loader(const std::filesystem::path& root);

}  // namespace vexa::platform::host
