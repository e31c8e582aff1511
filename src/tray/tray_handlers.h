#pragma once
// What the tray icons' clicks and menu choices do, the placement of the tray popups at a
// monitor's bottom-right corner, and the commands `start_tray_app` / `stop_tray_app`.
//
// The icon handlers act on the left button's press only; the icon's position only picks the
// monitor, and the popup goes to that monitor's corner (the whole monitor, not its work area).
// A popup is 320 logical pixels wide; `vpn_tray` is placed for 520, `pip_controls` for 380.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "libs/shell/invocation.h"
#include "libs/shell/shell.h"
#include "src/main_window/main_window.h"

namespace vexa::app {

inline constexpr double kTrayPopupWidth = 320;
inline constexpr double kVpnTrayPopupHeight = 520;
inline constexpr double kPipControlsPopupHeight = 380;

struct PopupPosition {
  std::int32_t x = 0, y = 0;
  friend bool operator==(const PopupPosition&, const PopupPosition&) = default;
};
// x = right - 320 * scale, y = bottom - height * scale, each rounded with halves away from zero
// and held to the signed 32-bit range; NaN gives 0.
[[nodiscard]] PopupPosition tray_popup_position(double right, double bottom, double height, double scale);

struct BottomCorner {
  std::int32_t right = 0, bottom = 0;
};
// The bottom-right corner of the monitor nearest the physical point; none (logged) on failure.
[[nodiscard]] std::optional<BottomCorner> get_bottom_corner(shell::Shell& shell, std::int32_t x, std::int32_t y);
// Gets or creates the popup `label` and moves it to its place above (right, bottom); it neither
// shows nor focuses it.
void open_tray_popup(const MainWindowContext& windows, std::string_view label, double right, double bottom,
                     double height);

// The menu's "Open" and the icons' popups go through the main window's factory, handed here.
void handle_tray_menu_event(const MainWindowContext& windows, std::string_view item_id);
void handle_pip_tray_icon_event(const MainWindowContext& windows, const shell::TrayEvent& event);
void handle_vpn_tray_icon_event(const MainWindowContext& windows, const shell::TrayEvent& event);

// The group's names: start_tray_app, stop_tray_app.
[[nodiscard]] std::span<const std::string_view> tray_command_names();
// The router's tray group: runs `start_tray_app` and `stop_tray_app` on a later turn of the UI
// thread and answers from there; other names are not handled.
bool tray_command_group(shell::Invocation inv);
// The commands' bodies. `target` absent, null or "main": the main icon; "pip": the
// picture-in-picture icon; another text: start rejects with "invalid tray target", stop with null.
void start_tray_app(shell::Invocation inv);
void stop_tray_app(shell::Invocation inv);

}  // namespace vexa::app
