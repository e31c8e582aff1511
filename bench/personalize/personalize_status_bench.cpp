// The Windows-customise status against reading the same values directly: a registry that holds
// every value the status reads (written once by switching every setting), then
//   BM_Personalize_Status        the status groups as the status command reads them
//   BM_Personalize_DirectReads   one open and query per value through the registry facility
// The goal: the status within 2x of the direct reads in the same run.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "libs/platform/host/machine.h"
#include "libs/platform/registry.h"
#include "src/personalize/bool_settings.h"
#include "src/personalize/choice_settings.h"
#include "src/personalize/status_readers.h"

namespace {

using namespace vexa;

struct Fixture {
  std::filesystem::path root;
  platform::Platform p;
  std::vector<std::pair<std::string, std::string>> values;  // (key, value name) under HKCU

  Fixture() {
    root = std::filesystem::temp_directory_path() / "vexa-personalize-bench";
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    p = platform::host::make_platform(root);
    const char* ids[] = {"start.recentlyAddedApps",
                         "start.recommendedFiles",
                         "start.tipsRecommendations",
                         "start.mostUsedApps",
                         "start.accountNotifications",
                         "start.phoneLink",
                         "start.showAllPins",
                         "taskbar.leftAlign",
                         "taskbar.copilot",
                         "taskbar.chat",
                         "taskbar.badges",
                         "taskbar.secondsInClock",
                         "taskbar.endTask",
                         "taskbar.searchHighlights",
                         "taskbar.showDesktopCorner",
                         "taskbar.allDisplays",
                         "taskbar.lastActiveClick",
                         "taskbar.clockInNotificationCenter",
                         "taskbar.shareAnyWindow",
                         "taskbar.searchHover",
                         "taskbar.resume",
                         "taskbar.taskView",
                         "taskbar.flashing",
                         "explorer.hiddenFiles",
                         "explorer.compactView",
                         "explorer.openToThisPc",
                         "explorer.showHome",
                         "explorer.showGallery",
                         "explorer.syncProviderAds",
                         "explorer.detailedCopyDialog",
                         "explorer.restoreFolderWindows",
                         "explorer.showAllFolders",
                         "explorer.showThumbnails",
                         "look.darkApps",
                         "look.darkWindows",
                         "look.transparency",
                         "look.accentOnStartAndTaskbar",
                         "look.alwaysShowScrollbars",
                         "look.accentOnTitleBars",
                         "look.peekDesktop",
                         "multitasking.snapLayoutsFlyout",
                         "multitasking.snapLayoutsAtTop",
                         "multitasking.snapAssist",
                         "multitasking.jointResize",
                         "multitasking.titleBarShake",
                         "lockScreen.funFacts",
                         "lockScreen.spotlight",
                         "lockScreen.widgets",
                         "suggestions.suggestedContentInSettings",
                         "suggestions.welcomeExperience",
                         "desktop.thisPc",
                         "desktop.userFiles",
                         "desktop.network",
                         "desktop.recycleBin",
                         "desktop.controlPanel",
                         "desktop.showDesktopIcons",
                         "display.rememberWindowLocations",
                         "display.minimizeOnDisconnect",
                         "display.easeCursorMovement",
                         "system.clipboardHistory",
                         "system.autoPlay",
                         "start.folders.music"};
    for (const char* id : ids) (void)app::personalize::write_bool_setting(p, id, false);
    for (const char* id : {"start.allAppsViewMode", "start.layoutMode", "taskbar.searchMode", "taskbar.combineMode",
                           "multitasking.altTabMode", "desktop.controlPanelView"})
      (void)app::personalize::set_choice_setting(p, id, 1, std::nullopt);
    collect(platform::RegistryKey::predefined(platform::PredefinedKey::CurrentUser), "");
  }
  ~Fixture() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }

  // Every value of the user's hive, so that the direct reads cover what the status reads and more.
  void collect(const platform::RegistryKey& parent, const std::string& path) {
    auto key = p.registry->open_key(parent, path, platform::reg::kKeyRead);
    if (!key) return;
    for (std::uint32_t i = 0;; ++i) {
      auto v = p.registry->enum_value(*key, i);
      if (!v) break;
      values.emplace_back(path, v->name);
    }
    std::vector<std::string> subkeys;
    for (std::uint32_t i = 0;; ++i) {
      auto name = p.registry->enum_key(*key, i);
      if (!name) break;
      subkeys.push_back(path.empty() ? *name : path + "\\" + *name);
    }
    for (const auto& sub : subkeys) collect(parent, sub);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_Personalize_Status(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    benchmark::DoNotOptimize(app::personalize::read_start_settings(f.p));
    benchmark::DoNotOptimize(app::personalize::read_taskbar_settings(f.p));
    benchmark::DoNotOptimize(app::personalize::read_explorer_settings(f.p));
    benchmark::DoNotOptimize(app::personalize::read_look_settings(f.p));
    benchmark::DoNotOptimize(app::personalize::read_desktop_settings(f.p));
    benchmark::DoNotOptimize(app::personalize::read_display_settings(f.p));
    benchmark::DoNotOptimize(app::personalize::read_multitasking_settings(f.p));
    benchmark::DoNotOptimize(app::personalize::read_lock_screen_settings(f.p));
    benchmark::DoNotOptimize(app::personalize::read_suggestions_settings(f.p));
    benchmark::DoNotOptimize(app::personalize::read_privacy_settings(f.p));
    benchmark::DoNotOptimize(app::personalize::read_system_settings(f.p));
  }
}
BENCHMARK(BM_Personalize_Status)->Unit(benchmark::kMillisecond);

void BM_Personalize_DirectReads(benchmark::State& state) {
  auto& f = fixture();
  const auto hkcu = platform::RegistryKey::predefined(platform::PredefinedKey::CurrentUser);
  for (auto _ : state) {
    for (const auto& [path, name] : f.values) {
      auto key = f.p.registry->open_key(hkcu, path, platform::reg::kKeyRead);
      if (key) benchmark::DoNotOptimize(f.p.registry->query_value(*key, name));
    }
  }
  state.counters["values"] = static_cast<double>(f.values.size());
}
BENCHMARK(BM_Personalize_DirectReads)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
