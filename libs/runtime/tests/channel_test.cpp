/*
 * Checks the channel's delivery rules: a bounded queue, waiting sends and receives, and an end
 * that depends on which senders and receivers still exist. Closing stops new sends but leaves
 * queued items to be received, and only then does a receiver see the end. The tests drop an end by
 * moving it into a short-lived local. Most run on one local executor; the last one uses a runtime
 * with four workers and checks the whole set of delivered items.
 */
#include "libs/runtime/channel.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libs/runtime/runtime.h"
#include "libs/runtime/task.h"
#include "libs/runtime/tests/concurrency_support.h"
#include "libs/runtime/timer.h"

namespace vexa::runtime {
namespace {

using namespace std::chrono_literals;
using testing::run_local;

TEST(Channel, TrySendReportsFullThenClosedAndKeepsTheValue) {
  auto [tx, rx] = make_channel<std::string>(2);
  EXPECT_TRUE(tx.try_send(std::string("a")));
  EXPECT_TRUE(tx.try_send(std::string("b")));

  std::string third = "c";
  // std::move is only a cast, so a failed try_send can leave the string untouched. The second
  // attempt below relies on that.
  auto full = tx.try_send(std::move(third));
  ASSERT_FALSE(full.has_value());
  EXPECT_EQ(full.error(), TrySendError::Full);
  EXPECT_EQ(third, "c");  // still the caller's, to log or answer with

  rx.close();
  auto closed = tx.try_send(std::move(third));
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error(), TrySendError::Closed);
  EXPECT_EQ(third, "c");

  // Items queued before the close are still delivered, then the end.
  EXPECT_EQ(rx.try_recv().value(), "a");
  EXPECT_EQ(rx.try_recv().value(), "b");
  EXPECT_EQ(rx.try_recv().error(), TryRecvError::Closed);
}

TEST(Channel, EmptyOpenChannelReportsEmpty) {
  auto [tx, rx] = make_channel<int>(1);
  EXPECT_EQ(rx.try_recv().error(), TryRecvError::Empty);
}

TEST(Channel, ClosesWhenTheLastSenderGoes) {
  run_local([]() -> asio::awaitable<void> {
    auto [tx, rx] = make_channel<int>(4);
    // A copy counts as a sender of its own, so the channel stays open after `first` is destroyed
    // and closes only when `second` goes too.
    std::optional<Sender<int>> second(tx);
    {
      Sender<int> first = std::move(tx);
      EXPECT_TRUE(first.try_send(1));
    }
    EXPECT_FALSE(rx.is_closed());
    EXPECT_TRUE(second->try_send(2));
    second.reset();
    EXPECT_TRUE(rx.is_closed());
    // is_closed is already true here, yet both queued items arrive before the nullopt.
    EXPECT_EQ(co_await rx.recv(), std::optional<int>(1));
    EXPECT_EQ(co_await rx.recv(), std::optional<int>(2));
    EXPECT_EQ(co_await rx.recv(), std::nullopt);
  }());
}

TEST(Channel, WaitingReceiverSeesTheEndWhenTheLastSenderGoes) {
  run_local([]() -> asio::awaitable<void> {
    auto [tx, rx] = make_channel<int>(4);
    // The coroutine takes its own Receiver by value, because the lambda object is gone once this
    // statement ends.
    auto actor = spawn(co_await asio::this_coro::executor, [](Receiver<int> inbox) -> asio::awaitable<int> {
      int handled = 0;
      while (auto item = co_await inbox.recv()) handled += *item;
      co_return handled;
    }(rx));
    // Lets the actor reach recv on the empty channel, so that the send and the close meet a
    // receiver that is already waiting.
    co_await sleep(1ms);
    (void)co_await tx.send(5);
    { auto gone = std::move(tx); }
    auto result = co_await actor.join();
    EXPECT_EQ(result.value(), 5);
  }());
}

TEST(Channel, SendFailsWhenEveryReceiverIsGone) {
  run_local([]() -> asio::awaitable<void> {
    auto [tx, rx] = make_channel<int>(1);
    EXPECT_TRUE(tx.try_send(1));  // now full: the send below would wait
    auto pending = spawn(co_await asio::this_coro::executor, tx.send(2));
    co_await sleep(1ms);
    EXPECT_FALSE(pending.is_finished());
    { auto gone = std::move(rx); }
    // Two results are nested: the outer one says that the task ended normally, the inner one that
    // the send failed. A closed channel is thus an ordinary return value and no panic.
    auto sent = co_await pending.join();
    EXPECT_FALSE(sent.value().has_value());
  }());
}

TEST(Channel, SendWaitsForRoom) {
  run_local([]() -> asio::awaitable<void> {
    Channel<int> ch(1);
    EXPECT_TRUE(ch.try_send(1));
    auto pending = spawn(co_await asio::this_coro::executor, ch.send(2));
    co_await sleep(2ms);
    EXPECT_FALSE(pending.is_finished());
    // Taking 1 frees the only slot, which lets the pending send finish and leaves 2 for the drain
    // below.
    EXPECT_EQ(co_await ch.recv(), std::optional<int>(1));
    EXPECT_TRUE((co_await pending.join()).value().has_value());
    EXPECT_EQ(ch.drain(), std::vector<int>{2});
  }());
}

TEST(Channel, DrainTakesEverythingQueued) {
  Channel<int> ch(8);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(ch.try_send(i));
  EXPECT_EQ(ch.drain(), (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(ch.size(), 0u);
  EXPECT_EQ(ch.try_recv().error(), TryRecvError::Empty);
}

TEST(Channel, ManyProducersAndConsumersDeliverEachItemExactlyOnce) {
  constexpr int kProducers = 4;
  constexpr int kConsumers = 4;
  constexpr int kPerProducer = 2000;
  Runtime runtime(RuntimeOptions{.name = "mpmc", .worker_threads = 4});

  // With room for 16 of the 8000 items, senders can find the channel full and receivers can find
  // it empty, so both kinds of waiting are exercised.
  auto [tx, rx] = make_channel<int>(16);
  std::vector<TaskHandle<std::vector<int>>> consumers;
  for (int c = 0; c < kConsumers; ++c) {
    consumers.push_back(runtime.spawn([](Receiver<int> inbox) -> asio::awaitable<std::vector<int>> {
      // The loop ends only when the queue is empty and no sender is left, so a leftover Sender in
      // the test body would keep the consumers waiting forever.
      std::vector<int> got;
      while (auto item = co_await inbox.recv()) got.push_back(*item);
      co_return got;
    }(rx)));
  }
  { auto gone = std::move(rx); }
  std::vector<TaskHandle<void>> producers;
  for (int p = 0; p < kProducers; ++p) {
    // The bases are 0, 2000, 4000 and 6000, so the producers' ranges do not overlap and together
    // cover 0 to 7999.
    producers.push_back(runtime.spawn([](Sender<int> out, int base) -> asio::awaitable<void> {
      for (int i = 0; i < kPerProducer; ++i) {
        auto sent = co_await out.send(base + i);
        // The exception ends the task as a panic, which the join of this producer then shows as a
        // missing value.
        if (!sent) throw std::runtime_error("channel closed early");
      }
    }(tx, p * kPerProducer)));
  }
  { auto gone = std::move(tx); }  // only the producers' copies remain

  LocalSet joiner;
  // Handles are move-only, so the vectors are moved into the coroutine's parameters, where they
  // live until it ends.
  auto all =
      joiner.block_on([](std::vector<TaskHandle<void>> producers,
                         std::vector<TaskHandle<std::vector<int>>> consumers) -> asio::awaitable<std::vector<int>> {
        for (auto& p : producers) EXPECT_TRUE((co_await p.join()).has_value());
        std::vector<int> all;
        for (auto& c : consumers) {
          auto got = co_await c.join();
          EXPECT_TRUE(got.has_value());
          if (got) all.insert(all.end(), got->begin(), got->end());
        }
        co_return all;
      }(std::move(producers), std::move(consumers)));
  ASSERT_TRUE(all.has_value()) << all.error().text;
  // Arrival order across consumers is not fixed, so the items are sorted before the comparison.
  std::sort(all->begin(), all->end());
  ASSERT_EQ(all->size(), static_cast<std::size_t>(kProducers * kPerProducer));
  // The size alone would miss a lost item hidden by a duplicate: without 5 but with 6 twice there
  // are still 8000 items, yet index 5 holds 6.
  for (int i = 0; i < kProducers * kPerProducer; ++i) ASSERT_EQ((*all)[i], i);
}

}  // namespace
}  // namespace vexa::runtime
