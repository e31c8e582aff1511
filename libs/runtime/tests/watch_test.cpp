#include "libs/runtime/watch.h"

#include <chrono>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "libs/runtime/task.h"
#include "libs/runtime/tests/concurrency_support.h"
#include "libs/runtime/timer.h"

namespace vexa::runtime {
namespace {

using namespace std::chrono_literals;
using testing::run_local;

TEST(Watch, SettingAnEqualValueStillWakesEveryReceiver) {
  run_local([]() -> asio::awaitable<void> {
    auto [sleeping_tx, first] = make_watch(false);
    auto second = sleeping_tx.subscribe();
    sleeping_tx.set(true);
    EXPECT_TRUE((co_await first.changed()).has_value());
    EXPECT_TRUE((co_await second.changed()).has_value());

    auto waiter = spawn(co_await asio::this_coro::executor, [](WatchReceiver<bool> rx) -> asio::awaitable<bool> {
      auto changed = co_await rx.changed();
      EXPECT_TRUE(changed.has_value());
      co_return rx.get();
    }(first));
    co_await sleep(1ms);
    EXPECT_FALSE(waiter.is_finished());
    sleeping_tx.set(true);  // a second suspend: same value, still news
    EXPECT_TRUE((co_await waiter.join()).value());
    EXPECT_TRUE((co_await with_timeout(1s, second.changed())).has_value());
  }());
}

TEST(Watch, ReceiverStartsWithTheCurrentVersionSeen) {
  auto [tx, rx] = make_watch(std::string("a"));
  EXPECT_FALSE(rx.has_changed());
  tx.set("b");
  auto late = tx.subscribe();
  EXPECT_TRUE(rx.has_changed());
  EXPECT_FALSE(late.has_changed());
  EXPECT_EQ(late.get(), "b");
  EXPECT_EQ(rx.get_and_mark_seen(), "b");
  EXPECT_FALSE(rx.has_changed());
}

TEST(Watch, ReceiverSeesOnlyTheLatestOfSeveralValues) {
  run_local([]() -> asio::awaitable<void> {
    auto [tx, rx] = make_watch(0);
    tx.set(1);
    tx.set(2);
    tx.set(3);
    EXPECT_TRUE((co_await rx.changed()).has_value());
    EXPECT_EQ(*rx.borrow(), 3);
    EXPECT_FALSE(rx.has_changed());
  }());
}

TEST(Watch, ChangedReportsTheEndOnlyAfterTheLastUnseenValue) {
  run_local([]() -> asio::awaitable<void> {
    auto [tx, rx] = make_watch(0);
    std::optional<WatchSender<int>> writer(std::move(tx));
    auto copy = *writer;
    writer->set(1);
    writer.reset();
    EXPECT_TRUE((co_await rx.changed()).has_value());  // a copy of the writer remains
    copy.set(2);
    { auto gone = std::move(copy); }
    EXPECT_TRUE((co_await rx.changed()).has_value());  // the last value is still delivered
    EXPECT_EQ(rx.get(), 2);
    EXPECT_FALSE((co_await rx.changed()).has_value());
  }());
}

TEST(Watch, WaitingReceiverLearnsThatTheWriterIsGone) {
  run_local([]() -> asio::awaitable<void> {
    auto [tx, rx] = make_watch(0);
    auto waiter = spawn(co_await asio::this_coro::executor, [](WatchReceiver<int> rx) -> asio::awaitable<bool> {
      co_return (co_await rx.changed()).has_value();
    }(rx));
    co_await sleep(1ms);
    { auto gone = std::move(tx); }
    EXPECT_FALSE((co_await waiter.join()).value());
  }());
}

TEST(Watch, WriterPublishesWithoutReceiversAndIsTold) {
  auto [tx, rx] = make_watch(false);
  { auto dropped = std::move(rx); }
  EXPECT_EQ(tx.receiver_count(), 0u);
  EXPECT_FALSE(tx.send(true).has_value());
  auto later = tx.subscribe();
  EXPECT_TRUE(later.get());
  EXPECT_TRUE(tx.send(false).has_value());
}

TEST(Watch, SendIfModifiedPublishesOnlyRealChanges) {
  auto [tx, rx] = make_watch(std::map<int, std::string>{});
  const bool unchanged = tx.send_if_modified([](auto& games) { return games.erase(7) > 0; });
  EXPECT_FALSE(unchanged);
  EXPECT_FALSE(rx.has_changed());
  const bool added = tx.send_if_modified([](auto& games) { return games.emplace(7, "quake3").second; });
  EXPECT_TRUE(added);
  EXPECT_TRUE(rx.has_changed());
  tx.modify([](auto& games) { games[8] = "newworld"; });
  EXPECT_EQ(rx.get_and_mark_seen().size(), 2u);
}

}  // namespace
}  // namespace vexa::runtime
