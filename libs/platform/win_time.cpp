#include "libs/platform/win_time.h"

namespace vexa::platform {
namespace {
using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;  // 100 ns
}  // namespace

// steady_clock is CLOCK_MONOTONIC here: one clock for every process since boot.
std::int64_t query_performance_counter() {
  return std::chrono::duration_cast<Ticks>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::uint64_t tick_count_ms() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

FileTime filetime_from_system_clock(std::chrono::system_clock::time_point when) {
  const auto ticks = std::chrono::duration_cast<Ticks>(when.time_since_epoch()).count();
  return static_cast<FileTime>(static_cast<std::int64_t>(kUnixEpochAsFileTime) + ticks);
}

std::chrono::system_clock::time_point system_clock_from_filetime(FileTime when) {
  const auto ticks = static_cast<std::int64_t>(when) - static_cast<std::int64_t>(kUnixEpochAsFileTime);
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(Ticks(ticks)));
}

FileTime system_time_as_filetime() { return filetime_from_system_clock(std::chrono::system_clock::now()); }

}  // namespace vexa::platform
