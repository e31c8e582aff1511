#pragma once
// Running a child program to its end: both piped output streams read side by side (a child that
// fills one pipe never blocks on it), then its exit awaited and its code taken. Over the
// Processes facility; asynchronous, on the caller's executor.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "libs/platform/processes.h"
#include "libs/platform/win_error.h"

namespace vexa::platform {

// What one output stream yielded: the bytes read (at most the limit) or the read error.
struct ChildStream {
  std::vector<std::uint8_t> bytes;
  std::optional<WinError> error;
};

struct ChildOutput {
  ChildStream out;
  ChildStream err;
  WinResult<std::uint32_t> exit_code = 0;  // or the failure of the wait
};

struct ChildOutputLimits {
  // Per stream. A stream that reaches it has decided the run: the child is terminated at once, so
  // that its other stream ends too. Callers pass their cap + 1 to tell an overflow apart.
  std::size_t stream_bytes = SIZE_MAX;
  // The facility waits by blocking; a short poll keeps the runtime's worker free.
  std::chrono::nanoseconds exit_poll_interval = std::chrono::milliseconds(5);
};

// Reads the child's piped stdout and stderr (both must be piped) to their ends, then waits for its
// exit. No time limit of its own: callers that need one wrap it in `runtime::with_timeout`.
[[nodiscard]] asio::awaitable<ChildOutput> collect_child_output(ChildProcess& child, ChildOutputLimits limits);

// Reads the child's piped stdout and stderr side by side to their ends (at most `stream_bytes`
// each; reaching it terminates the child), without waiting for its exit.
[[nodiscard]] asio::awaitable<std::pair<ChildStream, ChildStream>> collect_child_streams(ChildProcess& child,
                                                                                         std::size_t stream_bytes);

// Polls until the child has ended.
[[nodiscard]] asio::awaitable<WinResult<void>> wait_for_exit(ChildProcess& child,
                                                             std::chrono::nanoseconds poll_interval);

}  // namespace vexa::platform
