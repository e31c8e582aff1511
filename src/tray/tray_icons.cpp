#include "src/tray/tray_icons.h"

#include "libs/runtime/log.h"
#include "src/state/shared_state.h"

namespace vexa::app {
namespace {
constexpr std::string_view kTrayTarget = "VEXA::tray::windows";
}

bool TrayIcons::add(std::string_view id) {
  std::lock_guard lock(mu_);
  return ids_.emplace(id).second;
}

bool TrayIcons::remove(std::string_view id) {
  std::lock_guard lock(mu_);
  return ids_.erase(std::string(id)) > 0;
}

bool TrayIcons::contains(std::string_view id) const {
  std::lock_guard lock(mu_);
  return ids_.contains(id);
}

void create_tray_apps(shell::Shell& shell, bool pip, bool create) {
  auto icons = shell.state<TrayIcons>();
  auto lock = shell.state<TrayLock>();
  std::lock_guard guard(lock->mu);
  const std::string_view id = pip ? kPipTrayAppId : kMainTrayAppId;
  if (!create) {
    icons->remove(id);
    return;
  }
  if (!icons->add(id)) {
    log::info(kTrayTarget, "skipping duplicate tray create request for {}", id);
    return;
  }
  log::info(kTrayTarget, "tray icon {} created", id);
}

void remove_main_tray(shell::Shell& shell) {
  auto icons = shell.state<TrayIcons>();
  auto lock = shell.state<TrayLock>();
  std::lock_guard guard(lock->mu);
  if (auto menu = shell.try_state<MainTrayMenuState>()) {
    std::lock_guard menu_guard(menu->mu);
    menu->menu.reset();
  }
  icons->remove(kMainTrayAppId);
}

void remove_tray_app(shell::Shell& shell, std::string_view id) {
  auto icons = shell.state<TrayIcons>();
  auto lock = shell.state<TrayLock>();
  std::lock_guard guard(lock->mu);
  icons->remove(id);
}

}  // namespace vexa::app
