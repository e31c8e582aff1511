/*
 * Computes a recording's mean frame rate without its away periods, collects those periods, and
 * matches frames to recordings. A refresh first brings the summary list into shape, then has
 * inclusion_mask turn the away periods into one flag per frame, and averages the frames whose flag
 * is set. Times are counter ticks held in u64, and the sums saturate instead of wrapping. The mask
 * reads the stop time and the stored frequency, so both must be settled before it is built.
 */
#include "common/recording/recording_summary.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "common/recording/recording_boost.h"
#include "common/text/process_key.h"
#include "libs/platform/win_time.h"

namespace vexa::recording {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
// Above this many away periods the merge sorts with the general sort (insertion sort below).
constexpr std::size_t kInsertionSortLimit = 20;

std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) { return a > kMax - b ? kMax : a + b; }

// ms × ticks-per-ms as ticks: truncated, negative (and NaN) as 0, too large as the largest u64.
std::uint64_t ticks_of(double ms, double ticks_per_ms) {
  // At 10,000 ticks per ms, 1.5 ms gives 15,000. The bound below is 2^64, the first double that no
  // longer fits; casting it or anything larger would be undefined.
  const double t = ms * ticks_per_ms;
  if (!(t > 0.0)) return 0;
  if (t >= 18446744073709551616.0) return kMax;
  return static_cast<std::uint64_t>(t);
}

struct Range {
  std::uint64_t start;
  std::uint64_t end;
};

// The first merged range whose end is above `t` starts below `until`.
bool overlaps(const std::vector<Range>& merged, std::uint64_t t, std::uint64_t until) {
  // The binary search needs the ranges in ascending order of end, which the merge prepares. Ends
  // are exclusive: for [100, 200), a frame starting at 200 does not overlap.
  const auto it = std::upper_bound(merged.begin(), merged.end(), t,
                                   [](std::uint64_t value, const Range& r) { return value < r.end; });
  return it != merged.end() && it->start < until;
}

// Which frames count: none overlaps an away period. Empty means every frame counts.
std::vector<bool> inclusion_mask(const ipc::Recording& r) {
  const std::size_t n = r.cpu_start.size();
  if (r.away_ranges.empty() || n == 0) return {};
  const float stored = r.summary_floats[1];
  std::optional<std::uint64_t> frequency;
  if (std::isfinite(stored) && stored >= 1.0f) frequency = static_cast<std::uint64_t>(stored);
  std::uint64_t grace = kDefaultAwayGraceTicks;
  // Half a second of ticks: a frequency of 10,000,000 gives 5,000,000. The product is capped
  // before the division so that it cannot wrap.
  if (frequency) grace = (*frequency > kMax / 500 ? kMax : *frequency * 500) / 1000;

  std::vector<ipc::AwayRange> sorted = r.away_ranges;
  const auto by_start = [](const ipc::AwayRange& a, const ipc::AwayRange& b) { return a.start_qpc < b.start_qpc; };
  if (sorted.size() <= kInsertionSortLimit) {
    for (std::size_t i = 1; i < sorted.size(); ++i)
      for (std::size_t j = i; j > 0 && by_start(sorted[j], sorted[j - 1]); --j) std::swap(sorted[j], sorted[j - 1]);
  } else {
    std::stable_sort(sorted.begin(), sorted.end(), by_start);
  }
  std::vector<Range> merged;
  const std::uint64_t stopped = *r.stopped;
  for (const auto& a : sorted) {
    // The grace stops at `stopped`, but a period that already ends later keeps its own end. With
    // grace 500 and stopped 1000, an end of 900 becomes 1000, while an end of 1200 stays 1200.
    const std::uint64_t end = std::min(std::max(a.end_qpc, stopped), add_saturating(a.end_qpc, grace));
    if (!merged.empty() && a.start_qpc <= merged.back().end) {
      // A period lying inside the previous one must not shorten it, hence the larger end.
      merged.back().end = std::max(merged.back().end, end);
    } else {
      merged.push_back({a.start_qpc, end});
    }
  }

  const double ticks_per_ms = static_cast<double>(frequency ? *frequency : 10'000'000) / 1000.0;
  const std::size_t timed = std::min(n, r.cpu_busy.size());
  std::vector<bool> mask(n, true);
  bool any = false;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t start = r.cpu_start[i];
    float duration = 0.0f;
    if (i < timed) duration = r.cpu_wait.size() >= timed ? r.cpu_busy[i] + r.cpu_wait[i] : r.cpu_busy[i];
    const std::uint64_t end = add_saturating(start, ticks_of(duration, ticks_per_ms));
    // A frame without a duration still occupies one tick, [start, start + 1); as an empty interval
    // it could slip through at the very start of an away period.
    bool counts = !overlaps(merged, start, std::max(end, add_saturating(start, 1)));
    if (counts && i < r.displayed_time.size() && r.displayed_time[i] > 0.0f) {
      // A displayed frame must also be clear of away periods while on screen. With 20 ms latency
      // and 10 ms displayed at 10,000 ticks per ms, that is start + 200,000 to start + 300,000.
      const double latency = i < r.display_latency.size() ? r.display_latency[i] : 0.0;
      const std::uint64_t dstart = add_saturating(start, ticks_of(latency, ticks_per_ms));
      const std::uint64_t dend = add_saturating(dstart, ticks_of(r.displayed_time[i], ticks_per_ms));
      counts = !overlaps(merged, dstart, std::max(dend, add_saturating(dstart, 1)));
    }
    mask[i] = counts;
    any = any || counts;
  }
  // When every frame falls in an away period the empty mask makes them all count, so the mean is
  // taken over the whole recording.
  if (!any) return {};
  return mask;
}

}  // namespace

QpcReading qpc_now() {
  const std::int64_t counter = platform::query_performance_counter();
  return {counter > 0 ? static_cast<std::uint64_t>(counter) : 0,
          static_cast<std::uint64_t>(platform::kPerformanceFrequency)};
}

void refresh_recording_summary(ipc::Recording& r, bool refresh_frequency) {
  auto& floats = r.summary_floats;
  if (floats.size() < 2) {
    floats.resize(2, 0.0f);
  } else if (floats.size() > 2) {
    const float l = floats[2];
    // A whole number from 1 to the title limit is taken as a title length and the tail is kept;
    // otherwise the tail must decode as a boost block.
    const bool title = l > 0.0f && l <= static_cast<float>(kMaxTitleBytes) && l == std::trunc(l);
    if (!title && !decode_boost_summary_floats(floats)) floats.resize(2);
  }
  // This has to precede inclusion_mask, which converts milliseconds to ticks with the value stored
  // here.
  if (refresh_frequency) floats[1] = static_cast<float>(qpc_now().frequency);
  if (!r.started || !r.stopped || r.cpu_busy.empty()) {
    floats[0] = 0.0f;
    return;
  }
  const std::vector<bool> mask = inclusion_mask(r);
  const auto counts = [&](std::size_t i) { return i >= mask.size() || mask[i]; };

  double sum = 0.0;
  std::size_t count = 0;
  // Only whether two frames were displayed matters: the search stops at the second.
  const auto was_displayed = [](float v) { return v > 0.0f; };
  const auto first_displayed = std::find_if(r.displayed_time.begin(), r.displayed_time.end(), was_displayed);
  // Away periods are not considered in this choice. If they then exclude all displayed frames, the
  // count stays 0 and so does the rate, even when other frames remain.
  const bool two_displayed =
      first_displayed != r.displayed_time.end() &&
      std::find_if(first_displayed + 1, r.displayed_time.end(), was_displayed) != r.displayed_time.end();
  if (two_displayed) {
    // Displayed times of 10, 0 and 30 ms average 20 ms over two frames, which gives 50 fps.
    for (std::size_t i = 0; i < r.displayed_time.size(); ++i)
      if (r.displayed_time[i] > 0.0f && counts(i)) {
        sum += r.displayed_time[i];
        ++count;
      }
  } else {
    const bool with_wait = r.cpu_wait.size() >= r.cpu_busy.size();
    for (std::size_t i = 0; i < r.cpu_busy.size(); ++i)
      if (counts(i)) {
        sum += with_wait ? static_cast<double>(r.cpu_busy[i] + r.cpu_wait[i]) : static_cast<double>(r.cpu_busy[i]);
        ++count;
      }
  }
  const double mean = count == 0 ? 0.0 : sum / static_cast<double>(count);
  float fps = 0.0f;
  if (mean > 0.0) {
    fps = static_cast<float>(1000.0 / mean);
    if (std::isinf(fps)) fps = 0.0f;
  }
  floats[0] = fps;
}

void push_away_range(ipc::Recording& r, std::uint64_t start_qpc, std::uint64_t end_qpc) {
  if (start_qpc < end_qpc) r.away_ranges.push_back({start_qpc, end_qpc});
}

bool recording_matches_frame(const ipc::Recording& r, std::uint32_t process_id, std::string_view process_name) {
  // This cache lives for one call; code that tests many frames can keep its own and call the keyed
  // form directly.
  text::ProcessKeyCache keys(1);
  return recording_matches_frame_key(r, process_id, text::normalize_path_string(process_name), keys);
}

bool recording_matches_frame_key(const ipc::Recording& r, std::uint32_t process_id, std::string_view process_key,
                                 text::ProcessKeyCache& keys) {
  if (const auto* pid = std::get_if<ipc::filter::Pid>(&r.process_filter)) return pid->pid == process_id;
  return keys.key_of(std::get<ipc::filter::Name>(r.process_filter).name) == process_key;
}

}  // namespace vexa::recording
