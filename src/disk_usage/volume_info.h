#pragma once
// The shared vocabulary of disk usage: the errors every disk-usage command and the scan hand to
// the front-end (their texts are shown as they are), and the two volume functions: what a drive
// root's volume is (label, size, used space, serial number) and which letter holds Windows.
// Log targets of the area: VEXA::disk_usage::windows, ...::windows::scan, VEXA::disk_usage::history.
// Blocking (the volume queries can wait for a drive to spin up); any thread but the runtime's
// workers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "libs/platform/platform.h"
#include "libs/platform/win_error.h"
#include "src/contract/disk_usage_records.h"

namespace vexa::app::disk_usage {

inline constexpr std::string_view kWindowsTarget = "VEXA::disk_usage::windows";
inline constexpr std::string_view kScanTarget = "VEXA::disk_usage::windows::scan";
inline constexpr std::string_view kHistoryTarget = "VEXA::disk_usage::history";

inline constexpr std::uint64_t kMaxHistoryFileBytes = 33554432;

using DiskUsageScanProgressPayload = contract::DiskUsageProgress;

// An I/O error as the walker or the file system gives it: a Windows number, or a kind with its
// own text (the root that is not a folder).
struct IoError {
  platform::WinError error{0};
  std::string text;  // set: used instead of the number's text
};
[[nodiscard]] std::string io_error_text(const IoError& error);

// The errors of the history store's write and list operations.
struct HistoryAccess {
  std::string path;
  platform::WinError error;
};
struct HistoryEncode {
  std::string path;
  std::string error;
};
struct HistoryTooLarge {
  std::uint64_t length = 0;
};
using HistoryError = std::variant<HistoryAccess, HistoryEncode, HistoryTooLarge>;
[[nodiscard]] std::string describe_disk_usage_history_error(const HistoryError& error);
// What the scan logs after "failed to ...": the inner error alone for access and encoding, the
// whole text for an oversized document.
[[nodiscard]] std::string history_error_cause(const HistoryError& error);

enum class DiskUsageErrorKind : std::uint8_t {
  AlreadyRunning,
  NotFixedDriveRoot,
  WalkFailed,
  VolumeInfoFailed,
  History,
  BackgroundTaskStopped,
};
struct DiskUsageError {
  DiskUsageErrorKind kind = DiskUsageErrorKind::BackgroundTaskStopped;
  std::string root;                     // NotFixedDriveRoot, VolumeInfoFailed
  IoError io;                           // WalkFailed
  platform::WinError windows{0};        // VolumeInfoFailed
  std::optional<HistoryError> history;  // History

  [[nodiscard]] static DiskUsageError already_running() { return {DiskUsageErrorKind::AlreadyRunning}; }
  [[nodiscard]] static DiskUsageError not_fixed_drive_root(std::string root);
  [[nodiscard]] static DiskUsageError walk_failed(IoError io);
  [[nodiscard]] static DiskUsageError volume_info_failed(std::string root, platform::WinError error);
  [[nodiscard]] static DiskUsageError history_failed(HistoryError error);
  [[nodiscard]] static DiskUsageError background_task_stopped() { return {DiskUsageErrorKind::BackgroundTaskStopped}; }
};
// The text a failing command hands to the front-end.
[[nodiscard]] std::string disk_usage_error_message(const DiskUsageError& error);

struct VolumeInfo {
  std::string label;
  std::uint64_t total_bytes = 0;
  std::uint64_t used_bytes = 0;  // the size minus every free byte; 0 when those exceed the size
  std::uint32_t volume_serial = 0;
  // What the user can write; below size − used when the file system keeps blocks back.
  std::optional<std::uint64_t> free_bytes;
};

// GetDiskFreeSpaceExW, then GetVolumeInformationW of the root; VolumeInfoFailed with the root as
// given and the Windows error as an HRESULT.
[[nodiscard]] std::expected<VolumeInfo, DiskUsageError> read_volume_info(platform::Volumes& volumes,
                                                                         std::string_view root);
// The upper-case letter of the drive holding the Windows folder (plain or "\\?\" form), or none.
[[nodiscard]] std::optional<char> system_drive_letter(platform::KnownFolders& folders);
// The upper-case drive letter at the start of a path text ("D:..." or "\\?\D:..."), or none.
[[nodiscard]] std::optional<char> drive_prefix_letter(std::string_view path);

}  // namespace vexa::app::disk_usage
