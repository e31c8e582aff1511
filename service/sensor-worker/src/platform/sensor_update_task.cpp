/*
 * Runs one sensor update on a binding it owns for the duration, optionally saves a raw dump of the
 * refreshed readings, and hands the binding back.
 */
#include "service/sensor-worker/src/platform/sensor_update_task.h"

#include <string>
#include <utility>

#include "libs/runtime/log.h"
#include "service/sensor-worker/src/platform/log_target.h"

namespace vexa::sensor_worker {

Hwinfo sensor_update_task(Hwinfo hwinfo, std::vector<std::int32_t> sensor_indices, bool dump,
                          platform::KnownFolders& known_folders, const ReportHooks& hooks) {
  refresh_sensors(hwinfo, std::move(sensor_indices));
  if (!dump) return hwinfo;
  // Starts out as success, so an unset hook saves nothing and logs no warning.
  std::expected<void, std::string> saved;
  auto program_data = known_folders.get(platform::KnownFolder::ProgramData);
  if (!program_data) {
    saved = std::unexpected(std::string("ProgramData is unavailable"));
  } else if (hooks.save_raw_sensor_dump) {
    saved = hooks.save_raw_sensor_dump(hwinfo, program_data->join(kProductFolderName));
  }
  // A failed dump is only logged; the caller gets the binding back either way.
  if (!saved) log::warn(kSessionLogTarget, "failed to save raw sensor debug data: {}", saved.error());
  return hwinfo;
}

}  // namespace vexa::sensor_worker
