/*
 * Cuts a time window out of per-frame spans, turns it into chart points and thins them for
 * drawing. frame_chart converts ticks to seconds with the rate from qpc_frequency, finds the
 * window by two halving searches, and collects the flagged frames. It hands that series to
 * simplify_series, which removes interior points through AreaHeap until the wanted number is left.
 * No state outlives a call. chart_payload_json separately writes finished points as JSON.
 */
#include "libs/frametime/frame_chart.h"

#include <cmath>
#include <limits>

#include "libs/json/writer.h"

namespace vexa::frametime {
namespace {

constexpr double kDefaultQpcFrequency = 10'000'000.0;

// The number of frames for which `holds` is true, by the halving search the chart uses.
template <typename Test>
std::size_t halving_search(std::size_t len, Test holds) {
  if (len == 0) return 0;
  std::size_t base = 0, size = len;
  while (size > 1) {
    const std::size_t half = size / 2, mid = base + half;
    if (holds(mid)) base = mid;
    size -= half;
  }
  return holds(base) ? base + 1 : base;
}

float area(std::span<const ChartPoint> p, std::size_t a, std::size_t b, std::size_t c) {
  const float s =
      (p[a].seconds * (p[b].frametime - p[c].frametime) + p[b].seconds * (p[c].frametime - p[a].frametime)) +
      p[c].seconds * (p[a].frametime - p[b].frametime);
  return std::fabs(s) * 0.5f;
}

// The array-based min-heap of (point, area) with the chart's own sift rules.
class AreaHeap {
 public:
  struct Entry {
    std::size_t point;
    float area;
  };
  [[nodiscard]] bool empty() const { return entries_.empty(); }
  void push(Entry e) {
    entries_.push_back(e);
    sift_up(entries_.size() - 1);
  }
  Entry pop() {
    const Entry top = entries_.front();
    const Entry last = entries_.back();
    entries_.pop_back();
    if (entries_.empty()) return top;
    // Sink a hole from the root to a leaf, moving the smaller child up at each level.
    std::size_t hole = 0;
    const std::size_t len = entries_.size();
    while (true) {
      const std::size_t left = 2 * hole + 1, right = left + 1;
      if (right < len) {
        const float l = entries_[left].area, r = entries_[right].area;
        // On equal areas the right child moves up, and so it does when either is not a number;
        // this decides which of two equal points leaves first.
        const bool take_right = r <= l || std::isnan(l) || std::isnan(r);
        const std::size_t child = take_right ? right : left;
        entries_[hole] = entries_[child];
        hole = child;
      } else if (left < len) {
        entries_[hole] = entries_[left];
        hole = left;
        break;
      } else {
        break;
      }
    }
    entries_[hole] = last;
    // The former last entry lands in a leaf hole and may be smaller than its new parents, so it
    // has to climb again.
    sift_up(hole);
    return top;
  }

 private:
  void sift_up(std::size_t at) {
    const Entry e = entries_[at];
    while (at > 0) {
      const std::size_t parent = (at - 1) / 2;
      if (!(entries_[parent].area > e.area)) break;
      entries_[at] = entries_[parent];
      at = parent;
    }
    entries_[at] = e;
  }
  std::vector<Entry> entries_;
};

}  // namespace

double qpc_frequency(std::span<const float> extra_floats) {
  if (extra_floats.size() < 2 || !std::isfinite(extra_floats[1]) || extra_floats[1] < 1.0f) return kDefaultQpcFrequency;
  const double v = extra_floats[1];
  // Converting a value of 2^64 or more to a 64-bit integer is undefined, so it is capped before
  // the cast below.
  if (v >= 18446744073709551616.0) return static_cast<double>(std::numeric_limits<std::uint64_t>::max());
  return static_cast<double>(static_cast<std::uint64_t>(v));
}

std::vector<ChartPoint> simplify_series(std::span<const ChartPoint> series, std::uint64_t n) {
  const std::size_t m = series.size();
  if (m <= n) return {series.begin(), series.end()};
  std::vector<std::uint8_t> kept(m, 1);
  AreaHeap heap;
  // The first and last point never enter the heap, which is why they survive even for n below 2.
  for (std::size_t k = 1; k + 1 < m; ++k) heap.push({k, area(series, k - 1, k, k + 1)});
  std::size_t remaining = m;
  while (remaining > n && !heap.empty()) {
    const std::size_t k = heap.pop().point;
    // Re-entering a neighbour leaves its older entry in the heap, so a point can surface again
    // after it was removed.
    if (!kept[k]) continue;
    kept[k] = 0;
    --remaining;
    // The outer corner is taken by index, even if that point has already left.
    if (k >= 2 && kept[k - 1] && kept[k + 1]) heap.push({k - 1, area(series, k - 2, k - 1, k + 1)});
    if (k + 1 <= m - 2 && kept[k + 1]) heap.push({k + 1, area(series, k - 1, k + 1, k + 2)});
  }
  std::vector<ChartPoint> out;
  out.reserve(remaining);
  for (std::size_t i = 0; i < m; ++i)
    if (kept[i]) out.push_back(series[i]);
  return out;
}

std::vector<ChartPoint> frame_chart(const ChartFrames& f, float min_seconds, float max_seconds, std::uint64_t points) {
  const std::size_t len = f.cpu_start.size();
  const double frequency = qpc_frequency(f.extra_floats);
  const double origin = static_cast<double>(f.started.value_or(0));
  const auto s = [&](std::size_t i) {
    // Subtracting as doubles gives a frame before the origin a negative time; unsigned ticks would
    // wrap.
    return static_cast<float>((static_cast<double>(f.cpu_start[i]) - origin) / frequency);
  };
  if (len == 0) return {};
  const std::size_t p = halving_search(len, [&](std::size_t i) { return s(i) < min_seconds; });
  // With frames at 0, 1, 2 and 3 s and a window of 1.5 to 2.5, p is 2 and start 1, q is 3 and end
  // 4, so frames 1 to 3 are taken.
  const std::size_t start = p < len && s(p) == min_seconds ? p : (p == 0 ? 0 : p - 1);
  const std::size_t q = halving_search(len, [&](std::size_t i) { return s(i) <= max_seconds; });
  const std::size_t end = q > 0 && s(q - 1) == max_seconds ? q : std::min(q + 1, len);
  if (end <= start) return {};
  const auto flagged = [&](std::size_t i) { return i >= f.flags.size() || f.flags[i] != 0; };

  std::vector<ChartPoint> series;
  if (f.display_data) {
    if (end > f.displayed_time.size()) return {};
    for (std::size_t i = start; i < end; ++i)
      if (f.displayed_time[i] > 0.0f && flagged(i)) series.push_back({s(i), f.displayed_time[i]});
  } else {
    const std::size_t cut = std::min(end, f.cpu_busy.size());
    // Wait times are added only if they cover every frame up to `cut`, so one curve never mixes
    // both measures.
    const bool with_wait = f.cpu_wait.size() >= cut;
    for (std::size_t i = start; i < cut; ++i)
      if (flagged(i)) series.push_back({s(i), with_wait ? f.cpu_busy[i] + f.cpu_wait[i] : f.cpu_busy[i]});
  }
  return simplify_series(series, std::max<std::uint64_t>(points, 2));
}

std::string chart_payload_json(std::uint64_t request_id, std::span<const ChartPoint> points) {
  json::Writer w;
  w.begin_object();
  w.key("requestId").u64(request_id);
  w.key("points").begin_array();
  for (const auto& p : points) {
    w.begin_object();
    w.key("seconds").f32(p.seconds);
    w.key("frametime").f32(p.frametime);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return std::move(w).take();
}

}  // namespace vexa::frametime
