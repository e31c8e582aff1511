#include "src/installed_apps/scanners/gog.h"

#include <algorithm>
#include <chrono>

#include <nlohmann/json.hpp>

#include "libs/platform/file_system.h"
#include "libs/runtime/unicode_lower.h"
#include "libs/runtime/white_space.h"
#include "src/installed_apps/classify/classify.h"
#include "src/installed_apps/env_util.h"
#include "src/installed_apps/scanners/walk.h"

namespace vexa::app::installed_apps {
namespace {

using platform::PredefinedKey;
using platform::WinPath;

constexpr std::string_view kGamesKey = "SOFTWARE\\GOG.com\\Games";

struct GogHive {
  PredefinedKey hive;
  std::uint32_t access;
  std::string_view label;
};
constexpr GogHive kGogHives[] = {
    {PredefinedKey::LocalMachine, platform::reg::kKeyRead | platform::reg::kKeyWow64_32Key, "HKLM"},
    {PredefinedKey::CurrentUser, platform::reg::kKeyRead, "HKCU"},
};

std::string root_label(const GogHive& hive) { return std::string(hive.label) + "\\" + std::string(kGamesKey); }

platform::WinResult<platform::RegistryKey> open_games_key(platform::Registry& registry, const GogHive& hive) {
  return registry.open_key(platform::RegistryKey::predefined(hive.hive), kGamesKey, hive.access);
}

std::optional<WinPath> read_expanded(const platform::Platform& platform, const platform::RegistryKey& key,
                                     std::string_view name) {
  auto text = read_registry_string(*platform.registry, key, name);
  if (!text) return std::nullopt;
  return expand_env_vars(platform, *text);
}

}  // namespace

std::optional<std::string> gog_game_info_id(std::span<const std::uint8_t> bytes) {
  const auto doc = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  const auto it = doc.find("gameId");
  if (it == doc.end()) return std::nullopt;
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number_unsigned()) return std::to_string(it->get<std::uint64_t>());
  return std::nullopt;
}

platform::WinResult<GogRegistryEntry> read_gog_registry_entry(const platform::Platform& platform,
                                                              const platform::RegistryKey& games, std::uint32_t access,
                                                              std::string_view name) {
  auto key = platform.registry->open_key(games, name, access);
  if (!key) return std::unexpected(key.error());
  GogRegistryEntry entry;
  entry.id = std::string(name);
  entry.path = read_expanded(platform, *key, "path");
  entry.exe = read_expanded(platform, *key, "exe");
  entry.name = read_registry_string(*platform.registry, *key, "gameName");
  if (!entry.name) entry.name = read_registry_string(*platform.registry, *key, "displayName");
  return entry;
}

std::vector<GogRegistryEntry> scan_gog_registry(const platform::Platform& platform,
                                                ProviderDiagnosticsBuilder& diagnostics) {
  std::vector<GogRegistryEntry> entries;
  for (const auto& hive : kGogHives) {
    const std::string label = root_label(hive);
    diagnostics.roots_examined.push_back(label);
    auto games = open_games_key(*platform.registry, hive);
    if (!games) {
      if (is_not_found_error(games.error())) continue;
      record_scan_issue(diagnostics, "open_subkey(" + label + ")", games.error());
      record_scan_io_error(label, games.error(), diagnostics);
      continue;
    }
    const auto names = enumerate_subkey_names(*platform.registry, *games, [&](platform::WinError error) {
      record_scan_issue(diagnostics, "enum_keys(" + label + ")", error);
      count_io_error(diagnostics, error);
    });
    for (const auto& name : names) {
      auto entry = read_gog_registry_entry(platform, *games, hive.access, name);
      if (!entry) {
        record_scan_issue(diagnostics, "open_subkey(" + label + "\\" + name + ")", entry.error());
        record_scan_io_error(label + "\\" + name, entry.error(), diagnostics);
        continue;
      }
      entries.push_back(std::move(*entry));
    }
  }
  return entries;
}

ProviderOutput scan_gog_games(const platform::Platform& platform, const ScannerContext& context) {
  const auto start = std::chrono::steady_clock::now();
  auto& files = *platform.files;
  WalkState walk;
  EmitTarget target;
  if (!context.games_registry.unavailable()) {
    const auto entries = scan_gog_registry(platform, target.diagnostics);
    bool cap_recorded = false;
    for (const auto& entry : entries) {
      auto& d = target.diagnostics;
      if (walk.cap_reached) {
        record_store_cap_reached(d, "gog");
        cap_recorded = true;
        break;
      }
      if (!entry.path) {
        record_scan_issue_str(d, "gog_entry(" + entry.id + ")", "missing install path");
        d.count(RejectReason::Malformed);
        continue;
      }
      const WinPath& folder = *entry.path;
      if (auto meta = files.metadata(folder); !meta || !meta->is_directory) {
        d.count(RejectReason::NotFound);
        continue;
      }
      const WinPath info_file = folder / ("goggame-" + entry.id + ".info");
      if (auto meta = files.metadata(info_file); meta && !meta->is_directory) {
        auto bytes = files.read_file(info_file);
        if (!bytes) {
          record_scan_issue(d, "read_goggame_info(" + info_file.text() + ")", bytes.error());
        } else if (auto found = gog_game_info_id(*bytes); found && *found != entry.id) {
          record_scan_issue_str(
              d, "goggame_info(" + info_file.text() + "): gameId " + *found + " does not match registry id " + entry.id,
              "id mismatch");
          d.count(RejectReason::Malformed);
          continue;
        }
      }
      const std::string label(entry.name ? text::trim_white_space(*entry.name) : std::string_view());
      if (entry.exe) {
        if (emit_known_executable(files, folder.join(*entry.exe), context.games_registry, label, target)) continue;
      }
      shared_store_walk(files, folder, context.games_registry, walk, target, label);
    }
    if (walk.cap_reached && !cap_recorded) record_store_cap_reached(target.diagnostics, "gog");
  }
  ProviderOutput out;
  out.summary = finish_explicit_scan(std::move(target.diagnostics), "gog", kGogScannerTarget, "GOG", start);
  out.candidates = std::move(target.candidates);
  return out;
}

std::vector<std::string> gog_catalog_keys(const platform::Platform& platform, const ScannerContext&) {
  std::vector<std::string> keys;
  for (const auto& hive : kGogHives) {
    const std::string label = root_label(hive);
    auto games = open_games_key(*platform.registry, hive);
    if (!games) continue;
    if (auto info = platform.registry->query_info_key(*games))
      keys.push_back("gog:root:" + label + ":lastwrite:" + std::to_string(info->last_write_filetime));
    for (const auto& name : enumerate_subkey_names(*platform.registry, *games, [](platform::WinError) {})) {
      auto entry = read_gog_registry_entry(platform, *games, hive.access, name);
      if (!entry) continue;
      keys.push_back("gog:entry:" + unicode_lower(entry->id) +
                     ":path=" + (entry->path ? normalize_path_key(entry->path->text()) : std::string()) +
                     ":exe=" + (entry->exe ? normalize_path_key(entry->exe->text()) : std::string()) +
                     ":name=" + entry->name.value_or(std::string()));
    }
  }
  std::stable_sort(keys.begin(), keys.end());
  return keys;
}

}  // namespace vexa::app::installed_apps
