// One paint of the statistics overlay: 8 items (five texts, a live-boost state, a background
// summary, a core-director value with two applications) in the row layout at font height 24,
// with the embedded font, at the client size the paint itself asks for, from the bitmap to the
// surface handed to the present:
//   BM_OverlayDraw_StatisticsPaint   the goal: under 2% of a 144 Hz frame (138.9 us); the
//                                    counter budget_share is the paint's time over that budget
//   BM_OverlayDraw_X11Present        for information: that surface put on an ARGB window of a
//                                    private Xvfb, with one round trip to the server

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "libs/platform/forwarding_window_system.h"
#include "libs/platform/host/host_drawing.h"
#include "libs/platform/host/host_window_system.h"
#include "libs/platform/host/tests/xvfb.h"
#include "libs/runtime/channel.h"
#include "overlay/embedded_font.h"
#include "overlay/overlay_windows.h"
#include "overlay/statistics_drawing.h"

namespace {

using namespace vexa;
using namespace vexa::overlay_program;

// 2% of a 144 Hz frame.
constexpr double kBudgetMicroseconds = 0.02 * 1e6 / 144.0;
constexpr platform::Hwnd kWindow = 0x1000;

// The paint's window: its state and client size; the present takes the surface it is handed (a
// copy only when asked for one).
class PaintWindows final : public platform::ForwardingWindowSystem {
 public:
  PaintWindows(std::shared_ptr<platform::WindowSystem> inner, std::shared_ptr<StatisticsOverlayState>* state)
      : ForwardingWindowSystem(std::move(inner)), state_(state) {}
  std::uintptr_t user_data(platform::Hwnd) override { return reinterpret_cast<std::uintptr_t>(state_); }
  platform::WinResult<platform::Rect> client_rect(platform::Hwnd) override { return client; }
  platform::WinResult<void> update_layered_window(platform::Hwnd, const platform::PixelImage& image) override {
    surface = &image;
    if (keep) kept = image;
    return {};
  }

  platform::Rect client{0, 0, 1, 1};
  const platform::PixelImage* surface = nullptr;  // valid only during the present
  bool keep = false;
  platform::PixelImage kept;

 private:
  std::shared_ptr<StatisticsOverlayState>* state_;
};

overlay::OverlayValue text(std::string value) { return overlay::value::String{std::move(value)}; }

struct Fixture {
  std::filesystem::path root;
  std::shared_ptr<platform::Drawing> drawing;
  std::shared_ptr<StatisticsOverlayState> state;
  std::optional<runtime::Receiver<Dimensions>> dimensions;
  std::shared_ptr<PaintWindows> windows;
  platform::PixelImage last_surface;

  Fixture() {
    root = std::filesystem::temp_directory_path() / ("vexa-overlay-draw-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root);
    drawing = platform::host::make_drawing(root);
    auto [sender, receiver] = runtime::make_channel<Dimensions>(1);
    dimensions.emplace(std::move(receiver));
    state = std::make_shared<StatisticsOverlayState>(std::move(sender));
    state->font_height.store(24);
    state->background_color.store(0x7D000000);
    state->label_color.store(0xFFFFFFFF);
    state->value_color.store(0xDCFFFFFF);
    state->vertical.store(false);
    using overlay::OverlayDataSource;
    overlay::CoreDirectorSummary directed;
    directed.applications = {{overlay::CoreDirectorMode::CpuSet, "5550", std::string("Game Cores")},
                             {overlay::CoreDirectorMode::Affinity, "ff", std::nullopt}};
    std::int32_t id = 0;
    auto add = [&](std::string label, OverlayDataSource source, overlay::OverlayValue value) {
      state->items[++id] = StatisticsItem{std::move(label), static_cast<std::uint64_t>(id), source, std::move(value)};
    };
    add("FPS", OverlayDataSource::Fps, text("144"));
    add("CPU %", OverlayDataSource::CpuLoad, text("37"));
    add("CPU °C", OverlayDataSource::CpuTemperature, text("64"));
    add("GPU %", OverlayDataSource::GpuLoad, text("88"));
    add("Latency", OverlayDataSource::GameLatency, text("12.4 ms"));
    add("Live boost", OverlayDataSource::LiveBoostIndicator,
        overlay::value::LiveBoost{overlay::LiveBoostStatus::Active});
    add("Background", OverlayDataSource::BackgroundControl,
        overlay::value::BackgroundControl{overlay::BackgroundControlSummary{3, 2}});
    add("Cores", OverlayDataSource::CoreDirector, overlay::value::CoreDirector{directed});
    choose_statistics_font(*drawing, embedded_statistics_font(), *state);
    windows = std::make_shared<PaintWindows>(platform::host::make_window_system(root, ""), &state);
    // The first paint asks for the size the items need; the controller would size the window so.
    draw_statistics_overlay(*windows, *drawing, kWindow);
    if (auto asked = dimensions->try_recv()) windows->client = platform::Rect{0, 0, asked->first, asked->second};
    windows->keep = true;
    draw_statistics_overlay(*windows, *drawing, kWindow);
    windows->keep = false;
    last_surface = std::move(windows->kept);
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

void BM_OverlayDraw_StatisticsPaint(benchmark::State& state) {
  auto& f = fixture();
  if (f.last_surface.width <= 1) {
    state.SkipWithError("the paint presented nothing");
    return;
  }
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    draw_statistics_overlay(*f.windows, *f.drawing, kWindow);
    (void)f.dimensions->try_recv();  // the controller takes the offer
    benchmark::DoNotOptimize(f.windows->surface);
  }
  const std::chrono::duration<double, std::micro> elapsed = std::chrono::steady_clock::now() - start;
  const double per_paint = elapsed.count() / static_cast<double>(state.iterations());
  state.counters["budget_share"] = per_paint / kBudgetMicroseconds;
  state.counters["width"] = f.last_surface.width;
  state.counters["height"] = f.last_surface.height;
}
BENCHMARK(BM_OverlayDraw_StatisticsPaint)->Unit(benchmark::kMicrosecond);

void BM_OverlayDraw_X11Present(benchmark::State& state) {
  auto& f = fixture();
  platform::host::testing::Xvfb xvfb;
  const std::string display = xvfb.display();
  if (display.empty()) {
    state.SkipWithError("Xvfb did not start");
    return;
  }
  auto windows = platform::host::make_window_system(f.root, display);
  (void)windows->register_class("BenchPresent",
                                [&](platform::Hwnd w, std::uint32_t m, std::uint64_t wp, std::int64_t lp) {
                                  return windows->def_window_proc(w, m, wp, lp);
                                });
  platform::CreateWindowParams params;
  params.class_name = "BenchPresent";
  params.style = platform::kWsPopup | platform::kWsVisible;
  params.ex_style = platform::kWsExLayered;
  params.width = f.last_surface.width;
  params.height = f.last_surface.height;
  auto window = windows->create_window(params);
  if (!window) {
    state.SkipWithError("no window on the X server");
    return;
  }
  for (auto _ : state) {
    if (!windows->update_layered_window(*window, f.last_surface)) {
      state.SkipWithError("the present failed");
      break;
    }
    benchmark::DoNotOptimize(windows->is_window(*window));  // a round trip: the server has the pixels
  }
  (void)windows->destroy_window(*window);
}
BENCHMARK(BM_OverlayDraw_X11Present)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
