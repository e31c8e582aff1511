#include "src/tray/tray_icons.h"

#include "libs/runtime/log.h"
#include "src/shutdown/run_events.h"
#include "src/state/shared_state.h"
#include "src/tray/main_window.h"

namespace vexa::app {
namespace {

constexpr std::string_view kTrayTarget = "VEXA::tray::windows";
constexpr std::string_view kOpenItem = "open";
constexpr std::string_view kQuitItem = "quit";

// A plain 16x16 mark in the product's blue.
shell::TrayImage tray_image() {
  shell::TrayImage image;
  image.width = 16;
  image.height = 16;
  for (int i = 0; i < 16 * 16; ++i) image.rgba.insert(image.rgba.end(), {0x1e, 0x87, 0xe3, 0xff});
  return image;
}

shell::TrayIcon tray_icon(const shell::Shell& shell, std::string_view id) {
  shell::TrayIcon tray;
  tray.id = std::string(id);
  tray.icon = shell.context().default_window_icon.value_or(tray_image());
  tray.tooltip = "VEXA";
  tray.title = "VEXA";
  if (id == kMainTrayAppId) {
    tray.menu.push_back(shell::TrayMenuItem{std::string(kOpenItem), "Open VEXA"});
    tray.menu.push_back(shell::TrayMenuItem{std::string(kQuitItem), "Quit VEXA"});
  }
  return tray;
}

}  // namespace

void create_tray_apps(shell::Shell& shell, bool pip, bool create) {
  auto lock = shell.state<TrayLock>();
  std::lock_guard guard(lock->mu);
  const std::string_view id = pip ? kPipTrayAppId : kMainTrayAppId;
  if (!create) {
    (void)shell.remove_tray(id);
    return;
  }
  if (shell.tray(id)) {
    log::info(kTrayTarget, "skipping duplicate tray create request for {}", id);
    return;
  }
  if (auto created = shell.create_tray(tray_icon(shell, id)); !created)
    log::error(kTrayTarget, "failed to create tray icon {}: {}", id, created.error().text);
  else
    log::info(kTrayTarget, "tray icon {} created", id);
}

void remove_main_tray(shell::Shell& shell) {
  auto lock = shell.state<TrayLock>();
  std::lock_guard guard(lock->mu);
  if (auto menu = shell.try_state<MainTrayMenuState>()) {
    std::lock_guard menu_guard(menu->mu);
    menu->menu.reset();
  }
  (void)shell.remove_tray(kMainTrayAppId);
}

void remove_tray_app(shell::Shell& shell, std::string_view id) {
  auto lock = shell.state<TrayLock>();
  std::lock_guard guard(lock->mu);
  (void)shell.remove_tray(id);
}

bool any_tray_app_exists(shell::Shell& shell) {
  for (auto id : {kMainTrayAppId, kVpnTrayAppId, kPipTrayAppId})
    if (shell.tray(id)) return true;
  return false;
}

void listen_tray_events(shell::Shell& shell) {
  shell.on_tray_event([&shell](const shell::TrayEvent& event) {
    if (event.tray_id != kMainTrayAppId || event.kind != shell::TrayEvent::Kind::MenuItem) return;
    if (event.item_id == kQuitItem) {
      request_app_exit(shell);
    } else if (event.item_id == kOpenItem) {
      if (auto opened = update_main_window_lifecycle(shell); !opened)
        log::warn("VEXA::tray::windows", "failed to open main window {}", opened.error());
    }
  });
}

}  // namespace vexa::app
