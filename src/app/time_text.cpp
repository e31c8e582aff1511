#include "src/app/time_text.h"

#include <fmt/core.h>

namespace vexa::app {

std::string rfc3339_millis(std::chrono::system_clock::time_point when) {
  const auto millis = std::chrono::floor<std::chrono::milliseconds>(when);
  const auto days = std::chrono::floor<std::chrono::days>(millis);
  const std::chrono::year_month_day ymd{days};
  const std::chrono::hh_mm_ss time{millis - days};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), time.hours().count(),
                     time.minutes().count(), time.seconds().count(), time.subseconds().count());
}

}  // namespace vexa::app
