// The keep-alive task on a manual clock: each advance by the period is one tick.
#include "service/vexa-service/src/main/keep_alive.h"

#include <gtest/gtest.h>

#include "libs/runtime/local_set.h"
#include "libs/runtime/runtime.h"

namespace vexa::service {
namespace {

using namespace std::chrono_literals;

constexpr auto kWait = 10s;  // bound of every wait for something that must happen

struct Fixture {
  runtime::Runtime rt{runtime::RuntimeOptions{"keep-alive-test", 2}};
  runtime::CancellationToken shutdown;
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  std::pair<runtime::WatchSender<bool>, runtime::WatchReceiver<bool>> connected = runtime::make_watch(false);
  std::pair<runtime::Sender<OutboundFrame>, runtime::Receiver<OutboundFrame>> loopback =
      runtime::make_channel<OutboundFrame>(kLoopbackQueueCapacity);

  runtime::TaskHandle<void> start() {
    return rt.spawn(keep_alive_task(shutdown, connected.first.subscribe(), loopback.first, kKeepAlivePeriod, clock));
  }
  // Waits until the task has handled every tick that fell due and waits for the next one.
  void settled() {
    auto waiting = runtime::with_timeout(kWait, clock->on_waiting(1));
    auto got = runtime::LocalSet().block_on(std::move(waiting));
    ASSERT_TRUE(got && got->has_value()) << "the task did not wait for its next tick";
  }
  // Moves the clock on by `ticks` periods once the task waits, and waits until it has handled them.
  void tick(int ticks = 1) {
    settled();
    clock->advance(kKeepAlivePeriod * ticks);
    settled();
  }
};

TEST(KeepAlive, SendsNothingWhileNoClientIsConnected) {
  Fixture f;
  auto task = f.start();
  f.tick(5);
  EXPECT_EQ(f.loopback.second.size(), 0u);
  f.shutdown.cancel();
  EXPECT_TRUE(runtime::LocalSet().block_on(task.join()).has_value());
}

TEST(KeepAlive, SendsTheSingleByteSixPerTickWhileConnectedAndStopsOnDisconnect) {
  Fixture f;
  f.connected.first.set(true);
  auto task = f.start();
  f.tick(2);  // the tick due at start and two more
  ASSERT_EQ(f.loopback.second.size(), 3u);
  auto frame = f.loopback.second.try_recv().value();
  EXPECT_EQ(frame, (std::vector<std::uint8_t>{6}));

  f.connected.first.set(false);
  f.tick();  // may race the change and send once more
  (void)f.loopback.second.drain();
  f.tick(3);
  EXPECT_EQ(f.loopback.second.size(), 0u);
  f.shutdown.cancel();
  EXPECT_TRUE(runtime::LocalSet().block_on(task.join()).has_value());
}

TEST(KeepAlive, EndsWhenTheFlagsWriterOrTheQueuesReceiverIsGone) {
  {
    Fixture f;
    auto task = f.start();
    { auto writer = std::move(f.connected.first); }
    EXPECT_TRUE(runtime::LocalSet().block_on(task.join()).has_value());
  }
  {
    Fixture f;
    f.connected.first.set(true);
    auto task = f.start();
    // The tick due at start is sent; the receiver goes while the task waits for the next, which
    // finds it gone. (Dropped straight after the start, it could go before or after that first
    // send: after it, the task would wait for a tick the clock never brings.)
    f.settled();
    { auto receiver = std::move(f.loopback.second); }
    f.clock->advance(kKeepAlivePeriod);
    EXPECT_TRUE(runtime::LocalSet().block_on(task.join()).has_value());
  }
}

}  // namespace
}  // namespace vexa::service
