#pragma once
// The frame-time curve of a recording between two moments, thinned to a number of points by
// effective-area elimination: interior points leave in the order of the smallest triangle they
// form with their index neighbours, through a binary heap keyed by area alone, so equal areas
// leave in the order its sift rules give. Pure; any thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vexa::frametime {

struct ChartPoint {
  float seconds = 0;
  float frametime = 0;  // milliseconds
  friend bool operator==(const ChartPoint&, const ChartPoint&) = default;
};

struct ChartFrames {
  std::optional<std::uint64_t> started;      // QPC origin of the time axis (absent: 0)
  std::span<const float> extra_floats;       // element 1: the QPC frequency
  std::span<const std::uint64_t> cpu_start;  // QPC ticks, ascending: one per frame
  std::span<const float> cpu_busy;
  std::span<const float> cpu_wait;
  std::span<const float> displayed_time;
  std::span<const std::uint8_t> flags;  // a frame past its end counts as set
  bool display_data = false;
};

// Element 1 of the extra floats when it is finite and at least 1, truncated; else 10,000,000.
[[nodiscard]] double qpc_frequency(std::span<const float> extra_floats);

// The frames inside [min_seconds, max_seconds] plus the nearest one outside on each side
// (none when a frame lies exactly on the bound), as points, then reduced to max(points, 2).
[[nodiscard]] std::vector<ChartPoint> frame_chart(const ChartFrames& frames, float min_seconds, float max_seconds,
                                                  std::uint64_t points);

// Keeps the first and last point and `n` points in all (n >= 2).
[[nodiscard]] std::vector<ChartPoint> simplify_series(std::span<const ChartPoint> series, std::uint64_t n);

// {"requestId":7,"points":[{"seconds":0.0,"frametime":16.5},...]}
[[nodiscard]] std::string chart_payload_json(std::uint64_t request_id, std::span<const ChartPoint> points);

}  // namespace vexa::frametime
