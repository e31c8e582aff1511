#pragma once
// The one bounded folder walk of the scanners, and the filter that drops helper executables
// (updaters, installers, crash reporters, redistributables, our own service, and anything inside
// an unfinished Ubisoft download). A walk never follows a reparse point, enters each canonical
// folder at most once per WalkState, stops at its depth and file cap, and records every problem in
// the calling provider's diagnostics instead of failing. Runs on the provider's thread.

#include <cstdint>
#include <limits>
#include <string>
#include <unordered_set>
#include <vector>

#include "libs/platform/file_system.h"
#include "libs/platform/win_path.h"
#include "src/installed_apps/diagnostics.h"

namespace vexa::app::installed_apps {

inline constexpr std::uint64_t kNoFileCap = std::numeric_limits<std::uint64_t>::max();

// The state of one walk, or of all walks of one provider scan that share it.
struct WalkState {
  std::unordered_set<std::string> visited;  // normalize_path_key of each folder entered (canonical when possible)
  std::uint64_t files_seen = 0;             // files met, executables or not
  bool cap_reached = false;                 // once set, every later walk with this state returns at once
};

// Reads `folder` down to `depth` levels (1 = the folder itself only), appending every ".exe" file
// to `out` in listing order.
void walk_directory(platform::FileSystem& files, const platform::WinPath& folder, unsigned depth, std::uint64_t cap,
                    WalkState& state, ProviderDiagnosticsBuilder& diagnostics, std::vector<platform::WinPath>& out);

// walk_directory with a fresh state; records "guarded_walk(<root>): file cap reached" (one other)
// when the cap stopped it.
[[nodiscard]] std::vector<platform::WinPath> guarded_walk(platform::FileSystem& files, const platform::WinPath& root,
                                                          unsigned max_depth, std::uint64_t cap,
                                                          ProviderDiagnosticsBuilder& diagnostics);

// The executables under `root` that are no helpers: each helper counts one filtered, each kept
// executable one accepted record.
[[nodiscard]] std::vector<platform::WinPath> walk_folder_executables(platform::FileSystem& files,
                                                                     const platform::WinPath& root, unsigned max_depth,
                                                                     ProviderDiagnosticsBuilder& diagnostics);

[[nodiscard]] bool exclude_helper_executable(platform::FileSystem& files, const platform::WinPath& path);
[[nodiscard]] bool is_pending_ubisoft_download(platform::FileSystem& files, const platform::WinPath& path);

}  // namespace vexa::app::installed_apps
