// The startup listing against the reads it is made of:
//   BM_StartupItems_Enumerate    enumerate_startup_items over 100 Run values and 50 shortcuts
//   BM_StartupItems_DirectReads  the same Run-value enumeration, approval reads, shortcut reads,
//                                file tests, version reads and icon extractions, called directly
// The goal: the listing within 1.5x of the direct reads in the same run.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/optimizer/registry.h"
#include "libs/platform/file_system.h"
#include "libs/platform/host/machine.h"
#include "libs/platform/known_folders.h"
#include "libs/platform/registry.h"
#include "src/icons/windows/icon_extraction.h"
#include "src/installed_apps/scanners/shell_link.h"
#include "src/installed_apps/tests/shell_link_writer.h"
#include "src/personalize/startup/startup_listing.h"
#include "src/personalize/startup/version_info.h"
#include "tests/support/icon_files.h"

namespace {

using namespace vexa;
using platform::WinPath;

constexpr int kRunValues = 100;
constexpr int kShortcuts = 50;
constexpr std::string_view kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr std::string_view kApprovedRun =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
constexpr std::string_view kApprovedFolder =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\StartupFolder";

struct Fixture {
  std::filesystem::path root;
  platform::Platform p;
  WinPath startup;

  void write(const WinPath& path, const std::vector<std::uint8_t>& bytes) {
    auto native = *p.files->native_path(path);
    std::filesystem::create_directories(native.parent_path());
    std::ofstream(native, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  Fixture() {
    root = std::filesystem::temp_directory_path() / "vexa-startup-items-bench";
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "drives" / "C");
    p = platform::host::make_platform(root);
    std::vector<testing::Resource> resources = testing::icon_group_resources(
        {{testing::IconImageEntry{48, 48, 32, testing::solid_dib_icon(48, 20, 120, 200)}}});
    resources.push_back(testing::Resource{
        std::uint16_t{16}, std::uint16_t{1}, 0x0409,
        testing::version_block({{u"FileDescription", u"Bench App"}, {u"CompanyName", u"Bench Corp"}})});
    const auto image = testing::pe_file(resources);
    auto run = p.registry->create_key(platform::RegistryKey::predefined(platform::PredefinedKey::CurrentUser), kRunKey,
                                      platform::reg::kKeyAllAccess);
    startup = *p.known_folders->get_unverified(platform::KnownFolder::Startup);
    for (int i = 0; i < kRunValues; ++i) {
      const WinPath exe("C:\\Program Files\\App " + std::to_string(i) + "\\app.exe");
      write(exe, image);
      (void)p.registry->set_value(run->key, "App" + std::to_string(i),
                                  platform::RegistryValue::string(exe.text() + " --tray"));
      if (i < kShortcuts)
        write(startup.join("App" + std::to_string(i) + ".lnk"),
              app::installed_apps::testing::write_shell_link({.base_unicode = exe.text(), .arguments = "--tray"}));
    }
  }
  ~Fixture() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

app::icons::IconServices icon_services(const platform::Platform& p) { return {p.shell_icons, p.com, p.images}; }

void BM_StartupItems_Enumerate(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto status = app::personalize::startup::enumerate_startup_items(f.p, false);
    if (status.items.size() != kRunValues + kShortcuts) state.SkipWithError("wrong item count");
    benchmark::DoNotOptimize(status);
  }
}
BENCHMARK(BM_StartupItems_Enumerate)->Unit(benchmark::kMillisecond);

void BM_StartupItems_DirectReads(benchmark::State& state) {
  auto& f = fixture();
  auto& registry = *f.p.registry;
  const auto hkcu = platform::RegistryKey::predefined(platform::PredefinedKey::CurrentUser);
  for (auto _ : state) {
    std::size_t found = 0;
    auto run = registry.open_key(hkcu, kRunKey, platform::reg::kKeyRead);
    for (std::uint32_t index = 0;; ++index) {
      auto entry = registry.enum_value(*run, index);
      if (!entry) break;
      benchmark::DoNotOptimize(optimizer::read_registry_value(registry, hkcu, kApprovedRun, entry->name));
      const std::string text = platform::utf16le_to_utf8(entry->value.bytes);
      const WinPath target(text.substr(0, text.find(" --tray")));
      benchmark::DoNotOptimize(f.p.files->metadata(target));
      benchmark::DoNotOptimize(app::personalize::startup::read_version_info(f.p, target.text()));
      found += app::icons::extract_jumbo_icon(icon_services(f.p), target.text()).has_value();
    }
    auto listing = f.p.files->list_directory(f.startup);
    for (const auto& entry : *listing) {
      const WinPath file = f.startup.join(entry.name);
      benchmark::DoNotOptimize(optimizer::read_registry_value(registry, hkcu, kApprovedFolder, entry.name));
      auto link = app::installed_apps::open_shortcut(f.p, file);
      auto target = app::installed_apps::resolve_shortcut_target(f.p, *link, file);
      benchmark::DoNotOptimize(f.p.files->metadata(*target));
      benchmark::DoNotOptimize(app::personalize::startup::read_version_info(f.p, target->text()));
      found += app::icons::extract_jumbo_icon(icon_services(f.p), target->text()).has_value();
    }
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_StartupItems_DirectReads)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
