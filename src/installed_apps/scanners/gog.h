#pragma once
// The provider "gog": games installed through GOG, from the per-game keys under
// SOFTWARE\GOG.com\Games (HKLM's 32-bit view, then HKCU). Each install folder's
// "goggame-<id>.info" must not name another game id; the registry's executable is emitted when the
// games catalogue knows it, otherwise a bounded walk of the install folder finds the catalogued
// executables. `scan_gog_registry` also serves the disk-usage scanner. Log target
// VEXA::installed_apps::scanners::gog. Blocking; any thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/platform.h"
#include "libs/platform/registry.h"
#include "libs/platform/win_path.h"
#include "src/installed_apps/diagnostics.h"
#include "src/installed_apps/scanners/provider.h"

namespace vexa::app::installed_apps {

inline constexpr std::string_view kGogScannerTarget = "VEXA::installed_apps::scanners::gog";

struct GogRegistryEntry {
  std::string id;                         // the subkey name as enumerated
  std::optional<platform::WinPath> path;  // "path", expanded
  std::optional<platform::WinPath> exe;   // "exe", expanded
  std::optional<std::string> name;        // "gameName", else "displayName"
};

// Every entry of both hives, HKLM (32-bit view) first, in enumeration order; problems land in
// `diagnostics`.
[[nodiscard]] std::vector<GogRegistryEntry> scan_gog_registry(const platform::Platform& platform,
                                                              ProviderDiagnosticsBuilder& diagnostics);
// One game's subkey of the open "Games" key; the error is that of opening the subkey.
[[nodiscard]] platform::WinResult<GogRegistryEntry> read_gog_registry_entry(const platform::Platform& platform,
                                                                            const platform::RegistryKey& games,
                                                                            std::uint32_t access,
                                                                            std::string_view name);

// "gameId" of a game-info document: a text, or a non-negative integer in decimal; nothing for a
// document that is not JSON, not an object, or whose "gameId" is missing or of another type.
[[nodiscard]] std::optional<std::string> gog_game_info_id(std::span<const std::uint8_t> bytes);

[[nodiscard]] ProviderOutput scan_gog_games(const platform::Platform& platform, const ScannerContext& context);
// "gog:root:<label>:lastwrite:<filetime>" per readable hive and
// "gog:entry:<id>:path=<key>:exe=<key>:name=<name>" per readable entry, sorted.
[[nodiscard]] std::vector<std::string> gog_catalog_keys(const platform::Platform& platform,
                                                        const ScannerContext& context);

}  // namespace vexa::app::installed_apps
