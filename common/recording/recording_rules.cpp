#include "common/recording/recording_rules.h"

#include <algorithm>
#include <bit>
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

  // The checks look at the values' bits as signed integers, without early exits, so that several
  // values are checked at once: a float is finite and not negative exactly when its bits are at
  // most those of the largest float and not negative, or are those of -0.0.
  constexpr std::int32_t kLargestBits = 0x7F7F'FFFF;
  constexpr std::int32_t kNegativeZeroBits = std::numeric_limits<std::int32_t>::min();
  const auto any_invalid = [](const std::vector<float>& list) {
    std::int32_t bad = 0;
    for (float v : list) {
      const auto b = std::bit_cast<std::int32_t>(v);
      bad |=
          static_cast<std::int32_t>(b > kLargestBits) | (static_cast<std::int32_t>(b < 0) & (b != kNegativeZeroBits));
    }
    return bad != 0;
  };
  bool invalid = any_invalid(r.cpu_wait);
  for (const auto* list : per_frame) invalid |= any_invalid(*list);
  if (invalid) return "recording frame metrics must be finite and non-negative";

  // A frame's CPU duration (a sum of two valid values, so not negative) is 0 (not measured) or
  // finite and at least the shortest frame: its magnitude bits are 0, or between the shortest
  // frame's and the largest float's.
  const auto shortest_bits = std::bit_cast<std::int32_t>(kShortestFrameMs);
  const auto out_of_range = [shortest_bits](float d) {
    const std::int32_t m = std::bit_cast<std::int32_t>(d) & 0x7FFF'FFFF;
    return (static_cast<std::int32_t>(m > 0) & static_cast<std::int32_t>(m < shortest_bits)) |
           static_cast<std::int32_t>(m > kLargestBits);
  };
  std::int32_t bad = 0;
  if (r.cpu_wait.empty()) {
    for (std::size_t i = 0; i < n; ++i) bad |= out_of_range(r.cpu_busy[i]);
  } else {
    for (std::size_t i = 0; i < n; ++i) bad |= out_of_range(r.cpu_busy[i] + r.cpu_wait[i]);
  }
  const bool durations_ok = bad == 0;
  if (!durations_ok) return "recording CPU frame duration is out of range";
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
