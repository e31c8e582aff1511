#pragma once
// The optimizer host's work on this machine: each request's worker bound to the optimizer runner
// and the platform's facilities, and the bodies the host carries itself (the temporary files of
// the client, the client's game mode). Durations come from `OptimizerWorkDurations`; debug builds
// shorten them a hundredfold when the test setting asks for it (`short_test_durations_requested`),
// so end-to-end runs take milliseconds.
//
// The blocking bodies run on blocking-pool threads. Log target
// vexa_service::platform::windows::optimizer (the runner logs under its own targets).

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/optimizer/disk_cleanup.h"
#include "common/optimizer/maintenance.h"
#include "common/optimizer/network.h"
#include "common/optimizer/progress.h"
#include "common/optimizer/sfc_scan.h"
#include "libs/platform/access_token.h"
#include "libs/platform/file_system.h"
#include "libs/platform/platform.h"
#include "libs/platform/registry.h"
#include "libs/platform/win_path.h"
#include "libs/runtime/blocking_pool.h"
#include "libs/runtime/store.h"
#include "service/vexa-service/src/optimizer_host/host.h"

namespace vexa::service::optimizer_host {

struct TempWait {
  std::chrono::milliseconds shortest{1000};
  std::chrono::milliseconds longest_exclusive{5000};
};

struct OptimizerWorkDurations {
  optimizer::PauseDurations pass_pauses;
  TempWait temp_wait;
  optimizer::DiskCleanupDurations disk_cleanup;
  std::chrono::nanoseconds dism_silence_limit = optimizer::kDismSilenceLimit;
  optimizer::SfcDurations sfc;
  optimizer::ResyncDurations resync;
  std::chrono::nanoseconds network_command_limit = optimizer::kNetworkCommandLimit;
};

// The test setting: DWORD "ShortTestDurations" = 1 under HKEY_LOCAL_MACHINE\SOFTWARE\VEXA\Service,
// honoured by debug builds only.
inline constexpr std::string_view kServiceSettingsKey = "SOFTWARE\\VEXA\\Service";
inline constexpr std::string_view kShortTestDurationsValue = "ShortTestDurations";
[[nodiscard]] bool short_test_durations_requested(platform::Registry& registry);
// Every duration divided by 100 (at least 1 ms where a zero would spin).
[[nodiscard]] OptimizerWorkDurations shortened(const OptimizerWorkDurations& d);
[[nodiscard]] OptimizerHostDurations shortened(const OptimizerHostDurations& d);

// `open_database` hands out the service database (nothing in degraded mode); the file verifier
// records its runs there.
[[nodiscard]] std::shared_ptr<const OptimizerWork> make_optimizer_work(
    const platform::Platform& platform, runtime::BlockingPool* pool, const OptimizerWorkDurations& durations,
    std::function<std::optional<store::Database>()> open_database = {});

// "<local_data_dir>\Temp": a backslash between them unless the text is empty or ends in one.
[[nodiscard]] platform::WinPath temp_folder_of(std::string_view local_data_dir);

// Empties the client's temporary-file folder while the thread carries the client's token, so only
// what that user may remove goes; links are removed as themselves, never followed. Then waits a
// random time within `wait` (the folder could be listed), and reverts (a failed revert ends the
// process).
[[nodiscard]] OperationResult<void> delete_temp_files_task(platform::FileSystem& files,
                                                           platform::Impersonation& impersonation,
                                                           const SharedClientIdentity& identity,
                                                           std::string_view local_data_dir, const TempWait& wait,
                                                           const optimizer::RandomBits& random);
// One entry, depth first; every failure is ignored but an unlistable folder's.
[[nodiscard]] platform::WinResult<void> delete_temp_entry(platform::FileSystem& files, const platform::WinPath& path);

// The user's two game-mode switches set to 0 below HKEY_USERS\<SID>; the first failure ends it.
[[nodiscard]] OperationResult<void> disable_game_mode_task(platform::Registry& registry, std::string_view user_sid);

}  // namespace vexa::service::optimizer_host
