#pragma once
// The provider "registry": programs found through the uninstall entries of HKLM and HKCU, native
// and WOW6432Node views. Each entry gives its display name, install folder (the executables
// directly inside it), or failing that its "DisplayIcon" executable, and its install date. An
// executable path emitted once per scan (compared Unicode lower-cased); later ones count
// duplicate. Log target VEXA::installed_apps::scanners::registry. Blocking; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/platform.h"
#include "libs/platform/registry.h"
#include "libs/platform/win_path.h"
#include "src/installed_apps/diagnostics.h"
#include "src/installed_apps/scanners/provider.h"

namespace vexa::app::installed_apps {

inline constexpr std::string_view kRegistryScannerTarget = "VEXA::installed_apps::scanners::registry";

struct UninstallEntry {
  std::optional<std::string> listed_name;           // "DisplayName" as read, untrimmed
  std::optional<platform::WinPath> install_folder;  // "InstallLocation" expanded, when absolute
  std::optional<std::uint64_t> install_time;        // Unix seconds
  std::vector<platform::WinPath> executables;
};

[[nodiscard]] UninstallEntry read_uninstall_entry(const platform::Platform& platform, const platform::RegistryKey& key,
                                                  ProviderDiagnosticsBuilder& diagnostics);
// "InstallDate" as YYYYMMDD text (30-day months, a leap day every four years), else as a number
// of seconds between 2000 and 2100 (both excluded).
[[nodiscard]] std::optional<std::uint64_t> read_install_date(platform::Registry& registry,
                                                             const platform::RegistryKey& key);
// The path text of a "DisplayIcon" value: quoted, or before a trailing ",<index>"; nothing for an
// unclosed quote.
[[nodiscard]] std::optional<std::string> icon_path_text(std::string_view display_icon);
[[nodiscard]] AppCandidate build_uninstall_candidate(const UninstallEntry& entry, const platform::WinPath& executable,
                                                     std::string executable_text, bool per_user);

[[nodiscard]] ProviderOutput scan_uninstall_registry(const platform::Platform& platform, const ScannerContext& context);

}  // namespace vexa::app::installed_apps
