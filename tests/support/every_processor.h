#pragma once
// A program a user starts on Windows gets every processor of the machine. A test run under a
// narrower affinity (taskset, as the run on a small machine is) would hand its own to the
// programs it starts, and the service takes a process's narrower affinity as that program's own
// choice: it puts that affinity back after a boost and leaves the process out of isolation. The
// tests start the programs that stand for a user's with every processor, as Windows would.

#include <sched.h>
#include <unistd.h>

#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

namespace vexa::testing {

// Gives the calling thread every processor of the machine; false when that is refused (a control
// group that forbids some), and the thread keeps the affinity it had.
inline bool use_every_processor() {
  cpu_set_t all;
  CPU_ZERO(&all);
  const long count = ::sysconf(_SC_NPROCESSORS_CONF);
  for (long i = 0; i < count && i < CPU_SETSIZE; ++i) CPU_SET(static_cast<int>(i), &all);
  return ::sched_setaffinity(0, sizeof all, &all) == 0;
}

// Runs `start` on a thread of its own that has every processor, so that a process it starts
// inherits them, and returns what `start` returned. The caller's own affinity stays as it is.
template <class F>
auto start_with_every_processor(F&& start) {
  std::optional<std::invoke_result_t<F&>> result;
  std::thread([&] {
    (void)use_every_processor();
    result.emplace(start());
  }).join();
  return std::move(*result);
}

}  // namespace vexa::testing
