// The injectable clock: deadlines, intervals, sleeps and time-outs on a ManualClock move only when
// the test advances it, and leave no registration behind.

#include <chrono>
#include <thread>
#include <variant>

#include <gtest/gtest.h>

#include "libs/runtime/cancellation.h"
#include "libs/runtime/channel.h"
#include "libs/runtime/tests/concurrency_support.h"
#include "libs/runtime/timer.h"

namespace vexa::runtime {
namespace {

using namespace std::chrono_literals;
using testing::run_local;

// Lets every other task of this thread run until none is ready.
asio::awaitable<void> settle() {
  auto executor = co_await asio::this_coro::executor;
  for (int i = 0; i < 20; ++i) co_await asio::post(executor, asio::use_awaitable);
}

TEST(ManualClock, DeadlineFiresOnlyOnceAdvancedToIt) {
  run_local([]() -> asio::awaitable<void> {
    ManualClock clock;
    const auto start = clock.now();
    auto waiter =
        spawn(co_await asio::this_coro::executor, [](ManualClock& c, Clock::time_point at) -> asio::awaitable<void> {
          co_await wait(c.deadline(at));
        }(clock, start + 5s));
    co_await clock.until_waiting();
    EXPECT_EQ(clock.next_wake(), start + 5s);
    clock.advance(4999ms);
    co_await settle();
    EXPECT_FALSE(waiter.is_finished());
    clock.advance(1ms);
    EXPECT_TRUE((co_await waiter.join()).has_value());
    EXPECT_EQ(clock.waiting(), 0u);
    EXPECT_EQ(clock.now(), start + 5s);
  }());
}

TEST(ManualClock, AdvancingFromAnotherThreadWakesTheWaiter) {
  run_local([]() -> asio::awaitable<void> {
    auto clock = std::make_shared<ManualClock>();
    std::jthread mover([clock] {
      while (clock->waiting() == 0) std::this_thread::yield();
      clock->advance(1h);
    });
    co_await clock->sleep(1h);
    EXPECT_EQ(clock->waiting(), 0u);
  }());
}

TEST(ManualClock, WallTimeMovesWithTheClockAndCanBeSet) {
  const WallTime wall(std::chrono::seconds(1'700'000'000));
  ManualClock clock(wall);
  const auto start = clock.now();
  clock.advance(90s);
  EXPECT_EQ(clock.wall_now(), wall + 90s);
  clock.set_wall(wall - 1h);  // the wall clock may step back; steady time does not
  EXPECT_EQ(clock.wall_now(), wall - 1h);
  EXPECT_EQ(clock.now(), start + 90s);
}

TEST(ManualClock, ALosingDeadlineLeavesNoRegistration) {
  run_local([]() -> asio::awaitable<void> {
    ManualClock clock;
    Channel<int> inbox(1);
    EXPECT_TRUE(inbox.try_send(1));
    auto got = co_await select(clock.after(1s), inbox.on_recv());
    EXPECT_EQ(got.index(), 1u);
    EXPECT_EQ(clock.waiting(), 0u);

    // A deadline that is polled, then loses to a later event, is gone from the clock too.
    auto sender = spawn(co_await asio::this_coro::executor,
                        [](Channel<int> ch) -> asio::awaitable<void> { (void)co_await ch.send(2); }(inbox));
    auto second = co_await select(clock.after(1s), inbox.on_recv());
    EXPECT_EQ(second.index(), 1u);
    EXPECT_EQ(clock.waiting(), 0u);
    (void)co_await sender.join();
  }());
}

TEST(ManualClock, WithTimeoutElapsesOnTheClockNotOnRealTime) {
  run_local([]() -> asio::awaitable<void> {
    auto clock = std::make_shared<ManualClock>();
    Channel<int> inbox(1);
    auto timed = spawn(co_await asio::this_coro::executor,
                       [](std::shared_ptr<ManualClock> c, Channel<int> ch) -> asio::awaitable<bool> {
                         auto got = co_await with_timeout(*c, 30s, ch.on_recv());
                         co_return got.has_value();
                       }(clock, inbox));
    co_await clock->until_waiting();
    clock->advance(30s);
    auto result = co_await timed.join();
    EXPECT_EQ(result.value_or(true), false);
    EXPECT_EQ(inbox.size(), 0u);
  }());
}

// Ticks taken at each step after advancing the clock by the step; the interval's period is 10 s.
struct TickCase {
  const char* name;
  MissedTicks missed;
  Clock::duration late_by;     // time passed before the first wait after the first tick
  int ticks_at_once;           // ticks ready back to back then
  Clock::duration next_after;  // how far past the late wake the following tick is due
};

TEST(ManualClock, IntervalMissedTicks) {
  const TickCase cases[] = {
      {"burst catches up", MissedTicks::Burst, 35s, 3, 5s},  // due at 10, 20, 30; next at 40
      {"skip restarts the rhythm", MissedTicks::Skip, 35s, 1, 10s},
      {"skip keeps the grid when less than a period late", MissedTicks::Skip, 14s, 1, 6s},
      {"on time", MissedTicks::Burst, 10s, 1, 10s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    run_local([&c]() -> asio::awaitable<void> {
      ManualClock clock;
      auto ticker = clock.interval(10s, c.missed);
      co_await ticker.tick();  // the first tick is due at once
      clock.advance(c.late_by);
      const auto late_wake = clock.now();
      for (int i = 0; i < c.ticks_at_once; ++i) co_await ticker.tick();
      auto more = co_await select(ticker.on_tick(), clock.after(0s));
      EXPECT_EQ(more.index(), 1u) << "no further tick is due yet";
      EXPECT_EQ(ticker.next(), late_wake + c.next_after);
    }());
  }
}

TEST(ManualClock, IntervalResetMakesATickDueNow) {
  run_local([]() -> asio::awaitable<void> {
    ManualClock clock;
    auto ticker = clock.interval(3s, MissedTicks::Skip);
    co_await ticker.tick();
    clock.advance(1s);
    ticker.reset();
    co_await ticker.tick();  // due at once, two seconds early
    EXPECT_EQ(ticker.next(), clock.now() + 3s);
  }());
}

TEST(SteadyClock, DeadlinesAndIntervalsWaitOnRealTime) {
  run_local([]() -> asio::awaitable<void> {
    auto clock = steady_clock();
    const auto start = Clock::now();
    co_await wait(clock->after(2ms));
    EXPECT_GE(Clock::now() - start, 2ms);
    auto ticker = clock->interval(1ms);
    for (int i = 0; i < 3; ++i) co_await ticker.tick();  // at 0, 1 and 2 ms
    EXPECT_GE(Clock::now() - start, 4ms);
    EXPECT_EQ(steady_clock(), clock);
  }());
}

}  // namespace
}  // namespace vexa::runtime
