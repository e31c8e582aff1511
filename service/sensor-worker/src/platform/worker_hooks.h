#pragma once
// What the session asks of the worker's inventory side (the live collector with its sensor cache,
// the raw sensor dump and the XML hardware report). The session owns one `LiveCollector` and calls
// it on its own task; the two report hooks run on blocking threads with the binding (and, for the
// XML report, the `System` record) lent to them for the call.
//
// `placeholder_live_collector` and `placeholder_report_hooks` stand in until the inventory side is
// wired in: every sensor stays tracked, nothing is collected, no file is written, and the XML report
// reports success without adding anything.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "libs/platform/win_path.h"
#include "libs/system/inventory.h"
#include "service/sensor-worker/src/platform/hwinfo.h"

namespace vexa::sensor_worker {

class LiveCollector {
 public:
  virtual ~LiveCollector() = default;
  // After the first sensor update: one cache entry per sensor, every reading asked for.
  virtual void reset_sensor_cache(std::size_t sensor_count) = 0;
  // The sensors whose cache entry still lists a reading, ascending (empty before the first reset).
  [[nodiscard]] virtual std::vector<std::int32_t> tracked_sensor_indices() const = 0;
  // After every sensor update but the first: fills the live values of `system` (and may reset the
  // cache when the sensor count changed). Never keeps the binding.
  virtual void collect_system_telemetry(system::System& system, Hwinfo& hwinfo) = 0;
};

struct ReportHooks {
  // The raw sensor dump: reads every reading through the binding and starts the save of
  // `sensors1.bin` in the product folder; returns at once. The error text is logged by the caller.
  std::function<std::expected<void, std::string>(Hwinfo& hwinfo, const platform::WinPath& product_folder)>
      save_raw_sensor_dump;
  // The XML hardware report: adds the report's static details to `system`. The error text is the
  // report's failure text.
  std::function<std::expected<void, std::string>(system::System& system, Hwinfo& hwinfo)> initialize_xml_report;
};

[[nodiscard]] std::unique_ptr<LiveCollector> placeholder_live_collector();
[[nodiscard]] ReportHooks placeholder_report_hooks();

}  // namespace vexa::sensor_worker
