#pragma once
// The installed apps catalogue: one de-duplicated, sorted list of the programs and games on the
// machine, answered from the memory cache, a validated disk cache or a bounded scan, and never
// replaced by an empty or doubtful scan.
//
// One InstalledAppsCatalog per program (managed state of VEXA.exe) holds what the catalogue keeps
// between requests:
//   slots (short synchronous locks, never held across a wait): the memory cache, the current
//     games registry from the service, the registry snapshot of the last accepted catalogue, the
//     diagnostics of the last answer;
//   catalog_load_lock before catalog_scan_lock (async): single flight of loads, and serialised
//     disk loads, scans and completions;
//   the storage-worker claim: one blocking catalogue job (signature, last-known-good merge,
//     statistics) at a time in the program; a second is refused, never queued;
//   cache_write_lock (async): every write of the disk cache, one at a time;
//   the catalogue-change throttle: registry changes turn into one rescan at a time, runs started
//     at least `change_interval` apart.
// A job that overruns its budget is never stopped: it runs to its end and its result is dropped.
// Blocking work runs on the program's blocking pool, provider scans on a pool of their own.
// Every operation may be called from any task; none fails towards its caller.
//
// Log target VEXA::installed_apps (lines begin with the caller label and ": ").

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio.hpp>

#include "libs/runtime/async_mutex.h"
#include "libs/runtime/blocking_pool.h"
#include "libs/runtime/log.h"
#include "libs/runtime/poison_mutex.h"
#include "libs/runtime/select.h"
#include "libs/runtime/store.h"
#include "libs/runtime/timer.h"
#include "src/contract/split_tunnel.h"
#include "src/installed_apps/cache.h"
#include "src/installed_apps/diagnostics.h"
#include "src/installed_apps/orchestrator.h"

namespace vexa::app::installed_apps {

using AppList = std::vector<contract::SplitTunnelApp>;

struct CatalogDurations {
  std::chrono::nanoseconds scan_budget = std::chrono::seconds(120);
  std::chrono::nanoseconds signature_budget_cap = std::chrono::seconds(20);
  std::chrono::nanoseconds reconcile_budget = std::chrono::seconds(2);
  std::chrono::nanoseconds stats_budget = std::chrono::seconds(20);
  std::chrono::nanoseconds change_interval = std::chrono::seconds(1);
};

struct CatalogSetup {
  platform::Platform platform;
  asio::any_io_executor executor;
  std::shared_ptr<runtime::BlockingPool> blocking;       // the program's blocking pool
  std::shared_ptr<runtime::BlockingPool> provider_pool;  // provider scans only
  std::shared_ptr<runtime::TimeSource> clock = runtime::steady_clock();
  CatalogDurations durations;
  CatalogProviders providers = CatalogProviders::standard();
  ExecutableIconExtractor extract_icon;
};

struct CacheStats {
  std::optional<std::uint64_t> memory_cache_count;
  std::optional<std::uint64_t> disk_cache_count;
  std::optional<std::uint64_t> cache_age_secs;
  bool is_disk_cache_valid = false;
  std::uint64_t cache_ttl_secs = 0;
};
[[nodiscard]] json::Value cache_stats_json(const CacheStats& stats);

struct CatalogScanRequest {
  ScannerContext context;
  store::Database db;
  std::string caller;
  bool reuse_valid_cache = false;
};

class InstalledAppsCatalog {
 public:
  explicit InstalledAppsCatalog(CatalogSetup setup);
  InstalledAppsCatalog(const InstalledAppsCatalog&) = delete;
  InstalledAppsCatalog& operator=(const InstalledAppsCatalog&) = delete;

  // The catalogue for a consumer: memory cache, valid disk cache or a scan within the budget.
  [[nodiscard]] asio::awaitable<AppList> load_catalog(store::Database db, std::string caller);
  // A new catalogue; valid caches are reused only when the request says so.
  [[nodiscard]] asio::awaitable<AppList> rescan_catalog(CatalogScanRequest request);
  // The forced refresh: a rescan, and the installed-app icons cleared after a fresh scan.
  [[nodiscard]] asio::awaitable<AppList> refresh_installed_apps_cache(store::Database db);
  // A changed games registry: one throttled background rescan. Never waits.
  void request_catalog_change(store::Database db);
  // The state of both caches, through the storage worker ("cache_stats", 20 s).
  [[nodiscard]] asio::awaitable<CacheStats> cache_stats(store::Database db);

  [[nodiscard]] ScannerContext build_scanner_context();

  // Slots.
  [[nodiscard]] std::optional<AppList> memory_cache_snapshot();
  void store_memory_cache(AppList apps);
  [[nodiscard]] GamesRegistrySnapshot current_games_registry();
  // Stores the service's registry (none: the default snapshot) and says whether the snapshot in
  // force changed (authority or key_set_hash).
  [[nodiscard]] bool replace_games_registry(std::optional<GamesRegistrySnapshot> snapshot);
  [[nodiscard]] bool matches_acceptable_authority(const GamesRegistrySnapshot& snapshot);
  void remember_acceptable_authority(const GamesRegistrySnapshot& snapshot);
  [[nodiscard]] std::optional<ScanDiagnostics> last_scan_diagnostics();
  void store_last_scan_diagnostics(ScanDiagnostics diagnostics);

  // The storage worker: one blocking job at a time, waited for at most `budget`.
  template <class Job>
  [[nodiscard]] asio::awaitable<std::optional<std::invoke_result_t<Job&>>> run_storage_worker(
      std::string label, std::chrono::nanoseconds budget, Job job);

  [[nodiscard]] asio::awaitable<std::optional<ScanSignature>> bounded_scan_signature(ScannerContext context,
                                                                                     std::chrono::nanoseconds budget,
                                                                                     std::string label);
  [[nodiscard]] asio::awaitable<std::optional<AppList>> reconcile_with_last_known_good(AppList scan,
                                                                                       const AppList& last_known_good,
                                                                                       store::Database db,
                                                                                       std::string label);
  [[nodiscard]] asio::awaitable<bool> write_cache_request(CacheWriteRequest request, store::Database db,
                                                          std::string label);
  [[nodiscard]] asio::awaitable<std::optional<AppList>> load_cached_catalog(std::string label, store::Database db);
  [[nodiscard]] asio::awaitable<AppList> recheck_cached_list(AppList list, store::Database db, std::string label);
  [[nodiscard]] asio::awaitable<std::optional<AppList>> load_disk_cache_unchecked(store::Database db);
  [[nodiscard]] asio::awaitable<std::optional<AppList>> load_catalog_from_disk(ScanSignature signature,
                                                                               store::Database db,
                                                                               const ScannerContext& context,
                                                                               const ScanDiagnosticsMeta& meta,
                                                                               std::string caller);
  [[nodiscard]] asio::awaitable<AppList> finish_catalog_scan(ParallelScanResult scan,
                                                             std::optional<ScanSignature> signature, store::Database db,
                                                             GamesRegistrySnapshot registry, std::string label);

  [[nodiscard]] const CatalogSetup& setup() const { return setup_; }

 private:
  struct ThrottleState {
    std::optional<runtime::Clock::time_point> last_run;
    bool scheduled = false;
    bool running = false;
    bool rerun = false;
  };
  // Released when the job that holds it ends.
  class StorageWorkerClaim {
   public:
    explicit StorageWorkerClaim(std::shared_ptr<std::atomic<bool>> busy) : busy_(std::move(busy)) {}
    StorageWorkerClaim(StorageWorkerClaim&& o) noexcept : busy_(std::move(o.busy_)) {}
    StorageWorkerClaim& operator=(StorageWorkerClaim&&) = delete;
    ~StorageWorkerClaim() {
      if (busy_) busy_->store(false);
    }

   private:
    std::shared_ptr<std::atomic<bool>> busy_;
  };

  [[nodiscard]] asio::awaitable<ScanDiagnosticsMeta> load_scan_diagnostics_meta(store::Database db);
  [[nodiscard]] asio::awaitable<std::optional<std::pair<std::uint64_t, std::string>>> persist_authoritative_scan(
      const AppList& apps, std::string fingerprint, std::vector<MonitoredFolderTime> dirs, store::Database db,
      std::string label);
  // The orchestrator within the scan budget; nothing when the deadline came first.
  [[nodiscard]] asio::awaitable<std::optional<ParallelScanResult>> bounded_scan(ScannerContext context);
  [[nodiscard]] AppList answer_from_memory(AppList apps, const ScanDiagnosticsMeta& meta, std::string_view caller);
  void publish(ScanDiagnostics diagnostics, std::string_view caller);
  [[nodiscard]] asio::awaitable<void> catalog_change_task(store::Database db);
  [[nodiscard]] ScanEnvironment scan_environment() const;

  CatalogSetup setup_;
  PoisonMutex<std::optional<AppList>> memory_cache_;
  PoisonMutex<std::optional<GamesRegistrySnapshot>> games_registry_;
  PoisonMutex<std::optional<GamesRegistrySnapshot>> acceptable_authority_;
  PoisonMutex<std::optional<ScanDiagnostics>> last_diagnostics_;
  PoisonMutex<ThrottleState> throttle_;
  runtime::AsyncMutex catalog_load_lock_;
  runtime::AsyncMutex catalog_scan_lock_;
  runtime::AsyncMutex cache_write_lock_;
  std::shared_ptr<std::atomic<bool>> storage_worker_busy_ = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> saved_apps_recheck_pending_{false};
};

template <class Job>
asio::awaitable<std::optional<std::invoke_result_t<Job&>>> InstalledAppsCatalog::run_storage_worker(
    std::string label, std::chrono::nanoseconds budget, Job job) {
  using R = std::invoke_result_t<Job&>;
  if (storage_worker_busy_->exchange(true)) {
    log::warn(kCatalogTarget, "{}: an earlier storage worker is still running", label);
    co_return std::nullopt;
  }
  auto task =
      setup_.blocking->spawn([claim = StorageWorkerClaim(storage_worker_busy_), job = std::move(job)]() mutable {
        // The claim ends with the job's work, before its value is handed over.
        StorageWorkerClaim held = std::move(claim);
        return job();
      });
  auto due = setup_.clock->deadline(setup_.clock->now() + budget);
  auto ended = co_await join_until(task, std::move(due));
  if (!ended) {
    log::warn(kCatalogTarget, "{}: storage worker exceeded its {} budget", label, duration_debug_text(budget));
    co_return std::nullopt;
  }
  if (!*ended) {
    log::error(kCatalogTarget, "{}: storage worker task failed: {}", label, ended->error().text);
    co_return std::nullopt;
  }
  co_return std::optional<R>(std::move(**ended));
}

}  // namespace vexa::app::installed_apps
