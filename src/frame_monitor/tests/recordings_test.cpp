/*
 * Checks how build_recording_snapshot turns away ranges, given in ticks, into a flag for each
 * frame (1 counts, 0 is away), ranges in seconds from the start, and a total time away. Ranges are
 * put in order, their ends widened by half a second up to the stop time, and merged where they
 * meet; a frame is away when its CPU or display interval overlaps one. Further tests cover the
 * tick frequency, the display data flag and the in-progress state, which is read from the
 * snapshots in the map.
 */
#include "src/frame_monitor/recordings.h"

#include <gtest/gtest.h>

#include <limits>

namespace vexa::app::frame_monitor {
namespace {

// Frames starting at `starts`, not displayed, with a CPU time of 0 unless given.
ipc::Recording frames_at(std::vector<std::uint64_t> starts, std::vector<ipc::AwayRange> away,
                         std::optional<std::uint64_t> stopped = std::nullopt) {
  // The second summary float sets 10 MHz, the rate behind the tick numbers in most tests: half a
  // second is 5,000,000 ticks.
  ipc::Recording r;
  r.process_filter = ipc::filter::Name{"quake3.exe"};
  r.summary_floats = {60.0f, 10'000'000.0f};
  // The sizes are read before `starts` is moved from below; afterwards its size could not be
  // relied on.
  r.cpu_busy.assign(starts.size(), 0.0f);
  r.displayed_time.assign(starts.size(), 0.0f);
  r.cpu_start = std::move(starts);
  r.away_ranges = std::move(away);
  r.stopped = stopped;
  return r;
}

TEST(RecordingSnapshot, WithoutAwayRangesEveryFrameCountsAndNothingIsAway) {
  auto s = build_recording_snapshot(frames_at({0, 100, 200}, {}), 3);
  EXPECT_EQ(s->length, 3u);
  // Empty flags mean that all frames count, not that there are none.
  EXPECT_TRUE(s->frame_flags.empty());
  EXPECT_TRUE(s->away_ranges_seconds.empty());
  EXPECT_FALSE(s->time_away_seconds.has_value());
}

TEST(RecordingSnapshot, RangeWidensByHalfASecondAndFlagsFramesInsideIt) {
  // (100, 200) at 10 MHz with a stop far away: merged (100, 5,000,200).
  auto s = build_recording_snapshot(frames_at({0, 5'000'199, 5'000'200}, {{100, 200}}, 1'000'000'000), 3);
  // The end is exclusive: 5,000,199 is the last tick away and 5,000,200 counts again.
  EXPECT_EQ(s->frame_flags, (std::vector<std::uint8_t>{1, 0, 1}));
  ASSERT_EQ(s->away_ranges_seconds.size(), 1u);
  EXPECT_EQ(s->away_ranges_seconds[0],
            std::make_pair(static_cast<float>(100 / 10'000'000.0), static_cast<float>(5'000'200 / 10'000'000.0)));
  ASSERT_TRUE(s->time_away_seconds.has_value());
  // The total uses the range before widening, 100 ticks and not 5,000,100.
  EXPECT_DOUBLE_EQ(*s->time_away_seconds, 100.0 / 10'000'000.0);
}

TEST(RecordingSnapshot, WideningStopsAtTheStopTimeButNeverCutsARange) {
  // Stop at 1,000: the range (100, 200) ends at 1,000; a range ending after the stop keeps its end.
  auto s = build_recording_snapshot(frames_at({0, 999, 1'000}, {{100, 200}}, 1'000), 3);
  EXPECT_EQ(s->frame_flags, (std::vector<std::uint8_t>{1, 0, 1}));
  // The range already ends at 3,000, past the stop at 1,000, so it gets no widening and 2,999 is
  // still away.
  auto t = build_recording_snapshot(frames_at({0, 2'999, 3'000}, {{100, 3'000}}, 1'000), 3);
  EXPECT_EQ(t->frame_flags, (std::vector<std::uint8_t>{1, 0, 1}));
}

TEST(RecordingSnapshot, RangesThatMeetAfterWideningMerge) {
  // (0, 10) widens to (0, 5,000,010); (4,000,000, 4,000,010) starts inside it: (0, 9,000,010).
  auto s = build_recording_snapshot(frames_at({9'000'009, 9'000'010}, {{4'000'000, 4'000'010}, {0, 10}}), 2);
  EXPECT_EQ(s->frame_flags, (std::vector<std::uint8_t>{0, 1}));
  ASSERT_EQ(s->away_ranges_seconds.size(), 1u);
  EXPECT_EQ(s->away_ranges_seconds[0].second, static_cast<float>(9'000'010 / 10'000'000.0));
}

TEST(RecordingSnapshot, AFrameOverlapsWhenItsIntervalReachesTheRangeStart) {
  // A frame of no CPU time counts as one tick long: one tick before the range misses it.
  auto s = build_recording_snapshot(frames_at({0, 999, 1'000}, {{1'000, 1'001}}, 1'100), 3);
  EXPECT_EQ(s->frame_flags, (std::vector<std::uint8_t>{1, 1, 0}));
  // A frame whose CPU time ends at or before the range's start does not overlap it.
  auto r = frames_at({0, 899, 900}, {{1'000, 1'001}}, 1'100);
  // 0.01 ms is 100 ticks at 10 MHz, so the frame at 900 ends at 1,000, just where the range
  // starts.
  r.cpu_busy = {0.0f, 0.01f, 0.01f};
  auto t = build_recording_snapshot(std::move(r), 3);
  EXPECT_EQ(t->frame_flags, (std::vector<std::uint8_t>{1, 1, 1}));
}

TEST(RecordingSnapshot, ADisplayedFrameIsAwayWhenItReachedTheScreenInsideARange) {
  // The frame's CPU part ends before the range, its display interval (latency 0.05 ms = 500
  // ticks from its start) lies inside it.
  auto r = frames_at({0, 10}, {{400, 600}}, 700);
  r.displayed_time = {0.0f, 0.001f};
  r.display_latency = {0.0f, 0.05f};
  auto s = build_recording_snapshot(std::move(r), 2);
  EXPECT_EQ(s->frame_flags, (std::vector<std::uint8_t>{1, 0}));
}

TEST(RecordingSnapshot, ARecordingWhollyAwayKeepsEveryFrameButReportsTheTimeAway) {
  // Both frames lie inside the range. Flagging them would leave no frame to count, so flags and
  // ranges stay empty and only the time away tells of it.
  auto s = build_recording_snapshot(frames_at({100, 200}, {{0, 1'000}}, 1'000), 2);
  EXPECT_TRUE(s->frame_flags.empty());
  EXPECT_TRUE(s->away_ranges_seconds.empty());
  EXPECT_TRUE(s->time_away_seconds.has_value());
}

TEST(RecordingSnapshot, UnusableFrequenciesFallBackToTenMegahertz) {
  // Unusable here means a missing slot, a value below 1 or an infinite one.
  for (std::vector<float> floats : {std::vector<float>{60.0f}, std::vector<float>{60.0f, 0.5f},
                                    std::vector<float>{60.0f, std::numeric_limits<float>::infinity()}}) {
    EXPECT_EQ(recording_qpc_frequency(floats), kDefaultQpcFrequency);
  }
  // The fraction is dropped.
  EXPECT_EQ(recording_qpc_frequency(std::vector<float>{0.0f, 3'000'000.5f}), 3'000'000u);
  // At 1,000 Hz half a second is 500 ticks.
  auto r = frames_at({0, 799, 800}, {{100, 300}});
  r.summary_floats = {0.0f, 1'000.0f};
  EXPECT_EQ(build_recording_snapshot(std::move(r), 3)->frame_flags, (std::vector<std::uint8_t>{1, 0, 1}));
}

TEST(RecordingSnapshot, RangesBeforeTheStartBeginAtZeroSeconds) {
  // The frame at 20,000,000 lies outside the widened range; without it the recording would be
  // wholly away and list no ranges.
  auto r = frames_at({1'000'000, 20'000'000}, {{0, 10}});
  r.started = 1'000;
  auto s = build_recording_snapshot(std::move(r), 2);
  ASSERT_EQ(s->away_ranges_seconds.size(), 1u);
  // The range starts 1,000 ticks before the recording, and an unsigned subtraction would wrap, so
  // the start is held at 0.
  EXPECT_EQ(s->away_ranges_seconds[0].first, 0.0f);
  EXPECT_EQ(s->away_ranges_seconds[0].second, static_cast<float>((5'000'010 - 1'000) / 10'000'000.0));
}

TEST(RecordingSnapshot, DisplayDataNeedsTwoDisplayedFrames) {
  auto r = frames_at({0, 1, 2}, {});
  r.displayed_time = {0.0f, 16.0f, 0.0f};
  // One displayed frame, with a displayed time above 0, is not enough.
  EXPECT_FALSE(build_recording_snapshot(r, 3)->display_data);
  r.displayed_time[2] = 16.0f;
  EXPECT_TRUE(build_recording_snapshot(r, 3)->display_data);
}

TEST(RecordingSnapshot, AnAnnouncedRecordingIsInProgressUntilItComesBackFinished) {
  RecordingsMap map;
  EXPECT_FALSE(any_recording_in_progress(map));
  ipc::server::RecordingProgress progress{"0f8fad5b-d9cb-469f-a165-70867728950e",
                                          ipc::filter::Name{"C:\\Games\\Quake3.EXE"},
                                          300'000'000,
                                          1'766'000'000,
                                          5'000,
                                          std::nullopt,
                                          42};
  auto [id, snapshot] = recording_snapshot_from_progress(progress);
  // The path in the announcement is cut to its file name and lower-cased.
  EXPECT_EQ(std::get<ipc::filter::Name>(snapshot->record.process_filter).name, "quake3.exe");
  // The length comes from the announcement's count, although no frames are held yet.
  EXPECT_EQ(snapshot->length, 42u);
  EXPECT_EQ(snapshot->record.started, 5'000u);
  map.by_id[id] = snapshot;
  EXPECT_TRUE(any_recording_in_progress(map));
  auto finished = frames_at({}, {});
  finished.finished = true;
  // Storing the finished snapshot under the same id replaces the running one, and that alone ends
  // the in-progress state.
  map.by_id[id] = build_recording_snapshot(finished, 0);
  EXPECT_FALSE(any_recording_in_progress(map));
}

}  // namespace
}  // namespace vexa::app::frame_monitor
