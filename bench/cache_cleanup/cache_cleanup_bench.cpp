// The per-user cache clean-up over a tree of 50,000 small files in 2,000 folders, next to
// `find DIR -type f -delete` on an identical tree in the same run: the clean-up should be at least
// as fast. The tree is rebuilt before each iteration, outside the timing.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "libs/platform/host/host_file_system.h"
#include "libs/platform/host/machine.h"
#include "src/optimizer/user_cache_cleanup.h"

namespace vexa::app::bench {
namespace {

namespace fs = std::filesystem;

constexpr int kFolders = 2'000;
constexpr int kFilesPerFolder = 25;

// A prepared host root, removed at the end of the run.
struct Root {
  Root() {
    std::string pattern = (fs::temp_directory_path() / "vexa-cache-bench-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
    (void)platform::host::prepare_host_root(path);
  }
  ~Root() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

void make_tree(const fs::path& folder) {
  for (int d = 0; d < kFolders; ++d) {
    const fs::path sub = folder / std::to_string(d / 50) / std::to_string(d);
    fs::create_directories(sub);
    for (int f = 0; f < kFilesPerFolder; ++f) std::ofstream(sub / (std::to_string(f) + ".bin")) << "shader";
  }
}

void BM_CacheCleanup_Tree(benchmark::State& state) {
  Root root;
  platform::host::HostFileSystem files(root.path);
  const fs::path cache = root.path / "drives/C/Users/ann/AppData/Local/D3DSCache";
  UserCacheCleanup last;
  for (auto _ : state) {
    state.PauseTiming();
    make_tree(cache);
    state.ResumeTiming();
    last = clean_user_cache_folders(files, platform::WinPath("C:\\Users\\ann\\AppData\\Local"));
  }
  if (last.removed != kFolders * kFilesPerFolder) state.SkipWithError("not every file was removed");
  state.counters["files"] = static_cast<double>(kFolders * kFilesPerFolder);
}
BENCHMARK(BM_CacheCleanup_Tree)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FindDelete_Tree(benchmark::State& state) {
  Root root;
  const fs::path cache = root.path / "tree";
  const std::string command = "find '" + cache.string() + "' -type f -delete";
  for (auto _ : state) {
    state.PauseTiming();
    make_tree(cache);
    state.ResumeTiming();
    if (std::system(command.c_str()) != 0) state.SkipWithError("find failed");
  }
  state.counters["files"] = static_cast<double>(kFolders * kFilesPerFolder);
}
BENCHMARK(BM_FindDelete_Tree)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace vexa::app::bench
