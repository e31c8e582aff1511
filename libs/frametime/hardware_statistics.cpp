/*
 * Gathers the samples' readings into one list per sensor, reduces each list to its extremes and
 * mean, and writes such summaries as one JSON object. Lists are created on a sensor's first usable
 * reading, so none is ever empty.
 */
#include "libs/frametime/hardware_statistics.h"

#include <cmath>

#include "libs/frametime/frame_statistics.h"
#include "libs/json/writer.h"

namespace vexa::frametime {

std::vector<std::pair<std::string_view, HardwareSeriesSummary>> summarize_hardware(
    std::span<const HardwareReadings> samples) {
  std::vector<std::pair<std::size_t, std::vector<float>>> series;  // label index -> readings
  // Positions in `series` rather than pointers, which its growth would invalidate.
  std::array<std::optional<std::size_t>, 10> slot_of{};
  for (const auto& sample : samples)
    for (std::size_t f = 0; f < sample.size(); ++f) {
      if (!sample[f] || std::isnan(*sample[f])) continue;
      if (!slot_of[f]) {
        slot_of[f] = series.size();
        series.emplace_back(f, std::vector<float>{});
      }
      series[*slot_of[f]].second.push_back(*sample[f]);
    }
  std::vector<std::pair<std::string_view, HardwareSeriesSummary>> out;
  for (auto& [label, values] : series) {
    HardwareSeriesSummary s;
    if (values.size() >= 2) {
      (void)sort_descending(values);  // no value is NaN
      s.max = values.front();
      s.min = values.back();
    } else {
      s.min = s.max = values.front();
    }
    // Added largest first after the sort, which fixes the single-precision rounding: 1, 3, 2 gives
    // 3 + 2 + 1 = 6, mean 2. Starting from -0 keeps the mean of all -0 readings at -0.
    float sum = -0.0f;
    for (const float v : values) sum += v;
    s.avg = sum / static_cast<float>(values.size());
    out.emplace_back(kHardwareLabels[label], s);
  }
  return out;
}

std::string to_json(std::span<const std::pair<std::string_view, HardwareSeriesSummary>> summary) {
  json::Writer w;
  w.begin_object();
  for (const auto& [label, s] : summary) {
    w.key(label).begin_object();
    w.key("min").f32(s.min);
    w.key("max").f32(s.max);
    w.key("avg").f32(s.avg);
    w.end_object();
  }
  w.end_object();
  return std::move(w).take();
}

}  // namespace vexa::frametime
