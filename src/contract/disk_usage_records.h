#pragma once
// The disk-usage records: the finished scan (what the front-end receives and what a history file
// holds), its folder tree, largest files and category totals, and the progress of a running scan.
//   DiskUsageScan   {"version","id","root","volumeSerial","scannedAtMs","volumeTotalBytes",
//                    "volumeUsedBytes","countedBytes","unreadableCount","folders","largestFiles",
//                    "categories","previousScanAtMs","volumeFreeBytes"}, every key always present
//                    (volumeFreeBytes: what the user could write at the scan, null when unknown,
//                    as in scans saved before it was kept)
//   FolderEntry     {"parent","name","totalBytes","ownBytes","label","previousBytes"}
//   FileEntry       {"path","bytes","category"};  CategoryTotal {"category","bytes"}
//   DiskUsageProgress {"root","files","folders","bytes","percent"} (written only)
// Records read from an object (any key order, unknown keys skipped, optional keys missing or null)
// or an array of exactly their members; a scan's array holds the 13 members before
// volumeFreeBytes, which then reads as unknown.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/json/reader.h"
#include "libs/json/writer.h"

namespace vexa::app::contract {

enum class DiskUsageCategory : std::uint8_t { Windows, Programs, AppData, Personal, Games, ShaderCache, Temp };
inline constexpr std::array<std::string_view, 7> kDiskUsageCategoryNames = {
    "windows", "programs", "appData", "personal", "games", "shaderCache", "temp"};

struct FolderEntry {
  std::optional<std::uint32_t> parent;  // index in the same list; none for the root (entry 0)
  std::string name;                     // one path component
  std::uint64_t total_bytes = 0;
  std::uint64_t own_bytes = 0;
  std::optional<DiskUsageCategory> label;
  std::optional<std::uint64_t> previous_bytes;  // the size in the previous scan of the root
  friend bool operator==(const FolderEntry&, const FolderEntry&) = default;
};

struct FileEntry {
  std::string path;
  std::uint64_t bytes = 0;
  std::optional<DiskUsageCategory> category;
  friend bool operator==(const FileEntry&, const FileEntry&) = default;
};

struct CategoryTotal {
  DiskUsageCategory category = DiskUsageCategory::Windows;
  std::uint64_t bytes = 0;
  friend bool operator==(const CategoryTotal&, const CategoryTotal&) = default;
};

inline constexpr std::uint32_t kDiskUsageScanVersion = 1;

struct DiskUsageScan {
  std::uint32_t version = kDiskUsageScanVersion;
  std::string id;  // a random UUID
  std::string root;
  std::uint32_t volume_serial = 0;
  std::int64_t scanned_at_ms = 0;  // since the Unix epoch
  std::uint64_t volume_total_bytes = 0;
  std::uint64_t volume_used_bytes = 0;
  std::uint64_t counted_bytes = 0;
  std::uint64_t unreadable_count = 0;
  std::vector<FolderEntry> folders;
  std::vector<FileEntry> largest_files;
  std::vector<CategoryTotal> categories;
  std::optional<std::int64_t> previous_scan_at_ms;
  // What the user could write. Where used + free falls short of the total, the file system keeps
  // the rest back (blocks for the administrator, a quota).
  std::optional<std::uint64_t> volume_free_bytes;
  friend bool operator==(const DiskUsageScan&, const DiskUsageScan&) = default;
};

struct DiskUsageProgress {
  std::string root;
  std::uint64_t files = 0;
  std::uint64_t folders = 0;
  std::uint64_t bytes = 0;
  std::uint8_t percent = 0;
};

[[nodiscard]] std::expected<DiskUsageCategory, json::JsonError> read_disk_usage_category(const json::Value& v);
[[nodiscard]] std::expected<FolderEntry, json::JsonError> read_folder_entry(const json::Value& v);
[[nodiscard]] std::expected<FileEntry, json::JsonError> read_file_entry(const json::Value& v);
[[nodiscard]] std::expected<CategoryTotal, json::JsonError> read_category_total(const json::Value& v);
[[nodiscard]] std::expected<DiskUsageScan, json::JsonError> read_disk_usage_scan(const json::Value& v);
// A history file's text.
[[nodiscard]] std::expected<DiskUsageScan, json::JsonError> read_disk_usage_scan_text(std::string_view text);

// Whether the folders form a tree under the root: entry 0 without a parent (its name, the root
// path, is exempt), every later parent index below the entry's own, names not empty, not "." or
// "..", without "/" or "\". The error
// says which entry breaks it.
[[nodiscard]] std::expected<void, std::string> check_folder_tree(const std::vector<FolderEntry>& folders);

void write_disk_usage_category(json::Writer& w, DiskUsageCategory category);
void write_folder_entry(json::Writer& w, const FolderEntry& entry);
void write_file_entry(json::Writer& w, const FileEntry& entry);
void write_category_total(json::Writer& w, const CategoryTotal& total);
void write_disk_usage_scan(json::Writer& w, const DiskUsageScan& scan);
void write_disk_usage_progress(json::Writer& w, const DiskUsageProgress& progress);

}  // namespace vexa::app::contract
