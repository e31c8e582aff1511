#include "src/commands/state_commands.h"

#include <gtest/gtest.h>

#include "libs/runtime/runtime.h"
#include "src/state/shared_state.h"
#include "src/tests/auth_support.h"

namespace vexa::app {
namespace {

// A request that could not be sent takes its waiter out again: waiters must not pile up while the
// service is away, each woken by a snapshot nobody waits for any more.
TEST(ProcessSnapshotRequest, AFailedRequestLeavesNoWaiterBehind) {
  runtime::Runtime rt(runtime::RuntimeOptions{"snapshot-test", 1, {}});
  auto state = std::make_shared<ProcessSnapshotState>();
  {
    auto [tx, rx] = runtime::make_channel<ipc::ClientMessage>(1);
    { auto gone = std::move(rx); }  // the queue is closed: the request cannot be sent
    for (int i = 0; i < 3; ++i) {
      auto fetched = testing::await_on(rt, fetch_process_snapshot(tx, state, true));
      ASSERT_FALSE(fetched.has_value());
      EXPECT_EQ(fetched.error(), "failed to request process snapshot");
    }
  }
  {
    std::lock_guard lock(state->mu);
    EXPECT_TRUE(state->waiters.empty());
  }

  // A request that is answered is taken out by the delivery.
  auto [tx, rx] = runtime::make_channel<ipc::ClientMessage>(1);
  auto pending = rt.spawn(fetch_process_snapshot(tx, state, true));
  auto request = testing::await_on(rt, rx.recv());
  ASSERT_TRUE(request.has_value());
  state->deliver({{"game.exe", 7, std::nullopt, std::nullopt, std::nullopt}});
  auto answered = testing::await_on(rt, pending.join());
  ASSERT_TRUE(answered.has_value());
  ASSERT_TRUE(answered->has_value()) << answered->error();
  EXPECT_EQ((*answered)->size(), 1u);
  {
    std::lock_guard lock(state->mu);
    EXPECT_TRUE(state->waiters.empty());
  }
  rt.shutdown();
}

}  // namespace
}  // namespace vexa::app
