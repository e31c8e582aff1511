#pragma once
// The folder providers: "program_files" walks both Program Files folders (depth 2), "appdata" the
// user's "AppData\Local\Programs" (depth 2) and each child of "AppData\Roaming" not named after a
// vendor of tools (depth 2), "pearlabyss" walks "C:\Pearlabyss" (depth 3). They return bare
// executables; naming and classification happen in the catalogue. Log target
// VEXA::installed_apps::scanners::fs. Blocking; any thread.

#include <string_view>

#include "libs/platform/platform.h"
#include "src/installed_apps/scanners/provider.h"

namespace vexa::app::installed_apps {

inline constexpr std::string_view kFsTarget = "VEXA::installed_apps::scanners::fs";

[[nodiscard]] ProviderOutput scan_program_files(const platform::Platform& platform, const ScannerContext& context);
[[nodiscard]] ProviderOutput scan_appdata(const platform::Platform& platform, const ScannerContext& context);
[[nodiscard]] ProviderOutput scan_pearlabyss(const platform::Platform& platform, const ScannerContext& context);

}  // namespace vexa::app::installed_apps
