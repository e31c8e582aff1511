#pragma once
// Steam: where it is installed (`steam_install_dir`), which library folders its
// "libraryfolders.vdf" lists (`read_vdf`), and the provider "steam_libraries", which walks every
// game folder under each library's "steamapps\common" for executables. Log target
// VEXA::installed_apps::scanners::steam. No state between calls; blocking; any thread.

#include <optional>
#include <string_view>
#include <vector>

#include "libs/platform/platform.h"
#include "libs/platform/registry.h"
#include "libs/platform/win_path.h"
#include "src/installed_apps/diagnostics.h"
#include "src/installed_apps/scanners/provider.h"

namespace vexa::app::installed_apps {

inline constexpr std::string_view kSteamTarget = "VEXA::installed_apps::scanners::steam";

// The folder a registry text value names (environment references expanded), when it exists as a
// folder. Failures to open the key or read the value are issues ("open_subkey(...)",
// "get_value(...)") counted by kind; an unexpandable text counts malformed, a missing folder
// not_found.
[[nodiscard]] std::optional<platform::WinPath> registry_dir_value(const platform::Platform& platform,
                                                                  platform::PredefinedKey hive, std::string_view subkey,
                                                                  std::string_view value_name,
                                                                  ProviderDiagnosticsBuilder& diagnostics);

// HKCU SteamPath, then HKLM (WOW6432Node) InstallPath, then "%ProgramFiles(x86)%\Steam".
[[nodiscard]] std::optional<platform::WinPath> steam_install_dir(const platform::Platform& platform,
                                                                 ProviderDiagnosticsBuilder& diagnostics);

// The "path" values at any depth of the first top-level block, unescaped ("\\" -> "\"), first
// appearance kept among values equal after Unicode lower-casing. Tolerant and iterative: never
// fails, whatever the nesting.
[[nodiscard]] std::vector<platform::WinPath> read_vdf(std::string_view text);

[[nodiscard]] ProviderOutput scan_steam_libraries(const platform::Platform& platform, const ScannerContext& context);

}  // namespace vexa::app::installed_apps
