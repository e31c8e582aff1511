/*
 * Collapses the Black Desert entries of each install folder by passing over the same list twice
 * before changing it. The first pass groups entries by folder key and settles each group's
 * executable path and surviving entry; the second gathers the indices of the group's entries.
 * Replacement records are then built, written in place, and the surplus entries erased. Every
 * stored index refers to the unmodified list, so nothing may be inserted or erased earlier. A
 * folder whose bin64 yields no matching executable forms no group, and its entries stay as they
 * were.
 */
#include "src/installed_apps/classify/black_desert.h"

#include <cctype>
#include <map>
#include <set>
#include <utility>

#include "libs/runtime/log.h"
#include "libs/runtime/utf8.h"
#include "src/installed_apps/classify/classify.h"

namespace vexa::app::installed_apps {
namespace {

using platform::WinPath;

constexpr std::string_view kBin64 = "bin64";
constexpr std::string_view kExe64Key = "blackdesert64exe";
constexpr std::string_view kExeKey = "blackdesertexe";

// survivor is an index into the caller's list. exact means that the surviving entry itself points
// at the executable found in bin64, rather than at another one of the same install.
struct BlackDesertGroup {
  WinPath root;
  WinPath exe_path;
  std::size_t survivor = 0;
  bool exact = false;
};

// The parent folder, or the one above it when the parent is named "bin64" (ASCII case).
std::optional<WinPath> install_folder(const WinPath& exe) {
  auto parent = exe.parent();
  if (!parent) return std::nullopt;
  // D:\BDO\bin64\BlackDesert64.exe and D:\BDO\BlackDesert.exe both give D:\BDO, which is what puts
  // them into one group.
  if (const auto name = parent->file_name(); name.size() == kBin64.size() && platform::iequals(name, kBin64))
    return parent->parent();
  return parent;
}

// The first regular file of <root>\bin64, in listing order, whose name reduces to
// "blackdesert64exe".
std::optional<WinPath> install_executable(platform::FileSystem& files, const WinPath& root) {
  const WinPath bin64 = root / kBin64;
  auto entries = files.list_directory(bin64);
  if (!entries) return std::nullopt;
  for (const auto& entry : *entries) {
    if (!is_utf8(entry.name) || alphanumeric_key(entry.name) != kExe64Key) continue;
    const WinPath path = bin64 / entry.name;
    auto meta = files.metadata(path);
    // A directory can bear a matching name, and a file may vanish after the listing; both are
    // passed over and the search goes on.
    if (!meta || meta->is_directory) continue;
    return path;
  }
  return std::nullopt;
}

}  // namespace

std::string alphanumeric_key(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    // The unsigned value and the ASCII test keep isalnum within its valid range and independent of
    // non-ASCII bytes, which are dropped.
    if (u < 0x80 && std::isalnum(u)) out.push_back(static_cast<char>(std::tolower(u)));
  }
  return out;
}

bool is_black_desert_exe(const WinPath& path) {
  const std::string_view name = path.file_name();
  if (name.empty() || !is_utf8(name)) return false;
  // The whole key must match: "BlackDesert64 (1).exe" reduces to "blackdesert641exe" and is
  // refused.
  const std::string key = alphanumeric_key(name);
  return key == kExe64Key || key == kExeKey;
}

void consolidate_black_desert_entries(platform::FileSystem& files, std::vector<contract::SplitTunnelApp>& apps,
                                      const ExecutableIconExtractor& extract_icon) {
  std::map<std::string, BlackDesertGroup> groups;  // normalize_path_key of the install folder -> group
  for (std::size_t i = 0; i < apps.size(); ++i) {
    const WinPath path(apps[i].full_path);
    if (!is_black_desert_exe(path)) continue;
    auto root = install_folder(path);
    if (!root) continue;
    auto exe = install_executable(files, *root);
    if (!exe) continue;
    const bool exact = normalize_path_key(apps[i].full_path) == normalize_path_key(exe->text());
    const std::string key = normalize_path_key(root->text());
    auto it = groups.find(key);
    if (it == groups.end()) {
      // The first entry seen is a provisional survivor. An exact one keeps its own spelling of the
      // path; otherwise the listed path is used.
      groups.emplace(key, BlackDesertGroup{*root, exact ? path : *exe, i, exact});
    } else if (exact && !it->second.exact) {
      // The first exact entry takes over from an inexact one; later exact entries change nothing
      // and are removed as duplicates.
      it->second.exe_path = path;
      it->second.survivor = i;
      it->second.exact = true;
    }
  }
  if (groups.empty()) return;

  std::map<std::string, std::vector<std::size_t>> members;  // same keys -> entry indices in list order
  for (const auto& [key, group] : groups) members[key];
  for (std::size_t j = 0; j < apps.size(); ++j) {
    const WinPath path(apps[j].full_path);
    if (!is_black_desert_exe(path)) continue;
    auto root = install_folder(path);
    if (!root) continue;
    if (auto it = members.find(normalize_path_key(root->text())); it != members.end()) it->second.push_back(j);
  }

  std::set<std::size_t> removed;
  std::vector<std::pair<std::size_t, contract::SplitTunnelApp>> replacements;
  // A group of one is rewritten too, so a lone D:\BDO\BlackDesert.exe entry ends up pointing at
  // the bin64 executable.
  for (const auto& [key, group] : groups) {
    const contract::SplitTunnelApp& base = apps[group.survivor];
    contract::SplitTunnelApp entry;
    entry.full_path = group.exe_path.text();
    entry.name = base.name;
    if (normalize_path_key(group.exe_path.text()).find("steam") != std::string::npos) entry.name += " (Steam)";
    // The survivor's former icon is not carried over; without an extractor the entry has none.
    entry.icon = extract_icon ? extract_icon(group.exe_path) : std::nullopt;
    entry.install_date = base.install_date;
    entry.category = base.category;
    entry.active = base.active;
    replacements.emplace_back(group.survivor, std::move(entry));
    const auto& list = members.at(key);
    for (const std::size_t index : list)
      if (index != group.survivor) removed.insert(index);
    log::debug(kBlackDesertTarget, "Consolidated {} Black Desert entries from '{}' into single entry", list.size(),
               group.root.text());
  }
  for (auto& [index, entry] : replacements) apps[index] = std::move(entry);
  // Highest index first: with 2 and 5 to remove, erasing 5 leaves 2 valid, whereas the reverse
  // order would shift 5 onto another entry.
  for (auto it = removed.rbegin(); it != removed.rend(); ++it)
    apps.erase(apps.begin() + static_cast<std::ptrdiff_t>(*it));
}

}  // namespace vexa::app::installed_apps
