/*
 * Carries a scan's progress and end to the shared slot and the windows, and builds the drive list.
 * Each sample replaces the record in the slot under its lock and is then emitted as JSON. The
 * destructor clears the slot and emits the finished event, using whatever end was set before. A
 * non-null state pointer marks the one reporter that still owes this end.
 */
#include "src/disk_usage/scan_reporter.h"

#include "libs/json/writer.h"
#include "libs/runtime/log.h"
#include "src/installed_apps/env_util.h"

namespace vexa::app::disk_usage {

std::string_view scan_status_text(DiskUsageScanStatus status) {
  switch (status) {
    case DiskUsageScanStatus::Completed: return "completed";
    case DiskUsageScanStatus::Cancelled: return "cancelled";
    case DiskUsageScanStatus::Failed: return "failed";
  }
  return "failed";
}

// 50 of 200 bytes gives 25, and 300 of 200 gives 150, cut to 99. With a divisor of 0, a single
// byte already yields 99. The wide type keeps bytes * 100 from wrapping.
std::uint8_t progress_percent(std::uint64_t bytes, std::uint64_t divisor) {
  const unsigned __int128 quotient =
      static_cast<unsigned __int128>(bytes) * 100 / (divisor == 0 ? 1 : static_cast<unsigned __int128>(divisor));
  return quotient > 99 ? 99 : static_cast<std::uint8_t>(quotient);
}

ScanReporter::ScanReporter(DiskUsageEmitter emit, std::string root, std::shared_ptr<DiskUsageState> state)
    : emit_(std::move(emit)), root_(std::move(root)), state_(std::move(state)) {}

ScanReporter::ScanReporter(ScanReporter&& other) noexcept
    : emit_(std::move(other.emit_)),
      root_(std::move(other.root_)),
      state_(std::move(other.state_)),
      divisor_(other.divisor_),
      saved_(other.saved_),
      status_(other.status_) {
  other.state_.reset();
}

ScanReporter::~ScanReporter() { finish_scan_report(); }

void ScanReporter::publish_progress(std::uint64_t files, std::uint64_t folders, std::uint64_t bytes) {
  if (!state_) return;
  DiskUsageScanProgressPayload sample{root_, files, folders, bytes, progress_percent(bytes, divisor_)};
  // The copy goes into the slot while the original is kept for rendering, so the JSON is built and
  // sent without the lock.
  DiskUsageScanProgressPayload stored = sample;
  {
    std::lock_guard lock(state_->progress_mu);
    state_->progress = std::move(stored);
  }
  json::Writer w;
  contract::write_disk_usage_progress(w, sample);
  if (emit_)
    if (auto sent = emit_(kProgressEvent, w.text()); !sent)
      log::warn(kWindowsTarget, "failed to emit {}: {}", kProgressEvent, sent.error());
}

void ScanReporter::finish_scan_report() {
  // Moved-from reporters stop here, so passing the reporter along sends no early finished event.
  // Without a prior set_end the status is still Failed.
  if (!state_) return;
  {
    // Cleared before the event goes out, so a window that reacts by asking for the state does not
    // get this scan's old record.
    std::lock_guard lock(state_->progress_mu);
    state_->progress.reset();
  }
  const std::string root = std::move(root_);
  json::Writer w;
  w.begin_object();
  w.key("root").string(root);
  w.key("status").string(scan_status_text(status_));
  w.key("saved").boolean(saved_);
  w.end_object();
  if (emit_)
    if (auto sent = emit_(kFinishedEvent, w.text()); !sent)
      log::warn(kWindowsTarget, "failed to emit {}: {}", kFinishedEvent, sent.error());
  emit_ = nullptr;
  state_.reset();
}

std::vector<DiskUsageDrive> list_disk_usage_drives(const platform::Platform& platform) {
  const auto system = system_drive_letter(*platform.known_folders);
  std::vector<DiskUsageDrive> out;
  for (const auto& root : installed_apps::fixed_drives(platform)) {
    auto info = read_volume_info(*platform.volumes, root.text());
    if (!info) {
      log::warn(kWindowsTarget, "skipping a fixed drive in the disk usage list: {}",
                disk_usage_error_message(info.error()));
      continue;
    }
    // Both letters must be known for a match; if the system drive cannot be determined, no drive
    // is marked as system.
    const auto letter = drive_prefix_letter(root.text());
    out.push_back(DiskUsageDrive{root.text(), std::move(info->label), info->total_bytes, info->used_bytes,
                                 system && letter && *letter == *system});
  }
  return out;
}

std::string render_disk_usage_drives(const std::vector<DiskUsageDrive>& drives) {
  json::Writer w;
  w.begin_array();
  for (const auto& d : drives) {
    w.begin_object();
    w.key("root").string(d.root);
    w.key("label").string(d.label);
    w.key("totalBytes").u64(d.total_bytes);
    w.key("usedBytes").u64(d.used_bytes);
    w.key("isSystem").boolean(d.is_system);
    w.end_object();
  }
  w.end_array();
  return w.text();
}

}  // namespace vexa::app::disk_usage
