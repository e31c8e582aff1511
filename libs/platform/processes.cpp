/*
 * Polls wait() with a zero timeout and suspends the coroutine between polls; a failed wait ends it
 * with that error.
 */
#include "libs/platform/processes.h"

#include "libs/runtime/timer.h"

namespace vexa::platform {

asio::awaitable<WinResult<void>> ProcessHandle::ended(std::chrono::milliseconds poll) {
  for (;;) {
    auto done = wait(std::chrono::milliseconds(0));
    if (!done) co_return std::unexpected(done.error());
    if (*done) co_return WinResult<void>{};
    co_await runtime::sleep(poll);
  }
}

}  // namespace vexa::platform
