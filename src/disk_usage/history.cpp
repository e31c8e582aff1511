/*
 * Keeps finished scans as JSON files, one folder per volume, and reads them back. Saving encodes a
 * scan, writes it under a temporary name, moves it into place and then prunes the oldest files.
 * Loading lists the folder newest first, takes the first file that passes validation as the latest
 * scan, and reduces the older ones to time points. Files that do not read or validate are logged
 * and skipped, while a folder that cannot be listed is an error unless it does not exist. Correct
 * order rests on the fixed-width timestamp at the front of each file name.
 */
#include "src/disk_usage/history.h"

#include <algorithm>
#include <cctype>

#include <fmt/core.h>

#include "libs/platform/file_system.h"
#include "libs/platform/known_folders.h"
#include "libs/runtime/log.h"
#include "libs/runtime/utf8.h"
#include "src/disk_usage/snapshot.h"

namespace vexa::app::disk_usage {
namespace {

using platform::WinPath;

constexpr std::size_t kEncodeBufferBytes = 128;

void log_skip(std::string_view name, std::string_view reason) {
  log::warn(kHistoryTarget, "skipping disk usage history file {}: {}", name, reason);
}

// Steps shared by the full read and the time point: open, bounded read, size cap.
std::optional<std::string> read_capped(platform::FileSystem& files, const WinPath& path, std::string_view name) {
  // One byte beyond the cap is requested so that a file which grew after it was opened still shows
  // as too large; the size at open catches the rest without needing the full content.
  auto read = files.read_file_bounded(path, kMaxHistoryFileBytes + 1);
  if (!read) {
    log_skip(name, platform::os_error_text(read.error()));
    return std::nullopt;
  }
  if (read->size_at_open > kMaxHistoryFileBytes || read->bytes.size() > kMaxHistoryFileBytes) {
    log_skip(name, fmt::format("it is larger than {} bytes", kMaxHistoryFileBytes));
    return std::nullopt;
  }
  return std::string(read->bytes.begin(), read->bytes.end());
}

// Matches an ASCII letter, colon and backslash, as in "C:\". The cast to unsigned char is needed
// because std::isalpha is undefined for negative values, which bytes of UTF-8 text can be.
bool has_drive_prefix(std::string_view text) {
  return text.size() >= 3 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':' && text[2] == '\\';
}

}  // namespace

std::optional<WinPath> history_base_dir(platform::KnownFolders& folders) {
  auto local = folders.get(platform::KnownFolder::LocalAppData);
  if (!local) return std::nullopt;
  return *local / "VexaDigital\\DiskUsage";
}

// The serial is padded to eight upper-case hex digits, so 0x1A2B gives the folder "00001A2B".
// Changing the format would cut existing volumes off from their stored history.
WinPath volume_history_dir(const WinPath& base, std::uint32_t serial) { return base / fmt::format("{:08X}", serial); }

// Zero padding makes text order equal time order: 999 becomes "0000000000999", which sorts before
// "0000000001000".
std::string history_file_name(const contract::DiskUsageScan& scan) {
  return fmt::format("{:0{}}-{}.json", scan.scanned_at_ms, kHistoryTimestampWidth, scan.id);
}

bool is_history_file_name(std::string_view name) {
  if (!is_utf8(name)) return false;
  const auto dash = name.find('-');
  // The first dash must stand right after the 13 digits; this also guarantees that the loop below
  // stays inside the name.
  if (dash != kHistoryTimestampWidth) return false;
  for (std::size_t i = 0; i < kHistoryTimestampWidth; ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  // 13 digits, the dash and ".json" make 19 characters, so 20 requires an id of at least one. A
  // leftover ending in ".json.tmp" fails the suffix test.
  return name.size() >= 20 && name.ends_with(".json");
}

platform::WinResult<std::vector<std::string>> list_history_files(platform::FileSystem& files, const WinPath& folder) {
  auto listing = files.list_directory(folder);
  if (!listing) return std::unexpected(listing.error());
  std::vector<std::string> names;
  for (const auto& entry : *listing) {
    if (entry.is_directory || !is_history_file_name(entry.name)) continue;
    // Links (whatever they point to) never count.
    auto attributes = files.attributes(folder / entry.name);
    // One entry whose attributes cannot be read fails the whole listing, rather than returning a
    // list with a gap.
    if (!attributes) return std::unexpected(attributes.error());
    if (attributes->directory || attributes->reparse_point) continue;
    names.push_back(entry.name);
  }
  // Descending text order is newest first. Loading the latest scan and pruning both depend on it.
  std::sort(names.begin(), names.end(), std::greater<>());
  return names;
}

std::expected<std::vector<std::string>, HistoryError> list_history_files_or_empty(platform::FileSystem& files,
                                                                                  const WinPath& folder) {
  auto names = list_history_files(files, folder);
  if (names) return std::move(*names);
  // The volume's folder is first created by a save, so a volume never scanned before has none;
  // that is an empty history, not an error.
  if (names.error().code == platform::win::kFileNotFound || names.error().code == platform::win::kPathNotFound)
    return std::vector<std::string>{};
  return std::unexpected(HistoryError{HistoryAccess{folder.text(), names.error()}});
}

// Checks run in the order size, JSON shape, version, folder tree. Each failure logs one line under
// the file's name and gives nullopt, so the caller can go on to an older file.
std::optional<contract::DiskUsageScan> load_history_scan(platform::FileSystem& files, const WinPath& path,
                                                         std::string_view name) {
  auto text = read_capped(files, path, name);
  if (!text) return std::nullopt;
  auto scan = contract::read_disk_usage_scan_text(*text);
  if (!scan) {
    log_skip(name, scan.error().text);
    return std::nullopt;
  }
  if (scan->version != kHistoryDocumentVersion) {
    log_skip(name, fmt::format("unsupported version {}", scan->version));
    return std::nullopt;
  }
  if (!contract::check_folder_tree(scan->folders)) {
    log_skip(name, "its folders do not form a tree under the root");
    return std::nullopt;
  }
  return std::move(*scan);
}

// Returns the index along with the scan so the caller can continue behind it. If names[0] is
// damaged and names[1] loads, the position is 1 and the damaged file is not read a second time.
std::optional<LatestHistoryScan> load_latest_history_scan(platform::FileSystem& files, const WinPath& folder,
                                                          const std::vector<std::string>& names) {
  for (std::size_t i = 0; i < names.size(); ++i)
    if (auto scan = load_history_scan(files, folder / names[i], names[i]))
      return LatestHistoryScan{i, std::move(*scan)};
  return std::nullopt;
}

// Reads three top-level fields instead of building the whole scan record. The folder tree is not
// checked here, so a file can yield a time point even though load_history_scan would reject it.
std::optional<HistorySummary> read_history_summary(platform::FileSystem& files, const WinPath& path,
                                                   std::string_view name) {
  auto text = read_capped(files, path, name);
  if (!text) return std::nullopt;
  auto parsed = json::parse(*text);
  if (!parsed) {
    log_skip(name, parsed.error().text);
    return std::nullopt;
  }
  if (!parsed->is_object()) {
    log_skip(name, json::invalid_type(*parsed, "an object").text);
    return std::nullopt;
  }
  // Turns an absent key into a missing-field error, and leaves a value of the wrong type to
  // json::read's own error.
  auto member = [&]<class T>(std::string_view key) -> std::expected<T, json::JsonError> {
    auto it = parsed->find(key);
    if (it == parsed->end()) return std::unexpected(json::missing_field(key));
    return json::read<T>(*it);
  };
  auto version = member.operator()<std::uint32_t>("version");
  auto scanned = member.operator()<std::int64_t>("scannedAtMs");
  auto used = member.operator()<std::uint64_t>("volumeUsedBytes");
  // Logs the first error in the order version, time, used bytes, then gives up on the file. Past
  // this loop all three values can be dereferenced.
  for (const auto* error :
       {version ? nullptr : &version.error(), scanned ? nullptr : &scanned.error(), used ? nullptr : &used.error()}) {
    if (error != nullptr) {
      log_skip(name, error->text);
      return std::nullopt;
    }
  }
  if (*version != kHistoryDocumentVersion) {
    log_skip(name, fmt::format("unsupported version {}", *version));
    return std::nullopt;
  }
  return HistorySummary{*scanned, *used};
}

// Succeeds once the file stands under its final name; trouble while pruning is logged and does not
// turn the save into a failure.
std::expected<void, HistoryError> save_history_scan(platform::FileSystem& files, const WinPath& folder,
                                                    const contract::DiskUsageScan& scan) {
  const std::string name = history_file_name(scan);
  const std::string temp_name = name + ".tmp";
  const WinPath final_path = folder / name;
  const WinPath temp_path = folder / temp_name;

  json::Writer writer;
  contract::write_disk_usage_scan(writer, scan);
  const std::string& encoded = writer.text();
  // Tested before the disk is touched, against the same cap the readers apply, so no file is
  // stored that they would refuse for its size.
  if (encoded.size() > kMaxHistoryFileBytes) return std::unexpected(HistoryError{HistoryTooLarge{encoded.size()}});

  if (auto made = files.create_directories(folder); !made)
    return std::unexpected(HistoryError{HistoryAccess{folder.text(), made.error()}});

  // Failures are collected rather than returned at once, so that the file object is destroyed at
  // the end of the inner scope before the temporary file is removed.
  std::optional<HistoryError> failure;
  {
    auto file = files.create_replacement(final_path, temp_name, kEncodeBufferBytes);
    if (!file) {
      failure = HistoryAccess{temp_path.text(), file.error()};
    } else {
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(encoded.data());
      // The order write, flush, replace matters: moving first could leave the final name on
      // content that never reached the disk.
      if (auto wrote = (*file)->write({bytes, encoded.size()}); !wrote) {
        failure = HistoryAccess{temp_path.text(), wrote.error()};
      } else if (auto flushed = (*file)->flush_to_disk(); !flushed) {
        failure = HistoryAccess{temp_path.text(), flushed.error()};
      } else if (auto moved = (*file)->replace_target(); !moved) {
        failure = HistoryAccess{final_path.text(), moved.error()};
      }
    }
  }
  if (failure) {
    // A missing temporary file is expected here, for example when creating it was what failed, so
    // it is not worth a warning.
    if (auto removed = files.remove_file(temp_path); !removed && removed.error().code != platform::win::kFileNotFound &&
                                                     removed.error().code != platform::win::kPathNotFound)
      log::warn(kHistoryTarget, "failed to remove a temporary disk usage history file: {}",
                platform::os_error_text(removed.error()));
    return std::unexpected(std::move(*failure));
  }

  auto names = list_history_files(files, folder);
  if (!names) {
    log::warn(kHistoryTarget, "failed to remove old disk usage history: {}", platform::os_error_text(names.error()));
    return {};
  }
  // Index 20 onwards are the oldest. With 22 files, those at 20 and 21 go. The first failed
  // removal ends the loop, and a later save tries the remainder again.
  for (std::size_t i = kHistoryFilesKept; i < names->size(); ++i) {
    if (auto removed = files.remove_file(folder / (*names)[i]); !removed) {
      log::warn(kHistoryTarget, "failed to remove old disk usage history: {}",
                platform::os_error_text(removed.error()));
      break;
    }
  }
  return {};
}

// A volume keeps its serial when its letter changes, so stored paths may name the old one. With
// root "D:\", "E:\Games\a.bin" becomes "D:\Games\a.bin". A root without a drive prefix leaves the
// scan untouched.
void rebase_scan_to_root(contract::DiskUsageScan& scan, std::string_view root) {
  if (!has_drive_prefix(root)) return;
  const std::string_view drive = root.substr(0, 2);
  auto rebase = [&](std::string& text) {
    if (has_drive_prefix(text))
      text.replace(0, 2, drive);
    else
      text = std::string(root);
  };
  rebase(scan.root);
  // Only the first folder is rebased, as its name holds the root path.
  if (!scan.folders.empty()) rebase(scan.folders.front().name);
  // Paths without a drive prefix cannot be moved to the new letter and are dropped; the replace
  // below then finds at least three characters in each remaining path.
  std::erase_if(scan.largest_files, [](const contract::FileEntry& f) { return !has_drive_prefix(f.path); });
  for (auto& file : scan.largest_files) file.path.replace(0, 2, drive);
}

std::expected<DiskUsageHistory, DiskUsageError> load_disk_usage_history(const platform::Platform& platform,
                                                                        std::string_view root) {
  auto base = history_base_dir(*platform.known_folders);
  // The drive is checked before the missing base folder is considered, so an invalid root is an
  // error even when there is no place for history.
  auto drive = resolve_fixed_drive_root(platform, root);
  if (!drive) return std::unexpected(drive.error());
  auto volume = read_volume_info(*platform.volumes, *drive);
  if (!volume) return std::unexpected(volume.error());
  DiskUsageHistory history;
  if (!base) return history;
  auto& files = *platform.files;
  const WinPath folder = volume_history_dir(*base, volume->volume_serial);
  auto names = list_history_files_or_empty(files, folder);
  if (!names) return std::unexpected(DiskUsageError::history_failed(std::move(names.error())));
  auto latest = load_latest_history_scan(files, folder, *names);
  // When no file loads in full, the summaries stay empty too, even if some files could still have
  // given a time point.
  if (!latest) return history;
  history.summaries.reserve(4);
  history.summaries.push_back({latest->scan.scanned_at_ms, latest->scan.volume_used_bytes});
  // Starts behind the latest scan, whose own point was just added from the loaded record.
  // Unreadable older files simply leave no point.
  for (std::size_t i = latest->position + 1; i < names->size(); ++i)
    if (auto point = read_history_summary(files, folder / (*names)[i], (*names)[i]))
      history.summaries.push_back(*point);
  rebase_scan_to_root(latest->scan, *drive);
  history.latest = std::move(latest->scan);
  return history;
}

void write_disk_usage_history(json::Writer& w, const DiskUsageHistory& history) {
  w.begin_object();
  // The key "latest" is written even without a scan, then with null, so the object has the same
  // two keys in both cases.
  w.key("latest");
  if (history.latest)
    contract::write_disk_usage_scan(w, *history.latest);
  else
    w.null();
  w.key("summaries").begin_array();
  for (const auto& s : history.summaries) {
    w.begin_object();
    w.key("scannedAtMs").i64(s.scanned_at_ms);
    w.key("volumeUsedBytes").u64(s.volume_used_bytes);
    w.end_object();
  }
  w.end_array();
  w.end_object();
}

}  // namespace vexa::app::disk_usage
