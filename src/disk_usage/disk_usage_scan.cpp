/*
 * Runs one disk usage scan from walk to saved record and reports how it ended. The scan thread's
 * body calls the scan, which builds the category roots, feeds walk entries to a tree builder,
 * turns the tree into a snapshot compared with the volume's previous scan, and stores it through
 * the history functions. The cancel flag lives in the state shared through the reporter, so the
 * reporter must stay in the job until the scan returns. Trouble with thread priority or history is
 * logged and does not fail the scan.
 */
#include "src/disk_usage/disk_usage_scan.h"

#include "common/recording/recording_id.h"
#include "libs/json/writer.h"
#include "libs/platform/file_system.h"
#include "libs/platform/known_folders.h"
#include "libs/runtime/log.h"
#include "libs/runtime/named_thread.h"
#include "src/disk_usage/category_roots.h"
#include "src/disk_usage/history.h"
#include "src/disk_usage/scan_tree.h"
#include "src/disk_usage/snapshot.h"

namespace vexa::app::disk_usage {

// A cancelled outcome carries the status alone, without the keys "scan" and "saved". Failures are
// not part of the variant; they travel as the error side of ScanResult.
std::string render_scan_outcome(const DiskUsageScanOutcome& outcome) {
  json::Writer w;
  w.begin_object();
  if (const auto* done = std::get_if<CompletedScan>(&outcome)) {
    w.key("status").string("completed");
    w.key("scan");
    contract::write_disk_usage_scan(w, done->scan);
    w.key("saved").boolean(done->saved);
  } else {
    w.key("status").string("cancelled");
  }
  w.end_object();
  return w.text();
}

bool walker_descend_filter(platform::ThreadPriority* priority, const platform::WalkEntry& entry) {
  thread_local bool checked = false;
  // The flag is per thread and set before the attempt, so a walker that cannot change its priority
  // warns once instead of once per entry. The name test demands something after the prefix; other
  // threads keep their priority and just get the directory test.
  if (!checked) {
    checked = true;
    const std::string& name = runtime::current_thread_name();
    if (priority != nullptr && name.size() > platform::kFolderWalkerThreadPrefix.size() &&
        name.starts_with(platform::kFolderWalkerThreadPrefix)) {
      if (auto lowered = priority->enter_background_mode(); !lowered)
        log::warn(kScanTarget, "failed to lower disk usage walker priority: {}",
                  platform::windows_error_text(lowered.error()));
    }
  }
  return entry.is_directory;
}

ScanResult run_disk_usage_scan(ScanJob& job) {
  const platform::Platform& platform = job.platform;
  if (platform.thread_priority)
    if (auto lowered = platform.thread_priority->enter_background_mode(); !lowered)
      log::warn(kWindowsTarget, "failed to lower disk usage scan thread priority: {}",
                platform::windows_error_text(lowered.error()));

  std::optional<platform::WinPath> temp;
  if (auto t = platform.known_folders->get(platform::KnownFolder::Temp)) temp = *t;
  auto game_roots = collect_game_roots(platform, job.root);
  const auto system = system_drive_letter(*platform.known_folders);
  const auto letter = drive_prefix_letter(job.root);
  const bool on_system_drive = system && letter && *system == *letter;
  CategoryMap categories = build_category_roots(platform, job.root, on_system_drive, temp, game_roots);
  game_roots.clear();

  // Reference into the shared state, handed to the walker as a pointer below; job.reporter keeps
  // that state alive for the whole walk.
  const std::atomic<bool>& cancel = job.reporter.state()->cancel_requested;
  platform::FolderWalkOptions options;
  options.worker_threads = kWalkerThreads;
  options.poll = kWalkPoll;
  options.cancel = &cancel;
  options.descend = [priority = platform.thread_priority.get()](const platform::WalkEntry& e) {
    return walker_descend_filter(priority, e);
  };
  auto walk = platform.folder_walker->start(platform::WinPath(job.root), std::move(options));

  auto first = walk->next();
  if (!first) return CancelledScan{};
  // An error on the first item means the root itself could not be read and fails the scan. Later
  // errors are counted as unreadable entries and the walk goes on.
  if (first->error) return std::unexpected(DiskUsageError::walk_failed(IoError{*first->error, {}}));
  if (first->folder_index == 0)
    return std::unexpected(DiskUsageError::walk_failed(IoError{{platform::win::kDirectory}, "not a directory"}));
  ScanTreeBuilder builder = ScanTreeBuilder::start(*first);

  // Empty at first, so the first entry after the root publishes at once. With entries at 0, 100,
  // 249 and 250 ms, samples go out at 0 and 250.
  std::optional<runtime::Clock::time_point> last_sample;
  while (auto item = walk->next()) {
    if (item->error)
      builder.record_unreadable(*item->error);
    else
      builder.add(*item);
    const auto now = job.clock->now();
    if (!last_sample || now - *last_sample >= kProgressInterval) {
      const auto& c = builder.counters();
      job.reporter.publish_progress(c.files, c.folders, c.bytes);
      last_sample = now;
    }
  }
  walk.reset();
  // The loop above ends alike for a finished and a cancelled walk, so the flag decides. A cancel
  // set after the last entry but before this load still discards the result.
  if (cancel.load()) return CancelledScan{};

  // A root that vanished during the walk would show up merely as unreadable entries; asking for it
  // again keeps such a partial tree out of the history.
  if (auto again = platform.files->metadata(platform::WinPath(job.root)); !again)
    return std::unexpected(DiskUsageError::walk_failed(IoError{again.error(), {}}));
  {
    // Final sample regardless of the interval, so the last published counts are the complete ones.
    // It must precede finish(), which consumes the builder.
    const auto& c = builder.counters();
    job.reporter.publish_progress(c.files, c.folders, c.bytes);
  }
  ScanTree tree = std::move(builder).finish();

  auto& files = *platform.files;
  // Loaded before the new scan is saved; afterwards the newest file would be this very scan and
  // the comparison would be with itself.
  std::optional<contract::DiskUsageScan> previous;
  std::optional<platform::WinPath> volume_folder;
  if (job.history_base) {
    volume_folder = volume_history_dir(*job.history_base, job.volume.volume_serial);
    auto names = list_history_files_or_empty(files, *volume_folder);
    if (!names) {
      log::warn(kWindowsTarget, "failed to read disk usage history: {}", history_error_cause(names.error()));
    } else if (auto latest = load_latest_history_scan(files, *volume_folder, *names)) {
      previous = std::move(latest->scan);
    }
  }

  SnapshotIdentity identity{
      recording::new_uuid_v4(),
      std::chrono::duration_cast<std::chrono::milliseconds>(job.clock->wall_now().time_since_epoch()).count()};
  VolumeInfo volume{{}, job.volume.total_bytes, job.volume.used_bytes, job.volume.volume_serial, job.volume.free_bytes};
  auto scan = build_scan_snapshot(std::move(tree), job.root, volume, categories, previous, std::move(identity));

  // Stays false when there is no history folder or the save fails; the scan still counts as
  // completed.
  bool saved = false;
  if (volume_folder) {
    if (auto stored = save_history_scan(files, *volume_folder, scan); stored)
      saved = true;
    else
      log::warn(kWindowsTarget, "failed to save the disk usage scan to history: {}",
                history_error_cause(stored.error()));
  } else {
    log::warn(kWindowsTarget, "the local app data folder is unavailable, so the disk usage scan is not saved");
  }
  return CompletedScan{std::move(scan), saved};
}

void run_scan_thread(ScanJob job) {
  // The end must be set while the result is still here, and the reporter destroyed before the
  // send: whoever receives the reply then finds the slot already cleared and the finished event
  // already attempted.
  ScanResult result = run_disk_usage_scan(job);
  if (!result)
    job.reporter.set_end(DiskUsageScanStatus::Failed, false);
  else if (const auto* done = std::get_if<CompletedScan>(&*result))
    job.reporter.set_end(DiskUsageScanStatus::Completed, done->saved);
  else
    job.reporter.set_end(DiskUsageScanStatus::Cancelled, false);
  { ScanReporter finished = std::move(job.reporter); }
  if (!job.reply.try_send(std::move(result)))
    log::warn(kWindowsTarget, "the disk usage scan finished after its caller stopped waiting");
}

}  // namespace vexa::app::disk_usage
