/*
 * Checks how cancellation spreads through a tree of CancellationTokens and reaches both callbacks
 * and waiting coroutines. Cancelling moves from parent to child only, copies act as one token, and
 * a callback runs at most once, during its lifetime.
 */
#include "libs/runtime/cancellation.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "libs/runtime/task.h"
#include "libs/runtime/tests/concurrency_support.h"
#include "libs/runtime/timer.h"

namespace vexa::runtime {
namespace {

using namespace std::chrono_literals;
using testing::run_local;

TEST(CancellationToken, ParentCancelsItsDescendantsButNotTheReverse) {
  CancellationToken service;
  auto connection = service.child();
  auto request = connection.child();
  auto sibling = service.child();

  // Cancels from the leaf upwards, so that each step can show that the levels above it are still
  // untouched.
  request.cancel();
  EXPECT_TRUE(request.is_cancelled());
  EXPECT_FALSE(connection.is_cancelled());
  EXPECT_FALSE(service.is_cancelled());

  connection.cancel();
  EXPECT_FALSE(service.is_cancelled());
  EXPECT_FALSE(sibling.is_cancelled());

  service.cancel();
  EXPECT_TRUE(sibling.is_cancelled());
}

TEST(CancellationToken, ChildOfACancelledTokenStartsCancelled) {
  CancellationToken parent;
  parent.cancel();
  EXPECT_TRUE(parent.child().is_cancelled());
}

TEST(CancellationToken, CopiesShareOneState) {
  CancellationToken a;
  CancellationToken b = a;
  b.cancel();
  EXPECT_TRUE(a.is_cancelled());
}

TEST(CancellationToken, CancelIsIdempotentAndRunsEachCallbackOnce) {
  CancellationToken token;
  int runs = 0;
  CancelCallback callback(token.stop_token(), [&] { ++runs; });
  token.cancel();
  token.cancel();
  // This child is born cancelled, and cancelling it must not run the parent's callback again.
  token.child().cancel();
  EXPECT_EQ(runs, 1);
  int late = 0;
  // Registering on a token that is already cancelled runs the callback inside the constructor, so
  // `late` is 1 by the next line.
  CancelCallback at_once(token.stop_token(), [&] { ++late; });
  EXPECT_EQ(late, 1);
}

TEST(CancellationToken, DroppedCallbackDoesNotRun) {
  CancellationToken token;
  int runs = 0;
  {
    // The callback is unregistered when it leaves this scope, before the token is cancelled.
    CancelCallback callback(token.stop_token(), [&] { ++runs; });
  }
  token.cancel();
  EXPECT_EQ(runs, 0);
}

TEST(CancellationToken, WaitersOfAChildWakeWhenTheParentIsCancelledFromAnotherThread) {
  run_local([]() -> asio::awaitable<void> {
    CancellationToken service;
    auto ex = co_await asio::this_coro::executor;
    std::vector<TaskHandle<void>> waiters;
    // The child token is a temporary that is gone after this statement, so the wait must work
    // without it.
    for (int i = 0; i < 3; ++i) waiters.push_back(spawn(ex, service.child().cancelled()));
    // The thread holds its own copy of the token, which shares the state. The pause gives the
    // waiters time to suspend, but the expectations hold in either order, since a late waiter
    // finds its token cancelled.
    std::jthread control_handler([service] {
      std::this_thread::sleep_for(1ms);
      service.cancel();
    });
    for (auto& w : waiters) EXPECT_TRUE((co_await w.join()).has_value());
  }());
}

TEST(CancellationToken, ParentOutlivesManyDroppedChildren) {
  CancellationToken service;
  // A parent that kept plain pointers to its children would be left with 10000 dangling ones here.
  for (int i = 0; i < 10000; ++i) {
    auto child = service.child();
    (void)child;
  }
  service.cancel();  // must not touch the dropped children
  EXPECT_TRUE(service.is_cancelled());
}

}  // namespace
}  // namespace vexa::runtime
