#pragma once
// The startup tasks of packaged apps: the StartupTask declarations of a package's
// "AppxManifest.xml", their per-user state under HKEY_CURRENT_USER's AppModel `SystemAppData` key
// (REG_DWORD `State`: 0 disabled, 1 disabled by the user, 2 enabled, 3 disabled by policy, 4 enabled
// by policy; beside it `LastDisabledTime` in Unix seconds and `UserEnabledStartupOnce`), switching
// one task, and the listing's packaged source. A manifest with a document type declaration is
// refused, so no entity is ever expanded. Blocking package-manager, file and registry calls; the
// callers run them on a blocking thread (the listing on its own thread).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/diagnostics/io_error.h"
#include "common/optimizer/registry.h"
#include "libs/platform/packages.h"
#include "libs/platform/platform.h"
#include "libs/platform/win_time.h"
#include "src/contract/startup_records.h"
#include "src/personalize/customize_error.h"

namespace vexa::app::personalize::startup {

inline constexpr std::string_view kSystemAppDataKey =
    "Software\\Classes\\Local Settings\\Software\\Microsoft\\Windows\\CurrentVersion\\AppModel\\SystemAppData";

struct StartupTaskEntry {
  std::string task_id;                      // trimmed, never empty
  std::optional<std::string> display_name;  // trimmed; "ms-resource:..." kept as written
  std::optional<std::string> executable;    // as written
  bool enabled = false;                     // `Enabled` trimmed equals "true" in any case
  friend bool operator==(const StartupTaskEntry&, const StartupTaskEntry&) = default;
};

struct ManifestParseError {
  std::string text;
};
// Every StartupTask element in document order, the first of each task id; names compared by local name.
[[nodiscard]] std::expected<std::vector<StartupTaskEntry>, ManifestParseError> parse_startup_tasks(
    std::string_view manifest);

struct PackageManifest {
  std::string install_folder;
  std::string text;
  platform::PackageRef package;
};
struct SkippedPackage {};  // a framework or resource package
// Skipped for framework and resource packages; a failing call or file read (missing, denied, not
// UTF-8) as its Windows number.
[[nodiscard]] std::expected<std::variant<SkippedPackage, PackageManifest>, platform::WinError> read_package_manifest(
    const platform::Platform& platform, const platform::PackageRef& package);

// SystemAppData\<family>\<task id>.
[[nodiscard]] std::string packaged_state_key(std::string_view family, std::string_view task_id);
// 0..4 (another number reads as 0); a missing key or `State` is 2 or 0 by the manifest's default.
[[nodiscard]] std::expected<std::uint32_t, optimizer::RegistryError> read_packaged_startup_state(
    platform::Registry& registry, std::string_view key_path, bool manifest_enabled);
// `State` 2 then `UserEnabledStartupOnce` 1, or `State` 1 then `LastDisabledTime`; stops at the first failure.
[[nodiscard]] optimizer::RegistryResult write_packaged_startup_state(platform::Registry& registry,
                                                                     std::string_view key_path, bool enabled,
                                                                     platform::FileTime now);
[[nodiscard]] optimizer::RegistryResult write_user_dword(platform::Registry& registry, std::string_view key_path,
                                                         std::string_view name, std::uint32_t value);
// Whole seconds since 1970 of a FILETIME, 0 before 1970, at most 4294967295.
[[nodiscard]] std::uint32_t unix_seconds_of(platform::FileTime now);

// Switches one task; "unknown_startup_item" when no package of the family declares it,
// "policy_still_applies" (nothing written) in state 3 or 4.
[[nodiscard]] std::expected<void, CustomizeError> set_packaged_startup_task_enabled(const platform::Platform& platform,
                                                                                    std::string_view family,
                                                                                    std::string_view task_id,
                                                                                    bool enabled,
                                                                                    platform::FileTime now);

// The listing's sixth source: one item per task of the current user's packages, failures handed to
// the diagnostics as "packaged".
void collect_packaged_startup_items(const platform::Platform& platform, contract::StartupItemsStatus& status);

}  // namespace vexa::app::personalize::startup
