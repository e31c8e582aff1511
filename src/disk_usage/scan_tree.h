#pragma once
// The scan tree builder: the accumulator of one scan, fed on the scan thread with every item of
// the folder walker's stream. One node per walked folder with the allocated bytes of the files
// directly inside it; counters for the progress samples; hard-linked files counted once, in the
// shallowest folder (ties: the folder path that sorts first lower-cased); the 50 largest files;
// the paging, swap and hibernation files of the root; the count of unreadable items. `finish`
// adds every folder's bytes up to its ancestors.
//
// Memory is bounded by folders, not files: only files with more than one link enter the
// file-id map (a file with one link cannot be met twice), and the largest-file heap holds 50.
// Scan thread only; no locks.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "libs/platform/folder_walker.h"
#include "src/disk_usage/volume_info.h"

namespace vexa::app::disk_usage {

inline constexpr std::size_t kLargestFilesMax = 50;
inline constexpr std::uint64_t kMaxLoggedUnreadable = 10;
inline constexpr std::uint16_t kMaxNodeDepth = 65535;

using platform::WalkEntry;

struct ScanNode {
  std::string name;  // node 0: the whole root text; empty until the folder's own entry arrived
  std::optional<std::uint32_t> parent;
  std::uint64_t own_bytes = 0;
  std::uint64_t total_bytes = 0;  // set by finish
  std::uint16_t depth = 0;
};

// The full path of node `start`: the names from the highest node reached down to `start`, one
// backslash before each name unless the text so far is empty or already ends with one. The walk
// ends at a node without a parent or at an index outside `nodes` (a start outside gives ""), and
// after as many steps as there are nodes, so a parent cycle cannot hold it.
[[nodiscard]] std::string disk_usage_node_path(const std::vector<ScanNode>& nodes, std::size_t start);

struct ScanCounters {
  std::uint64_t files = 0;
  std::uint64_t folders = 1;  // the root
  std::uint64_t bytes = 0;
  friend bool operator==(const ScanCounters&, const ScanCounters&) = default;
};

struct ScanTree {
  std::vector<ScanNode> nodes;
  std::vector<std::pair<std::string, std::uint64_t>> largest_files;      // bytes descending, then path
  std::vector<std::pair<std::string, std::uint64_t>> root_system_files;  // in the order met
  std::uint64_t unreadable_count = 0;
  std::uint64_t counted_bytes = 0;
};

class ScanTreeBuilder {
 public:
  // The root's entry.
  static ScanTreeBuilder start(const WalkEntry& root);

  void record_unreadable(const platform::WinError& error);
  void add(const WalkEntry& entry);
  [[nodiscard]] const ScanCounters& counters() const { return counters_; }
  [[nodiscard]] ScanTree finish() &&;

 private:
  struct Candidate {
    bool has_id = false;
    std::uint64_t id = 0;
    std::string path;
    std::uint64_t bytes = 0;
  };
  struct Owner {
    std::uint32_t node = 0;
    std::uint64_t bytes = 0;
  };
  // Candidates compare by bytes, then path, then (has id, id); the heap's top is the smallest.
  static bool smaller(const Candidate& a, const Candidate& b);
  void ensure_node(std::uint32_t index);
  [[nodiscard]] std::uint32_t depth_of(std::uint32_t node) const;
  [[nodiscard]] std::string folder_path(std::uint32_t node) const;
  void push_largest(Candidate candidate);
  void remove_largest_with_id(std::uint64_t id);

  std::vector<ScanNode> nodes_;
  ScanCounters counters_;
  std::unordered_map<std::uint64_t, Owner> owner_by_file_id_;  // file id -> folder counting its bytes
  std::vector<Candidate> heap_;                                // min-heap by `smaller`
  std::vector<std::pair<std::string, std::uint64_t>> root_system_files_;
  std::uint64_t unreadable_ = 0;
};

}  // namespace vexa::app::disk_usage
