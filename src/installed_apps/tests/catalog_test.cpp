// The catalogue with fake providers: scans, the caches, fallbacks, the storage worker and the
// change throttle. Durations run on a manual clock; nothing here sleeps.
#include "src/installed_apps/catalog.h"

#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "libs/runtime/runtime.h"
#include "src/icon_cache/icon_cache.h"
#include "src/installed_apps/tests/scan_fixture.h"

namespace vexa::app::installed_apps {
namespace {

using namespace std::chrono_literals;
using contract::SplitTunnelApp;
using testing::ScanFixture;

// What the fake providers find, set by each test before it scans.
std::vector<std::string> g_registry_paths;  // "registry" (core) finds these executables
std::vector<std::string> g_steam_paths;     // "steam_libraries" finds these as complete entries
// Makes "registry" report Failed. Its finds are still handed over, so a test can tell a refused
// scan from one that found nothing.
bool g_registry_fails = false;
// Counts runs of the registry provider, which stands for one whole scan. It is atomic because the
// provider runs on a pool thread while the test thread reads it.
std::atomic<int> g_scans{0};
// A test that uses "slow" must assign this before it starts the scan: waiting on a shared_future
// without shared state is undefined.
std::shared_future<void> g_slow_release;  // "slow" returns once this is ready
std::atomic<bool> g_slow_started{false};

ProviderOutput found(std::string_view provider, std::vector<AppCandidate> candidates, ProviderStatus status) {
  ProviderDiagnosticsBuilder d;
  // The count has to be taken here, since the return statement moves the candidates away.
  d.records_accepted = candidates.size();
  return {std::move(candidates),
          finish_provider_diagnostics(std::move(d), std::string(provider), 1.0, static_cast<std::uint8_t>(status))};
}

ProviderOutput scan_registry(const platform::Platform&, const ScannerContext&) {
  ++g_scans;
  std::vector<AppCandidate> out;
  // Paths go out unchecked, whether or not the test created the file, so what is missing from the
  // final list was dropped by the catalogue and not by this fake.
  for (const auto& p : g_registry_paths) out.push_back(ExecutableFind{platform::WinPath(p), false});
  return found("registry", std::move(out), g_registry_fails ? ProviderStatus::Failed : ProviderStatus::Ok);
}

// Builds finished entries from the path text alone and never looks at the disk.
// "C:\\Steam\\steamapps\\common\\RDR2\\RDR2.exe" becomes "Steam RDR2.exe", a name that shows which
// provider an entry came from after the merge.
ProviderOutput scan_steam(const platform::Platform&, const ScannerContext&) {
  std::vector<AppCandidate> out;
  for (const auto& p : g_steam_paths) {
    SplitTunnelApp a;
    a.name = "Steam " + std::string(platform::WinPath(p).file_name());
    a.full_path = p;
    a.category = "game";
    out.push_back(AppFind{a});
  }
  return found("steam_libraries", std::move(out), out.empty() ? ProviderStatus::Empty : ProviderStatus::Ok);
}

ProviderOutput scan_slow(const platform::Platform&, const ScannerContext&) {
  // Set before blocking, so a test that sees the flag knows the scan is under way and can move the
  // clock.
  g_slow_started = true;
  // A real block on a pool thread that the manual clock cannot end; the test has to fulfil its
  // promise.
  g_slow_release.wait();
  SplitTunnelApp a;
  a.name = "Late";
  a.full_path = "C:\\Late.exe";
  return found("slow", {AppFind{a}}, ProviderStatus::Ok);
}

// Ignores the candidates it is given and adds none, but it still reports diagnostics, which is why
// a scan with the default fakes lists three providers.
ProviderOutput scan_nothing(const platform::Platform&, const ScannerContext&, std::span<const AppCandidate>) {
  return found("sibling", {}, ProviderStatus::Empty);
}

// With the slow provider, the others get a budget the test's step past the slow one's never
// reaches: on a busy machine their scans may still be queued on the pool when the clock moves.
CatalogProviders fake_providers(bool with_slow = false) {
  const auto others = with_slow ? 60s : 20s;
  CatalogProviders p;
  // The last value is the provider's class. With 3 here and 1 for "steam_libraries", the steam
  // entry is the one kept when both report the same file.
  p.table.push_back(TableProvider{others, "registry", &scan_registry, 1, 0, 3});
  p.table.push_back(TableProvider{others, "steam_libraries", &scan_steam, 0, 0, 1});
  if (with_slow) p.table.push_back(TableProvider{20s, "slow", &scan_slow, 0, 0, 0});
  p.siblings.push_back(SiblingProvider{20s, "sibling", &scan_nothing, 0, 1, 4});
  return p;
}

// Fixture that gives a test one database, one manual clock and a real runtime with real pools.
// Every catalogue made in a test shares them, so a second make_catalog() acts as a program
// restart: its memory cache is empty but the stored data is still there. Tests move time by hand
// and wait for the real threads by polling.
class Catalog : public ScanFixture {
 protected:
  // The provider globals outlive a single test, so they are reset here; otherwise paths or a scan
  // count from an earlier test would leak into the next one.
  Catalog() {
    g_registry_paths.clear();
    g_steam_paths.clear();
    g_registry_fails = false;
    g_scans = 0;
    // The database is a real one on disk under the fixture's root, which lets one catalogue read
    // back what another has written.
    auto opened = store::Database::open(root() / "desktop.db");
    EXPECT_TRUE(opened.has_value());
    db_ = *opened;
    // Several tests assert on log text, so capturing starts before any catalogue exists.
    capture_log();
  }
  // Stops the runtime while all members are still alive, so a task that is just ending can still
  // reach its catalogue, the database and the clock.
  ~Catalog() override { runtime_->shutdown(); }

  // Catalogues live until the runtime has stopped: a change task may still be ending.
  std::shared_ptr<InstalledAppsCatalog> make_catalog(CatalogProviders providers = fake_providers()) {
    CatalogSetup setup;
    setup.platform = platform_;
    setup.executor = runtime_->executor();
    setup.blocking = blocking_;
    setup.provider_pool = provider_pool_;
    setup.clock = clock_;
    // The fakes replace the provider table, so a scan here sees what the test put into the
    // globals.
    setup.providers = std::move(providers);
    auto catalog = std::make_shared<InstalledAppsCatalog>(std::move(setup));
    (void)catalog->replace_games_registry(GamesRegistrySnapshot::from_process_names(std::vector<std::string>{"rdr2"}));
    // Keeps a reference beyond the caller's, so even a catalogue used as a temporary, as in
    // make_catalog()->load_catalog(...), outlives the coroutine running on it.
    catalogs_.push_back(catalog);
    return catalog;
  }

  // Runs a coroutine to its end on the runtime and returns its result, spinning on the test thread
  // meanwhile. Nobody advances the clock during the spin, so use it for work that can end without
  // time passing; anything that needs a clock step must be spawned and polled, as the overrun test
  // does.
  template <class T>
  T run(asio::awaitable<T> body) {
    auto task = runtime_->spawn(std::move(body));
    while (!task.is_finished()) std::this_thread::yield();
    return std::move(task.try_join()->value());
  }

  // Waits (yielding) until `done` holds; the code under test moves on real threads.
  template <class F>
  void wait_until(F done) {
    while (!done()) std::this_thread::yield();
  }

  // Members are destroyed in reverse order of declaration, so being first here means the
  // catalogues go last, after the runtime, the pools and the clock.
  std::vector<std::shared_ptr<InstalledAppsCatalog>> catalogs_;
  std::optional<store::Database> db_;
  std::shared_ptr<runtime::ManualClock> clock_ = std::make_shared<runtime::ManualClock>();
  std::shared_ptr<runtime::BlockingPool> blocking_ = std::make_shared<runtime::BlockingPool>();
  std::shared_ptr<runtime::BlockingPool> provider_pool_ = std::make_shared<runtime::BlockingPool>();
  std::shared_ptr<runtime::Runtime> runtime_ =
      std::make_shared<runtime::Runtime>(runtime::RuntimeOptions{"test", 2, {}});
};

TEST_F(Catalog, AFreshScanIsPersistedAndTheNextStartAnswersFromTheDiskCache) {
  make_file("C:\\Program Files\\Tool\\Tool.exe");
  make_file("C:\\Steam\\steamapps\\common\\RDR2\\RDR2.exe");
  // This file exists and is reported, yet the result leaves it out, unlike C:\\Missing.exe, which
  // is dropped without ever having been created.
  make_file("D:\\Other\\vexa_service.exe");
  g_registry_paths = {"C:\\Program Files\\Tool\\Tool.exe", "C:\\Steam\\steamapps\\common\\RDR2\\RDR2.exe",
                      "D:\\Other\\vexa_service.exe", "C:\\Missing.exe"};
  g_steam_paths = {"C:\\Steam\\steamapps\\common\\RDR2\\RDR2.exe"};
  auto catalog = make_catalog();
  EXPECT_FALSE(catalog->last_scan_diagnostics().has_value());

  auto apps = run(catalog->load_catalog(*db_, "get_installed_apps"));
  // Four registry paths and one steam path give two apps: RDR2 is found twice and merged, and
  // vexa_service.exe and Missing.exe are left out.
  ASSERT_EQ(apps.size(), 2u);
  EXPECT_EQ(apps[0].name, "Steam RDR2.exe");  // steam_libraries (class 1) wins over registry (class 3)
  EXPECT_EQ(apps[1].name, "Tool");
  auto diagnostics = catalog->last_scan_diagnostics();
  ASSERT_TRUE(diagnostics.has_value());
  EXPECT_EQ(diagnostics->cache_state, CacheState::FreshScan);
  // Counts just the second RDR2 entry; the two other dropped paths do not show up as duplicates.
  EXPECT_EQ(diagnostics->merge_duplicates_dropped, 1u);
  EXPECT_EQ(diagnostics->providers.size(), 3u);
  EXPECT_TRUE(diagnostics->cache_fingerprint.has_value());
  // The result is nested: the outer level says whether the read worked, the inner one whether the
  // key exists. Both are checked before the text is used.
  const auto stored = db_->default_tree().get(kCacheKey);
  ASSERT_TRUE(stored && *stored);
  // The stored text must carry no icon field for any app.
  EXPECT_EQ((*stored)->find("\"icon\""), std::string::npos);

  // A second request is the memory cache; a new program finds the valid disk cache.
  EXPECT_EQ(run(catalog->load_catalog(*db_, "get_installed_apps")), apps);
  EXPECT_EQ(catalog->last_scan_diagnostics()->cache_state, CacheState::MemoryCache);
  auto restarted = make_catalog();
  EXPECT_EQ(run(restarted->load_catalog(*db_, "get_installed_apps")), apps);
  EXPECT_EQ(restarted->last_scan_diagnostics()->cache_state, CacheState::DiskCache);
  // One scan served three loads: the first ran it, the second came from memory and the restarted
  // catalogue read the disk.
  EXPECT_EQ(g_scans, 1);
  const auto stats = run(restarted->cache_stats(*db_));
  EXPECT_TRUE(stats.is_disk_cache_valid);
  // 24 hours in seconds.
  EXPECT_EQ(stats.cache_ttl_secs, 86400u);
  EXPECT_EQ(stats.disk_cache_count, 2u);

  const std::string log = log_text();
  EXPECT_NE(log.find("Parallel enumeration completed: 2 apps total in "), std::string::npos);
  EXPECT_NE(log.find("Saved 2 installed apps in "), std::string::npos);
}

TEST_F(Catalog, AFailedCoreProviderKeepsTheStoredCatalogue) {
  make_file("C:\\Tools\\A.exe");
  make_file("C:\\Tools\\B.exe");
  // The first catalogue scans successfully and stores A as the last known good list.
  g_registry_paths = {"C:\\Tools\\A.exe"};
  (void)run(make_catalog()->load_catalog(*db_, "get_installed_apps"));

  // The failing provider now reports B instead of A. If the failed scan were accepted, B would
  // appear below, so seeing A proves that the stored list was used.
  g_registry_paths = {"C:\\Tools\\B.exe"};
  g_registry_fails = true;
  auto catalog = make_catalog();
  auto apps = run(catalog->refresh_installed_apps_cache(*db_));
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_EQ(apps[0].full_path, "C:\\Tools\\A.exe");
  EXPECT_EQ(catalog->last_scan_diagnostics()->cache_state, CacheState::StaleFallback);
  EXPECT_TRUE(catalog->last_scan_diagnostics()->used_stale_last_known_good);
  // The disk copy must survive as well, or the next start would lose the good list.
  EXPECT_EQ(read_cached_apps(db_->default_tree())->front().full_path, "C:\\Tools\\A.exe");
  EXPECT_NE(log_text().find("refresh_installed_apps_cache: parallel scan was empty or had a failed provider"),
            std::string::npos);
}

TEST_F(Catalog, AnOverrunningProviderIsPartialAndItsLateResultIsNeverMerged) {
  std::promise<void> release;
  // Assigned before the scan is spawned, because the provider waits on it as soon as it runs.
  g_slow_release = release.get_future().share();
  make_file("C:\\Tools\\A.exe");
  g_registry_paths = {"C:\\Tools\\A.exe"};
  auto catalog = make_catalog(fake_providers(true));
  auto scan = runtime_->spawn(catalog->load_catalog(*db_, "get_installed_apps"));
  // The slow provider's budget counts from before its scan started.
  wait_until([&] { return g_slow_started.load(); });
  // 21s is past the slow provider's 20s budget but well short of the 60s given to the others, so
  // exactly one provider can time out.
  clock_->advance(21s);
  wait_until([&] { return scan.is_finished(); });
  // Released after the scan has finished, which shows that the scan did not wait for the provider.
  // It also frees the pool thread that is still blocked in scan_slow.
  release.set_value();
  auto apps = std::move(scan.try_join()->value());
  // Just A: the "Late" entry is absent although its provider does return in the end.
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_EQ(apps[0].full_path, "C:\\Tools\\A.exe");
  const auto diagnostics = catalog->last_scan_diagnostics();
  const auto slow = std::find_if(diagnostics->providers.begin(), diagnostics->providers.end(),
                                 [](const ProviderDiagnostics& p) { return p.provider == "slow"; });
  ASSERT_NE(slow, diagnostics->providers.end());
  EXPECT_EQ(slow->status, ProviderStatus::Partial);
  ASSERT_EQ(slow->errors.size(), 1u);
  // The message is compared up to the elapsed time and no further, so the test does not depend on
  // how that figure is printed.
  EXPECT_TRUE(slow->errors[0].starts_with("slow_timeout: scan exceeded its 20s budget (elapsed "));
  // A partial scan is merged, never persisted.
  EXPECT_FALSE(db_->default_tree().get(kCacheMetaKey)->has_value());
}

TEST_F(Catalog, ASecondStorageJobIsRefusedWhileTheFirstRuns) {
  auto catalog = make_catalog();
  std::promise<void> release;
  auto gate = release.get_future().share();
  // The job holds its own copy of the shared future and blocks until the test releases it, so it
  // can outlast the budget of its caller.
  auto first = runtime_->spawn(catalog->run_storage_worker("first", 2s, [gate] {
    gate.wait();
    return 1;
  }));
  // The first job's timeout must be registered before the clock moves. A wait that began after the
  // advance would count its 2s from the later time and never end.
  wait_until([&] { return clock_->waiting() >= 1; });
  // The refusal has to be immediate: run() does not move the clock, so a second job that queued
  // behind the first would hang the test here.
  EXPECT_FALSE(run(catalog->run_storage_worker("get_installed_apps", 2s, [] { return 2; })).has_value());
  // Over its budget the caller goes on; the job keeps the claim until it ends.
  clock_->advance(2s);
  wait_until([&] { return first.is_finished(); });
  EXPECT_FALSE(first.try_join()->value().has_value());
  // The first caller has already given up, but its job is still at the gate, so the claim is still
  // taken.
  EXPECT_FALSE(run(catalog->run_storage_worker("third", 2s, [] { return 3; })).has_value());
  release.set_value();
  // The claim is given up on another thread some time after the gate opens, so the first attempts
  // may still be refused; the loop repeats until one gets through.
  std::optional<int> fourth;
  while (!fourth) fourth = run(catalog->run_storage_worker("fourth", 2s, [] { return 4; }));
  EXPECT_EQ(*fourth, 4);
  const std::string log = log_text();
  EXPECT_NE(log.find("get_installed_apps: an earlier storage worker is still running"), std::string::npos);
  EXPECT_NE(log.find("first: storage worker exceeded its 2s budget"), std::string::npos);
}

TEST_F(Catalog, TenChangesWithinAMomentGiveOneRescanAfterTheInterval) {
  make_file("C:\\Tools\\A.exe");
  g_registry_paths = {"C:\\Tools\\A.exe"};
  auto catalog = make_catalog();
  // Ten requests 10ms apart cover 100ms of manual time, well inside the interval, so they must
  // fold into one rescan.
  for (int i = 0; i < 10; ++i) {
    catalog->request_catalog_change(*db_);
    clock_->advance(10ms);
  }
  // The change task starts on another thread. Advancing before it waits on the clock would let the
  // step pass unnoticed.
  wait_until([&] { return clock_->waiting() >= 1; });
  EXPECT_EQ(g_scans, 0);
  clock_->advance(1s);
  wait_until([&] { return catalog->last_scan_diagnostics().has_value(); });
  // The change task ends after its one run: nothing waits on the clock any more.
  wait_until([&] { return clock_->waiting() == 0; });
  // Checked after the change task has ended; any earlier and a second, unwanted scan could still
  // be on its way.
  EXPECT_EQ(g_scans, 1);
  EXPECT_EQ(catalog->last_scan_diagnostics()->cache_state, CacheState::FreshScan);

  // The same registry again with a filled memory cache: the rescan is skipped.
  catalog->request_catalog_change(*db_);
  wait_until([&] { return clock_->waiting() >= 1; });
  clock_->advance(1s);
  // The log is the signal here, since diagnostics already exist from the first rescan and a
  // skipped one starts no provider.
  wait_until([&] { return log_text().find("catalog_change: skipped installed-app enumeration") != std::string::npos; });
  EXPECT_EQ(g_scans, 1);
}

TEST_F(Catalog, AFreshRefreshClearsInstalledAppIconsAndKeepsGameIcons) {
  make_file("C:\\Tools\\A.exe");
  g_registry_paths = {"C:\\Tools\\A.exe"};
  const store::Tree tree = db_->default_tree();
  // One icon under each prefix, so the refresh can be seen to clear by prefix and not wipe the
  // whole tree.
  ASSERT_TRUE(icon_cache::store_cached_icon(tree, icon_cache::kInstalledAppIconPrefix, "C:\\Tools\\A.exe", "data:x"));
  ASSERT_TRUE(icon_cache::store_cached_icon(tree, icon_cache::kGameIconPrefix, "rdr2", "data:y"));
  auto catalog = make_catalog();
  (void)run(catalog->refresh_installed_apps_cache(*db_));
  EXPECT_TRUE(tree.scan_prefix(icon_cache::kInstalledAppIconPrefix)->empty());
  EXPECT_EQ(tree.scan_prefix(icon_cache::kGameIconPrefix)->size(), 1u);
}

// With both path lists empty the registry still reports Ok, so this is a successful scan that
// found nothing, not a failed one. The caller gets an empty list, but that list is not kept in
// memory as if it were a real catalogue.
TEST_F(Catalog, AnEmptyScanWithNothingCachedAnswersAnEmptyList) {
  auto catalog = make_catalog();
  EXPECT_TRUE(run(catalog->load_catalog(*db_, "get_installed_apps")).empty());
  const auto diagnostics = catalog->last_scan_diagnostics();
  EXPECT_EQ(diagnostics->cache_state, CacheState::Empty);
  EXPECT_TRUE(diagnostics->refused_to_pin_empty);
  EXPECT_FALSE(catalog->memory_cache_snapshot().has_value());
}

}  // namespace
}  // namespace vexa::app::installed_apps
