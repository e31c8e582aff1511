/*
 * Builds a folder size tree from a stream of walked items. `start` makes the root node, `add`
 * either fills in a folder's node or charges a file's bytes to its parent's node, and `finish`
 * sums the bytes upwards and moves the results out, so it has to be the last call. Walker indices
 * start at 1 with 0 for none, so walker index k + 1 is node k and the root is node 0. When a
 * hard-linked file changes folders, `add` first takes it out of the counters and the heap, then
 * counts it afresh.
 */
#include "src/disk_usage/scan_tree.h"

#include <algorithm>
#include <tuple>

#include "libs/runtime/log.h"
#include "src/disk_usage/snapshot.h"

namespace vexa::app::disk_usage {
namespace {

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // std::tolower is undefined for negative values, which a plain char above 0x7F can be, hence
    // the unsigned casts.
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (std::tolower(x) != std::tolower(y)) return false;
  }
  return true;
}

bool is_root_system_file(std::string_view name) {
  return name.size() == 12 && (iequals_ascii(name, "pagefile.sys") || iequals_ascii(name, "swapfile.sys") ||
                               iequals_ascii(name, "hiberfil.sys"));
}

// The kind of an unreadable item, without its path.
std::string error_kind_text(const platform::WinError& error) {
  switch (error.code) {
    case platform::win::kAccessDenied: return "permission denied";
    case platform::win::kFileNotFound:
    case platform::win::kPathNotFound: return "entity not found";
    case platform::win::kNotReady: return "device not ready";
    case platform::win::kDirectory: return "not a directory";
    default: return platform::os_error_text(error);
  }
}

}  // namespace

std::string disk_usage_node_path(const std::vector<ScanNode>& nodes, std::size_t start) {
  std::vector<const std::string*> names;
  std::size_t at = start;
  while (at < nodes.size() && names.size() < nodes.size()) {
    names.push_back(&nodes[at].name);
    if (!nodes[at].parent) break;
    at = *nodes[at].parent;
  }
  std::string out;
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    if (!out.empty() && out.back() != '\\') out.push_back('\\');
    out += **it;
  }
  return out;
}

ScanTreeBuilder ScanTreeBuilder::start(const WalkEntry& root) {
  ScanTreeBuilder b;
  b.nodes_.push_back(ScanNode{root.name, std::nullopt, 0, 0, 0});
  return b;
}

bool ScanTreeBuilder::smaller(const Candidate& a, const Candidate& b) {
  return std::tie(a.bytes, a.path, a.has_id, a.id) < std::tie(b.bytes, b.path, b.has_id, b.id);
}

void ScanTreeBuilder::record_unreadable(const platform::WinError& error) {
  ++unreadable_;
  if (unreadable_ <= kMaxLoggedUnreadable)
    log::warn(kScanTarget, "disk usage scan could not read a folder: {}", error_kind_text(error));
}

void ScanTreeBuilder::ensure_node(std::uint32_t index) {
  // A file can arrive before its folder, so gaps are filled with blank nodes. The index is widened
  // before the + 1, which would wrap to 0 for the largest 32-bit index.
  if (index >= nodes_.size()) nodes_.resize(static_cast<std::size_t>(index) + 1);
}

std::uint32_t ScanTreeBuilder::depth_of(std::uint32_t node) const {
  return node < nodes_.size() ? nodes_[node].depth : kMaxNodeDepth;
}

std::string ScanTreeBuilder::folder_path(std::uint32_t node) const { return disk_usage_node_path(nodes_, node); }

void ScanTreeBuilder::push_largest(Candidate candidate) {
  // The standard heap puts the greatest element in front; with the arguments swapped that is the
  // smallest candidate, the one to drop.
  auto greater = [](const Candidate& a, const Candidate& b) { return smaller(b, a); };
  const bool full = heap_.size() >= kLargestFilesMax;
  heap_.push_back(std::move(candidate));
  std::push_heap(heap_.begin(), heap_.end(), greater);
  if (full) {
    std::pop_heap(heap_.begin(), heap_.end(), greater);
    heap_.pop_back();
  }
}

void ScanTreeBuilder::remove_largest_with_id(std::uint64_t id) {
  auto greater = [](const Candidate& a, const Candidate& b) { return smaller(b, a); };
  const auto before = heap_.size();
  std::erase_if(heap_, [&](const Candidate& c) { return c.has_id && c.id == id; });
  // Erasing from the middle breaks the heap order, and push_heap and pop_heap need it intact.
  if (heap_.size() != before) std::make_heap(heap_.begin(), heap_.end(), greater);
}

void ScanTreeBuilder::add(const WalkEntry& entry) {
  if (entry.parent_index == 0) return;
  if (entry.folder_index != 0) {
    const std::uint32_t k = entry.folder_index - 1;
    ensure_node(k);
    // Taken after ensure_node, whose resize can move the nodes. own_bytes is left alone because
    // files may already have been charged here.
    ScanNode& node = nodes_[k];
    node.parent = entry.parent_index - 1;
    node.name = entry.name;
    // Clamped before narrowing: a depth of 65536 would otherwise become 0.
    node.depth = static_cast<std::uint16_t>(std::min<std::uint32_t>(entry.depth, kMaxNodeDepth));
    ++counters_.folders;
    return;
  }
  if (entry.is_directory || entry.is_link || !entry.has_size_data) return;

  std::uint32_t p = entry.parent_index - 1;
  const std::uint64_t s = entry.allocated_bytes;
  // Files carrying the all-ones id are counted one by one, as if they had no id.
  const bool usable_id = entry.has_file_id && entry.file_id != ~std::uint64_t{0};
  // A file with a single link cannot be met under another name: it needs no map entry.
  if (usable_id && entry.link_count > 1) {
    auto [it, inserted] = owner_by_file_id_.try_emplace(entry.file_id, Owner{p, s});
    if (!inserted) {
      const std::uint32_t q = it->second.node;
      if (q == p) return;
      const std::uint32_t dp = depth_of(p);
      const std::uint32_t dq = depth_of(q);
      // Only a strictly better folder takes the file over; on a full tie the first owner keeps it.
      // Paths are built just for equal depths.
      bool move = dp < dq;
      if (dp == dq) move = path_lower(folder_path(p)) < path_lower(folder_path(q));
      if (!move) return;
      // Undoes the earlier count with the size stored then, since this entry may report another;
      // the code below counts the file afresh.
      const std::uint64_t stored = it->second.bytes;
      if (q < nodes_.size()) nodes_[q].own_bytes = nodes_[q].own_bytes > stored ? nodes_[q].own_bytes - stored : 0;
      counters_.files = counters_.files > 0 ? counters_.files - 1 : 0;
      counters_.bytes = counters_.bytes > stored ? counters_.bytes - stored : 0;
      remove_largest_with_id(entry.file_id);
      it->second = Owner{p, s};
    }
  }

  ensure_node(p);
  nodes_[p].own_bytes += s;
  ++counters_.files;
  counters_.bytes += s;

  if (p == 0 && is_root_system_file(entry.name)) root_system_files_.emplace_back(entry.name, s);

  // An equal size goes on, because the path decides such ties; a smaller file is turned away
  // before its path is built.
  if (heap_.size() >= kLargestFilesMax && s < heap_.front().bytes) return;
  push_largest(Candidate{usable_id, entry.file_id, entry.path(), s});
}

ScanTree ScanTreeBuilder::finish() && {
  ScanTree tree;
  for (auto& node : nodes_) node.total_bytes = node.own_bytes;
  std::vector<std::vector<std::uint32_t>> by_depth;
  for (std::uint32_t i = 0; i < nodes_.size(); ++i) {
    const std::uint16_t d = nodes_[i].depth;
    if (by_depth.size() <= d) by_depth.resize(static_cast<std::size_t>(d) + 1);
    by_depth[d].push_back(i);
  }
  // Deepest level first, so a node's total is complete before its parent takes it: 10 bytes at
  // depth 2 and 5 at depth 1 give 15, and a root with 1 of its own gets 16.
  for (auto group = by_depth.rbegin(); group != by_depth.rend(); ++group) {
    for (const std::uint32_t i : *group) {
      const auto& node = nodes_[i];
      if (i == 0 || !node.parent || *node.parent >= nodes_.size() || *node.parent == i) continue;
      nodes_[*node.parent].total_bytes += node.total_bytes;
    }
  }
  std::vector<Candidate> files = std::move(heap_);
  std::stable_sort(files.begin(), files.end(), [](const Candidate& a, const Candidate& b) {
    if (a.bytes != b.bytes) return a.bytes > b.bytes;
    return a.path < b.path;
  });
  for (auto& f : files) tree.largest_files.emplace_back(std::move(f.path), f.bytes);
  tree.nodes = std::move(nodes_);
  tree.root_system_files = std::move(root_system_files_);
  tree.unreadable_count = unreadable_;
  tree.counted_bytes = counters_.bytes;
  return tree;
}

}  // namespace vexa::app::disk_usage
