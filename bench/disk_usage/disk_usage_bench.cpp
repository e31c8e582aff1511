// BM_DiskUsage_Scan: the scan of a drive folder of about 200,000 files in 10,000 folders (some
// hard links and symbolic links), from walker start to the finished DiskUsageScan, history left
// out. BM_DiskUsage_Du and BM_DiskUsage_Gdu time `du -s` and `gdu -n -p -s -m 4` on the same
// folder in the same run (the tree is read once first so that every program meets a warm cache).
// BM_DiskUsage_PeakHeap reports the scan's peak heap ("peak_heap_bytes") for that tree and for one
// with the same folders and four times the files.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <string>
#include <system_error>

#include <fmt/core.h>

#include "libs/platform/host/machine.h"
#include "libs/runtime/timer.h"
#include "src/disk_usage/disk_usage_scan.h"
#include "src/state/shared_state.h"

// Heap accounting for the whole program: current and peak bytes held through operator new.
namespace {
std::atomic<std::int64_t> g_heap_now{0};
std::atomic<std::int64_t> g_heap_peak{0};
constexpr std::size_t kHeader = alignof(std::max_align_t);
void* counted_alloc(std::size_t n) {
  void* p = std::malloc(n + kHeader);
  if (p == nullptr) throw std::bad_alloc();
  *static_cast<std::size_t*>(p) = n;
  const auto now = g_heap_now.fetch_add(static_cast<std::int64_t>(n)) + static_cast<std::int64_t>(n);
  auto peak = g_heap_peak.load();
  while (now > peak && !g_heap_peak.compare_exchange_weak(peak, now)) {}
  return static_cast<char*>(p) + kHeader;
}
void counted_free(void* p) noexcept {
  if (p == nullptr) return;
  char* base = static_cast<char*>(p) - kHeader;
  g_heap_now.fetch_sub(static_cast<std::int64_t>(*reinterpret_cast<std::size_t*>(base)));
  std::free(base);
}
}  // namespace
void* operator new(std::size_t n) { return counted_alloc(n); }
void* operator new[](std::size_t n) { return counted_alloc(n); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }

namespace vexa::app::disk_usage {
namespace {

namespace fs = std::filesystem;

constexpr int kFolders = 10000;
constexpr int kFilesPerFolder = 20;

// 10,000 folders three levels deep (10 x 10 x 100), `files_per_folder` small files each, a hard
// link in every 50th folder and a symbolic link in every 100th.
void make_tree(const fs::path& drive, int files_per_folder) {
  for (int i = 0; i < kFolders; ++i) {
    const fs::path folder =
        drive / fmt::format("t{}", i / 1000) / fmt::format("u{}", (i / 100) % 10) / fmt::format("v{}", i % 100);
    fs::create_directories(folder);
    for (int f = 0; f < files_per_folder; ++f)
      std::ofstream(folder / fmt::format("file{}.dat", f), std::ios::binary) << std::string(100 + f * 37, 'x');
    if (i % 50 == 1) fs::create_hard_link(folder / "file0.dat", folder.parent_path() / fmt::format("hl{}", i));
    if (i % 100 == 2) fs::create_directory_symlink(drive / "t0", folder / "loop");
  }
}

struct Machine {
  explicit Machine(int files_per_folder) {
    fs::create_directories(root.path() / "drives" / "D");
    (void)platform::host::prepare_host_root(root.path());
    make_tree(root.path() / "drives" / "D", files_per_folder);
    platform = platform::host::make_platform(root.path());
    (void)std::system(fmt::format("du -s '{}' > /dev/null", drive().string()).c_str());  // warm the cache
  }
  fs::path drive() const { return root.path() / "drives" / "D"; }

  std::uint64_t scan_once() {
    auto state = std::make_shared<DiskUsageState>();
    auto [reply, results] = runtime::make_channel<ScanResult>(1);
    ScanJob job{ScanReporter(nullptr, "D:\\", state),
                "D:\\",
                std::nullopt,
                ScanVolume{1ull << 40, 1ull << 39, 1},
                reply,
                platform,
                runtime::steady_clock()};
    auto result = run_disk_usage_scan(job);
    if (!result || !std::holds_alternative<CompletedScan>(*result)) std::abort();
    return std::get<CompletedScan>(*result).scan.counted_bytes;
  }

  // The benchmark's own temporary host root (the tests' fixture reports through the test framework).
  struct Root {
    Root() {
      std::string pattern = (fs::temp_directory_path() / "vexa-bench-disk-usage-XXXXXX").string();
      if (::mkdtemp(pattern.data()) == nullptr) std::abort();
      path_ = pattern;
    }
    ~Root() {
      std::error_code ec;
      fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }
    fs::path path_;
  };
  Root root;
  platform::Platform platform;
};

Machine& tree_1x() {
  static Machine m(kFilesPerFolder);
  return m;
}
Machine& tree_4x() {
  static Machine m(kFilesPerFolder * 4);
  return m;
}

void BM_DiskUsage_Scan(benchmark::State& state) {
  auto& m = tree_1x();
  for (auto _ : state) benchmark::DoNotOptimize(m.scan_once());
  state.counters["files"] = kFolders * kFilesPerFolder;
}
BENCHMARK(BM_DiskUsage_Scan)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_DiskUsage_Du(benchmark::State& state) {
  auto& m = tree_1x();
  const std::string command = fmt::format("du -s '{}' > /dev/null", m.drive().string());
  for (auto _ : state) benchmark::DoNotOptimize(std::system(command.c_str()));
}
BENCHMARK(BM_DiskUsage_Du)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_DiskUsage_Gdu(benchmark::State& state) {
  auto& m = tree_1x();
  if (std::system("command -v gdu > /dev/null 2>&1") != 0) {
    state.SkipWithError("gdu is not installed");
    return;
  }
  const std::string command = fmt::format("gdu -n -p -s -m 4 '{}' > /dev/null", m.drive().string());
  for (auto _ : state) benchmark::DoNotOptimize(std::system(command.c_str()));
}
BENCHMARK(BM_DiskUsage_Gdu)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_DiskUsage_PeakHeap(benchmark::State& state) {
  auto& m = state.range(0) == 1 ? tree_1x() : tree_4x();
  std::int64_t peak = 0;
  for (auto _ : state) {
    const auto base = g_heap_now.load();
    g_heap_peak.store(base);
    benchmark::DoNotOptimize(m.scan_once());
    peak = std::max(peak, g_heap_peak.load() - base);
  }
  state.counters["peak_heap_bytes"] = static_cast<double>(peak);
  state.counters["files_per_folder"] = static_cast<double>(kFilesPerFolder * state.range(0));
}
BENCHMARK(BM_DiskUsage_PeakHeap)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace vexa::app::disk_usage

BENCHMARK_MAIN();
