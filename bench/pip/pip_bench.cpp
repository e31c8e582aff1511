// The picture-in-picture listing against reading the same windows directly: a host window table of
// 500 top-level windows of this process (one in ten a topmost 480x270 "Picture-in-Picture", the
// rest ordinary 1280x720 windows), then
//   BM_Pip_Enumerate     enumerate_pip_windows, owner names through the process facility
//   BM_Pip_DirectReads   the enumeration, then each window's title, rectangle, both styles and owner
// The goal: the listing within 2x of the direct reads in the same run.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "libs/platform/host/host_windows.h"
#include "libs/platform/host/machine.h"
#include "libs/platform/top_level_windows.h"
#include "libs/platform/window_system.h"
#include "src/personalize/pip/pip_window_probe.h"
#include "src/personalize/pip/pip_windows.h"

namespace {

using namespace vexa;

constexpr int kWindows = 500;

struct Fixture {
  std::filesystem::path root;
  platform::Platform p;
  app::PipServices pip;

  Fixture() {
    root = std::filesystem::temp_directory_path() / ("vexa-pip-bench-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    p = platform::host::make_platform(root);
    for (int i = 0; i < kWindows; ++i) {
      const bool pip_like = i % 10 == 0;
      platform::host::WindowRowExtras extras;
      extras.ex_style = pip_like ? platform::kWsExTopmost : 0;
      const platform::TopLevelWindow row{0,
                                         static_cast<std::uint32_t>(::getpid()),
                                         "",
                                         pip_like ? "Picture-in-Picture" : "Document " + std::to_string(i),
                                         pip_like ? 480 : 1280,
                                         pip_like ? 270 : 720,
                                         "D1"};
      if (!platform::host::add_window(root, row, extras)) std::abort();
    }
    pip.windows = p.top_level_windows;
    pip.process_name = [processes = p.processes](std::uint32_t pid) {
      return app::personalize::process_name_for_pid(*processes, pid);
    };
    // The background threads the first listing starts stay asleep for the run.
    pip.durations.tracking_pass = std::chrono::hours(1);
    pip.durations.click_through_watch = std::chrono::hours(1);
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

void BM_Pip_Enumerate(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto listed = app::personalize::enumerate_pip_windows(f.pip);
    if (!listed || listed->size() != kWindows / 10) {
      state.SkipWithError("the listing did not find the picture-in-picture windows");
      return;
    }
    benchmark::DoNotOptimize(listed);
  }
}
BENCHMARK(BM_Pip_Enumerate)->Unit(benchmark::kMicrosecond);

void BM_Pip_DirectReads(benchmark::State& state) {
  auto& f = fixture();
  auto& windows = *f.p.top_level_windows;
  for (auto _ : state) {
    auto handles = windows.enum_windows();
    if (!handles || handles->size() != kWindows) {
      state.SkipWithError("the enumeration did not list every window");
      return;
    }
    for (auto hwnd : *handles) {
      benchmark::DoNotOptimize(windows.window_text(hwnd));
      benchmark::DoNotOptimize(windows.window_rect(hwnd));
      benchmark::DoNotOptimize(windows.window_long(hwnd, platform::kGwlExStyle));
      benchmark::DoNotOptimize(windows.window_long(hwnd, platform::kGwlStyle));
      benchmark::DoNotOptimize(windows.window_process_id(hwnd));
    }
  }
}
BENCHMARK(BM_Pip_DirectReads)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
