#pragma once
// Environment paths and drives for the scanners and their neighbours: expanding %NAME% references
// (`expand_env_vars`), the fixed drives (`fixed_drives`), telling a deleted file from one that is
// only unreachable (`is_definitely_missing`), and the monitored folders whose modification times
// validate the installed-apps disk cache (`collect_monitored_directories`). Nothing here fails its
// caller. Blocking; any thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/platform.h"
#include "libs/platform/win_path.h"
#include "src/installed_apps/launcher_metadata.h"

namespace vexa::app::installed_apps {

inline constexpr std::string_view kEnvUtilTarget = "VEXA::installed_apps::env_util";

// Trimmed, then expanded; nothing for an empty text or a failed expansion. Unset variables stay
// as written.
[[nodiscard]] std::optional<platform::WinPath> expand_env_vars(const platform::Platform& platform,
                                                               std::string_view text);
// The same result as text, for callers that keep the expansion unparsed.
[[nodiscard]] std::optional<std::string> expand_env_text(const platform::Platform& platform, std::string_view text);

// The manifest path fallback: the parent folder of `base` joined with the expansion of `path_text`
// (an absolute expansion replaces the parent); nothing when any piece is missing.
[[nodiscard]] std::optional<platform::WinPath> join_parent_with_expanded_path(
    const platform::Platform& platform, const std::optional<std::string>& path_text, const platform::WinPath& base);

// "C:\", "E:\", ... for every fixed drive, in letter order; other drives are skipped with a DEBUG
// line, an empty drive mask with a WARN line.
[[nodiscard]] std::vector<platform::WinPath> fixed_drives(const platform::Platform& platform);

// True only when the path is absolute, opening it reports "not found", and its nearest ancestor
// whose own attributes can be read is (following links) a folder.
[[nodiscard]] bool is_definitely_missing(platform::FileSystem& files, const platform::WinPath& path);

// The monitored folders: `explicit_directory_times` of the list when one is given, else the
// default set (C:\Pearlabyss and two levels below it, Program Files, the user's programs and
// roaming folders, both Start Menu program folders, XboxGames on each fixed drive, the Steam
// libraries' common folders).
[[nodiscard]] std::vector<MonitoredFolderTime> collect_monitored_directories(
    const platform::Platform& platform, const std::optional<std::vector<platform::WinPath>>& explicit_list);

// Appends the subfolders of `folder` down to depth - 1 levels, each followed by its own.
void collect_subdirectories(platform::FileSystem& files, std::vector<MonitoredFolderTime>& list,
                            const platform::WinPath& folder, unsigned depth);

// The "USERPROFILE" variable as a path, when set.
[[nodiscard]] std::optional<platform::WinPath> user_profile(const platform::Platform& platform);

}  // namespace vexa::app::installed_apps
