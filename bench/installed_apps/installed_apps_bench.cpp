// The guarded walk (`walk_folder_executables`) over 5,000 folders holding 50,000 files, next to a
// plain recursive listing that reads each entry's own attributes: the walk should stay within 3x
// of it. The uninstall scan over 1,000 entries, next to opening each entry and reading the same
// four values directly: within 2x. Baselines run in the same process on the same data.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include "libs/platform/file_system.h"
#include "libs/platform/host/machine.h"
#include "libs/platform/registry.h"
#include "src/installed_apps/scanners/registry.h"
#include "src/installed_apps/scanners/walk.h"

namespace vexa::app::bench {
namespace {

namespace fs = std::filesystem;
namespace ia = installed_apps;
using platform::WinPath;

constexpr int kTopFolders = 100;
constexpr int kFoldersPerTop = 49;  // 100 + 100 x 49 = 5,000 folders
constexpr int kFilesPerFolder = 10;
constexpr int kUninstallEntries = 1000;
constexpr std::string_view kUninstallKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

struct Root {
  Root() {
    std::string pattern = (fs::temp_directory_path() / "vexa-scan-bench-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
    (void)platform::host::prepare_host_root(path);
    platform = platform::host::make_platform(path);
  }
  ~Root() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
  platform::Platform platform;
};

void make_tree(const fs::path& folder) {
  const auto files = [](const fs::path& dir) {
    for (int f = 0; f < kFilesPerFolder; ++f)
      std::ofstream(dir / fmt::format("{}.{}", f, f % 5 == 0 ? "exe" : "dat")) << "x";
  };
  for (int t = 0; t < kTopFolders; ++t) {
    const fs::path top = folder / fmt::format("Vendor{}", t);
    fs::create_directories(top);
    files(top);
    for (int s = 0; s < kFoldersPerTop; ++s) {
      fs::create_directories(top / fmt::format("Sub{}", s));
      files(top / fmt::format("Sub{}", s));
    }
  }
}

std::size_t plain_listing(platform::FileSystem& files, const WinPath& folder) {
  std::size_t seen = 0;
  auto entries = files.list_directory(folder);
  if (!entries) return 0;
  for (const auto& entry : *entries) {
    const WinPath path = folder / entry.name;
    auto attributes = files.attributes(path);
    if (!attributes) continue;
    ++seen;
    if (attributes->directory && !attributes->reparse_point) seen += plain_listing(files, path);
  }
  return seen;
}

void BM_InstalledApps_WalkFolderExecutables(benchmark::State& state) {
  Root root;
  make_tree(root.path / "drives" / "C" / "Tree");
  for (auto _ : state) {
    ia::ProviderDiagnosticsBuilder diagnostics;
    benchmark::DoNotOptimize(ia::walk_folder_executables(*root.platform.files, WinPath("C:\\Tree"), 3, diagnostics));
  }
}
BENCHMARK(BM_InstalledApps_WalkFolderExecutables)->Unit(benchmark::kMillisecond);

void BM_InstalledApps_PlainListingBaseline(benchmark::State& state) {
  Root root;
  make_tree(root.path / "drives" / "C" / "Tree");
  for (auto _ : state) benchmark::DoNotOptimize(plain_listing(*root.platform.files, WinPath("C:\\Tree")));
}
BENCHMARK(BM_InstalledApps_PlainListingBaseline)->Unit(benchmark::kMillisecond);

void fill_uninstall_entries(Root& root) {
  auto& registry = *root.platform.registry;
  const auto hklm = platform::RegistryKey::predefined(platform::PredefinedKey::LocalMachine);
  for (int i = 0; i < kUninstallEntries; ++i) {
    auto key = registry.create_key(hklm, fmt::format("{}\\App{}", kUninstallKey, i), platform::reg::kKeyAllAccess);
    if (!key) continue;
    (void)registry.set_value(key->key, "DisplayName", platform::RegistryValue::string(fmt::format("App {}", i)));
    (void)registry.set_value(key->key, "DisplayIcon",
                             platform::RegistryValue::string(fmt::format("C:\\Apps\\App{}\\app.ico,0", i)));
    (void)registry.set_value(key->key, "InstallDate", platform::RegistryValue::string("20240301"));
  }
}

void BM_InstalledApps_ScanUninstallRegistry(benchmark::State& state) {
  Root root;
  fill_uninstall_entries(root);
  for (auto _ : state) benchmark::DoNotOptimize(ia::scan_uninstall_registry(root.platform, {}));
}
BENCHMARK(BM_InstalledApps_ScanUninstallRegistry)->Unit(benchmark::kMillisecond);

void BM_InstalledApps_DirectUninstallValuesBaseline(benchmark::State& state) {
  Root root;
  fill_uninstall_entries(root);
  auto& registry = *root.platform.registry;
  const auto hklm = platform::RegistryKey::predefined(platform::PredefinedKey::LocalMachine);
  for (auto _ : state) {
    auto uninstall = registry.open_key(hklm, kUninstallKey, platform::reg::kKeyRead);
    if (!uninstall) continue;
    for (std::uint32_t i = 0;; ++i) {
      auto name = registry.enum_key(*uninstall, i);
      if (!name) break;
      auto entry = registry.open_key(*uninstall, *name, platform::reg::kKeyRead);
      if (!entry) continue;
      for (const char* value : {"DisplayName", "InstallLocation", "DisplayIcon", "InstallDate"})
        benchmark::DoNotOptimize(registry.query_value(*entry, value));
    }
  }
}
BENCHMARK(BM_InstalledApps_DirectUninstallValuesBaseline)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vexa::app::bench
