#pragma once
// The disk cleanup health action: DISM's component store cleanup, then the Disk Cleanup profile
// 0393 prepared in the registry and `cleanmgr /sagerun:393` run inside a job object, whose whole
// process tree is watched every sample interval and stopped once it has gone idle (or at the
// limit), and the system drive's free bytes before and after. Two progress phases of 50 points
// each (ComponentStoreCleanup, CleanupHandlers). One task on the service's runtime. Log targets
// common::optimizer::run::platform_impl::disk_cleanup and its ::process_tree.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "common/optimizer/dism.h"
#include "common/optimizer/errors.h"
#include "common/optimizer/progress.h"
#include "libs/platform/job_objects.h"
#include "libs/platform/processes.h"
#include "libs/platform/registry.h"
#include "libs/platform/system_environment.h"
#include "libs/platform/volumes.h"
#include "libs/runtime/cancellation.h"

namespace vexa::optimizer {

inline constexpr std::uint32_t kCleanupProfile = 393;

struct DiskCleanupDurations {
  std::chrono::milliseconds sample_interval{2000};
  std::chrono::milliseconds idle_window{60000};
  std::chrono::milliseconds idle_cpu{100};  // less new CPU time than this is no activity
  std::chrono::milliseconds limit{600000};
  std::chrono::milliseconds pacer_base{1000};
  std::uint32_t pacer_spread_ms = 4000;  // plus 0 .. spread - 1
  std::chrono::milliseconds settle{1000};
};

struct DiskCleanupTools {
  std::shared_ptr<platform::Registry> registry;
  std::shared_ptr<platform::JobObjects> job_objects;
  std::shared_ptr<platform::SystemEnvironment> environment;
  std::shared_ptr<platform::Volumes> volumes;
  DismTools dism;  // its processes and system folder also start cleanmgr
  DiskCleanupDurations durations;
  RandomBits random;
};

// Handler key names, as the profile step left them.
struct CleanupProfile {
  std::vector<std::string> selected;
  std::vector<std::string> cleared;
  std::vector<std::string> missing;
};

// Turns the wanted, present handlers on for profile 0393 and every other handler that has the
// value off; a value already right is not rewritten.
[[nodiscard]] std::expected<CleanupProfile, diagnostics::IoError> configure_cleanup_profile(
    platform::Registry& registry);

// Every free byte of the drive in %SystemRoot% (the reserved ones too, not only what the caller
// may write); nullopt (with a WARN line) when unreadable.
[[nodiscard]] std::optional<std::uint64_t> read_system_drive_free_bytes(platform::SystemEnvironment& environment,
                                                                        platform::Volumes& volumes);

// The freed byte count (absent when the free space was not readable before or after).
[[nodiscard]] asio::awaitable<std::expected<std::optional<std::uint64_t>, DiskCleanupError>> run_disk_cleanup(
    const DiskCleanupTools& tools, runtime::Sender<ActionProgressEvent> progress, runtime::CancellationToken cancel);

}  // namespace vexa::optimizer
