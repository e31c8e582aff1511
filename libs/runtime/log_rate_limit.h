#pragma once
// `LogRateLimiter`: keeps a family of log lines that outside parties can provoke at will (one per
// pipe connection, one per client that never finishes opening) from filling the log. In each
// window (one minute by default) the first `lines_per_window` lines are written; the rest are
// counted, and the first line after the window ends is preceded by one summary line with that
// count. A flood therefore costs a few lines a minute, and nothing is hidden without a trace.
//
// Not thread-safe: one owner (a connection loop, an acceptor thread) uses it. The clock is
// injectable so that tests step through windows without waiting.
//
// Usage:
//   log::LogRateLimiter lines(5, 60s, "pipe connection");
//   lines.warn(kTarget, "client {} timed out", pid);

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/core.h>

#include "libs/runtime/log.h"

namespace vexa::log {

class LogRateLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kDefaultWindow{60'000};

  // `family` names the lines in the summary: "suppressed 12 pipe connection log lines (at most 5 per 60s)".
  LogRateLimiter(
      std::uint32_t lines_per_window, std::chrono::milliseconds window, std::string family,
      std::function<Clock::time_point()> now = [] { return Clock::now(); });

  // What to do with one line: write it or not, and first report `suppressed` dropped lines when
  // that is non-zero.
  struct Verdict {
    bool write = false;
    std::uint64_t suppressed = 0;
  };
  [[nodiscard]] Verdict admit();

  // The summary text for `suppressed` lines.
  [[nodiscard]] std::string summary(std::uint64_t suppressed) const;

  template <typename... Args>
  void log(Level level, std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    const Verdict verdict = admit();
    if (verdict.suppressed != 0 && enabled(Level::Warn, target))
      write(Level::Warn, target, summary(verdict.suppressed));
    if (verdict.write && enabled(level, target)) write(level, target, fmt::format(f, std::forward<Args>(args)...));
  }
  template <typename... Args>
  void error(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    log(Level::Error, target, f, std::forward<Args>(args)...);
  }
  template <typename... Args>
  void warn(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    log(Level::Warn, target, f, std::forward<Args>(args)...);
  }
  template <typename... Args>
  void info(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    log(Level::Info, target, f, std::forward<Args>(args)...);
  }

 private:
  std::uint32_t lines_per_window_;
  std::chrono::milliseconds window_;
  std::string family_;
  std::function<Clock::time_point()> now_;
  bool started_ = false;
  Clock::time_point window_start_{};
  std::uint32_t written_in_window_ = 0;
  std::uint64_t suppressed_in_window_ = 0;
};

}  // namespace vexa::log
