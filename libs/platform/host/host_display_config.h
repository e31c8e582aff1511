#pragma once
// The display configuration on this machine: the shell's monitor file "<root>/desktop/monitors.json"
// (headless_backend.h) is the one display table. Each monitor entry may carry, beside the shell's
// members (name, x, y, width, height, scale, primary):
//   "adapterLuid": [high, low], "targetId", "friendlyName", "refresh" (Hz),
//   "modes": [[width, height, refresh], ...], "hdrSupported", "hdrEnabled", "active" (default true)
// Missing members take: adapter [0, 1], target id 1000 + index, no friendly name, 60 Hz, the
// current mode as the only mode, no HDR. Without the file there is one 1920x1080 display
// \\.\DISPLAY1. Faults: display.{buffer_sizes,query_config,source_name,target_name,color_info2,
// color_info,enum_settings} ("display.query_config" with 122 and a count: the configuration
// changed between the two calls).

#include <filesystem>
#include <memory>

#include "libs/platform/display_config.h"

namespace vexa::platform::host {

[[nodiscard]] std::shared_ptr<DisplayConfig> make_display_config(const std::filesystem::path& root);

}  // namespace vexa::platform::host
