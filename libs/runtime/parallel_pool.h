#pragma once
// ParallelPool: the process-wide workers for data parallelism (one job split over many items,
// such as extracting the icons of a list), sized to the machine's cores. Not for blocking waits
// of unknown length: those belong on the blocking pool.
//
// `for_each_index(count, fn)` runs fn(i) once for every i below count and returns when all have
// run. Items are handed out one at a time to whichever thread is free (the workers and the
// calling thread, which takes part), so uneven items balance themselves. Several calls may run
// at once from any threads, including from inside fn. When fn throws, the remaining items still
// run and the first exception is rethrown to the caller.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vexa::runtime {

class ParallelPool {
 public:
  // `threads` counts the caller too: threads - 1 workers are started (at least one thread runs).
  explicit ParallelPool(std::size_t threads);
  ParallelPool(const ParallelPool&) = delete;
  ParallelPool& operator=(const ParallelPool&) = delete;
  ~ParallelPool();

  void for_each_index(std::size_t count, const std::function<void(std::size_t)>& fn);
  [[nodiscard]] std::size_t thread_count() const { return workers_.size() + 1; }

 private:
  struct Job;
  void work();
  static void run_items(Job& job);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<Job>> jobs_;  // jobs with items not yet handed out
  bool stopping_ = false;
  std::vector<std::jthread> workers_;
};

// The one pool of the process, one thread per core, made on first use.
[[nodiscard]] ParallelPool& parallel_pool();

}  // namespace vexa::runtime
