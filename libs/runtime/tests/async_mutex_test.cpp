/*
 * Checks that AsyncMutex admits one holder at a time, whether the lock is taken by awaiting, by
 * blocking a plain thread or by try_lock. The tests probe the state from outside with try_lock,
 * whose empty result means that the mutex is held.
 */
#include "libs/runtime/async_mutex.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "libs/runtime/task.h"
#include "libs/runtime/tests/concurrency_support.h"

namespace vexa::runtime {
namespace {

using testing::run_local;

asio::awaitable<void> yield_a_few_times() {
  // Each post sends the coroutine through the executor's queue again, which gives other ready
  // tasks a turn.
  for (int i = 0; i < 8; ++i) co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

TEST(AsyncMutex, WaiterProceedsOnlyAfterTheHolderReleasesAcrossAwaits) {
  run_local([]() -> asio::awaitable<void> {
    AsyncMutex mutex;
    std::atomic<bool> entered{false};
    auto guard = co_await mutex.lock();
    auto ex = co_await asio::this_coro::executor;
    // The lambda object dies with this statement while its coroutine runs on, so the mutex and the
    // flag come in as parameters instead of captures. Both outlive the task because it is joined
    // below.
    auto waiter = spawn(ex, [](const AsyncMutex& m, std::atomic<bool>& flag) -> asio::awaitable<void> {
      auto g = co_await m.lock();
      flag = true;
    }(mutex, entered));
    co_await yield_a_few_times();
    EXPECT_FALSE(entered.load());
    EXPECT_FALSE(mutex.try_lock().has_value());
    guard.unlock();
    EXPECT_TRUE((co_await waiter.join()).has_value());
    EXPECT_TRUE(entered.load());
    EXPECT_TRUE(mutex.try_lock().has_value()) << "the waiter's guard released the lock";
  }());
}

TEST(AsyncMutex, ABlockingLockerOutsideTheRuntimeWaitsForTheHolder) {
  AsyncMutex mutex;
  std::atomic<bool> entered{false};
  auto held = mutex.try_lock();
  ASSERT_TRUE(held.has_value());
  std::thread outside([&] {
    auto guard = mutex.lock_blocking();
    entered = true;
  });
  // Holds whether or not the thread has reached lock_blocking yet, so no sleep is needed. The
  // unlock must come before join, which would otherwise wait forever.
  EXPECT_FALSE(entered.load());
  held->unlock();
  outside.join();
  EXPECT_TRUE(entered.load());
  EXPECT_TRUE(mutex.try_lock().has_value());  // the blocking guard released it again
}

TEST(AsyncMutex, MovedGuardReleasesOnce) {
  AsyncMutex mutex;
  auto first = mutex.try_lock();
  ASSERT_TRUE(first.has_value());
  AsyncMutexGuard moved = std::move(*first);
  // Destroys the moved-from guard, which must leave the lock with `moved`.
  first.reset();
  EXPECT_FALSE(mutex.try_lock().has_value());
  moved.unlock();
  moved.unlock();
  auto again = mutex.try_lock();
  ASSERT_TRUE(again.has_value());
  EXPECT_FALSE(mutex.try_lock().has_value()) << "a second unlock must not add a permit";
}

}  // namespace
}  // namespace vexa::runtime
