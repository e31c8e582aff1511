#pragma once
// What every scanner provider hands to the catalogue, and the helpers several providers share.
//
// A provider scan starts from a ScannerContext (the fixed drives, the games catalogue, optional
// monitored roots and per-provider root overrides), keeps no state between scans and returns one
// ProviderOutput: its finds as AppCandidate values in the order it made them, and its finished
// ProviderDiagnostics. Scans run on blocking worker threads, each on its own data; only the games
// catalogue is shared, read-only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

#include "libs/platform/images.h"
#include "libs/platform/packages.h"
#include "libs/platform/platform.h"
#include "libs/platform/registry.h"
#include "libs/platform/win_path.h"
#include "libs/platform/win_time.h"
#include "src/contract/split_tunnel.h"
#include "src/installed_apps/diagnostics.h"
#include "src/installed_apps/scanners/walk.h"

namespace vexa::app::installed_apps {

// A find: a complete record, a Start Menu shortcut, or a bare executable the catalogue names.
struct AppFind {
  contract::SplitTunnelApp app;
};
struct ShortcutFind {
  std::string name;  // the shortcut file's name without its extension
  platform::WinPath target;
};
struct ExecutableFind {
  platform::WinPath path;
  bool user_scope = false;  // found in a per-user or user-chosen place
};
using AppCandidate = std::variant<AppFind, ShortcutFind, ExecutableFind>;

struct ProviderOutput {
  std::vector<AppCandidate> candidates;
  ProviderDiagnostics summary;
};

enum class CatalogAuthority : std::uint8_t { ServiceLoaded = 0, Unavailable = 1 };
// "ServiceLoaded", "Unavailable".
[[nodiscard]] std::string_view catalog_authority_text(CatalogAuthority authority);

// SHA-256, as 64 lower-case hex digits, of the names in ascending byte order, each fed as its
// byte length (u64 little-endian) and its bytes. No names: the digest of empty input.
[[nodiscard]] std::string registry_key_set_hash(std::vector<std::string> names);

// The games registry as the catalogue sees it: the process keys (normalize_path_string) of the
// registry's process names, how many entries it holds, the hash of its set of names and where it
// came from. Copies share the key set, which never changes once built. Two snapshots are the
// same when authority and key_set_hash are equal; the keys themselves are never compared.
struct GamesRegistrySnapshot {
  std::shared_ptr<const std::unordered_set<std::string>> keys = std::make_shared<std::unordered_set<std::string>>();
  std::size_t item_count = 0;
  CatalogAuthority authority = CatalogAuthority::Unavailable;
  std::string key_set_hash = registry_key_set_hash({});

  [[nodiscard]] static GamesRegistrySnapshot from_process_names(
      std::span<const std::string> names, CatalogAuthority authority = CatalogAuthority::ServiceLoaded);
  [[nodiscard]] bool unavailable() const { return authority == CatalogAuthority::Unavailable; }
  [[nodiscard]] bool same_as(const GamesRegistrySnapshot& other) const {
    return authority == other.authority && key_set_hash == other.key_set_hash;
  }
};

struct ScannerContext {
  std::vector<platform::WinPath> fixed_drives;  // "C:\", ... from fixed_drives()
  GamesRegistrySnapshot games_registry;
  std::optional<std::vector<platform::WinPath>> monitored_roots;
  std::map<std::string, std::vector<platform::WinPath>> provider_overrides;  // provider name -> roots
  // The Store provider's facilities, taken from the program's bundle by whoever builds the
  // context; without a package manager the Store listing fails as a whole, without a codec no
  // logo decodes.
  std::shared_ptr<platform::PackageManager> packages;
  std::shared_ptr<platform::ImageCodec> images;
};

// Provider classes: 0 store launchers, 1 steam_libraries, 2 start_menu, 3 registry, 4 sibling,
// 5 program_files, 6 appdata, 7 pearlabyss, 255 any other name (exact, case-sensitive).
using ProviderClass = std::uint8_t;
[[nodiscard]] ProviderClass provider_class_from_name(std::string_view name);

using ScanFunction = ProviderOutput (*)(const platform::Platform& platform, const ScannerContext& context);
using CatalogKeysFunction = std::vector<std::string> (*)(const platform::Platform& platform,
                                                         const ScannerContext& context);

// A row of the first-phase provider table. `catalog_keys` is null for the folder and registry
// providers, whose keys are table_catalog_keys.
struct TableProvider {
  std::chrono::seconds budget;
  std::string_view name;
  ScanFunction scan;
  std::uint8_t is_core;
  std::uint8_t is_gated;
  ProviderClass provider_class;
  CatalogKeysFunction catalog_keys = nullptr;
};

// The first-phase providers in table order: epic, gog, battlenet, ubisoft, ea, registry,
// start_menu, program_files, appdata, pearlabyss, xbox_games, steam_libraries. The second-phase
// provider "sibling" is sibling_scan (scanners/sibling.h), run on all their candidates.
[[nodiscard]] std::span<const TableProvider> table_providers();
[[nodiscard]] const TableProvider* find_table_provider(std::string_view name);

// The folder and registry providers' catalog keys: "<name>:<root>" for each override root under
// the provider's name, and "<name>:catalog:<count>" for a gated provider whose catalogue is
// available.
[[nodiscard]] std::vector<std::string> table_catalog_keys(const TableProvider& provider, const ScannerContext& context);
// A row's catalog keys: its own operation, else table_catalog_keys.
[[nodiscard]] std::vector<std::string> provider_catalog_keys(const TableProvider& provider,
                                                             const platform::Platform& platform,
                                                             const ScannerContext& context);

// One text value of an open key: REG_SZ, REG_EXPAND_SZ (not expanded) or REG_MULTI_SZ (inner NULs
// as line feeds), trimmed; nothing when missing, of another type or blank.
[[nodiscard]] std::optional<std::string> read_registry_string(platform::Registry& registry,
                                                              const platform::RegistryKey& key,
                                                              std::string_view value_name);
// The same text of a value already read (or of its read's failure: nothing).
[[nodiscard]] std::optional<std::string> registry_string(const platform::WinResult<platform::RegistryValue>& value);

// Whether an executable is a known game: its process key is in the catalogue and, for the generic
// names, the path holds that game's folder marker.
[[nodiscard]] bool catalog_accepts(const GamesRegistrySnapshot& catalog, bool catalog_unavailable,
                                   const platform::WinPath& path);

// What one store provider passes to each of its walks and emissions in one scan.
struct EmitTarget {
  std::unordered_set<std::string> seen;  // canonical_path_key of every find already emitted
  ProviderDiagnosticsBuilder diagnostics;
  std::vector<AppCandidate> candidates;
};

// Walks one store install folder (depth 5, the shared 10000-file cap) and emits the executables
// of known games; the others count catalog_miss.
void shared_store_walk(platform::FileSystem& files, const platform::WinPath& root, const GamesRegistrySnapshot& catalog,
                       WalkState& state, EmitTarget& target, std::string_view label);

// Emits one accepted executable as an App candidate (duplicate by canonical key, not_found when
// its metadata cannot be read).
void emit_store_candidate(platform::FileSystem& files, const platform::WinPath& path, std::string_view label,
                          EmitTarget& target);

// The shortcut of the store providers that know an install's executable: emits `exe` (true) when
// it is an existing file the catalogue knows; otherwise counts not_found or catalog_miss (false)
// and the caller walks the install folder instead.
bool emit_known_executable(platform::FileSystem& files, const platform::WinPath& exe,
                           const GamesRegistrySnapshot& catalog, std::string_view label, EmitTarget& target);

// "guarded_walk(<provider>): file cap reached" and one other: the shared file cap of a scan's walks.
void record_store_cap_reached(ProviderDiagnosticsBuilder& d, std::string_view provider);

// Milliseconds since `start` as the scanners report them: (seconds + nanoseconds / 1e9) x 1000.
[[nodiscard]] double elapsed_ms(std::chrono::steady_clock::time_point start);

// The status the store, launcher, sibling and uninstall providers pass explicitly: partial when
// any issue or denied path was recorded, else empty when nothing was accepted, else ok.
[[nodiscard]] ProviderStatus explicit_scan_status(const ProviderDiagnosticsBuilder& d);

// Ends one scan of a provider that passes its status explicitly: finishes the diagnostics under
// `provider` and logs "<log_label> scan: status=<Word> <n> executables accepted in <ms>ms" at
// DEBUG under `log_target`.
[[nodiscard]] ProviderDiagnostics finish_explicit_scan(ProviderDiagnosticsBuilder&& d, std::string_view provider,
                                                       std::string_view log_target, std::string_view log_label,
                                                       std::chrono::steady_clock::time_point start);

// The subkey names of an open key, by index until the registry reports no more items. A name
// that cannot be read is handed to `on_error` and skipped; a key whose enumeration keeps failing
// stops after its subkey count.
[[nodiscard]] std::vector<std::string> enumerate_subkey_names(platform::Registry& registry,
                                                              const platform::RegistryKey& key,
                                                              const std::function<void(platform::WinError)>& on_error);

// Appends the value as 8 little-endian bytes.
void append_u64_le(std::string& out, std::uint64_t value);
// SHA-256 of the bytes as 64 lower-case hex digits.
[[nodiscard]] std::string sha256_hex(std::string_view bytes);

// Whole seconds since 1970-01-01 UTC of a FILETIME; 0 for an earlier time.
[[nodiscard]] std::uint64_t unix_seconds(platform::FileTime when);

}  // namespace vexa::app::installed_apps
