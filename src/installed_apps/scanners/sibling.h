#pragma once
// The second-phase provider "sibling": looks next to what the other providers found. The folders
// of launcher executables and of Start Menu shortcut targets are walked three levels down (one
// 10000-file cap for the whole scan) and the executables there that the games catalogue knows are
// emitted; drive roots, Program Files and the Windows folder are never walked themselves. Runs
// after the first-phase providers, on their candidates. Log target
// VEXA::installed_apps::scanners::sibling. Blocking; any thread.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/platform.h"
#include "libs/platform/win_path.h"
#include "src/installed_apps/scanners/provider.h"

namespace vexa::app::installed_apps {

inline constexpr std::string_view kSiblingScannerTarget = "VEXA::installed_apps::scanners::sibling";

// One folder to walk, derived from one earlier candidate.
struct SiblingWalkRoot {
  platform::WinPath folder;
  std::optional<std::string> name;  // the shortcut's name, for folders of shortcut targets
  bool user_scope = false;          // copied from an executable candidate
};

// At most one root per candidate, in candidate order: the folder of an App or Executable whose
// file is a launcher executable, and the folder of every shortcut's target.
[[nodiscard]] std::vector<SiblingWalkRoot> sibling_walk_roots(std::span<const AppCandidate> earlier);

[[nodiscard]] ProviderOutput sibling_scan(const platform::Platform& platform, const ScannerContext& context,
                                          std::span<const AppCandidate> earlier);

}  // namespace vexa::app::installed_apps
