#pragma once
// Runtime: the multi-threaded async runtime of a program: an io_context run by N named worker
// threads, and a BlockingPool for work that blocks.
//
// Of several workers one runs the context while nothing holds it up; the others stand by and are
// let in when a running worker stays in one job for a watch period, waits in a blocking call
// (`BlockedWorker`), or holds up work handed in from another thread for the shorter queued-behind
// period, so that at rest each event wakes one thread (see worker_watch.h).
//
// Tasks spawned here run on the workers, each task on its own strand (with one worker, on the
// worker itself: see task.h). `shutdown` (also run by the destructor) stops the workers, joins
// them, stops the blocking pool with its bounded wait and then drops every task that has not ended
// (their handles report cancelled). Ordered, bounded shutdown of the program's own tasks is the
// business of their owner, before this. Any thread may spawn; `shutdown` must not be called from a
// worker thread.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include <asio.hpp>

#include "libs/runtime/blocking_pool.h"
#include "libs/runtime/named_thread.h"
#include "libs/runtime/task.h"
#include "libs/runtime/worker_watch.h"

namespace vexa::runtime {

// The workers of a program whose tasks mostly wait (on pipes, timers, channels) and hand what
// blocks or computes long to the blocking pool: the second takes over the rest of the work when one
// long turn holds up the first (worker_watch.h says when). A program whose tasks block on their
// workers keeps one per hardware thread.
inline constexpr std::size_t kProgramWorkerThreads = 2;

// How often a runtime of several workers looks for a worker held up in one job.
inline constexpr std::chrono::milliseconds kWorkerWatch{100};
// How long work handed in from another thread waits behind the running workers' jobs before one
// more worker is let in. Jobs at rest last microseconds: nothing at rest waits that long.
inline constexpr std::chrono::milliseconds kQueuedBehind{2};

struct RuntimeOptions {
  // Worker threads are named "<name>-<n>".
  std::string name = "vexa-worker";
  // 0 means one per hardware thread (at least 2).
  std::size_t worker_threads = 0;
  BlockingPoolOptions blocking;
  // With several workers: a worker in the same job for this long lets another one in.
  std::chrono::milliseconds worker_watch = kWorkerWatch;
  // With several workers: work from another thread that waits behind jobs this long lets another
  // worker in.
  std::chrono::milliseconds queued_behind = kQueuedBehind;
};

// Marks the calling thread, when it is a worker of a runtime of several workers, as waiting in a
// blocking call while this lives: another worker is let in at once instead of after the watch
// period. Anywhere else it does nothing.
class BlockedWorker {
 public:
  BlockedWorker() noexcept;
  BlockedWorker(const BlockedWorker&) = delete;
  BlockedWorker& operator=(const BlockedWorker&) = delete;
  ~BlockedWorker();

 private:
  detail::WorkerSlot* slot_;
};

class Runtime {
 public:
  explicit Runtime(RuntimeOptions options = {});
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  ~Runtime();

  [[nodiscard]] asio::any_io_executor executor();
  [[nodiscard]] BlockingPool& blocking_pool() { return blocking_; }
  [[nodiscard]] std::size_t worker_count() const { return worker_count_; }
  // How many workers run the context now, the first included (for tests).
  [[nodiscard]] std::size_t running_workers() const { return watch_ ? 1 + watch_->let_in() : worker_count_; }

  template <typename T>
  [[nodiscard]] TaskHandle<T> spawn(asio::awaitable<T> body,
                                    std::source_location where = std::source_location::current()) {
    return runtime::spawn(executor(), std::move(body), where);
  }
  template <typename F>
  [[nodiscard]] auto spawn_blocking(F fn, std::source_location where = std::source_location::current()) {
    return blocking_.spawn(std::move(fn), where);
  }

  // Idempotent.
  void shutdown();

 private:
  RuntimeOptions options_;
  std::size_t worker_count_;
  BlockingPool blocking_;
  std::optional<asio::io_context> ctx_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> keep_running_;
  // Several workers: they and their watch. One: its thread.
  std::unique_ptr<detail::WorkerWatch> watch_;
  std::optional<NamedThread> single_;
};

}  // namespace vexa::runtime
