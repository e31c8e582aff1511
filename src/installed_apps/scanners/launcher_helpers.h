#pragma once
// The launcher-helper providers "ea" and "ubisoft": launchers whose only useful record is where
// their games are installed. Each is one static LauncherHelperProvider record naming its root
// list (`list_ea_roots`, `list_ubisoft_roots`); the shared scan walks every absolute root once
// (shallowest first, depth 5, 10000 files per root) and emits the executables the games catalogue
// knows. Also the publisher walk of the machine's uninstall entries (`list_ea_roots`,
// `list_blizzard_uninstall_entries`, the latter for Battle.net and disk usage). Log target
// VEXA::installed_apps::scanners::launcher_helpers. Blocking; any thread; the records are immutable.

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/platform.h"
#include "libs/platform/win_path.h"
#include "src/installed_apps/diagnostics.h"
#include "src/installed_apps/scanners/provider.h"

namespace vexa::app::installed_apps {

inline constexpr std::string_view kLauncherHelpersTarget = "VEXA::installed_apps::scanners::launcher_helpers";

// One install folder a launcher reports, with its title (may be empty).
struct LauncherRoot {
  platform::WinPath root;
  std::string label;
};

using ListRoots = std::vector<LauncherRoot> (*)(const platform::Platform& platform,
                                                ProviderDiagnosticsBuilder& diagnostics);

struct LauncherHelperProvider {
  std::string_view name;
  ListRoots list_roots;
  std::chrono::seconds budget;
};

// "ea" (list_ea_roots, 20 s) and "ubisoft" (list_ubisoft_roots, 20 s).
[[nodiscard]] std::span<const LauncherHelperProvider> launcher_helper_providers();
[[nodiscard]] const LauncherHelperProvider* find_launcher_helper_provider(std::string_view name);

[[nodiscard]] ProviderOutput launcher_helper_scan(const LauncherHelperProvider& provider,
                                                  const platform::Platform& platform, const ScannerContext& context);
// "<name>:root:<root key>:<label>" per listed root, then "launcher-exe-v2:<name>:<path>" per
// executable a scan of those roots emits (none while the catalogue is unavailable).
[[nodiscard]] std::vector<std::string> launcher_helper_catalog_keys(const LauncherHelperProvider& provider,
                                                                    const platform::Platform& platform,
                                                                    const ScannerContext& context);

// Uninstall entries (HKLM native view, then the 32-bit view) whose publisher holds "electronic
// arts": the expanded install location, labelled with the display name.
[[nodiscard]] std::vector<LauncherRoot> list_ea_roots(const platform::Platform& platform,
                                                      ProviderDiagnosticsBuilder& diagnostics);

struct PublisherUninstallEntry {
  std::optional<platform::WinPath> install_location;  // expanded
  std::optional<std::string> display_name;
};
// The same walk for the publishers "blizzard" and "battle.net"; entries without either value stay.
[[nodiscard]] std::vector<PublisherUninstallEntry> list_blizzard_uninstall_entries(
    const platform::Platform& platform, ProviderDiagnosticsBuilder& diagnostics);

// Every game under HKLM\SOFTWARE\Ubisoft\Launcher\Installs (32-bit view) with an "InstallDir",
// "/" turned into "\", labelled by its "Uplay Install <id>" uninstall entry or its folder name.
[[nodiscard]] std::vector<LauncherRoot> list_ubisoft_roots(const platform::Platform& platform,
                                                           ProviderDiagnosticsBuilder& diagnostics);

}  // namespace vexa::app::installed_apps
