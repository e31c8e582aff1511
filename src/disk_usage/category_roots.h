#pragma once
// Which folders stand for which kind of content, built once per scan before the walk: the game
// install folders the launchers name (`collect_game_roots`) and the category map of the user's
// known folders, the temporary folder, driver shader caches, the games and a few folders of the
// drive root (`build_category_roots`). Registration order matters: the first category given for a
// key stays. Neither fails: a source that yields nothing leaves its roots out. Blocking (files and
// registry); the scan thread.

#include <string>
#include <vector>

#include "libs/platform/platform.h"
#include "libs/platform/win_path.h"
#include "src/disk_usage/snapshot.h"

namespace vexa::app::disk_usage {

[[nodiscard]] std::vector<std::string> collect_game_roots(const platform::Platform& platform, std::string_view root);

[[nodiscard]] CategoryMap build_category_roots(const platform::Platform& platform, std::string_view root,
                                               bool on_system_drive, const std::optional<platform::WinPath>& temp,
                                               const std::vector<std::string>& game_roots);

}  // namespace vexa::app::disk_usage
