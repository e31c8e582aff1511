#pragma once
// The scan record and its path vocabulary: the comparison key of a path (`category_path_key`,
// used for every comparison of paths in disk usage), the category of one path by its nearest
// category root (`classify_path`), and `build_scan_snapshot`, which turns the measured tree into
// the `DiskUsageScan`: category totals, the folders worth showing (the root, every category root,
// every folder of 1 GiB or more, then the largest folders of 50 MiB or more down to depth 3 while
// fewer than 20000 are shown), ordered by depth so that a folder follows its parent, each compared
// with the previous scan of the volume. Pure computation; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "libs/platform/platform.h"
#include "src/contract/disk_usage_records.h"
#include "src/disk_usage/scan_tree.h"
#include "src/disk_usage/volume_info.h"

namespace vexa::app::disk_usage {

using contract::DiskUsageCategory;
using contract::DiskUsageScan;

inline constexpr std::uint64_t kAlwaysShownMinBytes = 1073741824;
inline constexpr std::uint64_t kCandidateMinBytes = 52428800;
inline constexpr std::uint16_t kCandidateMaxDepth = 3;
inline constexpr std::size_t kFolderBudget = 20000;

// Path key -> category; a key present is a category root.
using CategoryMap = std::unordered_map<std::string, DiskUsageCategory>;

// "/" as "\", no "\\?\" prefix, Unicode lower case, no empty components: C:\\Windows//Temp gives
// c:\windows\temp, the drive root C:\ gives c:.
[[nodiscard]] std::string category_path_key(std::string_view path);
// The full Unicode lower-case mapping of the keys, with a capital sigma at the end of a word as
// the final form.
[[nodiscard]] std::string path_lower(std::string_view text);
[[nodiscard]] std::optional<DiskUsageCategory> classify_path(const CategoryMap& map, std::string_view path);
[[nodiscard]] std::string join_key_path(std::string_view base, std::string_view name);

struct SnapshotIdentity {
  std::string id;
  std::int64_t scanned_at_ms = 0;
};

[[nodiscard]] DiskUsageScan build_scan_snapshot(ScanTree tree, std::string_view root, const VolumeInfo& volume,
                                                const CategoryMap& categories,
                                                const std::optional<DiskUsageScan>& previous,
                                                SnapshotIdentity identity);

// The fixed drive whose root ("C:\") equals the text in length and ignoring ASCII case, as the
// drive list spells it; NotFixedDriveRoot with the text as given otherwise.
[[nodiscard]] std::expected<std::string, DiskUsageError> resolve_fixed_drive_root(const platform::Platform& platform,
                                                                                  std::string_view root);

}  // namespace vexa::app::disk_usage
