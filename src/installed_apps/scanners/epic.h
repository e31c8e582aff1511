#pragma once
// The provider "epic": games installed through the Epic Games launcher, from its install
// manifests ("*.item" files in the launcher's Manifests folder). A complete application install
// reports its launch executable when the games catalogue knows it, otherwise a bounded walk of
// its install folder finds the catalogued executables. `epic_manifests_root` also serves the
// disk-usage scanner. Log target VEXA::installed_apps::scanners::epic. Blocking; any thread.

#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/platform.h"
#include "libs/platform/win_path.h"
#include "src/installed_apps/scanners/provider.h"

namespace vexa::app::installed_apps {

inline constexpr std::string_view kEpicScannerTarget = "VEXA::installed_apps::scanners::epic";

// The manifests folders: the override list under "epic" unchanged, else "<AppDataPath>\Manifests"
// from the launcher's key, else "%ProgramData%\Epic\EpicGamesLauncher\Data\Manifests"; empty
// when nothing expands.
[[nodiscard]] std::vector<platform::WinPath> epic_manifests_root(const platform::Platform& platform,
                                                                 const ScannerContext& context);

// The install folders the manifests of one folder name, in listing order: files whose extension
// is "item" in any letter case, read and parsed; a manifest with "bIsApplication" false or a
// blank "InstallLocation" names none (trimmed of white space otherwise). Unreadable entries and
// manifests are skipped silently; the error is that of listing the folder.
[[nodiscard]] platform::WinResult<std::vector<std::string>> epic_install_locations(platform::FileSystem& files,
                                                                                   const platform::WinPath& folder);

[[nodiscard]] ProviderOutput scan_epic_games(const platform::Platform& platform, const ScannerContext& context);
// "epic:root:<folder key>" per folder, each followed by "epic:item:<file key>:<unix s>:<size>" per
// readable manifest in listing order.
[[nodiscard]] std::vector<std::string> epic_catalog_keys(const platform::Platform& platform,
                                                         const ScannerContext& context);

}  // namespace vexa::app::installed_apps
