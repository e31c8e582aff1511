#pragma once
// The two kinds of inventory history the live collector keeps, both newest first and at most 64
// entries:
//  - sample histories (optional values): a missing or non-finite sample is an absent entry, and
//    their average is the mean of the present entries;
//  - fixed windows (plain values, created as 64 zeros): averaged over their newest min(length, n)
//    entries only, n being the number of polling cycles so far (capped at 64), so the zeros a
//    window was created with are not averaged during the worker's first 64 cycles.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "libs/system/deque.h"
#include "libs/system/sampler_history.h"

namespace vexa::sensor_worker {

inline constexpr std::size_t kHistoryLength = 64;

template <typename History>
std::optional<double> mean_of_present(const History& samples) {
  double sum = 0.0;
  std::size_t count = 0;
  for (const auto& s : samples) {
    if (s) {
      sum += *s;
      ++count;
    }
  }
  if (count == 0) return std::nullopt;
  return sum / static_cast<double>(count);
}

// Pushes one sample (present only when `present` and `value` is finite) and returns the mean of
// the present entries afterwards.
inline std::optional<double> push_history_sample(system::Deque<std::optional<double>>& history, bool present,
                                                 double value) {
  if (history.size() >= kHistoryLength) history.resize(kHistoryLength - 1);
  history.push_front(present && std::isfinite(value) ? std::optional<double>(value) : std::nullopt);
  return mean_of_present(history);
}

inline std::optional<double> push_history_sample(system::SamplerHistory<std::optional<double>>& history, bool present,
                                                 double value) {
  history.push(present && std::isfinite(value) ? std::optional<double>(value) : std::nullopt);
  return mean_of_present(history.samples());
}

// Mean of the newest min(length, n) entries; 0 for an empty window or n = 0.
inline double window_mean(const system::SamplerHistory<double>& window, std::uint64_t n) {
  const auto& samples = window.samples();
  const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(samples.size(), n));
  if (take == 0) return 0.0;
  double sum = 0.0;
  for (std::size_t i = 0; i < take; ++i) sum += samples[i];
  return sum / static_cast<double>(take);
}

// Puts `value` in front and, when the window was not empty, drops its oldest entry, so the window
// keeps its length.
inline void push_keeping_length(system::SamplerHistory<double>& window, double value) {
  if (window.empty() || window.size() == system::SamplerHistory<double>::kCapacity) {
    window.push(value);
    return;
  }
  const auto& samples = window.samples();
  system::SamplerHistory<double> rebuilt;
  for (std::size_t i = samples.size() - 1; i-- > 0;) rebuilt.push(samples[i]);
  rebuilt.push(value);
  window = std::move(rebuilt);
}

// 64 absent slots, or 64 zeros: the shapes new records start with.
inline system::Deque<std::optional<double>> absent_window() {
  return system::Deque<std::optional<double>>(kHistoryLength, std::nullopt);
}
inline system::SamplerHistory<std::optional<double>> absent_sampler_window() {
  system::SamplerHistory<std::optional<double>> h;
  for (std::size_t i = 0; i < kHistoryLength; ++i) h.push(std::nullopt);
  return h;
}
inline system::SamplerHistory<double> zero_window() {
  system::SamplerHistory<double> h;
  for (std::size_t i = 0; i < kHistoryLength; ++i) h.push(0.0);
  return h;
}

}  // namespace vexa::sensor_worker
