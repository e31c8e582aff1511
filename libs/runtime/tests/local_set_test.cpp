/*
 * Checks which thread a LocalSet runs its tasks on and when its blocking calls return. After
 * start, the tasks run on one thread owned by the set, wherever they were spawned, and join waits
 * for them. Without start, block_on and run drive the set on the calling thread.
 */
#include "libs/runtime/local_set.h"

#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "libs/runtime/channel.h"
#include "libs/runtime/notify.h"
#include "libs/runtime/runtime.h"
#include "libs/runtime/timer.h"

namespace vexa::runtime {
namespace {

using namespace std::chrono_literals;

// Records the threads on which tasks find themselves. The mutex matters in the failing case, when
// tasks on several threads would record at the same time.
struct Seen {
  std::mutex mu;
  std::set<std::thread::id> threads;
  std::set<std::string> names;
  void record() {
    std::lock_guard lock(mu);
    threads.insert(std::this_thread::get_id());
    names.insert(current_thread_name());
  }
};

// Records on both sides of the sleep, because a task could change threads when it resumes. Each
// pass also sends one message, which makes the channel a count of passes.
asio::awaitable<void> hop_around(std::shared_ptr<Seen> seen, Channel<int> ping) {
  for (int i = 0; i < 20; ++i) {
    seen->record();
    (void)ping.try_send(i);
    co_await sleep(std::chrono::microseconds(100));
    seen->record();
  }
}

TEST(LocalSet, RunsEveryTaskOnItsOneThread) {
  auto seen = std::make_shared<Seen>();
  Channel<int> ping(1000);
  Runtime runtime(RuntimeOptions{.name = "worker", .worker_threads = 4});
  LocalSet local;
  local.start("process-monitor");
  std::vector<TaskHandle<void>> tasks;
  // Spawned from this thread and from the runtime's workers alike.
  for (int i = 0; i < 4; ++i) tasks.push_back(local.spawn(hop_around(seen, ping)));
  // `join` lets the set's thread end once it has no task left, so the worker's task must be in
  // the set before the join starts.
  std::promise<void> spawned_from_worker;
  auto spawned = spawned_from_worker.get_future();
  auto from_worker = runtime.spawn([](LocalSet& local, std::shared_ptr<Seen> seen, Channel<int> ping,
                                      std::promise<void>& spawned) -> asio::awaitable<void> {
    auto inner = local.spawn(hop_around(seen, ping));
    spawned.set_value();
    co_await inner.join();
  }(local, seen, ping, spawned_from_worker));
  spawned.wait();
  local.join();
  for (auto& t : tasks) EXPECT_TRUE(t.is_finished());
  // Four tasks from here and one from a worker make 20 passes each: 5 * 20 = 100, well below the
  // capacity of 1000, so no send is refused for want of room.
  EXPECT_EQ(ping.size(), 100u);
  EXPECT_EQ(seen->threads.size(), 1u);
  EXPECT_EQ(seen->names, std::set<std::string>{"process-monitor"});
  // The outer task belongs to the runtime, not to the joined set, so its handle needs another set
  // to await it from this plain function.
  LocalSet joiner;
  EXPECT_TRUE(joiner.block_on(from_worker.join()).has_value());
}

TEST(LocalSet, BlockOnRunsOnTheCallingThread) {
  LocalSet local;
  const auto caller = std::this_thread::get_id();
  auto result = local.block_on([](std::thread::id caller) -> asio::awaitable<bool> {
    co_await sleep(1ms);
    co_return std::this_thread::get_id() == caller;
  }(caller));
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(*result);
}

TEST(LocalSet, BlockOnReturnsWhileOtherTasksOfTheSetWait) {
  LocalSet local;
  Notify later;
  // Nothing has signalled the Notify yet, so this task is still waiting when block_on returns.
  auto background = local.spawn(later.notified());
  auto main = local.block_on([]() -> asio::awaitable<int> { co_return 3; }());
  EXPECT_EQ(main.value(), 3);
  EXPECT_FALSE(background.is_finished());
  later.notify_one();
  // The signal alone finishes nothing: the set has to be driven again before the task can resume.
  local.run();
  EXPECT_TRUE(background.is_finished());
}

}  // namespace
}  // namespace vexa::runtime
