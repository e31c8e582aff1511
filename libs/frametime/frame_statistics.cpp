#include "libs/frametime/frame_statistics.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "libs/json/writer.h"

namespace vexa::frametime {
namespace {

// The fractions as the statistics form them, in single precision.
constexpr float kSlow5 = 1.0f - 0.95f;     // 0.0500000119
constexpr float kSlow1 = 1.0f - 0.99f;     // 0.00999999046
constexpr float kSlow02 = 1.0f - 0.998f;   // 0.00199997425
constexpr float kSlow01 = 1.0f - 0.999f;   // 0.000999987125

// ---- ordering ------------------------------------------------------------------------------

// A key whose unsigned order is the descending numeric order of the float; both zeros share one
// key, so they keep their order like other equal values.
std::uint32_t descending_key(std::uint32_t bits) {
  if ((bits & 0x7FFFFFFFu) == 0) bits = 0;
  const std::uint32_t ascending = (bits & 0x80000000u) ? ~bits : (bits | 0x80000000u);
  return ~ascending;
}

// Stable LSD radix sort of float bit patterns by descending_key: three passes of 11, 11 and 10
// bits, a pass skipped when every key has the same digit there.
void radix_sort_descending(std::span<float> values) {
  const std::size_t n = values.size();
  if (n < 2) return;
  if (n < 64) {
    std::stable_sort(values.begin(), values.end(), [](float a, float b) { return a > b; });
    return;
  }
  std::vector<std::uint32_t> a(n), b(n);
  std::memcpy(a.data(), values.data(), n * 4);
  constexpr int kShifts[] = {0, 11, 22};
  constexpr std::uint32_t kMasks[] = {0x7FF, 0x7FF, 0x3FF};
  std::vector<std::size_t> counts(3 * 2048, 0);
  for (const std::uint32_t bits : a) {
    const std::uint32_t k = descending_key(bits);
    ++counts[k & 0x7FF];
    ++counts[2048 + ((k >> 11) & 0x7FF)];
    ++counts[4096 + (k >> 22)];
  }
  std::uint32_t* from = a.data();
  std::uint32_t* to = b.data();
  for (int pass = 0; pass < 3; ++pass) {
    std::size_t* c = &counts[static_cast<std::size_t>(pass) * 2048];
    const std::size_t buckets = kMasks[pass] + 1;
    if (std::find(c, c + buckets, n) != c + buckets) continue;  // one digit for all
    std::size_t total = 0;
    for (std::size_t i = 0; i < buckets; ++i) total += std::exchange(c[i], total);
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t bits = from[i];
      to[c[(descending_key(bits) >> kShifts[pass]) & kMasks[pass]]++] = bits;
    }
    std::swap(from, to);
  }
  std::memcpy(values.data(), from, n * 4);
}

bool any_nan(std::span<const float> values) {
  bool nan = false;
  for (const float v : values) nan |= std::isnan(v);
  return nan;
}

// ---- pieces of the record ------------------------------------------------------------------

float ordered_sum(std::span<const float> values, float start = -0.0f) {
  float sum = start;
  for (const float v : values) sum += v;
  return sum;
}

// Mean of every element x of the sorted run `sorted` with x at or beyond its element `k` in the
// sort's direction; `beyond` tells, for a value, whether it lies on the selected side of the
// threshold. The selected elements form the run's prefix (descending) or suffix (ascending).
float slowest_average_descending(std::span<const float> sorted, std::size_t k) {
  const float threshold = sorted[k];
  std::size_t end = k + 1;
  while (end < sorted.size() && sorted[end] >= threshold) ++end;
  const auto count = static_cast<std::uint32_t>(end);
  return ordered_sum(sorted.first(end)) / static_cast<float>(count);
}

// The same over an ascending array A given as its descending mirror D (A[i] = D[n - 1 - i]): the
// elements x >= A[k], summed in ascending order.
float slowest_average_ascending(std::span<const float> descending, std::size_t k) {
  const std::size_t n = descending.size();
  const float threshold = descending[n - 1 - k];
  std::size_t begin = k;  // ascending index of the first selected element
  while (begin > 0 && descending[n - begin] >= threshold) --begin;
  float sum = -0.0f;
  for (std::size_t i = n - 1 - begin + 1; i-- > 0;) sum += descending[i];
  const auto count = static_cast<std::uint32_t>(n - begin);
  return sum / static_cast<float>(count);
}

std::expected<float, StatisticsError> time_weighted_low(std::span<const float> descending, float total, float f) {
  const float target = total * f;
  float running = 0.0f;
  for (const float v : descending) {
    running += v;
    if (running >= target) return v;
  }
  return std::unexpected(StatisticsError::NotANumber);
}

// The ascending per-second frame counts of every segment, as a histogram.
struct SecondCounts {
  std::vector<std::uint32_t> histogram;  // count value -> how many times it was recorded
  std::size_t m = 0;

  [[nodiscard]] std::uint32_t at(std::size_t index) const {
    std::size_t seen = 0;
    for (std::size_t v = 0; v < histogram.size(); ++v) {
      seen += histogram[v];
      if (seen > index) return static_cast<std::uint32_t>(v);
    }
    return 0;
  }
  [[nodiscard]] std::uint32_t top() const { return static_cast<std::uint32_t>(histogram.size() - 1); }
};

SecondCounts per_second_counts(std::span<const float> x, std::span<const std::size_t> ends) {
  SecondCounts out;
  std::vector<std::uint32_t> counts;
  std::size_t begin = 0;
  for (const std::size_t end_raw : ends) {
    const std::size_t end = std::min(end_raw, x.size());
    double t = 0;
    std::size_t s = begin;
    double start_s = 0;
    for (std::size_t j = begin; j < end; ++j) {
      if (t >= 1000.0) {
        while (s < j && start_s <= t - 1000.0) {
          start_s += x[s];
          ++s;
        }
        counts.push_back(static_cast<std::uint32_t>(j - s + 1));
      }
      t += x[j];
    }
    begin = std::max(begin, end);
  }
  out.m = counts.size();
  if (counts.empty()) return out;
  out.histogram.assign(*std::max_element(counts.begin(), counts.end()) + std::size_t{1}, 0);
  for (const std::uint32_t c : counts) ++out.histogram[c];
  return out;
}

std::array<std::uint64_t, 5> change_histogram(std::span<const float> x) {
  std::array<std::uint64_t, 5> buckets{};
  if (x.empty()) return buckets;
  buckets[0] = 1;
  for (std::size_t i = 1; i < x.size(); ++i) {
    const float d = std::fabs(x[i] - x[i - 1]);
    const int b = d < 2.0f ? 0 : d < 4.0f ? 1 : d < 8.0f ? 2 : d < 16.0f ? 3 : 4;
    ++buckets[static_cast<std::size_t>(b)];
  }
  return buckets;
}

std::size_t saturating_size(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 18446744073709551616.0f) return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(v);
}

}  // namespace

std::size_t position(float q, std::size_t len) {
  if (len == 0) return 0;
  const std::size_t p = saturating_size(std::ceil(q * static_cast<float>(len)));
  return std::min(len - 1, p);
}

bool sort_descending(std::span<float> values) {
  if (values.size() >= 2 && any_nan(values)) return false;
  radix_sort_descending(values);
  return true;
}

std::vector<float> rolling_baseline(std::span<const float> x) {
  const std::size_t n = x.size();
  std::vector<float> baseline(n);
  if (n == 0) return baseline;
  const float mean = ordered_sum(x) / static_cast<float>(n);
  std::size_t w = saturating_size(std::round(std::sqrt(mean) * 10.0f));
  if (w == 0) w = 1;
  std::vector<float> v(n);
  v[0] = x[0];
  for (std::size_t i = 1; i < n; ++i) v[i] = x[i - 1] * 3.0f < x[i] ? x[i - 1] : x[i];
  baseline[0] = 0.0f / 0.0f;
  // Frames before the full window: K = j.
  const std::size_t head = std::min(n, w);
  for (std::size_t j = 1; j < head; ++j) {
    float sum = 0.0f;
    for (std::size_t k = 0; k < j; ++k) sum += v[j - k];
    baseline[j] = sum / static_cast<float>(j);
  }
  // The rest in blocks, one lane per frame, each lane adding its own window newest first; the
  // order of every frame's additions stays that of the definition.
  constexpr std::size_t kBlock = 1024;
  float acc[kBlock];
  const float divisor = static_cast<float>(w);
  for (std::size_t j0 = head; j0 < n; j0 += kBlock) {
    const std::size_t len = std::min(kBlock, n - j0);
    for (std::size_t i = 0; i < len; ++i) acc[i] = 0.0f;
    for (std::size_t k = 0; k < w; ++k) {
      const float* src = &v[j0 - k];
      for (std::size_t i = 0; i < len; ++i) acc[i] += src[i];
    }
    for (std::size_t i = 0; i < len; ++i) baseline[j0 + i] = acc[i] / divisor;
  }
  return baseline;
}

StutteringData stutter_breakdown(std::span<const float> x) {
  const std::vector<float> b = rolling_baseline(x);
  const float total = ordered_sum(x);
  float low = 0.0f, stutter = 0.0f;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const float limit = 2.5f * b[i];
    if (limit < x[i])
      stutter += x[i];
    else if (1000.0f / x[i] < 25.0f && x[i] <= limit)
      low += x[i];
  }
  StutteringData s;
  s.low_percent = low * 100.0f / total;
  s.stuttering_percent = stutter * 100.0f / total;
  s.smooth_percent = 100.0f - (s.low_percent + s.stuttering_percent);
  s.smooth_total = total * (s.smooth_percent / 100.0f) / 1000.0f;
  s.low_total = total * (s.low_percent / 100.0f) / 1000.0f;
  s.stuttering_total = (s.stuttering_percent / 100.0f) * total / 1000.0f;
  return s;
}

std::expected<FrameStatistics, StatisticsError> compute_statistics(std::span<const float> samples,
                                                                   std::span<const std::size_t> segment_ends,
                                                                   bool use_fps) {
  FrameStatistics st;
  const std::size_t n = samples.size();
  st.samples = n;
  if (n == 0) return st;

  std::vector<float> d(samples.begin(), samples.end());
  if (!sort_descending(d)) return std::unexpected(StatisticsError::NotANumber);
  const float sorted_total = ordered_sum(d);
  const float capture_total = ordered_sum(samples);

  auto low1 = time_weighted_low(d, sorted_total, kSlow1);
  auto low02 = time_weighted_low(d, sorted_total, kSlow02);
  auto low01 = time_weighted_low(d, sorted_total, kSlow01);
  if (!low1 || !low02 || !low01) return std::unexpected(StatisticsError::NotANumber);

  if (!use_fps) {
    st.p5 = d[position(kSlow5, n)];
    st.p1 = d[position(kSlow1, n)];
    st.p0dot2 = d[position(kSlow02, n)];
    st.p0dot1 = d[position(kSlow01, n)];
    st.one_percent_avg = slowest_average_descending(d, position(0.01f, n));
    st.zero_dot_two_percent_avg = slowest_average_descending(d, position(0.002f, n));
    st.zero_dot_one_percent_avg = slowest_average_descending(d, position(0.001f, n));
    st.one_percent_integral = *low1;
    st.zero_dot_two_percent_integral = *low02;
    st.zero_dot_one_percent_integral = *low01;
    st.avg = capture_total / static_cast<float>(n);
    st.max = d[0];
  } else {
    // R[i] = 1000 / A[n - 1 - i] = 1000 / D[i]: the rates from the slowest frame upward.
    st.p5 = 1000.0f / d[position(0.05f, n)];
    st.p1 = 1000.0f / d[position(0.01f, n)];
    st.p0dot2 = 1000.0f / d[position(0.002f, n)];
    st.p0dot1 = 1000.0f / d[position(0.001f, n)];
    st.one_percent_avg = 1000.0f / slowest_average_ascending(d, position(0.99f, n));
    st.zero_dot_two_percent_avg = 1000.0f / slowest_average_ascending(d, position(0.998f, n));
    st.zero_dot_one_percent_avg = 1000.0f / slowest_average_ascending(d, position(0.999f, n));
    st.one_percent_integral = 1000.0f / *low1;
    st.zero_dot_two_percent_integral = 1000.0f / *low02;
    st.zero_dot_one_percent_integral = 1000.0f / *low01;
    st.avg = 1000.0f / (capture_total / static_cast<float>(n));
    st.min = 1000.0f / d[0];
  }

  const SecondCounts counts = per_second_counts(samples, segment_ends);
  if (counts.m >= 1) {
    const auto c99 = static_cast<float>(counts.at(position(0.99f, counts.m)));
    const auto c95 = static_cast<float>(counts.at(position(0.95f, counts.m)));
    const auto c50 = static_cast<float>(counts.at(position(0.5f, counts.m)));
    const auto top = static_cast<float>(counts.top());
    if (use_fps) {
      st.p99 = c99, st.p95 = c95, st.median = c50, st.max = top;
    } else {
      st.p99 = 1000.0f / c99, st.p95 = 1000.0f / c95, st.median = 1000.0f / c50, st.min = 1000.0f / top;
    }
  } else {
    double sum = -0.0;
    for (const float v : samples) sum += static_cast<double>(v);
    const auto r = static_cast<float>(static_cast<double>(n) * 1000.0 / sum);
    if (use_fps) {
      st.p99 = st.p95 = st.median = st.max = r;
    } else {
      st.p99 = st.p95 = st.median = st.min = 1000.0f / r;
    }
  }
  st.variance = change_histogram(samples);
  st.stuttering_data = stutter_breakdown(samples);
  return st;
}

std::expected<FrameStatistics, StatisticsError> compute_recording_statistics(const RecordingFrames& frames,
                                                                             bool use_fps) {
  const auto flagged = [&](std::size_t i) { return i >= frames.flags.size() || frames.flags[i] == 1; };
  const bool with_wait = frames.cpu_wait.size() >= frames.cpu_busy.size();
  const auto cpu_duration = [&](std::size_t i) {
    return with_wait ? frames.cpu_busy[i] + frames.cpu_wait[i] : frames.cpu_busy[i];
  };
  std::size_t displayed = 0;
  for (std::size_t i = 0; i < frames.displayed_time.size() && displayed < 2; ++i)
    displayed += frames.displayed_time[i] > 0.0f;
  const bool display_data = displayed >= 2;

  std::vector<float> samples;
  samples.reserve(std::max(frames.cpu_busy.size(), frames.displayed_time.size()));
  std::vector<std::size_t> ends;
  const auto end_segment = [&] {
    if (samples.size() > (ends.empty() ? 0 : ends.back())) ends.push_back(samples.size());
  };
  const std::size_t frame_count = display_data ? frames.displayed_time.size() : frames.cpu_busy.size();
  for (std::size_t i = 0; i < frame_count; ++i) {
    if (!flagged(i)) {
      end_segment();
      continue;
    }
    if (display_data) {
      if (frames.displayed_time[i] > 0.0f) samples.push_back(frames.displayed_time[i]);
    } else {
      samples.push_back(cpu_duration(i));
    }
  }
  end_segment();

  auto statistics = compute_statistics(samples, ends, use_fps);
  if (!statistics || !display_data) return statistics;
  std::size_t rendered = 0;
  double rendered_ms = 0;
  for (std::size_t i = 0; i < frames.cpu_busy.size(); ++i) {
    if (!flagged(i)) continue;
    ++rendered;
    rendered_ms += static_cast<double>(cpu_duration(i));
  }
  const std::size_t n = samples.size();
  const std::size_t missing = n >= rendered ? 0 : rendered - n;
  if (0.05 * static_cast<double>(rendered) > static_cast<double>(missing)) return statistics;
  double sample_ms = -0.0;
  for (const float v : samples) sample_ms += static_cast<double>(v);
  statistics->display_limit = DisplayLimit{static_cast<float>(static_cast<double>(rendered) * 1000.0 / rendered_ms),
                                           static_cast<float>(static_cast<double>(n) * 1000.0 / sample_ms)};
  return statistics;
}

std::string to_json(const StutteringData& s) {
  json::Writer w;
  w.begin_object();
  w.key("smooth_percent").f32(s.smooth_percent);
  w.key("low_percent").f32(s.low_percent);
  w.key("stuttering_percent").f32(s.stuttering_percent);
  w.key("smooth_total").f32(s.smooth_total);
  w.key("low_total").f32(s.low_total);
  w.key("stuttering_total").f32(s.stuttering_total);
  w.end_object();
  return std::move(w).take();
}

std::string to_json(const FrameStatistics& st) {
  json::Writer w;
  w.begin_object();
  const std::pair<const char*, float> floats[] = {
      {"p99", st.p99},
      {"p95", st.p95},
      {"avg", st.avg},
      {"median", st.median},
      {"p5", st.p5},
      {"p1", st.p1},
      {"one_percent_avg", st.one_percent_avg},
      {"one_percent_integral", st.one_percent_integral},
      {"p0dot2", st.p0dot2},
      {"p0dot1", st.p0dot1},
      {"zero_dot_two_percent_avg", st.zero_dot_two_percent_avg},
      {"zero_dot_two_percent_integral", st.zero_dot_two_percent_integral},
      {"zero_dot_one_percent_avg", st.zero_dot_one_percent_avg},
      {"zero_dot_one_percent_integral", st.zero_dot_one_percent_integral},
      {"min", st.min},
      {"max", st.max},
  };
  for (const auto& [name, value] : floats) w.key(name).f32(value);
  w.key("samples").u64(st.samples);
  w.key("variance").begin_array();
  for (const auto v : st.variance) w.u64(v);
  w.end_array();
  w.key("stuttering_data").raw(to_json(st.stuttering_data));
  w.key("display_limit");
  if (st.display_limit) {
    w.begin_object();
    w.key("rendered_fps").f32(st.display_limit->rendered_fps);
    w.key("displayed_fps").f32(st.display_limit->displayed_fps);
    w.end_object();
  } else {
    w.null();
  }
  w.end_object();
  return std::move(w).take();
}

}  // namespace vexa::frametime
