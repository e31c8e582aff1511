// The installed apps catalogue on 2,000 programs: an uninstall entry and a Program Files folder
// of 20 files each, a Start Menu shortcut for every fourth, and 200 of them in a Steam library.
//   BM_InstalledAppsCatalogue_ColdLoad      load_catalog with no memory and no disk cache (a scan)
//   BM_InstalledAppsCatalogue_OnePassBaseline  listing the same folders and reading the same
//                                           registry values once: the cold load within 4x of it
//   BM_InstalledAppsCatalogue_WarmLoad      load_catalog with no memory cache and a valid disk
//                                           cache: at least 20x faster than the cold load
// All three run in one process on one fixture. The warm load's steps, each on its own:
//   BM_InstalledAppsCatalogue_WarmScanSignature  the signature the disk cache is checked against
//   BM_InstalledAppsCatalogue_WarmDiskCacheRead  reading and validating the stored list
//   BM_InstalledAppsCatalogue_WarmRecheck        the recheck of the stored list's executables

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include "libs/platform/file_system.h"
#include "libs/platform/host/machine.h"
#include "libs/platform/registry.h"
#include "libs/runtime/runtime.h"
#include "src/installed_apps/cache.h"
#include "src/installed_apps/catalog.h"
#include "src/installed_apps/tests/shell_link_writer.h"

namespace vexa::app::bench {
namespace {

namespace fs = std::filesystem;
namespace ia = installed_apps;
using platform::WinPath;

constexpr int kPrograms = 2000;
constexpr int kFilesPerProgram = 20;
constexpr int kSteamGames = 200;
constexpr std::string_view kUninstallKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr std::string_view kUninstallKey32 = "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

void write(const fs::path& path, std::string_view bytes = "MZ") {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

struct Fixture {
  Fixture() {
    std::string pattern = (fs::temp_directory_path() / "vexa-catalogue-bench-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
    (void)platform::host::prepare_host_root(root);
    platform = platform::host::make_platform(root);
    const fs::path c = root / "drives" / "C";
    auto& registry = *platform.registry;
    const auto hklm = platform::RegistryKey::predefined(platform::PredefinedKey::LocalMachine);
    const auto hkcu = platform::RegistryKey::predefined(platform::PredefinedKey::CurrentUser);
    for (int i = 0; i < kPrograms; ++i) {
      const bool steam = i < kSteamGames;
      const std::string folder = steam ? fmt::format("C:\\Steam\\steamapps\\common\\Game{}", i)
                                       : fmt::format("C:\\Program Files\\Vendor{}", i);
      const fs::path native = steam ? c / "Steam" / "steamapps" / "common" / fmt::format("Game{}", i)
                                    : c / "Program Files" / fmt::format("Vendor{}", i);
      write(native / fmt::format("App{}.exe", i));
      for (int f = 1; f < kFilesPerProgram; ++f)
        write(native / fmt::format("part{}.{}", f, f % 2 ? "dll" : "dat"), "x");
      folders.push_back(folder);
      auto key = registry.create_key(hklm, fmt::format("{}\\App{}", kUninstallKey, i), platform::reg::kKeyAllAccess);
      if (!key) continue;
      (void)registry.set_value(key->key, "DisplayName", platform::RegistryValue::string(fmt::format("App {}", i)));
      (void)registry.set_value(key->key, "InstallLocation", platform::RegistryValue::string(folder));
      (void)registry.set_value(key->key, "DisplayIcon",
                               platform::RegistryValue::string(fmt::format("{}\\App{}.exe,0", folder, i)));
      if (i % 4 == 0) {
        ia::testing::ShellLinkFields link;
        link.base_unicode = fmt::format("{}\\App{}.exe", folder, i);
        link.base_ansi = link.base_unicode;
        write(c / "ProgramData" / "Microsoft" / "Windows" / "Start Menu" / "Programs" / fmt::format("App {}.lnk", i),
              [&] {
                auto bytes = ia::testing::write_shell_link(link);
                return std::string(bytes.begin(), bytes.end());
              }());
      }
    }
    // Every provider ends ok or empty, so a scan is persisted: all four uninstall roots, the
    // Pearl Abyss folder and a program in the roaming folder.
    for (auto hive : {platform::PredefinedKey::LocalMachine, platform::PredefinedKey::CurrentUser})
      for (std::string_view path : {kUninstallKey, kUninstallKey32})
        (void)registry.create_key(platform::RegistryKey::predefined(hive), path, platform::reg::kKeyAllAccess);
    fs::create_directories(c / "Pearlabyss");
    for (const auto& user : fs::directory_iterator(c / "Users"))
      if (fs::exists(user.path() / "AppData")) write(user.path() / "AppData" / "Roaming" / "Notes" / "notes.exe");
    write(c / "Steam" / "steamapps" / "libraryfolders.vdf", R"("libraryfolders" { "0" { "path" "C:\\Steam" } })");
    if (auto steam_key = registry.create_key(hkcu, "SOFTWARE\\Valve\\Steam", platform::reg::kKeyAllAccess))
      (void)registry.set_value(steam_key->key, "SteamPath", platform::RegistryValue::string("C:\\Steam"));
    auto opened = store::Database::open(root / "bench.db");
    if (opened) db = *opened;
  }
  ~Fixture() {
    runtime->shutdown();
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  std::unique_ptr<ia::InstalledAppsCatalog> catalog() {
    ia::CatalogSetup setup;
    setup.platform = platform;
    setup.executor = runtime->executor();
    setup.blocking = std::shared_ptr<runtime::BlockingPool>(runtime, &runtime->blocking_pool());
    setup.provider_pool = provider_pool;
    auto made = std::make_unique<ia::InstalledAppsCatalog>(std::move(setup));
    (void)made->replace_games_registry(
        ia::GamesRegistrySnapshot::from_process_names(std::vector<std::string>{"app0", "app1"}));
    return made;
  }
  // The answer, waited for on a future: a spinning wait would take a core from the scan.
  ia::AppList load(ia::InstalledAppsCatalog& catalog) {
    std::promise<ia::AppList> answer;
    auto done = answer.get_future();
    (void)runtime->spawn(answer_into(catalog, std::move(answer)));
    return done.get();
  }
  asio::awaitable<void> answer_into(ia::InstalledAppsCatalog& catalog, std::promise<ia::AppList> answer) {
    std::string caller = "get_installed_apps";
    auto apps = co_await catalog.load_catalog(*db, std::move(caller));
    answer.set_value(std::move(apps));
  }

  fs::path root;
  platform::Platform platform;
  std::vector<std::string> folders;
  std::optional<store::Database> db;
  std::shared_ptr<runtime::Runtime> runtime =
      std::make_shared<runtime::Runtime>(runtime::RuntimeOptions{"bench", 0, {}});
  std::shared_ptr<runtime::BlockingPool> provider_pool = std::make_shared<runtime::BlockingPool>();
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_InstalledAppsCatalogue_ColdLoad(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    state.PauseTiming();
    (void)f.db->default_tree().remove(ia::kCacheMetaKey);
    auto catalog = f.catalog();
    state.ResumeTiming();
    auto apps = f.load(*catalog);
    benchmark::DoNotOptimize(apps);
    state.counters["apps"] = static_cast<double>(apps.size());
  }
}
BENCHMARK(BM_InstalledAppsCatalogue_ColdLoad)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_InstalledAppsCatalogue_OnePassBaseline(benchmark::State& state) {
  auto& f = fixture();
  auto& files = *f.platform.files;
  auto& registry = *f.platform.registry;
  const auto hklm = platform::RegistryKey::predefined(platform::PredefinedKey::LocalMachine);
  for (auto _ : state) {
    std::size_t seen = 0;
    for (const auto& folder : f.folders) {
      auto entries = files.list_directory(WinPath(folder));
      if (!entries) continue;
      for (const auto& entry : *entries) seen += files.attributes(WinPath(folder) / entry.name).has_value() ? 1 : 0;
    }
    auto uninstall = registry.open_key(hklm, kUninstallKey, platform::reg::kKeyRead);
    for (std::uint32_t i = 0; uninstall; ++i) {
      auto name = registry.enum_key(*uninstall, i);
      if (!name) break;
      auto entry = registry.open_key(*uninstall, *name, platform::reg::kKeyRead);
      if (!entry) continue;
      for (const char* value : {"DisplayName", "InstallLocation", "DisplayIcon"})
        seen += registry.query_value(*entry, value).has_value() ? 1 : 0;
    }
    benchmark::DoNotOptimize(seen);
  }
}
BENCHMARK(BM_InstalledAppsCatalogue_OnePassBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_InstalledAppsCatalogue_WarmLoad(benchmark::State& state) {
  auto& f = fixture();
  (void)f.db->default_tree().remove(ia::kCacheMetaKey);
  {
    auto first = f.catalog();
    (void)f.load(*first);  // a full persist of the scan
  }
  for (auto _ : state) {
    state.PauseTiming();
    auto catalog = f.catalog();
    state.ResumeTiming();
    auto apps = f.load(*catalog);
    benchmark::DoNotOptimize(apps);
    state.counters["apps"] = static_cast<double>(apps.size());
  }
}
BENCHMARK(BM_InstalledAppsCatalogue_WarmLoad)->Unit(benchmark::kMillisecond)->UseRealTime();

// A disk cache persisted by one full load, for the steps below.
void persist_once(Fixture& f) {
  static const bool persisted = [&] {
    (void)f.db->default_tree().remove(ia::kCacheMetaKey);
    auto first = f.catalog();
    return !f.load(*first).empty();
  }();
  benchmark::DoNotOptimize(persisted);
}

void BM_InstalledAppsCatalogue_WarmScanSignature(benchmark::State& state) {
  auto& f = fixture();
  auto catalog = f.catalog();
  const auto context = catalog->build_scanner_context();
  const auto providers = ia::CatalogProviders::standard();
  for (auto _ : state) {
    auto signature = ia::compute_scan_signature(f.platform, context, providers);
    benchmark::DoNotOptimize(signature);
  }
}
BENCHMARK(BM_InstalledAppsCatalogue_WarmScanSignature)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_InstalledAppsCatalogue_WarmDiskCacheRead(benchmark::State& state) {
  auto& f = fixture();
  persist_once(f);
  const auto fingerprint = ia::read_scan_diagnostics_meta(f.db->default_tree()).last_fingerprint.value_or("");
  const auto clock = runtime::steady_clock();
  for (auto _ : state) {
    auto apps = ia::load_disk_cache(*f.db, *f.platform.files, *clock, fingerprint);
    state.counters["apps"] = apps ? static_cast<double>(apps->size()) : 0.0;
  }
}
BENCHMARK(BM_InstalledAppsCatalogue_WarmDiskCacheRead)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_InstalledAppsCatalogue_WarmRecheck(benchmark::State& state) {
  auto& f = fixture();
  persist_once(f);
  auto stored = ia::read_cached_apps(f.db->default_tree());
  const auto list = stored ? std::move(*stored) : ia::AppList{};
  for (auto _ : state) {
    auto merged = ia::run_last_known_good_merge(*f.platform.files, ia::LastKnownGoodMergeJob{{}, list, std::nullopt});
    state.counters["apps"] = static_cast<double>(merged.apps.size());
  }
}
BENCHMARK(BM_InstalledAppsCatalogue_WarmRecheck)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vexa::app::bench
