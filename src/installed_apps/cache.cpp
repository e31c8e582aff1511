/*
 * Keeps the list of installed apps in the database between scans and decides when it can still be
 * used. write_disk_cache stores the list without icons beside a meta record and, if given, a
 * diagnostics record with the scan fingerprint; load_disk_cache returns the list only if age,
 * folder times and fingerprint all hold. The fingerprint comes from compute_scan_signature.
 * rewrite_cached_apps corrects a stored list without making it look newly scanned.
 * run_last_known_good_merge joins a new scan with the earlier list in memory and reads the
 * database only to recheck what was saved.
 */
#include "src/installed_apps/cache.h"

#include <algorithm>
#include <chrono>
#include <unordered_map>

#include <fmt/format.h>

#include "libs/json/reader.h"
#include "libs/json/writer.h"
#include "libs/runtime/log.h"
#include "libs/runtime/parallel_pool.h"
#include "src/installed_apps/classify/classify.h"
#include "src/installed_apps/env_util.h"

namespace vexa::app::installed_apps {
namespace {

using contract::SplitTunnelApp;

CacheStoreError storage_error(const store::Error& e) { return {CacheStoreError::Kind::Storage, e.text}; }
CacheStoreError json_error(const json::JsonError& e) { return {CacheStoreError::Kind::Json, e.text}; }

// A record given as an object or as an array of exactly `fields.size()` members.
std::expected<json::RecordReader, json::JsonError> open_record(const json::Value& v, std::string_view name,
                                                               std::span<const std::string_view> fields) {
  // Only arrays are measured, since their members carry no names; a 2-member array for CacheMeta
  // gives "invalid length 2, expected struct CacheMeta with 3 elements".
  if (v.is_array() && v.size() != fields.size())
    return std::unexpected(json::JsonError{
        fmt::format("invalid length {}, expected struct {} with {} elements", v.size(), name, fields.size())});
  return json::RecordReader::open(v, name, fields);
}

std::expected<std::vector<MonitoredFolderTime>, json::JsonError> read_dir_mod_times(const json::Value& v) {
  if (!v.is_array()) return std::unexpected(json::invalid_type(v, "a sequence"));
  std::vector<MonitoredFolderTime> out;
  for (const auto& pair : v) {
    if (!pair.is_array() || pair.size() != 2)
      return std::unexpected(json::JsonError{"invalid dir_mod_times entry, expected a tuple of size 2"});
    auto path = json::read<std::string>(pair[0]);
    if (!path) return std::unexpected(path.error());
    auto time = json::read<std::uint64_t>(pair[1]);
    if (!time) return std::unexpected(time.error());
    out.emplace_back(std::move(*path), *time);
  }
  return out;
}

// 0 stands for a folder whose metadata cannot be read, and monitored_dirs_changed treats it as
// absent.
std::uint64_t folder_time(platform::FileSystem& files, const std::string& path) {
  auto meta = files.metadata(platform::WinPath(path));
  if (!meta) return 0;
  return unix_seconds(meta->last_write_time);
}

// The length goes in front so that neighbouring texts cannot run together: "ab", "c" and "a", "bc"
// would otherwise both be hashed as "abc".
void append_hashed_text(std::string& out, std::string_view text) {
  append_u64_le(out, text.size());
  out += text;
}

// False also covers relative paths and failed look-ups, so it does not prove that a file is gone;
// the merge asks is_definitely_missing for that.
bool is_regular_file(platform::FileSystem& files, const platform::WinPath& path) {
  if (!path.is_absolute()) return false;
  auto meta = files.metadata(path);
  return meta && !meta->is_directory;
}

}  // namespace

std::string CacheStoreError::text() const {
  return (kind == Kind::Storage ? "installed-app cache storage error: " : "invalid installed-app cache JSON: ") +
         detail;
}

// Whole seconds, rounded down; a clock set before the epoch gives 0 instead of wrapping to a huge
// unsigned value.
std::uint64_t unix_now(const runtime::TimeSource& clock) {
  const auto since = clock.wall_now().time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

std::expected<std::vector<SplitTunnelApp>, json::JsonError> deserialize_split_tunnel_apps(std::string_view bytes) {
  auto parsed = json::parse(bytes);
  if (!parsed) return std::unexpected(parsed.error());
  if (!parsed->is_array()) return std::unexpected(json::invalid_type(*parsed, "a sequence"));
  std::vector<SplitTunnelApp> apps;
  apps.reserve(parsed->size());
  for (const auto& element : *parsed) {
    if (element.is_array() && element.size() < 6)
      return std::unexpected(json::JsonError{
          fmt::format("invalid length {}, expected struct SplitTunnelApp with 7 elements", element.size())});
    auto app = contract::read_split_tunnel_app(element);
    if (!app) return std::unexpected(app.error());
    apps.push_back(std::move(*app));
  }
  return apps;
}

std::string serialize_cached_apps(const std::vector<SplitTunnelApp>& apps) {
  json::Writer w;
  contract::write_split_tunnel_apps(w, apps);
  return std::move(w).take();
}

// An absent key is an empty list and not an error, so only a storage fault or bad JSON reaches the
// caller as a failure.
std::expected<std::vector<SplitTunnelApp>, CacheStoreError> read_cached_apps(const store::Tree& tree) {
  auto stored = tree.get(kCacheKey);
  if (!stored) return std::unexpected(storage_error(stored.error()));
  if (!*stored) return std::vector<SplitTunnelApp>{};
  auto apps = deserialize_split_tunnel_apps(**stored);
  if (!apps) return std::unexpected(json_error(apps.error()));
  return std::move(*apps);
}

// All three fields are required, app_count too although load_disk_cache does not use it; for that
// function an unreadable record is simply a miss.
std::expected<CacheMeta, json::JsonError> read_cache_meta(std::string_view bytes) {
  static constexpr std::array<std::string_view, 3> kFields = {"timestamp", "app_count", "dir_mod_times"};
  auto parsed = json::parse(bytes);
  if (!parsed) return std::unexpected(parsed.error());
  auto record = open_record(*parsed, "CacheMeta", kFields);
  if (!record) return std::unexpected(record.error());
  auto timestamp = record->required<std::uint64_t>("timestamp");
  if (!timestamp) return std::unexpected(timestamp.error());
  auto count = record->required<std::uint64_t>("app_count");
  if (!count) return std::unexpected(count.error());
  const json::Value* dirs = record->find("dir_mod_times");
  if (dirs == nullptr) return std::unexpected(json::missing_field("dir_mod_times"));
  auto times = read_dir_mod_times(*dirs);
  if (!times) return std::unexpected(times.error());
  return CacheMeta{*timestamp, *count, std::move(*times)};
}

// Must keep the names and the pair form that read_cache_meta demands, for example
// {"timestamp":5,"app_count":1,"dir_mod_times":[["D:",9]]}.
std::string serialize_cache_meta(const CacheMeta& meta) {
  json::Writer w;
  w.begin_object();
  w.key("timestamp").u64(meta.timestamp);
  w.key("app_count").u64(meta.app_count);
  w.key("dir_mod_times").begin_array();
  for (const auto& [path, time] : meta.dir_mod_times) w.begin_array().string(path).u64(time).end_array();
  w.end_array();
  w.end_object();
  return std::move(w).take();
}

std::expected<ScanDiagnosticsMeta, json::JsonError> parse_scan_diagnostics_meta(std::string_view bytes) {
  static constexpr std::array<std::string_view, 2> kFields = {"last_successful_scan_unix", "last_fingerprint"};
  auto parsed = json::parse(bytes);
  if (!parsed) return std::unexpected(parsed.error());
  auto record = open_record(*parsed, "ScanDiagnosticsMeta", kFields);
  if (!record) return std::unexpected(record.error());
  auto when = record->required<std::uint64_t>("last_successful_scan_unix");
  if (!when) return std::unexpected(when.error());
  auto fingerprint = record->optional<std::string>("last_fingerprint");
  if (!fingerprint) return std::unexpected(fingerprint.error());
  return ScanDiagnosticsMeta{std::move(*fingerprint), *when};
}

std::string serialize_scan_diagnostics_meta(const ScanDiagnosticsMeta& meta) {
  json::Writer w;
  w.begin_object();
  w.key("last_successful_scan_unix").u64(meta.last_successful_scan_unix);
  w.key("last_fingerprint");
  if (meta.last_fingerprint)
    w.string(*meta.last_fingerprint);
  else
    w.null();
  w.end_object();
  return std::move(w).take();
}

// A storage error, an absent record and bad JSON all end in the default record, so callers cannot
// tell them apart and get no error to handle.
ScanDiagnosticsMeta read_scan_diagnostics_meta(const store::Tree& tree) {
  auto stored = tree.get(kScanDiagnosticsMetaKey);
  if (!stored || !*stored) return {};
  auto meta = parse_scan_diagnostics_meta(**stored);
  return meta ? std::move(*meta) : ScanDiagnosticsMeta{};
}

std::expected<void, CacheStoreError> write_disk_cache(const store::Database& db, std::vector<SplitTunnelApp> apps,
                                                      const CacheMeta& meta,
                                                      const std::optional<ScanDiagnosticsMeta>& diagnostics) {
  for (auto& app : apps) app.icon.reset();
  const store::Tree tree = db.default_tree();
  // One batch and one apply call keep the list, its meta and the fingerprint in step. Without
  // `diagnostics` the stored diagnostics record stays as it was.
  store::Batch batch;
  batch.insert(tree, kCacheKey, serialize_cached_apps(apps));
  batch.insert(tree, kCacheMetaKey, serialize_cache_meta(meta));
  if (diagnostics) batch.insert(tree, kScanDiagnosticsMetaKey, serialize_scan_diagnostics_meta(*diagnostics));
  auto applied = db.apply(batch);
  if (!applied) return std::unexpected(storage_error(applied.error()));
  return {};
}

// By case, saved time then current time: 0 and 0 is still absent, 5 and 0 removed, 0 and 5
// created, 5 and 9 changed. Equal times, or a current time older than the saved one, count as
// unchanged. Only recorded folders are looked at, and the first change ends the check.
bool monitored_dirs_changed(platform::FileSystem& files, std::span<const MonitoredFolderTime> recorded) {
  for (const auto& [path, saved] : recorded) {
    const std::uint64_t current = folder_time(files, path);
    if (current == 0) {
      if (saved == 0) continue;
      log::debug(kCacheTarget, "Directory removed: {} (saved={})", path, saved);
      return true;
    }
    if (saved == 0) {
      log::debug(kCacheTarget, "Directory created: {} (saved=absent, current={})", path, current);
      return true;
    }
    if (saved < current) {
      log::debug(kCacheTarget, "Directory changed: {} (saved={}, current={})", path, saved, current);
      return true;
    }
  }
  return false;
}

// Replaces or trims the stored list outside a normal save. It carries over the folder times of the
// stored meta record, so with no record it does nothing and with an unreadable one it fails.
std::expected<void, CacheStoreError> rewrite_cached_apps(CacheWriteRequest request, const store::Database& db) {
  const store::Tree tree = db.default_tree();
  auto stored_meta = tree.get(kCacheMetaKey);
  if (!stored_meta) return std::unexpected(storage_error(stored_meta.error()));
  if (!*stored_meta) return {};
  auto meta = read_cache_meta(**stored_meta);
  if (!meta) return std::unexpected(json_error(meta.error()));
  auto stored_list = tree.get(kCacheKey);
  if (!stored_list) return std::unexpected(storage_error(stored_list.error()));
  std::optional<std::vector<SplitTunnelApp>> stored;  // nullopt: absent or unreadable
  // Held back instead of returned at once, because only Prune needs the old list; the other kinds
  // overwrite an unreadable one.
  std::optional<json::JsonError> unreadable;
  if (*stored_list) {
    auto apps = deserialize_split_tunnel_apps(**stored_list);
    if (apps)
      stored = std::move(*apps);
    else
      unreadable = std::move(apps.error());
  }
  std::vector<SplitTunnelApp> to_write;
  switch (request.kind) {
    // Removes stored apps whose normalized path matches one in the request. Without a match
    // nothing is written, so the stored timestamp survives.
    case CacheWriteKind::Prune: {
      if (!*stored_list) return {};
      if (unreadable) return std::unexpected(json_error(*unreadable));
      std::unordered_set<std::string> gone;
      for (const auto& app : request.apps) gone.insert(normalize_path_key(app.full_path));
      bool removed = false;
      for (auto& app : *stored) {
        if (gone.contains(normalize_path_key(app.full_path)))
          removed = true;
        else
          to_write.push_back(std::move(app));
      }
      if (!removed) return {};
      break;
    }
    case CacheWriteKind::UnsignedScan:
      // write_disk_cache stores no icons, so they must go before the comparison or equal lists
      // would look different.
      for (auto& app : request.apps) app.icon.reset();
      if (stored && *stored == request.apps) return {};
      to_write = std::move(request.apps);
      break;
    case CacheWriteKind::KeySetChanged:
      for (auto& app : request.apps) app.icon.reset();
      to_write = std::move(request.apps);
      break;
  }
  // Timestamp 0 makes cache_age_secs return the whole Unix time as the age, so the rewritten list
  // does not pass for a new scan. The count is read before the list is moved away.
  const CacheMeta rewritten{0, to_write.size(), std::move(meta->dir_mod_times)};
  return write_disk_cache(db, std::move(to_write), rewritten, std::nullopt);
}

// The fingerprint is a SHA-256 over tagged, length-prefixed parts. Changing a tag, the order of
// the parts or the sorting makes stored fingerprints stop matching, and load_disk_cache then
// misses.
ScanSignature signature_of(std::vector<MonitoredFolderTime> dirs, std::vector<std::string> keys,
                           const GamesRegistrySnapshot& registry) {
  ScanSignature out;
  for (const auto& key : keys)
    if (key.starts_with(kLauncherKeyPrefix)) out.launcher_keys.insert(key);
  // Copied before the sort, so the signature keeps the order it was given while the hash does not
  // depend on it.
  out.dir_mod_times = dirs;
  std::sort(dirs.begin(), dirs.end());
  std::sort(keys.begin(), keys.end());
  std::string input;
  for (const auto& [path, time] : dirs) {
    input += "directory";
    append_hashed_text(input, path);
    append_u64_le(input, time);
  }
  for (const auto& key : keys) {
    input += "scanner";
    append_hashed_text(input, key);
  }
  input += "catalog_authority";
  append_hashed_text(input, registry.authority == CatalogAuthority::ServiceLoaded ? "service_loaded" : "unavailable");
  input += "catalog_key_set";
  append_hashed_text(input, registry.key_set_hash);
  out.fingerprint = sha256_hex(input);
  return out;
}

// Providers may report their keys in any order, as signature_of sorts them.
ScanSignature compute_scan_signature(const platform::Platform& platform, const ScannerContext& context,
                                     const CatalogProviders& providers) {
  auto dirs = collect_monitored_directories(platform, context.monitored_roots);
  std::vector<std::string> keys;
  for (const auto& provider : providers.table) {
    auto some = provider_catalog_keys(provider, platform, context);
    keys.insert(keys.end(), std::make_move_iterator(some.begin()), std::make_move_iterator(some.end()));
  }
  // The second-phase provider reports no keys.
  return signature_of(std::move(dirs), std::move(keys), context.games_registry);
}

// Ages stop at 0: now 100 and timestamp 40 give 60, while now 40 and timestamp 100 give 0 where
// the subtraction would wrap.
std::uint64_t cache_age_secs(std::uint64_t now_unix, std::uint64_t timestamp) {
  return now_unix > timestamp ? now_unix - timestamp : 0;
}

// Each doubt ends in nullopt, storage and JSON errors included, so the caller learns only that
// there is no usable list. `fingerprint` describes the present state and is compared with the one
// saved beside the list.
std::optional<std::vector<SplitTunnelApp>> load_disk_cache(const store::Database& db, platform::FileSystem& files,
                                                           const runtime::TimeSource& clock,
                                                           const std::string& fingerprint) {
  const auto started = clock.now();
  const store::Tree tree = db.default_tree();
  auto stored_meta = tree.get(kCacheMetaKey);
  if (!stored_meta || !*stored_meta) return std::nullopt;
  auto meta = read_cache_meta(**stored_meta);
  if (!meta) return std::nullopt;
  const std::uint64_t age = cache_age_secs(unix_now(clock), meta->timestamp);
  if (age > kCacheTtlSecs) {
    log::info(kCacheTarget, "Disk cache expired (age={}s, ttl={}s)", age, kCacheTtlSecs);
    return std::nullopt;
  }
  if (monitored_dirs_changed(files, meta->dir_mod_times)) {
    log::info(kCacheTarget, "Disk cache invalidated: monitored directories have changed");
    return std::nullopt;
  }
  const ScanDiagnosticsMeta stored = read_scan_diagnostics_meta(tree);
  if (!stored.last_fingerprint || *stored.last_fingerprint != fingerprint) {
    log::info(kCacheTarget, "Disk cache invalidated: scan fingerprint has changed");
    return std::nullopt;
  }
  auto apps = read_cached_apps(tree);
  // An empty list counts as a miss, so a saved scan that found nothing is not served again.
  if (!apps || apps->empty()) return std::nullopt;
  const std::chrono::duration<double, std::milli> elapsed = clock.now() - started;
  log::info(kCacheTarget, "Loaded {} apps from disk cache in {:.1f}ms (cache age={}s)", apps->size(), elapsed.count(),
            age);
  return std::move(*apps);
}

namespace {

// The canonical key of every app's path, worked out across the parallel pool: each is a few
// look-ups in the file system, independent of the others.
std::vector<CanonicalPathKey> canonical_path_keys(platform::FileSystem& files,
                                                  const std::vector<SplitTunnelApp>& apps) {
  // Sized up front so that each task writes its own slot; keys[i] belongs to apps[i] whatever
  // order the tasks run in.
  std::vector<CanonicalPathKey> keys(apps.size());
  runtime::parallel_pool().for_each_index(
      apps.size(), [&](std::size_t i) { keys[i] = canonical_path_key(files, platform::WinPath(apps[i].full_path)); });
  return keys;
}

}  // namespace

// The earlier list goes in first and the scan second, so a scanned app replaces its cached twin.
// With a database, the saved list is then rechecked for apps the merge does not account for.
LastKnownGoodMerge run_last_known_good_merge(platform::FileSystem& files, LastKnownGoodMergeJob job) {
  LastKnownGoodMerge out;
  // The merged list names its entries in the two lists, which the job owns; they are moved out
  // only when the merged list is the answer.
  std::vector<SplitTunnelApp*> merged;
  merged.reserve(job.scan.size() + job.last_known_good.size());
  std::unordered_map<std::string, std::size_t> position_by_key;
  position_by_key.reserve(job.scan.size() + job.last_known_good.size());
  std::uint64_t fallbacks = 0, dropped = 0, skipped = 0, collisions = 0;

  auto cached_keys = canonical_path_keys(files, job.last_known_good);
  for (std::size_t i = 0; i < job.last_known_good.size(); ++i) {
    auto& app = job.last_known_good[i];
    const platform::WinPath path(app.full_path);
    auto& key = cached_keys[i];
    // Absence is tested only when the key fell back. An app that is gone goes to confirmed_missing
    // and stays out of the merge, while one whose state is unclear is kept.
    if (key.fell_back && is_definitely_missing(files, path)) {
      out.confirmed_missing.push_back(app);
      ++dropped;
      continue;
    }
    if (key.fell_back) ++fallbacks;
    // A cached duplicate takes over the slot of the earlier one, so the list stays unique and the
    // stored position stays right.
    if (auto it = position_by_key.find(key.key); it != position_by_key.end()) {
      merged[it->second] = &app;
    } else {
      position_by_key.emplace(std::move(key.key), merged.size());
      merged.push_back(&app);
    }
  }
  const bool scan_was_empty = job.scan.empty();
  auto scan_keys = canonical_path_keys(files, job.scan);
  for (std::size_t i = 0; i < job.scan.size(); ++i) {
    auto& app = job.scan[i];
    const platform::WinPath path(app.full_path);
    auto& key = scan_keys[i];
    if (key.fell_back) ++fallbacks;
    // A match replaces the pointer in place and counts as a collision, also when both entries come
    // from the scan. An unmatched app needs a key that did not fall back or a regular file at its
    // path; otherwise it is skipped, a stricter test than cached apps get.
    if (auto it = position_by_key.find(key.key); it != position_by_key.end()) {
      ++collisions;
      merged[it->second] = &app;
    } else if (!key.fell_back || is_regular_file(files, path)) {
      position_by_key.emplace(std::move(key.key), merged.size());
      merged.push_back(&app);
    } else {
      ++skipped;
    }
  }
  if (fallbacks > 0)
    log::warn(kOrchestratorTarget, "Merged last-known-good with {} canonicalization fallback(s)", fallbacks);
  log::info(kOrchestratorTarget,
            "Merged scan with last-known-good: {} cached + {} new ({} missing cached executables dropped, {} "
            "unconfirmed new executables skipped, {} collisions replaced with fresh entries) \u2192 {} unique apps",
            job.last_known_good.size(), job.scan.size(), dropped, skipped, collisions, merged.size());
  // With nothing scanned and nothing dropped, the earlier list goes back whole and in its own
  // order, without the sort.
  if (scan_was_empty && out.confirmed_missing.empty()) {
    out.apps = std::move(job.last_known_good);
  } else {
    // Each entry is named at most once: a later one of the same key replaced the earlier.
    out.apps.reserve(merged.size());
    for (SplitTunnelApp* app : merged) out.apps.push_back(std::move(*app));
    sort_in_catalog_order(out.apps);
  }

  if (!job.database) return out;
  // Both the kept and the missing apps count as known, so a missing one is not reported again from
  // the saved list.
  std::unordered_set<std::string> known;
  for (const auto& app : out.apps) known.insert(normalize_path_key(app.full_path));
  for (const auto& app : out.confirmed_missing) known.insert(normalize_path_key(app.full_path));
  auto saved = read_cached_apps(job.database->default_tree());
  if (!saved) {
    log::warn(kCatalogTarget, "Failed to recheck saved installed apps: {}", saved.error().text());
    // The merged list is still returned; the flag tells the caller that confirmed_missing may be
    // incomplete.
    out.recheck_conclusive = false;
    return out;
  }
  for (const auto& app : *saved) {
    if (known.contains(normalize_path_key(app.full_path))) continue;
    const platform::WinPath path(app.full_path);
    // A saved app outside the merge has three outcomes: a file still there needs no action, a
    // proven absence joins confirmed_missing, and anything else makes the recheck inconclusive.
    if (is_regular_file(files, path)) continue;
    if (is_definitely_missing(files, path))
      out.confirmed_missing.push_back(app);
    else
      out.recheck_conclusive = false;
  }
  return out;
}

}  // namespace vexa::app::installed_apps
