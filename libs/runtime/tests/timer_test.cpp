#include "libs/runtime/timer.h"

#include <chrono>
#include <stdexcept>
#include <thread>
#include <variant>

#include <gtest/gtest.h>

#include "libs/runtime/cancellation.h"
#include "libs/runtime/channel.h"
#include "libs/runtime/local_set.h"
#include "libs/runtime/notify.h"
#include "libs/runtime/runtime.h"
#include "libs/runtime/select.h"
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

// The arm of `select(inbox, ticker, guard)` that won: 0 the inbox, 1 the tick, 2 the guard (a
// wake-up that never came).
asio::awaitable<std::size_t> next_of(Channel<int>& inbox, Interval& ticker) {
  auto got = co_await select(inbox.on_recv(), ticker.on_tick(), after(30s));
  co_return got.index();
}

TEST(Interval, ATickThatComesAsPlannedSetsNoTimer) {
  run_local([]() -> asio::awaitable<void> {
    Channel<int> inbox(1);
    Interval ticker(1ms, Clock::now() + 1ms);
    int ticks = 0;
    for (int i = 0; i < 30; ++i) {
      // Now and then a message wins, and the tick's timer is left set while nobody waits.
      if (i % 4 == 0 && inbox.size() == 0) {
        const bool sent = inbox.try_send(i).has_value();
        EXPECT_TRUE(sent);
      }
      const auto arm = co_await next_of(inbox, ticker);
      EXPECT_NE(arm, 2u) << "the tick never came";
      if (arm == 1) ++ticks;
    }
    EXPECT_GT(ticks, 0);
    EXPECT_EQ(ticker.timer_sets(), 1u);
    (void)inbox.try_recv();  // a message the ticks won over, when both were ready

    // A new rhythm sets it again, once.
    ticker.reset_after(1ms);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(co_await next_of(inbox, ticker), 1u);
    EXPECT_EQ(ticker.timer_sets(), 2u);
  }());
}

TEST(Interval, ASelectOnItsTicksInALoopParksOnTheSameParkers) {
  run_local([]() -> asio::awaitable<void> {
    CancellationToken stop;
    Interval ticker(1ms, Clock::now() + 1ms);
    const std::uint64_t before = detail::Parker::made();
    for (int i = 0; i < 40; ++i) {
      auto got = co_await select(stop.on_cancelled(), ticker.on_tick());
      EXPECT_EQ(got.index(), 1u);
    }
    // The tick resumes the loop inside the timer's completion, which still holds the parker the
    // loop's last wait ended on: the next wait takes the other one.
    EXPECT_LE(detail::Parker::made() - before, 2u);
  }());
}

// How a select over a message and a tick comes back to the tick after the message won.
struct ComeBackCase {
  const char* name;
  bool message_before_the_wait;  // else it comes while the select is parked on both
  Clock::duration first;         // from the start to the first tick
  bool reset_after_the_message;  // the rhythm then starts again 1 ms after the message
};

TEST(Interval, ASelectWaitedOnAgainAfterAMessageStillWakesForTheTick) {
  // On its rhythm the first tick is far enough off that the message is taken first even when a
  // loaded machine holds the test's thread for a while between the ticker's start and its wait.
  const ComeBackCase cases[] = {
      {"message ready, tick on its rhythm", true, 100ms, false},
      {"message while parked, tick on its rhythm", false, 100ms, false},
      {"message while parked, the rhythm starts again", false, 1h, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    run_local([&c]() -> asio::awaitable<void> {
      Channel<int> inbox(1);
      Interval ticker(2ms, Clock::now() + c.first);
      if (c.message_before_the_wait) {
        const bool sent = inbox.try_send(1).has_value();
        EXPECT_TRUE(sent);
      } else {
        auto sender = spawn(co_await asio::this_coro::executor,
                            [](Channel<int> ch) -> asio::awaitable<void> { (void)co_await ch.send(1); }(inbox));
      }
      EXPECT_EQ(co_await next_of(inbox, ticker), 0u);
      if (c.reset_after_the_message) ticker.reset_after(1ms);
      EXPECT_EQ(co_await next_of(inbox, ticker), 1u);
      EXPECT_EQ(co_await next_of(inbox, ticker), 1u);
    }());
  }
}

TEST(Interval, OutlivesTheSetItWaitedOnAndWaitsOnTheNextOne) {
  Interval ticker(1ms, Clock::now());
  for (int set = 0; set < 2; ++set) {
    SCOPED_TRACE(set);
    run_local([&ticker]() -> asio::awaitable<void> {
      Channel<int> inbox(1);
      for (int i = 0; i < 3; ++i) EXPECT_EQ(co_await next_of(inbox, ticker), 1u);
    }());
  }
}

// The set's run ends once the ticker's watch has seen its next expiry (nobody waits, so it is
// stopped): an interval left behind holds its set for at most one period.
TEST(Interval, ATickerLeftSetKeepsItsSetRunningOnlyUntilItNextExpires) {
  Interval ticker(20ms, Clock::now() + 20ms);
  LocalSet set;
  Channel<int> inbox(1);
  auto task = set.spawn([](Channel<int>& ch, Interval& t) -> asio::awaitable<std::size_t> {
    // Until the message comes, which leaves the ticker set while nobody waits on it. The message
    // is sent while the select is parked on both; a loaded machine may hold this thread past a
    // tick first, and a tick that wins is one more pass.
    std::size_t got = 1;
    while (got == 1) got = co_await next_of(ch, t);
    co_return got;
  }(inbox, ticker));
  auto sender = set.spawn([](Channel<int>& ch) -> asio::awaitable<void> { (void)co_await ch.send(1); }(inbox));
  set.run();  // returns once both tasks have ended and the ticker has stopped
  ASSERT_TRUE(task.is_finished());
  EXPECT_EQ(task.try_join()->value_or(2u), 0u);
  // Stopped, not gone: the same ticker waits on the next set.
  run_local([&ticker]() -> asio::awaitable<void> {
    Channel<int> none(1);
    EXPECT_EQ(co_await next_of(none, ticker), 1u);
  }());
}

TEST(Interval, TicksOnTwoWorkersAcrossMessagesFromAnotherThread) {
  Runtime runtime(RuntimeOptions{.name = "tick", .worker_threads = 2});
  auto [tx, rx] = make_channel<int>(64);
  constexpr int kTicks = 20;
  auto handle = runtime.spawn([](Receiver<int> inbox) -> asio::awaitable<int> {
    Interval ticker(1ms, Clock::now() + 1ms);
    int ticks = 0;
    while (ticks < kTicks) {
      auto got = co_await select(inbox.on_recv(), ticker.on_tick(), after(30s));
      if (got.index() == 2) co_return -1;
      if (got.index() == 1) ++ticks;
    }
    co_return ticks;
  }(rx));
  std::jthread sender([tx = tx, &handle] {
    for (int i = 0; !handle.is_finished(); ++i) {
      (void)tx.try_send(i);
      std::this_thread::yield();
    }
  });
  LocalSet joiner;
  auto got = joiner.block_on(handle.join());
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->value_or(0), kTicks);
}

}  // namespace
}  // namespace vexa::runtime

namespace vexa::runtime {
namespace {

// Where a ticker waits while the set under it is torn down.
enum class TornDown : std::uint8_t {
  // The task has ended; the ticker, owned outside, is left with its timer set.
  AfterTheTaskEnded,
  // The task is parked on the tick when the set goes.
  WhileParkedOnTheTick,
};

struct TearDownCase {
  const char* name;
  std::size_t workers;  // 0: a LocalSet on its own thread
  TornDown when;
};

// A ticker owned by a long-lived object, waited on by a task of one set after another: each set
// is torn down while the ticker's timer is set (and expiring, at a 1 ms rhythm), and the next
// set, often at the same address, waits on it again.
TEST(Interval, OutlivesSetsTornDownWhileItsTimerIsSet) {
  const TearDownCase cases[] = {
      {"one worker, after the task", 1, TornDown::AfterTheTaskEnded},
      {"two workers, after the task", 2, TornDown::AfterTheTaskEnded},
      {"local set, after the task", 0, TornDown::AfterTheTaskEnded},
      {"one worker, parked", 1, TornDown::WhileParkedOnTheTick},
      {"two workers, parked", 2, TornDown::WhileParkedOnTheTick},
      {"local set, parked", 0, TornDown::WhileParkedOnTheTick},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Interval ticker(1ms, Clock::now());
    for (int round = 0; round < 20; ++round) {
      Notify ticked;
      auto body = [](Interval& t, Notify& n, TornDown when) -> asio::awaitable<void> {
        Channel<int> inbox(1);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(co_await next_of(inbox, t), 1u);
        // A message wins (ticks due beside it may win first): the ticker's timer stays set while
        // nobody waits.
        EXPECT_TRUE(inbox.try_send(1));
        for (std::size_t arm = 1; arm == 1;) arm = co_await next_of(inbox, t);
        EXPECT_EQ(inbox.size(), 0u);
        n.notify_one();
        if (when == TornDown::WhileParkedOnTheTick) {
          for (;;) (void)co_await select(inbox.on_recv(), t.on_tick());
        }
      };
      LocalSet waiter;
      if (c.workers == 0) {
        LocalSet set;
        set.start("torn-down");
        auto task = set.spawn(body(ticker, ticked, c.when));
        (void)waiter.block_on(ticked.notified());
        if (c.when == TornDown::AfterTheTaskEnded) (void)waiter.block_on(task.join());
      } else {
        Runtime runtime(RuntimeOptions{.name = "torn-down", .worker_threads = c.workers});
        auto task = runtime.spawn(body(ticker, ticked, c.when));
        (void)waiter.block_on(ticked.notified());
        if (c.when == TornDown::AfterTheTaskEnded) (void)waiter.block_on(task.join());
      }
    }
    // And it still ticks on a set of its own afterwards.
    run_local([&ticker]() -> asio::awaitable<void> {
      Channel<int> inbox(1);
      for (int i = 0; i < 3; ++i) EXPECT_EQ(co_await next_of(inbox, ticker), 1u);
    }());
  }
}

}  // namespace
}  // namespace vexa::runtime

namespace vexa::runtime {
namespace {

// A set driven by its caller ends its run when its task has ended, never before: ticks that come
// faster than the task takes them (the kernel timer has expired again when its watch starts) are
// work of the set like any other.
TEST(Interval, ASetDrivenByItsCallerRunsUntilItsTaskHasTakenEveryTick) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    LocalSet set;
    auto got = set.block_on([]() -> asio::awaitable<int> {
      Channel<int> inbox(1);
      Interval ticker(50us, Clock::now());
      int ticks = 0;
      while (ticks < 200) {
        if (ticks % 7 == 0) (void)inbox.try_send(ticks);
        auto woke = co_await select(inbox.on_recv(), ticker.on_tick(), after(30s));
        if (woke.index() == 2) co_return -1;
        if (woke.index() == 1) ++ticks;
      }
      co_return ticks;
    }());
    ASSERT_TRUE(got.has_value()) << got.error().text;
    EXPECT_EQ(*got, 200);
  }
}

}  // namespace
}  // namespace vexa::runtime

namespace vexa::runtime {
namespace {

// A task spawned from inside a task runs on a strand of its parent's strand, and one spawned
// from that one on a strand of that: a ticker waited on there takes its timer's context from the
// executor as it is, whatever it wraps.
asio::awaitable<int> ticks_between_messages() {
  Channel<int> inbox(1);
  Interval ticker(1ms, Clock::now() + 1ms);
  int ticks = 0;
  for (int i = 0; i < 20; ++i) {
    if (i % 3 == 0) (void)inbox.try_send(i);  // now and then a message wins over the tick
    const auto arm = co_await next_of(inbox, ticker);
    if (arm == 2) co_return -1;
    if (arm == 1) ++ticks;
  }
  co_return ticks;
}

// Waits for the ticks `depth` spawns below the calling task.
asio::awaitable<int> ticks_spawned_below(int depth) {
  if (depth == 0) co_return co_await ticks_between_messages();
  auto below = spawn(co_await asio::this_coro::executor, ticks_spawned_below(depth - 1));
  auto got = co_await below.join();
  co_return got.value_or(-2);
}

TEST(Interval, TicksInTasksSpawnedFromTasksOnTwoWorkers) {
  for (int depth = 0; depth <= 3; ++depth) {
    SCOPED_TRACE(depth);
    Runtime runtime(RuntimeOptions{.name = "nested", .worker_threads = 2});
    auto top = runtime.spawn(ticks_spawned_below(depth));
    LocalSet joiner;
    auto got = joiner.block_on(top.join());
    ASSERT_TRUE(got.has_value());
    EXPECT_GT(got->value_or(0), 0);
  }
}

}  // namespace
}  // namespace vexa::runtime
