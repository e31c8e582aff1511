#include "libs/runtime/runtime.h"

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <set>
#include <stop_token>
#include <string>
#include <thread>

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

// The threads that resumed a task waiting `wakes` times: on its ticks, or on items another thread
// sends (the tick then never falls due).
std::set<std::thread::id> threads_resuming(Runtime& runtime, int wakes, bool fed) {
  auto [tx, rx] = make_channel<int>(wakes);
  std::promise<std::set<std::thread::id>> seen;
  auto task = runtime.spawn([](Receiver<int> inbox, bool fed, int wakes,
                               std::promise<std::set<std::thread::id>>* out) -> asio::awaitable<void> {
    Interval ticker(fed ? 1h : 1ms, Clock::now() + (fed ? 1h : 1ms));
    std::set<std::thread::id> threads;
    for (int woke = 0; woke < wakes; ++woke) {
      (void)co_await select(inbox.on_recv(), ticker.on_tick());
      threads.insert(std::this_thread::get_id());
    }
    out->set_value(std::move(threads));
  }(rx, fed, wakes, &seen));
  if (fed) {
    for (int i = 0; i < wakes; ++i) {
      std::this_thread::yield();
      (void)tx.try_send(i);
    }
  }
  return seen.get_future().get();
}

TEST(Runtime, WhileNothingHoldsItUpOneWorkerTakesEveryWake) {
  for (const std::size_t workers : {2u, 4u}) {
    for (const bool fed : {false, true}) {
      SCOPED_TRACE(testing::Message() << workers << " workers, " << (fed ? "items" : "ticks"));
      // Neither period passes: a worker preempted in a job an item arrives behind lets no one in.
      Runtime runtime(
          RuntimeOptions{.name = "rest", .worker_threads = workers, .worker_watch = 1h, .queued_behind = 1h});
      EXPECT_EQ(threads_resuming(runtime, 50, fed).size(), 1u);
      EXPECT_EQ(runtime.running_workers(), 1u);
    }
  }
}

// Waits until only the first worker runs again (the watch sends the others back once nothing is
// held up).
void expect_back_to_one_worker(const Runtime& runtime) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (runtime.running_workers() != 1 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_EQ(runtime.running_workers(), 1u);
}

enum class Hold : std::uint8_t { BlockedUnmarked, BlockedMarked, Computing };

// A task holds its worker until a task it spawned has run: blocked on a future (marked as a
// blocked worker or not) or spinning on a flag.
asio::awaitable<void> hold_until_other_task_ran(Hold hold, std::promise<void>* done) {
  std::promise<void> ran;
  std::atomic<bool> flag{false};
  auto other = spawn(co_await asio::this_coro::executor,
                     [](std::promise<void>* ran, std::atomic<bool>* flag) -> asio::awaitable<void> {
                       flag->store(true);
                       ran->set_value();
                       co_return;
                     }(&ran, &flag));
  switch (hold) {
    case Hold::BlockedUnmarked: ran.get_future().wait(); break;
    case Hold::BlockedMarked: {
      BlockedWorker blocked;
      ran.get_future().wait();
      break;
    }
    case Hold::Computing:
      while (!flag.load()) {}
      break;
  }
  done->set_value();
}

TEST(Runtime, AWorkerHeldInOneJobLetsAnotherWorkerIn) {
  struct Case {
    const char* name;
    Hold hold;
    std::chrono::milliseconds watch;
  };
  // A marked blocking call lets a worker in at once: the watch period never passes.
  const Case cases[] = {
      {"blocked", Hold::BlockedUnmarked, 5ms},
      {"blocked and marked", Hold::BlockedMarked, 1h},
      {"computing", Hold::Computing, 5ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Runtime runtime(RuntimeOptions{.name = "held", .worker_threads = 2, .worker_watch = c.watch});
    std::promise<void> done;
    auto task = runtime.spawn(hold_until_other_task_ran(c.hold, &done));
    done.get_future().wait();
    if (c.watch < 1h) expect_back_to_one_worker(runtime);
  }
}

// A job blocks its worker, unmarked, until a task spawned from another thread has run; the watch
// period never passes, so only the work waiting behind the job lets the second worker in.
TEST(Runtime, WorkFromAnotherThreadWaitingBehindAJobLetsAnotherWorkerIn) {
  Runtime runtime(RuntimeOptions{.name = "behind", .worker_threads = 2, .worker_watch = 1h});
  std::promise<void> in_job;
  std::promise<void> ran;
  std::promise<void> release;
  auto holding =
      runtime.spawn([](std::promise<void>* in_job, std::shared_future<void> release) -> asio::awaitable<void> {
        in_job->set_value();
        release.wait();
        co_return;
      }(&in_job, release.get_future().share()));
  in_job.get_future().wait();
  auto other = runtime.spawn([](std::promise<void>* ran) -> asio::awaitable<void> {
    ran->set_value();
    co_return;
  }(&ran));
  // Bounded only so that a failure ends the test: the first worker stays blocked until it has run.
  EXPECT_EQ(ran.get_future().wait_for(60s), std::future_status::ready);
  release.set_value();
  auto held_end = holding.join();
  EXPECT_TRUE(LocalSet().block_on(std::move(held_end)).has_value());
  auto other_end = other.join();
  EXPECT_TRUE(LocalSet().block_on(std::move(other_end)).has_value());
}

TEST(Runtime, ABlockedWorkerMarkElsewhereDoesNothing) {
  BlockedWorker on_a_plain_thread;
  LocalSet set;
  auto r = set.block_on([]() -> asio::awaitable<int> {
    BlockedWorker on_a_set;
    co_return 1;
  }());
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, 1);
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
