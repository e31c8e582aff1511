#pragma once
// The machine-wide Windows customisations the desktop asks the service for (it runs without
// elevation): policy values under HKEY_LOCAL_MACHINE, guarded values of the user's own hive
// (HKEY_USERS\<SID>), the Settings app's page visibility policy and the machine-wide startup
// approvals. Each request runs its steps in order and stops at the first failure, whose message is
// the result; earlier steps stay applied. Blocking; a blocking-pool thread.

#include <expected>
#include <string>
#include <string_view>

#include "common/ipc/optimizer_request.h"
#include "libs/platform/file_system.h"
#include "libs/platform/known_folders.h"
#include "libs/platform/registry.h"

namespace vexa::optimizer {

inline constexpr std::string_view kStartupEntryNotRegistered = "startup entry is not registered";
inline constexpr std::string_view kUnrecognizedVisibilityPolicy = "Unrecognized Settings page visibility policy.";
inline constexpr std::string_view kCannotHideOnlyHome =
    "Cannot hide Home when it is the only page allowed by the policy.";

// Where a Settings visibility policy lives: HKEY_USERS with "<SID>\<user root>", or
// HKEY_LOCAL_MACHINE with the machine root.
struct PolicyRoot {
  platform::PredefinedKey root;
  std::string base_path;
};

// Shows (true) or hides (false) the Home page in the policy, keeping every other page as it was.
[[nodiscard]] std::expected<void, std::string> update_settings_page_visibility(platform::Registry& registry,
                                                                               const PolicyRoot& root, bool show);

// The 12-byte approval value: 2 (enabled) or 3, three zero bytes, and a FILETIME (0 when enabled,
// `now` otherwise).
[[nodiscard]] std::array<std::uint8_t, 12> startup_approval_value(bool enabled, std::uint64_t now_filetime);

struct CustomizeTools {
  platform::Registry* registry = nullptr;
  platform::FileSystem* files = nullptr;
  platform::KnownFolders* known_folders = nullptr;
};

[[nodiscard]] std::expected<void, std::string> apply_windows_customize_admin_op(const CustomizeTools& tools,
                                                                                std::string user_sid,
                                                                                ipc::WindowsCustomizeAdminOp op);

}  // namespace vexa::optimizer
