#pragma once
// BlockingPool: threads for work that blocks (file I/O in the user's name, service configuration
// calls, a long-lived start-up routine), so that no runtime worker thread ever blocks.
//
// `spawn(fn)` runs `fn` on a pool thread and returns a TaskHandle whose `join` yields fn's result,
// or a TaskFailure when fn threw or the pool dropped the job at shutdown. The pool starts a new
// thread whenever a job arrives and no thread is idle, up to `max_threads` (jobs beyond that
// queue); a thread idle for `idle_timeout` ends. Long-lived jobs therefore never starve short ones
// below the limit. Pool threads are named "<name>-<n>". A running job cannot be aborted.
//
// Shutdown refuses new jobs (they fail as cancelled), drops queued ones and waits a bounded time
// for running jobs; threads still busy after that are left to finish on their own and end then.
// Any thread may spawn.

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "libs/runtime/task.h"

namespace vexa::runtime {

struct BlockingPoolOptions {
  std::string name = "blocking";
  std::size_t max_threads = 64;
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(10);
  // How long the destructor waits for running jobs.
  std::chrono::milliseconds shutdown_wait = std::chrono::seconds(1);
};

namespace detail {
struct BlockingShared;

template <typename R, typename F>
class BlockingJob {
 public:
  BlockingJob(std::shared_ptr<TaskState<R>> state, F fn) : state_(std::move(state)), fn_(std::move(fn)) {}
  BlockingJob(BlockingJob&&) noexcept = default;
  BlockingJob& operator=(BlockingJob&&) = delete;
  // Dropped unrun (the pool shut down): the task counts as cancelled.
  ~BlockingJob() {
    if (state_) state_->finish(std::unexpected(cancelled_task_failure()));
  }
  void operator()() {
    auto state = std::move(state_);
    try {
      if constexpr (std::is_void_v<R>) {
        fn_();
        state->finish(TaskResult<R>{});
      } else {
        state->finish(TaskResult<R>(std::in_place, fn_()));
      }
    } catch (...) {
      state->finish(std::unexpected(task_failure_from(std::current_exception(), false, state->spawned_at)));
    }
  }

 private:
  std::shared_ptr<TaskState<R>> state_;
  F fn_;
};
}  // namespace detail

class BlockingPool {
 public:
  explicit BlockingPool(BlockingPoolOptions options = {});
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;
  ~BlockingPool();

  template <typename F>
  [[nodiscard]] TaskHandle<std::invoke_result_t<F&>> spawn(
      F fn, std::source_location where = std::source_location::current()) {
    using R = std::invoke_result_t<F&>;
    auto state = std::make_shared<detail::TaskState<R>>();
    state->spawned_at = where;
    submit(detail::BlockingJob<R, F>(state, std::move(fn)));
    return TaskHandle<R>(std::move(state));
  }

  // Idempotent; see the header comment.
  void shutdown(std::chrono::milliseconds wait);
  [[nodiscard]] std::size_t thread_count() const;

 private:
  void submit(std::move_only_function<void()> job);

  BlockingPoolOptions options_;
  std::shared_ptr<detail::BlockingShared> shared_;
};

template <typename F>
[[nodiscard]] auto spawn_blocking(BlockingPool& pool, F fn,
                                  std::source_location where = std::source_location::current()) {
  return pool.spawn(std::move(fn), where);
}

}  // namespace vexa::runtime
