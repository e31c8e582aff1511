/*
 * Checks that a wake-up sent while nobody waits is kept as a single permit, and that each
 * notify_one releases just one waiter.
 */
#include "libs/runtime/notify.h"

#include <chrono>

#include <gtest/gtest.h>

#include "libs/runtime/task.h"
#include "libs/runtime/tests/concurrency_support.h"
#include "libs/runtime/timer.h"

namespace vexa::runtime {
namespace {

using namespace std::chrono_literals;
using testing::run_local;

TEST(Notify, StoresOnePermitWhenNobodyWaits) {
  run_local([]() -> asio::awaitable<void> {
    Notify wake;
    wake.notify_one();
    wake.notify_one();  // permits do not add up
    EXPECT_TRUE((co_await with_timeout(1s, wake.on_notified())).has_value());
    // The wait above used up the permit, so this one can only end through its 2 ms timeout.
    EXPECT_FALSE((co_await with_timeout(2ms, wake.on_notified())).has_value());
  }());
}

TEST(Notify, WakesExactlyOneOfTwoWaiters) {
  run_local([]() -> asio::awaitable<void> {
    Notify wake;
    auto ex = co_await asio::this_coro::executor;
    auto a = spawn(ex, wake.notified());
    auto b = spawn(ex, wake.notified());
    // Lets both tasks reach their wait first; otherwise the notify could find no waiter.
    co_await sleep(1ms);
    wake.notify_one();
    co_await sleep(2ms);
    EXPECT_EQ(int(a.is_finished()) + int(b.is_finished()), 1);
    wake.notify_one();
    EXPECT_TRUE((co_await a.join()).has_value());
    EXPECT_TRUE((co_await b.join()).has_value());
  }());
}

}  // namespace
}  // namespace vexa::runtime
