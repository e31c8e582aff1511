#pragma once
// The program's tray icons by id. Three exist: "main_tray_app" (the main tray with its menu),
// "vpn_tray_app" and "pip_tray_app"; they are not windows (their popups are the windows
// `vpn_tray` and `pip_controls`). While one of them exists an exit request is held back.
//
// The icons are kept here, as shared state `TrayIcons`, until the shell shows tray icons; the
// tray area then shows what this registry holds. Any thread.

#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "libs/shell/shell.h"

namespace vexa::app {

inline constexpr std::string_view kMainTrayAppId = "main_tray_app";
inline constexpr std::string_view kVpnTrayAppId = "vpn_tray_app";
inline constexpr std::string_view kPipTrayAppId = "pip_tray_app";

class TrayIcons {
 public:
  // False when the id exists already.
  bool add(std::string_view id);
  bool remove(std::string_view id);
  [[nodiscard]] bool contains(std::string_view id) const;

 private:
  mutable std::mutex mu_;
  std::set<std::string, std::less<>> ids_;
};

// create_tray_apps: with `create`, adds the main tray icon (pip false) or the picture-in-picture
// tray icon (pip true), skipping one that exists; without it removes that icon.
void create_tray_apps(shell::Shell& shell, bool pip, bool create);
// Under the tray lock: drops the main tray menu and removes "main_tray_app".
void remove_main_tray(shell::Shell& shell);
// Under the tray lock: removes the icon with that id.
void remove_tray_app(shell::Shell& shell, std::string_view id);

}  // namespace vexa::app
