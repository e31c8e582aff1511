#pragma once
// The display configuration on this machine: the shell's monitor file "<root>/desktop/monitors.json"
// (headless_backend.h) is the one display table, so the shell's monitor list shows every change.
// Each monitor entry may carry, beside the shell's members (name, x, y, width, height, scale, primary):
//   "adapterLuid": [high, low], "targetId", "friendlyName", "refresh" (Hz),
//   "modes": [[width, height, refresh], ...], "persisted": [width, height, refresh],
//   "hdrSupported", "hdrEnabled", "active" (default true)
// Missing members take: adapter [0, 1], target id 1000 + index, no friendly name, 60 Hz, the
// current mode as the only mode and as the persisted one, no HDR. Without the file there is one
// 1920x1080 display \\.\DISPLAY1. The current mode is width, height and refresh.
//
// Changes act as Windows does: a mode the display does not offer is refused (SetDisplayConfig 1610,
// ChangeDisplaySettingsExW -2), an unknown display or a malformed configuration is 87, HDR on a
// display without it is 50. Every change is appended to "<root>/desktop/display_calls.log" with
// its result, in order. Writes of several processes are serialised by a file lock.
//
// Faults: display.{buffer_sizes,query_config,source_name,target_name,color_info2,color_info,
// enum_settings,set_config,set_hdr,set_advanced_color} ("display.query_config" with 122 and a
// count: the configuration changed between the two calls) and display.change_settings[.DISPLAYn]
// (its code is the DISP_CHANGE answer as 32 bits: 0xFFFFFFFF is -1).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "libs/platform/display_config.h"

namespace vexa::platform::host {

[[nodiscard]] std::shared_ptr<DisplayConfig> make_display_config(const std::filesystem::path& root);

// Test handle.

// Replaces the table with `table` (an array of monitor entries); the shell's members left out
// are filled in (x side by side, y 0, scale 1.0, the first display primary). Empties the call log.
// False for a table that is not an array of objects, or one that cannot be written.
[[nodiscard]] bool set_display_table(const std::filesystem::path& root, const nlohmann::json& table);

struct HostDisplayState {
  std::string device;  // "\\.\DISPLAY1"
  std::string id;      // "<adapter high>:<adapter low>:<target id>"
  bool active = true;
  DisplayDeviceMode current;
  DisplayDeviceMode persisted;
  bool hdr_enabled = false;
  friend bool operator==(const HostDisplayState&, const HostDisplayState&) = default;
};
[[nodiscard]] std::vector<HostDisplayState> read_display_table(const std::filesystem::path& root);

// One change as the display configuration received it.
struct DisplayCall {
  std::string call;         // "SetDisplayConfig", "ChangeDisplaySettingsExW", "DisplayConfigSetDeviceInfo"
  std::string target;       // the device name, the display id (HDR), or empty
  std::uint32_t flags = 0;  // the call's flags; for DisplayConfigSetDeviceInfo the request type (16, 10)
  std::optional<DisplayDeviceMode> mode;  // ChangeDisplaySettingsExW's mode
  std::optional<bool> enabled;            // DisplayConfigSetDeviceInfo's switch
  std::int64_t result = 0;                // the Windows number, or the DISP_CHANGE answer
  friend bool operator==(const DisplayCall&, const DisplayCall&) = default;
};
[[nodiscard]] std::vector<DisplayCall> read_display_calls(const std::filesystem::path& root);
// "SetDisplayConfig flags=0x15a0 result=0", "ChangeDisplaySettingsExW \\.\DISPLAY1 1280x720@60
// flags=0x0 result=0", "DisplayConfigSetDeviceInfo 0:1:10 type=16 on result=0".
[[nodiscard]] std::string display_call_text(const DisplayCall& call);

}  // namespace vexa::platform::host
