/*
 * Holds the table of first-phase providers and the steps they share: reading registry text,
 * matching paths against the games catalogue, emitting finds and closing a scan. A store provider
 * typically fills one EmitTarget, either from an executable it already knows or by walking an
 * install folder, and both ways end in `emit_store_candidate`, where duplicates are dropped.
 * `finish_explicit_scan` then turns the collected diagnostics into the summary. Catalogue entries
 * and candidate paths go through the same normalization, which is what makes the set lookup work.
 */
#include "src/installed_apps/scanners/provider.h"

#include <algorithm>
#include <array>

#include <openssl/sha.h>

#include "common/text/process_key.h"
#include "libs/platform/file_system.h"
#include "libs/runtime/log.h"
#include "libs/runtime/white_space.h"
#include "src/installed_apps/classify/classify.h"
#include "src/installed_apps/launcher_metadata.h"
#include "src/installed_apps/scanners/battlenet.h"
#include "src/installed_apps/scanners/epic.h"
#include "src/installed_apps/scanners/fs.h"
#include "src/installed_apps/scanners/gog.h"
#include "src/installed_apps/scanners/launcher_helpers.h"
#include "src/installed_apps/scanners/registry.h"
#include "src/installed_apps/scanners/start_menu.h"
#include "src/installed_apps/scanners/steam.h"
#include "src/installed_apps/scanners/xbox.h"

namespace vexa::app::installed_apps {
namespace {

using namespace std::chrono_literals;
using platform::WinPath;

constexpr unsigned kStoreWalkDepth = 5;
// Counted in the caller's WalkState, so several install folders walked with the same state draw on
// one allowance.
constexpr std::uint64_t kStoreWalkFileCap = 10000;

// A table row holds a plain function pointer with no room for a launcher record, so this wrapper
// and the three after it bind the record by name. The lookup result is dereferenced unchecked: the
// name must stay equal to one in the launcher-helper table.
ProviderOutput scan_ubisoft(const platform::Platform& platform, const ScannerContext& context) {
  return launcher_helper_scan(*find_launcher_helper_provider("ubisoft"), platform, context);
}
ProviderOutput scan_ea(const platform::Platform& platform, const ScannerContext& context) {
  return launcher_helper_scan(*find_launcher_helper_provider("ea"), platform, context);
}
std::vector<std::string> ubisoft_catalog_keys(const platform::Platform& platform, const ScannerContext& context) {
  return launcher_helper_catalog_keys(*find_launcher_helper_provider("ubisoft"), platform, context);
}
std::vector<std::string> ea_catalog_keys(const platform::Platform& platform, const ScannerContext& context) {
  return launcher_helper_catalog_keys(*find_launcher_helper_provider("ea"), platform, context);
}

// The columns after the scan function are core, gated and provider class. The class must agree
// with `provider_class_from_name`, which keeps its own list. Rows that end at the class leave
// `catalog_keys` null and so get the generic keys from `table_catalog_keys`.
const std::array kTableProviders = {
    TableProvider{20s, "epic", &scan_epic_games, 0, 1, 0, &epic_catalog_keys},
    TableProvider{20s, "gog", &scan_gog_games, 0, 1, 0, &gog_catalog_keys},
    TableProvider{20s, "battlenet", &battlenet_scan, 0, 1, 0, &battlenet_catalog_keys},
    TableProvider{20s, "ubisoft", &scan_ubisoft, 0, 1, 0, &ubisoft_catalog_keys},
    TableProvider{20s, "ea", &scan_ea, 0, 1, 0, &ea_catalog_keys},
    TableProvider{20s, "registry", &scan_uninstall_registry, 1, 0, 3},
    TableProvider{15s, "start_menu", &scan_start_menu, 1, 0, 2},
    TableProvider{30s, "program_files", &scan_program_files, 1, 0, 5},
    TableProvider{30s, "appdata", &scan_appdata, 1, 0, 6},
    TableProvider{20s, "pearlabyss", &scan_pearlabyss, 0, 0, 7},
    TableProvider{20s, "xbox_games", &scan_xbox_games, 0, 1, 0, &xbox_catalog_keys},
    TableProvider{20s, "steam_libraries", &scan_steam_libraries, 0, 0, 1},
};

}  // namespace

std::string_view catalog_authority_text(CatalogAuthority authority) {
  return authority == CatalogAuthority::ServiceLoaded ? "ServiceLoaded" : "Unavailable";
}

// Sorting makes the hash independent of the order in which names arrive, and the length prefix
// keeps boundaries distinct: {"ab","c"} and {"a","bc"} join to the same letters but hash
// differently. Repeated names are kept, so {"a","a"} and {"a"} differ too.
std::string registry_key_set_hash(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  std::string input;
  for (const auto& name : names) {
    append_u64_le(input, name.size());
    input += name;
  }
  return sha256_hex(input);
}

GamesRegistrySnapshot GamesRegistrySnapshot::from_process_names(std::span<const std::string> names,
                                                                CatalogAuthority authority) {
  auto keys = std::make_shared<std::unordered_set<std::string>>();
  for (const auto& name : names) {
    std::string key = text::normalize_path_string(name);
    // An empty key is never stored, so a path that normalizes to nothing cannot match the
    // catalogue.
    if (!key.empty()) keys->insert(std::move(key));
  }
  GamesRegistrySnapshot out;
  out.keys = std::move(keys);
  // Counts the names as given, including repeats and those without a key, so it can exceed the
  // size of `keys`. The hash below likewise covers the raw names, not the normalized keys.
  out.item_count = names.size();
  out.authority = authority;
  out.key_set_hash = registry_key_set_hash(std::vector<std::string>(names.begin(), names.end()));
  return out;
}

void append_u64_le(std::string& out, std::uint64_t value) {
  // Least significant byte first whatever the machine's own order: 258 is written as 2, 1 and six
  // zero bytes.
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * SHA256_DIGEST_LENGTH);
  // The high half of each byte goes first, so 0xaf gives "af". The bytes must be unsigned, or
  // values from 0x80 up would give negative indexes.
  for (unsigned char b : digest) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

// Covers the table's providers and also "sibling", which has no row there. A name missing from
// this list gets 255 even if the table knows it, so a new provider has to be added in both places.
ProviderClass provider_class_from_name(std::string_view name) {
  static constexpr std::pair<std::string_view, ProviderClass> kClasses[] = {{"ea", 0},
                                                                            {"gog", 0},
                                                                            {"epic", 0},
                                                                            {"ubisoft", 0},
                                                                            {"battlenet", 0},
                                                                            {"xbox_games", 0},
                                                                            {"steam_libraries", 1},
                                                                            {"start_menu", 2},
                                                                            {"registry", 3},
                                                                            {"sibling", 4},
                                                                            {"program_files", 5},
                                                                            {"appdata", 6},
                                                                            {"pearlabyss", 7}};
  for (const auto& [n, c] : kClasses)
    if (n == name) return c;
  return 255;
}

std::span<const TableProvider> table_providers() { return kTableProviders; }

const TableProvider* find_table_provider(std::string_view name) {
  for (const auto& p : kTableProviders)
    if (p.name == name) return &p;
  return nullptr;
}

// An override root is written as given: `D:\Apps` under "appdata" gives "appdata:D:\Apps". The
// catalogue key carries only the entry count, so swapping one game for another leaves it
// unchanged.
std::vector<std::string> table_catalog_keys(const TableProvider& provider, const ScannerContext& context) {
  std::vector<std::string> keys;
  const std::string name(provider.name);
  if (auto it = context.provider_overrides.find(name); it != context.provider_overrides.end())
    for (const auto& root : it->second) keys.push_back(name + ":" + root.text());
  if (provider.is_gated != 0 && !context.games_registry.unavailable())
    keys.push_back(name + ":catalog:" + std::to_string(context.games_registry.item_count));
  return keys;
}

std::vector<std::string> provider_catalog_keys(const TableProvider& provider, const platform::Platform& platform,
                                               const ScannerContext& context) {
  if (provider.catalog_keys != nullptr) return provider.catalog_keys(platform, context);
  return table_catalog_keys(provider, context);
}

std::optional<std::string> registry_string(const platform::WinResult<platform::RegistryValue>& value) {
  if (!value) return std::nullopt;
  auto text = platform::registry_value_as_text(*value);
  if (!text) return std::nullopt;
  // The local `text` does not hide the namespace here, because a name before `::` is looked up
  // only among namespaces and types. `trimmed` views into the local text, hence the copy on
  // return.
  const std::string_view trimmed = text::trim_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> read_registry_string(platform::Registry& registry, const platform::RegistryKey& key,
                                                std::string_view value_name) {
  return registry_string(registry.query_value(key, value_name));
}

// Cheap set lookup first, then the folder check for generic names. The caller's
// `catalog_unavailable` flag refuses everything, as does an empty catalogue; the snapshot's own
// authority is not consulted.
bool catalog_accepts(const GamesRegistrySnapshot& catalog, bool catalog_unavailable, const WinPath& path) {
  if (catalog_unavailable || catalog.keys->empty()) return false;
  const std::string key = text::normalize_path_string(path.text());
  if (!catalog.keys->contains(key)) return false;
  return matches_generic_exe_marker(key, path.text());
}

// Paths are collected first and judged after the walk ends, so the cap counts walked files, not
// accepted ones.
void shared_store_walk(platform::FileSystem& files, const WinPath& root, const GamesRegistrySnapshot& catalog,
                       WalkState& state, EmitTarget& target, std::string_view label) {
  std::vector<WinPath> found;
  walk_directory(files, root, kStoreWalkDepth, kStoreWalkFileCap, state, target.diagnostics, found);
  for (const auto& path : found) {
    if (catalog_accepts(catalog, false, path)) {
      emit_store_candidate(files, path, label, target);
    } else {
      target.diagnostics.count(RejectReason::CatalogMiss);
    }
  }
}

void emit_store_candidate(platform::FileSystem& files, const WinPath& path, std::string_view label,
                          EmitTarget& target) {
  // The key is recorded before the metadata is read, so a file that fails that read counts
  // not_found once and duplicate on later attempts in the same scan.
  if (!target.seen.insert(canonical_path_key(files, path).key).second) {
    target.diagnostics.count(RejectReason::Duplicate);
    return;
  }
  if (!files.metadata(path)) {
    target.diagnostics.count(RejectReason::NotFound);
    return;
  }
  contract::SplitTunnelApp app;
  app.full_path = path.text();
  if (!label.empty()) {
    app.name = std::string(label);
    app.display_name = std::string(label);
  } else {
    // Without a label the file stem serves as the name, so `foo.exe` becomes "foo", and
    // `display_name` is left untouched.
    app.name = file_stem_text(path).value_or("Unknown");
  }
  app.category = std::string(app_kind_category(AppKind::Game));
  // Must move together with the push below, since the scan's status and log line rely on this
  // counter rather than on the candidate list.
  ++target.diagnostics.records_accepted;
  target.candidates.push_back(AppFind{std::move(app)});
}

bool emit_known_executable(platform::FileSystem& files, const WinPath& exe, const GamesRegistrySnapshot& catalog,
                           std::string_view label, EmitTarget& target) {
  auto meta = files.metadata(exe);
  if (!meta || meta->is_directory) {
    target.diagnostics.count(RejectReason::NotFound);
    return false;
  }
  if (!catalog_accepts(catalog, false, exe)) {
    target.diagnostics.count(RejectReason::CatalogMiss);
    return false;
  }
  // The result is true even if the emission finds a duplicate: the executable is known, so the
  // caller has no reason to walk its folder.
  emit_store_candidate(files, exe, label, target);
  return true;
}

void record_store_cap_reached(ProviderDiagnosticsBuilder& d, std::string_view provider) {
  record_scan_issue_str(d, "guarded_walk(" + std::string(provider) + ")", "file cap reached");
  d.count(RejectReason::Other);
}

double elapsed_ms(std::chrono::steady_clock::time_point start) {
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // Whole seconds and the remaining nanoseconds are converted apart and then joined: 1.5 s splits
  // into 1 and 500000000, giving 1500.0.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - seconds);
  return (static_cast<double>(seconds.count()) + static_cast<double>(nanos.count()) / 1e9) * 1000.0;
}

ProviderStatus explicit_scan_status(const ProviderDiagnosticsBuilder& d) {
  // Tested before the accepted count, so five finds with one recorded issue are still partial.
  // Reject counts alone do not affect the status.
  if (!d.errors.empty() || !d.permission_errors.empty()) return ProviderStatus::Partial;
  return d.records_accepted == 0 ? ProviderStatus::Empty : ProviderStatus::Ok;
}

ProviderDiagnostics finish_explicit_scan(ProviderDiagnosticsBuilder&& d, std::string_view provider,
                                         std::string_view log_target, std::string_view log_label,
                                         std::chrono::steady_clock::time_point start) {
  const double ms = elapsed_ms(start);
  // Time and status are taken before `d` is moved into the summary, after which it must not be
  // read.
  const ProviderStatus status = explicit_scan_status(d);
  ProviderDiagnostics summary =
      finish_provider_diagnostics(std::move(d), std::string(provider), ms, static_cast<std::uint8_t>(status));
  log::debug(log_target, "{} scan: status={} {} executables accepted in {:.1f}ms", log_label,
             provider_status_log_text(summary.status), summary.records_accepted, ms);
  return summary;
}

std::vector<std::string> enumerate_subkey_names(platform::Registry& registry, const platform::RegistryKey& key,
                                                const std::function<void(platform::WinError)>& on_error) {
  std::vector<std::string> names;
  for (std::uint32_t index = 0;; ++index) {
    auto name = registry.enum_key(key, index);
    if (name) {
      names.push_back(std::move(*name));
      continue;
    }
    if (name.error().code == platform::win::kNoMoreItems) break;
    on_error(name.error());
    auto info = registry.query_info_key(key);
    // Bounds an enumeration that never reports its end. With three subkeys, a failure at index 0
    // goes on to index 1, while one at index 2 stops. If the count cannot be read, the first
    // failure stops it, and the names gathered so far are returned.
    if (!info || index + 1 >= info->subkey_count) break;
  }
  return names;
}

std::uint64_t unix_seconds(platform::FileTime when) {
  // Checked before subtracting, as the unsigned result cannot hold a time before 1970.
  if (when < platform::kUnixEpochAsFileTime) return 0;
  // FILETIME counts 100 ns ticks, ten million to a second, and the division drops the fraction:
  // 25000000 ticks past the epoch give 2.
  return (when - platform::kUnixEpochAsFileTime) / 10'000'000;
}

}  // namespace vexa::app::installed_apps
