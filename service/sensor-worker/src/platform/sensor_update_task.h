#pragma once
// One sensor update of the vendor library, run on a blocking thread so that the vendor's calls never
// hold the session's runtime thread. The session lends the binding and gets it back as the result.
// On the second update of a run (`dump`) it also has the raw sensor dump saved in the product folder
// under ProgramData; a failure of that costs one WARN line, never the update.

#include <cstdint>
#include <vector>

#include "libs/platform/known_folders.h"
#include "service/sensor-worker/src/platform/hwinfo.h"
#include "service/sensor-worker/src/platform/worker_hooks.h"

namespace vexa::sensor_worker {

// The product folder under ProgramData.
inline constexpr std::string_view kProductFolderName = "VEXA";

[[nodiscard]] Hwinfo sensor_update_task(Hwinfo hwinfo, std::vector<std::int32_t> sensor_indices, bool dump,
                                        platform::KnownFolders& known_folders, const ReportHooks& hooks);

}  // namespace vexa::sensor_worker
