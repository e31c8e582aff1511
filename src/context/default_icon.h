#pragma once
// The default window icon: the program's own icon (group 32512) at the system's icon size, as
// RGBA. Every window without an icon of its own shows it, and the main tray icon is it.
// Called once, while the application context is built.

#include <expected>
#include <optional>
#include <span>
#include <string>

#include "libs/platform/icon_resources.h"
#include "libs/platform/system_metrics.h"
#include "libs/shell/tray.h"

namespace vexa::app {

inline constexpr std::uint32_t kApplicationIconGroup = 32512;

// The icon, or the error text ("monochrome icons are not supported (0x80070032)", or the
// system's message with its HRESULT).
[[nodiscard]] std::expected<shell::TrayImage, std::string> load_default_window_icon(platform::SystemMetrics& metrics,
                                                                                    platform::IconResources& icons);
// The same; a failure is logged as a WARN and gives no icon.
[[nodiscard]] std::optional<shell::TrayImage> default_window_icon(platform::SystemMetrics& metrics,
                                                                  platform::IconResources& icons);

// The program's icon file as embedded in the executable (src/icons/icon.ico).
[[nodiscard]] std::span<const std::uint8_t> program_icon_file();

}  // namespace vexa::app
