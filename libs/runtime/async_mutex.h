#pragma once
// AsyncMutex: a mutex whose holder may wait (co_await) while it holds it, and whose waiters park
// their coroutine instead of blocking a worker thread. It guards no data of its own: owners use
// it to serialise a read-check-write that spans awaits (the auth session lock).
//
// `lock()` yields an `AsyncMutexGuard` that releases on destruction (or `unlock()`); waiters are
// admitted one at a time, in no promised order. Not re-entrant: a holder that locks again waits
// for ever. `try_lock()` never waits. `lock_blocking()` is for threads outside the runtime (a
// window thread): it blocks the calling thread until the mutex is granted.
//
// Threads: any; the guard may be released on another thread than the one that locked.

#include <optional>
#include <utility>
#include <variant>

#include <asio.hpp>

#include "libs/runtime/channel.h"

namespace vexa::runtime {

class AsyncMutex;

class [[nodiscard]] AsyncMutexGuard {
 public:
  AsyncMutexGuard(AsyncMutexGuard&& o) noexcept : permit_(std::exchange(o.permit_, std::nullopt)) {}
  AsyncMutexGuard& operator=(AsyncMutexGuard&& o) noexcept {
    if (this != &o) {
      unlock();
      permit_ = std::exchange(o.permit_, std::nullopt);
    }
    return *this;
  }
  AsyncMutexGuard(const AsyncMutexGuard&) = delete;
  AsyncMutexGuard& operator=(const AsyncMutexGuard&) = delete;
  ~AsyncMutexGuard() { unlock(); }

  void unlock() {
    if (permit_) (void)std::exchange(permit_, std::nullopt)->try_send(std::monostate{});
  }

 private:
  friend class AsyncMutex;
  explicit AsyncMutexGuard(Channel<std::monostate> permit) : permit_(std::move(permit)) {}
  std::optional<Channel<std::monostate>> permit_;
};

class AsyncMutex {
 public:
  // One permit circulates: taking it locks, giving it back unlocks.
  AsyncMutex() : permit_(1) { (void)permit_.try_send(std::monostate{}); }
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  [[nodiscard]] asio::awaitable<AsyncMutexGuard> lock() const {
    (void)co_await permit_.recv();
    co_return AsyncMutexGuard(permit_);
  }
  [[nodiscard]] std::optional<AsyncMutexGuard> try_lock() const {
    if (!permit_.try_recv()) return std::nullopt;
    return AsyncMutexGuard(permit_);
  }
  // Never from a thread of the runtime: it would block a worker.
  [[nodiscard]] AsyncMutexGuard lock_blocking() const {
    if (auto guard = try_lock()) return std::move(*guard);
    // Wait on a context of this thread; the work guard keeps it running while the wait is parked.
    asio::io_context context;
    auto work = asio::make_work_guard(context);
    std::optional<AsyncMutexGuard> granted;
    asio::co_spawn(
        context,
        [&]() -> asio::awaitable<void> {
          granted.emplace(co_await lock());
          work.reset();
        },
        asio::detached);
    context.run();
    return std::move(*granted);
  }

 private:
  Channel<std::monostate> permit_;
};

}  // namespace vexa::runtime
