/*
 * Checks that the performance counter can be compared across processes and with the millisecond
 * ticks, and that file times convert exactly in both directions.
 */
#include "libs/platform/win_time.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace vexa::platform {
namespace {

TEST(WinTime, PerformanceCounterIsOneClockForEveryProcess) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::int64_t before = query_performance_counter();
  const pid_t child = ::fork();
  // The child leaves through _exit, so it neither runs the remaining tests nor flushes output
  // buffers copied from the parent.
  if (child == 0) {
    const std::int64_t value = query_performance_counter();
    ::_exit(::write(fds[1], &value, sizeof value) == sizeof value ? 0 : 1);
  }
  int status = 0;
  // Waiting first puts the child's reading strictly between `before` and `after`. Its eight bytes
  // fit in the pipe, so it can finish before anyone reads.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  const std::int64_t after = query_performance_counter();
  std::int64_t in_child = 0;
  ASSERT_EQ(::read(fds[0], &in_child, sizeof in_child), static_cast<ssize_t>(sizeof in_child));
  ::close(fds[0]);
  ::close(fds[1]);
  EXPECT_LE(before, in_child);
  EXPECT_LE(in_child, after);
}

TEST(WinTime, CountersAgreeWithTheirUnits) {
  // 10,000 counts make one millisecond; the 50 ms tolerance covers a pause between these two
  // reads.
  const std::int64_t qpc = query_performance_counter();
  const std::uint64_t ticks = tick_count_ms();
  // 10 MHz counter and millisecond ticks read the same clock.
  EXPECT_NEAR(static_cast<double>(qpc) / (kPerformanceFrequency / 1000), static_cast<double>(ticks), 50.0);
}

TEST(WinTime, FileTimeConvertsBothWays) {
  EXPECT_EQ(filetime_from_system_clock(std::chrono::system_clock::time_point{}), kUnixEpochAsFileTime);
  const auto when = std::chrono::sys_days{std::chrono::year{2024} / 1 / 1} + std::chrono::seconds{1};
  // 2024-01-01T00:00:01Z in 100-ns intervals since 1601.
  EXPECT_EQ(filetime_from_system_clock(when), 133485408010000000ull);
  EXPECT_EQ(system_clock_from_filetime(133485408010000000ull), when);
  const FileTime now = system_time_as_filetime();
  EXPECT_GT(now, 133485408010000000ull);
}

}  // namespace
}  // namespace vexa::platform
