/*
 * Runs select over channels, notifications, cancellation tokens, timers and coroutines, and checks
 * both which event wins and what the losers keep. The result is a variant: its index is the
 * position of the winning event and its value is what that event gave. A losing source must still
 * hold its item or permit, and a losing coroutine must be gone by the time select returns. Where a
 * test needs another task to be parked first, it yields with a post.
 */
#include "libs/runtime/select.h"

#include <array>
#include <chrono>
#include <variant>

#include <gtest/gtest.h>

#include "libs/runtime/cancellation.h"
#include "libs/runtime/channel.h"
#include "libs/runtime/notify.h"
#include "libs/runtime/task.h"
#include "libs/runtime/tests/concurrency_support.h"
#include "libs/runtime/timer.h"

namespace vexa::runtime {
namespace {

using namespace std::chrono_literals;
using testing::run_local;

// An event that is always ready.
struct Ready {
  using result_type = int;
  int value;
  // Gives a value on each call and never keeps the parker, so forget() has nothing to undo.
  std::optional<int> poll(const std::shared_ptr<detail::Parker>&) { return value; }
  void forget(detail::Parker&) {}
};

TEST(Select, PrefersNoReadyEventOverManyRounds) {
  constexpr int kRounds = 30000;
  const auto wins = run_local([]() -> asio::awaitable<std::array<int, 3>> {
    std::array<int, 3> wins{};
    for (int i = 0; i < kRounds; ++i) {
      auto got = co_await select(Ready{0}, Ready{1}, Ready{2});
      ++wins[got.index()];
    }
    co_return wins;
  }());
  // Each should win a third; the bounds are over ten standard deviations wide.
  for (int w : wins) {
    // The mean is 10000 and the standard deviation about 82 (the root of 30000 * 1/3 * 2/3), so a
    // fair choice stays well inside 9000 to 11000.
    EXPECT_GT(w, kRounds / 3 - 1000);
    EXPECT_LT(w, kRounds / 3 + 1000);
  }
}

TEST(Select, TwoBusyChannelsAreServedEvenly) {
  constexpr int kRounds = 4000;
  const auto wins = run_local([]() -> asio::awaitable<std::array<int, 2>> {
    // Each channel starts with 4000 items and the 4000 rounds take one item each, so neither runs
    // empty early and both are ready in every round.
    Channel<int> a(kRounds);
    Channel<int> b(kRounds);
    for (int i = 0; i < kRounds; ++i) {
      EXPECT_TRUE(a.try_send(i));
      EXPECT_TRUE(b.try_send(i));
    }
    std::array<int, 2> wins{};
    for (int i = 0; i < kRounds; ++i) {
      auto got = co_await select(a.on_recv(), b.on_recv());
      ++wins[got.index()];
    }
    // Only the winner took an item.
    EXPECT_EQ(a.size() + b.size(), static_cast<std::size_t>(kRounds));
    co_return wins;
  }());
  // The wins add up to 4000, so requiring more than 1600 on each side also keeps the other below
  // 2400.
  EXPECT_GT(wins[0], kRounds / 2 - 400);
  EXPECT_GT(wins[1], kRounds / 2 - 400);
}

TEST(Select, LosingEventsConsumeNothing) {
  run_local([]() -> asio::awaitable<void> {
    Channel<int> a(1);
    Notify notify;
    EXPECT_TRUE(a.try_send(7));
    notify.notify_one();
    // Both events are ready and either may win, so each branch checks that the loser kept what it
    // had.
    auto got = co_await select(a.on_recv(), notify.on_notified());
    if (got.index() == 0) {
      EXPECT_EQ(std::get<0>(got), 7);
      // The permit is still there.
      auto again = co_await with_timeout(1s, notify.on_notified());
      EXPECT_TRUE(again.has_value());
    } else {
      EXPECT_EQ(a.try_recv().value(), 7);
    }
  }());
}

TEST(Select, WakesForAnEventThatBecomesReadyLater) {
  run_local([]() -> asio::awaitable<void> {
    CancellationToken stop;
    Channel<int> inbox(4);
    // The channel is passed as a parameter, not captured: the lambda object is gone after this
    // statement, while parameters live in the coroutine's frame. The copy refers to the same queue
    // as `inbox`.
    auto sender = spawn(co_await asio::this_coro::executor, [](Channel<int> ch) -> asio::awaitable<void> {
      co_await sleep(2ms);
      (void)co_await ch.send(42);
    }(inbox));
    auto got = co_await select(stop.on_cancelled(), inbox.on_recv());
    EXPECT_EQ(got.index(), 1u);
    EXPECT_EQ(std::get<1>(got), std::optional<int>(42));
    EXPECT_TRUE((co_await sender.join()).has_value());
  }());
}

TEST(Select, WakesWhenAnotherThreadFiresTheEvent) {
  run_local([]() -> asio::awaitable<void> {
    CancellationToken stop;
    Notify never;
    // The thread cancels through its own copy of the token, which shares its state with `stop`.
    // The jthread joins when it goes out of scope.
    std::jthread canceller([stop] {
      std::this_thread::sleep_for(2ms);
      stop.cancel();
    });
    auto got = co_await select(never.on_notified(), stop.on_cancelled());
    EXPECT_EQ(got.index(), 1u);
  }());
}

// A consumer that parks on every pass and a producer that fills a one-item channel behind it.
asio::awaitable<int> consume(Channel<int> inbox, int count) {
  CancellationToken stop;
  int sum = 0;
  // Counts rounds, not items. Nothing cancels `stop`, so each round takes one item and the sum is
  // complete.
  for (int i = 0; i < count; ++i) {
    auto got = co_await select(stop.on_cancelled(), inbox.on_recv());
    if (got.index() == 1 && std::get<1>(got)) sum += *std::get<1>(got);
  }
  co_return sum;
}

TEST(Select, AWaitInALoopParksOnTheSameParker) {
  run_local([]() -> asio::awaitable<void> {
    Channel<int> inbox(1);
    constexpr int kRounds = 200;
    // The counter keeps running across tests, so only the difference from here on is meaningful.
    const std::uint64_t before = detail::Parker::made();
    auto consumer = spawn(co_await asio::this_coro::executor, consume(inbox, kRounds));
    for (int i = 1; i <= kRounds; ++i) EXPECT_TRUE(co_await inbox.send(i));
    auto sum = co_await consumer.join();
    // 1 + 2 + ... + 200 is 20100; a failed join would give 0.
    EXPECT_EQ(sum.value_or(0), kRounds * (kRounds + 1) / 2);
    // The consumer's select, the producer's send and the join: each made its parker at most once.
    EXPECT_LE(detail::Parker::made() - before, 3u);
  }());
}

TEST(Select, AnAbortedWaitLeavesItsThreadAParkerThatStillWakes) {
  run_local([]() -> asio::awaitable<void> {
    auto executor = co_await asio::this_coro::executor;
    Channel<int> inbox(1);
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(round);
      // Both tasks of a round hold a reference to this, so both are joined before the round ends.
      Notify never;
      auto parked = spawn(executor, [](Notify& n, Channel<int> ch) -> asio::awaitable<void> {
        (void)co_await select(n.on_notified(), ch.on_recv());
      }(never, inbox));
      co_await asio::post(executor, asio::use_awaitable);  // the task is parked now
      parked.abort();
      auto ended = co_await parked.join();
      EXPECT_TRUE(!ended.has_value() && ended.error().is_cancelled());

      // The next wait on this thread parks on the parker the aborted one handed back.
      auto waiter = spawn(executor, [](Notify& n, Channel<int> ch) -> asio::awaitable<std::optional<int>> {
        auto got = co_await select(n.on_notified(), ch.on_recv());
        co_return got.index() == 1 ? std::get<1>(got) : std::nullopt;
      }(never, inbox));
      co_await asio::post(executor, asio::use_awaitable);
      // If the aborted wait were still registered with the channel, this item could wake it
      // instead of the new waiter.
      EXPECT_TRUE(co_await inbox.send(round));
      auto got = co_await waiter.join();
      // A failed join becomes an empty optional, which never equals the round number.
      EXPECT_EQ(got.value_or(std::nullopt), std::optional<int>(round));
    }
  }());
}

TEST(Select, LosingAwaitableIsCancelledAndEndedBeforeSelectReturns) {
  run_local([]() -> asio::awaitable<void> {
    // The work holds `alive`; once its frame is gone (whether or not it got to run) so is `alive`.
    auto alive = std::make_shared<int>(0);
    std::weak_ptr<int> watch = alive;
    // The pointer is a parameter so that the coroutine's frame owns it. The test moves its own
    // copy in, which leaves the frame as the last owner and lets `watch` tell when it is
    // destroyed.
    auto slow = [](std::shared_ptr<int> alive) -> asio::awaitable<int> {
      co_await sleep(10s);
      co_return *alive;
    };
    auto got = co_await select(on_complete(slow(std::move(alive))), after(1ms));
    EXPECT_EQ(got.index(), 1u);
    EXPECT_TRUE(watch.expired());
  }());
}

TEST(Select, WinningAwaitableGivesItsValue) {
  run_local([]() -> asio::awaitable<void> {
    auto quick = []() -> asio::awaitable<int> { co_return 5; };
    CancellationToken stop;
    auto got = co_await select(stop.on_cancelled(), on_complete(quick()));
    EXPECT_EQ(got.index(), 1u);
    // EXPECT_EQ does not stop the test, and std::get would throw on the wrong alternative.
    if (got.index() == 1) {
      EXPECT_EQ(std::get<1>(got), 5);
    }
  }());
}

TEST(When, ADisarmedEventNeverWinsAndConsumesNothing) {
  run_local([]() -> asio::awaitable<void> {
    Channel<int> inbox(1);
    Notify notify;
    EXPECT_TRUE(inbox.try_send(7));
    // Both sources are ready each time. If the disarmed one still took part in a fair choice, it
    // would almost surely win at least once in 50 rounds.
    for (int round = 0; round < 50; ++round) {
      notify.notify_one();
      auto got = co_await select(when(false, inbox.on_recv()), when(true, notify.on_notified()));
      EXPECT_EQ(got.index(), 1u);
    }
    EXPECT_EQ(inbox.size(), 1u);
    auto armed = co_await select(when(true, inbox.on_recv()));
    EXPECT_EQ(std::get<0>(armed), std::optional<int>(7));
  }());
}

TEST(When, ADisarmedClosedChannelDoesNotWakeTheSelect) {
  run_local([]() -> asio::awaitable<void> {
    Channel<int> closed(1);
    closed.close();
    ManualClock clock;
    // The armed timer is due at once, so the select ends without the manual clock being moved.
    auto got = co_await select(when(false, closed.on_recv()), clock.after(0s));
    EXPECT_EQ(got.index(), 1u);
  }());
}

TEST(When, ADisarmedAwaitableIsNeverStarted) {
  run_local([]() -> asio::awaitable<void> {
    bool started = false;
    auto work = [](bool& flag) -> asio::awaitable<int> {
      flag = true;
      co_return 1;
    };
    Notify notify;
    notify.notify_one();
    // Calling work() only creates the coroutine; asio runs its body once it is awaited or spawned,
    // so the flag shows whether select started it.
    auto got = co_await select(notify.on_notified(), when(false, on_complete(work(started))));
    EXPECT_EQ(got.index(), 0u);
    EXPECT_FALSE(started);
    auto armed = co_await select(when(true, on_complete(work(started))));
    EXPECT_EQ(std::get<0>(armed), 1);
    EXPECT_TRUE(started);
  }());
}

}  // namespace
}  // namespace vexa::runtime
