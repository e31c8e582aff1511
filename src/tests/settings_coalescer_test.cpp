#include "src/setup/settings_coalescers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "libs/runtime/runtime.h"

namespace vexa::app {
namespace {

using namespace std::chrono_literals;

// Ten quick changes while the service queue is full: the coalescer pushes at most twice, and the
// last message carries the settings as they were after the last change.
TEST(SettingsCoalescer, ABurstWhileTheQueueIsFullCostsAtMostTwoMessagesEndingWithTheLatest) {
  runtime::Runtime rt(runtime::RuntimeOptions{"coalescer-test", 2, {}});
  auto [queue_tx, queue_rx] = runtime::make_channel<ipc::ClientMessage>(1);
  ASSERT_TRUE(queue_tx.try_send(ipc::ClientMessage(ipc::client::KeepAlive{})).has_value());  // full
  auto [signal, watcher] = runtime::make_watch<bool>(false);
  std::atomic<int> edits{0};
  std::atomic<int> builds{0};
  runtime::CancellationToken token;
  auto task = rt.spawn(settings_coalescer(
      "service_control", watcher,
      [&] {
        ++builds;
        return ipc::ClientMessage(ipc::client::BackgroundService{edits.load() == 10});
      },
      queue_tx, token));
  for (int i = 0; i < 10; ++i) {
    ++edits;
    ASSERT_TRUE(signal.send(true).has_value());
  }
  while (builds.load() == 0) std::this_thread::yield();
  std::vector<ipc::ClientMessage> received;
  const auto until = std::chrono::steady_clock::now() + 10s;
  // The pre-filled message, then what the coalescer pushed; its last push carries the tenth edit.
  while (std::chrono::steady_clock::now() < until) {
    if (auto got = queue_rx.try_recv()) {
      received.push_back(std::move(*got));
      const auto* last = std::get_if<ipc::client::BackgroundService>(&received.back());
      if (last != nullptr && last->enabled) break;
    } else {
      std::this_thread::yield();
    }
  }
  ASSERT_GE(received.size(), 2u);
  EXPECT_LE(received.size(), 3u);
  EXPECT_LE(builds.load(), 2);
  EXPECT_TRUE(std::get<ipc::client::BackgroundService>(received.back()).enabled);
  token.cancel();
  while (!task.is_finished()) std::this_thread::yield();
}

TEST(SettingsCoalescer, EndsWhenItsSignalCloses) {
  runtime::Runtime rt(runtime::RuntimeOptions{"coalescer-test", 1, {}});
  auto [queue_tx, queue_rx] = runtime::make_channel<ipc::ClientMessage>(4);
  auto watched = runtime::make_watch<bool>(false);
  auto task = rt.spawn(settings_coalescer(
      "tracked_process_keys", std::move(watched.second), [] { return ipc::ClientMessage(ipc::client::KeepAlive{}); },
      queue_tx, runtime::CancellationToken{}));
  { auto closing = std::move(watched.first); }
  while (!task.is_finished()) std::this_thread::yield();
  EXPECT_FALSE(queue_rx.try_recv().has_value());
}

}  // namespace
}  // namespace vexa::app
