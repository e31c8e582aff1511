/*
 * Drives a LogRateLimiter from a hand-moved clock, so window edges are hit exactly and without
 * sleeping. Each call to admit says whether to write the line and how many lines were held back
 * before it.
 */
#include "libs/runtime/log_rate_limit.h"

#include <gtest/gtest.h>

namespace vexa::log {
namespace {

using namespace std::chrono_literals;
using Clock = LogRateLimiter::Clock;

struct ManualNow {
  Clock::time_point now = Clock::time_point{} + 1h;
};

// The limiter reads the clock through a reference, so the ManualNow must outlive it; the tests
// declare it first.
LogRateLimiter limiter_on(ManualNow& clock, std::uint32_t lines = 3) {
  return LogRateLimiter(lines, 60s, "pipe connection", [&clock] { return clock.now; });
}

TEST(LogRateLimiter, WritesTheFirstLinesOfAWindowThenCounts) {
  ManualNow clock;
  auto limiter = limiter_on(clock);
  for (int i = 0; i < 3; ++i) {
    const auto v = limiter.admit();
    EXPECT_TRUE(v.write) << i;
    EXPECT_EQ(v.suppressed, 0u);
  }
  // 1000 steps of 10ms add up to 10s, still inside the 60s window, so every line is held back.
  for (int i = 0; i < 1000; ++i) {
    clock.now += 10ms;
    EXPECT_FALSE(limiter.admit().write);
  }
}

TEST(LogRateLimiter, FirstLineOfTheNextWindowCarriesTheCountOnce) {
  ManualNow clock;
  auto limiter = limiter_on(clock, 2);
  for (int i = 0; i < 7; ++i) (void)limiter.admit();  // 2 written, 5 suppressed
  clock.now += 59'999ms;
  EXPECT_FALSE(limiter.admit().write);  // still the first window: 6 suppressed
  // This completes the 60s: the window's end belongs to the next window.
  clock.now += 1ms;
  const auto next = limiter.admit();
  EXPECT_TRUE(next.write);
  EXPECT_EQ(next.suppressed, 6u);
  const auto after = limiter.admit();
  EXPECT_TRUE(after.write);
  EXPECT_EQ(after.suppressed, 0u);
}

TEST(LogRateLimiter, QuietWindowsReportNothing) {
  ManualNow clock;
  auto limiter = limiter_on(clock, 1);
  (void)limiter.admit();
  // Nothing was held back before the pause, so the new window has no count to report.
  clock.now += 10min;
  const auto v = limiter.admit();
  EXPECT_TRUE(v.write);
  EXPECT_EQ(v.suppressed, 0u);
}

TEST(LogRateLimiter, SummaryNamesTheFamilyAndTheLimit) {
  ManualNow clock;
  EXPECT_EQ(limiter_on(clock, 5).summary(12), "suppressed 12 pipe connection log lines (at most 5 per 60s)");
}

}  // namespace
}  // namespace vexa::log
