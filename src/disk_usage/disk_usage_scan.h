#pragma once
// The scan itself, on the thread "disk-usage-scan" (background mode, never on the async runtime):
// category roots, the parallel walk (4 walker threads in background mode) feeding the scan tree
// builder with progress at most every 250 ms, cancellation while walking, then the previous scan
// of the volume, the record and its history file. At the end, always in this order: the progress
// slot is cleared and "disk_usage_scan_finished" goes out (the reporter's end), then the result
// is sent to the waiting command.
//
//   start command --ScanJob--> [disk-usage-scan] --WalkEntry stream-- [folder-walker-1..4]
//                 <--reply channel (one result)--

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>

#include "libs/platform/folder_walker.h"
#include "libs/platform/platform.h"
#include "libs/platform/win_path.h"
#include "libs/runtime/channel.h"
#include "libs/runtime/timer.h"
#include "src/contract/disk_usage_records.h"
#include "src/disk_usage/scan_reporter.h"
#include "src/disk_usage/volume_info.h"

namespace vexa::app::disk_usage {

inline constexpr unsigned kWalkerThreads = 4;
inline constexpr std::chrono::milliseconds kWalkPoll{100};
inline constexpr std::chrono::milliseconds kProgressInterval{250};

struct CompletedScan {
  contract::DiskUsageScan scan;
  bool saved = false;
};
struct CancelledScan {};
using DiskUsageScanOutcome = std::variant<CompletedScan, CancelledScan>;
using ScanResult = std::expected<DiskUsageScanOutcome, DiskUsageError>;

[[nodiscard]] std::string render_scan_outcome(const DiskUsageScanOutcome& outcome);

struct ScanVolume {
  std::uint64_t total_bytes = 0;
  std::uint64_t used_bytes = 0;
  std::uint32_t volume_serial = 0;
  std::optional<std::uint64_t> free_bytes;  // what the user can write
};

struct ScanJob {
  ScanReporter reporter;
  std::string root;
  std::optional<platform::WinPath> history_base;
  ScanVolume volume;
  runtime::Sender<ScanResult> reply;
  platform::Platform platform;
  std::shared_ptr<runtime::TimeSource> clock;  // progress cadence and the scan's time stamp
};

// The body of the scan thread: runs the scan, sets the reporter's end, finishes it, sends.
void run_scan_thread(ScanJob job);
[[nodiscard]] ScanResult run_disk_usage_scan(ScanJob& job);
// The walker's predicate: moves each walker thread into background mode once; admits folders.
[[nodiscard]] bool walker_descend_filter(platform::ThreadPriority* priority, const platform::WalkEntry& entry);

}  // namespace vexa::app::disk_usage
