#include "src/installed_apps/scanners/epic.h"

#include <cctype>
#include <chrono>

#include "libs/platform/file_system.h"
#include "libs/platform/registry.h"
#include "libs/runtime/white_space.h"
#include "src/installed_apps/classify/classify.h"
#include "src/installed_apps/env_util.h"
#include "src/installed_apps/launcher_metadata.h"
#include "src/installed_apps/scanners/walk.h"

namespace vexa::app::installed_apps {
namespace {

using platform::WinPath;

constexpr std::string_view kLauncherKey = "SOFTWARE\\WOW6432Node\\Epic Games\\EpicGamesLauncher";
constexpr std::string_view kDefaultManifests = "%ProgramData%\\Epic\\EpicGamesLauncher\\Data\\Manifests";

// Manifests are "*.item" in any ASCII case; ".item" alone (a leading dot only) has no extension.
bool is_manifest_name(const WinPath& path) { return has_extension(path, "item"); }

// One manifest of the scan; the walk state and emit target are the scan's.
void scan_manifest(const platform::Platform& platform, const ScannerContext& context, const WinPath& file,
                   WalkState& walk, EmitTarget& target) {
  auto& files = *platform.files;
  auto& d = target.diagnostics;
  auto bytes = files.read_file(file);
  if (!bytes) {
    record_scan_issue(d, "read_manifest(" + file.text() + ")", bytes.error());
    record_scan_io_error(file.text(), bytes.error(), d);
    return;
  }
  auto manifest = deserialize_epic_manifest(*bytes);
  if (!manifest) {
    record_scan_issue_str(d, "parse_manifest(" + file.text() + ")", manifest.error().text);
    d.count(RejectReason::Malformed);
    return;
  }
  if (manifest->is_incomplete_install || manifest->is_application == false ||
      !text::trim_white_space(manifest->main_game_catalog_item_id).empty()) {
    d.count(RejectReason::Filtered);
    return;
  }
  const std::string_view location = text::trim_white_space(manifest->install_location);
  if (location.empty()) {
    record_scan_issue_str(d, "manifest(" + file.text() + ")", "missing InstallLocation");
    d.count(RejectReason::Malformed);
    return;
  }
  const WinPath folder(location);
  if (auto meta = files.metadata(folder); !meta || !meta->is_directory) {
    d.count(RejectReason::NotFound);
    return;
  }
  const std::string label(text::trim_white_space(manifest->display_name));
  if (const auto launch = text::trim_white_space(manifest->launch_executable); !launch.empty()) {
    if (emit_known_executable(files, folder.join(launch), context.games_registry, label, target)) return;
  }
  shared_store_walk(files, folder, context.games_registry, walk, target, label);
}

}  // namespace

platform::WinResult<std::vector<std::string>> epic_install_locations(platform::FileSystem& files,
                                                                     const WinPath& folder) {
  auto listing = files.list_directory(folder);
  if (!listing) return std::unexpected(listing.error());
  std::vector<std::string> out;
  for (const auto& entry : *listing) {
    if (entry.is_directory) continue;
    const std::string_view name = entry.name;
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) continue;
    const std::string_view extension = name.substr(dot + 1);
    if (extension.size() != 4) continue;
    bool item = true;
    for (std::size_t i = 0; i < 4; ++i)
      item = item && std::tolower(static_cast<unsigned char>(extension[i])) == "item"[i];
    if (!item) continue;
    auto bytes = files.read_file(folder / entry.name);
    if (!bytes) continue;
    auto manifest = deserialize_epic_manifest(*bytes);
    if (!manifest) continue;
    if (manifest->is_application == false) continue;
    const std::string_view location = text::trim_white_space(manifest->install_location);
    if (!location.empty()) out.emplace_back(location);
  }
  return out;
}

std::vector<WinPath> epic_manifests_root(const platform::Platform& platform, const ScannerContext& context) {
  if (auto it = context.provider_overrides.find("epic"); it != context.provider_overrides.end()) return it->second;
  auto& registry = *platform.registry;
  if (auto key = registry.open_key(platform::RegistryKey::predefined(platform::PredefinedKey::LocalMachine),
                                   kLauncherKey, platform::reg::kKeyRead)) {
    if (auto text = platform::read_registry_text(registry, *key, "AppDataPath")) {
      if (auto path = expand_env_vars(platform, *text)) return {*path / "Manifests"};
    }
  }
  if (auto path = expand_env_vars(platform, kDefaultManifests)) return {*path};
  return {};
}

ProviderOutput scan_epic_games(const platform::Platform& platform, const ScannerContext& context) {
  const auto start = std::chrono::steady_clock::now();
  auto& files = *platform.files;
  WalkState walk;
  EmitTarget target;
  if (!context.games_registry.unavailable()) {
    for (const auto& folder : epic_manifests_root(platform, context)) {
      if (walk.cap_reached) break;
      auto& d = target.diagnostics;
      d.roots_examined.push_back(folder.text());
      auto entries = files.list_directory(folder);
      if (!entries) {
        if (is_not_found_error(entries.error())) continue;
        record_scan_issue(d, "read_dir(" + folder.text() + ")", entries.error());
        record_scan_io_error(folder.text(), entries.error(), d);
        continue;
      }
      for (const auto& entry : *entries) {
        if (walk.cap_reached) break;
        const WinPath file = folder / entry.name;
        if (!is_manifest_name(file)) continue;
        scan_manifest(platform, context, file, walk, target);
      }
    }
    if (walk.cap_reached) record_store_cap_reached(target.diagnostics, "epic");
  }
  ProviderOutput out;
  out.summary = finish_explicit_scan(std::move(target.diagnostics), "epic", kEpicScannerTarget, "Epic", start);
  out.candidates = std::move(target.candidates);
  return out;
}

std::vector<std::string> epic_catalog_keys(const platform::Platform& platform, const ScannerContext& context) {
  auto& files = *platform.files;
  std::vector<std::string> keys;
  for (const auto& folder : epic_manifests_root(platform, context)) {
    keys.push_back("epic:root:" + normalize_path_key(folder.text()));
    auto entries = files.list_directory(folder);
    if (!entries) continue;
    for (const auto& entry : *entries) {
      const WinPath file = folder / entry.name;
      if (!is_manifest_name(file)) continue;
      auto meta = files.metadata(file);
      if (!meta) continue;
      keys.push_back("epic:item:" + normalize_path_key(file.text()) + ":" +
                     std::to_string(unix_seconds(meta->last_write_time)) + ":" + std::to_string(meta->size));
    }
  }
  return keys;
}

}  // namespace vexa::app::installed_apps
