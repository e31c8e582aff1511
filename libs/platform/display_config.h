#pragma once
// The display configuration (user32): the active display paths with their adapter LUID, target
// and source, the GDI device name of a source ("\\.\DISPLAY1"), a target's friendly name, the
// advanced-colour (HDR) state of a target, and the display modes of a device (EnumDisplaySettingsW);
// the changes: a supplied configuration (SetDisplayConfig), one device's mode, dynamic or stored as
// the device's persisted mode (ChangeDisplaySettingsExW), and the HDR and advanced-colour switches
// (DisplayConfigSetDeviceInfo). Errors are Windows numbers: 87 bad parameter, 5 denied, 122 a buffer
// too small (the configuration changed between the size query and the query); a mode change answers
// a DISP_CHANGE code instead (0 done, -1 failed, -2 a mode the device does not offer). Thread-safe.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "libs/platform/win_error.h"

namespace vexa::platform {

inline constexpr std::uint32_t kDisplayPathActive = 0x1;   // DISPLAYCONFIG_PATH_ACTIVE
inline constexpr std::int32_t kEnumCurrentSettings = -1;   // ENUM_CURRENT_SETTINGS
inline constexpr std::int32_t kEnumRegistrySettings = -2;  // ENUM_REGISTRY_SETTINGS: the persisted mode
inline constexpr std::uint32_t kDisplayModeIndexInvalid = 0xFFFFFFFF;

// SetDisplayConfig flags.
inline constexpr std::uint32_t kSdcUseDatabaseCurrent = 0x0000000F;
inline constexpr std::uint32_t kSdcUseSuppliedDisplayConfig = 0x00000020;
inline constexpr std::uint32_t kSdcValidate = 0x00000040;
inline constexpr std::uint32_t kSdcApply = 0x00000080;
inline constexpr std::uint32_t kSdcNoOptimization = 0x00000100;
inline constexpr std::uint32_t kSdcSaveToDatabase = 0x00000200;
inline constexpr std::uint32_t kSdcAllowChanges = 0x00000400;
inline constexpr std::uint32_t kSdcForceModeEnumeration = 0x00001000;

// ChangeDisplaySettingsExW flags and answers.
inline constexpr std::uint32_t kCdsUpdateRegistry = 0x00000001;
inline constexpr std::uint32_t kCdsNoReset = 0x10000000;
inline constexpr std::uint32_t kCdsReset = 0x40000000;
inline constexpr std::int32_t kDispChangeSuccessful = 0;
inline constexpr std::int32_t kDispChangeFailed = -1;
inline constexpr std::int32_t kDispChangeBadMode = -2;
inline constexpr std::int32_t kDispChangeBadParam = -5;

// DEVMODEW dmFields bits.
inline constexpr std::uint32_t kDmPelsWidth = 0x00080000;
inline constexpr std::uint32_t kDmPelsHeight = 0x00100000;
inline constexpr std::uint32_t kDmDisplayFrequency = 0x00400000;

struct DisplayRational {
  std::uint32_t numerator = 0;
  std::uint32_t denominator = 0;
  friend bool operator==(const DisplayRational&, const DisplayRational&) = default;
};

// DISPLAYCONFIG_PATH_INFO, with source and target on the one adapter.
struct DisplayPath {
  std::uint32_t flags = 0;
  std::uint32_t adapter_low = 0;  // the target's adapter LUID
  std::int32_t adapter_high = 0;
  std::uint32_t target_id = 0;
  std::uint32_t source_id = 0;
  std::uint32_t source_mode_index = kDisplayModeIndexInvalid;  // into DisplayConfiguration::modes
  std::uint32_t target_mode_index = kDisplayModeIndexInvalid;
  DisplayRational target_refresh;
  friend bool operator==(const DisplayPath&, const DisplayPath&) = default;
};

enum class DisplayModeKind : std::uint32_t { Source = 1, Target = 2 };

// DISPLAYCONFIG_MODE_INFO: a source mode (its size) or a target mode (its video signal).
struct DisplayConfigMode {
  DisplayModeKind kind = DisplayModeKind::Source;
  std::uint32_t id = 0;  // the source or target id
  std::uint32_t adapter_low = 0;
  std::int32_t adapter_high = 0;
  // Source.
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Target.
  std::uint64_t pixel_rate = 0;
  DisplayRational h_sync;
  DisplayRational v_sync;
  std::uint32_t active_width = 0;
  std::uint32_t active_height = 0;
  std::uint32_t total_width = 0;
  std::uint32_t total_height = 0;
  friend bool operator==(const DisplayConfigMode&, const DisplayConfigMode&) = default;
};

struct DisplayConfiguration {
  std::vector<DisplayPath> paths;
  std::vector<DisplayConfigMode> modes;
};

// DEVMODEW's dmFields, dmPelsWidth, dmPelsHeight and dmDisplayFrequency, the sizes read as signed
// numbers (a mode written with a negative size carries 0 there).
struct DisplayDeviceMode {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t frequency = 0;
  std::uint32_t fields = kDmPelsWidth | kDmPelsHeight | kDmDisplayFrequency;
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
  // QueryDisplayConfig(QDC_ONLY_ACTIVE_PATHS) into room for that many paths and modes; 122 when
  // either is too small.
  [[nodiscard]] virtual WinResult<DisplayConfiguration> query_config(std::uint32_t path_capacity,
                                                                     std::uint32_t mode_capacity) = 0;
  [[nodiscard]] virtual WinResult<std::string> source_device_name(const DisplayPath& path) = 0;
  [[nodiscard]] virtual WinResult<std::string> target_friendly_name(const DisplayPath& path) = 0;
  [[nodiscard]] virtual WinResult<AdvancedColorInfo2> advanced_color_info2(const DisplayPath& path) = 0;
  [[nodiscard]] virtual WinResult<AdvancedColorInfo> advanced_color_info(const DisplayPath& path) = 0;
  // Mode number 0, 1, ... until it fails, or kEnumCurrentSettings.
  [[nodiscard]] virtual WinResult<DisplayDeviceMode> enum_display_settings(std::string_view device,
                                                                           std::int32_t mode_number) = 0;

  // SetDisplayConfig: with kSdcUseSuppliedDisplayConfig | kSdcApply the supplied paths' modes
  // become current (kSdcSaveToDatabase also stores them as persisted); kSdcUseDatabaseCurrent |
  // kSdcApply with no paths returns every display to its persisted mode.
  [[nodiscard]] virtual WinResult<void> set_display_config(std::span<const DisplayPath> paths,
                                                           std::span<const DisplayConfigMode> modes,
                                                           std::uint32_t flags) = 0;
  // ChangeDisplaySettingsExW: a device with a mode and flags 0 changes the current mode;
  // kCdsUpdateRegistry | kCdsNoReset stores the persisted mode only; kCdsUpdateRegistry | kCdsReset
  // both. No device and no mode: every display takes its persisted mode.
  [[nodiscard]] virtual std::int32_t change_display_settings(std::optional<std::string_view> device,
                                                             const DisplayDeviceMode* mode, std::uint32_t flags) = 0;
  // DisplayConfigSetDeviceInfo with DISPLAYCONFIG_DEVICE_INFO_SET_HDR_STATE (type 16) and with
  // ..._SET_ADVANCED_COLOR_STATE (type 10), for the path's adapter and target.
  [[nodiscard]] virtual WinResult<void> set_hdr_state(const DisplayPath& target, bool enabled) = 0;
  [[nodiscard]] virtual WinResult<void> set_advanced_color_state(const DisplayPath& target, bool enabled) = 0;
};

}  // namespace vexa::platform
