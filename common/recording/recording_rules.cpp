#include "common/recording/recording_rules.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace vexa::recording {
namespace {

// 1000 divided by the largest finite f32, in single precision (about 2.938736e-36 ms): the
// shortest CPU duration whose frame rate is still finite.
const float kShortestFrameMs = 1000.0f / std::numeric_limits<float>::max();

constexpr std::uint64_t kSecondsPerYear = 31'536'000;  // 365 days

}  // namespace

std::optional<std::string_view> validate_recording_frame_metrics(const ipc::Recording& r) {
  const std::size_t n = r.cpu_start.size();
  const std::vector<float>* per_frame[] = {
      &r.cpu_busy,       &r.gpu_latency,     &r.gpu_busy,       &r.video_busy,
      &r.gpu_wait,       &r.display_latency, &r.displayed_time, &r.click_to_photon_latency,
      &r.average_cpu_fps};
  for (const auto* list : per_frame)
    if (list->size() != n) return "recording frame metrics have mismatched lengths";
  if (!r.cpu_wait.empty() && r.cpu_wait.size() != n) return "recording frame metrics have mismatched lengths";

  // Every list is read once, without early exits, so that several values are checked at once. A
  // value is refused when it is below zero (-0.0 is not) or not at most the largest float
  // (infinities, NaN). A frame's CPU duration (a sum of two accepted values, so not negative) is 0
  // (not measured) or finite and at least the shortest frame; it is checked in the same pass as
  // its parts, while they are at hand, and reported only when every value was accepted.
  constexpr float kLargest = std::numeric_limits<float>::max();
  const auto refused = [](float v) {
    return static_cast<std::int32_t>(v < 0.0f) | static_cast<std::int32_t>(!(v <= kLargest));
  };
  const auto out_of_range = [](float d) {
    return (static_cast<std::int32_t>(d > 0.0f) & static_cast<std::int32_t>(d < kShortestFrameMs)) |
           static_cast<std::int32_t>(d > kLargest);
  };
  std::int32_t invalid = 0;
  std::int32_t bad_duration = 0;
  if (r.cpu_wait.empty()) {
    for (const float busy : r.cpu_busy) {
      invalid |= refused(busy);
      bad_duration |= out_of_range(busy);
    }
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      const float busy = r.cpu_busy[i];
      const float wait = r.cpu_wait[i];
      invalid |= refused(busy) | refused(wait);
      bad_duration |= out_of_range(busy + wait);
    }
  }
  for (const auto* list : per_frame) {
    if (list == &r.cpu_busy) continue;
    for (const float v : *list) invalid |= refused(v);
  }
  if (invalid != 0) return "recording frame metrics must be finite and non-negative";
  if (bad_duration != 0) return "recording CPU frame duration is out of range";
  return std::nullopt;
}

std::optional<std::string_view> check_recording_timestamps(const ipc::Recording& r, TimestampCheck check,
                                                           std::uint64_t now_qpc, std::uint64_t qpc_frequency) {
  if (!r.started) return "recording started timestamp missing";
  if (!r.stopped) return "recording stopped timestamp missing";
  if (*r.started >= *r.stopped) return "recording started timestamp must be < stopped timestamp";
  if (check != TimestampCheck::Save) return std::nullopt;
  if (*r.stopped > now_qpc) return "recording timestamps must not be in the future";
  if (qpc_frequency != 0 && qpc_frequency > std::numeric_limits<std::uint64_t>::max() / kSecondsPerYear)
    return "qpc frequency overflow";
  const std::uint64_t window = qpc_frequency * kSecondsPerYear;
  const std::uint64_t cutoff = now_qpc < window ? 0 : now_qpc - window;
  if (*r.started < cutoff) return "recording timestamps are too old";
  return std::nullopt;
}

}  // namespace vexa::recording
