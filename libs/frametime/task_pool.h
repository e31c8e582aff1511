#pragma once
// TaskPool: the workers that take the parts of one statistics call. They are started once and kept
// for the pool's life; after a call they stay awake for `linger` (yielding), so that the next call
// of a burst (the front-end asks for both modes, then the chart) finds them running, and then park
// on a condition variable until the next call.
//
// `run(tasks)` runs every task once, on the calling thread and on the workers, and returns when all
// have ended; the first exception of a task is rethrown then. One call at a time has the workers: a
// call made while another has them (from another thread, or from inside a task) runs its tasks on
// its own thread, so calls never wait for one another and never deadlock. Any thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace vexa::frametime {

class TaskPool {
 public:
  TaskPool(std::size_t workers, std::chrono::nanoseconds linger);
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;
  // Wakes and joins the workers; no call may be running.
  ~TaskPool();

  void run(std::span<const std::function<void()>> tasks);
  [[nodiscard]] std::size_t workers() const { return workers_.size(); }

 private:
  struct Batch;
  void work();
  static void take_tasks(Batch& batch);

  const std::chrono::nanoseconds linger_;
  std::atomic<bool> owned_{false};            // a call has the workers
  std::atomic<Batch*> open_{nullptr};         // its tasks, while they are handed out
  std::atomic<std::size_t> users_{0};         // workers that may be reading open_'s batch
  std::atomic<std::uint64_t> generation_{0};  // advanced by every call and by the destructor
  std::atomic<std::size_t> parked_{0};
  std::atomic<bool> stopping_{false};
  std::mutex park_mutex_;
  std::condition_variable park_;
  std::vector<std::jthread> workers_;
};

}  // namespace vexa::frametime
