#pragma once
// Windows time vocabulary: the performance counter (QueryPerformanceCounter at a fixed 10 MHz,
// from the system-wide monotonic clock, so values taken in different programs compare), the tick
// count (GetTickCount64, milliseconds) and system time as FILETIME (100-ns intervals since
// 1601-01-01 UTC). Pure functions; thread-safe.

#include <chrono>
#include <cstdint>

namespace vexa::platform {

using FileTime = std::uint64_t;

inline constexpr std::int64_t kPerformanceFrequency = 10'000'000;  // QueryPerformanceFrequency
inline constexpr FileTime kUnixEpochAsFileTime = 116444736000000000ull;

[[nodiscard]] std::int64_t query_performance_counter();
[[nodiscard]] std::uint64_t tick_count_ms();
[[nodiscard]] FileTime system_time_as_filetime();

[[nodiscard]] FileTime filetime_from_system_clock(std::chrono::system_clock::time_point when);
[[nodiscard]] std::chrono::system_clock::time_point system_clock_from_filetime(FileTime when);

}  // namespace vexa::platform
