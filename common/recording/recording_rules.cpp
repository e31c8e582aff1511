#include "common/recording/recording_rules.h"

#include <cmath>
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

  const auto valid = [](float v) { return std::isfinite(v) && v >= 0.0f; };  // -0.0 >= 0 holds
  for (const auto* list : per_frame)
    for (float v : *list)
      if (!valid(v)) return "recording frame metrics must be finite and non-negative";
  for (float v : r.cpu_wait)
    if (!valid(v)) return "recording frame metrics must be finite and non-negative";

  for (std::size_t i = 0; i < n; ++i) {
    const float duration = r.cpu_wait.empty() ? r.cpu_busy[i] : r.cpu_busy[i] + r.cpu_wait[i];
    if (duration == 0.0f) continue;
    if (!std::isfinite(duration) || duration < kShortestFrameMs) return "recording CPU frame duration is out of range";
  }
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
