// Round-trip times of the latency probe: the per-attempt value, the mean and its printed form.
//
// All arithmetic is in 32-bit float, so the printed value is exactly what the service reads back.
#pragma once

#include <chrono>
#include <span>
#include <string>

namespace vexa::latency_probe {

// (whole seconds + nanosecond part / 1e9) * 1000, computed in 32-bit float.
[[nodiscard]] float rtt_ms_from_elapsed(std::chrono::nanoseconds elapsed);

// The float sum of the RTTs in attempt order divided by their number; `rtts_ms` is not empty.
[[nodiscard]] float mean_rtt_ms(std::span<const float> rtts_ms);

// The shortest decimal text that reads back as the same 32-bit float, never in exponent form and
// without a trailing ".0": 12.5, 3, 0.25.
[[nodiscard]] std::string format_rtt_ms(float rtt_ms);

}  // namespace vexa::latency_probe
