// BM_Icons_AttachCached against BM_Icons_ReadKeysDirectly: attach_icons of 2,000 entries that are
// all in the cache, and the same 2,000 database reads without it (the goal: within 2x).
// BM_Icons_ExtractParallel against BM_Icons_ExtractSequential: the jumbo chain for 500
// executables with their own icons, on the process-wide pool and one after another (the goal:
// 1.5x faster on two or more cores). Each run makes its own host root.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "libs/platform/host/host_data_protection.h"
#include "libs/platform/host/host_images.h"
#include "libs/platform/host/host_shell_icons.h"
#include "libs/platform/host/machine.h"
#include "libs/runtime/parallel_pool.h"
#include "libs/runtime/store.h"
#include "src/icon_cache/icon_cache.h"
#include "src/icons/windows/icon_extraction.h"
#include "src/installed_apps/icon_attachment.h"
#include "tests/support/icon_files.h"

namespace {

namespace fs = std::filesystem;
using namespace vexa;

// Times two pairs of icon jobs over one shared fixture: reading cached icons through attach_icons
// or straight from the tree, and extracting icons from executables on the pool or in a plain loop.
// The fixture is built by the first benchmark that asks for it and kept until the process exits,
// so all four work on the same entries and files. Each benchmark fetches it before its timed loop,
// which keeps the setup out of the results. The timed loops leave the executables as they are, so
// the order in which the benchmarks run does not change the extraction input.
constexpr std::size_t kCachedApps = 2000;
constexpr std::size_t kExecutables = 500;

struct Root {
  Root() {
    std::string pattern = (fs::temp_directory_path() / "vexa-bench-icons-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer, and pattern
    // holds the real folder name only after the call succeeds.
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path = pattern;
    (void)platform::host::prepare_host_root(path);
  }
  ~Root() {
    // The error_code overload reports a failed removal through ec instead of throwing, which
    // matters because an exception leaving a destructor would end the process.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

// The order of the members matters. root comes first because the database file lies inside its
// folder, and tree comes after the database it is taken from. Destruction runs in reverse, so the
// database is closed before root removes the folder.
struct World {
  World() : database(store::Database::open(root.path / "kv.db").value()), tree(database.default_tree()) {
    services.shell = platform::host::make_shell_icons(root.path);
    services.com = platform::host::make_com(root.path);
    services.images = platform::host::make_image_codec();
    // The value is 4,022 characters long, a 22-character prefix and 4,000 letters, so 2,000
    // entries hold about 8 MB of text.
    const std::string url = "data:image/png;base64," + std::string(4000, 'A');
    for (std::size_t i = 0; i < kCachedApps; ++i) {
      app::contract::SplitTunnelApp entry;
      // The index in the folder name gives each entry a path of its own, and with it a cache key
      // of its own. The fixture writes no file at these paths; it only stores their icons.
      entry.full_path = "C:\\Games\\Game" + std::to_string(i) + "\\Game.exe";
      entry.name = "Game " + std::to_string(i);
      if (!app::icon_cache::store_cached_icon(tree, app::icon_cache::kInstalledAppIconPrefix, entry.full_path, url))
        std::abort();
      cached.push_back(std::move(entry));
    }
    // Executables with a 48 and a 256 pixel image, as games ship them.
    const auto exe =
        testing::pe_file(testing::icon_group_resources({{{48, 48, 32, testing::solid_dib_icon(48, 10, 20, 30)},
                                                         {256, 256, 32, testing::solid_dib_icon(256, 40, 50, 60)}}}));
    fs::create_directories(root.path / "drives" / "C" / "Apps");
    // The same image bytes are written under 500 names, so each extraction has equal work and the
    // parallel run has no uneven share to wait for.
    for (std::size_t i = 0; i < kExecutables; ++i) {
      const std::string name = "app" + std::to_string(i) + ".exe";
      std::ofstream(root.path / "drives" / "C" / "Apps" / name, std::ios::binary)
          .write(reinterpret_cast<const char*>(exe.data()), static_cast<std::streamsize>(exe.size()));
      executables.push_back("C:\\Apps\\" + name);
    }
  }
  Root root;
  store::Database database;
  store::Tree tree;
  app::icons::IconServices services;
  std::vector<app::contract::SplitTunnelApp> cached;
  std::vector<std::string> executables;
};

World& world() {
  static World w;
  return w;
}

void BM_Icons_AttachCached(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) benchmark::DoNotOptimize(app::installed_apps::attach_icons(w.tree, w.services, w.cached));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kCachedApps));
}

void BM_Icons_ReadKeysDirectly(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    // The copy is made inside the timed loop and is part of the baseline's cost. It also keeps the
    // icons out of w.cached, which the other benchmark reads.
    std::vector<app::contract::SplitTunnelApp> apps = w.cached;
    for (auto& entry : apps)
      entry.icon =
          w.tree.get(app::icon_cache::icon_cache_key(app::icon_cache::kInstalledAppIconPrefix, entry.full_path))
              .value();
    benchmark::DoNotOptimize(apps);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kCachedApps));
}

void BM_Icons_ExtractParallel(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    // The vector gets its full size up front, so each index writes only its own slot: no lock is
    // needed and nothing reallocates under a running task. The lambda refers to this local vector,
    // so for_each_index must be done with all indices when it returns.
    std::vector<std::optional<std::string>> urls(w.executables.size());
    runtime::parallel_pool().for_each_index(w.executables.size(), [&](std::size_t i) {
      urls[i] = app::icons::extract_jumbo_icon(w.services, w.executables[i]);
    });
    benchmark::DoNotOptimize(urls);
  }
  state.counters["threads"] = static_cast<double>(runtime::parallel_pool().thread_count());
}

void BM_Icons_ExtractSequential(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    std::vector<std::optional<std::string>> urls(w.executables.size());
    for (std::size_t i = 0; i < w.executables.size(); ++i)
      urls[i] = app::icons::extract_jumbo_icon(w.services, w.executables[i]);
    benchmark::DoNotOptimize(urls);
  }
}

BENCHMARK(BM_Icons_AttachCached)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Icons_ReadKeysDirectly)->Unit(benchmark::kMillisecond)->UseRealTime();
// By default the library goes by the CPU time of the benchmark's own thread, which misses work
// done on pool threads. Wall-clock time counts it, and the sequential run uses the same clock so
// that the two can be compared.
BENCHMARK(BM_Icons_ExtractParallel)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Icons_ExtractSequential)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
