#include "libs/runtime/timer.h"

#include <chrono>
#include <stdexcept>

#include <gtest/gtest.h>

#include "libs/runtime/cancellation.h"
#include "libs/runtime/channel.h"
#include "libs/runtime/tests/concurrency_support.h"

namespace vexa::runtime {
namespace {

using namespace std::chrono_literals;
using testing::run_local;

asio::awaitable<int> never_ends(std::shared_ptr<int> alive) {
  CancellationToken never;
  co_await never.cancelled();
  co_return *alive;
}

asio::awaitable<int> answer_after(Clock::duration d) {
  co_await sleep(d);
  co_return 42;
}

asio::awaitable<int> fails() {
  co_await sleep(1ms);
  throw std::runtime_error("disk on fire");
}

TEST(WithTimeout, TimesOutAndHasCancelledTheWorkWhenItReturns) {
  run_local([]() -> asio::awaitable<void> {
    auto alive = std::make_shared<int>(0);
    std::weak_ptr<int> watch = alive;
    const auto start = Clock::now();
    auto got = co_await with_timeout(5ms, never_ends(std::move(alive)));
    EXPECT_FALSE(got.has_value());
    EXPECT_GE(Clock::now() - start, 5ms);
    EXPECT_TRUE(watch.expired());  // the work's frame is gone
  }());
}

TEST(WithTimeout, GivesTheResultOfWorkThatEndsInTime) {
  run_local([]() -> asio::awaitable<void> {
    auto got = co_await with_timeout(10s, answer_after(1ms));
    EXPECT_EQ(got.value_or(0), 42);
  }());
}

TEST(WithTimeout, RethrowsTheWorksException) {
  run_local([]() -> asio::awaitable<void> {
    bool threw = false;
    try {
      (void)co_await with_timeout(10s, fails());
    } catch (const std::runtime_error& e) {
      threw = std::string(e.what()) == "disk on fire";
    }
    EXPECT_TRUE(threw);
  }());
}

TEST(WithTimeout, BoundsAnEventWithoutConsumingItOnTimeOut) {
  run_local([]() -> asio::awaitable<void> {
    Channel<int> inbox(1);
    auto empty = co_await with_timeout(2ms, inbox.on_recv());
    EXPECT_FALSE(empty.has_value());
    EXPECT_TRUE(inbox.try_send(3));
    auto got = co_await with_timeout(1s, inbox.on_recv());
    EXPECT_EQ(got.value(), std::optional<int>(3));
  }());
}

TEST(Sleep, SleepsAtLeastTheDuration) {
  run_local([]() -> asio::awaitable<void> {
    const auto start = Clock::now();
    co_await sleep(3ms);
    EXPECT_GE(Clock::now() - start, 3ms);
  }());
}

TEST(Interval, DeliversMissedTicksBackToBackThenWaits) {
  run_local([]() -> asio::awaitable<void> {
    const auto now = Clock::now();
    // Five ticks fell due while nobody waited.
    Interval ticker(10s, now - 4 * 10s);
    for (int i = 0; i < 5; ++i) co_await ticker.tick();
    EXPECT_GT(ticker.next(), now);
    auto sixth = co_await with_timeout(2ms, ticker.on_tick());
    EXPECT_FALSE(sixth.has_value());
  }());
}

TEST(Interval, TicksAtItsPeriod) {
  run_local([]() -> asio::awaitable<void> {
    // Taken before the interval starts counting, so a late first tick cannot shorten what is measured.
    const auto start = Clock::now();
    Interval ticker(2ms);
    for (int i = 0; i < 4; ++i) co_await ticker.tick();  // at 0, 2, 4 and 6 ms
    EXPECT_GE(Clock::now() - start, 6ms);
  }());
}

}  // namespace
}  // namespace vexa::runtime
