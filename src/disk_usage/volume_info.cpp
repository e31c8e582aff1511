/*
 * Turns disk usage failures into display text and reads the size, label and serial number of a
 * drive root's volume. The factories set the kind and just the fields that go with it, and
 * disk_usage_error_message reads back the same fields, so a kind, its factory and its switch case
 * must change together. read_volume_info feeds this path: a failed query comes back as a
 * VolumeInfoFailed error. The drive letter helpers stand apart and share no state with the rest.
 */
#include "src/disk_usage/volume_info.h"

#include <algorithm>
#include <cctype>

#include <fmt/core.h>

#include "libs/platform/known_folders.h"
#include "libs/platform/volumes.h"

namespace vexa::app::disk_usage {

std::string io_error_text(const IoError& error) {
  if (!error.text.empty()) return error.text;
  return platform::os_error_text(error.error);
}

std::string describe_disk_usage_history_error(const HistoryError& error) {
  if (const auto* access = std::get_if<HistoryAccess>(&error))
    return fmt::format("failed to access disk usage history file {}: {}", access->path,
                       platform::os_error_text(access->error));
  if (const auto* encode = std::get_if<HistoryEncode>(&error))
    return fmt::format("failed to encode disk usage history file {}: {}", encode->path, encode->error);
  // HistoryTooLarge is the one alternative left at this point. A fourth one added to the variant
  // without its own branch above would make std::get throw.
  return fmt::format("the disk usage scan encodes to {} bytes, over the {}-byte history file limit",
                     std::get<HistoryTooLarge>(error).length, kMaxHistoryFileBytes);
}

std::string history_error_cause(const HistoryError& error) {
  if (const auto* access = std::get_if<HistoryAccess>(&error)) return platform::os_error_text(access->error);
  if (const auto* encode = std::get_if<HistoryEncode>(&error)) return encode->error;
  return describe_disk_usage_history_error(error);
}

DiskUsageError DiskUsageError::not_fixed_drive_root(std::string root) {
  DiskUsageError e{DiskUsageErrorKind::NotFixedDriveRoot};
  e.root = std::move(root);
  return e;
}
DiskUsageError DiskUsageError::walk_failed(IoError io) {
  DiskUsageError e{DiskUsageErrorKind::WalkFailed};
  e.io = std::move(io);
  return e;
}
DiskUsageError DiskUsageError::volume_info_failed(std::string root, platform::WinError error) {
  DiskUsageError e{DiskUsageErrorKind::VolumeInfoFailed};
  e.root = std::move(root);
  e.windows = error;
  return e;
}
DiskUsageError DiskUsageError::history_failed(HistoryError error) {
  DiskUsageError e{DiskUsageErrorKind::History};
  e.history = std::move(error);
  return e;
}

std::string disk_usage_error_message(const DiskUsageError& error) {
  switch (error.kind) {
    case DiskUsageErrorKind::AlreadyRunning: return "a disk usage scan is already running";
    case DiskUsageErrorKind::NotFixedDriveRoot: return error.root + " is not a fixed drive root";
    case DiskUsageErrorKind::WalkFailed: return "failed to walk the drive: " + io_error_text(error.io);
    case DiskUsageErrorKind::VolumeInfoFailed:
      return fmt::format("failed to read volume information for {}: {}", error.root,
                         platform::windows_error_text(error.windows));
    case DiskUsageErrorKind::History:
      // `history` is empty when the error was built without history_failed; the text is then empty
      // instead of a read through an empty optional.
      return error.history ? describe_disk_usage_history_error(*error.history) : std::string();
    case DiskUsageErrorKind::BackgroundTaskStopped: return "a disk usage background task stopped unexpectedly";
  }
  return {};
}

std::expected<VolumeInfo, DiskUsageError> read_volume_info(platform::Volumes& volumes, std::string_view root) {
  // A last error of 0 still fails the call: Windows' own text for 0 would read as success.
  auto failed = [&](platform::WinError e) {
    const std::uint32_t code = e.code == 0 ? platform::win::kGenFailure : e.code;
    // The code travels as an HRESULT, and disk_usage_error_message passes it to
    // windows_error_text, not to os_error_text as it does for I/O errors.
    return std::unexpected(
        DiskUsageError::volume_info_failed(std::string(root), platform::WinError{platform::hresult_from_win32(code)}));
  };
  auto space = volumes.free_space(root);
  if (!space) return failed(space.error());
  auto information = volumes.volume_information(root);
  if (!information) return failed(information.error());
  VolumeInfo info;
  info.label = std::move(information->label);
  info.total_bytes = space->total_bytes;
  // The values are unsigned, so a free count above the size would wrap to a huge number. Size 100
  // with 30 free gives 70 used; size 100 with 120 free gives 0.
  info.used_bytes = space->total_free_bytes > space->total_bytes ? 0 : space->total_bytes - space->total_free_bytes;
  info.volume_serial = information->serial;
  // Needs used_bytes from the line above. The cap keeps used plus free within the size: with size
  // 100 and 70 used, 25 stays 25 but 40 becomes 30.
  info.free_bytes = std::min(space->free_bytes, space->total_bytes - info.used_bytes);
  return info;
}

std::optional<char> drive_prefix_letter(std::string_view path) {
  if (path.starts_with("\\\\?\\")) path.remove_prefix(4);
  // The cast matters because isalpha is undefined for negative char values. "\\?\d:\x" arrives
  // here as "d:\x" and yields 'D'; "\\?\UNC\x" has no colon in second place and yields none.
  if (path.size() < 2 || path[1] != ':' || !std::isalpha(static_cast<unsigned char>(path[0]))) return std::nullopt;
  return static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
}

std::optional<char> system_drive_letter(platform::KnownFolders& folders) {
  auto windows = folders.get(platform::KnownFolder::Windows);
  if (!windows) return std::nullopt;
  return drive_prefix_letter(windows->text());
}

}  // namespace vexa::app::disk_usage
