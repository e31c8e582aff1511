/*
 * Serves the list of installed apps from the cheapest source that still holds: the memory slot,
 * then the disk cache checked against a fresh scan signature, then a parallel scan with a time
 * budget. A scan replaces what is stored when it is complete and the registry authority is
 * ServiceLoaded; otherwise it is merged with the last known list or set aside in favour of it.
 * Locks are taken in the order load, scan, cache write, and a change to that order can deadlock.
 * Each answer leaves a diagnostics record behind, which later calls read to learn where the list
 * came from. Change notices are folded into spaced background rescans.
 */
#include "src/installed_apps/catalog.h"

#include <algorithm>

#include "libs/json/writer.h"
#include "libs/runtime/task.h"
#include "src/icon_cache/icon_cache.h"
#include "src/installed_apps/env_util.h"

namespace vexa::app::installed_apps {
namespace {

constexpr std::string_view kCommandsTarget = "VEXA::vpn::windows::commands";
constexpr std::string_view kRefreshCaller = "refresh_installed_apps_cache";

// Whole seconds and the nanosecond remainder are converted apart and then added. For 1.5 s the
// parts are 1 * 1000.0 and 500000000 / 1e6, which gives 1500.0.
double budget_ms(std::chrono::nanoseconds budget) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(budget);
  return static_cast<double>(seconds.count()) * 1000.0 + static_cast<double>((budget - seconds).count()) / 1e6;
}

// A stored time of 0 stands for no recorded successful scan, so diagnostics show it as absent and
// not as 1970.
std::optional<std::uint64_t> nonzero(std::uint64_t v) { return v == 0 ? std::nullopt : std::optional(v); }

// The memory cache and the last diagnostics read as absent and drop what is stored once a panic
// poisoned their lock.
template <class T>
std::optional<T> read_slot(PoisonMutex<std::optional<T>>& slot) {
  auto guard = slot.lock();
  if (guard.poisoned()) return std::nullopt;
  return *guard;
}
template <class T>
void store_slot(PoisonMutex<std::optional<T>>& slot, std::optional<T> value) {
  auto guard = slot.lock();
  if (!guard.poisoned()) *guard = std::move(value);
}

}  // namespace

// Absent counts and ages are written as explicit nulls, so a reader finds the same five keys
// whatever the state of the caches.
json::Value cache_stats_json(const CacheStats& stats) {
  auto optional = [](const std::optional<std::uint64_t>& v) { return v ? json::Value(*v) : json::Value(nullptr); };
  json::Value j = json::Value::object();
  j["memory_cache_count"] = optional(stats.memory_cache_count);
  j["disk_cache_count"] = optional(stats.disk_cache_count);
  j["cache_age_secs"] = optional(stats.cache_age_secs);
  j["is_disk_cache_valid"] = stats.is_disk_cache_valid;
  j["cache_ttl_secs"] = stats.cache_ttl_secs;
  return j;
}

InstalledAppsCatalog::InstalledAppsCatalog(CatalogSetup setup) : setup_(std::move(setup)) {}

ScanEnvironment InstalledAppsCatalog::scan_environment() const {
  return ScanEnvironment{setup_.platform, setup_.executor, setup_.provider_pool, setup_.clock, setup_.extract_icon};
}

// The registry snapshot is copied in here and travels with the context. The scan, its signature
// and the authority remembered afterwards therefore refer to one state, even if the slot is
// replaced meanwhile.
ScannerContext InstalledAppsCatalog::build_scanner_context() {
  ScannerContext context;
  context.fixed_drives = fixed_drives(setup_.platform);
  context.games_registry = current_games_registry();
  context.packages = setup_.platform.packages;
  context.images = setup_.platform.images;
  return context;
}

// --- Slots ----------------------------------------------------------------------------------------

std::optional<AppList> InstalledAppsCatalog::memory_cache_snapshot() { return read_slot(memory_cache_); }

// An empty list is stored as absent. The load paths take a present snapshot as a hit and return it
// without scanning, so a stored empty list would keep answering with nothing until something
// replaced it.
void InstalledAppsCatalog::store_memory_cache(AppList apps) {
  if (apps.empty())
    store_slot(memory_cache_, std::optional<AppList>());
  else
    store_slot(memory_cache_, std::optional<AppList>(std::move(apps)));
}

// A poisoned lock and an unset slot both read as a default snapshot, so callers need no separate
// case for a registry that has not arrived.
GamesRegistrySnapshot InstalledAppsCatalog::current_games_registry() {
  auto slot = games_registry_.lock();
  if (slot.poisoned() || !*slot) return GamesRegistrySnapshot{};
  return **slot;
}

// Unlike the slots read through read_slot, this one recovers from poisoning, since the whole value
// is overwritten anyway. The result says whether the snapshot changed as current_games_registry
// would report it: an unset slot counts as a default snapshot on both sides of the comparison.
bool InstalledAppsCatalog::replace_games_registry(std::optional<GamesRegistrySnapshot> snapshot) {
  auto slot = games_registry_.lock();
  if (slot.poisoned()) slot.clear_poison();
  const GamesRegistrySnapshot before = *slot ? **slot : GamesRegistrySnapshot{};
  *slot = std::move(snapshot);
  const GamesRegistrySnapshot now = *slot ? **slot : GamesRegistrySnapshot{};
  return !before.same_as(now);
}

// False until some catalogue has been accepted. A match tells rescan_catalog that the memory cache
// was built under the same registry state and that enumeration can be skipped.
bool InstalledAppsCatalog::matches_acceptable_authority(const GamesRegistrySnapshot& snapshot) {
  auto slot = acceptable_authority_.lock();
  return *slot && (*slot)->same_as(snapshot);
}

void InstalledAppsCatalog::remember_acceptable_authority(const GamesRegistrySnapshot& snapshot) {
  auto slot = acceptable_authority_.lock();
  *slot = snapshot;
}

std::optional<ScanDiagnostics> InstalledAppsCatalog::last_scan_diagnostics() { return read_slot(last_diagnostics_); }

void InstalledAppsCatalog::store_last_scan_diagnostics(ScanDiagnostics diagnostics) {
  store_slot(last_diagnostics_, std::optional<ScanDiagnostics>(std::move(diagnostics)));
}

// Logging comes first because the record is moved into the slot by the second call.
void InstalledAppsCatalog::publish(ScanDiagnostics diagnostics, std::string_view caller) {
  log_scan_diagnostics(diagnostics, caller);
  store_last_scan_diagnostics(std::move(diagnostics));
}

// --- Storage worker ---------------------------------------------------------------------------------

asio::awaitable<std::optional<ScanSignature>> InstalledAppsCatalog::bounded_scan_signature(
    ScannerContext context, std::chrono::nanoseconds budget, std::string label) {
  // The caller's budget is an upper limit that the configured cap can lower further: with a cap of
  // 5 s, a budget of 30 s gives 5 s and a budget of 3 s stays 3 s.
  const auto capped = std::min(budget, setup_.durations.signature_budget_cap);
  // Jobs and requests are named before they are awaited: g++ 12 destroys temporaries of a
  // co_await expression twice.
  auto job = [platform = setup_.platform, providers = setup_.providers, context = std::move(context)] {
    return compute_scan_signature(platform, context, providers);
  };
  // No value means the worker delivered no signature. Callers carry on without one: the disk cache
  // then cannot be validated, and a later scan is saved as unsigned.
  auto signature = co_await run_storage_worker(std::move(label), capped, std::move(job));
  co_return signature;
}

asio::awaitable<bool> InstalledAppsCatalog::write_cache_request(CacheWriteRequest request, store::Database db,
                                                                std::string label) {
  // A prune with no apps has nothing to remove, so it succeeds without waiting for the write lock.
  // Reconciliation relies on this, as it sends a prune request after each finished merge.
  if (request.kind == CacheWriteKind::Prune && request.apps.empty()) co_return true;
  auto guard = co_await cache_write_lock_.lock();
  // The guard moves into the job, so the lock belongs to the write itself and not to the coroutine
  // waiting for it. If it stayed in the coroutine, abandoning the wait could let a second writer
  // start while this one was still running.
  auto task = setup_.blocking->spawn([request = std::move(request), db,
                                      guard = std::make_shared<runtime::AsyncMutexGuard>(std::move(guard))]() mutable {
    auto done = rewrite_cached_apps(std::move(request), db);
    guard->unlock();
    return done;
  });
  auto written = co_await task.join();
  // Failure has two layers: the outer result says whether the job itself ended properly, the inner
  // one carries a storage or JSON error from the rewrite. Both become false, and the caller
  // decides whether that matters.
  if (!written) {
    log::error(kCatalogTarget, "{}: installed-app cache writer failed: {}", label, written.error().text);
    co_return false;
  }
  if (!*written) {
    log::warn(kCatalogTarget, "{}: installed-app cache write failed: {}", label, written->error().text());
    co_return false;
  }
  co_return true;
}

asio::awaitable<std::optional<AppList>> InstalledAppsCatalog::reconcile_with_last_known_good(
    AppList scan, const AppList& last_known_good, store::Database db, std::string label) {
  const bool pending = saved_apps_recheck_pending_.load(std::memory_order_relaxed);
  // With no scan, no known list and no recheck outstanding, the merge has no input, so the worker
  // and the write lock are left alone.
  if (scan.empty() && last_known_good.empty() && !pending) co_return AppList{};
  // The known list is copied, not moved, because callers fall back on their own copy when the
  // merge gives no result.
  LastKnownGoodMergeJob job{std::move(scan), last_known_good, std::nullopt};
  if (pending) job.database = db;
  auto merge = [files = setup_.platform.files, job = std::move(job)]() mutable {
    return run_last_known_good_merge(*files, std::move(job));
  };
  auto merged = co_await run_storage_worker(label, setup_.durations.reconcile_budget, std::move(merge));
  // No value means the merge did not finish, which differs from an empty list, where it finished
  // and nothing remained. The pending flag keeps its old value here, so an outstanding recheck is
  // tried again next time.
  if (!merged) co_return std::nullopt;
  CacheWriteRequest prune{CacheWriteKind::Prune, std::move(merged->confirmed_missing)};
  const bool pruned = co_await write_cache_request(std::move(prune), db, label);
  // The flag drops when the prune was written and the recheck was conclusive. Should either fail
  // it is raised, and the next reconciliation hands the database to the merge again. Relaxed
  // ordering is enough because the flag publishes no other data.
  saved_apps_recheck_pending_.store(!pruned || !merged->recheck_conclusive, std::memory_order_relaxed);
  co_return std::move(merged->apps);
}

// Runs the merge with an empty scan, so the given list is the sole candidate set besides any saved
// catalogue under recheck. If the merge does not finish, the list comes back as it was: an
// unchecked list is preferred to none.
asio::awaitable<AppList> InstalledAppsCatalog::recheck_cached_list(AppList list, store::Database db,
                                                                   std::string label) {
  AppList no_scan;
  auto rechecked = co_await reconcile_with_last_known_good(std::move(no_scan), list, std::move(db), std::move(label));
  if (rechecked) co_return std::move(*rechecked);
  co_return list;
}

asio::awaitable<std::optional<AppList>> InstalledAppsCatalog::load_disk_cache_unchecked(store::Database db) {
  // Age, folder times and fingerprint are not looked at, since this serves the fallback paths
  // where an old list is still useful. A read error, an absent record and an empty list all come
  // back as no value.
  auto task = setup_.blocking->spawn([db]() -> std::optional<AppList> {
    auto apps = read_cached_apps(db.default_tree());
    if (!apps || apps->empty()) return std::nullopt;
    return std::move(*apps);
  });
  auto done = co_await task.join();
  if (!done) co_return std::nullopt;
  co_return std::move(*done);
}

asio::awaitable<std::optional<AppList>> InstalledAppsCatalog::load_cached_catalog(std::string label,
                                                                                  store::Database db) {
  auto list = memory_cache_snapshot();
  if (!list) {
    list = co_await load_disk_cache_unchecked(db);
    if (!list) co_return std::nullopt;
  }
  // The recheck can drop entries, even all of them, and memory is updated to match; an empty
  // result clears the slot. Callers can tell the cases apart: no value means neither cache held a
  // list, an empty list means one was held but nothing survived.
  AppList rechecked = co_await recheck_cached_list(std::move(*list), db, std::move(label));
  store_memory_cache(rechecked);
  co_return rechecked;
}

asio::awaitable<ScanDiagnosticsMeta> InstalledAppsCatalog::load_scan_diagnostics_meta(store::Database db) {
  auto task = setup_.blocking->spawn([db] { return read_scan_diagnostics_meta(db.default_tree()); });
  auto done = co_await task.join();
  // If the job fails, the default record is used, so a missing fingerprint or time costs
  // diagnostic detail and not the catalogue.
  co_return done ? std::move(*done) : ScanDiagnosticsMeta{};
}

// --- Disk cache and scan completion -----------------------------------------------------------------

asio::awaitable<std::optional<AppList>> InstalledAppsCatalog::load_catalog_from_disk(ScanSignature signature,
                                                                                     store::Database db,
                                                                                     const ScannerContext& context,
                                                                                     const ScanDiagnosticsMeta& meta,
                                                                                     std::string caller) {
  // Both `context` and `meta` are references that are read again after suspension, so the caller
  // must keep them alive until this coroutine ends. Current callers do so by awaiting it directly.
  auto task = setup_.blocking->spawn(
      [db, files = setup_.platform.files, clock = setup_.clock, fingerprint = std::move(signature.fingerprint)] {
        return load_disk_cache(db, *files, *clock, fingerprint);
      });
  auto loaded = co_await task.join();
  // The outer check covers a job that failed, the inner one a stored list that load_disk_cache
  // rejected. Either way the caller goes on to scan.
  if (!loaded || !*loaded) co_return std::nullopt;
  AppList rechecked = co_await recheck_cached_list(std::move(**loaded), db, caller);
  // A list that the recheck emptied counts as a miss. Returning before the memory slot and the
  // accepted authority are touched leaves the caller free to scan.
  if (rechecked.empty()) co_return std::nullopt;
  store_memory_cache(rechecked);
  remember_acceptable_authority(context.games_registry);
  ScanDiagnostics diagnostics;
  diagnostics.cache_state = CacheState::DiskCache;
  diagnostics.cache_fingerprint = meta.last_fingerprint;
  diagnostics.last_successful_scan_unix = nonzero(meta.last_successful_scan_unix);
  publish(std::move(diagnostics), caller);
  co_return rechecked;
}

asio::awaitable<std::optional<std::pair<std::uint64_t, std::string>>> InstalledAppsCatalog::persist_authoritative_scan(
    const AppList& apps, std::string fingerprint, std::vector<MonitoredFolderTime> dirs, store::Database db,
    std::string label) {
  // An empty list on disk would replace the last known one, so it is refused here as well,
  // although finish_catalog_scan already requires a non-empty scan.
  if (apps.empty()) {
    log::warn(kCatalogTarget, "{}: refusing to persist an empty authoritative scan", label);
    co_return std::nullopt;
  }
  auto guard = co_await cache_write_lock_.lock();
  using Persisted = std::expected<std::pair<std::uint64_t, std::string>, CacheStoreError>;
  auto task = setup_.blocking->spawn(
      [apps, fingerprint = std::move(fingerprint), dirs = std::move(dirs), db, clock = setup_.clock,
       guard = std::make_shared<runtime::AsyncMutexGuard>(std::move(guard))]() mutable -> Persisted {
        const auto started = clock->now();
        // One clock reading supplies the cache timestamp, the last successful scan time and the
        // returned pair, so the records and the published diagnostics agree.
        const std::uint64_t now = unix_now(*clock);
        // The count must be read before `apps` is moved into the write below.
        const std::size_t count = apps.size();
        auto written = write_disk_cache(db, std::move(apps), CacheMeta{now, count, std::move(dirs)},
                                        ScanDiagnosticsMeta{fingerprint, now});
        guard->unlock();
        if (!written) return std::unexpected(std::move(written.error()));
        const std::chrono::duration<double, std::milli> elapsed = clock->now() - started;
        log::info(kCatalogTarget, "Saved {} installed apps in {:.1f}ms", count, elapsed.count());
        return std::pair(now, std::move(fingerprint));
      });
  auto done = co_await task.join();
  if (!done) {
    log::error(kCatalogTarget, "{}: installed-app cache writer failed: {}", label, done.error().text);
    co_return std::nullopt;
  }
  if (!*done) {
    log::warn(kCatalogTarget, "{}: installed-app cache write failed: {}", label, done->error().text());
    co_return std::nullopt;
  }
  co_return std::move(**done);
}

asio::awaitable<AppList> InstalledAppsCatalog::finish_catalog_scan(ParallelScanResult scan,
                                                                   std::optional<ScanSignature> signature,
                                                                   store::Database db, GamesRegistrySnapshot registry,
                                                                   std::string label) {
  ScanDiagnostics diagnostics = std::move(scan.diagnostics);
  // Empty counts as complete because a provider may have nothing to report. Callers have already
  // turned away scans with a Failed provider; any other status lets the scan through but makes it
  // non-authoritative, so it is merged instead of replacing the stored list.
  const bool complete = std::all_of(diagnostics.providers.begin(), diagnostics.providers.end(), [](const auto& p) {
    return p.status == ProviderStatus::Ok || p.status == ProviderStatus::Empty;
  });
  const bool authoritative = !scan.apps.empty() && complete && registry.authority == CatalogAuthority::ServiceLoaded;
  AppList result;
  CacheState state = CacheState::FreshScan;
  if (authoritative) {
    std::optional<CacheWriteRequest> request;
    // Without a signature nothing can vouch for the list later. The unsigned rewrite stores it
    // with timestamp 0, so its age comes out as the whole Unix time, far above the 86400 s limit,
    // and validated loads reject it while the fallback paths can still read it.
    if (!signature) {
      request = CacheWriteRequest{CacheWriteKind::UnsignedScan, scan.apps};
    } else if (signature->launcher_keys != scan.launcher_exe_keys) {
      // The launcher keys seen by the signature differ from those the scan found, so the machine
      // changed between the two. Saving the list under that fingerprint would let a later load
      // accept it for a state it does not describe.
      request = CacheWriteRequest{CacheWriteKind::KeySetChanged, scan.apps};
    } else {
      std::string fingerprint = signature->fingerprint;
      auto persisted = co_await persist_authoritative_scan(scan.apps, std::move(fingerprint),
                                                           std::move(signature->dir_mod_times), db, label);
      if (persisted) {
        diagnostics.last_successful_scan_unix = nonzero(persisted->first);
        diagnostics.cache_fingerprint = std::move(persisted->second);
      } else {
        // After a failed full persist, the list is offered once more as an unsigned rewrite. The
        // diagnostics keep the time and fingerprint they came in with, as no new record was made.
        request = CacheWriteRequest{CacheWriteKind::UnsignedScan, scan.apps};
      }
    }
    // The outcome is ignored on purpose: write_cache_request logs failures, and the scan goes into
    // memory and back to the caller regardless.
    if (request) (void)co_await write_cache_request(std::move(*request), db, label);
    result = std::move(scan.apps);
    remember_acceptable_authority(registry);
  } else {
    // The baseline is the memory list, else whatever the disk holds regardless of age, else empty.
    // Entries missing from a doubtful scan can then be judged against it and not simply lost.
    std::optional<AppList> baseline = memory_cache_snapshot();
    if (!baseline) baseline = co_await load_disk_cache_unchecked(db);
    if (!baseline) baseline = AppList{};
    auto merged = co_await reconcile_with_last_known_good(std::move(scan.apps), *baseline, db, label);
    if (merged && !merged->empty()) {
      result = std::move(*merged);
      remember_acceptable_authority(registry);
    } else if (merged) {
      state = CacheState::Empty;
    } else {
      // The merge did not finish, so the baseline is returned unmerged. The registry is not
      // remembered as accepted here, so this fallback does not by itself let a later rescan skip
      // enumeration.
      result = std::move(*baseline);
      state = result.empty() ? CacheState::Empty : CacheState::StaleFallback;
    }
  }
  store_memory_cache(result);
  diagnostics.cache_state = state;
  diagnostics.used_stale_last_known_good = state == CacheState::StaleFallback;
  publish(std::move(diagnostics), label);
  co_return result;
}

// --- The catalogue ----------------------------------------------------------------------------------

asio::awaitable<std::optional<ParallelScanResult>> InstalledAppsCatalog::bounded_scan(ScannerContext context) {
  // The scan runs as its own task so that the wait for it can end at the deadline.
  auto scan = runtime::spawn(setup_.executor,
                             installed_apps_orchestrator(scan_environment(), std::move(context), setup_.providers));
  const auto now = setup_.clock->now();
  const auto budget = setup_.durations.scan_budget;
  // A deadline past the clock's range means no deadline.
  const bool bounded = budget < runtime::Clock::time_point::max() - now;
  if (!bounded) {
    auto done = co_await scan.join();
    if (!done) co_return std::nullopt;
    co_return std::move(*done);
  }
  auto due = setup_.clock->deadline(now + std::chrono::duration_cast<runtime::Clock::duration>(budget));
  auto ended = co_await join_until(scan, std::move(due));
  // The outer value is missing when the deadline came first, the inner one when the task ended
  // without a result. Callers handle both as a scan that did not deliver.
  if (!ended || !*ended) co_return std::nullopt;
  co_return std::move(**ended);
}

// The fingerprint and time come from the stored diagnostics record, so they describe the last
// persisted scan and not the machine at this moment.
AppList InstalledAppsCatalog::answer_from_memory(AppList apps, const ScanDiagnosticsMeta& meta,
                                                 std::string_view caller) {
  ScanDiagnostics diagnostics;
  diagnostics.cache_state = CacheState::MemoryCache;
  diagnostics.cache_fingerprint = meta.last_fingerprint;
  diagnostics.last_successful_scan_unix = nonzero(meta.last_successful_scan_unix);
  publish(std::move(diagnostics), caller);
  return apps;
}

asio::awaitable<AppList> InstalledAppsCatalog::load_catalog(store::Database db, std::string caller) {
  ScannerContext context = build_scanner_context();
  std::optional<AppList> first = memory_cache_snapshot();
  std::optional<runtime::AsyncMutexGuard> load_guard;
  // Callers that find memory empty queue here, so one of them does the work. The slot is read
  // again below because an earlier holder may have filled it while this call waited.
  if (!first) load_guard.emplace(co_await catalog_load_lock_.lock());
  const ScanDiagnosticsMeta meta = co_await load_scan_diagnostics_meta(db);
  if (!first) first = memory_cache_snapshot();
  if (first) co_return answer_from_memory(std::move(*first), meta, caller);

  // The signature is computed before the scan lock is taken, so that other scans are not held up
  // by it. The third memory check below is needed because a refresh, which takes no load lock, may
  // have stored a list in the meantime.
  auto signature = co_await bounded_scan_signature(context, setup_.durations.scan_budget, caller);
  auto scan_guard = co_await catalog_scan_lock_.lock();
  if (auto third = memory_cache_snapshot()) co_return answer_from_memory(std::move(*third), meta, caller);
  if (signature) {
    if (auto loaded = co_await load_catalog_from_disk(*signature, db, context, meta, caller))
      co_return std::move(*loaded);
  }

  auto scan = co_await bounded_scan(context);
  if (!scan) {
    log::error(kCatalogTarget, "{}: parallel scan exceeded its {} budget (deadline has elapsed); re-checking caches",
               caller, duration_debug_text(setup_.durations.scan_budget));
    auto cached = co_await load_cached_catalog(caller, db);
    AppList answer = cached ? std::move(*cached) : AppList{};
    ScanDiagnostics diagnostics;
    // No provider timings exist for a scan that did not deliver, so the budget stands in as the
    // duration.
    diagnostics.total_duration_ms = budget_ms(setup_.durations.scan_budget);
    diagnostics.used_stale_last_known_good = !answer.empty();
    diagnostics.cache_state = answer.empty() ? CacheState::Empty : CacheState::StaleFallback;
    diagnostics.cache_fingerprint = meta.last_fingerprint;
    diagnostics.last_successful_scan_unix = nonzero(meta.last_successful_scan_unix);
    publish(std::move(diagnostics), caller);
    co_return answer;
  }
  // Start from the stored record, so a scan that is not persisted still reports the last one that
  // was. finish_catalog_scan overwrites both fields after a successful persist.
  scan->diagnostics.cache_fingerprint = meta.last_fingerprint;
  scan->diagnostics.last_successful_scan_unix = nonzero(meta.last_successful_scan_unix);
  const bool any_failed = std::any_of(scan->diagnostics.providers.begin(), scan->diagnostics.providers.end(),
                                      [](const auto& p) { return p.status == ProviderStatus::Failed; });
  if (!scan->apps.empty() && !any_failed) {
    auto answer =
        co_await finish_catalog_scan(std::move(*scan), std::move(signature), db, context.games_registry, caller);
    co_return answer;
  }

  log::warn(kCatalogTarget,
            "{}: parallel scan was empty or had a failed provider; refusing to replace the last-known-good memory or "
            "disk caches",
            caller);
  ScanDiagnostics diagnostics = std::move(scan->diagnostics);
  // Set when the scan found no apps at all; a scan that has apps but also a failed provider leaves
  // it false.
  diagnostics.refused_to_pin_empty = scan->apps.empty();
  AppList answer;
  if (auto cached = co_await load_cached_catalog(caller, db)) {
    answer = std::move(*cached);
    diagnostics.used_stale_last_known_good = !answer.empty();
    diagnostics.cache_state = answer.empty() ? CacheState::Empty : CacheState::StaleFallback;
  } else {
    // Neither cache has a list, so a partial scan is better than nothing. It goes into memory but
    // is not written to disk, and the registry is not remembered as accepted on its account.
    const AppList no_baseline;
    auto reconciled = co_await reconcile_with_last_known_good(std::move(scan->apps), no_baseline, db, caller);
    if (reconciled && !reconciled->empty()) {
      answer = std::move(*reconciled);
      store_memory_cache(answer);
      diagnostics.cache_state = CacheState::FreshScan;
    } else {
      diagnostics.cache_state = CacheState::Empty;
    }
    diagnostics.used_stale_last_known_good = false;
  }
  publish(std::move(diagnostics), caller);
  co_return answer;
}

asio::awaitable<AppList> InstalledAppsCatalog::rescan_catalog(CatalogScanRequest request) {
  const std::string& caller = request.caller;
  std::optional<runtime::AsyncMutexGuard> load_guard;
  // The load lock comes before the scan lock, as in load_catalog. A forced refresh skips it and
  // competes for the scan lock alone.
  if (request.reuse_valid_cache) load_guard.emplace(co_await catalog_load_lock_.lock());
  std::optional<runtime::AsyncMutexGuard> scan_guard;
  scan_guard.emplace(co_await catalog_scan_lock_.lock());
  std::optional<AppList> memory = memory_cache_snapshot();
  std::optional<ScanSignature> signature;

  auto skip = [&](AppList apps) {
    log::info(kCatalogTarget,
              "{}: skipped installed-app enumeration; memory cache matches the last acceptable catalog scan "
              "(authority={}, key_set_hash={})",
              caller, catalog_authority_text(request.context.games_registry.authority),
              request.context.games_registry.key_set_hash);
    ScanDiagnostics diagnostics;
    diagnostics.cache_state = CacheState::MemoryCache;
    // No stored record is read on this path, so the fingerprint and scan time are carried over
    // from the previous diagnostics; otherwise publishing would blank them.
    if (auto last = last_scan_diagnostics()) {
      diagnostics.cache_fingerprint = last->cache_fingerprint;
      diagnostics.last_successful_scan_unix = last->last_successful_scan_unix;
    }
    publish(std::move(diagnostics), caller);
    return apps;
  };

  if (request.reuse_valid_cache) {
    request.context.games_registry = current_games_registry();
    for (;;) {
      if (memory && matches_acceptable_authority(request.context.games_registry)) co_return skip(std::move(*memory));
      // The scan lock is released while the signature is computed, so other scans can proceed.
      // Whatever was read under it may be stale afterwards, which is why memory and the registry
      // are read again once it is held.
      scan_guard.reset();
      signature = co_await bounded_scan_signature(request.context, setup_.durations.scan_budget, caller);
      scan_guard.emplace(co_await catalog_scan_lock_.lock());
      memory = memory_cache_snapshot();
      GamesRegistrySnapshot now = current_games_registry();
      // The registry moved during the signature, so that signature describes an outdated state.
      // The loop starts over with the new snapshot, and the refreshed memory list is tested
      // against it first.
      if (!now.same_as(request.context.games_registry)) {
        request.context.games_registry = std::move(now);
        signature.reset();
        continue;
      }
      if (memory && matches_acceptable_authority(request.context.games_registry)) co_return skip(std::move(*memory));
      // The disk is tried when memory is empty. A memory list built under another registry state
      // goes straight to a scan, which can still use this signature when it is saved.
      if (!memory && signature) {
        const ScanDiagnosticsMeta meta = co_await load_scan_diagnostics_meta(request.db);
        if (auto loaded = co_await load_catalog_from_disk(*signature, request.db, request.context, meta, caller))
          co_return std::move(*loaded);
      }
      break;
    }
  }

  auto scan = co_await bounded_scan(request.context);
  if (!scan) {
    log::error(kCatalogTarget, "{}: installed-app scan timed out: deadline has elapsed", caller);
    auto cached = co_await load_cached_catalog(caller, request.db);
    AppList answer = cached ? std::move(*cached) : AppList{};
    ScanDiagnostics diagnostics;
    diagnostics.total_duration_ms = budget_ms(setup_.durations.scan_budget);
    diagnostics.used_stale_last_known_good = !answer.empty();
    diagnostics.cache_state = answer.empty() ? CacheState::Empty : CacheState::StaleFallback;
    publish(std::move(diagnostics), caller);
    co_return answer;
  }
  const bool any_failed = std::any_of(scan->diagnostics.providers.begin(), scan->diagnostics.providers.end(),
                                      [](const auto& p) { return p.status == ProviderStatus::Failed; });
  if (!scan->apps.empty() && !any_failed) {
    auto answer = co_await finish_catalog_scan(std::move(*scan), std::move(signature), request.db,
                                               request.context.games_registry, caller);
    co_return answer;
  }
  log::warn(kCatalogTarget,
            "{}: parallel scan was empty or had a failed provider; refusing to replace the last-known-good memory or "
            "disk caches",
            caller);
  ScanDiagnostics diagnostics = std::move(scan->diagnostics);
  diagnostics.refused_to_pin_empty = scan->apps.empty();
  // When nothing is cached the answer is empty: unlike load_catalog, this path does not fall back
  // on the partial scan.
  auto cached = co_await load_cached_catalog(caller, request.db);
  AppList answer = cached ? std::move(*cached) : AppList{};
  diagnostics.used_stale_last_known_good = !answer.empty();
  diagnostics.cache_state = answer.empty() ? CacheState::Empty : CacheState::StaleFallback;
  publish(std::move(diagnostics), caller);
  co_return answer;
}

asio::awaitable<AppList> InstalledAppsCatalog::refresh_installed_apps_cache(store::Database db) {
  log::info(kCommandsTarget, "refresh_installed_apps_cache: scanning while preserving last-known-good cache");
  // The final false turns off reuse, so the scan runs even when memory matches the accepted
  // registry state.
  CatalogScanRequest request{build_scanner_context(), db, std::string(kRefreshCaller), false};
  AppList apps = co_await rescan_catalog(std::move(request));
  const auto last = last_scan_diagnostics();
  // The diagnostics tell whether the list came from the scan or from a fallback. Icons are cleared
  // after a fresh scan; a fallback list keeps the icons already stored for it.
  if (last && last->cache_state == CacheState::FreshScan) {
    auto cleared = setup_.blocking->spawn([tree = db.default_tree()] { icon_cache::clear_installed_app_icons(tree); });
    (void)co_await cleared.join();
  }
  co_return apps;
}

// --- Catalogue change throttle ----------------------------------------------------------------------

void InstalledAppsCatalog::request_catalog_change(store::Database db) {
  {
    auto state = throttle_.lock();
    // A request that arrives while a task is still waiting is covered by the run to come. Once the
    // scan is running it may already have passed the changed place, so one rerun is noted, however
    // many requests arrive.
    if (state->scheduled) {
      if (state->running) state->rerun = true;
      return;
    }
    state->scheduled = true;
  }
  // Spawned after the flags are released: the task may start on this very thread.
  (void)runtime::spawn(setup_.executor, catalog_change_task(std::move(db)));
}

asio::awaitable<void> InstalledAppsCatalog::catalog_change_task(store::Database db) {
  const auto interval = std::chrono::duration_cast<runtime::Clock::duration>(setup_.durations.change_interval);
  for (;;) {
    std::optional<runtime::Clock::time_point> last_run;
    {
      auto state = throttle_.lock();
      last_run = state->last_run;
    }
    // The first run waits a full interval, which gathers an opening burst of changes into one
    // scan. Later runs wait for the remainder: with an interval of 60 s, a run started 20 s ago
    // means 40 s more, and one started 75 s ago means none.
    runtime::Clock::duration wait = interval;
    if (last_run) {
      const auto elapsed = setup_.clock->now() - *last_run;
      wait = elapsed >= interval ? runtime::Clock::duration::zero() : interval - elapsed;
    }
    if (wait > runtime::Clock::duration::zero()) co_await setup_.clock->sleep(wait);
    {
      auto state = throttle_.lock();
      state->running = true;
      // The time is taken at the start of the run, so the interval is measured from start to start
      // and a long scan uses up part of it.
      state->last_run = setup_.clock->now();
    }
    // The registry snapshot is left at its default because rescan_catalog, called with reuse on,
    // replaces it with the current one under the scan lock.
    ScannerContext context;
    context.fixed_drives = fixed_drives(setup_.platform);
    context.packages = setup_.platform.packages;
    context.images = setup_.platform.images;
    CatalogScanRequest request{std::move(context), db, "catalog_change", true};
    (void)co_await rescan_catalog(std::move(request));
    // Ending the run, testing for a rerun and clearing `scheduled` must happen under one lock. If
    // it were released in between, a request could see a scheduled task that was about to exit and
    // be lost. On `continue` the lock is dropped before the loop waits again.
    auto state = throttle_.lock();
    state->running = false;
    if (state->rerun) {
      state->rerun = false;
      continue;
    }
    state->scheduled = false;
    co_return;
  }
}

// --- Cache statistics -------------------------------------------------------------------------------

asio::awaitable<CacheStats> InstalledAppsCatalog::cache_stats(store::Database db) {
  const auto memory = memory_cache_snapshot();
  ScannerContext context = build_scanner_context();
  auto job = [memory_count = memory ? std::optional<std::uint64_t>(memory->size()) : std::nullopt, db,
              platform = setup_.platform, providers = setup_.providers, context = std::move(context),
              clock = setup_.clock] {
    CacheStats out;
    out.memory_cache_count = memory_count;
    out.cache_ttl_secs = kCacheTtlSecs;
    const std::string fingerprint = compute_scan_signature(platform, context, providers).fingerprint;
    const store::Tree tree = db.default_tree();
    auto stored = tree.get(kCacheMetaKey);
    // With no readable meta record the early returns report the memory count and the TTL, while
    // the disk fields stay at their defaults.
    if (!stored || !*stored) return out;
    auto meta = read_cache_meta(**stored);
    if (!meta) return out;
    out.disk_cache_count = meta->app_count;
    out.cache_age_secs = cache_age_secs(unix_now(*clock), meta->timestamp);
    // These are the tests of the validated load, except that the list itself is not read. An age
    // of exactly 86400 s still passes. The folder check touches the file system, so it comes after
    // the age test and is skipped for an expired cache.
    out.is_disk_cache_valid = *out.cache_age_secs <= kCacheTtlSecs &&
                              !monitored_dirs_changed(*platform.files, meta->dir_mod_times) &&
                              read_scan_diagnostics_meta(tree).last_fingerprint == fingerprint;
    return out;
  };
  auto stats = co_await run_storage_worker("cache_stats", setup_.durations.stats_budget, std::move(job));
  // If the worker gives no result, default statistics are returned, without even the memory count
  // taken above.
  co_return stats.value_or(CacheStats{});
}

}  // namespace vexa::app::installed_apps
