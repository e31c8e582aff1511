#include "libs/runtime/log_rate_limit.h"

namespace vexa::log {

LogRateLimiter::LogRateLimiter(std::uint32_t lines_per_window, std::chrono::milliseconds window, std::string family,
                               std::function<Clock::time_point()> now)
    : lines_per_window_(lines_per_window), window_(window), family_(std::move(family)), now_(std::move(now)) {}

LogRateLimiter::Verdict LogRateLimiter::admit() {
  const auto now = now_();
  Verdict verdict;
  if (!started_ || now - window_start_ >= window_) {
    verdict.suppressed = suppressed_in_window_;
    started_ = true;
    window_start_ = now;
    written_in_window_ = 0;
    suppressed_in_window_ = 0;
  }
  if (written_in_window_ < lines_per_window_) {
    ++written_in_window_;
    verdict.write = true;
  } else {
    ++suppressed_in_window_;
  }
  return verdict;
}

std::string LogRateLimiter::summary(std::uint64_t suppressed) const {
  const auto ms = window_.count();
  const std::string span = ms % 1000 == 0 ? fmt::format("{}s", ms / 1000) : fmt::format("{}ms", ms);
  return fmt::format("suppressed {} {} log lines (at most {} per {})", suppressed, family_, lines_per_window_, span);
}

}  // namespace vexa::log
