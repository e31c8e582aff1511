#include "libs/frametime/frame_statistics.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <thread>

#include "libs/frametime/task_pool.h"
#include "libs/json/writer.h"

namespace vexa::frametime {
namespace {

// The fractions of the slowest frames the statistics read, in thousandths (exact ranks).
constexpr std::uint32_t kSlow5 = 50;
constexpr std::uint32_t kSlow1 = 10;
constexpr std::uint32_t kSlow02 = 2;
constexpr std::uint32_t kSlow01 = 1;
// The span of the per-second counts' window: one second less the resolution of a second's worth
// of single-precision frame times (2^-23 of it), so that frames whose times add up to a second
// but for their rounding (60 frames of 16.666666 ms) fill it.
constexpr double kSecondSpan = 1000.0 - 1000.0 * 0x1p-23;
// From this many samples on, ordering only part of them pays for itself.
constexpr std::size_t kPartialFrom = 4096;
// From this many samples on, the statistics are taken in parts on several threads
// (below it, handing the parts out costs more than it saves).
constexpr std::size_t kParallelFrom = std::size_t{1} << 16;
// A long recording is taken in consecutive ranges of about kRangeFrames frames, from two to
// kRanges of them: their bucket counts, per-second counts and stutter breakdowns are each a job
// of their own, so that the threads share the work evenly also when one of them is held up, and
// a shorter recording is not cut into more jobs than pay for their handing out.
constexpr std::size_t kRanges = 8;
constexpr std::size_t kRangeFrames = std::size_t{1} << 16;
// The jobs of a long recording at most: the ordered total, and three kinds of jobs per range.
constexpr std::size_t kTasks = 1 + 3 * kRanges;
// The threads that take a call's jobs: the calling one and the workers.
constexpr std::size_t kThreads = 7;
// How long the workers stay awake after a call, for the next call of a burst: not at all. A
// worker that waits awake (yielding) takes its share of a busy machine's processors and is
// woken no sooner than a parked one, which the system runs first when its call comes.
constexpr std::chrono::milliseconds kWorkersLinger{0};

// ---- ordering ------------------------------------------------------------------------------

// A key whose unsigned order is the descending numeric order of the float; both zeros share one
// key, so they keep their order like other equal values.
std::uint32_t descending_key(std::uint32_t bits) {
  if ((bits & 0x7FFFFFFFu) == 0) bits = 0;
  const std::uint32_t ascending = (bits & 0x80000000u) ? ~bits : (bits | 0x80000000u);
  return ~ascending;
}

// The float bits back from a descending key.
std::uint32_t bits_of_key(std::uint32_t key) {
  const std::uint32_t ascending = ~key;
  return (ascending & 0x80000000u) ? (ascending & 0x7FFFFFFFu) : ~ascending;
}

// Stable LSD radix sort of float bit patterns by descending_key: three passes of 11, 11 and 10
// bits over the keys (computed once), a pass skipped when every key has the same digit there.
// Both zeros share one key; as the sort is stable, they keep their input order, and their signs
// are written back in that order.
//
// Reads `in` and writes `out` (the same size; they may be the same array). False, with `out`
// unspecified, when a value is not a number and there are two or more.
bool radix_sort_descending(std::span<const float> in, std::span<float> out) {
  const std::size_t n = in.size();
  if (n < 64) {
    if (n >= 2 && std::any_of(in.begin(), in.end(), [](float v) { return std::isnan(v); })) return false;
    if (out.data() != in.data()) std::copy(in.begin(), in.end(), out.begin());
    std::stable_sort(out.begin(), out.end(), [](float a, float b) { return a > b; });
    return true;
  }
  std::unique_ptr<std::uint32_t[]> a(new std::uint32_t[n]);
  std::unique_ptr<std::uint32_t[]> b(new std::uint32_t[n]);
  std::vector<bool> zero_signs;  // the signs of the zeros, in input order
  // Frame times crowd into a few digits: four sets of counters, taken in turn, keep one increment
  // from waiting for the one before it on the same counter.
  constexpr std::size_t kSets = 4;
  std::vector<std::uint32_t> sets(kSets * 3 * 2048, 0);
  const auto* bits_in = reinterpret_cast<const std::uint32_t*>(in.data());
  std::uint32_t nan = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t bits = bits_in[i];
    nan |= static_cast<std::uint32_t>((bits & 0x7FFFFFFFu) > 0x7F800000u);
    if ((bits & 0x7FFFFFFFu) == 0) [[unlikely]]
      zero_signs.push_back(bits != 0);
    const std::uint32_t k = descending_key(bits);
    a[i] = k;
    std::uint32_t* c = &sets[(i % kSets) * 3 * 2048];
    ++c[k & 0x7FF];
    ++c[2048 + ((k >> 11) & 0x7FF)];
    ++c[4096 + (k >> 22)];
  }
  if (nan != 0) return false;
  std::array<std::uint32_t, 3 * 2048> counts{};
  for (std::size_t set = 0; set < kSets; ++set)
    for (std::size_t d = 0; d < counts.size(); ++d) counts[d] += sets[set * 3 * 2048 + d];
  constexpr int kShifts[] = {0, 11, 22};
  constexpr std::uint32_t kMasks[] = {0x7FF, 0x7FF, 0x3FF};
  std::uint32_t* from = a.get();
  std::uint32_t* to = b.get();
  for (int pass = 0; pass < 3; ++pass) {
    std::uint32_t* c = &counts[static_cast<std::size_t>(pass) * 2048];
    const std::size_t buckets = kMasks[pass] + 1;
    if (std::find(c, c + buckets, static_cast<std::uint32_t>(n)) != c + buckets) continue;  // one digit for all
    std::uint32_t total = 0;
    for (std::size_t i = 0; i < buckets; ++i) total += std::exchange(c[i], total);
    const int shift = kShifts[pass];
    const std::uint32_t mask = kMasks[pass];
    if (pass < 2) {
      for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t k = from[i];
        to[c[(k >> shift) & mask]++] = k;
      }
    } else {
      // Most frame times share the highest digit: a run of one digit moves through a position
      // held in a register, and the digit's counter is written back when the run ends.
      std::uint32_t digit = (from[0] >> shift) & mask;
      std::uint32_t at = c[digit];
      for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t k = from[i];
        const std::uint32_t d = (k >> shift) & mask;
        if (d != digit) [[unlikely]] {
          c[digit] = at;
          digit = d;
          at = c[d];
        }
        to[at++] = k;
      }
      c[digit] = at;
    }
    std::swap(from, to);
  }
  auto* bits_out = reinterpret_cast<std::uint32_t*>(out.data());
  std::size_t zero = 0;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint32_t bits = bits_of_key(from[i]);
    if (bits == 0 && zero < zero_signs.size() && zero_signs[zero++]) bits = 0x80000000u;
    bits_out[i] = bits;
  }
  return true;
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
  double sum = 0.0;
  for (const float v : sorted.first(end)) sum += static_cast<double>(v);
  return static_cast<float>(sum / static_cast<double>(end));
}

// The same over an ascending array A of n elements given as the prefix `top` of its descending
// mirror D (A[i] = D[n - 1 - i]): the elements x >= A[k], summed in ascending order. `top` reaches
// past D[n - 1 - k] to the end of that value's ties (or to the end of D).
float slowest_average_ascending(std::span<const float> top, std::size_t n, std::size_t k) {
  const float threshold = top[n - 1 - k];
  std::size_t begin = k;  // ascending index of the first selected element
  while (begin > 0 && n - begin < top.size() && top[n - begin] >= threshold) --begin;
  double sum = 0.0;
  for (std::size_t i = n - 1 - begin + 1; i-- > 0;) sum += static_cast<double>(top[i]);
  return static_cast<float>(sum / static_cast<double>(n - begin));
}

// `total`: the sum of every sample in double precision; `per_mille`: the fraction in thousandths.
std::expected<float, StatisticsError> time_weighted_low(std::span<const float> descending, double total,
                                                        std::uint32_t per_mille) {
  const double target = total * static_cast<double>(per_mille) / 1000.0;
  double running = 0.0;
  for (const float v : descending) {
    running += static_cast<double>(v);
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

// The changes of samples i in [from, to), i >= 1, from the one before: how many are below 2, 4, 8
// and 16 ms, and how many were counted. Counted as four "below" totals, so that the loop
// vectorises; in 32-bit lanes, which take twice the frames of 64-bit ones, over chunks too short
// to overflow them. Consecutive ranges add up to the counts of their union.
struct ChangeCounts {
  std::uint64_t below2 = 0, below4 = 0, below8 = 0, below16 = 0, counted = 0;
};

__attribute__((target_clones("avx512f", "avx2", "default"))) void count_changes(const float* x, std::size_t from,
                                                                                std::size_t to, ChangeCounts& out) {
  constexpr std::size_t kChunk = std::size_t{1} << 16;
  from = std::max<std::size_t>(from, 1);
  if (from >= to) return;
  for (std::size_t begin = from; begin < to; begin += kChunk) {
    const std::size_t end = std::min(to, begin + kChunk);
    std::uint32_t chunk2 = 0, chunk4 = 0, chunk8 = 0, chunk16 = 0;
    for (std::size_t i = begin; i < end; ++i) {
      const float d = std::fabs(x[i] - x[i - 1]);
      chunk2 += d < 2.0f;
      chunk4 += d < 4.0f;
      chunk8 += d < 8.0f;
      chunk16 += d < 16.0f;
    }
    out.below2 += chunk2, out.below4 += chunk4, out.below8 += chunk8, out.below16 += chunk16;
  }
  out.counted += to - from;
}

// The change histogram of n >= 1 samples from their change counts: the first sample counts in
// bucket 0, every later one by the size of its change from the one before (< 2, < 4, < 8, < 16
// ms, and the rest, which takes a change that is not a number).
std::array<std::uint64_t, 5> change_buckets(const ChangeCounts& c) {
  return {1 + c.below2, c.below4 - c.below2, c.below8 - c.below4, c.below16 - c.below8, c.counted - c.below16};
}

std::array<std::uint64_t, 5> change_histogram(const float* x, std::size_t n) {
  ChangeCounts counts;
  count_changes(x, 0, n, counts);
  return change_buckets(counts);
}

// What one walk over the samples in capture order gives: their ordered total and the per-second
// counts of every segment. The two running sums share the walk, so their additions overlap
// instead of following one another.
struct CaptureWalk {
  float total = -0.0f;
  SecondCounts counts;
  std::array<std::uint64_t, 5> changes{};
};

// `shortest`: the smallest sample (the last of the descending order).
CaptureWalk walk_capture_order(std::span<const float> x, std::span<const std::size_t> ends, float shortest) {
  CaptureWalk out;
  const std::size_t n = x.size();
  if (n == 0) return out;
  // A count never exceeds its segment's length: the histogram is sized once, so the walk calls
  // nothing and its running sums stay in registers.
  std::size_t longest = 0;
  for (std::size_t begin = 0; const std::size_t end_raw : ends) {
    const std::size_t end = std::min(end_raw, n);
    if (end > begin) longest = std::max(longest, end - begin);
    begin = std::max(begin, end);
  }
  // Frames of a one-second window each last at least the shortest frame time, so a count stays
  // below 1000 / shortest + 1 (with room for the rounding of the start times).
  std::size_t bound = longest;
  if (shortest > 0.0f) {
    const double frames = 1000.0 / static_cast<double>(shortest) * 1.001 + 16.0;
    if (frames < static_cast<double>(longest)) bound = static_cast<std::size_t>(frames);
  }
  // Consecutive windows mostly hold the same count: frames take their turn among several copies
  // of the histogram, so that one increment does not wait for the one before it on the same
  // counter. One copy when the histogram is large.
  const std::size_t copies = bound < 16384 ? 4 : 1;
  const std::size_t stride = bound + 1;
  std::vector<std::uint32_t> histogram(copies * stride, 0);
  std::uint32_t* h = histogram.data();
  const std::size_t copy_mask = copies - 1;
  std::size_t top = 0;
  std::size_t m = 0;
  float total = -0.0f;
  std::size_t begin = 0;
  for (const std::size_t end_raw : ends) {
    const std::size_t end = std::min(end_raw, n);
    double t = 0;
    std::size_t s = begin;
    double start_s = 0;
    std::size_t j = begin;
    // Frames before the first second add to the sums only.
    for (; j < end && t < 1000.0; ++j) {
      total += x[j];
      t += x[j];
    }
    for (; j < end; ++j) {
      total += x[j];
      if (t >= 1000.0) {
        const double from = t - kSecondSpan;
        while (s < j && start_s <= from) {
          start_s += x[s];
          ++s;
        }
        const std::size_t c = j - s + 1;
        ++h[(j & copy_mask) * stride + c];
        top = std::max(top, c);
        ++m;
      }
      t += x[j];
    }
    begin = std::max(begin, end);
  }
  for (std::size_t j = begin; j < n; ++j) total += x[j];
  out.total = total;
  out.changes = change_histogram(x.data(), n);
  out.counts.m = m;
  for (std::size_t copy = 1; copy < copies; ++copy)
    for (std::size_t c = 0; c <= top; ++c) h[c] += h[copy * stride + c];
  if (m > 0) {
    histogram.resize(top + 1);
    out.counts.histogram = std::move(histogram);
  }
  return out;
}

// ---- the per-second counts in parts --------------------------------------------------------
//
// The counts' walk keeps two running sums in double precision, the time up to a frame and the
// time up to its window's first frame; both are the prefix sums P[k] of the segment's frame times
// from 0. While every frame time is a positive normal number and P stays below 2^(53 + q), where
// 2^q is the unit in the last place of the smallest frame time (every frame time is a multiple of
// it), each addition is exact: P[k] is then the exact sum whatever the order, and P[k] - x[k - 1]
// gives P[k - 1] exactly. A part of the frames can so start its walk anywhere with the very sums
// the walk from the segment's start reaches there.

struct ExactSum {
  double sum = 0.0;
  std::uint32_t min_bits = 0xFFFFFFFFu;  // of the smallest frame time
  std::uint32_t max_bits = 0;            // of the largest
  bool normal = true;                    // every frame time a positive normal number
};

// The sum of samples in double precision in eight lanes, sample i in lane i mod 8 and the lanes
// added in order (exact, and so the same as summing in order, only once check_exact holds), with
// the smallest frame time. Taken range after range: the lanes of the ranges [0, a) and [a, b)
// taken in turn are those of [0, b), so one walk gives the sums of every prefix it stops at.
struct LaneSums {
  double lanes[8] = {};
  std::uint32_t lowest[8] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu,
                             0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
  std::uint32_t highest[8] = {};
  std::uint32_t refused[8] = {};

  [[nodiscard]] ExactSum total() const {
    ExactSum out;
    std::uint32_t any_refused = 0;
    for (std::size_t k = 0; k < 8; ++k) {
      out.sum += lanes[k];
      out.min_bits = std::min(out.min_bits, lowest[k]);
      out.max_bits = std::max(out.max_bits, highest[k]);
      any_refused |= refused[k];
    }
    out.normal = any_refused == 0;
    return out;
  }
};

// Adds x[from .. to) to the lanes.
__attribute__((target_clones("avx512f", "avx2", "default"))) void add_to_lanes(const float* x, std::size_t from,
                                                                               std::size_t to, LaneSums& sums) {
  constexpr std::size_t kLanes = 8;
  double lanes[kLanes];
  std::uint32_t lowest[kLanes], highest[kLanes], refused[kLanes];
  for (std::size_t k = 0; k < kLanes; ++k)
    lanes[k] = sums.lanes[k], lowest[k] = sums.lowest[k], highest[k] = sums.highest[k], refused[k] = sums.refused[k];
  const auto take = [&](std::size_t k, float v) {
    const auto bits = std::bit_cast<std::uint32_t>(v);
    refused[k] |= static_cast<std::uint32_t>(bits - 0x00800000u >= 0x7F000000u);
    lowest[k] = std::min(lowest[k], bits);
    highest[k] = std::max(highest[k], bits);
    lanes[k] += static_cast<double>(v);
  };
  std::size_t i = from;
  for (; i < to && i % kLanes != 0; ++i) take(i % kLanes, x[i]);
  for (; i + kLanes <= to; i += kLanes)
    for (std::size_t k = 0; k < kLanes; ++k) take(k, x[i + k]);
  for (; i < to; ++i) take(i % kLanes, x[i]);
  for (std::size_t k = 0; k < kLanes; ++k)
    sums.lanes[k] = lanes[k], sums.lowest[k] = lowest[k], sums.highest[k] = highest[k], sums.refused[k] = refused[k];
}

// The sum of x[0 .. n).
ExactSum exact_sum(const float* x, std::size_t n) {
  LaneSums sums;
  add_to_lanes(x, 0, n, sums);
  return sums.total();
}

// Whether summing frame times of the smallest one `min_bits`, to the (computed) total `total`, is
// exact at every step. A rounded sum of non-negative terms reaches 2^(53 + q) exactly when the
// exact one does, so the computed total decides.
bool check_exact(std::uint32_t min_bits, double total) {
  const int q = static_cast<int>(min_bits >> 23) - 127 - 23;
  return total < std::ldexp(1.0, 53 + q);
}

// The per-second counts of the frames [from, to) of every segment, as a histogram.
struct WindowCounts {
  std::vector<std::uint32_t> histogram;  // count value -> how many times it was recorded
  std::size_t m = 0;
  bool exact = true;  // false: a sum could round; the counts must be taken in one walk
};

struct WindowWalk {
  std::size_t top = 0, m = 0;
  double t = 0;  // the sum of the segment's frame times before j1
};

// The counts of the frames [j0, j1) of the segment from `begin`, with `t` the sum of its frame
// times before j0, into copy (j & copy_mask) of the histogram `h`. Kept apart from its caller so
// that both running sums stay in registers.
[[gnu::noinline]] WindowWalk walk_windows(const float* x, std::size_t begin, std::size_t j0, std::size_t j1, double t,
                                          std::uint32_t* h, std::size_t copy_mask, std::size_t stride) {
  std::size_t top = 0, m = 0;
  std::size_t s = begin;
  double start_s = 0;
  if (t >= 1000.0) {
    // Back to a frame at or before the window start the walk from the segment's start has here.
    const double window_from = t - kSecondSpan;
    s = j0;
    start_s = t;
    while (s > begin && start_s > window_from) {
      --s;
      start_s -= x[s];
    }
  }
  for (std::size_t j = j0; j < j1; ++j) {
    if (t >= 1000.0) {
      const double window_from = t - kSecondSpan;
      while (s < j && start_s <= window_from) {
        start_s += x[s];
        ++s;
      }
      const std::size_t c = j - s + 1;
      ++h[(j & copy_mask) * stride + c];
      top = std::max(top, c);
      ++m;
    }
    t += x[j];
  }
  return {top, m, t};
}

// What the caller knows of every sum of the frame times: each is exact (every frame time a
// positive normal number, the total within check_exact's bound for the smallest); the samples'
// sum before the part's first frame.
struct ExactEverywhere {
  double before_from = 0;      // x[0 .. from) in lanes
  std::uint32_t min_bits = 0;  // of the smallest frame time
};

// A part's frames are walked in blocks that stay in the core's cache, each block's changes
// counted right after its walk.
constexpr std::size_t kWalkBlock = std::size_t{1} << 14;

// The counts of the frames [from, to) of every segment, and the changes of those frames into
// `changes`. With `known`, the sums need no check and the part is read once.
WindowCounts count_windows(std::span<const float> x, std::span<const std::size_t> ends, std::size_t from,
                           std::size_t to, const ExactEverywhere* known = nullptr, ChangeCounts* changes = nullptr) {
  WindowCounts out;
  const std::size_t n = x.size();
  to = std::min(to, n);
  std::size_t changed = from;  // the changes before this frame are counted
  const auto count_changes_to = [&](std::size_t end) {
    if (changes != nullptr && changed < end) count_changes(x.data(), changed, end, *changes);
    changed = std::max(changed, end);
  };
  std::vector<std::uint32_t> local;
  for (std::size_t begin = 0; const std::size_t end_raw : ends) {
    const std::size_t end = std::min(end_raw, n);
    const std::size_t j0 = std::max(begin, from), j1 = std::min(end, to);
    const std::size_t segment_begin = begin;
    begin = std::max(begin, end);
    if (j0 >= j1) continue;
    double before = 0.0;
    std::uint32_t min_bits = 0;
    if (known != nullptr) {
      // Every sum is exact: the sum before j0 is the same however it is taken.
      if (j0 > segment_begin)
        before = segment_begin == 0 ? known->before_from : exact_sum(x.data() + segment_begin, j0 - segment_begin).sum;
      min_bits = known->min_bits;
    } else {
      const ExactSum before_sum = exact_sum(x.data() + segment_begin, j0 - segment_begin);
      const ExactSum inside = exact_sum(x.data() + j0, j1 - j0);
      min_bits = std::min(before_sum.min_bits, inside.min_bits);
      if (!before_sum.normal || !inside.normal || !check_exact(min_bits, before_sum.sum + inside.sum)) {
        out.exact = false;
        count_changes_to(to);
        return out;
      }
      before = before_sum.sum;
    }
    // Frames of a one-second window each last at least the shortest frame time (see
    // walk_capture_order); several copies of the histogram, taken in turn.
    std::size_t bound = end - segment_begin;
    const double frames = 1000.0 / static_cast<double>(std::bit_cast<float>(min_bits)) * 1.001 + 16.0;
    if (frames < static_cast<double>(bound)) bound = static_cast<std::size_t>(frames);
    const std::size_t copies = bound < 16384 ? 4 : 1;
    const std::size_t stride = bound + 1;
    local.assign(copies * stride, 0);
    std::size_t top = 0;
    double t = before;
    for (std::size_t a = j0; a < j1;) {
      const std::size_t b = std::min(j1, a + kWalkBlock);
      const WindowWalk walk = walk_windows(x.data(), segment_begin, a, b, t, local.data(), copies - 1, stride);
      top = std::max(top, walk.top);
      out.m += walk.m;
      t = walk.t;
      count_changes_to(b);
      a = b;
    }
    const std::uint32_t* h = local.data();
    if (out.histogram.size() < top + 1) out.histogram.resize(top + 1, 0);
    for (std::size_t copy = 0; copy < copies; ++copy)
      for (std::size_t c = 0; c <= top; ++c) out.histogram[c] += h[copy * stride + c];
  }
  count_changes_to(to);
  return out;
}

// The counts of consecutive parts as one histogram, which ends at the largest count.
SecondCounts merge_counts(std::span<const WindowCounts> parts) {
  SecondCounts out;
  std::vector<std::uint32_t>& h = out.histogram;
  for (const WindowCounts& part : parts) {
    out.m += part.m;
    if (h.size() < part.histogram.size()) h.resize(part.histogram.size(), 0);
    for (std::size_t c = 0; c < part.histogram.size(); ++c) h[c] += part.histogram[c];
  }
  if (out.m == 0) h.clear();
  while (!h.empty() && h.back() == 0) h.pop_back();
  return out;
}

// Runs every task on the calling thread and the workers of the statistics' pool, started on
// first use and kept for the process's life: starting a thread per part cost about a tenth of a
// long recording's call. The first exception of a task is rethrown once all have ended.
void run_tasks(std::span<const std::function<void()>> tasks) {
  // One worker fewer than the threads of a call, and than the machine's hardware threads.
  static TaskPool pool(std::min<std::size_t>(kThreads, std::max(1u, std::thread::hardware_concurrency())) - 1,
                       kWorkersLinger);
  pool.run(tasks);
}

constexpr unsigned kBucketShift = 13;  // a bucket: the exponent and the top 10 mantissa bits
constexpr std::size_t kBuckets = std::size_t{1} << (31 - kBucketShift);

// The smallest and the largest sample's bits, and whether every sample is a positive normal
// number. Lane by lane, so that it vectorises.
struct BitRange {
  std::uint32_t min_bits = 0xFFFFFFFFu, max_bits = 0;
  bool normal = true;
};

__attribute__((target_clones("avx512f", "avx2", "default"))) BitRange bit_range(const float* x, std::size_t n) {
  constexpr std::size_t kLanes = 16;
  std::uint32_t lowest[kLanes], highest[kLanes] = {}, refused[kLanes] = {};
  for (auto& l : lowest) l = 0xFFFFFFFFu;
  std::size_t i = 0;
  for (; i + kLanes <= n; i += kLanes) {
    for (std::size_t k = 0; k < kLanes; ++k) {
      const auto bits = std::bit_cast<std::uint32_t>(x[i + k]);
      refused[k] |= static_cast<std::uint32_t>(bits - 0x00800000u >= 0x7F000000u);
      lowest[k] = std::min(lowest[k], bits);
      highest[k] = std::max(highest[k], bits);
    }
  }
  for (std::size_t k = 0; i < n; ++i, ++k) {
    const auto bits = std::bit_cast<std::uint32_t>(x[i]);
    refused[k] |= static_cast<std::uint32_t>(bits - 0x00800000u >= 0x7F000000u);
    lowest[k] = std::min(lowest[k], bits);
    highest[k] = std::max(highest[k], bits);
  }
  BitRange out;
  std::uint32_t any_refused = 0;
  for (std::size_t k = 0; k < kLanes; ++k) {
    out.min_bits = std::min(out.min_bits, lowest[k]);
    out.max_bits = std::max(out.max_bits, highest[k]);
    any_refused |= refused[k];
  }
  out.normal = any_refused == 0;
  return out;
}

// Counts the samples of every bucket from `lowest` on into `count`, and those equal to their
// bucket's lower bound into `at_lower` (sized like `count` on the first). Every sample is a
// positive normal number whose bucket `count` holds. The table spans only the buckets between
// the smallest and the largest sample: a few kilobytes for frame times, where a table of every
// bucket would be a megabyte to clear and fault in on each call.
//
// With `kSum`, the walk also returns the samples' ordered single-precision total from -0 (0
// otherwise): each of its additions waits for the one before, and the counting takes the time
// between them, so both cost little more than the total alone.
template <bool kSum>
[[gnu::noinline]] float count_buckets(std::span<const float> x, std::size_t lowest, std::span<std::uint32_t> count,
                                      std::vector<std::uint32_t>& at_lower) {
  std::uint32_t* c = count.data();
  float sum = -0.0f;
  for (const float v : x) {
    if constexpr (kSum) sum += v;
    const auto bits = std::bit_cast<std::uint32_t>(v);
    const std::size_t b = (bits >> kBucketShift) - lowest;
    ++c[b];
    if ((bits & ((1u << kBucketShift) - 1)) == 0) [[unlikely]] {
      if (at_lower.empty()) at_lower.assign(count.size(), 0);
      ++at_lower[b];
    }
  }
  return kSum ? sum : 0.0f;
}

// Copies, in input order, the samples from the bucket `first` on to `top`, and those of buckets
// `one` and `other` to `ones` and `others`; each output has room for one more sample than it
// takes.
__attribute__((target_clones("avx512f", "avx2", "default"))) void lay_out(std::span<const float> x, std::size_t first,
                                                                          std::size_t one, std::size_t other,
                                                                          float* top, float* ones, float* others) {
  const auto first_bits = static_cast<std::uint32_t>(first << kBucketShift);
  const auto* bits_of = reinterpret_cast<const std::uint32_t*>(x.data());
  const auto one_bucket = static_cast<std::uint32_t>(one), other_bucket = static_cast<std::uint32_t>(other);
  std::size_t t = 0, o = 0, p = 0;
  const auto take = [&](std::uint32_t bits) {
    const std::uint32_t b = bits >> kBucketShift;
    const float v = std::bit_cast<float>(bits);
    top[t] = v;
    ones[o] = v;
    others[p] = v;
    t += bits >= first_bits;
    o += b == one_bucket;
    p += b == other_bucket;
  };
  // Taken samples are a few percent: a block's tests are made in vector lanes, then read eight
  // at a time, and a group of eight with a sample taken yields its taken ones by their set bits
  // (each test is 0 or 1, one bit per byte), without a branch for every sample of the group.
  constexpr std::size_t kBlock = 1024;
  alignas(64) std::uint8_t chosen[kBlock] = {};
  const std::size_t n = x.size();
  for (std::size_t i0 = 0; i0 < n; i0 += kBlock) {
    const std::size_t len = std::min(kBlock, n - i0);
    const std::uint32_t* block = bits_of + i0;
    for (std::size_t k = 0; k < len; ++k) {
      const std::uint32_t bits = block[k];
      const std::uint32_t b = bits >> kBucketShift;
      chosen[k] = static_cast<std::uint8_t>((bits >= first_bits) | (b == one_bucket) | (b == other_bucket));
    }
    for (std::size_t k = len; k % 8 != 0; ++k) chosen[k] = 0;  // past the samples' end
    static_assert(std::endian::native == std::endian::little, "the test of sample k8 + j is byte j of `eight`");
    for (std::size_t k8 = 0; k8 < len; k8 += 8) {
      std::uint64_t eight;
      std::memcpy(&eight, chosen + k8, 8);
      if (eight == 0) [[likely]]
        continue;
      for (; eight != 0; eight &= eight - 1) take(block[k8 + static_cast<std::size_t>(std::countr_zero(eight)) / 8]);
    }
  }
}

// The descending order D of a long recording, as far as the statistics read it, without sorting
// it whole. The samples fall into buckets by their exponent and the top 10 bits of their
// mantissa; only the buckets of the slowest frames, and the bucket of each fifth-percentile
// position, are laid out and ordered.
//
// The total of D in order is still exact: once the running sum's grid step (its unit in the last
// place) is at least twice a bucket's width, sum + v rounds the same for every v strictly inside
// the bucket (neither a rounding boundary nor a binade boundary can fall between them), so the
// bucket adds its inner samples as repeats of its midpoint, then its samples equal to its lower
// bound, which come last in D. The slowest frames are added one by one until that holds.
struct PartialOrder {
  std::vector<float> top;  // D[0 .. top.size()): whole buckets
  float total = -0.0f;     // the sum of D in order, from -0
  float shortest = 0.0f;   // at most the smallest sample
  float p5_slow = 0.0f;    // D[position(kSlow5, n)]
  float p5 = 0.0f;         // the same rank, for the rate mode
};

// The bucket counts of some samples: buckets from `lowest` to lowest + count.size() - 1, the first
// and the last holding samples; empty, or `normal` false, when there are no samples or one is not
// a positive normal number.
struct BucketCounts {
  std::size_t lowest = 0;
  std::vector<std::uint32_t> count;
  std::vector<std::uint32_t> at_lower;  // samples equal to their bucket's lower bound; empty when none
  bool normal = false;
};

// The bucket counts of `x`, and with `kSum` its ordered total from -0 (see count_buckets) in
// `total`, which is left alone otherwise.
template <bool kSum = false>
BucketCounts bucket_counts(std::span<const float> x, float* total = nullptr) {
  BucketCounts out;
  const BitRange range = bit_range(x.data(), x.size());
  if (x.empty() || !range.normal) {
    if constexpr (kSum) *total = ordered_sum(x);
    return out;
  }
  out.normal = true;
  out.lowest = range.min_bits >> kBucketShift;
  out.count.assign((range.max_bits >> kBucketShift) - out.lowest + 1, 0);
  const float sum = count_buckets<kSum>(x, out.lowest, out.count, out.at_lower);
  if constexpr (kSum) *total = sum;
  return out;
}

// The bucket counts of samples whose bits span `range` (every one a positive normal number), taken
// range by range: `parts` tables, each counting its own consecutive range of the samples, which
// add up to the counts of all. One table when they would be large to clear.
struct BucketParts {
  std::vector<BucketCounts> parts;

  BucketParts(const BitRange& range, std::size_t wanted) {
    const std::size_t lowest = range.min_bits >> kBucketShift;
    const std::size_t size = (range.max_bits >> kBucketShift) - lowest + 1;
    parts.resize(size <= kSmallTable ? wanted : 1);
    for (BucketCounts& part : parts) {
      part.normal = true;
      part.lowest = lowest;
      part.count.assign(size, 0);
    }
  }
  // Counts part `part` of the samples.
  void count(std::span<const float> x, std::size_t part) {
    const std::size_t n = x.size(), from = n * part / parts.size(), to = n * (part + 1) / parts.size();
    BucketCounts& into = parts[part];
    count_buckets<false>(x.subspan(from, to - from), into.lowest, into.count, into.at_lower);
  }
  // The counts of all the samples, once every part is counted.
  BucketCounts merged() && {
    BucketCounts out = std::move(parts[0]);
    for (std::size_t part = 1; part < parts.size(); ++part) {
      const BucketCounts& more = parts[part];
      for (std::size_t b = 0; b < out.count.size(); ++b) out.count[b] += more.count[b];
      if (more.at_lower.empty()) continue;
      if (out.at_lower.empty()) out.at_lower.assign(out.count.size(), 0);
      for (std::size_t b = 0; b < out.count.size(); ++b) out.at_lower[b] += more.at_lower[b];
    }
    return out;
  }

  // Tables of at most this many buckets (a few kilobytes) are cleared once per part.
  static constexpr std::size_t kSmallTable = std::size_t{1} << 14;
};

// `counts`: the bucket counts of all of `x`. Nothing when a sample is not a positive normal
// number, or the order must be taken whole.
std::optional<PartialOrder> partial_order(std::span<const float> x, const BucketCounts& counts) {
  constexpr unsigned kShift = kBucketShift;
  const std::size_t n = x.size();
  if (n == 0 || !counts.normal) return std::nullopt;
  const std::size_t lowest = counts.lowest, highest = lowest + counts.count.size() - 1;
  const std::vector<std::uint32_t>& table = counts.count;
  const std::vector<std::uint32_t>& at_lower = counts.at_lower;
  const auto count = [&table, lowest](std::size_t b) { return table[b - lowest]; };
  const auto count_at_lower = [&at_lower, lowest](std::size_t b) {
    return at_lower.empty() ? std::uint32_t{0} : at_lower[b - lowest];
  };
  const auto lower_bound = [](std::size_t b) { return std::bit_cast<float>(static_cast<std::uint32_t>(b << kShift)); };
  const auto midpoint = [](std::size_t b) {
    return std::bit_cast<float>(static_cast<std::uint32_t>((b << kShift) | (1u << (kShift - 1))));
  };
  const auto exponent_of_bucket = [](std::size_t b) { return static_cast<int>(b >> (23 - kShift)); };
  const auto exponent_of = [](float v) { return static_cast<int>(std::bit_cast<std::uint32_t>(v) >> 23); };
  // The grid step of a sum is at least twice a bucket's width once its exponent is 14 above the
  // bucket's (23 - 10 mantissa bits, and one more for the factor two).
  constexpr int kExponentGap = 23 - (23 - static_cast<int>(kShift)) + 1;

  // The slowest buckets: every position and average the statistics read (the first 1 % and a
  // little more for the time-weighted lows), and on until the predicted running sum is large
  // enough for the next bucket.
  const std::size_t prefix_ranks = std::max({position(kSlow1, n), n - 1 - position(990, n), n / 100 + n / 1000}) + 1;
  std::size_t taken = 0;
  double predicted = 0;
  std::size_t first_counted = highest + 1;  // the buckets >= first_counted are laid out
  for (std::size_t b = highest + 1; b-- > lowest;) {
    if (count(b) == 0) continue;
    if (taken >= prefix_ranks &&
        exponent_of(static_cast<float>(predicted * 0.999)) >= exponent_of_bucket(b) + kExponentGap)
      break;
    taken += count(b);
    predicted += static_cast<double>(count(b)) * static_cast<double>(midpoint(b));
    first_counted = b;
  }
  // The buckets of the fifth-percentile positions beyond the laid-out ones.
  const std::size_t r_slow = position(kSlow5, n), r5 = position(kSlow5, n);
  std::size_t bucket_slow = kBuckets, bucket5 = kBuckets, before_slow = 0, before5 = 0;
  {
    std::size_t seen = taken;
    for (std::size_t b = first_counted; b-- > lowest && (bucket_slow == kBuckets || bucket5 == kBuckets);) {
      const std::size_t next = seen + count(b);
      if (bucket_slow == kBuckets && r_slow >= taken && r_slow < next) bucket_slow = b, before_slow = seen;
      if (bucket5 == kBuckets && r5 >= taken && r5 < next) bucket5 = b, before5 = seen;
      seen = next;
    }
  }
  PartialOrder out;
  out.top.resize(taken + 1);
  std::vector<float> slow_bucket(bucket_slow < kBuckets ? count(bucket_slow) + 1 : 1);
  std::vector<float> fifth_bucket(bucket5 < kBuckets ? count(bucket5) + 1 : 1);
  lay_out(x, first_counted, bucket_slow, bucket5, out.top.data(), slow_bucket.data(), fifth_bucket.data());
  out.top.pop_back();
  slow_bucket.pop_back();
  fifth_bucket.pop_back();
  radix_sort_descending(out.top, out.top);
  const auto select = [&](std::vector<float>& bucket, std::size_t rank, std::size_t before) {
    if (rank < out.top.size()) return out.top[rank];
    const auto at = bucket.begin() + static_cast<std::ptrdiff_t>(rank - before);
    std::nth_element(bucket.begin(), at, bucket.end(), std::greater<>());
    return *at;
  };
  out.p5_slow = select(slow_bucket, r_slow, before_slow);
  out.p5 = select(fifth_bucket, r5, before5);
  float sum = -0.0f;
  for (const float v : out.top) sum += v;
  for (std::size_t b = first_counted; b-- > lowest;) {
    if (count(b) == 0) continue;
    if (exponent_of(sum) < exponent_of_bucket(b) + kExponentGap) return std::nullopt;  // predicted too large
    const std::uint32_t lower = count_at_lower(b);
    sum = add_repeatedly(sum, midpoint(b), count(b) - lower);
    sum = add_repeatedly(sum, lower_bound(b), lower);
  }
  out.total = sum;
  out.shortest = lower_bound(lowest);
  return out;
}

std::size_t saturating_size(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 18446744073709551616.0f) return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(v);
}

}  // namespace

std::size_t position(std::uint32_t per_mille, std::size_t len) {
  if (len == 0) return 0;
  const auto product = static_cast<unsigned __int128>(per_mille) * len;
  const auto p = static_cast<std::size_t>(std::min<unsigned __int128>((product + 999) / 1000, len - 1));
  return p;
}

std::vector<std::uint32_t> second_count_histogram(std::span<const float> samples,
                                                  std::span<const std::size_t> segment_ends, std::size_t parts) {
  const std::size_t n = samples.size();
  parts = std::max<std::size_t>(1, parts);
  std::vector<WindowCounts> counted(parts);
  for (std::size_t part = 0; part < parts; ++part) {
    const std::size_t from = n / parts * part, to = part + 1 == parts ? n : n / parts * (part + 1);
    counted[part] = count_windows(samples, segment_ends, from, to);
    if (!counted[part].exact) {
      SecondCounts walked = walk_capture_order(samples, segment_ends, 0.0f).counts;
      if (walked.m == 0) walked.histogram.clear();
      return std::move(walked.histogram);
    }
  }
  return std::move(merge_counts(counted).histogram);
}

float descending_sum(std::span<const float> samples) {
  if (samples.size() >= kPartialFrom)
    if (auto order = partial_order(samples, bucket_counts(samples))) return order->total;
  std::vector<float> d(samples.size());
  if (!radix_sort_descending(samples, d)) return std::numeric_limits<float>::quiet_NaN();
  return ordered_sum(d);
}

float add_repeatedly(float sum, float value, std::uint64_t count) {
  const auto exponent = [](std::uint32_t bits) { return (bits >> 23) & 0xFFu; };
  while (count >= 3) {
    // Three plain additions. When all three results share one binade, the last two differ by
    // the step every further addition makes there: the first result lies on the binade's grid,
    // so a value halfway between two grid points has already been rounded to the even one. The
    // steps are then taken at once while each exact sum stays half a grid step below the next
    // binade.
    const float a = sum + value;
    const float b = a + value;
    const float c = b + value;
    count -= 3;
    sum = c;
    const auto bits_a = std::bit_cast<std::uint32_t>(a), bits_b = std::bit_cast<std::uint32_t>(b),
               bits_c = std::bit_cast<std::uint32_t>(c);
    const std::uint32_t e = exponent(bits_c);
    if ((bits_c >> 31) != 0 || e == 0 || e == 0xFFu || exponent(bits_a) != e || exponent(bits_b) != e ||
        (bits_a >> 31) != 0) {
      if (std::isinf(c) || std::isnan(c)) return c;
      continue;
    }
    const std::uint32_t step = bits_c - bits_b;
    if (step == 0) return c;  // the value no longer changes the sum
    const std::uint64_t room = (0x7FFFFFu - (bits_c & 0x7FFFFFu)) / step;
    const std::uint64_t k = std::min(room, count);
    sum = std::bit_cast<float>(static_cast<std::uint32_t>(bits_c + k * step));
    count -= k;
  }
  for (; count > 0; --count) sum += value;
  return sum;
}

bool sort_descending(std::span<float> values) { return radix_sort_descending(values, values); }

namespace {

// acc[i] = +0 + v[j0 + i] + v[j0 + i - 1] + ... + v[j0 + i - (w - 1)], lane by lane: each lane
// adds its own window newest first, so wider vectors change nothing in any lane's result. The
// lanes go in groups that stay in registers while their windows are added.
__attribute__((target_clones("avx512f", "avx2", "default"))) void add_windows(const float* v, std::size_t j0,
                                                                              std::size_t len, std::size_t w,
                                                                              float* acc) {
  constexpr std::size_t kGroup = 64;
  std::size_t i0 = 0;
  for (; i0 + kGroup <= len; i0 += kGroup) {
    float sums[kGroup];
    for (std::size_t i = 0; i < kGroup; ++i) sums[i] = 0.0f;
    for (std::size_t k = 0; k < w; ++k) {
      const float* src = v + j0 + i0 - k;
      for (std::size_t i = 0; i < kGroup; ++i) sums[i] += src[i];
    }
    for (std::size_t i = 0; i < kGroup; ++i) acc[i0 + i] = sums[i];
  }
  for (std::size_t i = i0; i < len; ++i) acc[i] = 0.0f;
  for (std::size_t k = 0; k < w; ++k) {
    const float* src = v + j0 - k;
    for (std::size_t i = i0; i < len; ++i) acc[i] += src[i];
  }
}

// window[i] = the spike-filtered time of the frame after prev[i]: prev[i] when the frame is more
// than three times it, else the frame.
__attribute__((target_clones("avx512f", "avx2", "default"))) void filter_spikes(const float* prev, std::size_t len,
                                                                                float* window) {
  for (std::size_t i = 0; i < len; ++i) window[i] = prev[i] * 3.0f < prev[i + 1] ? prev[i] : prev[i + 1];
}

// The smallest frame time whose rate, 1000 / x in single precision, is below 25: the test
// "rate below 25" without a division per frame. The rate falls as the time grows.
float slow_frame_threshold() {
  float x = 40.0f;
  while (1000.0f / x < 25.0f) x = std::nextafter(x, 0.0f);
  while (!(1000.0f / x < 25.0f)) x = std::nextafter(x, 100.0f);
  return x;
}

// 1000 / x < 25, for every x.
bool rate_below_25(float x) {
  static const float threshold = slow_frame_threshold();
  if (std::isnan(x)) return false;
  return std::signbit(x) || x >= threshold;
}

std::vector<float> rolling_baseline_with_total(std::span<const float> x, float total) {
  const std::size_t n = x.size();
  std::vector<float> baseline(n);
  if (n == 0) return baseline;
  const float mean = total / static_cast<float>(n);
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
  // The rest in blocks, one lane per frame; the order of every frame's additions stays that of
  // the definition.
  constexpr std::size_t kBlock = 1024;
  alignas(64) float acc[kBlock];
  const float divisor = static_cast<float>(w);
  for (std::size_t j0 = head; j0 < n; j0 += kBlock) {
    const std::size_t len = std::min(kBlock, n - j0);
    add_windows(v.data(), j0, len, w, acc);
    for (std::size_t i = 0; i < len; ++i) baseline[j0 + i] = acc[i] / divisor;
  }
  return baseline;
}

// The spike-filtered frame time of frame i >= 1: the previous frame time when this one is more
// than three times it.
float filtered(std::span<const float> x, std::size_t i) { return x[i - 1] * 3.0f < x[i] ? x[i - 1] : x[i]; }

// How a frame counts against its baseline: 1 stuttered (above 2.5 times the baseline), 2 slow
// (a rate below 25 without stuttering), 0 neither.
constexpr std::uint8_t kStuttered = 1, kSlow = 2;

// The codes of one block of frames against the window sums `acc` of their baselines; `slow_from`
// is slow_frame_threshold(). Written lane by lane so that it vectorises.
__attribute__((target_clones("avx512f", "avx2", "default"))) void classify_block(const float* frames, const float* acc,
                                                                                 std::size_t len, float divisor,
                                                                                 float slow_from, std::uint8_t* codes) {
  for (std::size_t i = 0; i < len; ++i) {
    const float frame = frames[i];
    const float limit = 2.5f * (acc[i] / divisor);
    const bool stuttered = limit < frame;
    const bool negative = (std::bit_cast<std::uint32_t>(frame) >> 31) != 0;
    const bool slow_rate = frame == frame && (negative || frame >= slow_from);
    const bool slow = !stuttered && slow_rate && frame <= limit;
    codes[i] = static_cast<std::uint8_t>(stuttered ? kStuttered : slow ? kSlow : 0);
  }
}

// The window of the rolling baseline: it grows with the square root of the mean frame time.
std::size_t baseline_window(float total, std::size_t n) {
  const float mean = total / static_cast<float>(n);
  const std::size_t w = saturating_size(std::round(std::sqrt(mean) * 10.0f));
  return w == 0 ? 1 : w;
}

// The in-order totals of the slow and of the stuttered frames.
struct StutterSums {
  float low = 0.0f, stutter = 0.0f;
};

// A frame that counts against its baseline: a slow one or a stuttered one.
struct CountedFrame {
  float frame;
  std::uint8_t code;  // kStuttered or kSlow
};

// The counted frames among x[from, to) against the baselines of rolling_baseline_with_total with
// window `w`, in capture order, taken block by block as the baselines are formed, so that
// neither the baselines nor the filtered times are kept whole. A frame's baseline depends only on
// the frames before it: consecutive ranges can be taken on their own.
std::vector<CountedFrame> counted_frames(std::span<const float> x, std::size_t w, std::size_t from, std::size_t to) {
  const std::size_t n = x.size();
  to = std::min(to, n);
  std::vector<CountedFrame> out;
  const auto account = [&out](float frame, float baseline) {
    const float limit = 2.5f * baseline;
    const bool stuttered = limit < frame;
    const bool slow = !stuttered && rate_below_25(frame) && frame <= limit;
    if (stuttered)
      out.push_back({frame, kStuttered});
    else if (slow)
      out.push_back({frame, kSlow});
  };
  // Frame 0's baseline is not a number: it fails both tests and is never counted.
  const std::size_t head = std::min(n, w);
  for (std::size_t j = std::max<std::size_t>(from, 1); j < std::min(to, head); ++j) {
    float sum = 0.0f;
    for (std::size_t k = 0; k < j; ++k) sum += filtered(x, j - k);
    account(x[j], sum / static_cast<float>(j));
  }
  constexpr std::size_t kBlock = 1024;
  alignas(64) float acc[kBlock];
  alignas(64) std::uint8_t codes[kBlock] = {};
  const float slow_from = slow_frame_threshold();
  // The filtered times of frames j0 - w + 1 .. j0 + len - 1 (all at least 1 when j0 >= w).
  std::vector<float> window(kBlock + w - 1);
  const float divisor = static_cast<float>(w);
  for (std::size_t j0 = std::max(head, from); j0 < to; j0 += kBlock) {
    const std::size_t len = std::min(kBlock, to - j0);
    filter_spikes(x.data() + j0 - w, len + w - 1, window.data());
    add_windows(window.data(), w - 1, len, w, acc);
    classify_block(x.data() + j0, acc, len, divisor, slow_from, codes);
    // Counted frames are few: the codes are read eight at a time.
    for (std::size_t i8 = 0; i8 < len; i8 += 8) {
      std::uint64_t eight;
      std::memcpy(&eight, codes + i8, 8);
      if (eight == 0) [[likely]]
        continue;
      for (std::size_t i = i8; i < std::min(len, i8 + 8); ++i)
        if (codes[i] != 0) out.push_back({x[j0 + i], codes[i]});
    }
  }
  return out;
}

// The in-order totals of the counted frames of consecutive ranges. Both sums start at +0 and take
// the counted frame times in order. Neither can become -0, so adding +0 for a frame that is not
// counted would leave it unchanged: only counted frames are added.
StutterSums add_counted(std::span<const std::vector<CountedFrame>> parts) {
  float low = 0.0f, stutter = 0.0f;
  for (const auto& part : parts) {
    for (const CountedFrame& f : part) {
      if (f.code == kStuttered)
        stutter += f.frame;
      else
        low += f.frame;
    }
  }
  return {low, stutter};
}

// The sums over the baseline of rolling_baseline_with_total with window `w`. `x` holds at least
// one frame.
StutterSums stutter_sums(std::span<const float> x, std::size_t w) {
  const std::vector<CountedFrame> all = counted_frames(x, w, 0, x.size());
  return add_counted(std::span(&all, 1));
}

StutteringData stutter_shares(StutterSums sums, float total) {
  StutteringData s;
  s.low_percent = sums.low * 100.0f / total;
  s.stuttering_percent = sums.stutter * 100.0f / total;
  s.smooth_percent = 100.0f - (s.low_percent + s.stuttering_percent);
  s.smooth_total = total * (s.smooth_percent / 100.0f) / 1000.0f;
  s.low_total = total * (s.low_percent / 100.0f) / 1000.0f;
  s.stuttering_total = (s.stuttering_percent / 100.0f) * total / 1000.0f;
  return s;
}

// An infinite total (a frame time that is infinite) makes the mean infinite and the window
// saturate: every baseline then sums all frames before it, n * n / 2 additions in all. Yet the
// shares divide by that infinite total, and they only tell whether each sum is finite (times 100):
// a finite non-negative one gives +0, an infinite one not a number. Which frames count does not
// matter beyond that, and for the common case it is decided in one walk:
// - every frame is +infinity or finite and non-negative (else nothing);
// - v(i*) is the first infinite spike-limited value (x[i*] is then infinite); before it every
//   window sum is at most i copies of the largest v added up, checked finite with 2.5 times it,
//   so every baseline and limit is finite and an infinite frame stutters; from it on every window
//   holds v(i*), each limit is infinite, nothing stutters and x[i*] itself is low;
// - the finite frames counted add up to at most n copies of the largest finite frame, checked
//   finite with 100 times it.
// The sums returned stand for the real ones: +0 for a finite sum, +infinity for an infinite one.
// Nothing when the window does not reach back to the first frame, or the walk cannot decide.
std::optional<StutterSums> sums_over_an_infinite_total(std::span<const float> x, std::size_t w, float total) {
  const std::size_t n = x.size();
  if (n == 0 || w < n || total != std::numeric_limits<float>::infinity()) return std::nullopt;
  constexpr float kInfinity = std::numeric_limits<float>::infinity();
  float largest_v = 0.0f, largest_finite = 0.0f;
  bool infinite_stutters = false;
  std::size_t first_infinite_v = n;
  for (std::size_t i = 0; i < n; ++i) {
    if (std::isnan(x[i]) || std::signbit(x[i])) return std::nullopt;
    if (x[i] != kInfinity) largest_finite = std::max(largest_finite, x[i]);
    if (i == 0 || first_infinite_v < n) continue;
    const float v = filtered(x, i);
    if (v == kInfinity) {
      first_infinite_v = i;
    } else {
      largest_v = std::max(largest_v, v);
      infinite_stutters = infinite_stutters || x[i] == kInfinity;
    }
  }
  const float window_bound = largest_v > 0.0f ? add_repeatedly(0.0f, largest_v, n) : 0.0f;
  const float counted_bound = largest_finite > 0.0f ? add_repeatedly(0.0f, largest_finite, n) : 0.0f;
  if (!std::isfinite(2.5f * window_bound) || !std::isfinite(counted_bound * 100.0f)) return std::nullopt;
  return StutterSums{first_infinite_v < n ? kInfinity : 0.0f, infinite_stutters ? kInfinity : 0.0f};
}

// The sums of the breakdown with window `w` over frames whose ordered total is `total`.
StutterSums stutter_sums_with_total(std::span<const float> x, std::size_t w, float total) {
  if (x.empty()) return {};
  if (const auto shortcut = sums_over_an_infinite_total(x, w, total)) return *shortcut;
  return stutter_sums(x, w);
}

StutteringData stutter_breakdown_with_total(std::span<const float> x, float total) {
  return stutter_shares(stutter_sums_with_total(x, baseline_window(total, x.size()), total), total);
}

}  // namespace

std::vector<float> rolling_baseline(std::span<const float> x) { return rolling_baseline_with_total(x, ordered_sum(x)); }

StutteringData stutter_breakdown(std::span<const float> x) { return stutter_breakdown_with_total(x, ordered_sum(x)); }

std::expected<FrameStatistics, StatisticsError> compute_statistics(std::span<const float> samples,
                                                                   std::span<const std::size_t> segment_ends,
                                                                   bool use_fps) {
  FrameStatistics st;
  const std::size_t n = samples.size();
  st.samples = n;
  if (n == 0) return st;

  // The descending order D is needed whole only for its total; every position, average and
  // time-weighted low lies in its first few percent. For long recordings only that prefix is
  // laid out (partial_order); otherwise the whole of D is sorted.
  std::vector<float> d;
  // Every total the record divides by is taken in double precision, so that it does not drift
  // with the length of the recording (in eight lanes: the same bits whatever the threads).
  //
  // A long recording is taken in independent parts on several threads (each part keeps its own
  // order of additions, so the results are those of one thread).
  const bool in_parts = n >= kParallelFrom && std::thread::hardware_concurrency() > 1;
  ExactSum wide;
  double before_part[kRanges] = {};
  bool exact_everywhere = false;
  const std::size_t ranges = std::clamp<std::size_t>(n / kRangeFrames, 2, kRanges);
  // The total in lanes; in a long recording its walk also stops at the first frame of each range:
  // when every sum of frame times is exact, a range's per-second counts start from that sum and
  // read its frames once.
  const auto take_wide_total = [&] {
    if (in_parts) {
      LaneSums lanes;
      std::size_t at = 0;
      for (std::size_t part = 0; part < ranges; ++part) {
        const std::size_t from = n * part / ranges;
        add_to_lanes(samples.data(), at, from, lanes);
        before_part[part] = lanes.total().sum;
        at = from;
      }
      add_to_lanes(samples.data(), at, n, lanes);
      wide = lanes.total();
    } else {
      wide = exact_sum(samples.data(), n);
    }
    exact_everywhere = wide.normal && check_exact(wide.min_bits, wide.sum);
  };
  if (!in_parts) take_wide_total();
  float shortest = 0.0f;
  bool have_order = false;
  std::expected<float, StatisticsError> low1, low02, low01;
  float p5_slow = 0.0f, p5 = 0.0f;
  const auto take_partial_order = [&](const BucketCounts& bucket_counted) {
    auto order = partial_order(samples, bucket_counted);
    if (!order) return;
    d = std::move(order->top);
    shortest = order->shortest;
    p5_slow = order->p5_slow;
    p5 = order->p5;
    low1 = time_weighted_low(d, wide.sum, kSlow1);
    low02 = time_weighted_low(d, wide.sum, kSlow02);
    low01 = time_weighted_low(d, wide.sum, kSlow01);
    // The laid-out part holds more than 1 % of the frames and so of the time; a low beyond it
    // cannot occur, but would be found in the whole order.
    have_order = low1 && low02 && low01;
  };

  // The jobs: the ordered total alone (a chain of additions, the longest job); the total in lanes
  // with the sums before each range, and the bucket tables; the bucket counts of each range, the
  // last of them to end merging them and laying out the partial order; the per-second counts and
  // the changes of each range; the counted frames of the stutter breakdown of each range over the
  // window of the ordered total (the total in double precision, not the ordered one, often rounds
  // to another window in a long recording). A job waits for the first two jobs' results it needs;
  // the jobs are handed out in order and the first two wait for none, so a wait always ends, on
  // the workers or on the calling thread alone.
  float capture_total = -0.0f;
  std::array<std::uint64_t, 5> changes{};
  SecondCounts counts;
  bool have_counts = false;
  StutterSums stutter;
  std::size_t stutter_window = 0;  // 0: not taken yet
  if (in_parts) {
    WindowCounts count_parts[kRanges];
    ChangeCounts change_parts[kRanges];
    std::vector<CountedFrame> counted[kRanges];
    std::size_t windows[kRanges] = {};
    std::vector<std::function<void()>> tasks;
    tasks.reserve(kTasks);
    // Set once a job's results are there, also when it failed.
    struct Announce {
      std::atomic<bool>& taken;
      ~Announce() {
        taken.store(true, std::memory_order_release);
        taken.notify_all();
      }
    };
    std::atomic<bool> total_taken{false}, wide_taken{false};
    std::optional<BucketParts> bucket_parts;
    std::atomic<std::size_t> buckets_left{0};
    tasks.emplace_back([&] {
      const Announce announce{total_taken};
      capture_total = ordered_sum(samples);
    });
    tasks.emplace_back([&] {
      const Announce announce{wide_taken};
      take_wide_total();
      if (!wide.normal) return;
      bucket_parts.emplace(BitRange{wide.min_bits, wide.max_bits, true}, ranges);
      buckets_left.store(bucket_parts->parts.size());
    });
    for (std::size_t part = 0; part < ranges; ++part) {
      tasks.emplace_back([&, part] {
        wide_taken.wait(false, std::memory_order_acquire);
        if (!bucket_parts || part >= bucket_parts->parts.size()) return;
        bucket_parts->count(samples, part);
        if (buckets_left.fetch_sub(1, std::memory_order_acq_rel) == 1)
          take_partial_order(std::move(*bucket_parts).merged());
      });
    }
    for (std::size_t part = 0; part < ranges; ++part) {
      tasks.emplace_back([&, part] {
        wide_taken.wait(false, std::memory_order_acquire);
        const ExactEverywhere known{before_part[part], wide.min_bits};
        count_parts[part] = count_windows(samples, segment_ends, n * part / ranges, n * (part + 1) / ranges,
                                          exact_everywhere ? &known : nullptr, &change_parts[part]);
      });
    }
    for (std::size_t part = 0; part < ranges; ++part) {
      tasks.emplace_back([&, part] {
        wide_taken.wait(false, std::memory_order_acquire);
        total_taken.wait(false, std::memory_order_acquire);
        if (!wide.normal || !std::isfinite(capture_total)) return;
        const std::size_t w = baseline_window(capture_total, n);
        if (w >= n) return;
        counted[part] = counted_frames(samples, w, n * part / ranges, n * (part + 1) / ranges);
        windows[part] = w;
      });
    }
    run_tasks(tasks);
    ChangeCounts all_changes;
    for (const ChangeCounts& c : std::span(change_parts, ranges)) {
      all_changes.below2 += c.below2, all_changes.below4 += c.below4, all_changes.below8 += c.below8;
      all_changes.below16 += c.below16, all_changes.counted += c.counted;
    }
    changes = change_buckets(all_changes);
    const std::span<const WindowCounts> counted_seconds(count_parts, ranges);
    if (std::all_of(counted_seconds.begin(), counted_seconds.end(), [](const WindowCounts& c) { return c.exact; })) {
      counts = merge_counts(counted_seconds);
      have_counts = true;
    }
    if (std::all_of(windows, windows + ranges, [&](std::size_t w) { return w == windows[0]; })) {
      stutter = add_counted(std::span<const std::vector<CountedFrame>>(counted, ranges));
      stutter_window = windows[0];
    }
  } else if (n >= kPartialFrom) {
    take_partial_order(bucket_counts(samples));
  }
  const double wide_total = wide.sum;
  if (!have_order) {
    d.assign(n, 0.0f);
    if (!radix_sort_descending(samples, d)) return std::unexpected(StatisticsError::NotANumber);
    shortest = d.back();
    low1 = time_weighted_low(d, wide_total, kSlow1);
    low02 = time_weighted_low(d, wide_total, kSlow02);
    low01 = time_weighted_low(d, wide_total, kSlow01);
    if (!low1 || !low02 || !low01) return std::unexpected(StatisticsError::NotANumber);
    p5_slow = d[position(kSlow5, n)];
    p5 = p5_slow;
  }
  if (!have_counts) {
    CaptureWalk walk = walk_capture_order(samples, segment_ends, shortest);
    if (!in_parts) capture_total = walk.total, changes = walk.changes;
    counts = std::move(walk.counts);
  }

  if (!use_fps) {
    st.p5 = p5_slow;
    st.p1 = d[position(kSlow1, n)];
    st.p0dot2 = d[position(kSlow02, n)];
    st.p0dot1 = d[position(kSlow01, n)];
    st.one_percent_avg = slowest_average_descending(d, position(kSlow1, n));
    st.zero_dot_two_percent_avg = slowest_average_descending(d, position(kSlow02, n));
    st.zero_dot_one_percent_avg = slowest_average_descending(d, position(kSlow01, n));
    st.one_percent_integral = *low1;
    st.zero_dot_two_percent_integral = *low02;
    st.zero_dot_one_percent_integral = *low01;
    st.avg = static_cast<float>(wide_total / static_cast<double>(n));
    st.max = d[0];
  } else {
    // R[i] = 1000 / A[n - 1 - i] = 1000 / D[i]: the rates from the slowest frame upward.
    st.p5 = 1000.0f / p5;
    st.p1 = 1000.0f / d[position(kSlow1, n)];
    st.p0dot2 = 1000.0f / d[position(kSlow02, n)];
    st.p0dot1 = 1000.0f / d[position(kSlow01, n)];
    st.one_percent_avg = 1000.0f / slowest_average_ascending(d, n, position(1000 - kSlow1, n));
    st.zero_dot_two_percent_avg = 1000.0f / slowest_average_ascending(d, n, position(1000 - kSlow02, n));
    st.zero_dot_one_percent_avg = 1000.0f / slowest_average_ascending(d, n, position(1000 - kSlow01, n));
    st.one_percent_integral = 1000.0f / *low1;
    st.zero_dot_two_percent_integral = 1000.0f / *low02;
    st.zero_dot_one_percent_integral = 1000.0f / *low01;
    st.avg = static_cast<float>(1000.0 * static_cast<double>(n) / wide_total);
    st.min = 1000.0f / d[0];
  }

  if (counts.m >= 1) {
    const auto c99 = static_cast<float>(counts.at(position(990, counts.m)));
    const auto c95 = static_cast<float>(counts.at(position(950, counts.m)));
    const auto c50 = static_cast<float>(counts.at(position(500, counts.m)));
    const auto top = static_cast<float>(counts.top());
    if (use_fps) {
      st.p99 = c99, st.p95 = c95, st.median = c50, st.max = top;
    } else {
      st.p99 = 1000.0f / c99, st.p95 = 1000.0f / c95, st.median = 1000.0f / c50, st.min = 1000.0f / top;
    }
  } else {
    const auto r = static_cast<float>(static_cast<double>(n) * 1000.0 / wide_total);
    if (use_fps) {
      st.p99 = st.p95 = st.median = st.max = r;
    } else {
      st.p99 = st.p95 = st.median = st.min = 1000.0f / r;
    }
  }
  st.variance = changes;
  const std::size_t w = baseline_window(capture_total, n);
  if (stutter_window != w) stutter = stutter_sums_with_total(samples, w, capture_total);
  st.stuttering_data = stutter_shares(stutter, capture_total);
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
