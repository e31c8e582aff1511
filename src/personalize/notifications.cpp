#include "src/personalize/notifications.h"

#include <limits>
#include <thread>

#include "libs/platform/shell_settings.h"
#include "libs/runtime/log.h"
#include "src/personalize/customize_error.h"

namespace vexa::app::personalize {
namespace {

constexpr std::string_view kPolicy = "Policy";
constexpr std::string_view kTraySettings = "TraySettings";
constexpr std::string_view kShell = "Shell";
constexpr std::string_view kWindows = "Windows";
constexpr std::string_view kImmersiveColorSet = "ImmersiveColorSet";
constexpr std::string_view kAccessibility = "Accessibility";
constexpr std::string_view kWindowsUpdate = "WindowsUpdate";

bool is_icon_desktop_key(std::string_view key) {
  return key.starts_with("desktop.") && key != "desktop.controlPanelView";
}

std::uint64_t advance(std::uint64_t v) { return v == std::numeric_limits<std::uint64_t>::max() ? v : v + 1; }

}  // namespace

void collect_change_notifications(SettingChangeNotifications& set, std::string_view key) {
  set.areas.insert({kPolicy, kTraySettings, kShell, kWindows});
  if (key.starts_with("look.")) {
    set.areas.insert({kImmersiveColorSet, kAccessibility});
  } else if (key == "display.nightLight" || key == "display.nightLightStrength") {
    set.areas.insert(kImmersiveColorSet);
  } else if (key == "system.delayFeatureUpdates" || key == "system.blockAutoRestart") {
    set.areas.insert(kWindowsUpdate);
  }
  if (key == "explorer.hiddenFiles" || key == "explorer.compactView" || key == "explorer.showGallery" ||
      key == "explorer.showAllFolders" || key == "explorer.showThumbnails" || key == "explorer.showHome" ||
      is_icon_desktop_key(key))
    set.association_changed = true;
  if (key == "look.darkWindows" || key == "start.recommendedSection" || key == "explorer.classicContextMenu" ||
      is_icon_desktop_key(key))
    set.explorer_restart = true;
}

void broadcast_setting_changes(const platform::Platform& p, const SettingChangeNotifications& set) {
  if (!p.shell_settings) return;
  for (auto area : set.areas) p.shell_settings->broadcast_setting_change(area, kBroadcastTimeout);
  if (set.association_changed) p.shell_settings->notify_association_changed();
}

void ExplorerRestartSchedule::schedule(ExplorerRestart restart, std::chrono::milliseconds delay) {
  std::uint64_t mine = 0;
  {
    std::lock_guard lock(mu_);
    mine = advance(generation_.value_or(0));
    generation_ = mine;
  }
  std::thread([self = shared_from_this(), mine, delay, restart = std::move(restart)] {
    std::this_thread::sleep_for(delay);
    {
      std::lock_guard lock(self->mu_);
      if (self->generation_ != mine) return;
    }
    if (auto done = restart(); !done) log::warn(kWindowsTarget, "Explorer restart skipped: {}", done.error());
  }).detach();
}

void ExplorerRestartSchedule::supersede() {
  std::lock_guard lock(mu_);
  if (generation_) generation_ = advance(*generation_);
}

std::uint64_t ExplorerRestartSchedule::generation() {
  std::lock_guard lock(mu_);
  return generation_.value_or(0);
}

}  // namespace vexa::app::personalize
