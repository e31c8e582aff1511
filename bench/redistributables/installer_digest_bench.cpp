// The integrity check of a downloaded installer: the SHA-256 of a 64 MiB file read in 64 KiB
// pieces through the host's read-shared handle. Its goal is relative: at least 0.8x the throughput
// of `sha256sum` on the same file in the same run (BM_Sha256sum). Compare the two bytes/s figures.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "libs/platform/host/host_file_streams.h"
#include "src/optimizer/redistributables.h"

namespace {

using namespace vexa;

constexpr std::size_t kInstallerBytes = 64u * 1024 * 1024;

// A root with drive C holding one 64 MiB file of random bytes, removed at exit.
struct Installer {
  std::filesystem::path root;
  std::filesystem::path file;
  Installer() {
    root = std::filesystem::temp_directory_path() / fmt::format("vexa-digest-bench-{}", std::random_device{}());
    std::filesystem::create_directories(root / "drives" / "C");
    file = root / "drives" / "C" / "installer.exe";
    std::mt19937_64 random(7);
    std::ofstream out(file, std::ios::binary);
    std::vector<std::uint64_t> block(8192);
    for (std::size_t written = 0; written < kInstallerBytes; written += block.size() * 8) {
      for (auto& v : block) v = random();
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
    }
  }
  ~Installer() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
};

Installer& installer() {
  static Installer one;
  return one;
}

void BM_InstallerDigest(benchmark::State& state) {
  auto streams = platform::host::make_file_streams(installer().root);
  for (auto _ : state) {
    auto reader = streams->open_read_shared(platform::WinPath("C:\\installer.exe"));
    if (!reader) state.SkipWithError("open failed");
    auto hex = app::optimizer::sha256_hex(**reader);
    benchmark::DoNotOptimize(hex);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kInstallerBytes));
}
BENCHMARK(BM_InstallerDigest)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Sha256sum(benchmark::State& state) {
  const std::string command = fmt::format("sha256sum '{}' > /dev/null", installer().file.string());
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("sha256sum failed");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kInstallerBytes));
}
BENCHMARK(BM_Sha256sum)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
