/*
 * Routes tray clicks, menu choices and two commands to the windows, the app exit or the tray
 * icons. A left press on an icon gives a point, the point a monitor, the monitor its corner, and
 * open_tray_popup places the popup from that corner; the menu's VPN entry joins the same path with
 * a fixed point. The commands take another route: tray_command_group finds them in kTrayCommands
 * and posts their bodies to a later UI turn, where they check the target, fetch the tray context
 * and call create_tray_apps.
 */
#include "src/tray/tray_handlers.h"

#include <array>
#include <cmath>
#include <limits>

#include <fmt/core.h>

#include "libs/runtime/log.h"
#include "src/app/command_tables.h"
#include "src/app/process_flags.h"
#include "src/main_window/main_window.h"
#include "src/tray/main_tray.h"
#include "src/tray/tray_icons.h"

namespace vexa::app {
namespace {

constexpr std::string_view kUtilsTarget = "VEXA::tray::windows::utils";
constexpr std::string_view kPipTrayTarget = "VEXA::tray::windows::pip_tray";
constexpr std::string_view kVpnTrayTarget = "VEXA::tray::windows::vpn_tray";

// Converts without undefined behaviour, since casting a double outside the integer's range has no
// defined result. NaN is tested first because it would fail both range comparisons and reach the
// cast. 2.5 gives 3, -2.5 gives -3, and 3e9 is held at 2147483647.
std::int32_t saturating_round(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);  // halves away from zero
  if (r <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  if (r >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(r);
}

// The release of the same click arrives with another state and is ignored, so one click does not
// open the popup twice.
bool left_press(const shell::TrayEvent& event) {
  return event.kind == shell::TrayEvent::Kind::Click && event.button == "Left" &&
         event.state == shell::TrayEvent::ButtonState::Down;
}

// The icon's physical top-left point, none when the position came in logical units.
std::optional<std::pair<std::int32_t, std::int32_t>> physical_point(const shell::TrayEvent& event) {
  // The monitor look-up takes physical pixels, and no scale is at hand here to convert a logical
  // position.
  if (event.rect.units == shell::TrayIconRect::Units::Logical) return std::nullopt;
  return std::pair{saturating_round(event.rect.x), saturating_round(event.rect.y)};
}

enum class TrayTarget : std::uint8_t { Main, Pip, Other };

// Absent, null or "main": the main icon; "pip": the picture-in-picture icon; compared exactly.
std::expected<TrayTarget, std::string> tray_target(const shell::Invocation& inv) {
  // The outer result fails when the argument cannot be read; the inner optional is empty when
  // there is none. Hence one star below tests for presence and two stars reach the text. "Pip"
  // with a capital ends up as Other.
  auto target = shell::optional_arg<std::string>(inv, "target");
  if (!target) return std::unexpected(target.error());
  if (!*target || **target == "main") return TrayTarget::Main;
  if (**target == "pip") return TrayTarget::Pip;
  return TrayTarget::Other;
}

}  // namespace

// The popup's size is logical, so it is scaled before being taken from the physical corner. With a
// corner at (1920, 1080), height 520 and scale 1.5, x is 1920 - 480 = 1440 and y is 1080 - 780 =
// 300.
PopupPosition tray_popup_position(double right, double bottom, double height, double scale) {
  return PopupPosition{saturating_round(right - kTrayPopupWidth * scale), saturating_round(bottom - height * scale)};
}

std::optional<BottomCorner> get_bottom_corner(shell::Shell& shell, std::int32_t x, std::int32_t y) {
  auto monitor = shell.monitor_from_point(x, y);
  if (!monitor) {
    log::error(kUtilsTarget, "failed to get monitor info");
    return std::nullopt;
  }
  // The sums are made in 64 bits so that a large origin plus a size cannot overflow before being
  // held to 32 bits. A monitor at x -1920 with width 1920 has its right edge at 0.
  const auto right = static_cast<std::int64_t>(monitor->x) + monitor->width;
  const auto bottom = static_cast<std::int64_t>(monitor->y) + monitor->height;
  return BottomCorner{saturating_round(static_cast<double>(right)), saturating_round(static_cast<double>(bottom))};
}

void open_tray_popup(const MainWindowContext& windows, std::string_view label, double right, double bottom,
                     double height) {
  shell::Shell& shell = windows.shell;
  // The window must exist before its monitor can be asked for and its record moved.
  if (!get_or_create_window(windows, label, false, 0)) {
    log::warn(kUtilsTarget, "failed to open tray popup {}", label);
    return;
  }
  // Stays 1.0 when no monitor is reported, and the popup is placed all the same: for height 520
  // and a corner at (1920, 1080) that is (1600, 560).
  double scale = 1.0;
  if (auto monitor = shell.current_monitor(label)) {
    scale = monitor->scale;
  } else if (auto all = shell.monitors(); all && all->empty()) {
    // An empty monitor list is just a warning; a failed list, or one with monitors in it, makes
    // the missing current monitor an error.
    log::warn(kUtilsTarget, "tray popup {} has no current monitor", label);
  } else {
    log::error(kUtilsTarget, "failed to get current monitor for tray popup {}: {}", label, monitor.error().text);
  }
  const PopupPosition at = tray_popup_position(right, bottom, height, scale);
  auto moved = shell.update_window(label, [&](shell::WindowRecord& r) {
    r.x = at.x;
    r.y = at.y;
  });
  if (!moved) log::error(kUtilsTarget, "failed to position tray popup {}: {}", label, moved.error().text);
}

// The ids are those given to the items of the main tray menu; an id without a branch here is
// logged and has no other effect.
void handle_tray_menu_event(const MainWindowContext& windows, std::string_view item_id) {
  shell::Shell& shell = windows.shell;
  log::info(kUtilsTarget, "tray: menu event received: id={}", item_id);
  if (item_id == kOpenVexaItem) {
    if (!update_main_window_lifecycle(windows)) log::warn(kUtilsTarget, "open_vexa failed to open main window");
  } else if (item_id == kQuitVexaItem) {
    request_app_exit(shell);
  } else if (item_id == kOpenVpnTrayItem) {
    // (0, 0) lies on the primary monitor.
    if (auto corner = get_bottom_corner(shell, 0, 0))
      open_tray_popup(windows, kVpnTrayLabel, corner->right, corner->bottom, kVpnTrayPopupHeight);
    else
      log::warn(kUtilsTarget, "open_vpn_tray failed to get bottom corner");
  }
}

// The texts of one icon handler's lines.
struct IconHandlerTexts {
  // These are views, so the texts must live until open_popup_for_icon returns. Literals do, and
  // the VPN handler's formatted line is a local that outlasts the call.
  std::string_view target, received, not_physical, no_corner;
};

// Opens `label` at the corner of the monitor under the icon, on the left button's press only.
void open_popup_for_icon(const MainWindowContext& windows, const shell::TrayEvent& event, std::string_view label,
                         double height, const IconHandlerTexts& texts) {
  // Tested first, so other events neither log a line nor report a bad position.
  if (!left_press(event)) return;
  log::debug(texts.target, "{}", texts.received);
  auto point = physical_point(event);
  if (!point) {
    log::error(texts.target, "{}", texts.not_physical);
    return;
  }
  if (auto corner = get_bottom_corner(windows.shell, point->first, point->second))
    open_tray_popup(windows, label, corner->right, corner->bottom, height);
  else
    log::error(texts.target, "{}", texts.no_corner);
}

void handle_pip_tray_icon_event(const MainWindowContext& windows, const shell::TrayEvent& event) {
  open_popup_for_icon(windows, event, kPipControlsLabel, kPipControlsPopupHeight,
                      {kPipTrayTarget, "pip_tray: left click received", "pip_tray: tray position was not physical",
                       "pip_tray: failed to get bottom corner"});
}

void handle_vpn_tray_icon_event(const MainWindowContext& windows, const shell::TrayEvent& event) {
  const std::string received = fmt::format("vpn_tray: icon event received: button={} state={}", event.button,
                                           shell::tray_button_state_name(event.state));
  open_popup_for_icon(
      windows, event, kVpnTrayLabel, kVpnTrayPopupHeight,
      {kVpnTrayTarget, received, "position was not physical", "failed to get bottom corner in create_vpn_tray"});
}

// The commands' one look-up: the tray's context, taken at their entry.
void start_tray_app(shell::Invocation inv) {
  // The target is checked before the context is fetched, so a bad target is refused whether or not
  // a context is registered.
  auto target = tray_target(inv);
  if (!target) return inv.reject(target.error());
  if (*target == TrayTarget::Other) return inv.reject("invalid tray target");
  auto context = shell::state_arg<TrayContext>(inv, "tray");
  if (!context) return inv.reject(context.error());
  // The second argument chooses the picture-in-picture icon over the main one; the third is true
  // here and false in stop_tray_app.
  create_tray_apps(**context, *target == TrayTarget::Pip, true);
  inv.resolve_null();
}

void stop_tray_app(shell::Invocation inv) {
  auto target = tray_target(inv);
  if (!target) return inv.reject(target.error());
  if (*target == TrayTarget::Other) return inv.reject_value(json::Value(nullptr));
  auto context = shell::state_arg<TrayContext>(inv, "tray");
  if (!context) return inv.reject(context.error());
  create_tray_apps(**context, *target == TrayTarget::Pip, false);
  inv.resolve_null();
}

namespace {

// A later turn of the UI thread, where pre_update takes the tray lock too: a holder of the lock
// then never waits for the UI thread while the UI thread waits for the lock.
template <void (*Body)(shell::Invocation)>
void on_ui_later(shell::Invocation inv, shell::Shell* const& shell) {
  // The lambda takes inv by move, so this copy is what can still answer the caller if posting
  // fails. Once posted, the answer is left to Body.
  const shell::Invocation keep = inv;
  if (auto posted = shell->run_on_ui_later([inv = std::move(inv)] { Body(inv); }); !posted)
    keep.reject(posted.error().text);
}

// start has the signature of on_ui_later, whose template parameter fixes the body, so a plain
// function pointer is enough for each command.
struct TrayCommand {
  std::string_view name;
  void (*start)(shell::Invocation, shell::Shell* const&);
};
// Both the list of names and the dispatch read this table, so a new command needs one entry here
// and a larger array size.
constexpr std::array<TrayCommand, 2> kTrayCommands = {
    {{"start_tray_app", on_ui_later<start_tray_app>}, {"stop_tray_app", on_ui_later<stop_tray_app>}}};

// The state the commands take: the refusal of an invocation that cannot take it names it.
constexpr std::string_view kContextField = "tray";

}  // namespace

std::span<const std::string_view> tray_command_names() { return names_of<kTrayCommands>(); }

bool tray_command_group(shell::Invocation inv) {
  // The commands take their context themselves, on the UI thread; the group hands them the shell.
  return dispatch_group(
      kTrayCommands, kContextField, std::move(inv),
      [](const TrayCommand&, const shell::Invocation& i) -> std::expected<shell::Shell*, std::string> {
        // This step cannot fail; a missing tray context is reported later, by the command's body.
        return i.shell;
      });
}

CommandTable tray_command_table() { return {tray_command_names(), tray_command_group}; }

}  // namespace vexa::app
