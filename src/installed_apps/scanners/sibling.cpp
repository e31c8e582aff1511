#include "src/installed_apps/scanners/sibling.h"

#include <algorithm>
#include <chrono>
#include <unordered_set>

#include "libs/platform/file_system.h"
#include "src/installed_apps/classify/classify.h"
#include "src/installed_apps/env_util.h"
#include "src/installed_apps/launcher_metadata.h"
#include "src/installed_apps/scanners/walk.h"

namespace vexa::app::installed_apps {
namespace {

using platform::WinPath;

constexpr unsigned kSiblingWalkDepth = 3;
constexpr std::uint64_t kSiblingFileCap = 10000;
constexpr std::string_view kExcludedVariables[] = {"%ProgramFiles%", "%ProgramFiles(x86)%", "%SystemRoot%"};

std::vector<std::string> excluded_keys(const platform::Platform& platform, const ScannerContext& context) {
  std::vector<std::string> keys;
  for (const auto& drive : context.fixed_drives) keys.push_back(normalize_path_key(drive.text()));
  for (const auto variable : kExcludedVariables)
    if (auto path = expand_env_vars(platform, variable)) keys.push_back(normalize_path_key(path->text()));
  return keys;
}

}  // namespace

std::vector<SiblingWalkRoot> sibling_walk_roots(std::span<const AppCandidate> earlier) {
  std::vector<SiblingWalkRoot> roots;
  for (const auto& candidate : earlier) {
    std::optional<SiblingWalkRoot> root;
    if (const auto* app = std::get_if<AppFind>(&candidate)) {
      const WinPath path(app->app.full_path);
      if (is_launcher_executable(path))
        if (auto parent = path.parent()) root = SiblingWalkRoot{*parent, std::nullopt, false};
    } else if (const auto* shortcut = std::get_if<ShortcutFind>(&candidate)) {
      if (auto parent = shortcut->target.parent()) root = SiblingWalkRoot{*parent, shortcut->name, false};
    } else if (const auto* exe = std::get_if<ExecutableFind>(&candidate)) {
      if (is_launcher_executable(exe->path))
        if (auto parent = exe->path.parent()) root = SiblingWalkRoot{*parent, std::nullopt, exe->user_scope};
    }
    if (root) roots.push_back(std::move(*root));
  }
  return roots;
}

ProviderOutput sibling_scan(const platform::Platform& platform, const ScannerContext& context,
                            std::span<const AppCandidate> earlier) {
  const auto start = std::chrono::steady_clock::now();
  auto& files = *platform.files;
  ProviderDiagnosticsBuilder d;
  std::vector<AppCandidate> candidates;
  if (!context.games_registry.unavailable()) {
    const auto excluded = excluded_keys(platform, context);
    WalkState walk;
    std::unordered_set<std::string> walked;
    for (const auto& root : sibling_walk_roots(earlier)) {
      if (walk.cap_reached) break;
      if (std::ranges::find(excluded, normalize_path_key(root.folder.text())) != excluded.end()) {
        d.roots_examined.push_back(root.folder.text());
        d.count(RejectReason::Filtered);
        continue;
      }
      if (!walked.insert(canonical_path_key(files, root.folder).key).second) continue;
      std::vector<WinPath> found;
      walk_directory(files, root.folder, kSiblingWalkDepth, kSiblingFileCap, walk, d, found);
      std::vector<WinPath> kept;
      for (auto& file : found) {
        if (is_launcher_executable(file)) {
          d.count(RejectReason::Filtered);
        } else if (catalog_accepts(context.games_registry, false, file)) {
          ++d.records_accepted;
          kept.push_back(std::move(file));
        } else {
          d.count(RejectReason::CatalogMiss);
        }
      }
      for (auto& file : kept) {
        if (!root.name) {
          candidates.push_back(ExecutableFind{std::move(file), root.user_scope});
        } else if (auto app = app_from_named_path(files, *root.name, file)) {
          candidates.push_back(AppFind{std::move(*app)});
        }
      }
    }
    if (walk.cap_reached) record_store_cap_reached(d, "sibling");
  }
  ProviderOutput out;
  out.summary = finish_explicit_scan(std::move(d), "sibling", kSiblingScannerTarget, "Sibling", start);
  out.candidates = std::move(candidates);
  return out;
}

}  // namespace vexa::app::installed_apps
