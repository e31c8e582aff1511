#pragma once
// The disk-usage history: every finished scan of a volume as one JSON file in a folder named by
// the volume serial ("<LocalAppData>\VexaDigital\DiskUsage\<8 hex digits>"), named
// "<scannedAtMs, 13+ digits>-<id>.json", newest first by name, the 20 newest kept. No state in
// memory: every operation lists the folder anew. Files are written as "<name>.tmp", flushed and
// moved over the final name, so readers never see a part; a save cut short leaves at most a
// ".tmp" file, which listing ignores. Blocking; the scan thread or a blocking worker.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/platform.h"
#include "libs/platform/win_path.h"
#include "src/contract/disk_usage_records.h"
#include "src/disk_usage/volume_info.h"

namespace vexa::app::disk_usage {

inline constexpr std::size_t kHistoryFilesKept = 20;
inline constexpr std::size_t kHistoryTimestampWidth = 13;
inline constexpr std::uint32_t kHistoryDocumentVersion = 1;

struct HistorySummary {
  std::int64_t scanned_at_ms = 0;
  std::uint64_t volume_used_bytes = 0;
  friend bool operator==(const HistorySummary&, const HistorySummary&) = default;
};

struct DiskUsageHistory {
  std::optional<contract::DiskUsageScan> latest;
  std::vector<HistorySummary> summaries;  // the latest's own point first
};

[[nodiscard]] std::optional<platform::WinPath> history_base_dir(platform::KnownFolders& folders);
[[nodiscard]] platform::WinPath volume_history_dir(const platform::WinPath& base, std::uint32_t serial);
// The final name of a scan's file.
[[nodiscard]] std::string history_file_name(const contract::DiskUsageScan& scan);
// Whether a folder entry's name counts as a history file (the entry must also be a regular file).
[[nodiscard]] bool is_history_file_name(std::string_view name);

[[nodiscard]] platform::WinResult<std::vector<std::string>> list_history_files(platform::FileSystem& files,
                                                                               const platform::WinPath& folder);
[[nodiscard]] std::expected<std::vector<std::string>, HistoryError> list_history_files_or_empty(
    platform::FileSystem& files, const platform::WinPath& folder);
[[nodiscard]] std::optional<contract::DiskUsageScan> load_history_scan(platform::FileSystem& files,
                                                                       const platform::WinPath& path,
                                                                       std::string_view name);
struct LatestHistoryScan {
  std::size_t position = 0;
  contract::DiskUsageScan scan;
};
[[nodiscard]] std::optional<LatestHistoryScan> load_latest_history_scan(platform::FileSystem& files,
                                                                        const platform::WinPath& folder,
                                                                        const std::vector<std::string>& names);
[[nodiscard]] std::optional<HistorySummary> read_history_summary(platform::FileSystem& files,
                                                                 const platform::WinPath& path, std::string_view name);
[[nodiscard]] std::expected<void, HistoryError> save_history_scan(platform::FileSystem& files,
                                                                  const platform::WinPath& folder,
                                                                  const contract::DiskUsageScan& scan);
// The history query of a drive root as the front-end passed it.
[[nodiscard]] std::expected<DiskUsageHistory, DiskUsageError> load_disk_usage_history(
    const platform::Platform& platform, std::string_view root);
// Moves a stored scan onto the drive's current letter.
void rebase_scan_to_root(contract::DiskUsageScan& scan, std::string_view root);

void write_disk_usage_history(json::Writer& w, const DiskUsageHistory& history);

}  // namespace vexa::app::disk_usage
