#pragma once
// The provider "start_menu": the shortcuts of the user's and the all-users Start Menu "Programs"
// folders and all their subfolders, kept when they point at an existing executable that is not a
// helper. Folders are entered once each (by canonical path) and links to folders are never
// entered, so a link back to an ancestor cannot make the scan endless. The startup-items list
// calls `scan_start_menu_shortcuts` too. Log target VEXA::installed_apps::scanners::start_menu.
// Blocking; each call owns all its data.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "libs/platform/platform.h"
#include "libs/platform/win_path.h"
#include "src/installed_apps/diagnostics.h"
#include "src/installed_apps/scanners/provider.h"

namespace vexa::app::installed_apps {

inline constexpr std::string_view kStartMenuTarget = "VEXA::installed_apps::scanners::start_menu";

struct StartMenuShortcut {
  std::string name;  // the shortcut file's stem ("Steam" for Steam.lnk), "Unknown" when not UTF-8
  platform::WinPath target;
};

[[nodiscard]] std::pair<std::vector<StartMenuShortcut>, ProviderDiagnostics> scan_start_menu_shortcuts(
    const platform::Platform& platform);

// Reads one folder and everything below it, depth first.
void read_start_menu_folder(const platform::Platform& platform, const platform::WinPath& folder,
                            std::vector<StartMenuShortcut>& shortcuts, ProviderDiagnosticsBuilder& diagnostics);

[[nodiscard]] std::optional<StartMenuShortcut> read_start_menu_shortcut(const platform::Platform& platform,
                                                                        const platform::WinPath& shortcut_file,
                                                                        ProviderDiagnosticsBuilder& diagnostics);

[[nodiscard]] ProviderOutput scan_start_menu(const platform::Platform& platform, const ScannerContext& context);

}  // namespace vexa::app::installed_apps
