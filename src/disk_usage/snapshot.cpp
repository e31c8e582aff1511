/*
 * Turns a measured folder tree into a scan record, and supplies the path keys by which folders and
 * files are matched to categories. build_scan_snapshot walks down from the root handing categories
 * on to children, chooses the folders to list together with their ancestors, and writes them level
 * by level so that a parent's position is known before a child refers to it. Its working arrays
 * share the node index of the input tree. The category map has to be keyed in the form
 * category_path_key gives, since lookups compare whole strings.
 */
#include "src/disk_usage/snapshot.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "libs/platform/utf16.h"
#include "libs/runtime/unicode_lower.h"
#include "libs/runtime/utf8.h"
#include "src/installed_apps/env_util.h"

namespace vexa::app::disk_usage {
namespace {

// Marks a node without a category in a byte array; the category values themselves index `totals`
// and so have to stay below kCategoryCount.
constexpr std::uint8_t kNone = 255;
constexpr std::size_t kCategoryCount = 7;

std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
  // An unsigned sum that overflows wraps below either operand: the maximum plus 1 gives 0, which
  // is turned back into the maximum.
  const std::uint64_t sum = a + b;
  return sum < a ? ~std::uint64_t{0} : sum;
}
std::uint64_t sub_saturating(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

bool is_ascii_alpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

std::string path_lower(std::string_view text) {
  // Capital sigma (U+03A3) ending a word (after a letter, before no letter) lowers to U+03C2.
  constexpr std::string_view kCapitalSigma = "\xCE\xA3";
  constexpr std::string_view kFinalSigma = "\xCF\x82";
  if (text.find(kCapitalSigma) == std::string_view::npos) return unicode_lower(text);
  std::string marked(text);
  // Both sigmas take two bytes, so a replacement shifts nothing and the search can go on at `at` +
  // 2.
  for (std::size_t at = marked.find(kCapitalSigma); at != std::string::npos; at = marked.find(kCapitalSigma, at + 2)) {
    // A byte from 0x80 up counts as part of a letter. In ΣΟΦΟΣ the first sigma has nothing before
    // it and stays, while the last has a letter before and the end after, which gives σοφος.
    const bool after_letter = at > 0 && (static_cast<unsigned char>(marked[at - 1]) >= 0x80 ||
                                         is_ascii_alpha(static_cast<unsigned char>(marked[at - 1])));
    const bool before_letter = at + 2 < marked.size() && (static_cast<unsigned char>(marked[at + 2]) >= 0x80 ||
                                                          is_ascii_alpha(static_cast<unsigned char>(marked[at + 2])));
    if (after_letter && !before_letter) marked.replace(at, 2, kFinalSigma);
  }
  return unicode_lower(marked);
}

std::string category_path_key(std::string_view path) {
  // Malformed UTF-8 goes through UTF-16 and back, which puts U+FFFD in place of the bad bytes, so
  // that the key is valid text.
  std::string text = is_utf8(path) ? std::string(path) : platform::utf16_to_utf8(platform::utf8_to_utf16(path));
  std::replace(text.begin(), text.end(), '/', '\\');
  // Slashes are turned first, so the prefix is also found when written as //?/.
  if (text.starts_with("\\\\?\\")) text.erase(0, 4);
  text = path_lower(text);
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\\', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) {
      if (!out.empty()) out.push_back('\\');
      out.append(text, start, end - start);
    }
    start = end + 1;
  }
  return out;
}

std::optional<DiskUsageCategory> classify_path(const CategoryMap& map, std::string_view path) {
  std::string key = category_path_key(path);
  const auto cut = key.rfind('\\');
  if (cut == std::string::npos) return std::nullopt;
  const std::string_view before(key.data(), cut);
  const std::string_view after = std::string_view(key).substr(cut + 1);
  if (before.size() == 2 && std::isalpha(static_cast<unsigned char>(before[0])) && before[1] == ':' &&
      (iequals_ascii(after, "pagefile.sys") || iequals_ascii(after, "swapfile.sys") ||
       iequals_ascii(after, "hiberfil.sys")))
    return DiskUsageCategory::Windows;
  // Cut only now, since `before` and `after` point into `key`. The lookup starts at the containing
  // folder: C:\Windows\Temp\x\y.tmp tries c:\windows\temp\x, then c:\windows\temp, and stops there
  // before c:\windows is asked.
  key.resize(cut);
  for (;;) {
    if (auto it = map.find(key); it != map.end()) return it->second;
    const auto up = key.rfind('\\');
    if (up == std::string::npos) return std::nullopt;
    key.resize(up);
  }
}

std::string join_key_path(std::string_view base, std::string_view name) {
  // The root's relative key is empty, and its children's keys must not begin with a backslash.
  if (base.empty()) return std::string(name);
  std::string out(base);
  if (out.back() != '\\') out.push_back('\\');
  out += name;
  return out;
}

DiskUsageScan build_scan_snapshot(ScanTree tree, std::string_view root, const VolumeInfo& volume,
                                  const CategoryMap& categories, const std::optional<DiskUsageScan>& previous,
                                  SnapshotIdentity identity) {
  const std::size_t n = tree.nodes.size();
  // 1. Children lists as one index array with per-parent offsets.
  std::vector<std::uint32_t> child_count(n + 1, 0);
  // Counts go one slot past the parent, so that the running sum leaves the start of each parent's
  // children at its own slot and the end at the next. Four nodes with parents none, 0, 0, 1 give
  // 0, 2, 1, 0, 0 and then 0, 2, 3, 3, 3.
  for (std::size_t i = 1; i < n; ++i) {
    const auto& p = tree.nodes[i].parent;
    if (p && *p != i && *p < n) ++child_count[*p + 1];
  }
  for (std::size_t i = 1; i <= n; ++i) child_count[i] += child_count[i - 1];
  std::vector<std::uint32_t> children(n == 0 ? 0 : child_count[n]);
  {
    std::vector<std::uint32_t> fill(child_count.begin(), child_count.end() - (n == 0 ? 0 : 1));
    for (std::size_t i = 1; i < n; ++i) {
      const auto& p = tree.nodes[i].parent;
      if (p && *p != i && *p < n) children[fill[*p]++] = static_cast<std::uint32_t>(i);
    }
  }

  // 2. Walk and categorise.
  std::array<std::uint64_t, kCategoryCount> totals{};
  std::vector<std::uint8_t> direct(n, kNone);
  std::vector<std::uint16_t> depth(n, 0);
  // Nodes the root does not lead to, such as those without a parent or in a cycle, stay false and
  // take no part in the totals or the choice of folders.
  std::vector<bool> reached(n, false);
  struct Frame {
    std::uint32_t node;
    std::size_t path_len;
    std::uint16_t depth;
    std::uint8_t inherited;
  };
  std::vector<Frame> stack;
  if (n > 0) stack.push_back({0, 0, 0, kNone});
  std::string path;
  while (!stack.empty()) {
    // Copied, because the pushes below can reallocate the stack.
    const Frame f = stack.back();
    stack.pop_back();
    // One string serves the whole walk: the last-in order keeps the parent's path as its first
    // path_len characters until its children are done.
    path.resize(f.path_len);
    if (!path.empty() && path.back() != '\\') path.push_back('\\');
    path += tree.nodes[f.node].name;
    std::uint8_t own = kNone;
    if (auto it = categories.find(category_path_key(path)); it != categories.end())
      own = static_cast<std::uint8_t>(it->second);
    const std::uint8_t effective = own != kNone ? own : f.inherited;
    // Own bytes, not totals, so each folder's files count once, under the nearest category at or
    // above it.
    if (effective != kNone) totals[effective] = add_saturating(totals[effective], tree.nodes[f.node].own_bytes);
    reached[f.node] = true;
    depth[f.node] = f.depth;
    direct[f.node] = own;
    const std::size_t len = path.size();
    const std::uint16_t next_depth = f.depth == 65535 ? 65535 : static_cast<std::uint16_t>(f.depth + 1);
    for (std::uint32_t c = child_count[f.node]; c < child_count[f.node + 1]; ++c)
      stack.push_back({children[c], len, next_depth, effective});
  }

  // 3. Root system files leave the root's own category for theirs.
  const std::uint8_t root_category = n > 0 ? direct[0] : kNone;
  for (const auto& [name, bytes] : tree.root_system_files) {
    const auto x = classify_path(categories, join_key_path(root, name));
    const std::uint8_t xv = x ? static_cast<std::uint8_t>(*x) : kNone;
    // The bytes already sit in the root's own bytes, hence in its category. With 1000 Personal and
    // a 400-byte paging file under Windows, 600 and 400 remain; without a root category only the
    // 400 are added.
    if (xv == root_category) continue;
    if (root_category != kNone) totals[root_category] = sub_saturating(totals[root_category], bytes);
    if (xv != kNone) totals[xv] = add_saturating(totals[xv], bytes);
  }

  // 4. Choose the folders.
  std::vector<bool> shown(n, false);
  std::size_t shown_count = 0;
  auto mark = [&](std::uint32_t node) {
    for (std::size_t guard = 0; guard <= n; ++guard) {
      // A shown node has its ancestors shown already, so the climb can end and nothing is counted
      // twice.
      if (shown[node]) return;
      shown[node] = true;
      ++shown_count;
      if (node == 0) return;
      const auto& p = tree.nodes[node].parent;
      if (!p || *p >= n) return;
      node = *p;
    }
  };
  for (std::uint32_t i = 0; i < n; ++i)
    if (reached[i] && (i == 0 || direct[i] != kNone || tree.nodes[i].total_bytes >= kAlwaysShownMinBytes)) mark(i);
  std::vector<std::uint32_t> candidates;
  for (std::uint32_t i = 0; i < n; ++i)
    if (reached[i] && !shown[i] && depth[i] <= kCandidateMaxDepth && tree.nodes[i].total_bytes >= kCandidateMinBytes)
      candidates.push_back(i);
  std::stable_sort(candidates.begin(), candidates.end(), [&](std::uint32_t a, std::uint32_t b) {
    const auto& x = tree.nodes[a];
    const auto& y = tree.nodes[b];
    if (x.total_bytes != y.total_bytes) return x.total_bytes > y.total_bytes;
    // A folder holding nothing but one large subfolder has the same size; the shallower comes
    // first and so gets the budget before its child.
    if (depth[a] != depth[b]) return depth[a] < depth[b];
    return x.name < y.name;
  });
  for (const std::uint32_t c : candidates) {
    // The budget bounds the candidates only; the folders marked above are kept whatever their
    // number.
    if (shown_count >= kFolderBudget) break;
    mark(c);
  }

  // 5. Previous sizes by key relative to the root.
  std::unordered_map<std::string, std::uint64_t> previous_bytes;
  if (previous) {
    std::vector<std::optional<std::string>> keys(previous->folders.size());
    for (std::size_t j = 0; j < previous->folders.size(); ++j) {
      const auto& f = previous->folders[j];
      // The root's key is empty, so a change of drive letter does not matter. An entry whose
      // parent does not come earlier gets no key, nor do its descendants, and they are left out of
      // the comparison.
      if (j == 0 && !f.parent) {
        keys[j] = std::string();
      } else if (f.parent && *f.parent < j && keys[*f.parent]) {
        keys[j] = join_key_path(*keys[*f.parent], path_lower(f.name));
      }
      if (keys[j]) previous_bytes[*keys[j]] = f.total_bytes;
    }
  }

  // 6. Emit by depth, each group sorted by name then parent position.
  DiskUsageScan scan;
  std::vector<std::vector<std::uint32_t>> groups;
  for (std::uint32_t i = 0; i < n; ++i) {
    if (!shown[i]) continue;
    if (groups.size() <= depth[i]) groups.resize(static_cast<std::size_t>(depth[i]) + 1);
    groups[depth[i]].push_back(i);
  }
  std::vector<std::int64_t> position(n, -1);
  std::vector<std::string> relative_key(n);
  for (std::size_t d = 0; d < groups.size(); ++d) {
    struct Item {
      std::uint32_t node;
      std::optional<std::uint32_t> parent_position;
    };
    std::vector<Item> items;
    for (const std::uint32_t node : groups[d]) {
      std::optional<std::uint32_t> pp;
      const auto& p = tree.nodes[node].parent;
      if (node != 0 && p && *p < n && position[*p] >= 0) pp = static_cast<std::uint32_t>(position[*p]);
      // Without an emitted parent there is no position to refer to, so the folder is left out.
      if (d >= 1 && !pp) continue;
      items.push_back({node, pp});
    }
    std::stable_sort(items.begin(), items.end(), [&](const Item& a, const Item& b) {
      const auto& x = tree.nodes[a.node].name;
      const auto& y = tree.nodes[b.node].name;
      if (x != y) return x < y;
      if (a.parent_position.has_value() != b.parent_position.has_value()) return !a.parent_position.has_value();
      return a.parent_position.value_or(0) < b.parent_position.value_or(0);
    });
    for (const Item& item : items) {
      if (scan.folders.size() >= 0xFFFFFFFFull) break;
      const ScanNode& node = tree.nodes[item.node];
      if (item.parent_position) {
        const std::uint32_t parent_node = tree.nodes[item.node].parent.value();
        relative_key[item.node] = join_key_path(relative_key[parent_node], path_lower(node.name));
      }
      contract::FolderEntry entry;
      entry.parent = item.parent_position;
      entry.name = node.name;
      entry.total_bytes = node.total_bytes;
      entry.own_bytes = node.own_bytes;
      // Set only on a category root itself; a folder that merely inherits its category has no
      // label.
      if (direct[item.node] != kNone) entry.label = static_cast<DiskUsageCategory>(direct[item.node]);
      if (previous)
        if (auto it = previous_bytes.find(relative_key[item.node]); it != previous_bytes.end())
          entry.previous_bytes = it->second;
      position[item.node] = static_cast<std::int64_t>(scan.folders.size());
      scan.folders.push_back(std::move(entry));
    }
  }

  // 7. Largest files.
  for (auto& [file_path, bytes] : tree.largest_files) {
    // Looked up before the path is moved away.
    auto category = classify_path(categories, file_path);
    scan.largest_files.push_back(contract::FileEntry{std::move(file_path), bytes, category});
  }
  // 8. Categories.
  for (std::size_t c = 0; c < kCategoryCount; ++c)
    if (totals[c] != 0) scan.categories.push_back({static_cast<DiskUsageCategory>(c), totals[c]});
  std::stable_sort(scan.categories.begin(), scan.categories.end(),
                   [](const auto& a, const auto& b) { return a.bytes > b.bytes; });
  // 9. The record.
  scan.version = contract::kDiskUsageScanVersion;
  scan.id = std::move(identity.id);
  scan.root = std::string(root);
  scan.volume_serial = volume.volume_serial;
  scan.scanned_at_ms = identity.scanned_at_ms;
  scan.volume_total_bytes = volume.total_bytes;
  scan.volume_used_bytes = volume.used_bytes;
  scan.volume_free_bytes = volume.free_bytes;
  scan.counted_bytes = tree.counted_bytes;
  scan.unreadable_count = tree.unreadable_count;
  if (previous) scan.previous_scan_at_ms = previous->scanned_at_ms;
  return scan;
}

std::expected<std::string, DiskUsageError> resolve_fixed_drive_root(const platform::Platform& platform,
                                                                    std::string_view root) {
  for (const auto& drive : installed_apps::fixed_drives(platform)) {
    const std::string& text = drive.text();
    if (iequals_ascii(text, root)) return text;
  }
  return std::unexpected(DiskUsageError::not_fixed_drive_root(std::string(root)));
}

}  // namespace vexa::app::disk_usage
