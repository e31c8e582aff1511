/*
 * Checks which frames a chart shows, how a long series is thinned, and what JSON is sent. Most
 * tests build a small recording in which frame i starts at second i, so the seconds of the
 * returned points double as frame indices and an expected list reads as the frames kept. Tests
 * change the recording's fields between calls and take a new view for each one.
 */
#include "libs/frametime/frame_chart.h"

#include <cmath>

#include <gtest/gtest.h>

namespace vexa::frametime {
namespace {

// Frames one second apart from 0 s (F = 10 MHz), CPU durations 10, 11, 12, ...
struct Frames {
  explicit Frames(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      start.push_back(i * 10'000'000ull);
      busy.push_back(10.0f + static_cast<float>(i));
    }
  }
  [[nodiscard]] ChartFrames view() const { return ChartFrames{0, extra, start, busy, {}, shown, flags, display}; }
  // The second value is the tick rate that `qpc_frequency` reads; 10,000,000 is also its fallback.
  std::vector<float> extra = {60.0f, 10'000'000.0f};
  std::vector<std::uint64_t> start;
  std::vector<float> busy, shown;
  std::vector<std::uint8_t> flags;
  bool display = false;
};

std::vector<float> seconds_of(const std::vector<ChartPoint>& points) {
  std::vector<float> out;
  for (const auto& p : points) out.push_back(p.seconds);
  return out;
}

TEST(FrameChart, RangeTakesTheNearestFrameOutsideEachBoundUnlessOneLiesOnIt) {
  const Frames f(10);
  struct Case {
    float min, max;
    std::vector<float> want;
  };
  // Each bound moves outward on its own: 2.5..4.5 starts at frame 2 and ends at frame 5. So the
  // inverted 1.7..1.5 still yields frames 1 and 2, while 8..2 lands on frames in the wrong order
  // and yields nothing.
  const Case cases[] = {
      {2.0f, 4.0f, {2, 3, 4}}, {2.5f, 4.5f, {2, 3, 4, 5}}, {-5.0f, 0.5f, {0, 1}}, {20.0f, 30.0f, {9}},
      {-9.0f, -5.0f, {0}},     {8.0f, 2.0f, {}},           {1.7f, 1.5f, {1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.min << ".." << c.max);
    EXPECT_EQ(seconds_of(frame_chart(f.view(), c.min, c.max, 100)), c.want);
  }
}

TEST(FrameChart, DisplayModeSkipsUndisplayedFramesAndFlagsLeaveFramesOut) {
  Frames f(6);
  f.display = true;
  f.shown = {5, 0, 7, 8, 9, 10};
  f.flags = {1, 1, 1, 0};
  // Frame 1 goes for its zero display time and frame 3 for its zero flag; frames 4 and 5 lie past
  // the four flags and stay.
  EXPECT_EQ(seconds_of(frame_chart(f.view(), 0, 5, 100)), (std::vector<float>{0, 2, 4, 5}));
  f.display = false;
  // A zero CPU duration, unlike a zero display time, keeps its frame.
  f.busy[1] = 0.0f;
  EXPECT_EQ(seconds_of(frame_chart(f.view(), 0, 5, 100)), (std::vector<float>{0, 1, 2, 4, 5}));
  f.shown.resize(3);
  f.display = true;
  EXPECT_TRUE(frame_chart(f.view(), 0, 5, 100).empty());  // the range runs past the displayed series
}

TEST(FrameChart, FrequencyFallsBackAndAMissingStartCountsAsZero) {
  EXPECT_EQ(qpc_frequency(std::vector<float>{60.0f, 1000.0f}), 1000.0);
  for (const auto& extra :
       {std::vector<float>{}, std::vector<float>{1, 0.5f}, std::vector<float>{1, NAN}, std::vector<float>{1, INFINITY}})
    EXPECT_EQ(qpc_frequency(extra), 10'000'000.0);
  Frames f(3);
  auto view = f.view();
  // Frames 1 and 2 now lie 0 and 1 s after the start, and the bound 0.5 reaches out to the latter.
  view.started = 10'000'000ull;
  EXPECT_EQ(seconds_of(frame_chart(view, 0, 0.5f, 10)), (std::vector<float>{0, 1}));
}

TEST(SimplifySeries, KeepsBothEndsAndDropsTheSmallestTriangles) {
  std::vector<ChartPoint> series;
  for (int i = 0; i < 9; ++i) series.push_back({static_cast<float>(i), i == 4 ? 50.0f : 10.0f});
  for (const std::uint64_t n : {0u, 1u, 2u}) {
    // A limit below two still gives both ends. The temporary lives until the full expression ends,
    // so the view stays valid during the call.
    const auto two = frame_chart(Frames(5).view(), 0, 10, n);
    EXPECT_EQ(seconds_of(two), (std::vector<float>{0, 4}));
  }
  const auto three = simplify_series(series, 3);
  EXPECT_EQ(seconds_of(three), (std::vector<float>{0, 4, 8}));  // the peak stays
  EXPECT_EQ(simplify_series(series, 9), series);
  // A flat series: every area 0; exactly n points, both ends kept.
  std::vector<ChartPoint> flat(20, ChartPoint{0, 5});
  // Distinct times let the checks below tell the first and last points from the others.
  for (std::size_t i = 0; i < flat.size(); ++i) flat[i].seconds = static_cast<float>(i);
  const auto reduced = simplify_series(flat, 5);
  ASSERT_EQ(reduced.size(), 5u);
  EXPECT_EQ(reduced.front().seconds, 0.0f);
  EXPECT_EQ(reduced.back().seconds, 19.0f);
}

TEST(FrameChart, PayloadCarriesTheRequestIdAndNullForNotANumber) {
  const std::vector<ChartPoint> points = {{0.0f, 16.5f}, {1.0f, NAN}};
  EXPECT_EQ(chart_payload_json(7, points),
            R"({"requestId":7,"points":[{"seconds":0.0,"frametime":16.5},{"seconds":1.0,"frametime":null}]})");
  EXPECT_EQ(chart_payload_json(8, {}), R"({"requestId":8,"points":[]})");
}

}  // namespace
}  // namespace vexa::frametime
