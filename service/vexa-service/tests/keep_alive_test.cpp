#include "service/vexa-service/src/main/keep_alive.h"

#include <gtest/gtest.h>

#include "libs/runtime/local_set.h"
#include "libs/runtime/runtime.h"

namespace vexa::service {
namespace {

using namespace std::chrono_literals;

struct Fixture {
  runtime::Runtime rt{runtime::RuntimeOptions{"keep-alive-test", 2}};
  runtime::CancellationToken shutdown;
  std::pair<runtime::WatchSender<bool>, runtime::WatchReceiver<bool>> connected = runtime::make_watch(false);
  std::pair<runtime::Sender<OutboundFrame>, runtime::Receiver<OutboundFrame>> loopback =
      runtime::make_channel<OutboundFrame>(kLoopbackCapacity);

  runtime::TaskHandle<void> start(std::chrono::milliseconds period) {
    return rt.spawn(keep_alive_task(shutdown, connected.first.subscribe(), loopback.first, period));
  }
  // Waits (bounded) until `n` frames are queued.
  bool wait_for_frames(std::size_t n) {
    for (int i = 0; i < 2000 && loopback.second.size() < n; ++i) std::this_thread::sleep_for(1ms);
    return loopback.second.size() >= n;
  }
};

TEST(KeepAlive, SendsNothingWhileNoClientIsConnected) {
  Fixture f;
  auto task = f.start(1ms);
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(f.loopback.second.size(), 0u);
  f.shutdown.cancel();
  EXPECT_TRUE(runtime::LocalSet().block_on(task.join()).has_value());
}

TEST(KeepAlive, SendsTheSingleByteSixPerTickWhileConnectedAndStopsOnDisconnect) {
  Fixture f;
  auto task = f.start(1ms);
  f.connected.first.set(true);
  ASSERT_TRUE(f.wait_for_frames(3));
  auto frame = f.loopback.second.try_recv().value();
  EXPECT_EQ(frame, (std::vector<std::uint8_t>{6}));
  f.connected.first.set(false);
  std::this_thread::sleep_for(10ms);
  (void)f.loopback.second.drain();
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(f.loopback.second.size(), 0u);
  f.shutdown.cancel();
  EXPECT_TRUE(runtime::LocalSet().block_on(task.join()).has_value());
}

TEST(KeepAlive, EndsWhenTheFlagsWriterOrTheQueuesReceiverIsGone) {
  {
    Fixture f;
    auto task = f.start(1ms);
    { auto writer = std::move(f.connected.first); }
    EXPECT_TRUE(runtime::LocalSet().block_on(task.join()).has_value());
  }
  {
    Fixture f;
    auto task = f.start(1ms);
    f.connected.first.set(true);
    { auto receiver = std::move(f.loopback.second); }
    EXPECT_TRUE(runtime::LocalSet().block_on(task.join()).has_value());
  }
}

}  // namespace
}  // namespace vexa::service
