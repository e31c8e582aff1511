#include "common/recording/recording_summary.h"

#include <gtest/gtest.h>

#include "common/recording/recording_boost.h"

namespace vexa::recording {
namespace {

constexpr std::uint64_t kMs = 10'000;  // ticks per millisecond at the stored 10 MHz

// Frames every 10 ms from tick 0 with the given CPU busy times and no display, stored frequency 10 MHz.
ipc::Recording frames(std::vector<float> cpu_busy, std::uint64_t stopped) {
  ipc::Recording r;
  r.started = 0;
  r.stopped = stopped;
  r.summary_floats = {0.0f, 1e7f};
  for (std::size_t i = 0; i < cpu_busy.size(); ++i) {
    r.cpu_start.push_back(i * 10 * kMs);
    r.cpu_wait.push_back(0.0f);
    r.displayed_time.push_back(0.0f);
    r.display_latency.push_back(0.0f);
  }
  r.cpu_busy = std::move(cpu_busy);
  return r;
}

float averaged_fps(ipc::Recording r) {
  refresh_recording_summary(r, false);
  return r.summary_floats[0];
}

TEST(RecordingSummary, AwayPeriodsLeaveTheirFramesOut) {
  // Four frames of 10, 10, 40 and 40 ms starting at 0, 10, 20 and 30 ms.
  const std::vector<float> busy = {10, 10, 40, 40};
  struct Case {
    std::string_view name;
    std::vector<ipc::AwayRange> away;
    std::uint64_t stopped;
    float want;
  };
  const Case cases[] = {
      {"no away period", {}, 100 * kMs, 1000.0f / 25.0f},
      // [25 ms, 26 ms) grows by half a second but ends at stopped (100 ms): frames 2 and 3 go.
      {"grace ends at stopped", {{25 * kMs, 26 * kMs}}, 100 * kMs, 100.0f},
      // Ending after stopped (25 ms), it keeps its end (40 ms): frame 3, from 30 ms, still overlaps it.
      {"ends after stopped", {{12 * kMs, 40 * kMs}}, 25 * kMs, 100.0f},
      {"every frame away counts them all", {{0, 1000 * kMs}}, 100 * kMs, 1000.0f / 25.0f},
      // Touching periods [0, 5 ms) and [5 ms, 6 ms) merge; frame 0 overlaps, the others count.
      {"touching periods merge", {{5 * kMs, 6 * kMs}, {0, 5 * kMs}}, 6 * kMs, 1000.0f / 30.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ipc::Recording r = frames(busy, c.stopped);
    r.away_ranges = c.away;
    EXPECT_FLOAT_EQ(averaged_fps(r), c.want);
  }
}

TEST(RecordingSummary, DisplayedTimesWinFromTwoDisplayedFrames) {
  ipc::Recording one = frames({10, 10, 10}, 100 * kMs);
  one.displayed_time[1] = 5.0f;
  EXPECT_FLOAT_EQ(averaged_fps(one), 100.0f);
  ipc::Recording two = one;
  two.displayed_time[2] = 15.0f;
  EXPECT_FLOAT_EQ(averaged_fps(two), 100.0f);  // mean of 5 and 15
  two.displayed_time[2] = 35.0f;
  EXPECT_FLOAT_EQ(averaged_fps(two), 50.0f);
}

TEST(RecordingSummary, WithoutStopOrFramesTheRateIsZero) {
  ipc::Recording unstopped = frames({10, 10}, 0);
  unstopped.stopped.reset();
  unstopped.summary_floats = {99.0f};
  refresh_recording_summary(unstopped, true);
  EXPECT_EQ(unstopped.summary_floats, (std::vector<float>{0.0f, 1e7f}));
  EXPECT_EQ(averaged_fps(frames({}, 100)), 0.0f);
  EXPECT_EQ(averaged_fps(frames({0, 0}, 100)), 0.0f);
}

TEST(RecordingSummary, FloatsAfterTheFrequencyStayOnlyWhenTheyHoldATitleOrBlock) {
  ipc::Recording titled = frames({10}, 100);
  encode_boost_summary_floats(titled, "abc", std::nullopt);
  const auto kept = titled.summary_floats.size();
  refresh_recording_summary(titled, false);
  EXPECT_EQ(titled.summary_floats.size(), kept);
  EXPECT_EQ(decode_recording_title(titled.summary_floats), "abc");

  ipc::Recording junk = frames({10}, 100);
  junk.summary_floats = {0.0f, 1e7f, 2.5f, 1.0f};
  refresh_recording_summary(junk, false);
  EXPECT_EQ(junk.summary_floats.size(), 2u);
}

TEST(RecordingSummary, AwayRangeNeedsStartBeforeEnd) {
  ipc::Recording r;
  push_away_range(r, 5, 5);
  push_away_range(r, 6, 5);
  EXPECT_TRUE(r.away_ranges.empty());
  push_away_range(r, 5, 6);
  EXPECT_EQ(r.away_ranges, (std::vector<ipc::AwayRange>{{5, 6}}));
}

TEST(RecordingMatchesFrame, NameFilterComparesProcessKeysAndPidFilterIgnoresNames) {
  ipc::Recording by_name;
  by_name.process_filter = ipc::filter::Name{"game.exe"};
  for (std::string_view name : {"GAME.EXE", "'game'", "D:\\Games\\Game.exe", "game"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(recording_matches_frame(by_name, 1, name));
  }
  EXPECT_FALSE(recording_matches_frame(by_name, 1, "gamer.exe"));
  ipc::Recording by_pid;
  by_pid.process_filter = ipc::filter::Pid{42};
  EXPECT_TRUE(recording_matches_frame(by_pid, 42, "anything.exe"));
  EXPECT_FALSE(recording_matches_frame(by_pid, 43, "game.exe"));
}

}  // namespace
}  // namespace vexa::recording
