#pragma once
// The program's tray icons, by id: "main_tray_app" (the main tray with its menu), "vpn_tray_app"
// and "pip_tray_app". They are the shell's tray icons, not windows (their popups are the windows
// `vpn_tray` and `pip_controls`); while one of them exists an exit request is held back.
//
// Until the tray area exists the main tray carries a minimal menu: open the main window, quit.

#include <string_view>

#include "libs/shell/shell.h"

namespace vexa::app {

inline constexpr std::string_view kMainTrayAppId = "main_tray_app";
inline constexpr std::string_view kVpnTrayAppId = "vpn_tray_app";
inline constexpr std::string_view kPipTrayAppId = "pip_tray_app";

// create_tray_apps: with `create`, adds the main tray icon (pip false) or the picture-in-picture
// tray icon (pip true), skipping one that exists; without it removes that icon.
void create_tray_apps(shell::Shell& shell, bool pip, bool create);
// Under the tray lock: drops the main tray menu and removes "main_tray_app".
void remove_main_tray(shell::Shell& shell);
// Under the tray lock: removes the icon with that id.
void remove_tray_app(shell::Shell& shell, std::string_view id);
// True while one of the three tray icons exists.
[[nodiscard]] bool any_tray_app_exists(shell::Shell& shell);
// Answers the main tray's menu (open, quit); installed once with the setup.
void listen_tray_events(shell::Shell& shell);

}  // namespace vexa::app
