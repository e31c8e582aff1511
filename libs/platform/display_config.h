#pragma once
// The display configuration (user32): the active display paths with their adapter LUID, target
// and source, the GDI device name of a source ("\\.\DISPLAY1"), a target's friendly name, the
// advanced-colour (HDR) state of a target, and the display modes of a device (EnumDisplaySettingsW).
// Queries only. Errors are Windows numbers: 87 bad parameter, 5 denied, 122 a buffer too small
// (the configuration changed between the size query and the query). Thread-safe.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "libs/platform/win_error.h"

namespace vexa::platform {

inline constexpr std::uint32_t kDisplayPathActive = 0x1;  // DISPLAYCONFIG_PATH_ACTIVE
inline constexpr std::int32_t kEnumCurrentSettings = -1;  // ENUM_CURRENT_SETTINGS

struct DisplayPath {
  std::uint32_t flags = 0;
  std::uint32_t adapter_low = 0;  // the target's adapter LUID
  std::int32_t adapter_high = 0;
  std::uint32_t target_id = 0;
  std::uint32_t source_id = 0;
  friend bool operator==(const DisplayPath&, const DisplayPath&) = default;
};

// DEVMODEW's dmPelsWidth, dmPelsHeight and dmDisplayFrequency, read as signed numbers.
struct DisplayDeviceMode {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t frequency = 0;
  friend bool operator==(const DisplayDeviceMode&, const DisplayDeviceMode&) = default;
};

// DISPLAYCONFIG_GET_ADVANCED_COLOR_INFO_2 (type 15) and the older form (type 9).
struct AdvancedColorInfo2 {
  bool high_dynamic_range_supported = false;
  bool advanced_color_limited_by_policy = false;
  bool high_dynamic_range_user_enabled = false;
  std::uint32_t active_color_mode = 0;  // 2: HDR
};
struct AdvancedColorInfo {
  bool advanced_color_supported = false;
  bool advanced_color_enabled = false;
  bool wide_color_enforced = false;
  bool advanced_color_force_disabled = false;
};

class DisplayConfig {
 public:
  virtual ~DisplayConfig() = default;
  // GetDisplayConfigBufferSizes(QDC_ONLY_ACTIVE_PATHS): the path and mode counts.
  [[nodiscard]] virtual WinResult<std::pair<std::uint32_t, std::uint32_t>> buffer_sizes() = 0;
  // QueryDisplayConfig(QDC_ONLY_ACTIVE_PATHS) into room for `path_capacity` paths; 122 when too small.
  [[nodiscard]] virtual WinResult<std::vector<DisplayPath>> query_config(std::uint32_t path_capacity) = 0;
  [[nodiscard]] virtual WinResult<std::string> source_device_name(const DisplayPath& path) = 0;
  [[nodiscard]] virtual WinResult<std::string> target_friendly_name(const DisplayPath& path) = 0;
  [[nodiscard]] virtual WinResult<AdvancedColorInfo2> advanced_color_info2(const DisplayPath& path) = 0;
  [[nodiscard]] virtual WinResult<AdvancedColorInfo> advanced_color_info(const DisplayPath& path) = 0;
  // Mode number 0, 1, ... until it fails, or kEnumCurrentSettings.
  [[nodiscard]] virtual WinResult<DisplayDeviceMode> enum_display_settings(std::string_view device,
                                                                           std::int32_t mode_number) = 0;
};

}  // namespace vexa::platform
