#pragma once
// What travels with one scan towards the front-end: `ScanReporter` stores each progress sample in
// the shared `DiskUsageState` and sends it as "disk_usage_scan_progress"; its end (destruction,
// on every path, exactly once) empties the slot and sends "disk_usage_scan_finished" with the
// scan's status and saved flag. And the drive list of the page (`list_disk_usage_drives`).
// The reporter belongs to one holder at a time (the start command, then the scan thread); the
// slot's lock is held only to swap the record, never while an event goes out.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/platform.h"
#include "src/disk_usage/volume_info.h"
#include "src/state/shared_state.h"

namespace vexa::app::disk_usage {

inline constexpr std::string_view kProgressEvent = "disk_usage_scan_progress";
inline constexpr std::string_view kFinishedEvent = "disk_usage_scan_finished";

// Sends one rendered event to every window; the error's text is logged by the caller.
using DiskUsageEmitter = std::function<std::expected<void, std::string>(std::string_view event, std::string payload)>;

enum class DiskUsageScanStatus : std::uint8_t { Completed = 0, Cancelled = 1, Failed = 2 };
[[nodiscard]] std::string_view scan_status_text(DiskUsageScanStatus status);

// Integer percent of bytes of the divisor (0 counts as 1), in 128-bit arithmetic, at most 99.
[[nodiscard]] std::uint8_t progress_percent(std::uint64_t bytes, std::uint64_t divisor);

class ScanReporter {
 public:
  ScanReporter(DiskUsageEmitter emit, std::string root, std::shared_ptr<DiskUsageState> state);
  ScanReporter(ScanReporter&&) noexcept;
  ScanReporter& operator=(ScanReporter&&) = delete;
  ScanReporter(const ScanReporter&) = delete;
  ~ScanReporter();  // finish_scan_report

  void set_progress_divisor(std::uint64_t used_bytes) { divisor_ = used_bytes; }
  void set_end(DiskUsageScanStatus status, bool saved) {
    status_ = status;
    saved_ = saved;
  }
  void publish_progress(std::uint64_t files, std::uint64_t folders, std::uint64_t bytes);
  [[nodiscard]] const std::string& root() const { return root_; }
  [[nodiscard]] const std::shared_ptr<DiskUsageState>& state() const { return state_; }

 private:
  void finish_scan_report();

  DiskUsageEmitter emit_;
  std::string root_;
  std::shared_ptr<DiskUsageState> state_;  // null once moved from or finished
  std::uint64_t divisor_ = 0;
  bool saved_ = false;
  DiskUsageScanStatus status_ = DiskUsageScanStatus::Failed;
};

struct DiskUsageDrive {
  std::string root;
  std::string label;
  std::uint64_t total_bytes = 0;
  std::uint64_t used_bytes = 0;
  bool is_system = false;
};

// Every fixed drive whose volume reads, in letter order; a drive that does not read is left out
// with one WARN line. Blocking.
[[nodiscard]] std::vector<DiskUsageDrive> list_disk_usage_drives(const platform::Platform& platform);
[[nodiscard]] std::string render_disk_usage_drives(const std::vector<DiskUsageDrive>& drives);

}  // namespace vexa::app::disk_usage
