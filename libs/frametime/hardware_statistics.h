#pragma once
// The summary of a recording's hardware readings: per sensor series with at least one reading,
// its smallest, largest and mean value, in the order each series first had a reading. Pure;
// any thread.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexa::frametime {

// The ten readings of one sample, in this order: CPU load, frequency, power, temperature; GPU
// load, frequency, power, temperature, VRAM load; RAM load.
using HardwareReadings = std::array<std::optional<float>, 10>;
inline constexpr std::array<std::string_view, 10> kHardwareLabels = {
    "CPU Load",      "CPU Frequency", "CPU Power",       "CPU Temperature", "GPU Load",
    "GPU Frequency", "GPU Power",     "GPU Temperature", "GPU VRAM Load",   "RAM Load"};

struct HardwareSeriesSummary {
  float min = 0, max = 0, avg = 0;
  friend bool operator==(const HardwareSeriesSummary&, const HardwareSeriesSummary&) = default;
};

// A reading that is not a number is left out of its series (such a series has no order).
[[nodiscard]] std::vector<std::pair<std::string_view, HardwareSeriesSummary>> summarize_hardware(
    std::span<const HardwareReadings> samples);

// {"CPU Load":{"min":1.0,"max":3.0,"avg":2.0},...}
[[nodiscard]] std::string to_json(std::span<const std::pair<std::string_view, HardwareSeriesSummary>> summary);

}  // namespace vexa::frametime
