#pragma once
// The health action "remove_onedrive": inside a restore-point bracket, the running OneDrive
// client is ended, its uninstaller run (System32, else SysWOW64, on the system drive), its
// registry entries changed, its folders removed (the user's own while acting as that user, the
// machine's as the service), its Store package and its root-folder scheduled tasks removed. Only
// ending the client and starting the uninstaller stop the action; every later step is best effort
// and logged. Blocking; one blocking-pool thread. Log target
// common::optimizer::run::platform_impl::maintenance.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "common/optimizer/errors.h"
#include "libs/platform/access_token.h"
#include "libs/platform/platform.h"
#include "libs/platform/win_path.h"

namespace vexa::optimizer {

inline constexpr std::string_view kOneDriveProcessName = "OneDrive.exe";
inline constexpr std::string_view kOneDriveTaskPrefix = "OneDrive";

// A folder of the requesting user and the identity whose token the removal below it acts with.
struct OneDriveUserFolder {
  platform::WinPath folder;
  std::shared_ptr<platform::AccessToken> identity;
};

// The first item is the user's local application data (its "Microsoft\OneDrive" folder goes),
// the second the roaming one (its Start-menu link goes).
struct OneDriveRemovalRequest {
  std::string user_sid;
  OneDriveUserFolder local_data;
  OneDriveUserFolder roaming_data;
};

// Lower case, so image names compare without regard to case.
[[nodiscard]] std::string normalize_process_name(std::string_view name);

// Starts `program` with `argument` (standard handles inherited), waits without limit, returns
// its exit code.
[[nodiscard]] std::expected<std::uint32_t, platform::WinError> run_and_wait(platform::Processes& processes,
                                                                            const platform::WinPath& program,
                                                                            std::string_view argument);

// Uses the bundle's registry, system restore, processes, files, impersonation, packages, task
// scheduler and known folders.
[[nodiscard]] std::expected<void, OptimizerRunError> remove_onedrive(const platform::Platform& platform,
                                                                     const OneDriveRemovalRequest& request);

}  // namespace vexa::optimizer
