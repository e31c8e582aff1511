#pragma once
// Tray icons (notification-area icons) with menus, as the shell and its back-ends see them. A
// tray is created and changed through the shell (Shell::create_tray and friends); its clicks and
// menu choices come back as TrayEvents to the handlers of Shell::on_tray_event, on the UI thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::shell {

// An RGBA image, rows top-down, 4 bytes a pixel.
struct TrayImage {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
  friend bool operator==(const TrayImage&, const TrayImage&) = default;
};

struct TrayMenuItem {
  std::string id;  // reported by a MenuItem event; a separator may carry one so it can be placed
  std::string text;
  bool enabled = true;
  bool separator = false;
  std::optional<bool> checked;         // a check item when set
  std::vector<TrayMenuItem> children;  // a submenu when not empty
  friend bool operator==(const TrayMenuItem&, const TrayMenuItem&) = default;
};

struct TrayIcon {
  std::string id;
  TrayImage icon;
  std::string tooltip;
  std::string title;
  std::vector<TrayMenuItem> menu;
  bool visible = true;
  bool show_menu_on_left_click = true;
  friend bool operator==(const TrayIcon&, const TrayIcon&) = default;
};

// Where a tray icon lies: the position in physical pixels, or in logical pixels where the system
// gave it so (a Windows notification area reports logical units on some scaling set-ups).
struct TrayIconRect {
  enum class Units : std::uint8_t { Physical, Logical } units = Units::Physical;
  double x = 0, y = 0;  // whole numbers in the signed 32-bit range when Physical
  std::uint32_t width = 0, height = 0;
  friend bool operator==(const TrayIconRect&, const TrayIconRect&) = default;
};

struct TrayEvent {
  enum class Kind : std::uint8_t { Click, DoubleClick, Enter, Move, Leave, MenuItem } kind = Kind::Click;
  enum class ButtonState : std::uint8_t { Up, Down };
  std::string tray_id;
  std::string item_id;          // MenuItem only
  std::string button = "Left";  // Click and DoubleClick: "Left", "Right" or "Middle"
  ButtonState state = ButtonState::Up;
  TrayIconRect rect;  // the icon's rectangle (not for MenuItem)
};

[[nodiscard]] std::string_view tray_event_kind_name(TrayEvent::Kind kind);
[[nodiscard]] std::string_view tray_button_state_name(TrayEvent::ButtonState state);

}  // namespace vexa::shell
