/*
 * Checks that for_each_index runs each index once and returns after the last one, also when calls
 * are nested, come from several threads or throw.
 */
#include "libs/runtime/parallel_pool.h"

#include <atomic>
#include <set>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace vexa::runtime {
namespace {

TEST(ParallelPool, RunsEveryIndexOnceAcrossThreads) {
  ParallelPool pool(4);
  EXPECT_EQ(pool.thread_count(), 4u);
  std::vector<std::atomic<int>> runs(1000);
  std::mutex mutex;
  std::set<std::thread::id> threads;
  pool.for_each_index(runs.size(), [&](std::size_t i) {
    runs[i].fetch_add(1);
    std::lock_guard lock(mutex);
    threads.insert(std::this_thread::get_id());
  });
  for (const auto& r : runs) EXPECT_EQ(r.load(), 1);
  EXPECT_GE(threads.size(), 1u);
  // An empty range must return without calling the function.
  pool.for_each_index(0, [](std::size_t) { FAIL(); });
}

TEST(ParallelPool, NestedAndConcurrentCallsFinish) {
  ParallelPool pool(3);
  std::atomic<int> total{0};
  std::vector<std::jthread> callers;
  for (int c = 0; c < 4; ++c)
    callers.emplace_back([&] {
      // Four callers nest calls on three pool threads, so a waiting call must not depend on a
      // thread becoming free.
      pool.for_each_index(8, [&](std::size_t) { pool.for_each_index(8, [&](std::size_t) { total.fetch_add(1); }); });
    });
  // Destroying the jthreads joins them, so the total is final when read.
  callers.clear();
  EXPECT_EQ(total.load(), 4 * 8 * 8);
}

TEST(ParallelPool, FirstExceptionReachesTheCallerAfterEveryItemRan) {
  ParallelPool pool(2);
  std::atomic<int> ran{0};
  EXPECT_THROW(pool.for_each_index(50,
                                   [&](std::size_t i) {
                                     ran.fetch_add(1);
                                     // Indices 3, 13, 23, 33 and 43 throw, yet the caller sees one
                                     // exception.
                                     if (i % 10 == 3) throw std::runtime_error("item failed");
                                   }),
               std::runtime_error);
  EXPECT_EQ(ran.load(), 50);
}

TEST(ParallelPool, ProcessPoolHasOneThreadPerCore) {
  // hardware_concurrency() may return 0, hence the minimum of one.
  EXPECT_EQ(parallel_pool().thread_count(), std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace
}  // namespace vexa::runtime
