#pragma once
// The catalogue's disk cache and the blocking work around it: the three records in the desktop
// database's default tree, the scan signature that says whether the stored catalogue still
// describes the machine, the validated load, and the last-known-good merge that never lets a
// doubtful scan drop what was known.
//
//   "installed_apps_cache_v3"       the app list (JSON array of SplitTunnelApp, never an "icon")
//   "installed_apps_cache_meta_v3"  CacheMeta {"timestamp","app_count","dir_mod_times"}
//   "scan_diagnostics_meta_v1"      ScanDiagnosticsMeta {"last_successful_scan_unix","last_fingerprint"}
//
// Everything here blocks on the database or the file system: callers run it on the blocking
// pool. Writers are serialised by the catalogue's cache write lock; readers need no lock (a
// batch is seen whole or not at all). Log targets VEXA::installed_apps::cache (validation) and
// VEXA::installed_apps::orchestrator (the merge).

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "libs/json/value.h"
#include "libs/platform/file_system.h"
#include "libs/platform/platform.h"
#include "libs/runtime/store.h"
#include "libs/runtime/timer.h"
#include "src/contract/split_tunnel.h"
#include "src/installed_apps/launcher_metadata.h"
#include "src/installed_apps/orchestrator.h"

namespace vexa::app::installed_apps {

inline constexpr std::string_view kCatalogTarget = "VEXA::installed_apps";
inline constexpr std::string_view kCacheTarget = "VEXA::installed_apps::cache";
inline constexpr std::string_view kCacheKey = "installed_apps_cache_v3";
inline constexpr std::string_view kCacheMetaKey = "installed_apps_cache_meta_v3";
inline constexpr std::string_view kScanDiagnosticsMetaKey = "scan_diagnostics_meta_v1";
inline constexpr std::uint64_t kCacheTtlSecs = 86400;

struct CacheMeta {
  std::uint64_t timestamp = 0;  // Unix seconds of a full persist; 0 after a rewrite
  std::uint64_t app_count = 0;
  std::vector<MonitoredFolderTime> dir_mod_times;  // as collected; 0 = the folder was absent
  friend bool operator==(const CacheMeta&, const CacheMeta&) = default;
};

struct ScanDiagnosticsMeta {
  std::optional<std::string> last_fingerprint;
  std::uint64_t last_successful_scan_unix = 0;
  friend bool operator==(const ScanDiagnosticsMeta&, const ScanDiagnosticsMeta&) = default;
};

struct CacheStoreError {
  enum class Kind : std::uint8_t { Storage, Json };
  Kind kind;
  std::string detail;
  // "installed-app cache storage error: ..." or "invalid installed-app cache JSON: ...".
  [[nodiscard]] std::string text() const;
};

enum class CacheWriteKind : std::uint8_t { UnsignedScan, KeySetChanged, Prune };
struct CacheWriteRequest {
  CacheWriteKind kind;
  std::vector<contract::SplitTunnelApp> apps;
};

// Whole Unix seconds of the clock's wall time; 0 before 1970.
[[nodiscard]] std::uint64_t unix_now(const runtime::TimeSource& clock);

// A JSON array of SplitTunnelApp (objects, or arrays of six or seven members); all or nothing.
[[nodiscard]] std::expected<std::vector<contract::SplitTunnelApp>, json::JsonError> deserialize_split_tunnel_apps(
    std::string_view bytes);
[[nodiscard]] std::string serialize_cached_apps(const std::vector<contract::SplitTunnelApp>& apps);

// The stored list; an absent key is an empty list.
[[nodiscard]] std::expected<std::vector<contract::SplitTunnelApp>, CacheStoreError> read_cached_apps(
    const store::Tree& tree);
[[nodiscard]] std::expected<CacheMeta, json::JsonError> read_cache_meta(std::string_view bytes);
[[nodiscard]] std::string serialize_cache_meta(const CacheMeta& meta);
[[nodiscard]] std::expected<ScanDiagnosticsMeta, json::JsonError> parse_scan_diagnostics_meta(std::string_view bytes);
[[nodiscard]] std::string serialize_scan_diagnostics_meta(const ScanDiagnosticsMeta& meta);
// The stored record, or the default one for a database error, an absent key or an unreadable value.
[[nodiscard]] ScanDiagnosticsMeta read_scan_diagnostics_meta(const store::Tree& tree);

// One atomic batch: the list (icons cleared), the meta and, when given, the diagnostics meta.
[[nodiscard]] std::expected<void, CacheStoreError> write_disk_cache(
    const store::Database& db, std::vector<contract::SplitTunnelApp> apps, const CacheMeta& meta,
    const std::optional<ScanDiagnosticsMeta>& diagnostics);

// True at the first recorded folder that was removed, created or written since.
[[nodiscard]] bool monitored_dirs_changed(platform::FileSystem& files, std::span<const MonitoredFolderTime> recorded);

// Rewrites the stored list for the storage worker (meta timestamp 0, folder times kept); a
// request with nothing to change writes nothing.
[[nodiscard]] std::expected<void, CacheStoreError> rewrite_cached_apps(CacheWriteRequest request,
                                                                       const store::Database& db);

// The machine's present state as one fingerprint.
struct ScanSignature {
  std::string fingerprint;  // 64 lower-case hex digits
  std::vector<MonitoredFolderTime> dir_mod_times;
  std::unordered_set<std::string> launcher_keys;
};
// The hashed form of the given parts (folders and keys in any order).
[[nodiscard]] ScanSignature signature_of(std::vector<MonitoredFolderTime> dirs, std::vector<std::string> keys,
                                         const GamesRegistrySnapshot& registry);
[[nodiscard]] ScanSignature compute_scan_signature(const platform::Platform& platform, const ScannerContext& context,
                                                   const CatalogProviders& providers);

// Age in seconds of a disk cache stored at `timestamp` (saturating at 0).
[[nodiscard]] std::uint64_t cache_age_secs(std::uint64_t now_unix, std::uint64_t timestamp);

// The stored list when it is at most a day old, its folders are unchanged, its fingerprint is
// `fingerprint` and it is not empty; otherwise nothing (the rejections by age, folders and
// fingerprint are logged at INFO, and the successful load).
[[nodiscard]] std::optional<std::vector<contract::SplitTunnelApp>> load_disk_cache(const store::Database& db,
                                                                                   platform::FileSystem& files,
                                                                                   const runtime::TimeSource& clock,
                                                                                   const std::string& fingerprint);

// The last-known-good merge (one blocking job of the storage worker).
struct LastKnownGoodMergeJob {
  std::vector<contract::SplitTunnelApp> scan;
  std::vector<contract::SplitTunnelApp> last_known_good;
  std::optional<store::Database> database;  // present: also recheck the saved catalogue
};
struct LastKnownGoodMerge {
  std::vector<contract::SplitTunnelApp> apps;
  std::vector<contract::SplitTunnelApp> confirmed_missing;
  bool recheck_conclusive = true;
};
[[nodiscard]] LastKnownGoodMerge run_last_known_good_merge(platform::FileSystem& files, LastKnownGoodMergeJob job);

}  // namespace vexa::app::installed_apps
