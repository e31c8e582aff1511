/*
 * Finds the install folders recorded by game launchers and publishers in the machine's registry,
 * and turns the folders of two launchers into catalogued executables. A provider record supplies a
 * root list, `walk_roots` orders, deduplicates and walks those roots, and the finds and their
 * diagnostics collect in one EmitTarget that lives for a single scan. The catalog keys run the
 * same listing and walk, so they reflect what a scan would emit. Registry and file failures are
 * recorded and skipped rather than ending the scan, which lets one unreadable entry cost only
 * itself.
 */
#include "src/installed_apps/scanners/launcher_helpers.h"

#include <algorithm>
#include <array>
#include <functional>
#include <unordered_set>

#include "libs/platform/file_system.h"
#include "libs/platform/registry.h"
#include "libs/runtime/unicode_lower.h"
#include "libs/runtime/utf8.h"
#include "src/installed_apps/classify/classify.h"
#include "src/installed_apps/env_util.h"
#include "src/installed_apps/scanners/walk.h"

namespace vexa::app::installed_apps {
namespace {

using namespace std::chrono_literals;
using platform::PredefinedKey;
using platform::RegistryKey;
using platform::WinPath;

constexpr unsigned kRootWalkDepth = 5;
// Applies to each root's walk separately, because `guarded_walk` is called anew per root with this
// cap.
constexpr std::uint64_t kRootWalkFileCap = 10000;
constexpr std::string_view kUninstallKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr std::string_view kUbisoftInstallsKey = "SOFTWARE\\Ubisoft\\Launcher\\Installs";
constexpr std::uint32_t kKeyRead32 = platform::reg::kKeyRead | platform::reg::kKeyWow64_32Key;

const std::array<LauncherHelperProvider, 2> kLauncherHelpers = {{
    {"ea", &list_ea_roots, 20s},
    {"ubisoft", &list_ubisoft_roots, 20s},
}};

struct UninstallRow {
  std::string_view label;
  std::uint32_t access;
};
// The label only shapes the diagnostic text; the access mask selects the registry view. That mask
// must also be used when opening entries below the key, so that they resolve in the same view as
// their parent.
constexpr UninstallRow kUninstallRows[] = {{"HKLM64", platform::reg::kKeyRead}, {"HKLM32", kKeyRead32}};

constexpr std::string_view kPublisherValue = "Publisher";

// Opens the uninstall key of each row and hands every entry whose lower-cased "Publisher" holds
// one of `words` to `step`, with the entry's open key.
void publisher_walk(const platform::Platform& platform, ProviderDiagnosticsBuilder& d,
                    std::span<const std::string_view> words, const std::function<void(const RegistryKey&)>& step) {
  auto& registry = *platform.registry;
  for (const auto& row : kUninstallRows) {
    const std::string root_text = std::string(row.label) + "\\" + std::string(kUninstallKey);
    d.roots_examined.push_back(root_text);
    auto root = registry.open_key(RegistryKey::predefined(PredefinedKey::LocalMachine), kUninstallKey, row.access);
    if (!root) {
      // An absent key is an ordinary state of a machine, so it leaves no issue and cannot turn the
      // scan's status partial.
      if (is_not_found_error(root.error())) continue;
      record_scan_issue(d, "open_subkey(" + root_text + ")", root.error());
      record_scan_io_error(root_text, root.error(), d);
      continue;
    }
    const auto open_failed = [&](const std::string& name, platform::WinError error) {
      record_scan_issue(d, "open_subkey(" + root_text + "\\" + name + ")", error);
      record_scan_io_error(root_text + "\\" + name, error, d);
    };
    const auto matches = [&](std::optional<std::string> publisher) {
      // A missing publisher becomes empty text, in which none of the callers' non-empty words can
      // be found, so such an entry is skipped. "Electronic Arts, Inc." lowers to "electronic arts,
      // inc." and matches "electronic arts".
      const std::string lowered = unicode_lower(publisher.value_or(""));
      return std::ranges::any_of(words, [&](std::string_view w) { return lowered.find(w) != std::string::npos; });
    };
    // Every entry's publisher in one read where the registry can; only the matches are opened.
    if (auto listed = registry.read_subkey_values(*root, kPublisherValue, row.access)) {
      for (auto& sub : *listed) {
        if (sub.open_error) {
          open_failed(sub.name, *sub.open_error);
          continue;
        }
        if (!matches(registry_string(sub.value))) continue;
        auto entry = registry.open_key(*root, sub.name, row.access);
        if (!entry) {
          open_failed(sub.name, entry.error());
          continue;
        }
        step(*entry);
      }
      // The bulk read covered this view completely, so the slower path below must not run as well,
      // or each match would reach `step` twice.
      continue;
    }
    // Reached when the bulk read fails. That failure is not recorded itself; the enumeration and
    // the opening of each entry report their own errors instead. Here every entry has to be opened
    // before its publisher can be tested.
    const auto names = enumerate_subkey_names(registry, *root, [&](platform::WinError error) {
      record_scan_issue(d, "enum_keys(" + root_text + ")", error);
      count_io_error(d, error);
    });
    for (const auto& name : names) {
      auto entry = registry.open_key(*root, name, row.access);
      if (!entry) {
        open_failed(name, entry.error());
        continue;
      }
      if (matches(read_registry_string(registry, *entry, kPublisherValue))) step(*entry);
    }
  }
}

// Absolute in the Windows sense: a drive letter followed by a separator, a UNC share, or a
// verbatim or device prefix.
bool is_absolute_root(const WinPath& root) { return root.is_absolute(); }

// Components of a path key, its prefix and root separator included.
std::size_t key_depth(const std::string& key) {
  const WinPath path(key);
  return path.components().size() + (path.prefix().empty() ? 0 : 1) + (path.has_root() ? 1 : 0);
}

// The walk of a scan: the roots that are absolute, shallowest first, each walked once.
void walk_roots(const platform::Platform& platform, const ScannerContext& context, std::vector<LauncherRoot> roots,
                EmitTarget& target) {
  auto& files = *platform.files;
  auto& d = target.diagnostics;
  std::vector<std::pair<std::size_t, LauncherRoot>> kept;
  for (auto& root : roots) {
    if (!is_absolute_root(root.root)) {
      d.count(RejectReason::Malformed);
      continue;
    }
    // The depth is computed while the arguments are evaluated, and `root` is moved from only
    // inside `emplace_back`, so reading `root.root` here is valid. Using the canonical key ranks
    // different spellings of one folder alike.
    kept.emplace_back(key_depth(canonical_path_key(files, root.root).key), std::move(root));
  }
  // Parents go first so that a file reachable from two nested roots gets the outer root's label;
  // the inner walk then finds it in `target.seen` and counts a duplicate. The stable sort keeps
  // listing order between equal depths, which makes the winning label predictable.
  std::ranges::stable_sort(kept, {}, [](const auto& p) { return p.first; });
  std::unordered_set<std::string> walked;
  for (const auto& [depth, root] : kept) {
    auto meta = files.metadata(root.root);
    if (!meta) {
      // A not-found error alone is not taken as proof. Only when the second check agrees is the
      // root a plain reject; otherwise it becomes an issue, which makes the scan partial.
      if (is_not_found_error(meta.error()) && is_definitely_missing(files, root.root)) {
        d.count(RejectReason::NotFound);
      } else {
        record_scan_issue(d, "metadata(" + root.root.text() + ")", meta.error());
        record_scan_io_error(root.root.text(), meta.error(), d);
      }
      continue;
    }
    if (!meta->is_directory) {
      d.count(RejectReason::Malformed);
      continue;
    }
    // Two records naming the same folder share a canonical key, and only the first is walked. The
    // check follows the metadata test, so a missing root listed twice is counted twice.
    if (!walked.insert(canonical_path_key(files, root.root).key).second) continue;
    for (const auto& file : guarded_walk(files, root.root, kRootWalkDepth, kRootWalkFileCap, d)) {
      if (catalog_accepts(context.games_registry, false, file)) {
        emit_store_candidate(files, file, root.label, target);
      } else {
        d.count(RejectReason::CatalogMiss);
      }
    }
  }
}

}  // namespace

std::span<const LauncherHelperProvider> launcher_helper_providers() { return kLauncherHelpers; }

// The returned pointer refers to a static record and stays valid for the life of the program; an
// unknown name gives null.
const LauncherHelperProvider* find_launcher_helper_provider(std::string_view name) {
  for (const auto& p : kLauncherHelpers)
    if (p.name == name) return &p;
  return nullptr;
}

ProviderOutput launcher_helper_scan(const LauncherHelperProvider& provider, const platform::Platform& platform,
                                    const ScannerContext& context) {
  const auto start = std::chrono::steady_clock::now();
  EmitTarget target;
  // Without a catalogue no executable could be accepted, so the roots are not even listed and the
  // scan ends empty.
  if (!context.games_registry.unavailable())
    walk_roots(platform, context, provider.list_roots(platform, target.diagnostics), target);
  ProviderOutput out;
  out.summary =
      finish_explicit_scan(std::move(target.diagnostics), provider.name, kLauncherHelpersTarget, provider.name, start);
  out.candidates = std::move(target.candidates);
  return out;
}

std::vector<std::string> launcher_helper_catalog_keys(const LauncherHelperProvider& provider,
                                                      const platform::Platform& platform,
                                                      const ScannerContext& context) {
  const auto start = std::chrono::steady_clock::now();
  // Takes the listing's problems, which are dropped here; only the walk's diagnostics reach the
  // log line below.
  ProviderDiagnosticsBuilder scratch;
  auto roots = provider.list_roots(platform, scratch);
  const std::string name(provider.name);
  std::vector<std::string> keys;
  // These keys are built before `roots` is moved into the walk, and do not depend on the
  // catalogue. A root that the walk would reject, such as a relative one, still gets its key.
  for (const auto& root : roots)
    keys.push_back(name + ":root:" + normalize_path_key(root.root.text()) + ":" + root.label);
  EmitTarget target;
  if (!context.games_registry.unavailable()) walk_roots(platform, context, std::move(roots), target);
  (void)finish_explicit_scan(std::move(target.diagnostics), provider.name, kLauncherHelpersTarget, provider.name,
                             start);
  for (const auto& candidate : target.candidates)
    if (const auto* app = std::get_if<AppFind>(&candidate))
      keys.push_back("launcher-exe-v2:" + name + ":" + app->app.full_path);
  return keys;
}

std::vector<LauncherRoot> list_ea_roots(const platform::Platform& platform, ProviderDiagnosticsBuilder& diagnostics) {
  static constexpr std::string_view kWords[] = {"electronic arts"};
  std::vector<LauncherRoot> roots;
  publisher_walk(platform, diagnostics, kWords, [&](const RegistryKey& entry) {
    auto location = read_registry_string(*platform.registry, entry, "InstallLocation");
    if (!location) return;
    // An entry with no location, or one whose location cannot be expanded, is left out without a
    // diagnostic. A missing title keeps the root with an empty label, and the emitted app is then
    // named after its executable.
    auto root = expand_env_vars(platform, *location);
    if (!root) return;
    roots.push_back({std::move(*root), read_registry_string(*platform.registry, entry, "DisplayName").value_or("")});
  });
  return roots;
}

std::vector<PublisherUninstallEntry> list_blizzard_uninstall_entries(const platform::Platform& platform,
                                                                     ProviderDiagnosticsBuilder& diagnostics) {
  static constexpr std::string_view kWords[] = {"blizzard", "battle.net"};
  std::vector<PublisherUninstallEntry> entries;
  publisher_walk(platform, diagnostics, kWords, [&](const RegistryKey& entry) {
    PublisherUninstallEntry out;
    if (auto location = read_registry_string(*platform.registry, entry, "InstallLocation"))
      out.install_location = expand_env_vars(platform, *location);
    out.display_name = read_registry_string(*platform.registry, entry, "DisplayName");
    entries.push_back(std::move(out));
  });
  return entries;
}

std::vector<LauncherRoot> list_ubisoft_roots(const platform::Platform& platform,
                                             ProviderDiagnosticsBuilder& diagnostics) {
  auto& registry = *platform.registry;
  const auto machine = RegistryKey::predefined(PredefinedKey::LocalMachine);
  // Opened once for all games and used only for titles. If it fails, nothing is recorded and every
  // game falls back to its folder name.
  auto uninstall = registry.open_key(machine, kUninstallKey, kKeyRead32);
  const std::string root_text = "HKLM\\" + std::string(kUbisoftInstallsKey);
  diagnostics.roots_examined.push_back(root_text);
  auto installs = registry.open_key(machine, kUbisoftInstallsKey, kKeyRead32);
  if (!installs) {
    if (!is_not_found_error(installs.error())) {
      record_scan_issue(diagnostics, "open_subkey(" + root_text + ")", installs.error());
      record_scan_io_error(root_text, installs.error(), diagnostics);
    }
    return {};
  }
  const auto ids = enumerate_subkey_names(registry, *installs, [&](platform::WinError error) {
    record_scan_issue(diagnostics, "enum_keys(" + root_text + ")", error);
    count_io_error(diagnostics, error);
  });
  std::vector<LauncherRoot> roots;
  for (const auto& id : ids) {
    auto game = registry.open_key(*installs, id, kKeyRead32);
    if (!game) {
      record_scan_issue(diagnostics, "open_subkey(" + root_text + "\\" + id + ")", game.error());
      record_scan_io_error(root_text + "\\" + id, game.error(), diagnostics);
      continue;
    }
    auto dir = read_registry_string(registry, *game, "InstallDir");
    if (!dir) continue;
    // For example, "D:/Games/Foo" becomes "D:\Games\Foo", and without a title the label is "Foo".
    std::ranges::replace(*dir, '/', '\\');
    LauncherRoot root{WinPath(*dir), {}};
    std::optional<std::string> title;
    if (uninstall) {
      if (auto entry = registry.open_key(*uninstall, "Uplay Install " + id, kKeyRead32))
        title = read_registry_string(registry, *entry, "DisplayName");
    }
    root.label = title ? std::move(*title) : utf8_lossy(root.root.file_name());
    roots.push_back(std::move(root));
  }
  return roots;
}

}  // namespace vexa::app::installed_apps
