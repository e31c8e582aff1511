#include "libs/frametime/task_pool.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <latch>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace vexa::frametime {
namespace {

using std::chrono::milliseconds;

std::vector<std::function<void()>> tasks_of(std::size_t count, const std::function<void(std::size_t)>& body) {
  // Each task holds its own copy of the body: the argument may be a temporary.
  std::vector<std::function<void()>> tasks;
  for (std::size_t i = 0; i < count; ++i) tasks.emplace_back([i, body] { body(i); });
  return tasks;
}

// Lingering workers and parked ones (linger 0: every call must wake them).
class TaskPoolTest : public ::testing::TestWithParam<milliseconds> {};

TEST_P(TaskPoolTest, EveryTaskRunsOnceAndWorkersTakePart) {
  TaskPool pool(3, GetParam());
  EXPECT_EQ(pool.workers(), 3u);
  // The tasks wait until four threads hold one each: the call can only end if every worker
  // takes a task.
  for (int call = 0; call < 20; ++call) {
    std::vector<std::atomic<int>> runs(4);
    std::latch all_four(4);
    std::mutex mutex;
    std::set<std::thread::id> threads;
    const auto tasks = tasks_of(runs.size(), [&](std::size_t i) {
      runs[i].fetch_add(1);
      {
        const std::lock_guard lock(mutex);
        threads.insert(std::this_thread::get_id());
      }
      all_four.arrive_and_wait();
    });
    pool.run(tasks);
    for (const auto& r : runs) EXPECT_EQ(r.load(), 1);
    EXPECT_EQ(threads.size(), 4u);
  }
}

TEST_P(TaskPoolTest, ConcurrentAndNestedCallsAllFinish) {
  TaskPool pool(3, GetParam());
  std::atomic<int> total{0};
  {
    std::vector<std::jthread> callers;
    for (int c = 0; c < 4; ++c)
      callers.emplace_back([&] {
        for (int call = 0; call < 10; ++call) {
          const auto inner = tasks_of(5, [&](std::size_t) { total.fetch_add(1); });
          const auto outer = tasks_of(6, [&](std::size_t) { pool.run(inner); });
          pool.run(outer);
        }
      });
  }
  EXPECT_EQ(total.load(), 4 * 10 * 6 * 5);
}

TEST_P(TaskPoolTest, FirstExceptionReachesTheCallerAfterEveryTaskRan) {
  TaskPool pool(2, GetParam());
  std::atomic<int> ran{0};
  const auto tasks = tasks_of(30, [&](std::size_t i) {
    ran.fetch_add(1);
    if (i % 10 == 3) throw std::runtime_error("part failed");
  });
  EXPECT_THROW(pool.run(tasks), std::runtime_error);
  EXPECT_EQ(ran.load(), 30);
  // The pool serves the next call as before.
  ran = 0;
  pool.run(tasks_of(8, [&](std::size_t) { ran.fetch_add(1); }));
  EXPECT_EQ(ran.load(), 8);
}

INSTANTIATE_TEST_SUITE_P(Linger, TaskPoolTest, ::testing::Values(milliseconds{0}, milliseconds{50}));

TEST(TaskPool, WithoutWorkersTheCallerRunsEverything) {
  TaskPool pool(0, milliseconds{0});
  std::set<std::thread::id> threads;
  pool.run(tasks_of(5, [&](std::size_t) { threads.insert(std::this_thread::get_id()); }));
  EXPECT_EQ(threads, std::set{std::this_thread::get_id()});
  pool.run({});
}

// Destroyed while its workers linger, and while they are parked: both join.
TEST(TaskPool, DestroyedAwakeOrParked) {
  for (const milliseconds linger : {milliseconds{0}, milliseconds{60'000}}) {
    TaskPool pool(4, linger);
    std::atomic<int> ran{0};
    pool.run(tasks_of(5, [&](std::size_t) { ran.fetch_add(1); }));
    EXPECT_EQ(ran.load(), 5);
  }
}

}  // namespace
}  // namespace vexa::frametime
