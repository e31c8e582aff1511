#include "libs/runtime/runtime.h"

#include <atomic>
#include <chrono>
#include <latch>
#include <stop_token>
#include <string>

#include <gtest/gtest.h>
#include <pthread.h>

#include "libs/runtime/cancellation.h"
#include "libs/runtime/channel.h"
#include "libs/runtime/local_set.h"
#include "libs/runtime/named_thread.h"
#include "libs/runtime/notify.h"
#include "libs/runtime/select.h"
#include "libs/runtime/timer.h"

namespace vexa::runtime {
namespace {

using namespace std::chrono_literals;

TEST(Runtime, RunsTasksOnNamedWorkers) {
  Runtime runtime(RuntimeOptions{.name = "svc", .worker_threads = 2});
  EXPECT_EQ(runtime.worker_count(), 2u);
  auto handle = runtime.spawn([]() -> asio::awaitable<std::string> {
    co_await sleep(1ms);
    co_return current_thread_name();
  }());
  LocalSet joiner;
  auto name = joiner.block_on(handle.join());
  ASSERT_TRUE(name.has_value());
  ASSERT_TRUE(name->has_value());
  EXPECT_EQ(name->value().rfind("svc-", 0), 0u);
}

asio::awaitable<void> parked_everywhere(Receiver<int> inbox, CancellationToken stop) {
  Interval ticker(1h);
  co_await ticker.tick();
  auto never = []() -> asio::awaitable<void> {
    Notify n;
    co_await n.notified();
  };
  (void)co_await select(inbox.on_recv(), stop.on_cancelled(), ticker.on_tick(), after(1h), on_complete(never()));
}

TEST(Runtime, ShutdownDropsTasksStillWaitingAndTheirHandlesReportCancelled) {
  auto [tx, rx] = make_channel<int>(1);
  CancellationToken stop;
  TaskHandle<void> parked;
  TaskHandle<int> blocking;
  std::latch started(1);
  {
    Runtime runtime(RuntimeOptions{.name = "svc", .worker_threads = 2, .blocking = {.shutdown_wait = 1ms}});
    parked = runtime.spawn(parked_everywhere(rx, stop));
    blocking = runtime.spawn_blocking([&started] {
      started.count_down();
      std::this_thread::sleep_for(20ms);
      return 1;
    });
    started.wait();
    std::this_thread::sleep_for(2ms);
  }
  // The parked task's frames are gone (ASan checks for leaks) and its handle says why.
  auto result = parked.try_join();
  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(result->has_value());
  EXPECT_TRUE(result->error().is_cancelled());
  // Sources outlive the runtime that waited on them.
  EXPECT_TRUE(tx.try_send(1));
  stop.cancel();
  // The blocking job outlived its bounded wait and still ends on its own.
  while (!blocking.is_finished()) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(blocking.try_join()->value(), 1);
}

TEST(NamedThread, NamesTheThreadAndStopsItOnDestruction) {
  std::string seen_name;
  std::atomic<bool> saw_stop{false};
  {
    NamedThread monitor("network-change-monitor", [&](std::stop_token stop) {
      seen_name = current_thread_name();
      while (!stop.stop_requested()) std::this_thread::sleep_for(100us);
      saw_stop = true;
    });
    EXPECT_EQ(monitor.name(), "network-change-monitor");
  }
  EXPECT_EQ(seen_name, "network-change-monitor");
  EXPECT_TRUE(saw_stop);
  EXPECT_EQ(current_thread_name(), "<unnamed>");
}

std::string system_thread_name() {
  char name[64] = {};
  (void)::pthread_getname_np(::pthread_self(), name, sizeof name);
  return name;
}

// top -H, ps -L and debuggers show the system's name, of which Linux keeps 15 bytes.
TEST(NamedThread, SystemSeesTheNameCutToFifteenBytes) {
  struct Case {
    std::string name, shown;
  };
  const Case cases[] = {
      {"vexa-worker-3", "vexa-worker-3"},
      {"exactly-15-byte", "exactly-15-byte"},
      {"network-change-monitor", "network-change-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string shown, kept;
    NamedThread(c.name, [&] {
      shown = system_thread_name();
      kept = current_thread_name();
    }).join();
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(kept, c.name);
  }
}

TEST(NamedThread, FirstThreadKeepsTheProgramsSystemName) {
  const auto before = system_thread_name();
  set_current_thread_name("main");
  EXPECT_EQ(system_thread_name(), before);
  EXPECT_EQ(current_thread_name(), "main");
  set_current_thread_name("<unnamed>");
}

}  // namespace
}  // namespace vexa::runtime
