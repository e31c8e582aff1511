/*
 * Turns frame times in milliseconds, cut into segments, into one set of figures, expressed either
 * as times or as rates. Sorted copies feed the percentiles, the tail averages and the weighted
 * lows, while the per-second counts, the variance buckets and the stutter breakdown read the
 * samples in recorded order. Float width and order of addition are part of the result: some sums
 * run in float, others in double, and regrouping or widening one can change the bits.
 */
#pragma once
// The frame-time statistics written the plain way, line by line after their definition: full
// stable sorts, the rate array, every count list sorted. The fast implementation must give the
// same bits; the tests and the benchmark compare the two.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "libs/frametime/frame_statistics.h"

namespace vexa::frametime::oracle {

// Negative zero is the exact identity of float addition, so a sum of negative zeros keeps its
// sign; a start of +0.0 would lose it.
inline float sum_in_order(std::span<const float> v, float start = -0.0f) {
  for (const float x : v) start += x;
  return start;
}

// The total of all samples: sample i in lane i mod 8, in double precision, the lanes added in order.
inline double wide_total(std::span<const float> v) {
  // With ten samples, lane 0 holds samples 0 and 8 and lane 1 holds 1 and 9; another grouping may
  // round differently.
  double lanes[8] = {};
  for (std::size_t i = 0; i < v.size(); ++i) lanes[i % 8] += static_cast<double>(v[i]);
  double total = 0.0;
  for (const double l : lanes) total += l;
  return total;
}

// pos(k thousandths, len), in integers.
inline std::size_t rank(std::uint64_t per_mille, std::size_t len) {
  // Rounds up and caps at the last index: 10 per mille of 250 gives 3499 / 1000 = 3, and 999 per
  // mille of 5 gives 5, capped to 4. An empty list is not allowed, because len - 1 would wrap.
  return std::min<std::uint64_t>(len - 1, (per_mille * len + 999) / 1000);
}

// Averages by value and not by index, so samples equal to sorted[k] count wherever they stand.
// That makes it work on the descending and the ascending list alike.
inline float slowest_average(std::span<const float> sorted, std::size_t k) {
  double sum = 0.0;
  std::uint64_t count = 0;
  for (const float x : sorted)
    if (x >= sorted[k]) sum += x, ++count;
  return static_cast<float>(sum / static_cast<double>(count));
}

// Adds up the longest frames until they fill the given share of the total time, and returns the
// frame that gets there. For 40, 30, 20, 10 and 500 per mille the target is 50; 40 falls short, 70
// reaches it, so the result is 30. A NaN total is never reached and gives nullopt.
inline std::optional<float> weighted_low(std::span<const float> d, double total, std::uint64_t per_mille) {
  const double target = total * static_cast<double>(per_mille) / 1000.0;
  double running = 0.0;
  for (const float x : d) {
    running += x;
    if (running >= target) return x;
  }
  return std::nullopt;
}

// Every segment's per-second frame counts, ascending.
inline std::vector<std::uint32_t> second_counts(std::span<const float> x, std::span<const std::size_t> ends) {
  std::vector<std::uint32_t> counts;
  std::size_t begin = 0;
  for (const std::size_t end : ends) {
    std::size_t s = begin;
    // The clock restarts at zero for each segment, so no window spans two of them.
    std::vector<double> starts(1, 0.0);  // starts[i]: the sum of the frames before begin + i
    for (std::size_t i = begin; i < end; ++i) starts.push_back(starts.back() + x[i]);
    for (std::size_t j = begin; j < end; ++j) {
      const double t = starts[j - begin];
      // A frame that starts within the first second of its segment has no full second behind it
      // and gives no count.
      if (t < 1000.0) continue;
      // The window: a second less the resolution of a second of single-precision frame times.
      while (s < j && starts[s - begin] <= t - (1000.0 - 1000.0 * 0x1p-23)) ++s;
      // Both ends count. With frames of 10 ms, frame 100 starts at 1000, frame 0 drops out, s is 1
      // and the count is 100.
      counts.push_back(static_cast<std::uint32_t>(j - s + 1));
    }
    begin = end;
  }
  std::sort(counts.begin(), counts.end());
  return counts;
}

inline std::optional<FrameStatistics> statistics(std::span<const float> x, std::span<const std::size_t> ends,
                                                 bool use_fps) {
  FrameStatistics st;
  const std::size_t n = x.size();
  st.samples = n;
  if (n == 0) return st;
  // A lone NaN passes this check but makes the total NaN, so the weighted lows below come back
  // empty and the result is nullopt all the same.
  if (n >= 2 && std::any_of(x.begin(), x.end(), [](float v) { return std::isnan(v); })) return std::nullopt;
  std::vector<float> d(x.begin(), x.end()), a(x.begin(), x.end());
  std::stable_sort(d.begin(), d.end(), [](float l, float r) { return l > r; });
  std::stable_sort(a.begin(), a.end(), [](float l, float r) { return l < r; });
  const double wide = wide_total(x);
  auto l1 = weighted_low(d, wide, 10), l02 = weighted_low(d, wide, 2), l01 = weighted_low(d, wide, 1);
  if (!l1 || !l02 || !l01) return std::nullopt;
  if (!use_fps) {
    st.p5 = d[rank(50, n)];
    st.p1 = d[rank(10, n)];
    st.p0dot2 = d[rank(2, n)];
    st.p0dot1 = d[rank(1, n)];
    st.one_percent_avg = slowest_average(d, rank(10, n));
    st.zero_dot_two_percent_avg = slowest_average(d, rank(2, n));
    st.zero_dot_one_percent_avg = slowest_average(d, rank(1, n));
    st.one_percent_integral = *l1, st.zero_dot_two_percent_integral = *l02, st.zero_dot_one_percent_integral = *l01;
    st.avg = static_cast<float>(wide / static_cast<double>(n));
    st.max = d[0];
  } else {
    std::vector<float> r(n);
    // Reading the ascending times from the back puts the slowest frame first, so the rates ascend:
    // times 10 and 20 give 50 and 100.
    for (std::size_t i = 0; i < n; ++i) r[i] = 1000.0f / a[n - 1 - i];
    st.p5 = r[rank(50, n)];
    st.p1 = r[rank(10, n)];
    st.p0dot2 = r[rank(2, n)];
    st.p0dot1 = r[rank(1, n)];
    // The times are averaged first and the average is inverted, which is not the mean of the
    // rates. Rank 990 of the ascending list marks the slow end, as rank 10 does in the descending
    // one.
    st.one_percent_avg = 1000.0f / slowest_average(a, rank(990, n));
    st.zero_dot_two_percent_avg = 1000.0f / slowest_average(a, rank(998, n));
    st.zero_dot_one_percent_avg = 1000.0f / slowest_average(a, rank(999, n));
    st.one_percent_integral = 1000.0f / *l1;
    st.zero_dot_two_percent_integral = 1000.0f / *l02;
    st.zero_dot_one_percent_integral = 1000.0f / *l01;
    st.avg = static_cast<float>(1000.0 * static_cast<double>(n) / wide);
    st.min = r[0];
  }
  const std::vector<std::uint32_t> counts = second_counts(x, ends);
  const std::size_t m = counts.size();
  if (m >= 1) {
    const float c99 = counts[rank(990, m)], c95 = counts[rank(950, m)], c50 = counts[rank(500, m)], top = counts.back();
    if (use_fps)
      st.p99 = c99, st.p95 = c95, st.median = c50, st.max = top;
    else
      st.p99 = 1000.0f / c99, st.p95 = 1000.0f / c95, st.median = 1000.0f / c50, st.min = 1000.0f / top;
  } else {
    // No segment lasted long enough for a count, so the mean rate stands in for every count-based
    // figure.
    const auto r = static_cast<float>(static_cast<double>(n) * 1000.0 / wide);
    if (use_fps)
      st.p99 = st.p95 = st.median = st.max = r;
    else
      st.p99 = st.p95 = st.median = st.min = 1000.0f / r;
  }
  // The first sample has no predecessor and goes into the lowest bucket, so the buckets add up to
  // n.
  st.variance[0] = 1;
  for (std::size_t i = 1; i < n; ++i) {
    const float dd = std::fabs(x[i] - x[i - 1]);
    ++st.variance[dd < 2 ? 0 : dd < 4 ? 1 : dd < 8 ? 2 : dd < 16 ? 3 : 4];
  }
  // The breakdown, from its definition.
  const float mean = sum_in_order(x) / static_cast<float>(n);
  // The averaging window grows with the root of the mean: a mean of 16 ms gives 40 frames.
  const float wf = std::round(std::sqrt(mean) * 10.0f);
  // The conversion saturates (an infinite mean reaches back to the first frame).
  std::size_t w = !(wf > 0) ? 0 : wf >= 18446744073709551616.0f ? SIZE_MAX : static_cast<std::size_t>(wf);
  if (w == 0) w = 1;
  // A frame more than three times as long as its predecessor is replaced by that predecessor, so a
  // spike does not raise the average: 10 then 40 counts as 10, but 10 then 25 stays 25.
  const auto v = [&](std::size_t i) { return x[i - 1] * 3.0f < x[i] ? x[i - 1] : x[i]; };
  float total = sum_in_order(x), low = 0.0f, stutter = 0.0f;
  for (std::size_t j = 0; j < n; ++j) {
    const std::size_t k = std::min(j, w);
    float s = 0.0f;
    for (std::size_t i = 0; i < k; ++i) s += v(j - i);
    // For the first frame k is 0 and b is NaN, so both comparisons below fail and the frame counts
    // as neither low nor stutter.
    const float b = s / static_cast<float>(k);
    if (1000.0f / x[j] < 25.0f && x[j] <= 2.5f * b) low += x[j];
    if (2.5f * b < x[j]) stutter += x[j];
  }
  auto& sd = st.stuttering_data;
  sd.low_percent = low * 100.0f / total;
  sd.stuttering_percent = stutter * 100.0f / total;
  sd.smooth_percent = 100.0f - (sd.low_percent + sd.stuttering_percent);
  sd.smooth_total = total * (sd.smooth_percent / 100.0f) / 1000.0f;
  sd.low_total = total * (sd.low_percent / 100.0f) / 1000.0f;
  sd.stuttering_total = (sd.stuttering_percent / 100.0f) * total / 1000.0f;
  return st;
}

}  // namespace vexa::frametime::oracle
