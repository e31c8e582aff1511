/*
 * Drains a child's two output pipes concurrently, then polls for its exit and takes its code.
 * Draining comes before waiting because a child blocked on a full pipe would not exit. Both
 * readers hold the same child, so either one can end it for both.
 */
#include "libs/platform/child_output.h"

#include <algorithm>
#include <span>
#include <tuple>
#include <utility>

#include <asio/experimental/awaitable_operators.hpp>

#include "libs/runtime/timer.h"

namespace vexa::platform {
namespace {

constexpr std::size_t kReadChunkBytes = 4096;

asio::awaitable<ChildStream> read_stream(ChildProcess& child, PipeStream& stream, std::size_t limit) {
  ChildStream capture;
  std::vector<std::uint8_t> chunk(kReadChunkBytes);
  while (capture.bytes.size() < limit) {
    // Capping each read keeps the total within the limit: with 5000, a full first read of 4096
    // leaves at most 904 for the next.
    const std::size_t want = std::min(chunk.size(), limit - capture.bytes.size());
    auto got = co_await stream.read_some(std::span(chunk.data(), want));
    if (!got) {
      // Bytes read before the failure stay in the result beside the error.
      capture.error = got.error();
      break;
    }
    if (*got == 0) break;
    capture.bytes.insert(capture.bytes.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(*got));
  }
  // Also holds for a limit of 0, where the loop reads nothing and the child is ended straight
  // away.
  if (capture.bytes.size() >= limit) (void)child.terminate(1);
  co_return capture;
}

}  // namespace

asio::awaitable<WinResult<void>> wait_for_exit(ChildProcess& child, std::chrono::nanoseconds poll_interval) {
  for (;;) {
    // A zero timeout only tests the state, so the thread is held up by neither the test nor the
    // sleep.
    auto exited = child.wait(std::chrono::milliseconds(0));
    if (!exited) co_return std::unexpected(exited.error());
    if (*exited) co_return WinResult<void>{};
    co_await runtime::sleep(poll_interval);
  }
}

asio::awaitable<std::pair<ChildStream, ChildStream>> collect_child_streams(ChildProcess& child,
                                                                           std::size_t stream_bytes) {
  using namespace asio::experimental::awaitable_operators;
  auto read_out = read_stream(child, *child.std_out(), stream_bytes);
  auto read_err = read_stream(child, *child.std_err(), stream_bytes);
  // Neither reader has run yet: an awaitable starts when awaited, and && runs both and resumes
  // once both are done.
  auto streams = co_await (std::move(read_out) && std::move(read_err));
  co_return std::pair{std::move(std::get<0>(streams)), std::move(std::get<1>(streams))};
}

asio::awaitable<ChildOutput> collect_child_output(ChildProcess& child, ChildOutputLimits limits) {
  auto streams = co_await collect_child_streams(child, limits.stream_bytes);
  ChildOutput output{std::move(streams.first), std::move(streams.second), 0};
  auto exited = co_await wait_for_exit(child, limits.exit_poll_interval);
  if (!exited) {
    output.exit_code = std::unexpected(exited.error());
  } else {
    output.exit_code = child.exit_code();
  }
  co_return output;
}

}  // namespace vexa::platform
