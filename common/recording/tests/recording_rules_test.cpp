#include "common/recording/recording_rules.h"

#include <limits>

#include <gtest/gtest.h>

namespace vexa::recording {
namespace {

ipc::Recording one_frame(float cpu_busy, float cpu_wait) {
  ipc::Recording r;
  r.cpu_start = {10};
  r.cpu_busy = {cpu_busy};
  r.cpu_wait = {cpu_wait};
  for (auto* list : {&r.gpu_latency, &r.gpu_busy, &r.video_busy, &r.gpu_wait, &r.display_latency, &r.displayed_time,
                     &r.click_to_photon_latency, &r.average_cpu_fps})
    *list = {1.0f};
  return r;
}

TEST(RecordingFrameMetrics, FirstBrokenRuleGivesItsMessage) {
  constexpr std::string_view kLengths = "recording frame metrics have mismatched lengths";
  constexpr std::string_view kValues = "recording frame metrics must be finite and non-negative";
  constexpr std::string_view kDuration = "recording CPU frame duration is out of range";
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::string_view name;
    ipc::Recording recording;
    std::optional<std::string_view> want;
  };
  ipc::Recording no_wait = one_frame(1, 0);
  no_wait.cpu_wait.clear();
  ipc::Recording short_fps = one_frame(1, 0);
  short_fps.average_cpu_fps.clear();
  ipc::Recording long_wait = one_frame(1, 0);
  long_wait.cpu_wait.push_back(0);
  ipc::Recording nan_gpu = one_frame(1, 0);
  nan_gpu.gpu_busy[0] = nan;
  ipc::Recording negative_zero = one_frame(-0.0f, -0.0f);
  ipc::Recording overflow = one_frame(std::numeric_limits<float>::max(), std::numeric_limits<float>::max());
  const float inf = std::numeric_limits<float>::infinity();
  ipc::Recording infinite_latency = one_frame(1, 0);
  infinite_latency.display_latency[0] = inf;
  ipc::Recording negative_infinite_fps = one_frame(1, 0);
  negative_infinite_fps.average_cpu_fps[0] = -inf;
  ipc::Recording negative_nan = one_frame(1, 0);
  negative_nan.gpu_wait[0] = -nan;
  ipc::Recording tiny_and_largest = one_frame(1, 0);
  tiny_and_largest.gpu_busy[0] = std::numeric_limits<float>::denorm_min();
  tiny_and_largest.video_busy[0] = std::numeric_limits<float>::max();
  // Many frames, the broken value last: every value is looked at, not only whole groups of them.
  auto many = [](std::size_t frames, auto&& change) {
    ipc::Recording r = one_frame(16, 1);
    for (auto* list : {&r.cpu_busy, &r.cpu_wait, &r.gpu_latency, &r.gpu_busy, &r.video_busy, &r.gpu_wait,
                       &r.display_latency, &r.displayed_time, &r.click_to_photon_latency, &r.average_cpu_fps})
      list->resize(frames, list->front());
    r.cpu_start.resize(frames, 10);
    change(r);
    return r;
  };
  ipc::Recording last_negative = many(37, [](ipc::Recording& r) { r.displayed_time.back() = -1; });
  ipc::Recording last_too_short = many(37, [](ipc::Recording& r) {
    r.cpu_busy.back() = 1e-38f;
    r.cpu_wait.back() = 0;
  });
  // Both a refused value and a too-short duration: the value's rule comes first.
  ipc::Recording negative_and_too_short = many(37, [](ipc::Recording& r) {
    r.cpu_busy.front() = 1e-38f;
    r.cpu_wait.front() = 0;
    r.average_cpu_fps.back() = -1;
  });
  ipc::Recording no_wait_too_short = one_frame(1e-37f, 0);
  no_wait_too_short.cpu_wait.clear();
  const Case cases[] = {
      {"no frames", ipc::Recording{}, std::nullopt},
      {"one good frame", one_frame(16, 1), std::nullopt},
      {"cpu_wait empty", no_wait, std::nullopt},
      {"busy and wait 0", one_frame(0, 0), std::nullopt},
      {"negative zero", negative_zero, std::nullopt},
      {"a list one short", short_fps, kLengths},
      {"cpu_wait one long", long_wait, kLengths},
      {"NaN", nan_gpu, kValues},
      {"negative wait", one_frame(1, -1), kValues},
      {"duration 1e-37", one_frame(1e-37f, 0), kDuration},
      {"duration at the smallest allowed", one_frame(1000.0f / std::numeric_limits<float>::max(), 0), std::nullopt},
      {"duration overflows", overflow, kDuration},
      {"infinite latency", infinite_latency, kValues},
      {"negative infinite rate", negative_infinite_fps, kValues},
      {"negative NaN", negative_nan, kValues},
      {"smallest and largest values", tiny_and_largest, std::nullopt},
      {"37 frames, the last value negative", last_negative, kValues},
      {"37 frames, the last too short", last_too_short, kDuration},
      {"37 good frames", many(37, [](ipc::Recording&) {}), std::nullopt},
      {"a refused value and a too-short duration", negative_and_too_short, kValues},
      {"cpu_wait empty, busy too short", no_wait_too_short, kDuration},
      {"NaN wait", one_frame(1, nan), kValues},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(validate_recording_frame_metrics(c.recording), c.want);
  }
}

TEST(RecordingTimestamps, LoadAndResaveNeedOrderedTimesAndSaveAlsoTheirAge) {
  constexpr std::uint64_t kFrequency = 10'000'000;
  constexpr std::uint64_t kYear = kFrequency * 31'536'000;
  constexpr std::uint64_t kNow = kYear + 5000;
  auto times = [](std::optional<std::uint64_t> started, std::optional<std::uint64_t> stopped) {
    ipc::Recording r;
    r.started = started;
    r.stopped = stopped;
    return r;
  };
  struct Case {
    std::string_view name;
    ipc::Recording recording;
    TimestampCheck check;
    std::uint64_t frequency;
    std::optional<std::string_view> want;
  };
  const Case cases[] = {
      {"no start", times(std::nullopt, 2), TimestampCheck::Load, kFrequency, "recording started timestamp missing"},
      {"no stop", times(1, std::nullopt), TimestampCheck::Resave, kFrequency, "recording stopped timestamp missing"},
      {"equal", times(2, 2), TimestampCheck::Load, kFrequency,
       "recording started timestamp must be < stopped timestamp"},
      {"load ignores age", times(1, kNow + 10), TimestampCheck::Load, kFrequency, std::nullopt},
      {"stopped now", times(5000, kNow), TimestampCheck::Save, kFrequency, std::nullopt},
      {"stopped after now", times(5000, kNow + 1), TimestampCheck::Save, kFrequency,
       "recording timestamps must not be in the future"},
      {"started at the cutoff", times(5000, kNow), TimestampCheck::Save, kFrequency, std::nullopt},
      {"started before the cutoff", times(4999, kNow), TimestampCheck::Save, kFrequency,
       "recording timestamps are too old"},
      {"window overflows", times(1, 2), TimestampCheck::Save, std::numeric_limits<std::uint64_t>::max() / 1000,
       "qpc frequency overflow"},
      {"now inside the first year", times(0, 2), TimestampCheck::Save, kFrequency * 1000, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check_recording_timestamps(c.recording, c.check, kNow, c.frequency), c.want);
  }
}

}  // namespace
}  // namespace vexa::recording
