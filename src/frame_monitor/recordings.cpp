#include "src/frame_monitor/recordings.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/recording/recording_boost.h"
#include "common/recording/recording_file.h"

namespace vexa::app::frame_monitor {
namespace {

constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();
// 2^64 as a double: the first value that no longer fits.
constexpr double kTwoTo64 = 18446744073709551616.0;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > kMaxU64 - b ? kMaxU64 : a + b; }

std::uint64_t saturating_u64(double v) {
  if (!(v > 0.0)) return 0;  // negative and NaN
  if (v >= kTwoTo64) return kMaxU64;
  return static_cast<std::uint64_t>(v);
}

struct Range {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

// The first merged range whose end lies after `t`; the ends increase, so a binary search finds it.
const Range* first_ending_after(const std::vector<Range>& merged, std::uint64_t t) {
  auto it =
      std::upper_bound(merged.begin(), merged.end(), t, [](std::uint64_t v, const Range& r) { return v < r.end; });
  return it == merged.end() ? nullptr : &*it;
}

bool overlaps(const std::vector<Range>& merged, std::uint64_t from, std::uint64_t to) {
  const Range* r = first_ending_after(merged, from);
  return r != nullptr && r->start < std::max(to, saturating_add(from, 1));
}

}  // namespace

std::uint64_t recording_qpc_frequency(std::span<const float> extra_floats) {
  if (extra_floats.size() < 2) return kDefaultQpcFrequency;
  const float f = extra_floats[1];
  if (!std::isfinite(f) || f < 1.0f) return kDefaultQpcFrequency;
  return saturating_u64(static_cast<double>(f));
}

RecordingSnapshot build_recording_snapshot(ipc::Recording record, std::uint64_t length) {
  auto snapshot = std::make_shared<RecordingSnapshotValue>();
  const auto& r = record;
  const std::uint64_t f = recording_qpc_frequency(r.summary_floats);
  const double fd = static_cast<double>(f);

  std::uint64_t away_ticks = 0;
  for (const auto& a : r.away_ranges) away_ticks += a.end_qpc - a.start_qpc;  // wrapping, as the service sums
  if (const double t = static_cast<double>(away_ticks) / fd; t > 0.0) snapshot->time_away_seconds = t;

  const std::vector<float>& S = r.displayed_time;
  const std::size_t n = r.cpu_start.size();
  if (!r.away_ranges.empty() && n > 0) {
    const std::uint64_t widen = (f > kMaxU64 / 500 ? kMaxU64 : f * 500) / 1000;
    std::vector<Range> sorted;
    sorted.reserve(r.away_ranges.size());
    for (const auto& a : r.away_ranges) sorted.push_back({a.start_qpc, a.end_qpc});
    std::stable_sort(sorted.begin(), sorted.end(), [](const Range& a, const Range& b) { return a.start < b.start; });
    std::vector<Range> merged;
    for (const auto& [s, e] : sorted) {
      std::uint64_t widened = saturating_add(e, widen);
      // Widened up to the stop time, never shortened below its own end.
      if (r.stopped && std::max(*r.stopped, e) < widened) widened = std::max(*r.stopped, e);
      if (!merged.empty() && merged.back().end >= s) {
        merged.back().end = std::max(merged.back().end, widened);
      } else {
        merged.push_back({s, widened});
      }
    }

    const double ticks_per_ms = fd / 1000.0;
    const std::vector<float>& A = r.cpu_busy;
    const std::vector<float>& B = r.cpu_wait;
    const std::vector<float>& L = r.display_latency;
    const std::size_t a_len = std::min(A.size(), n);
    const bool with_wait = B.size() >= a_len;
    std::vector<std::uint8_t> flags(n, 1);
    bool any_counts = false;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint64_t start = r.cpu_start[i];
      const float d = i < a_len ? (with_wait ? A[i] + B[i] : A[i]) : 0.0f;
      const std::uint64_t end = saturating_add(start, saturating_u64(static_cast<double>(d) * ticks_per_ms));
      bool away = overlaps(merged, start, end);
      if (!away && i < S.size() && !(S[i] <= 0.0f)) {
        const float latency = i < L.size() ? L[i] : 0.0f;
        const std::uint64_t ds = saturating_add(start, saturating_u64(static_cast<double>(latency) * ticks_per_ms));
        const std::uint64_t de = saturating_add(ds, saturating_u64(static_cast<double>(S[i]) * ticks_per_ms));
        away = overlaps(merged, ds, de);
      }
      flags[i] = away ? 0 : 1;
      any_counts = any_counts || !away;
    }
    // A recording that lies wholly in away periods keeps every frame.
    if (any_counts) {
      snapshot->frame_flags = std::move(flags);
      const std::uint64_t base = r.started.value_or(0);
      for (const auto& m : merged) {
        const auto seconds = [&](std::uint64_t t) {
          return static_cast<float>(static_cast<double>(t < base ? 0 : t - base) / fd);
        };
        snapshot->away_ranges_seconds.emplace_back(seconds(m.start), seconds(m.end));
      }
    }
  }

  std::size_t displayed = 0;
  for (float s : S) {
    if (s > 0.0f && ++displayed == 2) break;
  }
  snapshot->display_data = displayed >= 2;
  snapshot->length = length;
  snapshot->record = std::move(record);
  return snapshot;
}

std::pair<std::string, RecordingSnapshot> recording_snapshot_from_progress(
    const ipc::server::RecordingProgress& progress) {
  ipc::Recording record = recording::new_recording(progress.process_filter, progress.timestamp, progress.duration);
  record.started = progress.started;
  record.stopped = progress.stopped;
  return {progress.id, build_recording_snapshot(std::move(record), progress.frame_count)};
}

bool any_recording_in_progress(const RecordingsMap& recordings) {
  std::shared_lock lock(recordings.mu);
  for (const auto& [id, snapshot] : recordings.by_id)
    if (!snapshot->record.stopped && !snapshot->record.finished) return true;
  return false;
}

std::optional<std::string> read_extra_floats_text(std::span<const float> extra_floats) {
  return recording::decode_recording_title(extra_floats);
}

}  // namespace vexa::app::frame_monitor
