#pragma once
// The program's tray icons, by id: "main_tray_app" (the main icon, with the live rows of its
// menu), "pip_tray_app" (picture-in-picture) and "vpn_tray_app" (while a user is signed in and the
// option `vpnTray` allows it). They are the shell's tray icons, not windows: their popups are the
// windows `vpn_tray` and `pip_controls`. While one of them exists an exit request is held back.
//
// Owners of state never touch the tray: after a change the tray shows they call
// `request_tray_refresh`; the tray actor (tray_actor.h) reads the state and hands a `TrayUpdate`
// to the UI thread, where `apply_tray_update` brings the VPN icon and the main menu's rows in line.
//
// Locks: `TrayLock` serialises creating and removing the main and picture-in-picture icons;
// `MainTrayMenuState` is taken after it when both are needed. The VPN icon is created and removed
// on the UI thread only, without `TrayLock`.

#include <cstdint>
#include <optional>
#include <string_view>

#include "libs/runtime/cancellation.h"
#include "libs/runtime/channel.h"
#include "libs/shell/shell.h"
#include "src/main_window/main_window.h"
#include "src/state/tray_refresh.h"
#include "src/tray/main_tray.h"
#include "src/tray/tray_context.h"

namespace vexa::app {

inline constexpr std::string_view kMainTrayAppId = "main_tray_app";
inline constexpr std::string_view kVpnTrayAppId = "vpn_tray_app";
inline constexpr std::string_view kPipTrayAppId = "pip_tray_app";
inline constexpr std::string_view kVpnTrayLabel = "vpn_tray";
inline constexpr std::string_view kPipControlsLabel = "pip_controls";

// With `enable`, adds the main icon (pip false) or the picture-in-picture icon (pip true),
// skipping one that exists; without it removes that icon. Failures are logged.
void create_tray_apps(const TrayContext& context, bool pip, bool enable);
// Under the tray lock: drops the stored main menu (the generation stays) and removes "main_tray_app".
void remove_main_tray(const TrayContext& context);
// Under the tray lock: removes the icon with that id, when it exists.
void remove_tray_app(const TrayContext& context, std::string_view id);
// True while one of the three tray icons exists.
[[nodiscard]] bool any_tray_app_exists(shell::Shell& shell);
// `request_tray_refresh` (the areas' way to ask for a fresh pass) is the low layer's
// (src/state/tray_refresh.h).

// What the VPN icon is: 0 no user, 1 switched off by `vpnTray`, 2 shown, 3 wanted but its creation
// failed. The actor starts with NotApplied, which equals none of them.
enum class VpnTrayState : std::uint8_t { SignedOut = 0, Disabled = 1, Shown = 2, Failed = 3, NotApplied = 255 };

// Rows shown by the menu of one menu generation.
struct AppliedTrayRows {
  TraySnapshot rows;
  std::uint64_t menu_generation = 0;
};

struct TrayUpdateResult {
  VpnTrayState vpn_tray = VpnTrayState::NotApplied;
  std::optional<AppliedTrayRows> applied;  // the rows now shown, when rows were applied
};

struct TrayUpdate {
  std::shared_ptr<const TrayContext> context;
  TraySnapshot snapshot;
  std::optional<AppliedTrayRows> current;  // what the menu shows now; none: leave the rows alone
  runtime::CancellationToken token;
  runtime::Sender<TrayUpdateResult> reply;  // one answer; dropped without one when the update is dropped
  VpnTrayState vpn_tray = VpnTrayState::NotApplied;
};

// On the UI thread: brings the VPN icon in line with the sign-in and `vpnTray`, then the rows.
void apply_tray_update(TrayUpdate update);

// Routes the icons' clicks and menu choices to their handlers (tray_handlers.h), which open the
// main window and the popups through `windows`; once, at setup.
void listen_tray_events(std::shared_ptr<const MainWindowContext> windows);

// Every window's events: a tray popup closes on every second loss of focus; a destroyed window's
// VPN pollers are dropped. Installed once at start-up.
void handle_window_event(const TrayContext& context, const shell::WindowEvent& event);
void listen_window_events(std::shared_ptr<const TrayContext> context);

}  // namespace vexa::app
