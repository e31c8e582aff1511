#include "latency_probe/rtt.h"

#include <array>
#include <charconv>
#include <system_error>

namespace vexa::latency_probe {

float rtt_ms_from_elapsed(std::chrono::nanoseconds elapsed) {
  const auto whole_seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const auto nanos = elapsed - whole_seconds;
  const float seconds =
      static_cast<float>(whole_seconds.count()) + static_cast<float>(nanos.count()) / 1'000'000'000.0f;
  return seconds * 1000.0f;
}

float mean_rtt_ms(std::span<const float> rtts_ms) {
  float sum = 0.0f;
  for (const float rtt : rtts_ms) sum += rtt;
  return sum / static_cast<float>(rtts_ms.size());
}

std::string format_rtt_ms(float rtt_ms) {
  // Fixed notation without a precision is the shortest round-trip form; the largest float needs
  // 39 digits before the point and the smallest subnormal about 45 after it.
  std::array<char, 128> buffer{};
  const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), rtt_ms, std::chars_format::fixed);
  if (ec != std::errc{}) return "NaN";  // cannot happen with this buffer size
  return std::string(buffer.data(), end);
}

}  // namespace vexa::latency_probe
