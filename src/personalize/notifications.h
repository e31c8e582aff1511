#pragma once
// Telling Windows that settings changed. A written value does not reach running programs by
// itself: after a change the program broadcasts WM_SETTINGCHANGE with the areas the setting
// belongs to, sends the shell's association-changed notification for some Explorer settings, and
// for a few settings restarts Explorer.
//
// The single-setting commands schedule that restart 500 ms after their broadcast; a newer request
// (or an immediate restart) supersedes a pending one through the generation counter of the
// program's `ExplorerRestartSchedule`, so a burst of changes restarts Explorer once. Broadcasts
// and restarts block: callers run them on the blocking pool or a thread of their own.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "libs/platform/platform.h"

namespace vexa::app::personalize {

inline constexpr std::chrono::milliseconds kBroadcastTimeout{1000};
inline constexpr std::chrono::milliseconds kExplorerRestartDelay{500};

struct SettingChangeNotifications {
  std::set<std::string_view> areas;  // ascending byte order; the texts are the program's constants
  bool association_changed = false;
  bool explorer_restart = false;
};

void collect_change_notifications(SettingChangeNotifications& set, std::string_view key);
// Each area once, ascending, then SHChangeNotify when the flag is set.
void broadcast_setting_changes(const platform::Platform& p, const SettingChangeNotifications& set);

// The restart of Explorer that the delayed restart runs; an error text when it fails.
using ExplorerRestart = std::function<std::expected<void, std::string>()>;

// The delayed restarts of Explorer and their generation. One for the program, made by the setup
// and taken from the shared state by the personalise commands that schedule or supersede a
// restart; every request must meet the same counter for a newer one to supersede an older one.
// Always held by a `std::shared_ptr`: a pending restart's thread holds the schedule until its wait
// ends. Any thread.
class ExplorerRestartSchedule : public std::enable_shared_from_this<ExplorerRestartSchedule> {
 public:
  // Advances the generation and starts a detached thread that waits `delay` and restarts Explorer
  // when no newer request came meanwhile.
  void schedule(ExplorerRestart restart, std::chrono::milliseconds delay = kExplorerRestartDelay);
  // Advances the generation (when it exists) so that a pending delayed restart does nothing.
  void supersede();
  [[nodiscard]] std::uint64_t generation();

 private:
  std::mutex mu_;
  // Created by the first scheduled restart; superseding never creates it.
  std::optional<std::uint64_t> generation_;  // guarded by mu_
};

}  // namespace vexa::app::personalize
