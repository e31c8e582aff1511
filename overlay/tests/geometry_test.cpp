/*
 * Checks the pure placement arithmetic with tables of inputs and expected values, then the monitor
 * lookup against a host window system under a temporary root. Placement takes a monitor rectangle,
 * two fractions and a box size and gives the box's left and top. The lookup test is the stateful
 * one: its second call depends on the reading left by its first, so their order matters.
 */
#include "overlay/geometry.h"

#include <cmath>
#include <fstream>
#include <limits>
#include <string_view>

#include <gtest/gtest.h>

#include "libs/platform/host/host_window_system.h"
#include "libs/platform/host/tests/temp_root.h"

namespace vexa::overlay_program {
namespace {

using platform::Rect;

// One row: the fractions apply to the monitor's width and height, and the wanted pair is left,
// then top.
struct PlaceCase {
  std::string_view name;
  Rect monitor;
  float fx, fy;
  std::int32_t width, height;
  std::pair<std::int32_t, std::int32_t> want;
};

// With 1.0 the box ends at the monitor's edge: 1920 - 200 = 1720 and 1080 - 100 = 980. A box of
// 2000 would start at 1920 - 2000 = -80 and is raised to the monitor's left, 0. In the last row
// the span exceeds 32 bits and is held at 2147483647, so left is -2147483648 + 2147483647 = -1.
const PlaceCase kPlacements[] = {
    {"centre fractions", {0, 0, 1920, 1080}, 0.5f, 0.5f, 200, 100, {960, 540}},
    {"far edges", {0, 0, 1920, 1080}, 1.0f, 1.0f, 200, 100, {1720, 980}},
    {"fractions clamped", {0, 0, 1920, 1080}, -3.0f, 7.0f, 200, 100, {0, 980}},
    {"wider than the monitor", {0, 0, 1920, 1080}, 0.5f, 0.5f, 2000, 100, {0, 540}},
    {"second monitor origin", {1920, -200, 4480, 1240}, 0.0f, 0.0f, 200, 100, {1920, -200}},
    {"right before left", {100, 50, 10, 500}, 0.5f, 0.5f, 10, 10, {100, 50}},
    {"empty rectangle", {100, 50, 100, 500}, 0.5f, 0.5f, 10, 10, {100, 50}},
    {"nan fraction", {0, 0, 1920, 1080}, std::nanf(""), 0.0f, 200, 100, {0, 0}},
    {"span saturates",
     {std::numeric_limits<std::int32_t>::min(), 0, std::numeric_limits<std::int32_t>::max(), 10},
     1.0f,
     0.0f,
     10,
     10,
     {-1, 0}},
};

TEST(Geometry, PlacesABoxInsideItsMonitor) {
  for (const auto& c : kPlacements) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(position_in_monitor(c.monitor, c.fx, c.fy, c.width, c.height), c.want);
  }
}

TEST(Geometry, ConvertsFloatsTruncatingAndSaturating) {
  struct Case {
    float in;
    std::int32_t want;
  };
  // Finite values out of range stop at the nearest limit, but infinity gives 0 just as NaN does.
  // 2147483520 is the largest float below 2^31, so it must come through unchanged.
  const Case cases[] = {{1.9f, 1},
                        {-1.9f, -1},
                        {3e9f, 2147483647},
                        {-3e9f, std::numeric_limits<std::int32_t>::min()},
                        {std::nanf(""), 0},
                        {std::numeric_limits<float>::infinity(), 0},
                        {2147483520.0f, 2147483520}};
  for (const auto& c : cases) EXPECT_EQ(f32_to_i32_saturated(c.in), c.want) << c.in;
}

TEST(Geometry, FallbackPlacementIsNotRaisedToTheOrigin) {
  EXPECT_EQ(fallback_position({1920, 1080}, 1.0f, 1.0f, 200, 100), (std::pair{1720, 980}));
  // Here 1920 - 2000 stays -80, where position_in_monitor gives 0 for the same width.
  EXPECT_EQ(fallback_position({1920, 1080}, 0.0f, 0.0f, 2000, 100), (std::pair{-80, 0}));
}

TEST(Geometry, NearestMonitorSizeRemembersTheLastReading) {
  platform::host::testing::TempRoot root;
  auto windows = platform::host::make_window_system(root.path());
  // The procedure holds the local pointer by reference, so the window is destroyed at the end of
  // the test while that pointer still exists.
  ASSERT_TRUE(
      windows->register_class("Probe", [&](platform::Hwnd w, std::uint32_t m, std::uint64_t wp, std::int64_t lp) {
        return windows->def_window_proc(w, m, wp, lp);
      }));
  platform::CreateWindowParams p;
  p.class_name = "Probe";
  p.width = 10;
  p.height = 10;
  auto window = windows->create_window(p);
  ASSERT_TRUE(window);
  std::filesystem::create_directories(root.path() / "desktop");
  std::ofstream(root.path() / "desktop" / "monitors.json") << R"([{"width":2560,"height":1440}])";
  EXPECT_EQ(nearest_monitor_size(*windows, *window), (std::pair{2560, 1440}));
  // A handle that names no window cannot be read: the last reading stands.
  EXPECT_EQ(nearest_monitor_size(*windows, 0), (std::pair{2560, 1440}));
  ASSERT_TRUE(windows->destroy_window(*window));
}

}  // namespace
}  // namespace vexa::overlay_program
