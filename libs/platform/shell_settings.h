#pragma once
// The Windows shell's settings that are not plain registry values, and how programs tell the
// shell that settings changed:
//   - system parameters (SystemParametersInfoW): window animations (SPI_GET/SETANIMATION,
//     iMinAnimate) and window arranging, i.e. snapping (SPI_GET/SETWINARRANGING);
//   - the taskbar's app-bar state (SHAppBarMessage ABM_GETSTATE / ABM_SETSTATE: bit 0 auto-hide,
//     bit 1 always on top);
//   - Windows feature configurations (RtlQueryFeatureConfiguration, runtime type);
//   - WM_SETTINGCHANGE broadcasts with an area text (SendMessageTimeoutW to HWND_BROADCAST,
//     SMTO_ABORTIFHUNG) and SHChangeNotify(SHCNE_ASSOCCHANGED);
//   - opening a document or URL with a verb (ShellExecuteExW, e.g. "open" of "ms-settings:taskbar").
// Errors are Windows numbers. Thread-safe.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "libs/platform/processes.h"
#include "libs/platform/win_error.h"

namespace vexa::platform {

inline constexpr std::uint32_t kAppBarAutoHide = 0x1;     // ABS_AUTOHIDE
inline constexpr std::uint32_t kAppBarAlwaysOnTop = 0x2;  // ABS_ALWAYSONTOP

// RTL_FEATURE_CONFIGURATION as far as callers read it: the flags word, whose bits 4 and 5 hold
// the enabled state (0 default, 1 disabled, 2 enabled).
struct FeatureConfiguration {
  std::uint32_t feature_id = 0;
  std::uint32_t flags = 0;
  std::uint32_t variant_payload = 0;
  [[nodiscard]] std::uint32_t enabled_state() const { return (flags >> 4) & 0x3; }
};

class ShellSettings {
 public:
  virtual ~ShellSettings() = default;

  [[nodiscard]] virtual WinResult<bool> window_animations() = 0;
  // SPIF_UPDATEINIFILE | SPIF_SENDCHANGE.
  [[nodiscard]] virtual WinResult<void> set_window_animations(bool on) = 0;
  [[nodiscard]] virtual WinResult<bool> window_arranging() = 0;
  [[nodiscard]] virtual WinResult<void> set_window_arranging(bool on) = 0;

  // ABM_GETSTATE; ABM_SETSTATE (its result is the shell's, never an error).
  [[nodiscard]] virtual std::uint32_t app_bar_state() = 0;
  virtual void set_app_bar_state(std::uint32_t state) = 0;

  // nullopt when the query function is not present in this Windows; otherwise the NTSTATUS
  // (negative: failure) and the configuration.
  struct FeatureQuery {
    std::int32_t status = 0;
    FeatureConfiguration configuration;
  };
  [[nodiscard]] virtual std::optional<FeatureQuery> query_feature_configuration(std::uint32_t feature_id) = 0;

  // Broadcasts WM_SETTINGCHANGE with `area`; windows that do not answer within `per_window_timeout`
  // are passed over. The result is ignored by every caller, so there is none.
  virtual void broadcast_setting_change(std::string_view area, std::chrono::milliseconds per_window_timeout) = 0;
  // SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, null, null).
  virtual void notify_association_changed() = 0;
  // ShellExecuteExW with the verb, SW_SHOWNORMAL; a returned process handle is closed at once.
  [[nodiscard]] virtual WinResult<void> shell_execute(std::string_view verb, std::string_view file) = 0;
  // ShellExecuteExW with SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI: the
  // started program's process handle (null when the shell reported no process), or the error.
  [[nodiscard]] virtual WinResult<std::unique_ptr<ProcessHandle>> shell_execute_process(std::string_view verb,
                                                                                        const WinPath& file,
                                                                                        std::string_view parameters,
                                                                                        std::int32_t show_command) = 0;
};

}  // namespace vexa::platform
